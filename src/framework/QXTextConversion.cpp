// QXTextConversion.cpp - UTF-8/UTF-16 transcoding after the Unicode Standard's
// encoding forms, and the narrow-encoding conversion through iconv.
//
// The narrow ("ANSI") encoding is the codeset of the current C locale. When it
// is UTF-8 or plain ASCII (the "C"/"POSIX" locale, ANSI_X3.4-1968), the text is
// decoded as UTF-8: file names on Linux are UTF-8 in practice, and reading a
// byte >= 0x80 in the C locale as UTF-8 keeps such names intact. Any other
// codeset goes through iconv. A text that is not valid in its encoding fails
// the conversion as a whole (null) instead of naming a different file.
#include "framework/QXTextConversion.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <limits>
#include <new>
#include <strings.h>

static_assert(std::endian::native == std::endian::little,
              "the iconv target UTF-16LE is the host's char16_t layout");

namespace {

constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;
constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Continuation bytes announced by a lead byte (0 for ASCII and stray
// continuation bytes, which the legality test then rejects).
int continuationBytes(unsigned char lead) noexcept {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

int utf8Length(uint32_t codePoint) noexcept {
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint < 0x10000) return 3;
    return 4;
}

void writeUtf8(uint32_t codePoint, int length, char* target) noexcept {
    static constexpr unsigned char kLeadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = length - 1; i > 0; --i) {
        target[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    target[0] = static_cast<char>(codePoint | kLeadMarks[length]);
}

bool isUtf8Codeset(const char* codeset) noexcept {
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0 ||
           strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0 ||
           strcasecmp(codeset, "US-ASCII") == 0;
}

// Narrow text (terminator included) to UTF-16 in a buffer of one unit per
// input byte; null when the text is not valid in its encoding.
std::unique_ptr<char16_t[]> narrowToUtf16(const char* text, size_t bytes) {
    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[bytes]());
    if (!wide) return nullptr;
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset || *codeset == '\0' || isUtf8Codeset(codeset)) {
        const char* source = text;
        char16_t* target = wide.get();
        if (transcodeUtf8ToUtf16(&source, text + bytes, &target, wide.get() + bytes,
                                 kConversionStrict) != kConversionOk)
            return nullptr;
        return wide;
    }
    iconv_t cd = iconv_open("UTF-16LE", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    char* in = const_cast<char*>(text);
    size_t inLeft = bytes;
    char* out = reinterpret_cast<char*>(wide.get());
    size_t outLeft = bytes * sizeof(char16_t);
    const size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1) || inLeft != 0) return nullptr;
    return wide;
}

}  // namespace

bool isLegalUtf8Sequence(const unsigned char* source, size_t length) {
    if (!source || length < 1 || length > 4) return false;
    const unsigned char lead = source[0];
    if (length == 1) return lead < 0x80;
    if (lead < 0xC2 || lead > 0xF4) return false;
    if (static_cast<size_t>(continuationBytes(lead)) + 1 != length) return false;
    for (size_t i = 1; i < length; ++i)
        if (source[i] < 0x80 || source[i] > 0xBF) return false;
    const unsigned char second = source[1];
    switch (lead) {
        case 0xE0: return second >= 0xA0;  // no overlong 3-byte forms
        case 0xED: return second <= 0x9F;  // no surrogates
        case 0xF0: return second >= 0x90;  // no overlong 4-byte forms
        case 0xF4: return second <= 0x8F;  // nothing above U+10FFFF
        default: return true;
    }
}

