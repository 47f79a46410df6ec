// The luma/chroma-to-RGB row kernels: the SSE2 and AVX2 forms against the
// plain one over a table of widths (vector bodies, tails, both at once) and
// inputs from small coefficients to the whole 32-bit range, halves at the
// 16-bit borrow edges included; nothing is written past the row; and the
// test switch routes the transform's rows through each form.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/torvo/TorvoColourForward.h"
#include "torvo/TG3ColorRowKernels.h"
#include "torvo/TG3ColorTransformSupport.h"

namespace {

using TG3ColorRowKernels::Kernel;
using Rows = std::vector<int32_t>[3];

struct KernelCase {
    const char* name;
    Kernel kernel;
    void (*row)(int32_t*, int32_t*, int32_t*, uint32_t);
};

const KernelCase kKernels[] = {
    {"scalar", Kernel::Scalar, TG3ColorRowKernels::yiqToRgbRowScalar},
    {"sse2", Kernel::Sse2, TG3ColorRowKernels::yiqToRgbRowSse2},
    {"avx2", Kernel::Avx2, TG3ColorRowKernels::yiqToRgbRowAvx2},
};

const uint32_t kWidths[] = {1, 7, 8, 15, 16, 17, 1000};

// Values whose 16-bit halves sit at the edges the vector split must handle.
const int32_t kEdges[] = {INT32_MIN, INT32_MAX, 0, -1, 1, 32767, 32768, -32768, -32769, 65535,
                          65536, -65536, 0x7FFF8000, int32_t(0x80007FFF), 0x00018000, -0x00018000};

enum class Range { Coefficients, Wide, Full };

int32_t draw(std::mt19937& rng, Range range) {
    switch (range) {
        case Range::Coefficients: return int32_t(rng() % 8192) - 4096;
        case Range::Wide: return int32_t(rng() % (1u << 25)) - (1 << 24);
        default: return static_cast<int32_t>(rng());
    }
}

// Three rows of `width` samples plus a guard after them; every fourth
// triple is all zeros (the plain form skips those).
void makeRows(Rows& rows, uint32_t width, Range range, uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& r : rows) r.assign(width + 9, 0x5A5A5A5A);
    for (uint32_t x = 0; x < width; ++x) {
        for (int b = 0; b < 3; ++b) {
            int32_t v = draw(rng, range);
            if (range == Range::Full && rng() % 3 == 0) v = kEdges[rng() % std::size(kEdges)];
            rows[b][x] = x % 4 == 3 ? 0 : v;
        }
    }
}

bool runnable(const KernelCase& k) { return TG3ColorRowKernels::isAvailable(k.kernel); }

TEST(ColourRowKernels, EveryFormEqualsThePlainOneOnEveryWidthAndRange) {
    for (const KernelCase& k : kKernels) {
        if (!runnable(k)) {
            std::printf("%s not available here\n", k.name);
            continue;
        }
        for (uint32_t width : kWidths) {
            for (Range range : {Range::Coefficients, Range::Wide, Range::Full}) {
                SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width) + " range " +
                             std::to_string(int(range)));
                Rows want, got;
                makeRows(want, width, range, width * 7 + uint32_t(range));
                makeRows(got, width, range, width * 7 + uint32_t(range));
                TG3ColorRowKernels::yiqToRgbRowScalar(want[0].data(), want[1].data(), want[2].data(), width);
                k.row(got[0].data(), got[1].data(), got[2].data(), width);
                for (int b = 0; b < 3; ++b) ASSERT_EQ(got[b], want[b]) << "band " << b;
                for (int b = 0; b < 3; ++b)
                    for (size_t x = width; x < got[b].size(); ++x) ASSERT_EQ(got[b][x], 0x5A5A5A5A);
            }
        }
    }
}

// Where no step leaves 64 bits, every form is the rounding rule itself.
TEST(ColourRowKernels, EveryFormFollowsTheReferenceFormula) {
    for (const KernelCase& k : kKernels) {
        if (!runnable(k)) continue;
        SCOPED_TRACE(k.name);
        Rows rows;
        makeRows(rows, 1000, Range::Wide, 99);
        const Rows before = {rows[0], rows[1], rows[2]};
        k.row(rows[0].data(), rows[1].data(), rows[2].data(), 1000);
        for (uint32_t x = 0; x < 1000; ++x) {
            const TorvoTriple want = torvoColourInverse({before[0][x], before[1][x], before[2][x]});
            ASSERT_EQ((TorvoTriple{rows[0][x], rows[1][x], rows[2][x]}), want) << "sample " << x;
        }
    }
}

// The switch picks the form the transform's rows use; each gives the same
// block, and Automatic comes back to the fastest one.
TEST(ColourRowKernels, TheSwitchRoutesTheTransformThroughEachForm) {
    const auto transform = TG3ColorTransformSupport::create(4, 3, 1);
    ASSERT_NE(transform, nullptr);
    const size_t stride = 40, offset = 3;
    const uint32_t width = 33, height = 4;
    Rows start;
    makeRows(start, uint32_t(stride * height), Range::Full, 5);
    std::vector<int32_t> first[3];
    for (const KernelCase& k : kKernels) {
        if (!runnable(k)) {
            EXPECT_FALSE(TG3ColorRowKernels::forceKernel(k.kernel));
            continue;
        }
        ASSERT_TRUE(TG3ColorRowKernels::forceKernel(k.kernel));
        EXPECT_EQ(TG3ColorRowKernels::activeKernel(), k.kernel);
        std::vector<int32_t> rows[3] = {start[0], start[1], start[2]};
        int32_t* bands[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
        transform->transform(bands, stride, offset, width, height);
        if (first[0].empty()) {
            for (int b = 0; b < 3; ++b) first[b] = rows[b];
            // Columns outside the block are untouched.
            for (int b = 0; b < 3; ++b) {
                EXPECT_EQ(rows[b][offset - 1], start[b][offset - 1]);
                EXPECT_EQ(rows[b][offset + width], start[b][offset + width]);
            }
        } else {
            for (int b = 0; b < 3; ++b) EXPECT_EQ(rows[b], first[b]) << k.name;
        }
    }
    ASSERT_TRUE(TG3ColorRowKernels::forceKernel(Kernel::Automatic));
    EXPECT_EQ(TG3ColorRowKernels::activeKernel(),
              TG3ColorRowKernels::isAvailable(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Sse2);
}

}  // namespace
