// Colour transform and output conversion of generation-3/4 decoding: the
// worked example and exact inverse over cube corners and random samples, the
// row kernels against a plain 64-bit reference for large chroma values, the
// factory's choice, and conversion of transform output rows into every sample
// type with the dynamic-range clamp and the float scale and offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "support/torvo/TorvoColourForward.h"
#include "torvo/TG3ColorTransformSupport.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3OutputConversion.h"
#include "support/BufferSamples.h"

// Prints triples in failure messages (found by argument lookup).
std::ostream& operator<<(std::ostream& os, const TorvoTriple& t) {
    return os << "(" << t.v0 << ", " << t.v1 << ", " << t.v2 << ")";
}

namespace {

using Triple = TorvoTriple;

Triple libraryForward(Triple t) {
    int32_t a = int32_t(t.v0), b = int32_t(t.v1), c = int32_t(t.v2);
    TG3ColorTransformSupport::RGB2YIQ::row(&a, &b, &c, 1);
    return {a, b, c};
}

Triple libraryInverse(Triple t) {
    int32_t a = int32_t(t.v0), b = int32_t(t.v1), c = int32_t(t.v2);
    TG3ColorTransformSupport::YIQ2RGB::row(&a, &b, &c, 1);
    return {a, b, c};
}

TEST(ColourTransform, WorkedExamples) {
    EXPECT_EQ(libraryForward({255, 0, 0}), (Triple{76, 301, 106}));
    EXPECT_EQ(libraryInverse({76, 301, 106}), (Triple{255, 0, 0}));
    EXPECT_EQ(libraryInverse({100, 0, 0}), (Triple{100, 100, 100}));
    for (int64_t v : {int64_t{INT32_MIN}, int64_t{-70000}, int64_t{-1}, int64_t{1}, int64_t{255},
                      int64_t{65535}, int64_t{1} << 24, int64_t{INT32_MAX}})
        EXPECT_EQ(libraryForward({v, v, v}), (Triple{v, 0, 0})) << v;
    EXPECT_EQ(libraryInverse({0, 0, 0}), (Triple{0, 0, 0}));
    for (int64_t v : {int64_t{INT32_MIN}, int64_t{INT32_MAX}})
        EXPECT_EQ(libraryInverse({v, 0, 0}), (Triple{v, v, v})) << v;
}

// Any 32-bit input is defined: sums wrap, products are exact (the sanitizer
// build checks that no step overflows).
TEST(ColourTransform, FullRangeInputsStayDefined) {
    std::mt19937 rng(15);
    std::vector<int32_t> b[3];
    for (auto& band : b) {
        band = {INT32_MIN, INT32_MAX, INT32_MIN, 0, -1};
        for (int i = 0; i < 1000; ++i) band.push_back(static_cast<int32_t>(rng()));
    }
    const uint32_t n = static_cast<uint32_t>(b[0].size());
    std::vector<int32_t> again[3] = {b[0], b[1], b[2]};
    TG3ColorTransformSupport::YIQ2RGB::row(b[0].data(), b[1].data(), b[2].data(), n);
    TG3ColorTransformSupport::RGB2YIQ::row(b[0].data(), b[1].data(), b[2].data(), n);
    TG3ColorTransformSupport::YIQ2RGB::row(again[0].data(), again[1].data(), again[2].data(), n);
    TG3ColorTransformSupport::RGB2YIQ::row(again[0].data(), again[1].data(), again[2].data(), n);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i], again[i]);
}

TEST(ColourTransform, ExactInverseOverCubeCornersAndRandomSamples) {
    std::vector<Triple> samples;
    for (auto [lo, hi] : {std::pair<int64_t, int64_t>{0, 255}, {-128, 127}, {0, 65535}, {-32768, 32767}})
        for (int corner = 0; corner < 8; ++corner)
            samples.push_back({corner & 1 ? hi : lo, corner & 2 ? hi : lo, corner & 4 ? hi : lo});
    std::mt19937 rng(12);
    for (int64_t range : {int64_t{256}, int64_t{65536}, int64_t{1} << 24}) {
        std::uniform_int_distribution<int64_t> d(-range, range - 1);
        for (int i = 0; i < 20000; ++i) samples.push_back({d(rng), d(rng), d(rng)});
    }
    for (const Triple& rgb : samples) {
        const Triple yiq = libraryForward(rgb);
        ASSERT_EQ(yiq, torvoColourForward(rgb)) << rgb;
        ASSERT_EQ(libraryInverse(yiq), rgb) << rgb;
        ASSERT_EQ(torvoColourInverse(yiq), rgb) << rgb;
    }
}

