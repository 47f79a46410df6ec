// vnu_test_text.cpp - error-text runner of the codec tests.
#include "support/jpeg2000/vnu_test_text.h"

// Installs the warning sink for the scope of the call; only vnu_codec_exception is caught, any
// other exception propagates, and warnings are copied out after an error too.
std::string vnu_error_text(const std::function<void()>& op, std::string* warnings) {
    vnu_text_sink warning_sink;
    vnu_handler_scope scope(&warning_sink, nullptr);
    std::string result = "<no error>";
    try {
        op();
    } catch (const vnu_codec_exception& e) {
        result = e.what();
    }
    if (warnings)
        *warnings = warning_sink.text;
    return result;
}
