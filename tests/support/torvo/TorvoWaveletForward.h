// TorvoWaveletForward.h - test-only whole-image reversible 5/3 wavelet of
// generation-3/4 Torvo images: one analysis level and its exact inverse, the
// forward pyramid with the residual levels (each level's low-pass band is
// carried as the coarser level's output plus a residual, closed-loop over
// what the decoder will reconstruct), and a plain reference inverse at any
// level, zoom included. Written from the rounding rules with floor
// division, independent of the library's streamed decoder, so that the two
// can be checked against each other.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qxtest::torvo {

// One band of samples or coefficients, row by row.
struct WPlane {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<int32_t> v;

    WPlane() = default;
    WPlane(uint32_t w, uint32_t h) : width(w), height(h), v(size_t{w} * h, 0) {}
    int32_t& at(uint32_t x, uint32_t y) { return v[size_t{y} * width + x]; }
    int32_t at(uint32_t x, uint32_t y) const { return v[size_t{y} * width + x]; }
    bool operator==(const WPlane&) const = default;
};

// b/4 and b/2 rounded to the nearest integer, ties to even.
int32_t wRoundQuarter(int64_t b);
int32_t wRoundHalf(int64_t b);

// One analysis level (horizontal, then vertical): an image of w x h into
// LL ceil x ceil, HL floor x ceil, LH ceil x floor, HH floor x floor. A
// length-1 direction is carried unchanged as low-pass.
void waveletForward(const WPlane& image, WPlane& ll, WPlane& hl, WPlane& lh, WPlane& hh);
// Its exact inverse (vertical, then horizontal) into width x height.
WPlane waveletInverse(const WPlane& ll, const WPlane& hl, const WPlane& lh, const WPlane& hh,
                      uint32_t width, uint32_t height);

// How the coarser level's image is chosen; the residual carries the rest.
enum class CoarseImage {
    LowPass,  // the level's own low-pass band: residuals only carry coding loss
    Box,      // the 2 x 2 mean: non-zero residuals at every level
};

// subbands[k][band], k = 0 .. 4L as the format numbers them: 0 the coarsest
// low-pass, then per level m = 1 (coarsest) .. L the residual, HL, LH, HH.
using Subbands = std::vector<std::vector<WPlane>>;

// What the decoder reconstructs from coefficients of subband k, all bands
// at once (coding loss, colour transform); identity when empty.
using SubbandRoundTrip = std::function<std::vector<WPlane>(uint32_t k, const std::vector<WPlane>&)>;

// The coefficients to store (out) and what the decoder will read back
// (decoded), from an image of any number of bands.
void waveletPyramid(const std::vector<WPlane>& image, uint8_t levels, CoarseImage coarse,
                    const SubbandRoundTrip& roundTrip, Subbands& out, Subbands& decoded);

// Whole-image reference decode at level c of the pyramid (negative c
// enlarges by synthesis with zero detail bands) from decoded subbands of an
// image of width x height.
std::vector<WPlane> referenceDecode(const Subbands& decoded, uint32_t width, uint32_t height,
                                    uint8_t levels, int32_t c);

}  // namespace qxtest::torvo