// Chroma beyond the small range (where a 32-bit product would overflow) and
// random stored triples: the kernel equals the exact formula.
TEST(ColourTransform, LargeChromaMatchesTheExactFormula) {
    const int64_t big = int64_t{1} << 24;
    const Triple cases[] = {{0, 18876, 0},  {0, 18877, 0},   {0, 0, 18877},   {1000, -18877, 18877},
                            {0, -big, 0},   {0, 0, -big},    {5, big, -big},  {-big, 19911, 19912}};
    for (const Triple& t : cases) EXPECT_EQ(libraryInverse(t), torvoColourInverse(t)) << t;
    for (const Triple& t : cases) EXPECT_EQ(libraryForward(t), torvoColourForward(t)) << t;
    std::mt19937 rng(13);
    std::uniform_int_distribution<int64_t> d(-big, big);
    for (int i = 0; i < 20000; ++i) {
        const Triple t{d(rng), d(rng), d(rng)};
        ASSERT_EQ(libraryInverse(t), torvoColourInverse(t)) << t;
    }
}

TEST(ColourTransform, BlockTransformTouchesOnlyItsColumns) {
    const size_t stride = 10, offset = 2;
    const uint32_t width = 5, height = 3;
    std::vector<int32_t> bands[3];
    std::mt19937 rng(14);
    for (auto& b : bands) {
        b.resize(stride * height);
        for (auto& v : b) v = static_cast<int32_t>(rng() % 2001) - 1000;
    }
    bands[0][offset + 1] = bands[1][offset + 1] = bands[2][offset + 1] = 0;  // an all-zero sample
    const std::vector<int32_t> before[3] = {bands[0], bands[1], bands[2]};
    int32_t* rows[3] = {bands[0].data(), bands[1].data(), bands[2].data()};
    auto fwd = TG3ColorTransformSupport::create(4, 3, 0);
    auto inv = TG3ColorTransformSupport::create(4, 3, 1);
    ASSERT_TRUE(fwd && inv);
    fwd->transform(rows, stride, offset, width, height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < stride; ++x) {
            const size_t i = y * stride + x;
            const Triple t{before[0][i], before[1][i], before[2][i]};
            const Triple got{bands[0][i], bands[1][i], bands[2][i]};
            const bool inside = x >= offset && x < offset + width;
            EXPECT_EQ(got, inside ? torvoColourForward(t) : t) << x << "," << y;
        }
    inv->transform(rows, stride, offset, width, height);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(bands[b], before[b]);
}

TEST(ColourTransform, FactoryChoosesByCodeBandsAndSelection) {
    using S = TG3ColorTransformSupport;
    struct Case {
        uint32_t code, bands;
        int direction;
        uint32_t selected;
        bool firstThree;
        int expect;  // 0 none, 1 YIQ2RGB, 2 RGB2YIQ
    };
    const Case cases[] = {
        {4, 3, 1, 3, true, 1},   {7, 3, 1, 3, true, 1},   {10, 4, 1, 4, true, 1}, {13, 3, 0, 3, true, 2},
        {4, 3, 1, 2, false, 0},  // bands (0, 1) of three
        {4, 2, 1, 2, false, 0},  // a two-band image
        {1, 3, 1, 3, true, 0},   {0, 3, 1, 3, true, 0},   {254, 3, 1, 3, true, 0},
        {4, 4, 1, 3, true, 1},   // bands 0-2 of four
        {4, 4, 1, 3, false, 0},  // bands 0, 1, 3 of four
    };
    for (const Case& c : cases) {
        auto t = S::create(c.code, c.bands, c.direction, c.selected, c.firstThree);
        const int got = !t ? 0 : dynamic_cast<S::YIQ2RGB*>(t.get()) ? 1 : 2;
        EXPECT_EQ(got, c.expect) << "code " << c.code << " bands " << c.bands << " selected " << c.selected;
    }
}

TEST(ColourTransform, FactoryReadsTheImageInformation) {
    TG3ImageInfo info;
    info.bands = 3;
    info.colorTransform = 7;
    EXPECT_TRUE(TG3ColorTransformSupport::create(info, 1, 3, true));
    EXPECT_FALSE(TG3ColorTransformSupport::create(info, 1, 2, false));
    info.colorTransform = 254;  // a new record's code
    EXPECT_FALSE(TG3ColorTransformSupport::create(info, 1, 3, true));
}

