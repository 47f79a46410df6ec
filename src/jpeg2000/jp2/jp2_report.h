// jp2_report.h - one-line reporting helpers of the JP2 file-format classes:
// every fault of a box is an error with the file-format banner (which never
// returns), and the few tolerable oddities are warnings.
#pragma once

#include "jpeg2000/codec/codestream/vnu_messages.h"

[[noreturn]] inline void jp2_format_error(const char* text) {
    {
        vnu_error e(kVnuFormatErrorBanner);
        e << text;
    }
    // The error's destructor throws; this only satisfies [[noreturn]].
    throw vnu_codec_exception(std::string(kVnuFormatErrorBanner) + text);
}

inline void jp2_format_warning(const char* text) {
    vnu_warning w(kVnuFormatWarningBanner);
    w << text;
}
