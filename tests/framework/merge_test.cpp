// Merging a source buffer into a target: every merge mode with the alpha and
// no-data rules and the magnification-dependent tolerance, the blend of alpha
// over alpha, the per-pixel comparator, and run-list and run-mask
// intersection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/QXIMerge.h"
#include "framework/QXIRunMask.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"

namespace {

using Buffer = std::unique_ptr<QXISceneBuffer>;

Buffer makeBuffer(QXIColorSpace space, uint16_t bands, QXIDataType type, uint32_t columns,
                  uint32_t rows = 1) {
    return std::make_unique<QXISceneBuffer>(QXIPixel(space, bands, type), columns, rows);
}

template <class T>
void setPixel(QXISceneBuffer& b, uint32_t c, uint32_t r, std::vector<double> values) {
    for (uint16_t band = 0; band < values.size(); ++band) {
        const T v = static_cast<T>(values[band]);
        std::memcpy(b.getBandDataAt(c, r, band), &v, sizeof v);
    }
}

template <class T>
std::vector<double> getPixel(const QXISceneBuffer& b, uint32_t c, uint32_t r = 0) {
    std::vector<double> out;
    for (uint16_t band = 0; band < b.getNumBands(); ++band) {
        T v;
        std::memcpy(&v, b.getBandDataAt(c, r, band), sizeof v);
        out.push_back(static_cast<double>(v));
    }
    return out;
}

std::vector<std::pair<int, int>> runsOf(const QXIRunMask& mask, uint32_t row) {
    std::vector<std::pair<int, int>> runs;
    if (const QXIRunList* list = mask.getRow(row)) {
        for (const QXIRun& r : *list) runs.emplace_back(r.first, r.last);
    }
    return runs;
}

std::unique_ptr<QXIRunList> listOf(std::vector<QXIRun> runs) {
    return QXIRunList::create(runs.data(), static_cast<int32_t>(runs.size()));
}

QXIPixel noDataOf(QXIColorSpace space, uint16_t bands, QXIDataType type, double value) {
    QXIPixel p(space, bands, type);
    p.setAllFromDouble(value);
    return p;
}

// ---- alpha thresholds and the exact mode over alpha

struct ThresholdCase {
    QXIDataType type;
    double withBlend;
    double withoutBlend;
};

class AlphaThreshold : public ::testing::TestWithParam<ThresholdCase> {};

template <class Traits>
double thresholdOf(double weight) {
    const QXIPixel layout(0x10101, 2, Traits::kType);
    return static_cast<double>(QXIAlphaDescriptor<typename Traits::type>(layout, Traits::kMin, Traits::kMax, weight)
                                   .getThreshold());
}

TEST_P(AlphaThreshold, WeightOneWithBlendAndOneHalfWithout) {
    const ThresholdCase& c = GetParam();
    double blend = 0, plain = 0;
    dispatchDataType(c.type, [&](auto traits) {
        blend = thresholdOf<decltype(traits)>(1.0);
        plain = thresholdOf<decltype(traits)>(0.5);
    });
    EXPECT_EQ(blend, c.withBlend);
    EXPECT_EQ(plain, c.withoutBlend);
}

INSTANTIATE_TEST_SUITE_P(Merge, AlphaThreshold,
                         ::testing::Values(ThresholdCase{QXI_DATATYPE_UINT8, 0, 127},
                                           ThresholdCase{QXI_DATATYPE_SINT8, -128, 0},
                                           ThresholdCase{QXI_DATATYPE_UINT16, 0, 32767},
                                           ThresholdCase{QXI_DATATYPE_SINT16, -32768, 0},
                                           ThresholdCase{QXI_DATATYPE_FLOAT32, 0.0, 0.5}));

TEST(Merge, ExactModeSelectsSourceAlphaAboveTheThreshold) {
    // Source alphas 200, 127, 1, 0 over an opaque target.
    const double alphas[] = {200, 127, 1, 0};
    for (bool blend : {false, true}) {
        Buffer source = makeBuffer(0x10301, 4, QXI_DATATYPE_UINT8, 4);
        Buffer target = makeBuffer(0x10301, 4, QXI_DATATYPE_UINT8, 4);
        for (uint32_t c = 0; c < 4; ++c) {
            setPixel<uint8_t>(*source, c, 0, {90, 90, 90, alphas[c]});
            setPixel<uint8_t>(*target, c, 0, {10, 10, 10, 255});
        }
        QXIRunMask mask;
        ASSERT_EQ(QXISceneBuffer::buildMergeMask(QXI_MERGE_EXACT, 1.0, 16.0, blend, *target, nullptr,
                                                 *source, nullptr, mask),
                  0);
        using Runs = std::vector<std::pair<int, int>>;
        EXPECT_EQ(runsOf(mask, 0), (blend ? Runs{{0, 2}} : Runs{{0, 0}})) << blend;

        ASSERT_EQ(target->merge(QXI_MERGE_EXACT, *source, nullptr, nullptr, 1.0, 16.0, false), 0);
        // Without blending the selected source pixels are copied, alpha included.
        EXPECT_EQ(getPixel<uint8_t>(*target, 0), (std::vector<double>{90, 90, 90, 200}));
        EXPECT_EQ(getPixel<uint8_t>(*target, 3), (std::vector<double>{10, 10, 10, 255}));
    }
}

// ---- tolerant mode over no-data pixels

// One RGB uint8 pixel on each side, no-data 0 on both.
struct RgbPixelPair {
    RgbPixelPair(const std::vector<double>& targetValues, const std::vector<double>& sourceValues)
        : target(makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 1)),
          source(makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 1)),
          noData(noDataOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 0)) {
        setPixel<uint8_t>(*target, 0, 0, targetValues);
        setPixel<uint8_t>(*source, 0, 0, sourceValues);
    }
    Buffer target;
    Buffer source;
    QXIPixel noData;
};

