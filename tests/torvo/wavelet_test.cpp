// wavelet_test.cpp - the reversible 5/3 wavelet: the library's lifting
// roundings against the exact rule, the test encoder's forward level and its
// inverse for odd and tiny sizes, the residual pyramid's reduced images, and
// the zoom interpolation the decoder must reproduce.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/torvo/TorvoWaveletForward.h"
#include "torvo/PipelinedWaveletDecoder.h"

namespace {

using namespace qxtest::torvo;

TEST(Wavelet, RoundingsAreNearestWithTiesToEven) {
    struct Case {
        int32_t b, quarter, half;
    };
    const Case cases[] = {
        {0, 0, 0},   {1, 0, 0},   {2, 0, 1},   {3, 1, 2},   {5, 1, 2},   {6, 2, 3},
        {10, 2, 5},  {14, 4, 7},  {-1, 0, 0},  {-2, 0, -1}, {-3, -1, -2}, {-6, -2, -3},
        {-10, -2, -5}, {7, 2, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tg3RoundQuarter(c.b), c.quarter) << c.b;
        EXPECT_EQ(tg3RoundHalf(c.b), c.half) << c.b;
    }
    std::mt19937 rng(1);
    for (int i = 0; i < 200000; ++i) {
        const int32_t b = static_cast<int32_t>(rng() >> (rng() % 31));
        const int32_t v = (i & 1) ? -b : b;
        ASSERT_EQ(tg3RoundQuarter(v), wRoundQuarter(v)) << v;
        ASSERT_EQ(tg3RoundHalf(v), wRoundHalf(v)) << v;
    }
}

WPlane randomPlane(uint32_t w, uint32_t h, int32_t lo, int32_t hi, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(lo, hi);
    WPlane p(w, h);
    for (int32_t& v : p.v) v = d(rng);
    return p;
}

TEST(Wavelet, ForwardAndInverseAreExactForAnySize) {
    const uint32_t sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 3}, {2, 9},
                                 {9, 2}, {4, 4}, {17, 9}, {64, 33}, {65, 64}, {5, 130}};
    uint32_t seed = 0;
    for (const auto& s : sizes)
        for (const auto& range : {std::pair{0, 255}, std::pair{0, 65535}, std::pair{-100000, 100000}}) {
            const WPlane image = randomPlane(s[0], s[1], range.first, range.second, ++seed);
            WPlane ll, hl, lh, hh;
            waveletForward(image, ll, hl, lh, hh);
            EXPECT_EQ(ll.width, (s[0] + 1) / 2);
            EXPECT_EQ(hl.width, s[0] / 2);
            EXPECT_EQ(lh.height, s[1] / 2);
            EXPECT_EQ(waveletInverse(ll, hl, lh, hh, s[0], s[1]), image)
                << s[0] << "x" << s[1] << " range " << range.second;
        }
}

// Level c decodes to the low-pass band of the level-(c - 1) image: with the
// low-pass band as coarser image that is the repeated forward transform; with
// the box mean the first reduced image still is the image's low-pass band.
TEST(Wavelet, ResidualPyramidDecodesEveryLevel) {
    const WPlane image = randomPlane(45, 38, 0, 4095, 5);
    for (CoarseImage coarse : {CoarseImage::LowPass, CoarseImage::Box})
        for (uint8_t levels : {0, 1, 2, 5, 7}) {
            Subbands stored, decoded;
            waveletPyramid({image}, levels, coarse, {}, stored, decoded);
            ASSERT_EQ(stored.size(), 4u * levels + 1);
            WPlane expected = image;
            for (int32_t c = 0; c <= levels; ++c) {
                if (coarse == CoarseImage::Box && c > 1) break;
                EXPECT_EQ(referenceDecode(decoded, 45, 38, levels, c)[0], expected)
                    << int(levels) << " level " << c;
                WPlane ll, hl, lh, hh;
                waveletForward(expected, ll, hl, lh, hh);
                expected = ll;
            }
            // Residuals vanish only when the coarser image is the low-pass band.
            bool residual = false;
            for (uint32_t m = 1; m <= levels; ++m)
                for (int32_t v : stored[4 * m - 3][0].v) residual = residual || v != 0;
            EXPECT_EQ(residual, coarse == CoarseImage::Box && levels > 0);
        }
}

// Zoom synthesises with zero detail bands: 5/3 interpolation rounded to even.
TEST(Wavelet, ZoomInterpolatesWithTiesToEven) {
    WPlane low(2, 1);
    low.v = {1, 2};
    Subbands decoded{{low}};
    const WPlane up = referenceDecode(decoded, 2, 1, 0, -1)[0];
    ASSERT_EQ(up.width, 4u);
    EXPECT_EQ(up.at(0, 0), 1);
    EXPECT_EQ(up.at(1, 0), 2);  // 1.5 rounds to 2
    low.v = {1, 4};
    decoded = {{low}};
    EXPECT_EQ(referenceDecode(decoded, 2, 1, 0, -1)[0].at(1, 0), 2);  // 2.5 rounds to 2
}

}  // namespace