QXConversionResult transcodeUtf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd,
                                        char** targetStart, char* targetEnd,
                                        QXConversionFlags flags) {
    QXConversionResult result = kConversionOk;
    const char16_t* source = *sourceStart;
    char* target = *targetStart;
    while (source < sourceEnd) {
        const char16_t* characterStart = source;
        uint32_t codePoint = *source++;
        if (codePoint >= kHighSurrogateFirst && codePoint <= kHighSurrogateLast) {
            if (source == sourceEnd) {
                source = characterStart;
                result = kConversionSourceExhausted;
                break;
            }
            const uint32_t low = *source;
            if (low >= kLowSurrogateFirst && low <= kLowSurrogateLast) {
                codePoint = ((codePoint - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst) +
                            0x10000;
                ++source;
            } else if (flags == kConversionStrict) {
                source = characterStart;
                result = kConversionSourceIllegal;
                break;
            }
        } else if (flags == kConversionStrict && codePoint >= kLowSurrogateFirst &&
                   codePoint <= kLowSurrogateLast) {
            source = characterStart;
            result = kConversionSourceIllegal;
            break;
        }
        const int length = utf8Length(codePoint);
        if (targetEnd - target < length) {
            source = characterStart;
            result = kConversionTargetExhausted;
            break;
        }
        writeUtf8(codePoint, length, target);
        target += length;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

QXConversionResult transcodeUtf8ToUtf16(const char** sourceStart, const char* sourceEnd,
                                        char16_t** targetStart, char16_t* targetEnd,
                                        QXConversionFlags flags) {
    QXConversionResult result = kConversionOk;
    const unsigned char* source = reinterpret_cast<const unsigned char*>(*sourceStart);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(sourceEnd);
    char16_t* target = *targetStart;
    while (source < end) {
        const int extra = continuationBytes(*source);
        if (extra >= end - source) {
            result = kConversionSourceExhausted;
            break;
        }
        if (!isLegalUtf8Sequence(source, static_cast<size_t>(extra) + 1)) {
            result = kConversionSourceIllegal;
            break;
        }
        uint32_t codePoint = extra == 0 ? source[0] : (source[0] & (0x3Fu >> extra));
        for (int i = 1; i <= extra; ++i) codePoint = (codePoint << 6) | (source[i] & 0x3Fu);

        const bool outOfRange = codePoint > kMaxCodePoint ||
                                (codePoint >= kHighSurrogateFirst && codePoint <= kLowSurrogateLast);
        if (outOfRange) {
            if (flags == kConversionStrict) {
                result = kConversionSourceIllegal;
                break;
            }
            codePoint = kReplacementCharacter;
        }
        const int units = codePoint > 0xFFFF ? 2 : 1;
        if (targetEnd - target < units) {
            result = kConversionTargetExhausted;
            break;
        }
        if (units == 1) {
            *target++ = static_cast<char16_t>(codePoint);
        } else {
            codePoint -= 0x10000;
            *target++ = static_cast<char16_t>(kHighSurrogateFirst + (codePoint >> 10));
            *target++ = static_cast<char16_t>(kLowSurrogateFirst + (codePoint & 0x3FF));
        }
        source += extra + 1;
    }
    *sourceStart = reinterpret_cast<const char*>(source);
    *targetStart = target;
    return result;
}

std::unique_ptr<char[]> utf16ToUtf8(const char16_t* text) {
    if (!text) return nullptr;
    size_t units = 0;
    while (text[units] != 0) ++units;
    ++units;  // the terminator is converted too
    if (units > (std::numeric_limits<size_t>::max() - 1) / 3) return nullptr;
    const size_t bytes = 3 * units + 1;
    std::unique_ptr<char[]> utf8(new (std::nothrow) char[bytes]());
    if (!utf8) return nullptr;
    const char16_t* source = text;
    char* target = utf8.get();
    // An ill-formed sequence stops the conversion; the zeroed buffer then
    // holds the well-formed prefix.
    transcodeUtf16ToUtf8(&source, text + units, &target, utf8.get() + bytes, kConversionStrict);
    return utf8;
}

std::unique_ptr<char16_t[]> utf8ToUtf16(const char* text) {
    if (!text) return nullptr;
    const size_t bytes = std::strlen(text) + 1;
    std::unique_ptr<char16_t[]> utf16(new (std::nothrow) char16_t[bytes]());
    if (!utf16) return nullptr;
    const char* source = text;
    char16_t* target = utf16.get();
    transcodeUtf8ToUtf16(&source, text + bytes, &target, utf16.get() + bytes, kConversionStrict);
    return utf16;
}

std::unique_ptr<char[]> ansiToUtf8(const char* text) {
    if (!text) return nullptr;
    std::unique_ptr<char16_t[]> wide = narrowToUtf16(text, std::strlen(text) + 1);
    if (!wide) return nullptr;
    return utf16ToUtf8(wide.get());
}