struct TolerantCase {
    const char* name;
    double magnification;
    std::vector<double> target;
    std::vector<double> source;
    bool replaced;
};

class TolerantNoData : public ::testing::TestWithParam<TolerantCase> {};

// 3 uint8 bands, no-data 0 on both sides, tolerance 16: T = 48 at
// magnification 1 and above, 48 x sqrt(16 / 4.75) = 88.0956 at 0.25.
TEST_P(TolerantNoData, SourceReplacesTargetByTheRules) {
    const TolerantCase& c = GetParam();
    RgbPixelPair pair(c.target, c.source);
    const Buffer& target = pair.target;
    const QXIPixel& noData = pair.noData;
    ASSERT_EQ(target->merge(QXI_MERGE_TOLERANT, *pair.source, &noData, &noData, c.magnification, 16.0, false), 0);
    EXPECT_EQ(getPixel<uint8_t>(*target, 0), c.replaced ? c.source : c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, TolerantNoData,
    ::testing::Values(
        TolerantCase{"EmptyTargetTakesAnySource", 1.0, {0, 0, 0}, {4, 0, 0}, true},
        TolerantCase{"EmptySourceNeverReplaces", 1.0, {0, 0, 0}, {0, 0, 0}, false},
        TolerantCase{"EmptySourceOverData", 1.0, {100, 100, 100}, {0, 0, 0}, false},
        TolerantCase{"WeakTargetTakesWeakSource", 1.0, {3, 3, 3}, {1, 0, 0}, true},
        TolerantCase{"StrongSourceOverStrongTarget", 1.0, {100, 100, 100}, {5, 5, 5}, true},
        TolerantCase{"WeakSourceKeepsOutOfStrongTarget", 1.0, {100, 100, 100}, {4, 0, 0}, false},
        // Source measure 75 is below 88.0956 at magnification 0.25.
        TolerantCase{"LowMagnificationWidensTolerance", 0.25, {100, 100, 100}, {5, 5, 5}, false},
        TolerantCase{"AboveWidenedTolerance", 0.25, {100, 100, 100}, {6, 6, 5}, true},
        // Target measure 75: strong at magnification 1, weak at 0.25.
        TolerantCase{"TargetStrongAtFullSize", 1.0, {5, 5, 5}, {4, 0, 0}, false},
        TolerantCase{"TargetWeakAtLowMagnification", 0.25, {5, 5, 5}, {4, 0, 0}, true},
        TolerantCase{"MagnificationAboveOneIsOne", 2.0, {100, 100, 100}, {5, 5, 5}, true},
        // Target measure exactly T (48 = 16 + 16 + 16) is not below it.
        TolerantCase{"TargetAtToleranceIsStrong", 1.0, {4, 4, 4}, {4, 0, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merge, ExactModeIgnoresTheTargetTest) {
    RgbPixelPair pair({100, 100, 100}, {1, 0, 0});
    ASSERT_EQ(pair.target->merge(QXI_MERGE_EXACT, *pair.source, &pair.noData, &pair.noData, 1.0, 16.0, false), 0);
    EXPECT_EQ(getPixel<uint8_t>(*pair.target, 0), (std::vector<double>{1, 0, 0}));
}

TEST(Merge, TolerantModeWithoutTargetTestTakesAllSourceData) {
    Buffer target = makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 2);
    Buffer source = makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 2);
    setPixel<uint8_t>(*target, 0, 0, {100, 100, 100});
    setPixel<uint8_t>(*target, 1, 0, {100, 100, 100});
    setPixel<uint8_t>(*source, 0, 0, {1, 0, 0});
    const QXIPixel noData = noDataOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 0);
    ASSERT_EQ(target->merge(QXI_MERGE_TOLERANT, *source, &noData, nullptr, 1.0, 16.0, false), 0);
    EXPECT_EQ(getPixel<uint8_t>(*target, 0), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(getPixel<uint8_t>(*target, 1), (std::vector<double>{100, 100, 100}));
}

// The scan over the other scanner types: runs over two rows, one row empty.
struct TypedScanCase {
    QXIDataType type;
    QXIMergeMode mode;
    double noData;
    double data;
};

class TypedScan : public ::testing::TestWithParam<TypedScanCase> {};

TEST_P(TypedScan, RunsAreMaximalStretchesAndEmptyRowsHaveNoEntry) {
    const TypedScanCase& c = GetParam();
    Buffer target = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, c.type, 8, 3);
    Buffer source = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, c.type, 8, 3);
    const QXIPixel noData = noDataOf(QXI_COLORSPACE_GRAYSCALE, 1, c.type, c.noData);
    ASSERT_EQ(source->fill(noData), 0);
    ASSERT_EQ(target->fill(noData), 0);
    // Row 0: data at 0, 2-4, 7. Row 1: none. Row 2: all.
    const int row0[] = {0, 2, 3, 4, 7};
    dispatchDataType(c.type, [&](auto traits) {
        using T = typename decltype(traits)::type;
        for (int col : row0) setPixel<T>(*source, col, 0, {c.data});
        for (uint32_t col = 0; col < 8; ++col) setPixel<T>(*source, col, 2, {c.data});
    });
    QXIRunMask mask;
    ASSERT_EQ(QXISceneBuffer::buildMergeMask(c.mode, 0.5, 16.0, false, *target, &noData, *source,
                                             &noData, mask),
              0);
    using Runs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(runsOf(mask, 0), (Runs{{0, 0}, {2, 4}, {7, 7}}));
    EXPECT_EQ(mask.getRow(1), nullptr);
    EXPECT_EQ(runsOf(mask, 2), (Runs{{0, 7}}));
}

