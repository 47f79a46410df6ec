// QXTextConversion.h - conversions between the narrow ("ANSI") encoding of the
// process, UTF-8 (how the library holds text) and UTF-16 (the wide form of
// paths), and the streaming converters behind them.
#pragma once

#include <cstddef>
#include <memory>

// Result of the streaming converters.
enum QXConversionResult {
    kConversionOk = 0,          // the whole source was converted
    kConversionSourceExhausted = 1,  // the source ends inside a character
    kConversionTargetExhausted = 2,  // the target is full
    kConversionSourceIllegal = 3     // an ill-formed sequence
};

// Strict: ill-formed input stops the conversion. Lenient: lone surrogates pass
// through as themselves (UTF-16 -> UTF-8), and decoded surrogates or values
// above 0x10FFFF become U+FFFD (UTF-8 -> UTF-16).
enum QXConversionFlags { kConversionStrict = 0, kConversionLenient = 1 };

// Convert [*sourceStart, sourceEnd) into [*targetStart, targetEnd); both
// positions are advanced and handed back whatever the result. On
// kConversionTargetExhausted or kConversionSourceIllegal the source position is
// left at the character that did not fit or is ill-formed.
QXConversionResult transcodeUtf16ToUtf8(const char16_t** sourceStart, const char16_t* sourceEnd,
                                        char** targetStart, char* targetEnd,
                                        QXConversionFlags flags);
QXConversionResult transcodeUtf8ToUtf16(const char** sourceStart, const char* sourceEnd,
                                        char16_t** targetStart, char16_t* targetEnd,
                                        QXConversionFlags flags);

// True when the `length` bytes at `source` form one well-formed UTF-8 sequence
// (length 1 to 4).
bool isLegalUtf8Sequence(const unsigned char* source, size_t length);

// Whole-text conversions (terminator included), strict. A text with an
// ill-formed sequence yields its longest well-formed prefix. Null for a null
// input or when memory runs out.
std::unique_ptr<char[]> utf16ToUtf8(const char16_t* text);
std::unique_ptr<char16_t[]> utf8ToUtf16(const char* text);
// From the process's narrow encoding (nl_langinfo(CODESET) under the current
// locale) to UTF-8.
std::unique_ptr<char[]> ansiToUtf8(const char* text);
