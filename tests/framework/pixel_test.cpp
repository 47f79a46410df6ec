// Pixel layouts and samples: roles from colour spaces, colour spaces from the
// roles kept by copies and band selections, compatibility checks, sample
// conversions (including out-of-range doubles) and lookup tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/QXIPixel.h"

namespace {

template <class T>
T valueOf(const QXISample& s) {
    T v;
    std::memcpy(&v, s.getValueAddress(), sizeof v);
    return v;
}

std::vector<int> rolesOf(const QXIPixel& p) {
    std::vector<int> roles;
    for (uint16_t i = 0; i < p.getNumBands(); ++i) roles.push_back(p.getSample(i).getColorRole());
    return roles;
}

std::vector<int> bandIndicesOf(const QXIPixel& p) {
    std::vector<int> bands;
    for (uint16_t i = 0; i < p.getNumBands(); ++i) bands.push_back(p.getSample(i).getBandIndex());
    return bands;
}

struct RolesCase {
    QXIColorSpace space;
    uint16_t bands;
    std::vector<int> roles;
};

class FreshSamples : public ::testing::TestWithParam<RolesCase> {};

TEST_P(FreshSamples, RolesAndBandIndicesComeFromTheColourSpace) {
    const RolesCase& c = GetParam();
    const QXIPixel p(c.space, c.bands, QXI_DATATYPE_UINT16);
    EXPECT_EQ(p.getColorSpace(), c.space);
    EXPECT_EQ(rolesOf(p), c.roles);
    std::vector<int> expectedBands;
    for (int i = 0; i < c.bands; ++i) expectedBands.push_back(i);
    EXPECT_EQ(bandIndicesOf(p), expectedBands);
    for (uint16_t i = 0; i < p.getNumBands(); ++i) {
        EXPECT_EQ(p.getSample(i).getDataType(), QXI_DATATYPE_UINT16);
        EXPECT_EQ(p.getSample(i).getPrecision(), 16u);
        EXPECT_EQ(valueOf<uint64_t>(p.getSample(i)), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pixel, FreshSamples,
    ::testing::Values(RolesCase{0x10301, 4, {1, 2, 3, 10}}, RolesCase{0x30301, 4, {1, 2, 3, 11}},
                      RolesCase{QXI_COLORSPACE_GRAYSCALE, 1, {8}},
                      RolesCase{QXI_COLORSPACE_GRAYSCALE, 3, {8, 9, 9}},
                      RolesCase{0x10101, 2, {8, 10}}, RolesCase{QXI_COLORSPACE_CMY, 3, {4, 5, 6}},
                      RolesCase{QXI_COLORSPACE_RGBK, 4, {1, 2, 3, 7}},
                      RolesCase{0x30402, 5, {4, 5, 6, 7, 11}},
                      RolesCase{QXI_COLORSPACE_OTHER3, 3, {9, 9, 9}},
                      RolesCase{QXI_COLORSPACE_OTHER4, 4, {9, 9, 9, 9}},
                      RolesCase{QXI_COLORSPACE_MULTISPECTRAL, 5, {9, 9, 9, 9, 9}},
                      RolesCase{0x1FF01, 3, {9, 9, 10}}, RolesCase{0, 2, {9, 9}},
                      // Roles are only given to samples that exist.
                      RolesCase{QXI_COLORSPACE_RGB, 2, {1, 2}},
                      RolesCase{QXI_COLORSPACE_RGB, 0, {}}));

struct SelectionCase {
    const char* name;
    QXIColorSpace sourceSpace;
    uint16_t sourceBands;
    std::vector<uint16_t> list;
    QXIColorSpace expectedSpace;
    std::vector<int> expectedBandIndices;
};

class BandSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(BandSelection, ColourSpaceFollowsTheRolesKept) {
    const SelectionCase& c = GetParam();
    const QXIPixel source(c.sourceSpace, c.sourceBands, QXI_DATATYPE_UINT8);
    const QXIPixel selection(source, c.list.data(), static_cast<uint16_t>(c.list.size()));
    EXPECT_EQ(selection.getColorSpace(), c.expectedSpace) << std::hex << selection.getColorSpace();
    EXPECT_EQ(bandIndicesOf(selection), c.expectedBandIndices);
}

INSTANTIATE_TEST_SUITE_P(
    Pixel, BandSelection,
    ::testing::Values(
        SelectionCase{"RedOfRgb", QXI_COLORSPACE_RGB, 3, {0}, QXI_COLORSPACE_MULTISPECTRAL, {0}},
        SelectionCase{"RgbReordered", QXI_COLORSPACE_RGB, 3, {2, 1, 0}, QXI_COLORSPACE_RGB, {2, 1, 0}},
        SelectionCase{"ColourOfRgbAlpha", 0x10301, 4, {0, 1, 2}, QXI_COLORSPACE_RGB, {0, 1, 2}},
        SelectionCase{"AllOfPremultipliedRgbAlpha", 0x30301, 4, {0, 1, 2, 3}, 0x30301, {0, 1, 2, 3}},
        SelectionCase{"AlphaOfGrayAlpha", 0x10101, 2, {1}, 0x1FF01, {1}},
        SelectionCase{"GrayOfGrayAlpha", 0x10101, 2, {0}, QXI_COLORSPACE_GRAYSCALE, {0}},
        SelectionCase{"TwoOfOther3", QXI_COLORSPACE_OTHER3, 3, {0, 1}, QXI_COLORSPACE_MULTISPECTRAL, {0, 1}},
        SelectionCase{"AllOfOther3", QXI_COLORSPACE_OTHER3, 3, {2, 0, 1}, QXI_COLORSPACE_OTHER3, {2, 0, 1}},
        SelectionCase{"ThreeOfOther4", QXI_COLORSPACE_OTHER4, 4, {0, 1, 2}, QXI_COLORSPACE_MULTISPECTRAL, {0, 1, 2}},
        SelectionCase{"RgbOfRgbk", QXI_COLORSPACE_RGBK, 4, {0, 1, 2}, QXI_COLORSPACE_RGB, {0, 1, 2}},
        SelectionCase{"CmyOfCmyk", QXI_COLORSPACE_CMYK, 4, {0, 1, 2}, QXI_COLORSPACE_CMY, {0, 1, 2}},
        SelectionCase{"CmykWithAlpha", 0x10402, 5, {3, 2, 1, 0, 4}, 0x10402, {3, 2, 1, 0, 4}},
        SelectionCase{"MultispectralSubset", QXI_COLORSPACE_MULTISPECTRAL, 5, {4, 1}, QXI_COLORSPACE_MULTISPECTRAL, {4, 1}},
        // Indices beyond the source are skipped without error.
        SelectionCase{"IndexBeyondSource", QXI_COLORSPACE_RGB, 3, {0, 7, 1}, QXI_COLORSPACE_MULTISPECTRAL, {0, 1}},
        SelectionCase{"OnlyIndicesBeyond", QXI_COLORSPACE_RGB, 3, {3, 9}, QXI_COLORSPACE_MULTISPECTRAL, {}},
        // Code 0 is never kept.
        SelectionCase{"NoColourSpace", 0, 2, {0, 1}, QXI_COLORSPACE_MULTISPECTRAL, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pixel, CopiesKeepTheColourSpaceOfCompleteModels) {
    for (QXIColorSpace space : {QXI_COLORSPACE_CMY, QXI_COLORSPACE_RGBK, QXI_COLORSPACE_OTHER3,
                                QXI_COLORSPACE_OTHER4, QXIColorSpace{0x30301}}) {
        const uint16_t bands = static_cast<uint16_t>(((space >> 8) & 0xFF) + ((space & 0x10000) ? 1 : 0));
        const QXIPixel original(space, bands, QXI_DATATYPE_SINT16);
        const QXIPixel copy(original);
        EXPECT_EQ(copy.getColorSpace(), space);
        EXPECT_EQ(copy.getNumBands(), bands);
        QXIPixel assigned(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8);
        assigned = original;
        EXPECT_EQ(assigned.getColorSpace(), space);
        EXPECT_EQ(rolesOf(assigned), rolesOf(original));
        EXPECT_EQ(assigned.getDataType(), QXI_DATATYPE_SINT16);
    }
}

TEST(Pixel, CopyCarriesValuesAndSelfAssignmentIsHarmless) {
    QXIPixel p(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    p.setAllFromDouble(1234.0);
    p = *&p;
    const QXIPixel copy(p);
    for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(valueOf<uint16_t>(copy.getSample(i)), 1234);
    QXIPixel empty;
    empty = QXIPixel();
    EXPECT_EQ(empty.getNumBands(), 0);
    EXPECT_EQ(empty.getDataType(), QXI_DATATYPE_NONE);
    EXPECT_EQ(empty.getMaxBytesPerSample(), 0u);
}

TEST(Pixel, DataTypeAndSizesOverMixedSamples) {
    const QXISample mixed[2] = {QXISample(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_UINT8),
                                QXISample(1, QXI_COLORROLE_OTHER, QXI_DATATYPE_UINT16)};
    const QXIPixel p(QXI_COLORSPACE_MULTISPECTRAL, 2, QXI_DATATYPE_NONE, mixed);
    EXPECT_EQ(p.getDataType(), QXI_DATATYPE_NONE);
    EXPECT_EQ(p.getNumBytes(), 3u);
    EXPECT_EQ(p.getMaxBytesPerSample(), 2u);
    EXPECT_EQ(QXIPixel(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_FLOAT64).getNumBytes(), 24u);
    EXPECT_EQ(QXIPixel(0x10301, 4, QXI_DATATYPE_UINT8).getNumColorBands(), 3);
}

struct CompatCase {
    QXIColorSpace aSpace;
    uint16_t aBands;
    QXIDataType aType;
    QXIColorSpace bSpace;
    uint16_t bBands;
    QXIDataType bType;
    QXStatusCode ignoringSpaces;
    QXStatusCode comparingSpaces;
    QXStatusCode ignoringAlpha;
};

class Compatibility : public ::testing::TestWithParam<CompatCase> {};

TEST_P(Compatibility, StatusesOfTheThreeChecks) {
    const CompatCase& c = GetParam();
    const QXIPixel a(c.aSpace, c.aBands, c.aType);
    const QXIPixel b(c.bSpace, c.bBands, c.bType);
    EXPECT_EQ(a.checkCompatible(b, false), c.ignoringSpaces);
    EXPECT_EQ(a.checkCompatible(b, true), c.comparingSpaces);
    EXPECT_EQ(a.checkCompatibleIgnoringAlpha(b), c.ignoringAlpha);
}

constexpr QXIDataType U8 = QXI_DATATYPE_UINT8;
constexpr QXIDataType U16 = QXI_DATATYPE_UINT16;
INSTANTIATE_TEST_SUITE_P(
    Pixel, Compatibility,
    ::testing::Values(
        CompatCase{QXI_COLORSPACE_RGB, 3, U8, QXI_COLORSPACE_RGB, 3, U8, 0, 0, 0},
        CompatCase{QXI_COLORSPACE_RGB, 3, U8, QXI_COLORSPACE_MULTISPECTRAL, 3, U8, 0, 50017, 50017},
        CompatCase{QXI_COLORSPACE_RGB, 3, U8, QXI_COLORSPACE_MULTISPECTRAL, 4, U8, 50018, 50018, 50018},
        CompatCase{QXI_COLORSPACE_RGB, 3, U8, QXI_COLORSPACE_RGB, 3, U16, 50016, 50016, 50016},
        CompatCase{0x10301, 4, U8, QXI_COLORSPACE_RGB, 3, U8, 50018, 50018, 0},
        CompatCase{0x10301, 4, U8, 0x30301, 4, U8, 0, 50017, 0},
        CompatCase{0x10301, 4, U8, QXI_COLORSPACE_RGB, 3, U16, 50018, 50018, 50016},
        CompatCase{QXI_COLORSPACE_RGB, 3, U8, QXI_COLORSPACE_CMY, 3, U8, 0, 50017, 50017}));

TEST(Pixel, CheckBandSelectionAgainstASource) {
    const QXIPixel source(QXI_COLORSPACE_RGB, 3, U8);
    const uint16_t ok[] = {2, 0};
    EXPECT_EQ(QXIPixel::checkBandSelection(QXIPixel(source, ok, 2), source), 0);
    const QXISample beyond[] = {QXISample(3, QXI_COLORROLE_OTHER, U8)};
    EXPECT_EQ(QXIPixel::checkBandSelection(QXIPixel(QXI_COLORSPACE_MULTISPECTRAL, 1, U8, beyond), source), 50018);
    const QXISample wrongType[] = {QXISample(1, QXI_COLORROLE_OTHER, U16)};
    EXPECT_EQ(QXIPixel::checkBandSelection(QXIPixel(QXI_COLORSPACE_MULTISPECTRAL, 1, U16, wrongType), source), 50016);
}

TEST(Pixel, AddAlphaBand) {
    const QXIPixel rgba(0x10301, 4, U8);
    const QXIPixel same = addAlphaBand(rgba);
    EXPECT_EQ(same.getColorSpace(), 0x10301);
    EXPECT_EQ(rolesOf(same), rolesOf(rgba));

    const QXIPixel gray(QXI_COLORSPACE_GRAYSCALE, 1, U16);
    const QXIPixel grayAlpha = addAlphaBand(gray);
    EXPECT_EQ(grayAlpha.getColorSpace(), 0x10101);
    ASSERT_EQ(grayAlpha.getNumBands(), 2);
    EXPECT_EQ(grayAlpha.getSample(1).getColorRole(), QXI_COLORROLE_ALPHA);
    EXPECT_EQ(grayAlpha.getSample(1).getBandIndex(), 1);
    EXPECT_EQ(grayAlpha.getSample(1).getDataType(), U16);
}

// Integer conversions truncate toward zero and keep the low-order bytes of a
// 64-bit (then modulo 2^64) integer; never a conversion out of range.
struct ConversionCase {
    QXIDataType type;
    double value;
    uint64_t expectedBits;  // the sample's bytes, zero-extended
};

class FromDouble : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(FromDouble, StoresTheLowOrderBytes) {
    const ConversionCase& c = GetParam();
    QXISample s(0, QXI_COLORROLE_OTHER, c.type);
    s.setValue32(0xDEADBEEF);  // conversion must overwrite every byte it owns
    s.setFromDouble(c.value);
    uint64_t bits = 0;
    std::memcpy(&bits, s.getValueAddress(), s.getNumBytes());
    EXPECT_EQ(bits, c.expectedBits) << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Sample, FromDouble,
    ::testing::Values(
        ConversionCase{QXI_DATATYPE_UINT8, 300.7, 44}, ConversionCase{QXI_DATATYPE_UINT8, -1.0, 255},
        ConversionCase{QXI_DATATYPE_UINT8, 254.99, 254}, ConversionCase{QXI_DATATYPE_SINT8, 200.0, 0xC8},
        ConversionCase{QXI_DATATYPE_SINT8, -2.9, 0xFE}, ConversionCase{QXI_DATATYPE_UINT16, 70000.9, 4464},
        ConversionCase{QXI_DATATYPE_SINT16, -40000.0, 25536},
        ConversionCase{QXI_DATATYPE_UINT32, -1.0, 4294967295u},
        ConversionCase{QXI_DATATYPE_UINT32, 5e9, 705032704u},
        ConversionCase{QXI_DATATYPE_SINT32, 3e9, 3000000000u},
        ConversionCase{QXI_DATATYPE_SINT32, -2147483648.5, 0x80000000u},
        // Beyond int32: the old conversion through 32 bits was undefined.
        ConversionCase{QXI_DATATYPE_UINT16, 4294967297.0, 1},
        ConversionCase{QXI_DATATYPE_SINT8, 1e10 + 5, 5},
        ConversionCase{QXI_DATATYPE_UINT8, -4294967041.0, 255},
        // Beyond int64: reduced modulo 2^64.
        ConversionCase{QXI_DATATYPE_UINT32, 1e20, 1661992960u},
        ConversionCase{QXI_DATATYPE_UINT32, -1e20, 2632974336u},
        ConversionCase{QXI_DATATYPE_SINT32, std::numeric_limits<double>::quiet_NaN(), 0},
        ConversionCase{QXI_DATATYPE_UINT16, std::numeric_limits<double>::infinity(), 0},
        ConversionCase{QXI_DATATYPE_SINT16, -std::numeric_limits<double>::infinity(), 0}));

TEST(Sample, FloatConversionsAndUntypedSamples) {
    QXISample f(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_FLOAT32);
    f.setFromDouble(0.1);
    EXPECT_EQ(valueOf<float>(f), 0.1f);
    QXISample d(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_FLOAT64);
    d.setFromDouble(1e300);
    EXPECT_EQ(valueOf<double>(d), 1e300);

    QXISample none;
    EXPECT_EQ(none.getBandIndex(), 0xFFFF);
    none.setFromDouble(5.0);
    none.setValue32(7);
    none.setToMaximum();
    EXPECT_EQ(valueOf<uint64_t>(none), 0u);
}

TEST(Sample, ConstructorCopiesOnlyItsOwnWidth) {
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const QXISample s(3, QXI_COLORROLE_RED, QXI_DATATYPE_UINT16, bytes);
    EXPECT_EQ(valueOf<uint64_t>(s), 0x0201u);
    EXPECT_EQ(s.getNumBytes(), 2u);
    QXISample t;
    t = s;
    EXPECT_EQ(t.getBandIndex(), 3);
    EXPECT_EQ(t.getColorRole(), QXI_COLORROLE_RED);
    EXPECT_EQ(valueOf<uint16_t>(t), 0x0201);
}

TEST(Sample, PrecisionIsClampedToTheSampleWidth) {
    QXISample s(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_UINT16);
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {12, 12}, {16, 16}, {20, 16}};
    for (const auto& [in, out] : cases) {
        s.setPrecision(in);
        EXPECT_EQ(s.getPrecision(), out) << in;
    }
}

struct RangeCase {
    QXIDataType type;
    double minimum;
    double maximum;
};

class Range : public ::testing::TestWithParam<RangeCase> {};

double asDouble(const QXISample& s) {
    switch (s.getDataType()) {
        case QXI_DATATYPE_UINT8: return valueOf<uint8_t>(s);
        case QXI_DATATYPE_SINT8: return valueOf<int8_t>(s);
        case QXI_DATATYPE_UINT16: return valueOf<uint16_t>(s);
        case QXI_DATATYPE_SINT16: return valueOf<int16_t>(s);
        case QXI_DATATYPE_UINT32: return valueOf<uint32_t>(s);
        case QXI_DATATYPE_SINT32: return valueOf<int32_t>(s);
        case QXI_DATATYPE_FLOAT32: return valueOf<float>(s);
        case QXI_DATATYPE_FLOAT64: return valueOf<double>(s);
        default: return -999.0;
    }
}

TEST_P(Range, MinimumMaximumAndKeepComparesInTheSampleType) {
    const RangeCase& c = GetParam();
    QXIPixel lo(QXI_COLORSPACE_GRAYSCALE, 1, c.type);
    QXIPixel hi(QXI_COLORSPACE_GRAYSCALE, 1, c.type);
    lo.setAllToMinimum();
    hi.setAllToMaximum();
    EXPECT_EQ(asDouble(lo.getSample(0)), c.minimum);
    EXPECT_EQ(asDouble(hi.getSample(0)), c.maximum);

    QXISample keep = hi.getSample(0);
    keep.keepMaximum(lo.getSample(0));  // a bitwise-unsigned compare would swap signed types
    EXPECT_EQ(asDouble(keep), c.maximum);
    keep.keepMinimum(lo.getSample(0));
    EXPECT_EQ(asDouble(keep), c.minimum);
    keep.keepMinimum(hi.getSample(0));
    EXPECT_EQ(asDouble(keep), c.minimum);
}

INSTANTIATE_TEST_SUITE_P(
    Sample, Range,
    ::testing::Values(RangeCase{QXI_DATATYPE_UINT8, 0, 255}, RangeCase{QXI_DATATYPE_SINT8, -128, 127},
                      RangeCase{QXI_DATATYPE_UINT16, 0, 65535}, RangeCase{QXI_DATATYPE_SINT16, -32768, 32767},
                      RangeCase{QXI_DATATYPE_UINT32, 0, 4294967295.0},
                      RangeCase{QXI_DATATYPE_SINT32, -2147483648.0, 2147483647.0},
                      RangeCase{QXI_DATATYPE_FLOAT32, 0.0, 1.0}, RangeCase{QXI_DATATYPE_FLOAT64, 0.0, 1.0}));

TEST(Sample, KeepIgnoresNaNOnEitherSide) {
    QXISample a(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_FLOAT32);
    QXISample nan(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_FLOAT32);
    a.setFloat32(0.5f);
    nan.setFloat32(std::numeric_limits<float>::quiet_NaN());
    a.keepMaximum(nan);
    a.keepMinimum(nan);
    EXPECT_EQ(valueOf<float>(a), 0.5f);
    nan.keepMaximum(a);
    nan.keepMinimum(a);
    EXPECT_TRUE(std::isnan(valueOf<float>(nan)));
}

TEST(PixelLookupTable, SizedByEntriesBandsAndSampleWidth) {
    const QXIPixelLookupTable lut(QXIPixel(QXI_COLORSPACE_RGB, 3, U8), 256);
    EXPECT_EQ(const_cast<QXIPixelLookupTable&>(lut).setTable(nullptr), 768u);
    ASSERT_NE(lut.getTable(), nullptr);
    for (size_t i = 0; i < 768; ++i) ASSERT_EQ(lut.getTable()[i], 0) << i;

    QXIPixelLookupTable wide(QXIPixel(QXI_COLORSPACE_GRAYSCALE, 1, U16), 4);
    const uint16_t entries[4] = {10, 20, 30, 40};
    EXPECT_EQ(wide.setTable(entries), 8u);
    const QXIPixelLookupTable copy(wide);
    EXPECT_EQ(copy.getNumEntries(), 4u);
    EXPECT_EQ(std::memcmp(copy.getTable(), entries, sizeof entries), 0);
    EXPECT_EQ(copy.getDataType(), U16);
}

}  // namespace
