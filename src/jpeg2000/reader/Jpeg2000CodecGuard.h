// Jpeg2000CodecGuard.h - how the JPEG 2000 reader's entry points call into
// the codec: the image's own message handlers are installed on the calling
// thread for the call, and whatever the call throws comes back as a status
// (a codec error as 50905 with its text on the status detail stack).
#pragma once

#include <exception>
#include <new>
#include <string>

#include "framework/QXStatusCode.h"
#include "framework/StatusData.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"

class J2KErrorHandler;

// The status an exception caught at an entry point stands for.
QXStatusCode jpeg2000StatusOfCurrentException() noexcept;

template <class Fn>
QXStatusCode runJpeg2000Guarded(vnu_message* warningHandler, vnu_message* errorHandler, Fn&& fn) noexcept {
    try {
        vnu_handler_scope scope(warningHandler, errorHandler);
        return fn();
    } catch (...) {
        return jpeg2000StatusOfCurrentException();
    }
}