INSTANTIATE_TEST_SUITE_P(Merge, TypedScan,
                         ::testing::Values(TypedScanCase{QXI_DATATYPE_SINT8, QXI_MERGE_EXACT, -128, 100},
                                           TypedScanCase{QXI_DATATYPE_UINT16, QXI_MERGE_TOLERANT, 0, 60000},
                                           TypedScanCase{QXI_DATATYPE_SINT16, QXI_MERGE_TOLERANT, -9999, -9000},
                                           TypedScanCase{QXI_DATATYPE_FLOAT32, QXI_MERGE_EXACT, -1.0, 0.25},
                                           TypedScanCase{QXI_DATATYPE_UINT8, QXI_MERGE_TOLERANT, 255, 0}));

// ---- statuses

struct StatusCase {
    const char* name;
    QXIDataType type;
    QXIMergeMode mode;
    bool sourceNoData;
    QXStatusCode expected;
};

class MergeStatus : public ::testing::TestWithParam<StatusCase> {};

// Statuses that leave the target unchanged.
TEST_P(MergeStatus, RefusalsLeaveTheTargetUnchanged) {
    const StatusCase& c = GetParam();
    Buffer target = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, c.type, 4);
    Buffer source = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, c.type, 4);
    const QXIPixel noData = noDataOf(QXI_COLORSPACE_GRAYSCALE, 1, c.type, 0);
    QXIPixel seven(QXI_COLORSPACE_GRAYSCALE, 1, c.type);
    seven.setAllFromDouble(7);
    ASSERT_EQ(source->fill(seven), 0);
    EXPECT_EQ(target->merge(c.mode, *source, c.sourceNoData ? &noData : nullptr, nullptr, 1.0, 16.0, false),
              c.expected);
    for (uint32_t col = 0; col < 4; ++col) EXPECT_EQ(getPixel<uint8_t>(*target, col)[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, MergeStatus,
    ::testing::Values(StatusCase{"Uint32NoDataExact", QXI_DATATYPE_UINT32, QXI_MERGE_EXACT, true, 3},
                      StatusCase{"Sint32NoDataTolerant", QXI_DATATYPE_SINT32, QXI_MERGE_TOLERANT, true, 3},
                      StatusCase{"Float64NoDataExact", QXI_DATATYPE_FLOAT64, QXI_MERGE_EXACT, true, 3},
                      StatusCase{"UnknownModeWithNoData", QXI_DATATYPE_UINT8, 7, true, 50003},
                      StatusCase{"NegativeModeWithNoData", QXI_DATATYPE_UINT8, -1, true, 50003}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merge, IncompatibleBuffersAreRefused) {
    Buffer rgb = makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 2);
    Buffer gray = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8, 2);
    Buffer cmy = makeBuffer(QXI_COLORSPACE_CMY, 3, QXI_DATATYPE_UINT8, 2);
    Buffer rgb16 = makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16, 2);
    EXPECT_EQ(rgb->merge(QXI_MERGE_EXACT, *gray, nullptr, nullptr, 1.0, 16.0, false), 50018);
    EXPECT_EQ(rgb->merge(QXI_MERGE_EXACT, *cmy, nullptr, nullptr, 1.0, 16.0, false), 50017);
    EXPECT_EQ(rgb->merge(QXI_MERGE_EXACT, *rgb16, nullptr, nullptr, 1.0, 16.0, false), 50016);
    QXIRunMask mask;
    EXPECT_EQ(QXISceneBuffer::buildMergeMask(QXI_MERGE_EXACT, 1.0, 16.0, false, *rgb, nullptr, *rgb,
                                             nullptr, mask),
              3);  // neither alpha nor a no-data pixel to test
}

