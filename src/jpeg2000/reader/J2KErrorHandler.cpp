// J2KErrorHandler.cpp - collection and disposal of codec messages for the
// JPEG 2000 reader.
#include "jpeg2000/reader/J2KErrorHandler.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/QXStatusCode.h"
#include "framework/StatusData.h"

namespace {

// The text the codec puts before messages it has no translation for; flush removes it only when
// the gathered text begins with it exactly.
constexpr const char kUntranslatedPrefix[] =
    "Untranslated error --\nConsult vendor for more information\nDetails:\n  context=";

}  // namespace

void J2KErrorHandler::add_text(const char* text) {
    if (!text) return;
    // Short generic banners shrink to a letter; the codec's own banners are
    // longer and pass unchanged.
    const char* piece = text;
    if (std::strcmp(text, "Vantle Error:\n") == 0)
        piece = "E";
    else if (std::strcmp(text, "Vantle Warning:\n") == 0)
        piece = "W";
    // A failed append becomes the framework's out-of-memory exception, so callers see the same
    // exception type as for codec errors.
    try {
        m_text += piece;
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kOutOfMemory);
    }
}

void J2KErrorHandler::stripUntranslatedPrefix() {
    constexpr size_t n = sizeof(kUntranslatedPrefix) - 1;
    if (m_text.compare(0, n, kUntranslatedPrefix) == 0) m_text.erase(0, n);
}

// Pieces accumulate across calls until one arrives with end_of_message; only then is the text
// printed or recorded, and then cleared.
void J2KErrorHandler::flush(bool end_of_message) {
    if (!end_of_message) return;
    stripUntranslatedPrefix();
    switch (m_mode) {
    case J2KHandlerPrint:
        std::fprintf(stderr, "J2K warning: %s\n", m_text.c_str());
        break;
    case J2KHandlerRecordAndThrow:
        pushStatusDataString(qxs::kJp2CodecError, m_text.c_str());
        break;
    default:
        break;
    }
    // Cleared before the throw, so the next message starts empty even though record mode leaves by
    // exception.
    m_text.clear();
    if (m_mode == J2KHandlerRecordAndThrow) throw QXUtilException(qxs::kJp2CodecError);
}
