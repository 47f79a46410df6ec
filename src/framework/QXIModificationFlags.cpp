// QXIModificationFlags.cpp - the words of the modification bits and the text
// form of a flag set, both ways.
#include "framework/QXIModificationFlags.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kWords[] = {
    "UNKNOWN",         "COMPRESSED",          "CROPPED",          "EMBEDDED",
    "SCALED",          "MASKED",              "INTERPRETED-ALPHA", "REORDERED-BANDS",
    "TRANSFORMED-COLORSPACE", "CHANGED-DATATYPE", "ALTERED-COLOR", "MOSAICKED",
    "REPROJECTED",     "WATERMARKED",         "OVERLAID",         "COMPRESSED-PER-BAND",
};
constexpr int kWordCount = 16;

void append(char (&buffer)[256], size_t& length, const char* word)
{
    const size_t n = std::strlen(word);
    if (length + n + 1 >= sizeof buffer)
        return;  // cannot happen with the sixteen words, which fit together
    std::memcpy(buffer + length, word, n);
    length += n;
    buffer[length] = '\0';
}

// The bit of a word from "COMPRESSED" on, 0x1 for any other word.
QXIModificationFlags bitOfWord(const char* word, size_t length)
{
    for (int i = 1; i < kWordCount; ++i) {
        if (std::strlen(kWords[i]) == length && strncasecmp(kWords[i], word, length) == 0)
            return QXIModificationFlags{1} << i;
    }
    return QXI_MODIFICATION_UNKNOWN;
}

}  // namespace

const char* modificationFlagWord(QXIModificationFlags bit)
{
    for (int i = 0; i < kWordCount; ++i) {
        if (bit == (QXIModificationFlags{1} << i))
            return kWords[i];
    }
    return nullptr;
}

const char* modificationText(QXIModificationFlags flags, char (&buffer)[256])
{
    buffer[0] = '\0';
    if (flags == QXI_MODIFICATION_NONE)
        return "LOSSLESS";
    size_t length = 0;
    for (int i = 1; i < kWordCount; ++i) {
        const QXIModificationFlags bit = QXIModificationFlags{1} << i;
        if (flags & bit) {
            append(buffer, length, kWords[i]);
            append(buffer, length, " ");
            flags &= ~bit;
        }
    }
    if (flags != 0)
        append(buffer, length, "UNKNOWN");
    if (length > 0 && buffer[length - 1] == ' ')
        buffer[--length] = '\0';
    return buffer;
}

QXIModificationFlags parseModificationText(const char* text)
{
    if (!text)
        return QXI_MODIFICATION_UNKNOWN;
    if (strcasecmp(text, "LOSSLESS") == 0)
        return QXI_MODIFICATION_NONE;
    QXIModificationFlags flags = 0;
    const char* p = text;
    for (;;) {
        while (*p == ' ')
            ++p;
        const char* end = p;
        while (*end != ' ' && *end != '\0')
            ++end;
        if (end == p)
            break;
        flags |= bitOfWord(p, static_cast<size_t>(end - p));
        p = end;
    }
    return flags == 0 ? QXI_MODIFICATION_UNKNOWN : flags;
}