// Inputs that would have made the scan read past a plane or a pixel.
TEST(Merge, TestsThatWouldReadOtherWidthsAreRefused) {
    const QXISample mixed[4] = {QXISample(0, QXI_COLORROLE_RED, QXI_DATATYPE_UINT8),
                                QXISample(1, QXI_COLORROLE_GREEN, QXI_DATATYPE_UINT8),
                                QXISample(2, QXI_COLORROLE_BLUE, QXI_DATATYPE_UINT8),
                                QXISample(3, QXI_COLORROLE_ALPHA, QXI_DATATYPE_UINT16)};
    QXISceneBuffer source(QXIPixel(0x10301, 4, QXI_DATATYPE_NONE, mixed), 4, 1);
    Buffer target = makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 4);
    EXPECT_EQ(target->merge(QXI_MERGE_EXACT, source, nullptr, nullptr, 1.0, 16.0, true), 50016);
    Buffer rgba = makeBuffer(0x10301, 4, QXI_DATATYPE_UINT8, 4);
    EXPECT_EQ(rgba->merge(QXI_MERGE_MASK_ONLY, source, nullptr, nullptr, 1.0, 16.0, true), 50001);

    Buffer rgb = makeBuffer(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 4);
    const QXIPixel twoBands = noDataOf(QXI_COLORSPACE_MULTISPECTRAL, 2, QXI_DATATYPE_UINT8, 0);
    EXPECT_EQ(target->merge(QXI_MERGE_EXACT, *rgb, &twoBands, nullptr, 1.0, 16.0, false), 50018);
    const QXIPixel wide = noDataOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16, 0);
    EXPECT_EQ(target->merge(QXI_MERGE_EXACT, *rgb, &wide, nullptr, 1.0, 16.0, false), 50016);
}

// ---- sources without tests, and mask sources

class ColumnMaskSource : public QXIMaskSource {
public:
    ColumnMaskSource(std::vector<QXIRun> runs, QXStatusCode status) : runs_(std::move(runs)), status_(status) {}
    QXStatusCode buildMask(const QXIScene& scene, QXIRunMask& mask) override {
        seenMagnification = scene.getMagnification();
        if (status_ != 0) return status_;
        const QXStatusCode s = mask.resize(static_cast<uint32_t>(scene.getRowCount()));
        for (uint32_t r = 0; r < mask.getNumRows(); ++r) mask.setRow(r, listOf(runs_));
        return s;
    }
    double seenMagnification = 0;

private:
    std::vector<QXIRun> runs_;
    QXStatusCode status_;
};

TEST(Merge, SourceWithoutTestsIsCopiedWhateverTheMode) {
    for (QXIMergeMode mode : {0, 1, 2, 7}) {
        Buffer target = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16, 5, 2);
        Buffer source = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16, 5, 2);
        // Source value 0 (would be no-data if there were one) is copied too.
        for (uint32_t c = 0; c < 5; ++c) setPixel<uint16_t>(*target, c, 1, {500});
        for (uint32_t c = 0; c < 4; ++c) setPixel<uint16_t>(*source, c, 1, {double(c)});
        ASSERT_EQ(target->merge(mode, *source, nullptr, nullptr, 1.0, 16.0, true), 0) << mode;
        for (uint32_t c = 0; c < 5; ++c) EXPECT_EQ(getPixel<uint16_t>(*target, c, 1)[0], c < 4 ? c : 0) << mode;

        // With a mask source only its columns are copied.
        Buffer masked = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16, 5, 2);
        ColumnMaskSource maskSource({{1, 2}}, 0);
        ASSERT_EQ(masked->mergeWithMask(mode, *source, nullptr, nullptr, &maskSource,
                                        QXIScene(0, 0, 5, 2, 0.5), 16.0, false),
                  0);
        EXPECT_EQ(maskSource.seenMagnification, 0.5);
        for (uint32_t c = 0; c < 5; ++c) {
            EXPECT_EQ(getPixel<uint16_t>(*masked, c, 1)[0], (c == 1 || c == 2) ? c : 0) << mode;
        }
    }
}

TEST(Merge, MaskSourceIsIntersectedWithTheMergeMaskAndItsStatusReturned) {
    Buffer target = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8, 8);
    Buffer source = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8, 8);
    for (uint32_t c = 0; c < 8; ++c) setPixel<uint8_t>(*source, c, 0, {c % 2 ? 0.0 : 50.0 + c});
    const QXIPixel noData = noDataOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8, 0);
    ColumnMaskSource maskSource({{2, 5}}, 0);
    ASSERT_EQ(target->mergeWithMask(QXI_MERGE_EXACT, *source, &noData, nullptr, &maskSource,
                                    QXIScene(0, 0, 8, 1, 1.0), 16.0, false),
              0);
    const std::vector<double> expected = {0, 0, 52, 0, 54, 0, 0, 0};
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(getPixel<uint8_t>(*target, c)[0], expected[c]) << c;

    ColumnMaskSource failing({}, 50007);
    EXPECT_EQ(target->mergeWithMask(QXI_MERGE_MASK_ONLY, *source, &noData, nullptr, &failing,
                                    QXIScene(0, 0, 8, 1, 1.0), 16.0, false),
              50007);
    // Mode 2 with a no-data pixel but no mask source copies everything.
    ASSERT_EQ(target->merge(QXI_MERGE_MASK_ONLY, *source, &noData, nullptr, 1.0, 16.0, false), 0);
    EXPECT_EQ(getPixel<uint8_t>(*target, 1)[0], 0);
    EXPECT_EQ(getPixel<uint8_t>(*target, 6)[0], 56);
}

// ---- blending

struct BlendCase {
    const char* name;
    QXIMergeMode mode;
    std::vector<double> target;  // r, g, b, alpha
    std::vector<double> source;
    std::vector<double> expected;
};