// ---------------------------------------------------------------------------
// Output conversion.

struct ConversionCase {
    QXIDataType type;
    int32_t minimum, maximum;
    float scale, offset;
    std::vector<int32_t> input;
    std::vector<double> expected;  // as the stored sample reads back
};


TEST(OutputConversion, EveryDataTypeClampsOrScales) {
    const double f = static_cast<float>(10.0 + double(0.1f) * 3);  // one rounding to float
    const ConversionCase cases[] = {
        {QXI_DATATYPE_UINT8, 0, 200, 1, 0, {250, -3, 0, 200, 17}, {200, 0, 0, 200, 17}},
        {QXI_DATATYPE_UINT8, 0, 1000, 1, 0, {300, 255, 256}, {44, 255, 0}},  // low 8 bits
        {QXI_DATATYPE_SINT8, -128, 127, 1, 0, {-200, 200, -1, 5}, {-128, 127, -1, 5}},
        {QXI_DATATYPE_SINT8, -10, 10, 1, 0, {-11, 11, 0}, {-10, 10, 0}},
        {QXI_DATATYPE_UINT16, 0, 65535, 1, 0, {70000, -1, 65535, 1234}, {65535, 0, 65535, 1234}},
        {QXI_DATATYPE_UINT16, 0, 4095, 1, 0, {5000, 4095}, {4095, 4095}},
        {QXI_DATATYPE_SINT16, -32768, 32767, 1, 0, {-40000, 40000, -7}, {-32768, 32767, -7}},
        {QXI_DATATYPE_UINT32, 0, INT32_MAX, 1, 0, {-5, 123456789, INT32_MAX}, {0, 123456789, INT32_MAX}},
        {QXI_DATATYPE_SINT32, -1000000, 1000000, 1, 0, {-2000000, 2000000, -77}, {-1000000, 1000000, -77}},
        {QXI_DATATYPE_SINT32, INT32_MIN, INT32_MAX, 1, 0, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX}},
        {QXI_DATATYPE_FLOAT32, 0, 0, 0.5f, 10.0f, {5, -4, 0}, {12.5, 8.0, 10.0}},
        {QXI_DATATYPE_FLOAT32, 0, 0, 0.1f, 10.0f, {3}, {f}},
        {QXI_DATATYPE_FLOAT64, 0, 0, 0.25f, -1.0f, {5, INT32_MAX}, {0.25, 0.25 * INT32_MAX - 1.0}},
        {QXI_DATATYPE_FLOAT32, 0, 0, 3e38f, 0.0f, {1, 2, -2}, {3e38f, HUGE_VAL, -HUGE_VAL}},
        {QXI_DATATYPE_FLOAT64, 0, 0, 3e38f, 0.0f, {2}, {double(3e38f) * 2}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " range " << c.minimum << ".." << c.maximum);
        const uint32_t w = static_cast<uint32_t>(c.input.size());
        QXIPixel layout(QXI_COLORSPACE_GRAYSCALE, 1, c.type);
        QXISceneBuffer buffer(layout, w + 2, 3);  // wider and taller than the rows written
        const TG3OutputConverter converter(c.minimum, c.maximum, &c.scale, &c.offset, 1);
        const int32_t* rows[1] = {c.input.data()};
        ASSERT_EQ(converter.convertRows(buffer, 1, 1, rows, w, w), 0);
        for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(qxtest::sampleAt(buffer, 0, x, 1), c.expected[x]) << "x " << x;
        for (uint32_t x = 0; x < w + 2; ++x) {
            EXPECT_EQ(qxtest::sampleAt(buffer, 0, x, 0), 0.0);
            EXPECT_EQ(qxtest::sampleAt(buffer, 0, x, 2), 0.0);
        }
    }
}

