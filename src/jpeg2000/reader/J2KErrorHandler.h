// J2KErrorHandler.h - the JPEG 2000 reader's sink for codec messages. It
// gathers a message's pieces and, when the message ends, drops it, prints it,
// or leaves it on the status detail stack as 50905 and throws, so that a codec
// error unwinds to the reader's entry point as a QXUtilException.
#pragma once

#include <string>

#include "jpeg2000/codec/codestream/vnu_messages.h"

enum J2KHandlerMode : int {
    J2KHandlerIgnore = 0,
    J2KHandlerPrint = 1,
    J2KHandlerRecordAndThrow = 2,
};

class J2KErrorHandler : public vnu_message {
public:
    explicit J2KErrorHandler(J2KHandlerMode mode) : m_mode(mode) {}
    ~J2KErrorHandler() noexcept(false) override = default;

    using vnu_message::add_text;
    // Throws QXUtilException(8) when the text cannot grow.
    void add_text(const char* text) override;
    // At the end of a message in record mode this throws QXUtilException(50905).
    void flush(bool end_of_message = false) override;

    J2KHandlerMode mode() const { return m_mode; }
    // The text gathered since the current message began.
    const std::string& pendingText() const { return m_text; }

private:
    void stripUntranslatedPrefix();

    std::string m_text;
    J2KHandlerMode m_mode;
};
