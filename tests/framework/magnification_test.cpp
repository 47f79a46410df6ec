// magnification_test.cpp - magnification/level conversions, power-of-two
// rounding, dimensions at a magnification, level shifts, sample queries and
// the atomic helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "framework/QXAtomic.h"
#include "framework/QXMagnification.h"
#include "framework/QXSampleArithmetic.h"

namespace {

constexpr double kMosaicBias = 0.4150374992788438;
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// Every power of two a double holds, subnormals included: 2^-1074 .. 2^1023.
TEST(MagnificationPowersOfTwo, ConvertExactlyBothWays) {
    for (int k = -1074; k <= 1023; ++k) {
        SCOPED_TRACE(k);
        const double mag = std::ldexp(1.0, k);
        EXPECT_EQ(static_cast<double>(-k), magToLevel(mag));
        EXPECT_EQ(-k, magToNearestLevel(mag));
        EXPECT_EQ(mag, levelToMag(-k));
        EXPECT_EQ(mag, roundMagToPowerOfTwo(mag, 0.0));
        EXPECT_EQ(std::ldexp(1.0, k - 1), roundMagToPowerOfTwo(mag, 1.0));
        EXPECT_EQ(mag, roundMagToPowerOfTwo(mag, kMosaicBias));
        EXPECT_TRUE(isPowerOfTwo(mag));
    }
}

// The neighbours of a power of two must land on the right side of it.
TEST(MagnificationPowersOfTwo, NeighboursRoundToTheRightSide) {
    for (int k = -1021; k <= 1021; ++k) {
        SCOPED_TRACE(k);
        const double mag = std::ldexp(1.0, k);
        const double above = std::nextafter(mag, 2.0 * mag);
        const double below = std::nextafter(mag, 0.0);
        EXPECT_EQ(2.0 * mag, roundMagToPowerOfTwo(above, 0.0));
        EXPECT_EQ(mag, roundMagToPowerOfTwo(below, 0.0));
        EXPECT_EQ(mag, roundMagToPowerOfTwo(above, 1.0));
        EXPECT_EQ(mag / 2.0, roundMagToPowerOfTwo(below, 1.0));
        EXPECT_EQ(-k, magToNearestLevel(above));
        EXPECT_EQ(-k, magToNearestLevel(below));
        // The half-way point log2 = k + 0.5 lies at mag x sqrt(2).
        EXPECT_EQ(-k, magToNearestLevel(mag * 1.4));
        EXPECT_EQ(-k - 1, magToNearestLevel(mag * 1.45));
        // Mosaic bias: (2/3, 4/3] x 2^k becomes 2^k.
        EXPECT_EQ(mag, roundMagToPowerOfTwo(mag * 0.7, kMosaicBias));
        EXPECT_EQ(mag, roundMagToPowerOfTwo(mag * 1.3, kMosaicBias));
        EXPECT_EQ(mag / 2.0, roundMagToPowerOfTwo(mag * 0.6, kMosaicBias));
        EXPECT_EQ(2.0 * mag, roundMagToPowerOfTwo(mag * 1.4, kMosaicBias));
    }
}

TEST(Magnification, NearestLevelAndLevelToMagTable) {
    struct Case { double mag; int32_t level; };
    const Case cases[] = {{1.0, 0}, {0.5, 1}, {0.3, 2}, {2.0, -1}, {0.75, 0}, {0.7, 1},
                          {3.0, -2}, {2.8, -1}, {1048576.0, -20}, {1.0 / 3.0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        EXPECT_EQ(c.level, magToNearestLevel(c.mag));
    }
    EXPECT_EQ(4.0, levelToMag(-2));
    EXPECT_EQ(0.125, levelToMag(3));
    EXPECT_NEAR(1.7369655941662063, magToLevel(0.3), 1e-15);
}

TEST(Magnification, OutOfDomainValuesStayDefined) {
    EXPECT_EQ(kInt32Max, magToNearestLevel(0.0));
    EXPECT_EQ(kInt32Max, magToNearestLevel(-1.0));
    EXPECT_EQ(kInt32Max, magToNearestLevel(std::nan("")));
    EXPECT_EQ(kInt32Min, magToNearestLevel(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(0.0, levelToMag(kInt32Max));
    EXPECT_EQ(std::numeric_limits<double>::infinity(), levelToMag(kInt32Min));
    EXPECT_EQ(0.0, levelToMag(1075));
    EXPECT_EQ(std::numeric_limits<double>::infinity(), magToLevel(0.0));
    EXPECT_EQ(0.0, roundMagToPowerOfTwo(0.0, 0.0));
    EXPECT_TRUE(std::isnan(roundMagToPowerOfTwo(-1.0, 0.0)));
}

TEST(Magnification, RoundToPowerOfTwoTable) {
    struct Case { double mag, bias, expected; };
    const Case cases[] = {{0.3, 0.0, 0.5},         {1.0, 0.0, 1.0},        {0.75, kMosaicBias, 1.0},
                          {0.7, kMosaicBias, 1.0}, {0.6, kMosaicBias, 0.5}, {3.0, 0.0, 4.0},
                          {3.0, 1.0, 2.0},         {0.3, 1.0, 0.25},       {5.0, -1.0, 16.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mag << " bias " << c.bias);
        EXPECT_EQ(c.expected, roundMagToPowerOfTwo(c.mag, c.bias));
    }
}

struct FakeImage {
    double minMag, maxMag;
    double getMinMagnification() const { return minMag; }
    double getMaxMagnification() const { return maxMag; }
};

TEST(Magnification, RoundInRangeClampsToImage) {
    const FakeImage image{0.125, 2.0};
    EXPECT_EQ(0.125, roundMagToPowerOfTwoInRange(0.01, &image, 0.0));
    EXPECT_EQ(0.5, roundMagToPowerOfTwoInRange(0.3, &image, 0.0));
    EXPECT_EQ(2.0, roundMagToPowerOfTwoInRange(2.0, &image, 0.0));
    EXPECT_EQ(2.0, roundMagToPowerOfTwoInRange(100.0, &image, 0.0));
    // A range whose ends are not powers of two keeps its own ends.
    const FakeImage odd{0.3, 0.9};
    EXPECT_EQ(0.3, roundMagToPowerOfTwoInRange(0.2, &odd, 0.0));
    EXPECT_EQ(0.9, roundMagToPowerOfTwoInRange(0.8, &odd, 0.0));
}

TEST(Magnification, DimsAtMagTable) {
    struct Case {
        uint32_t width, height;
        double mag;
        QXStatusCode status;
        uint32_t outWidth, outHeight;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1000, 999, 0.5, 0, 500, 500},
        {3, 3, 0.25, 0, 1, 1},
        {7, 1, 1.0 / 3.0, 0, 3, 1},
        {2147483647u, 2147483647u, 1.0, 0, 2147483647u, 2147483647u},
        {4294967294u, 1, 0.5, 0, 2147483647u, 1},
        {0, 0, 1e300, 0, 0, 0},
        {4294967295u, 1, 1.0, 50115, 0, 0},
        {1, 4294967295u, 1.0, 50115, 0, 0},
        {4294967295u, 1, 0.5, 50115, 0, 0},  // 2147483647.5
        {2147483648u, 1, 1.0, 50115, 0, 0},
        {1, 1, 4294967296.0, 50115, 0, 0},
        {1, 1, inf, 50115, 0, 0},
        {0, 1, inf, 50115, 0, 0},  // 0 x inf has no size
        {1, 1, -0.5, 50003, 0, 0},
        {1, 1, std::nan(""), 50003, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @ " << c.mag);
        uint32_t w = 77, h = 88;
        ASSERT_EQ(c.status, computeDimsAtMag(c.width, c.height, c.mag, w, h));
        if (c.status == 0) {
            EXPECT_EQ(c.outWidth, w);
            EXPECT_EQ(c.outHeight, h);
        } else {  // outputs untouched on failure
            EXPECT_EQ(77u, w);
            EXPECT_EQ(88u, h);
        }
    }
}

struct ShiftCase { int32_t value, shift, up, down; };

TEST(LevelShift, RoundUpAndDownTable) {
    const ShiftCase cases[] = {
        {5, 1, 3, 2},          {-5, 1, -3, -3},       {0, 3, 0, 0},
        {3, -2, 12, 12},       {-1, 4, -1, -1},       {1, 4, 1, 0},
        {16, 4, 1, 1},         {17, 4, 2, 1},         {-16, 4, -1, -1},
        {-17, 4, -2, -2},      {kInt32Max, 1, 1 << 30, (1 << 30) - 1},
        {kInt32Min, 1, -(1 << 30), -(1 << 30)},       {kInt32Min, 31, -1, -1},
        {kInt32Max, 31, 1, 0}, {kInt32Min, 40, -1, -1}, {7, 40, 1, 0},
        {-7, kInt32Max, -1, -1}, {0, kInt32Max, 0, 0}, {9, 0, 9, 9},
        {-3, -4, -48, -48},    {1, -31, kInt32Min, kInt32Min}, {5, -40, 0, 0},
        {5, kInt32Min, 0, 0},
    };
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " shift " << c.shift);
        EXPECT_EQ(c.up, shiftRoundUp(c.value, c.shift));
        EXPECT_EQ(c.down, shiftRoundDown(c.value, c.shift));
    }
}

TEST(LevelShift, ShiftLeftOverflowsTable) {
    struct Case { int32_t value, shift; bool overflows; };
    const Case cases[] = {
        {65536, -15, true},  {65535, -15, false}, {-65536, -15, true}, {-65535, -15, false},
        {kInt32Max, 0, false}, {kInt32Min, 5, false}, {1, -30, false},  {2, -30, true},
        {1, -31, true},      {0, -31, false},     {0, kInt32Min, false}, {1, kInt32Min, true},
        {kInt32Min, -1, true}, {-1, -30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " shift " << c.shift);
        EXPECT_EQ(c.overflows, shiftLeftOverflows(c.value, c.shift));
    }
}

// Whenever shiftLeftOverflows says no, the shifts multiply exactly.
TEST(LevelShift, NoOverflowMeansExactProduct) {
    const int32_t values[] = {0, 1, -1, 3, -3, 1000, -1000, 65535, -65535, 1 << 20, kInt32Max, kInt32Min};
    for (int32_t value : values) {
        for (int32_t count = 0; count <= 33; ++count) {
            if (shiftLeftOverflows(value, -count)) continue;
            SCOPED_TRACE(testing::Message() << value << " << " << count);
            const int64_t product = static_cast<int64_t>(value) * (int64_t{1} << count);
            EXPECT_EQ(product, shiftRoundUp(value, -count));
            EXPECT_EQ(product, shiftRoundDown(value, -count));
        }
    }
}

TEST(PowerOfTwoTest, Table) {
    struct Case { double value; bool expected; };
    const Case cases[] = {{1.0, true},  {2.0, true},   {0.125, true}, {0.0, false},
                          {3.0, false}, {-2.0, false}, {0.75, false},
                          {std::numeric_limits<double>::infinity(), false},
                          {std::nan(""), false},
                          {std::numeric_limits<double>::denorm_min(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.expected, isPowerOfTwo(c.value));
    }
}

TEST(SampleArithmetic, BytesPerSample) {
    const uint8_t expected[] = {0, 1, 1, 2, 2, 4, 4, 4, 8, 0};
    for (int32_t type = 0; type <= 9; ++type) EXPECT_EQ(expected[type], getBytesPerSample(type)) << type;
    EXPECT_EQ(0, getBytesPerSample(-1));
}

TEST(SampleArithmetic, ByteSwapNeeded) {
    struct Case { int32_t type, order; bool swap; };
    const Case cases[] = {{3, 1, false}, {3, 2, false}, {3, 3, true},  {3, 0, true},
                          {8, 7, true},  {1, 3, false}, {2, 3, false}, {8, 1, false},
                          {9, 1, false}, {9, 3, true},  {0, 5, true}};
    for (const Case& c : cases) EXPECT_EQ(c.swap, isByteSwapNeeded(c.type, c.order)) << c.type << "," << c.order;
}

TEST(SampleArithmetic, WindowLevelToMinMax) {
    double lo = -1, hi = -1;
    windowLevelToMinMax(256.0, 127.5, lo, hi);
    EXPECT_EQ(0.0, lo);
    EXPECT_EQ(255.0, hi);
    windowLevelToMinMax(1.0, 10.0, lo, hi);
    EXPECT_EQ(10.0, lo);
    EXPECT_EQ(10.0, hi);
}

TEST(AtomicHelpers, CountersAreAtomicAcrossThreads) {
    constexpr int kThreads = 4, kRounds = 20000;
    std::atomic<int32_t> counter{0};
    std::vector<std::vector<int32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) seen[t].push_back(atomicIncrement(&counter));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(kThreads * kRounds, counter.load());
    // Each increment handed back its own new value.
    std::set<int32_t> all;
    for (const auto& values : seen) all.insert(values.begin(), values.end());
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), all.size());
    EXPECT_EQ(1, *all.begin());

    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] { for (int i = 0; i < kRounds; ++i) atomicDecrement(&counter); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, counter.load());
    EXPECT_EQ(-1, atomicDecrement(&counter));
}

TEST(AtomicHelpers, CompareExchangePublishesOnce) {
    int first = 1, second = 2;
    std::atomic<void*> slot{nullptr};
    EXPECT_TRUE(atomicCompareExchange(&slot, nullptr, &first));
    EXPECT_FALSE(atomicCompareExchange(&slot, nullptr, &second));
    EXPECT_EQ(&first, slot.load());
    EXPECT_TRUE(atomicCompareExchange(&slot, &first, &second));
    EXPECT_EQ(&second, slot.load());

    std::atomic<int*> typed{nullptr};
    EXPECT_TRUE(atomicCompareExchange(&typed, static_cast<int*>(nullptr), &first));
    EXPECT_FALSE(atomicCompareExchange(&typed, &second, &second));
    EXPECT_EQ(&first, typed.load());
}

}  // namespace
