// Jpeg12Color.cpp - row upsamplers and colour converters for 12-bit samples.
// The loops are branch-free over whole rows so that the compiler vectorises
// them; each is built twice, plain and for AVX2, and picked by the processor.
#include "filters/jpeg12/Jpeg12Color.h"

#include <algorithm>
#include <cstring>

#include "filters/jpeg12/Jpeg12Decoder.h"
#include "filters/jpeg12/Jpeg12Idct.h"

namespace {

constexpr int kScaleBits = 16;
constexpr int32_t kOneHalf = int32_t{1} << (kScaleBits - 1);

constexpr int32_t fix(double x) { return static_cast<int32_t>(x * (1L << kScaleBits) + 0.5); }

inline uint16_t clampSample(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, kJpeg12MaxSample)); }

// The colour table entries as arithmetic (same values, no gathers).
constexpr int32_t kCrR = fix(1.40200), kCbB = fix(1.77200), kCrG = fix(0.71414), kCbG = fix(0.34414);

[[gnu::always_inline]] inline void fancyH2V1(const uint16_t* in, uint32_t dw, uint16_t* out) {
    int32_t v = in[0];
    out[0] = static_cast<uint16_t>(v);
    out[1] = static_cast<uint16_t>((v * 3 + in[1] + 2) >> 2);
    for (size_t i = 1; i + 1 < dw; ++i) {
        const int32_t t = in[i] * 3;
        out[2 * i] = static_cast<uint16_t>((t + in[i - 1] + 1) >> 2);
        out[2 * i + 1] = static_cast<uint16_t>((t + in[i + 1] + 2) >> 2);
    }
    v = in[dw - 1];
    out[2 * dw - 2] = static_cast<uint16_t>((v * 3 + in[dw - 2] + 1) >> 2);
    out[2 * dw - 1] = static_cast<uint16_t>(v);
}

[[gnu::always_inline]] inline void fancyH2V2(const uint16_t* near, const uint16_t* far, uint32_t dw, uint16_t* out) {
    // Column sums 3 * near + far, then the horizontal triangle over them.
    const auto sum = [&](size_t i) { return int32_t{near[i]} * 3 + far[i]; };
    int32_t thisSum = sum(0);
    out[0] = static_cast<uint16_t>((thisSum * 4 + 8) >> 4);
    out[1] = static_cast<uint16_t>((thisSum * 3 + sum(1) + 7) >> 4);
    for (size_t i = 1; i + 1 < dw; ++i) {
        const int32_t t = sum(i) * 3;
        out[2 * i] = static_cast<uint16_t>((t + sum(i - 1) + 8) >> 4);
        out[2 * i + 1] = static_cast<uint16_t>((t + sum(i + 1) + 7) >> 4);
    }
    thisSum = sum(dw - 1);
    out[2 * dw - 2] = static_cast<uint16_t>((thisSum * 3 + sum(dw - 2) + 8) >> 4);
    out[2 * dw - 1] = static_cast<uint16_t>((thisSum * 4 + 7) >> 4);
}

[[gnu::always_inline]] inline void yccToRgbRow(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint16_t* out,
                                               uint32_t width) {
    for (size_t i = 0; i < width; ++i) {
        const int32_t yy = y[i];
        const int32_t cbx = cb[i] - kJpeg12CenterSample, crx = cr[i] - kJpeg12CenterSample;
        out[3 * i] = clampSample(yy + ((kCrR * crx + kOneHalf) >> kScaleBits));
        out[3 * i + 1] = clampSample(yy + ((-kCbG * cbx + kOneHalf + -kCrG * crx) >> kScaleBits));
        out[3 * i + 2] = clampSample(yy + ((kCbB * cbx + kOneHalf) >> kScaleBits));
    }
}

[[gnu::always_inline]] inline void interleave(const uint16_t* const* comps, int n, uint16_t* out, uint32_t width) {
    if (n == 1) {
        std::memcpy(out, comps[0], size_t{width} * sizeof(uint16_t));
        return;
    }
    for (uint32_t i = 0; i < width; ++i)
        for (int c = 0; c < n; ++c) *out++ = comps[c][i];
}