TEST(OutputConversion, RowsBandsAndStridesOfAStrip) {
    // Two bands of different types; buffer band 0 holds image band 2 and band 1
    // holds image band 0; floats take their image band's scale and offset.
    const QXISample samples[2] = {QXISample(2, QXI_COLORROLE_NONE, QXI_DATATYPE_FLOAT32),
                                  QXISample(0, QXI_COLORROLE_NONE, QXI_DATATYPE_UINT8)};
    QXIPixel layout(QXI_COLORSPACE_MULTISPECTRAL, 2, QXI_DATATYPE_NONE, samples);
    QXISceneBuffer buffer(layout, 4, 5);
    const float scales[3] = {1.0f, 2.0f, 3.0f};
    const float offsets[3] = {0.0f, 0.0f, 0.5f};
    const TG3OutputConverter converter(0, 255, scales, offsets, 3);
    // Source rows of width 3 with a stride of 6.
    std::vector<int32_t> src0(6 * 4), src1(6 * 4);
    for (size_t i = 0; i < src0.size(); ++i) {
        src0[i] = static_cast<int32_t>(i);
        src1[i] = static_cast<int32_t>(i * 20);
    }
    const int32_t* rows[2] = {src0.data() + 6, src1.data() + 6};  // from source row 1
    ASSERT_EQ(converter.convertRows(buffer, 3, 2, rows, 6, 3), 0);
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t x = 0; x < 3; ++x) {
            const size_t s = (1 + k) * 6 + x;
            EXPECT_EQ(qxtest::sampleAt(buffer, 0, x, 2 + k), static_cast<float>(0.5 + 3.0 * src0[s]));
            EXPECT_EQ(qxtest::sampleAt(buffer, 1, x, 2 + k), std::min<int32_t>(255, src1[s]));
        }
    for (uint32_t y : {0u, 1u})
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(qxtest::sampleAt(buffer, 1, x, y), 0.0);
    for (uint32_t y = 2; y < 5; ++y) EXPECT_EQ(qxtest::sampleAt(buffer, 1, 3, y), 0.0);
}

TEST(OutputConversion, FloatsWithoutScalePairsPassValuesThrough) {
    QXIPixel layout(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_FLOAT32);
    QXISceneBuffer buffer(layout, 2, 1);
    const TG3OutputConverter converter(0, 0);
    const int32_t values[2] = {-7, 16777217};
    const int32_t* rows[1] = {values};
    ASSERT_EQ(converter.convertRows(buffer, 1, 0, rows, 2, 2), 0);
    EXPECT_EQ(qxtest::sampleAt(buffer, 0, 0, 0), -7.0);
    EXPECT_EQ(qxtest::sampleAt(buffer, 0, 1, 0), static_cast<float>(16777217.0));
}

TEST(OutputConversion, RangeAndPairsComeFromTheImageInformation) {
    TG3ImageInfo info;
    info.rangeMin = -5;
    info.rangeMax = 100;
    info.scale = {2.0f};
    info.offset = {1.0f};
    const TG3OutputConverter converter(info);
    const int32_t values[3] = {-9, 50, 101};
    const int32_t* rows[1] = {values};
    QXIPixel bytes(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_SINT8);
    QXISceneBuffer b8(bytes, 3, 1);
    ASSERT_EQ(converter.convertRows(b8, 1, 0, rows, 3, 3), 0);
    EXPECT_EQ(qxtest::sampleAt(b8, 0, 0, 0), -5);
    EXPECT_EQ(qxtest::sampleAt(b8, 0, 2, 0), 100);
    QXIPixel floats(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_FLOAT32);
    QXISceneBuffer bf(floats, 3, 1);
    ASSERT_EQ(converter.convertRows(bf, 1, 0, rows, 3, 3), 0);
    EXPECT_EQ(qxtest::sampleAt(bf, 0, 1, 0), 101.0);
}

TEST(OutputConversion, RequestsOutsideTheBufferAreRefused) {
    QXIPixel layout(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8);
    QXISceneBuffer buffer(layout, 4, 4);
    const TG3OutputConverter converter(0, 255);
    std::vector<int32_t> src(64, 9);
    const int32_t* rows[1] = {src.data()};
    EXPECT_EQ(converter.convertRows(buffer, 2, 3, rows, 4, 4), 2009);  // rows 3..4 of 4
    EXPECT_EQ(converter.convertRows(buffer, 1, 0, rows, 5, 5), 2009);  // 5 columns of 4
    EXPECT_EQ(converter.convertRows(buffer, 1, 5, rows, 4, 4), 2009);
    EXPECT_EQ(converter.convertRows(buffer, 1, 0, nullptr, 4, 4), 2009);
    const int32_t* none[1] = {nullptr};
    EXPECT_EQ(converter.convertRows(buffer, 1, 0, none, 4, 4), 2009);
    EXPECT_EQ(converter.convertRows(buffer, 0, 4, rows, 4, 4), 0);  // nothing to write
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(qxtest::sampleAt(buffer, 0, x, y), 0.0);
    EXPECT_EQ(TG3OutputConverter::checkBuffer(buffer), 0);
}

}  // namespace
