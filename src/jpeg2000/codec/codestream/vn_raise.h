// vn_raise.h - one-call codec errors: composes a vnu_error and lets it end
// the operation, so that reporting sites read as a single statement and the
// compiler knows they do not return.
#pragma once

#include "jpeg2000/codec/codestream/vnu_messages.h"

// Composes the message through `compose(vnu_message&)` after the banner and
// raises it. An exception thrown while composing passes unchanged.
template <class F>
[[noreturn]] void vn_raise_error(F&& compose, const char* banner = kVnuCoreErrorBanner) {
    {
        vnu_error e(banner);
        compose(static_cast<vnu_message&>(e));
    }
    // ~vnu_error always throws; this only satisfies the compiler.
    throw vnu_codec_exception(banner);
}

[[noreturn]] inline void vn_raise_error(const char* text) {
    vn_raise_error([text](vnu_message& e) { e << text; });
}
