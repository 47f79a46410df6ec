// QXIModificationFlags.h - the bit set of what happened to an image on its way
// into a file (compressed, cropped, mosaicked ...), and the words that stand
// for the bits in the IMAGE::MODIFICATIONS text. 0 means lossless.
#pragma once

#include <cstdint>

using QXIModificationFlags = uint32_t;

inline constexpr QXIModificationFlags QXI_MODIFICATION_NONE = 0;
inline constexpr QXIModificationFlags QXI_MODIFICATION_UNKNOWN = 0x1;
inline constexpr QXIModificationFlags QXI_MODIFICATION_COMPRESSED = 0x2;
inline constexpr QXIModificationFlags QXI_MODIFICATION_CROPPED = 0x4;
inline constexpr QXIModificationFlags QXI_MODIFICATION_EMBEDDED = 0x8;
inline constexpr QXIModificationFlags QXI_MODIFICATION_SCALED = 0x10;
inline constexpr QXIModificationFlags QXI_MODIFICATION_MASKED = 0x20;
inline constexpr QXIModificationFlags QXI_MODIFICATION_INTERPRETED_ALPHA = 0x40;
inline constexpr QXIModificationFlags QXI_MODIFICATION_REORDERED_BANDS = 0x80;
inline constexpr QXIModificationFlags QXI_MODIFICATION_TRANSFORMED_COLORSPACE = 0x100;
inline constexpr QXIModificationFlags QXI_MODIFICATION_CHANGED_DATATYPE = 0x200;
inline constexpr QXIModificationFlags QXI_MODIFICATION_ALTERED_COLOR = 0x400;
inline constexpr QXIModificationFlags QXI_MODIFICATION_MOSAICKED = 0x800;
inline constexpr QXIModificationFlags QXI_MODIFICATION_REPROJECTED = 0x1000;
inline constexpr QXIModificationFlags QXI_MODIFICATION_WATERMARKED = 0x2000;
inline constexpr QXIModificationFlags QXI_MODIFICATION_OVERLAID = 0x4000;
inline constexpr QXIModificationFlags QXI_MODIFICATION_COMPRESSED_PER_BAND = 0x8000;

// The word of a single bit from 0x1 to 0x8000 ("UNKNOWN" ... "COMPRESSED-PER-BAND"),
// null for anything else.
const char* modificationFlagWord(QXIModificationFlags bit);

// The text written for flags: "LOSSLESS" for 0, otherwise the words of the set
// bits from 0x2 up separated by one space, then "UNKNOWN" when 0x1 or a bit
// above 0x8000 is set.
const char* modificationText(QXIModificationFlags flags, char (&buffer)[256]);

// The flags of a text: "LOSSLESS" (any letter case) is 0; otherwise each
// space-separated word adds its bit (any letter case), any other word 0x1;
// a text without words gives 0x1.
QXIModificationFlags parseModificationText(const char* text);
