// Scene buffers: owned and caller planes, windows (and windows that would
// reach outside), size computations that must not wrap, band copies through
// run masks, fills by image band, zeroing and byte swaps that honour the stride.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/QXIRunMask.h"
#include "framework/QXISceneBuffer.h"

namespace {

QXIPixel layoutOf(QXIDataType type, std::vector<uint16_t> imageBands) {
    std::vector<QXISample> samples;
    for (uint16_t b : imageBands) samples.emplace_back(b, QXI_COLORROLE_OTHER, type);
    return QXIPixel(QXI_COLORSPACE_MULTISPECTRAL, static_cast<uint16_t>(samples.size()), type,
                    samples.data());
}

template <class T>
T at(const QXISceneBuffer& b, uint32_t c, uint32_t r, uint16_t band) {
    T v;
    std::memcpy(&v, b.getBandDataAt(c, r, band), sizeof v);
    return v;
}

template <class T>
void put(QXISceneBuffer& b, uint32_t c, uint32_t r, uint16_t band, T v) {
    std::memcpy(b.getBandDataAt(c, r, band), &v, sizeof v);
}

// Numbers every sample of every band: band * 1000 + row * 100 + column.
void number(QXISceneBuffer& b) {
    for (uint16_t band = 0; band < b.getNumBands(); ++band)
        for (uint32_t r = 0; r < b.getNumRows(); ++r)
            for (uint32_t c = 0; c < b.getNumColumns(); ++c)
                put<uint16_t>(b, c, r, band, static_cast<uint16_t>(band * 1000 + r * 100 + c));
}

QXStatusCode constructionStatus(const std::function<void()>& make) {
    try {
        make();
    } catch (const QXUtilException& e) {
        return e.code;
    }
    return 0;
}

TEST(SceneBuffer, OwnedPlanesStartZeroAndHonourTheStride) {
    QXISceneBuffer b(layoutOf(QXI_DATATYPE_UINT16, {0, 1, 2}), 7, 5, nullptr, 9);
    EXPECT_EQ(b.getRowStride(), 9u);
    EXPECT_EQ(b.getNumPixels(), 35u);
    for (uint16_t band = 0; band < 3; ++band) {
        const auto* p = static_cast<const unsigned char*>(b.getBandData(band));
        for (size_t i = 0; i < 9 * 5 * 2; ++i) ASSERT_EQ(p[i], 0) << band << " " << i;
    }
    EXPECT_EQ(QXISceneBuffer(layoutOf(QXI_DATATYPE_UINT8, {0}), 4, 2).getRowStride(), 4u);
}

TEST(SceneBuffer, WindowOverAnotherBufferSharesItsPlanes) {
    QXISceneBuffer big(layoutOf(QXI_DATATYPE_UINT16, {0, 1}), 10, 10);
    QXISceneBuffer window(big, 2, 3, 4, 2);
    EXPECT_EQ(window.getNumColumns(), 4u);
    EXPECT_EQ(window.getRowStride(), 10u);
    for (uint16_t band = 0; band < 2; ++band) {
        EXPECT_EQ(static_cast<unsigned char*>(window.getBandData(band)) -
                      static_cast<unsigned char*>(big.getBandData(band)),
                  (2 + 3 * 10) * 2);
    }
    put<uint16_t>(window, 3, 1, 1, 777);
    EXPECT_EQ(at<uint16_t>(big, 5, 4, 1), 777);
}

TEST(SceneBuffer, WindowOverCallerPlanes) {
    std::vector<uint32_t> plane(6 * 4);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint32_t>(i);
    void* planes[] = {plane.data()};
    QXISceneBuffer w(layoutOf(QXI_DATATYPE_UINT32, {0}), 6, 4, 1, 2, 5, 2, planes);
    EXPECT_EQ(at<uint32_t>(w, 0, 0, 0), 13u);
    EXPECT_EQ(at<uint32_t>(w, 4, 1, 0), 23u);
}

struct WindowCase {
    const char* name;
    uint32_t column, row, columns, rows;
    QXStatusCode expected;
};

class Window : public ::testing::TestWithParam<WindowCase> {};

// Both window forms refuse to reach outside what they look into; the sums are
// formed in 64 bits, so huge origins cannot wrap back inside.
TEST_P(Window, MustLieInsideItsBuffer) {
    const WindowCase& c = GetParam();
    EXPECT_EQ(QXISceneBuffer::checkWindow(10, 8, c.column, c.row, c.columns, c.rows), c.expected);
    QXISceneBuffer big(layoutOf(QXI_DATATYPE_UINT8, {0}), 10, 8);
    EXPECT_EQ(constructionStatus([&] { QXISceneBuffer w(big, c.column, c.row, c.columns, c.rows); }),
              c.expected);
    std::vector<uint8_t> plane(80);
    void* planes[] = {plane.data()};
    EXPECT_EQ(constructionStatus([&] {
                  QXISceneBuffer w(layoutOf(QXI_DATATYPE_UINT8, {0}), 10, 8, c.column, c.row,
                                   c.columns, c.rows, planes);
              }),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    SceneBuffer, Window,
    ::testing::Values(WindowCase{"Whole", 0, 0, 10, 8, 0}, WindowCase{"BottomRight", 9, 7, 1, 1, 0},
                      WindowCase{"EmptyAtTheEdge", 10, 8, 0, 0, 0},
                      WindowCase{"OneColumnTooWide", 1, 0, 10, 8, 50027},
                      WindowCase{"OneRowTooTall", 0, 1, 10, 8, 50027},
                      WindowCase{"OriginOutside", 11, 0, 0, 1, 50027},
                      WindowCase{"WrapsIn32Bits", 0xFFFFFFFFu, 0, 2, 1, 50027},
                      WindowCase{"RowsWrapIn32Bits", 0, 0xFFFFFFF0u, 1, 0x20, 50027}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SceneBuffer, RefusesStridesBelowTheColumns) {
    EXPECT_EQ(constructionStatus([] { QXISceneBuffer b(layoutOf(QXI_DATATYPE_UINT8, {0}), 8, 2, nullptr, 7); }),
              50003);
}

// Plane sizes were 32-bit products: 65536 x 65536 x 2 wrapped to 0 and a
// too-small plane was then written.
TEST(SceneBuffer, PlaneSizesAreCheckedInSizeT) {
    size_t bytes = 0;
    EXPECT_EQ(QXISceneBuffer::computePlaneBytes(65536, 65536, 2, bytes), 0);
    EXPECT_EQ(bytes, size_t{8589934592u});
    EXPECT_EQ(QXISceneBuffer::computePlaneBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 8, bytes), 50115);
    EXPECT_EQ(QXISceneBuffer::computePlaneBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 1, bytes), 50115);  // above PTRDIFF_MAX
    EXPECT_EQ(QXISceneBuffer::computePlaneBytes(0xFFFFFFFFu, 0x7FFFFFFFu, 1, bytes), 0);
    EXPECT_EQ(constructionStatus([] {
                  QXISceneBuffer b(layoutOf(QXI_DATATYPE_FLOAT64, {0}), 0xFFFFFFFFu, 0xFFFFFFFFu);
              }),
              50115);
    // Caller planes are not touched by construction; the pixel count is exact.
    unsigned char dummy = 0;
    void* planes[] = {&dummy};
    const QXISceneBuffer huge(layoutOf(QXI_DATATYPE_UINT8, {0}), 65536, 65536, planes);
    EXPECT_EQ(huge.getNumPixels(), uint64_t{4294967296u});
}

TEST(SceneBuffer, FindBandByImageBand) {
    const QXISceneBuffer b(layoutOf(QXI_DATATYPE_UINT8, {2, 0}), 1, 1);
    EXPECT_EQ(b.findBand(0), 1);
    EXPECT_EQ(b.findBand(2), 0);
    EXPECT_EQ(b.findBand(1), -1);
    EXPECT_EQ(b.getSourceBandIndex(0), 2);
}

struct CopyCase {
    const char* name;
    std::vector<QXIRun> runs;     // row 1 of the mask; empty = no mask at all
    std::vector<int> copiedColumns;  // of the 3 target columns
};

class CopyThroughRuns : public ::testing::TestWithParam<CopyCase> {};

// A 5-column source into a 3-column target: runs are clipped to the copied
// columns; rows without a list (and rows beyond the mask) copy nothing.
TEST_P(CopyThroughRuns, CopiesOnlySelectedColumns) {
    const CopyCase& c = GetParam();
    QXISceneBuffer source(layoutOf(QXI_DATATYPE_UINT16, {0}), 5, 4);
    number(source);
    QXISceneBuffer target(layoutOf(QXI_DATATYPE_UINT16, {0}), 3, 3, nullptr, 6);
    QXIRunMask mask;
    const QXIRunMask* used = nullptr;
    if (!c.runs.empty()) {
        ASSERT_EQ(mask.resize(2), 0);
        mask.setRow(1, QXIRunList::create(c.runs.data(), static_cast<int32_t>(c.runs.size())));
        used = &mask;
    }
    ASSERT_EQ(target.copyBand(0, source, 0, used), 0);
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t col = 0; col < 3; ++col) {
            bool copied = false;
            if (used == nullptr) {
                copied = true;
            } else if (r == 1) {
                for (int x : c.copiedColumns) copied |= (x == static_cast<int>(col));
            }
            EXPECT_EQ(at<uint16_t>(target, col, r, 0), copied ? r * 100 + col : 0) << r << "," << col;
        }
    }
    // The stride padding of the target is never written.
    EXPECT_EQ(at<uint16_t>(target, 3, 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SceneBuffer, CopyThroughRuns,
    ::testing::Values(CopyCase{"NoMask", {}, {}}, CopyCase{"RunStartsBeforeZero", {{-2, 1}}, {0, 1}},
                      CopyCase{"RunEndsBeyondColumns", {{2, 9}}, {2}},
                      CopyCase{"RunWhollyOutside", {{3, 9}}, {}},
                      CopyCase{"RunWhollyBefore", {{-9, -1}}, {}},
                      CopyCase{"TwoRuns", {{0, 0}, {2, 2}}, {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SceneBuffer, CopyBandRefusesOtherWidthsAndMissingBands) {
    QXISceneBuffer u8(layoutOf(QXI_DATATYPE_UINT8, {0}), 4, 4);
    QXISceneBuffer u16(layoutOf(QXI_DATATYPE_UINT16, {0}), 4, 4);
    number(u16);
    EXPECT_EQ(u8.copyBand(0, u16, 0, nullptr), 50021);
    EXPECT_EQ(u16.copyBandFrom(0, u8, 0), 50021);
    EXPECT_EQ(u8.copyBandFrom(1, u8, 0), 50003);
    EXPECT_EQ(u8.copyBandFrom(0, u8, 1), 50003);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(u8.getBandData(0))[i], 0);
    // Same width, other signedness: the bytes are copied.
    QXISceneBuffer s16(layoutOf(QXI_DATATYPE_SINT16, {0}), 4, 4);
    EXPECT_EQ(s16.copyBandFrom(0, u16, 0), 0);
    EXPECT_EQ(at<int16_t>(s16, 3, 2, 0), 203);
}

TEST(SceneBuffer, FillWritesThePixelValueOfTheImageBandHeld) {
    QXISceneBuffer b(layoutOf(QXI_DATATYPE_UINT8, {2, 0}), 3, 2, nullptr, 5);
    QXIPixel pixel(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8);
    pixel.getSample(0).setValue8(10);
    pixel.getSample(1).setValue8(20);
    pixel.getSample(2).setValue8(30);
    ASSERT_EQ(b.fill(pixel), 0);
    for (uint32_t r = 0; r < 2; ++r) {
        for (uint32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(at<uint8_t>(b, c, r, 0), 30);
            EXPECT_EQ(at<uint8_t>(b, c, r, 1), 10);
        }
        EXPECT_EQ(at<uint8_t>(b, 3, r, 0), 0);  // stride padding untouched
    }
    QXISceneBuffer fresh(layoutOf(QXI_DATATYPE_UINT8, {2, 0}), 3, 2);
    EXPECT_EQ(fresh.fill(QXIPixel(QXI_COLORSPACE_MULTISPECTRAL, 2, QXI_DATATYPE_UINT8)), 50018);
    QXIPixel wide(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    wide.setAllToMaximum();
    EXPECT_EQ(fresh.fill(wide), 50016);
    EXPECT_EQ(at<uint8_t>(fresh, 0, 0, 0), 0);  // nothing written on failure
}

struct FillCase {
    QXIDataType type;
    double value;
};

class FillWidths : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillWidths, EverySampleOfEveryRowHoldsTheValue) {
    const FillCase& c = GetParam();
    const QXIPixel layout = layoutOf(c.type, {0});
    QXISceneBuffer b(layout, 37, 5, nullptr, 40);
    QXIPixel pixel(layout);
    pixel.setAllFromDouble(c.value);
    ASSERT_EQ(b.fill(pixel), 0);
    const uint32_t bytes = b.getBandBytesPerSample(0);
    for (uint32_t r = 0; r < 5; ++r) {
        for (uint32_t col = 0; col < 40; ++col) {
            const bool inside = col < 37;
            EXPECT_EQ(std::memcmp(b.getBandDataAt(col, r, 0), pixel.getSample(0).getValueAddress(), bytes) == 0,
                      inside) << r << "," << col;
        }
    }
    b.zeroBand(0);
    for (uint32_t r = 0; r < 5; ++r)
        for (uint32_t col = 0; col < 37; ++col) ASSERT_EQ(at<uint8_t>(b, col, r, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(SceneBuffer, FillWidths,
                         ::testing::Values(FillCase{QXI_DATATYPE_UINT8, 201}, FillCase{QXI_DATATYPE_SINT16, -1234},
                                           FillCase{QXI_DATATYPE_UINT32, 0x89ABCDEF},
                                           FillCase{QXI_DATATYPE_FLOAT32, 0.75},
                                           FillCase{QXI_DATATYPE_FLOAT64, -3.25}));

TEST(SceneBuffer, ByteSwapReversesEachSampleWithinTheColumns) {
    std::vector<QXISample> samples = {QXISample(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_UINT8),
                                      QXISample(1, QXI_COLORROLE_OTHER, QXI_DATATYPE_UINT16),
                                      QXISample(2, QXI_COLORROLE_OTHER, QXI_DATATYPE_SINT32),
                                      QXISample(3, QXI_COLORROLE_OTHER, QXI_DATATYPE_FLOAT64)};
    const QXIPixel layout(QXI_COLORSPACE_MULTISPECTRAL, 4, QXI_DATATYPE_NONE, samples.data());
    QXISceneBuffer b(layout, 3, 2, nullptr, 4);
    for (uint32_t r = 0; r < 2; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {  // the padding column too
            put<uint8_t>(b, c, r, 0, 0x12);
            put<uint16_t>(b, c, r, 1, 0x1234);
            put<uint32_t>(b, c, r, 2, 0x12345678u);
            put<uint64_t>(b, c, r, 3, 0x0102030405060708ull);
        }
    }
    b.byteSwap();
    for (uint32_t r = 0; r < 2; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            const bool inside = c < 3;
            EXPECT_EQ(at<uint8_t>(b, c, r, 0), 0x12);
            EXPECT_EQ(at<uint16_t>(b, c, r, 1), inside ? 0x3412 : 0x1234);
            EXPECT_EQ(at<uint32_t>(b, c, r, 2), inside ? 0x78563412u : 0x12345678u);
            EXPECT_EQ(at<uint64_t>(b, c, r, 3), inside ? 0x0807060504030201ull : 0x0102030405060708ull);
        }
    }
}

TEST(SceneBuffer, CopyBetweenOverlappingWindowsOfOneBuffer) {
    QXISceneBuffer b(layoutOf(QXI_DATATYPE_UINT16, {0}), 8, 2);
    number(b);
    QXISceneBuffer left(b, 0, 0, 6, 2);
    const QXISceneBuffer right(b, 1, 0, 6, 2);
    ASSERT_EQ(left.copyBandFrom(0, right, 0), 0);
    for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(at<uint16_t>(b, c, 1, 0), 100 + c + 1);
}

}  // namespace
