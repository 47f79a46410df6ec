// QXIColorSpace.h - colour space codes of a pixel layout. Bits 8-15 hold the
// number of colour bands (0xFF for any number), bits 0-7 the model, and two
// flags above them mark a last alpha band (0x10000) that may be premultiplied
// (0x20000, always together with 0x10000). Kept as a plain int32 because the
// flags are combined with the codes arithmetically.
#pragma once

#include <cstdint>

using QXIColorSpace = int32_t;

inline constexpr QXIColorSpace QXI_COLORSPACE_NONE = 0;
inline constexpr QXIColorSpace QXI_COLORSPACE_GRAYSCALE = 0x101;
inline constexpr QXIColorSpace QXI_COLORSPACE_RGB = 0x301;
inline constexpr QXIColorSpace QXI_COLORSPACE_CMY = 0x302;
inline constexpr QXIColorSpace QXI_COLORSPACE_OTHER3 = 0x303;
inline constexpr QXIColorSpace QXI_COLORSPACE_RGBK = 0x401;
inline constexpr QXIColorSpace QXI_COLORSPACE_CMYK = 0x402;
inline constexpr QXIColorSpace QXI_COLORSPACE_OTHER4 = 0x403;
inline constexpr QXIColorSpace QXI_COLORSPACE_MULTISPECTRAL = 0xFF01;

inline constexpr QXIColorSpace QXI_COLORSPACE_ALPHA_FLAG = 0x10000;
inline constexpr QXIColorSpace QXI_COLORSPACE_PREMULTIPLIED_FLAG = 0x20000;
inline constexpr QXIColorSpace QXI_COLORSPACE_ALPHA_FLAGS = 0x30000;

// The code with both alpha flags cleared.
QXIColorSpace colorSpaceWithoutAlpha(QXIColorSpace space) noexcept;

// True when either alpha flag is set.
bool colorSpaceHasAlpha(QXIColorSpace space) noexcept;

// True when the premultiplied flag is set.
bool colorSpaceIsPremultiplied(QXIColorSpace space) noexcept;

// Bits 8-15 of the code without flags: 1, 3 or 4 for the fixed models, 0 for
// multispectral (its 0xFF stands for "any", not a count) and for unknown codes.
uint32_t colorSpaceFixedBandCount(QXIColorSpace space) noexcept;