// Each operation in a plain and an AVX2 build of the same source.
#define JPEG12_TWO_BUILDS(name, params, args)                                   \
    __attribute__((target("avx2"))) void name##Avx2 params { name args; }       \
    void name##Plain params { name args; }
JPEG12_TWO_BUILDS(fancyH2V1, (const uint16_t* in, uint32_t dw, uint16_t* out), (in, dw, out))
JPEG12_TWO_BUILDS(fancyH2V2, (const uint16_t* near, const uint16_t* far, uint32_t dw, uint16_t* out),
                  (near, far, dw, out))
JPEG12_TWO_BUILDS(yccToRgbRow,
                  (const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint16_t* out, uint32_t width),
                  (y, cb, cr, out, width))
JPEG12_TWO_BUILDS(interleave, (const uint16_t* const* comps, int n, uint16_t* out, uint32_t width),
                  (comps, n, out, width))
#undef JPEG12_TWO_BUILDS

}  // namespace

void jpeg12FancyH2V1(const uint16_t* in, uint32_t dw, uint16_t* out) {
    jpeg12CpuHasAvx2() ? fancyH2V1Avx2(in, dw, out) : fancyH2V1Plain(in, dw, out);
}

void jpeg12FancyH2V2(const uint16_t* near, const uint16_t* far, uint32_t dw, uint16_t* out) {
    jpeg12CpuHasAvx2() ? fancyH2V2Avx2(near, far, dw, out) : fancyH2V2Plain(near, far, dw, out);
}

void jpeg12BoxUpsample(const uint16_t* in, int hExpand, uint32_t outWidth, uint16_t* out) {
    if (hExpand == 1) {
        for (uint32_t i = 0; i < outWidth; ++i) out[i] = in[i];
        return;
    }
    uint32_t o = 0;
    for (uint32_t i = 0; o < outWidth; ++i)
        for (int k = 0; k < hExpand && o < outWidth; ++k) out[o++] = in[i];
}

Jpeg12ColorTables::Jpeg12ColorTables()
    : crR_(kJpeg12MaxSample + 1), cbB_(kJpeg12MaxSample + 1), crG_(kJpeg12MaxSample + 1), cbG_(kJpeg12MaxSample + 1) {
    for (int i = 0; i <= kJpeg12MaxSample; ++i) {
        const int32_t x = i - kJpeg12CenterSample;
        crR_[i] = (fix(1.40200) * x + kOneHalf) >> kScaleBits;
        cbB_[i] = (fix(1.77200) * x + kOneHalf) >> kScaleBits;
        crG_[i] = -fix(0.71414) * x;
        cbG_[i] = -fix(0.34414) * x + kOneHalf;
    }
}

void Jpeg12ColorTables::yccToRgb(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint16_t* out,
                                 uint32_t width) const {
    jpeg12CpuHasAvx2() ? yccToRgbRowAvx2(y, cb, cr, out, width) : yccToRgbRowPlain(y, cb, cr, out, width);
}

void Jpeg12ColorTables::ycckToCmyk(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, const uint16_t* k,
                                   uint16_t* out, uint32_t width) const {
    for (uint32_t i = 0; i < width; ++i) {
        const int32_t yy = y[i];
        const int cbv = cb[i], crv = cr[i];
        out[0] = clampSample(kJpeg12MaxSample - (yy + crR_[crv]));
        out[1] = clampSample(kJpeg12MaxSample - (yy + ((cbG_[cbv] + crG_[crv]) >> kScaleBits)));
        out[2] = clampSample(kJpeg12MaxSample - (yy + cbB_[cbv]));
        out[3] = k[i];
        out += 4;
    }
}

void jpeg12Interleave(const uint16_t* const* comps, int n, uint16_t* out, uint32_t width) {
    jpeg12CpuHasAvx2() ? interleaveAvx2(comps, n, out, width) : interleavePlain(comps, n, out, width);
}