class BlendRgba8 : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BlendRgba8, BlendsThroughTheMergeMask) {
    const BlendCase& c = GetParam();
    Buffer target = makeBuffer(0x10301, 4, QXI_DATATYPE_UINT8, 1);
    Buffer source = makeBuffer(0x10301, 4, QXI_DATATYPE_UINT8, 1);
    setPixel<uint8_t>(*target, 0, 0, c.target);
    setPixel<uint8_t>(*source, 0, 0, c.source);
    ASSERT_EQ(target->merge(c.mode, *source, nullptr, nullptr, 1.0, 16.0, true), 0);
    EXPECT_EQ(getPixel<uint8_t>(*target, 0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, BlendRgba8,
    ::testing::Values(
        BlendCase{"OpaqueSourceWins", QXI_MERGE_MASK_ONLY, {10, 20, 30, 255}, {200, 150, 100, 255}, {200, 150, 100, 255}},
        BlendCase{"OpaqueSourceOverEmpty", QXI_MERGE_MASK_ONLY, {10, 20, 30, 0}, {200, 150, 100, 255}, {200, 150, 100, 255}},
        BlendCase{"ClearSourceKeepsOpaqueTarget", QXI_MERGE_MASK_ONLY, {10, 20, 30, 255}, {200, 150, 100, 0}, {10, 20, 30, 255}},
        // ao = 0: colour and alpha become 0, no division.
        BlendCase{"ClearOverClear", QXI_MERGE_MASK_ONLY, {10, 20, 30, 0}, {200, 150, 100, 0}, {0, 0, 0, 0}},
        // Not selected in modes 0 and 1: the target is untouched.
        BlendCase{"ExactSkipsClearSource", QXI_MERGE_EXACT, {10, 20, 30, 0}, {200, 150, 100, 0}, {10, 20, 30, 0}},
        BlendCase{"TolerantSkipsClearSource", QXI_MERGE_TOLERANT, {10, 20, 30, 0}, {200, 150, 100, 0}, {10, 20, 30, 0}},
        // as = 51/255 = 0.2, ad = 0: ao = 0.2, alpha 51; colour 0.2 x S clamped
        // to [0, 51] then divided by 0.2.
        BlendCase{"PartialSourceOverEmpty", QXI_MERGE_MASK_ONLY, {10, 20, 30, 0}, {200, 150, 100, 51}, {199, 149, 99, 51}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merge, PremultipliedBlend) {
    Buffer target = makeBuffer(0x30301, 4, QXI_DATATYPE_UINT8, 1);
    Buffer source = makeBuffer(0x30301, 4, QXI_DATATYPE_UINT8, 1);
    setPixel<uint8_t>(*target, 0, 0, {200, 200, 200, 255});
    // Colour 250 above the alpha 128 of a premultiplied source: clamped to the new alpha.
    setPixel<uint8_t>(*source, 0, 0, {100, 0, 250, 128});
    ASSERT_EQ(target->merge(QXI_MERGE_MASK_ONLY, *source, nullptr, nullptr, 1.0, 16.0, true), 0);
    // 100 + (1 - 128/255) x 200 = 199.6; 0 + 99.6; 250 + 99.6 -> 255.
    EXPECT_EQ(getPixel<uint8_t>(*target, 0), (std::vector<double>{199, 99, 255, 255}));
}

TEST(Merge, TargetWithoutAlphaCountsAsPremultipliedOpaque) {
    Buffer target = makeBuffer(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16, 1);
    Buffer source = makeBuffer(0x10101, 2, QXI_DATATYPE_UINT16, 1);
    setPixel<uint16_t>(*target, 0, 0, {1000});
    setPixel<uint16_t>(*source, 0, 0, {3000, 65535.0 / 5});  // alpha 0.2
    ASSERT_EQ(target->merge(QXI_MERGE_MASK_ONLY, *source, nullptr, nullptr, 1.0, 16.0, true), 0);
    EXPECT_NEAR(getPixel<uint16_t>(*target, 0)[0], 0.2 * 3000 + 0.8 * 1000, 1.0);
}

TEST(Merge, FloatBlendIsNotClampedAndUnpremultiplies) {
    Buffer target = makeBuffer(0x10101, 2, QXI_DATATYPE_FLOAT32, 2);
    Buffer source = makeBuffer(0x10101, 2, QXI_DATATYPE_FLOAT32, 2);
    setPixel<float>(*target, 0, 0, {0.4, 0.5});
    setPixel<float>(*source, 0, 0, {0.8, 0.5});
    setPixel<float>(*target, 1, 0, {0.0, 1.0});
    setPixel<float>(*source, 1, 0, {3.0, 7.0});  // alpha clamped to 1, colour kept above 1
    ASSERT_EQ(target->merge(QXI_MERGE_MASK_ONLY, *source, nullptr, nullptr, 1.0, 16.0, true), 0);
    // ao = 0.75; o = 0.5 x 0.8 + 0.5 x 0.4 x 0.5 = 0.5; 0.5 / 0.75.
    const std::vector<double> first = getPixel<float>(*target, 0);
    EXPECT_NEAR(first[0], 0.5 / 0.75, 1e-6);
    EXPECT_NEAR(first[1], 0.75, 1e-6);
    EXPECT_EQ(getPixel<float>(*target, 1), (std::vector<double>{3.0, 1.0}));

    Buffer t64 = makeBuffer(0x10101, 2, QXI_DATATYPE_FLOAT64, 1);
    Buffer s64 = makeBuffer(0x10101, 2, QXI_DATATYPE_FLOAT64, 1);
    setPixel<double>(*s64, 0, 0, {0.1, 1.0});
    ASSERT_EQ(t64->merge(QXI_MERGE_MASK_ONLY, *s64, nullptr, nullptr, 1.0, 16.0, true), 0);
    EXPECT_EQ(getPixel<double>(*t64, 0), (std::vector<double>{static_cast<double>(0.1f), 1.0}));
}

TEST(Merge, Wide32BitBlends) {
    Buffer target = makeBuffer(0x10101, 2, QXI_DATATYPE_UINT32, 1);
    Buffer source = makeBuffer(0x10101, 2, QXI_DATATYPE_UINT32, 1);
    setPixel<uint32_t>(*target, 0, 0, {7, 4294967295.0});
    setPixel<uint32_t>(*source, 0, 0, {4000000000.0, 4294967295.0});
    ASSERT_EQ(target->merge(QXI_MERGE_MASK_ONLY, *source, nullptr, nullptr, 1.0, 16.0, true), 0);
    EXPECT_EQ(getPixel<uint32_t>(*target, 0), (std::vector<double>{4000000000.0, 4294967295.0}));

    Buffer ts = makeBuffer(0x10101, 2, QXI_DATATYPE_SINT32, 1);
    Buffer ss = makeBuffer(0x10101, 2, QXI_DATATYPE_SINT32, 1);
    setPixel<int32_t>(*ts, 0, 0, {-5, -2147483648.0});
    setPixel<int32_t>(*ss, 0, 0, {-7, -2147483648.0});
    ASSERT_EQ(ts->merge(QXI_MERGE_MASK_ONLY, *ss, nullptr, nullptr, 1.0, 16.0, true), 0);
    EXPECT_EQ(getPixel<int32_t>(*ts, 0), (std::vector<double>{-2147483648.0, -2147483648.0}));
}

struct SampleBlendCase {
    double s, d;
    float a, b, c;
    bool sourcePremultiplied, targetPremultiplied;
    double lower, upper;
    double expected;
};

class BlendSample : public ::testing::TestWithParam<SampleBlendCase> {};

TEST_P(BlendSample, ClampsToTheBoundsThenUnpremultiplies) {
    const SampleBlendCase& c = GetParam();
    if (c.lower < 0) {
        int8_t d = static_cast<int8_t>(c.d);
        blendSampleOver<int8_t>(static_cast<int8_t>(c.s), d, c.a, c.b, c.c, c.sourcePremultiplied,
                                c.targetPremultiplied, static_cast<int8_t>(c.lower), static_cast<int8_t>(c.upper));
        EXPECT_EQ(d, c.expected);
    } else {
        uint8_t d = static_cast<uint8_t>(c.d);
        blendSampleOver<uint8_t>(static_cast<uint8_t>(c.s), d, c.a, c.b, c.c, c.sourcePremultiplied,
                                 c.targetPremultiplied, static_cast<uint8_t>(c.lower), static_cast<uint8_t>(c.upper));
        EXPECT_EQ(d, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Merge, BlendSample,
    ::testing::Values(SampleBlendCase{200, 100, 1.0f, 1.0f, 1.0f, false, true, 0, 255, 200},
                      SampleBlendCase{200, 100, 0.5f, 1.0f, 1.0f, false, true, 0, 255, 150},
                      // Above the upper bound (the new alpha): stored as the bound.
                      SampleBlendCase{200, 100, 0.5f, 1.0f, 1.0f, false, true, 0, 120, 120},
                      // Then divided by c when the target is not premultiplied.
                      SampleBlendCase{200, 100, 0.5f, 1.0f, 0.5f, false, false, 0, 120, 240},
                      // c at or below 0.00392: no division.
                      SampleBlendCase{200, 0, 0.002f, 0.0f, 0.002f, false, false, 0, 255, 0},
                      // Below the lower bound: stored as the bound.
                      SampleBlendCase{-128, -128, 0.5f, 1.0f, 1.0f, true, true, -128, 127, -128},
                      // The division would leave int8; kept inside the type.
                      SampleBlendCase{-128, -128, 0.5f, 1.0f, 0.25f, true, false, -128, 127, -128}));

struct ComparatorCase {
    const char* name;
    std::vector<double> source;
    std::vector<double> target;
    bool replaces;
};

class Comparator : public ::testing::TestWithParam<ComparatorCase> {};

// No-data 0 in 3 bands, tolerance 100: measures 400 (20,0,0), 150 (10,5,5),
// 90 (9,3,0), 40 (6,2,0).
TEST_P(Comparator, RulesInOrder) {
    const ComparatorCase& c = GetParam();
    RgbPixelPair pair(c.target, c.source);
    const Buffer& target = pair.target;
    const Buffer& source = pair.source;
    const QXIPixel& noData = pair.noData;
    const QXINoDataDescriptor<uint8_t> sourceTest(source->getPixelProps(), noData);
    const QXINoDataDescriptor<uint8_t> targetTest(target->getPixelProps(), noData);
    const QXIPixelComparator<QXINoDataDescriptor<uint8_t>, QXINoDataDescriptor<uint8_t>> cmp(sourceTest, targetTest, 100.0);
    const unsigned char* t[3] = {static_cast<unsigned char*>(target->getBandData(0)),
                                 static_cast<unsigned char*>(target->getBandData(1)),
                                 static_cast<unsigned char*>(target->getBandData(2))};
    const unsigned char* s[3] = {static_cast<unsigned char*>(source->getBandData(0)),
                                 static_cast<unsigned char*>(source->getBandData(1)),
                                 static_cast<unsigned char*>(source->getBandData(2))};
    EXPECT_EQ(cmp.sourceReplacesTarget(t, s, 0), c.replaces);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, Comparator,
    ::testing::Values(ComparatorCase{"StrongSource", {20, 0, 0}, {10, 5, 5}, true},
                      ComparatorCase{"WeakSourceStrongTarget", {9, 3, 0}, {10, 5, 5}, false},
                      ComparatorCase{"WeakSourceWeakTarget", {9, 3, 0}, {6, 2, 0}, true},
                      ComparatorCase{"NoDataSource", {0, 0, 0}, {0, 0, 0}, false},
                      ComparatorCase{"NoDataTarget", {9, 3, 0}, {0, 0, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merge, AlphaThresholdIsExclusiveOnBothSides) {
    // Threshold 127 (no blending): source alpha 127 never replaces; a target
    // alpha of 127 with a valid source is always replaced.
    Buffer target = makeBuffer(0x10101, 2, QXI_DATATYPE_UINT8, 2);
    Buffer source = makeBuffer(0x10101, 2, QXI_DATATYPE_UINT8, 2);
    setPixel<uint8_t>(*source, 0, 0, {9, 127});
    setPixel<uint8_t>(*target, 0, 0, {1, 250});
    setPixel<uint8_t>(*source, 1, 0, {9, 128});
    setPixel<uint8_t>(*target, 1, 0, {1, 127});
    ASSERT_EQ(target->merge(QXI_MERGE_TOLERANT, *source, nullptr, nullptr, 1.0, 1e9, false), 0);
    EXPECT_EQ(getPixel<uint8_t>(*target, 0), (std::vector<double>{1, 250}));
    EXPECT_EQ(getPixel<uint8_t>(*target, 1), (std::vector<double>{9, 128}));
}

// The row-at-a-time scan must select exactly the columns that the
// per-column comparator selects, for alpha and no-data tests on either side.
TEST(Merge, TolerantScanAgreesWithTheComparator) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 16) & 0xFF;
    };
    for (bool sourceAlpha : {false, true}) {
        for (bool targetAlpha : {false, true}) {
            const QXIColorSpace sourceSpace = sourceAlpha ? 0x10301 : QXI_COLORSPACE_RGB;
            const QXIColorSpace targetSpace = targetAlpha ? 0x10301 : QXI_COLORSPACE_RGB;
            Buffer source = makeBuffer(sourceSpace, sourceAlpha ? 4 : 3, QXI_DATATYPE_UINT8, 64, 16);
            Buffer target = makeBuffer(targetSpace, targetAlpha ? 4 : 3, QXI_DATATYPE_UINT8, 64, 16);
            for (Buffer* b : {&source, &target}) {
                for (uint16_t band = 0; band < (*b)->getNumBands(); ++band)
                    for (uint32_t r = 0; r < 16; ++r)
                        for (uint32_t c = 0; c < 64; ++c) {
                            // Small values so that no-data and tolerance cases all occur.
                            const uint32_t v = next();
                            const uint8_t byte = static_cast<uint8_t>(band == 3 ? v : (v % 4 == 0 ? 0 : v % 9));
                            std::memcpy((*b)->getBandDataAt(c, r, band), &byte, 1);
                        }
            }
            const QXIPixel noData = noDataOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8, 0);
            QXIRunMask mask;
            ASSERT_EQ(QXISceneBuffer::buildMergeMask(QXI_MERGE_TOLERANT, 1.0, 16.0, false, *target, &noData,
                                                     *source, &noData, mask),
                      0);
            const double tolerance = 16.0 * std::min(source->getNumBands(), target->getNumBands());
            auto check = [&](const auto& sourceTest, const auto& targetTest) {
                const QXIPixelComparator<std::decay_t<decltype(sourceTest)>, std::decay_t<decltype(targetTest)>>
                    cmp(sourceTest, targetTest, tolerance);
                for (uint32_t r = 0; r < 16; ++r) {
                    const unsigned char* t[4];
                    const unsigned char* s[4];
                    for (uint16_t i = 0; i < target->getNumBands(); ++i)
                        t[i] = static_cast<unsigned char*>(target->getBandDataAt(0, r, i));
                    for (uint16_t i = 0; i < source->getNumBands(); ++i)
                        s[i] = static_cast<unsigned char*>(source->getBandDataAt(0, r, i));
                    const QXIRunList* list = mask.getRow(r);
                    for (uint32_t c = 0; c < 64; ++c) {
                        const QXIRun* run = list ? list->findRun(static_cast<int32_t>(c)) : nullptr;
                        const bool inMask = run && run != list->end() && run->first <= static_cast<int32_t>(c);
                        EXPECT_EQ(inMask, cmp.sourceReplacesTarget(t, s, c))
                            << sourceAlpha << targetAlpha << " row " << r << " column " << c;
                    }
                }
            };
            // Descriptors of the tests that merge chooses: alpha wins over no-data.
            using Alpha = QXIAlphaDescriptor<uint8_t>;
            using NoData = QXINoDataDescriptor<uint8_t>;
            const QXIPixel& sp = source->getPixelProps();
            const QXIPixel& tp = target->getPixelProps();
            if (sourceAlpha && targetAlpha) check(Alpha(sp, 0, 255, 0.5), Alpha(tp, 0, 255, 0.5));
            if (sourceAlpha && !targetAlpha) check(Alpha(sp, 0, 255, 0.5), NoData(tp, noData));
            if (!sourceAlpha && targetAlpha) check(NoData(sp, noData), Alpha(tp, 0, 255, 0.5));
            if (!sourceAlpha && !targetAlpha) check(NoData(sp, noData), NoData(tp, noData));
        }
    }
}

// ---- run lists and masks

struct IntersectCase {
    const char* name;
    std::vector<QXIRun> a;
    std::vector<QXIRun> b;
    std::vector<std::pair<int, int>> expected;
};

class RunIntersection : public ::testing::TestWithParam<IntersectCase> {};

TEST_P(RunIntersection, WalksBothListsTogether) {
    const IntersectCase& c = GetParam();
    QXIRunBuffer buffer;
    buffer.intersect(*listOf(c.a), *listOf(c.b));
    std::vector<std::pair<int, int>> got;
    for (int32_t i = 0; i < buffer.getNumRuns(); ++i) got.emplace_back(buffer.getRuns()[i].first, buffer.getRuns()[i].last);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, RunIntersection,
    ::testing::Values(IntersectCase{"SplitByOneRun", {{0, 9}, {20, 29}}, {{5, 24}}, {{5, 9}, {20, 24}}},
                      IntersectCase{"Disjoint", {{0, 4}}, {{5, 9}}, {}},
                      IntersectCase{"Touching", {{0, 5}}, {{5, 9}}, {{5, 5}}},
                      IntersectCase{"EqualEnds", {{0, 5}, {8, 9}}, {{2, 5}, {7, 8}}, {{2, 5}, {8, 8}}},
                      IntersectCase{"Nested", {{0, 100}}, {{3, 4}, {10, 20}, {99, 120}}, {{3, 4}, {10, 20}, {99, 100}}},
                      IntersectCase{"Negative", {{-10, -5}, {0, 3}}, {{-7, 1}}, {{-7, -5}, {0, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunMask, IntersectionRowByRow) {
    QXIRunMask a, b, out;
    ASSERT_EQ(a.resize(4), 0);
    ASSERT_EQ(b.resize(2), 0);
    a.setRow(0, listOf({{0, 9}, {20, 29}}));
    b.setRow(0, listOf({{5, 24}}));
    a.setRow(1, listOf({{0, 3}}));
    b.setRow(1, listOf({{5, 6}}));  // disjoint: no entry
    a.setRow(3, listOf({{0, 3}}));  // beyond b: no entry
    ASSERT_EQ(out.intersect(a, b), 0);
    EXPECT_EQ(out.getNumRows(), 4u);
    using Runs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(runsOf(out, 0), (Runs{{5, 9}, {20, 24}}));
    EXPECT_EQ(out.getRow(1), nullptr);
    EXPECT_EQ(out.getRow(2), nullptr);
    EXPECT_EQ(out.getRow(3), nullptr);
    EXPECT_EQ(out.getRow(99), nullptr);
    EXPECT_EQ(out.intersect(out, a), 3);  // a mask cannot be intersected into itself

    QXIRunMask copy;
    ASSERT_EQ(copy.copyFrom(a), 0);
    EXPECT_EQ(runsOf(copy, 3), (Runs{{0, 3}}));
    EXPECT_EQ(copy.resize(0), 0);
    EXPECT_EQ(copy.getNumRows(), 0u);
}

TEST(RunMask, ListsAndBuffers) {
    EXPECT_EQ(QXIRunList::create(nullptr, 0), nullptr);
    const auto list = listOf({{0, 2}, {5, 7}, {10, 10}});
    EXPECT_EQ(list->findRun(-5)->first, 0);
    EXPECT_EQ(list->findRun(3)->first, 5);
    EXPECT_EQ(list->findRun(7)->first, 5);
    EXPECT_EQ(list->findRun(11), list->end());

    QXIRunBuffer buffer;
    EXPECT_EQ(buffer.getCapacity(), 256);
    EXPECT_EQ(buffer.toRunList(), nullptr);
    for (int i = 0; i < 300; ++i) buffer.appendRun(2 * i, 2 * i);
    EXPECT_EQ(buffer.getCapacity(), 512);
    buffer.reserve(513);
    EXPECT_EQ(buffer.getCapacity(), 768);
    const auto copied = buffer.toRunList();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getNumRuns(), 300);
    EXPECT_EQ(copied->begin()[299].first, 598);
    buffer.reset();
    EXPECT_EQ(buffer.getNumRuns(), 0);
    EXPECT_EQ(buffer.getCapacity(), 768);

    QXIRunMask mask;
    ASSERT_EQ(mask.resize(2), 0);
    mask.setRow(5, listOf({{0, 1}}));  // beyond the mask: freed
    EXPECT_EQ(mask.getRow(5), nullptr);
}

}  // namespace
