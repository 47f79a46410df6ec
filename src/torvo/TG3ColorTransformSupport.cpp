// TG3ColorTransformSupport.cpp - the two directions of the integer colour
// transform; decoding's rows run in TG3ColorRowKernels (plain or vector).
// Each step rounds a Q14 product to the nearest integer, halves upward;
// products are formed exactly in 64 bits while sums and results keep 32-bit
// wrap-around semantics.
#include "torvo/TG3ColorTransformSupport.h"

#include <new>

#include "torvo/TG3ColorRowKernels.h"
#include "torvo/TG3ImageInfo.h"

namespace {

// floor((v + 8192) / 16384) of an exact product.
inline int64_t roundQ14(int64_t v) { return (v + 8192) >> 14; }

inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

bool TG3ColorTransformSupport::isTransformCode(uint32_t code) {
    return code == 4 || code == 7 || code == 10 || code == 13;
}

std::unique_ptr<TG3ColorTransformSupport::Transformer> TG3ColorTransformSupport::create(
    uint32_t transformCode, uint32_t imageBandCount, int direction, uint32_t selectedCount,
    bool selectsFirstThree) {
    if (selectedCount != imageBandCount && !selectsFirstThree) return nullptr;
    if (imageBandCount < 3 || !isTransformCode(transformCode)) return nullptr;
    if (direction != 0) return std::unique_ptr<Transformer>(new (std::nothrow) YIQ2RGB);
    return std::unique_ptr<Transformer>(new (std::nothrow) RGB2YIQ);
}

std::unique_ptr<TG3ColorTransformSupport::Transformer> TG3ColorTransformSupport::create(
    const TG3ImageInfo& info, int direction, uint32_t selectedCount, bool selectsFirstThree) {
    return create(info.colorTransform, info.bands, direction, selectedCount, selectsFirstThree);
}

void TG3ColorTransformSupport::YIQ2RGB::row(int32_t* b0, int32_t* b1, int32_t* b2,
                                            uint32_t width) {
    TG3ColorRowKernels::yiqToRgbRow(b0, b1, b2, width);
}

void TG3ColorTransformSupport::RGB2YIQ::row(int32_t* b0, int32_t* b1, int32_t* b2,
                                            uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const int32_t r = b0[x], g = b1[x], b = b2[x];
        if ((r | g | b) == 0) continue;
        const int32_t d = wrap(int64_t{r} - g);
        const int32_t e = wrap(int64_t{b} - g);
        const int32_t p = wrap(int64_t{g} + roundQ14(int64_t{24279} * e - int64_t{11469} * d));
        const int32_t c = wrap(int64_t{d} + roundQ14(int64_t{-22640} * e));
        const int32_t e1 = wrap(int64_t{e} + roundQ14(int64_t{19309} * c));
        b0[x] = wrap(int64_t{c} + p);
        b1[x] = e1;
        b2[x] = wrap(roundQ14(int64_t{19637} * e1) - c);
    }
}

void TG3ColorTransformSupport::YIQ2RGB::transform(int32_t* const* bandRows, size_t rowStride,
                                                  size_t columnOffset, uint32_t width,
                                                  uint32_t height) const {
    for (uint32_t y = 0; y < height; ++y) {
        const size_t at = y * rowStride + columnOffset;
        row(bandRows[0] + at, bandRows[1] + at, bandRows[2] + at, width);
    }
}

void TG3ColorTransformSupport::RGB2YIQ::transform(int32_t* const* bandRows, size_t rowStride,
                                                  size_t columnOffset, uint32_t width,
                                                  uint32_t height) const {
    for (uint32_t y = 0; y < height; ++y) {
        const size_t at = y * rowStride + columnOffset;
        row(bandRows[0] + at, bandRows[1] + at, bandRows[2] + at, width);
    }
}
