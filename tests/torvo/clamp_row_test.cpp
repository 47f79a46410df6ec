// clamp_row_test.cpp - the clamp-and-narrow kernels of output conversion:
// the SSE2 and AVX2 loops give the scalar loop's bytes for every served type,
// over widths around each vector size and ranges inside, at and beyond the
// destination type's, and never write past the row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "torvo/TG3ClampRow.h"

namespace {

struct Range {
    int32_t minimum, maximum;
};

template <class T>
void checkType() {
    const uint32_t widths[] = {1, 7, 8, 15, 16, 17, 31, 32, 33, 1000};
    const Range ranges[] = {{0, 255},      {-128, 127},   {0, 65535}, {-32768, 32767},
                            {-5, 300},     {0, 4095},     {7, 7},
                            {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}};
    std::mt19937 rng(7);
    for (const TG3ClampKernel kernel : {TG3ClampKernel::Sse2, TG3ClampKernel::Avx2}) {
        if (!tg3ClampKernelAvailable(kernel)) continue;
        for (const uint32_t width : widths)
            for (const Range& range : ranges) {
                std::vector<int32_t> src(width);
                // Values at either end of the range and one either side of it.
                auto near = [&](int32_t end) {
                    const int64_t v = int64_t{end} + static_cast<int64_t>(rng() % 3) - 1;
                    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
                };
                for (int32_t& v : src) {
                    switch (rng() % 4) {
                        case 0: v = static_cast<int32_t>(rng()); break;  // anything
                        case 1: v = near(range.minimum); break;
                        case 2: v = near(range.maximum); break;
                        default: v = static_cast<int32_t>(rng() % 70000) - 35000;
                    }
                }
                constexpr size_t kGuard = 40;
                const T sentinel = static_cast<T>(0x5A);
                std::vector<T> want(width + kGuard, sentinel), got(width + kGuard, sentinel);
                tg3ClampRowWith(TG3ClampKernel::Scalar, src.data(), want.data(), width, range.minimum,
                                range.maximum);
                tg3ClampRowWith(kernel, src.data(), got.data(), width, range.minimum, range.maximum);
                ASSERT_EQ(got, want) << "kernel " << int(kernel) << " width " << width << " range "
                                     << range.minimum << ".." << range.maximum;
            }
    }
    // The scalar loop is the cast of the clamped value.
    const int32_t src[] = {-300, -1, 0, 200, 256, 70000};
    T dst[6];
    tg3ClampRowWith(TG3ClampKernel::Scalar, src, dst, 6, -260, 66000);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dst[i], static_cast<T>(src[i] < -260 ? -260 : (src[i] > 66000 ? 66000 : src[i])));
}

TEST(ClampRowKernels, VectorLoopsMatchTheScalarLoop) {
    checkType<uint8_t>();
    checkType<int8_t>();
    checkType<uint16_t>();
    checkType<int16_t>();
    checkType<uint32_t>();
    checkType<int32_t>();
}

TEST(ClampRowKernels, DispatchMatchesTheScalarLoop) {
    std::vector<int32_t> src(1000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int32_t>(i * 37 % 700) - 200;
    std::vector<uint8_t> want(1000), got(1000);
    tg3ClampRowWith(TG3ClampKernel::Scalar, src.data(), want.data(), 1000, 0, 255);
    tg3ClampRow(src.data(), got.data(), 1000, 0, 255);
    EXPECT_EQ(got, want);
}

}  // namespace
