// QXIColorSpace.cpp - flag and band-count helpers of the colour space codes.
#include "framework/QXIColorSpace.h"

QXIColorSpace colorSpaceWithoutAlpha(QXIColorSpace space) noexcept {
    return space & ~QXI_COLORSPACE_ALPHA_FLAGS;
}

bool colorSpaceHasAlpha(QXIColorSpace space) noexcept {
    return (space & QXI_COLORSPACE_ALPHA_FLAGS) != 0;
}

bool colorSpaceIsPremultiplied(QXIColorSpace space) noexcept {
    return (space & QXI_COLORSPACE_PREMULTIPLIED_FLAG) != 0;
}

uint32_t colorSpaceFixedBandCount(QXIColorSpace space) noexcept {
    const uint32_t count = (static_cast<uint32_t>(colorSpaceWithoutAlpha(space)) >> 8) & 0xFFu;
    return count == 0xFFu ? 0u : count;
}
