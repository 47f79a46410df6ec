// Tests of typed metadata access and the standard IMAGE:: tags: typed reads
// and their statuses, pixel layout, precision, dynamic range, background and
// no-data pixels, lookup tables, geo position, input tags, modification flags
// and the removal of the image tags.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIMetadataTag.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIPixel.h"
#include "framework/QXStatusCode.h"

namespace {

class ImageTags : public ::testing::Test {
protected:
    template <typename T>
    void put(int32_t tag, T value)
    {
        ASSERT_EQ(editor.setScalar(tag, QXIMetadataTypeOf<T>::value, &value), 0);
    }
    template <typename T>
    void putVector(int32_t tag, std::vector<T> values)
    {
        ASSERT_EQ(editor.setVector(tag, QXIMetadataTypeOf<T>::value, values.data(),
                                   static_cast<uint32_t>(values.size())),
                  0);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
            const QXIMetadataRecord* r = nullptr;
            db.getRecordByIndex(i, r);
            out.push_back(r->getTagName());
        }
        return out;
    }

    QXIMetadataDatabase db;
    QXIMetadataEditor editor{&db};
    QXIMetadataAccessor accessor{&db};
};

QXIPixel pixelOf(QXIColorSpace space, uint16_t bands, QXIDataType type)
{
    return QXIPixel(space, bands, type);
}

template <typename T>
T valueOf(const QXISample& s)
{
    T v;
    std::memcpy(&v, s.getValueAddress(), sizeof v);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Typed access

TEST_F(ImageTags, ScalarAndVectorStatuses)
{
    put<double>(QXI_TAG_IMAGE_X_RESOLUTION, 2.5);
    putVector<double>(QXI_TAG_IMAGE_XY_ORIGIN, {1, 2});
    const uint32_t dims[] = {2, 2};
    const uint16_t four[] = {1, 2, 3, 4};
    ASSERT_EQ(db.addRecord(QXIMetadataRecord("IMAGE::INPUT_LUT", QXI_METADATA_DATATYPE_UINT16, four, 2, dims)), 0);

    double d = 0;
    uint32_t u = 0;
    EXPECT_EQ(accessor.getScalar(QXI_TAG_IMAGE_X_RESOLUTION, d), 0);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(accessor.getScalar(QXI_TAG_IMAGE_Y_RESOLUTION, d), qxs::kTagNotFound);
    EXPECT_EQ(accessor.getScalar(QXI_TAG_IMAGE_X_RESOLUTION, u), qxs::kDataTypeMismatch);
    EXPECT_EQ(accessor.getScalar(QXI_TAG_IMAGE_XY_ORIGIN, d), qxs::kMetadataValueCount);

    const double* v = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(accessor.getVector(QXI_TAG_IMAGE_XY_ORIGIN, v, count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(v[1], 2.0);
    EXPECT_EQ(accessor.getVector(QXI_TAG_IMAGE_X_RESOLUTION, v, count), 0);  // a scalar is a vector of one
    EXPECT_EQ(count, 1u);
    const uint16_t* w = nullptr;
    EXPECT_EQ(accessor.getVector(QXI_TAG_IMAGE_INPUT_LUT, w, count), qxs::kMetadataValueCount);
}

TEST_F(ImageTags, IntegersOfEveryIntegerTypeWiden)
{
    const struct {
        QXIMetadataDataType type;
        uint32_t bits;  // little-endian value bytes
        int32_t expected;
    } cases[] = {
        {QXI_METADATA_DATATYPE_UINT8, 0xC8, 200},
        {QXI_METADATA_DATATYPE_SINT8, 0xFF, -1},
        {QXI_METADATA_DATATYPE_UINT16, 0xFFFF, 65535},
        {QXI_METADATA_DATATYPE_SINT16, 0xFFFE, -2},
        {QXI_METADATA_DATATYPE_UINT32, 0xFFFFFFFF, -1},
        {QXI_METADATA_DATATYPE_SINT32, 0x80000000, INT32_MIN},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(editor.setScalar("GEOTIFF_NUM::3076", c.type, &c.bits), 0);
        int32_t value = 0;
        EXPECT_EQ(accessor.getInteger("GEOTIFF_NUM::3076", value), 0) << c.type;
        EXPECT_EQ(value, c.expected) << c.type;
    }
    put<double>(QXI_TAG_IMG_PROJECTION_ZONE, 3.0);
    int32_t value = 0;
    EXPECT_EQ(accessor.getInteger(QXI_TAG_IMG_PROJECTION_ZONE, value), qxs::kDataTypeMismatch);
    putVector<double>(QXI_TAG_IMG_PROJECTION_ZONE, {1, 2});
    EXPECT_EQ(accessor.getInteger(QXI_TAG_IMG_PROJECTION_ZONE, value), qxs::kMetadataValueCount);
    EXPECT_EQ(accessor.getInteger(QXI_TAG_IMG_PROJECTION_NUMBER, value), qxs::kTagNotFound);
    EXPECT_EQ(accessor.getInteger("GEOTIFF_NUM::1", value), qxs::kTagNotFound);
}

TEST_F(ImageTags, SettersReplaceAndMoveToTheEnd)
{
    put<double>(QXI_TAG_IMAGE_X_RESOLUTION, 1.0);
    put<double>(QXI_TAG_IMAGE_Y_RESOLUTION, 1.0);
    put<double>(QXI_TAG_IMAGE_X_RESOLUTION, 3.0);
    EXPECT_EQ(names(), (std::vector<std::string>{"IMAGE::Y_RESOLUTION", "IMAGE::X_RESOLUTION"}));
    double d = 0;
    EXPECT_EQ(accessor.getScalar(QXI_TAG_IMAGE_X_RESOLUTION, d), 0);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(editor.setScalar(136, QXI_METADATA_DATATYPE_FLOAT64, &d), qxs::kTagNotFound);
}

TEST_F(ImageTags, InputTagsRoundTrip)
{
    ASSERT_EQ(editor.setInputFormat("JPEG"), 0);
    ASSERT_EQ(editor.setInputName("scan.jpg"), 0);
    ASSERT_EQ(editor.setInputFileSize(5e9), 0);
    const char* name = nullptr;
    double size = 0;
    EXPECT_EQ(accessor.getInputName(name), 0);
    EXPECT_STREQ(name, "scan.jpg");
    EXPECT_EQ(accessor.getInputFileSize(size), 0);
    EXPECT_EQ(size, 5e9);
    const char* format = nullptr;
    EXPECT_EQ(accessor.getScalar(QXI_TAG_IMAGE_INPUT_FORMAT, format), 0);
    EXPECT_STREQ(format, "JPEG");
}

// ---------------------------------------------------------------------------
// Pixel layout and precision

TEST_F(ImageTags, ColorSchemeCodes)
{
    const struct {
        uint32_t scheme;
        uint16_t bands;
        QXIColorSpace expected;
    } cases[] = {
        {0, 3, 0x0301}, {2, 4, 0x0402}, {3, 1, 0x0101}, {10, 7, 0xFF01}, {11, 2, 0x10101},
        {12, 2, 0x30101}, {13, 4, 0x10301}, {14, 4, 0x30301}, {15, 5, 0x10402}, {16, 5, 0x30402},
        {1, 3, QXI_COLORSPACE_OTHER3}, {99, 3, QXI_COLORSPACE_OTHER3},  // kept as the reader set it
    };
    for (const auto& c : cases) {
        put<uint32_t>(QXI_TAG_IMAGE_COLOR_SCHEME, c.scheme);
        QXIPixel pixel = pixelOf(QXI_COLORSPACE_OTHER3, c.bands, QXI_DATATYPE_UINT8);
        EXPECT_EQ(accessor.getPixelProps(pixel), 0);
        EXPECT_EQ(pixel.getColorSpace(), c.expected) << c.scheme;
        EXPECT_EQ(pixel.getNumBands(), c.bands);
    }
}

TEST_F(ImageTags, DataTypeCodes)
{
    const struct {
        uint32_t code;
        QXIDataType expected;
    } cases[] = {
        {0, QXI_DATATYPE_UINT8},  {1, QXI_DATATYPE_FLOAT32},  {2, QXI_DATATYPE_UINT16},
        {10, QXI_DATATYPE_SINT8}, {11, QXI_DATATYPE_SINT16},  {12, QXI_DATATYPE_SINT32},
        {14, QXI_DATATYPE_UINT32}, {16, QXI_DATATYPE_FLOAT64}, {13, QXI_DATATYPE_SINT16},
    };
    for (const auto& c : cases) {
        put<uint32_t>(QXI_TAG_IMAGE_DATA_TYPE, c.code);
        QXIPixel pixel = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_SINT16);
        EXPECT_EQ(accessor.getPixelProps(pixel), 0);
        EXPECT_EQ(pixel.getDataType(), c.expected) << c.code;
    }
    put<uint16_t>(QXI_TAG_IMAGE_DATA_TYPE, 0);  // wrong record type
    QXIPixel pixel = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_SINT16);
    EXPECT_EQ(accessor.getPixelProps(pixel), qxs::kDataTypeMismatch);
}

TEST_F(ImageTags, PrecisionFollowsTheWindow)
{
    const struct {
        double window;
        uint32_t expected;  // on unsigned 16-bit samples
    } cases[] = {
        {1.0, 16}, {1.9, 16}, {2.0, 1}, {256.0, 8}, {4096.0, 12}, {4097.0, 13},
        {0.0, 16}, {-1.0, 16}, {3.0, 2},
        {1e300, 16}, {-1e300, 16}, {4294967297.0, 16},  // wrap modulo 2^32, no overflow
    };
    for (const auto& c : cases) {
        put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, c.window);
        put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, 0.0);
        QXIPixel pixel = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
        EXPECT_EQ(accessor.getPixelProps(pixel), 0);
        for (uint16_t b = 0; b < 3; ++b)
            EXPECT_EQ(pixel.getSample(b).getPrecision(), c.expected) << c.window;
    }
}

TEST_F(ImageTags, PrecisionPerBandAndBitsPerSample)
{
    putVector<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, {256, 1024, 1});
    put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, 0.0);
    QXIPixel pixel = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    ASSERT_EQ(accessor.getPixelProps(pixel), 0);
    EXPECT_EQ(pixel.getSample(0).getPrecision(), 8u);
    EXPECT_EQ(pixel.getSample(1).getPrecision(), 10u);
    EXPECT_EQ(pixel.getSample(2).getPrecision(), 1u);

    QXIPixel two = pixelOf(QXI_COLORSPACE_MULTISPECTRAL, 2, QXI_DATATYPE_UINT16);
    EXPECT_EQ(accessor.getPixelProps(two), qxs::kMetadataValueCount);

    // Bits per sample stops the precision on integer images...
    put<uint16_t>(QXI_TAG_IMAGE_BITS_PER_SAMPLE, 12);
    pixel = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    ASSERT_EQ(accessor.getPixelProps(pixel), 0);
    EXPECT_EQ(pixel.getSample(0).getPrecision(), 16u);
    // ...but not on 32-bit float ones.
    QXIPixel floats = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_FLOAT32);
    ASSERT_EQ(accessor.getPixelProps(floats), 0);
    EXPECT_EQ(floats.getSample(0).getPrecision(), 8u);
    put<uint32_t>(QXI_TAG_IMAGE_BITS_PER_SAMPLE, 12);
    EXPECT_EQ(accessor.getPixelProps(pixel), qxs::kDataTypeMismatch);
}

// ---------------------------------------------------------------------------
// Dynamic range

TEST_F(ImageTags, DynamicRangeFromScalars)
{
    put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, 256.0);
    put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, 127.5);
    QXIPixel lo = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8);
    QXIPixel hi = lo;
    ASSERT_EQ(accessor.getDynamicRange(lo, hi), 0);
    for (uint16_t b = 0; b < 3; ++b) {
        EXPECT_EQ(valueOf<uint8_t>(lo.getSample(b)), 0);
        EXPECT_EQ(valueOf<uint8_t>(hi.getSample(b)), 255);
    }
    QXIPixel flo = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_FLOAT64);
    QXIPixel fhi = flo;
    put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, 1.5);
    put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, 0.25);
    ASSERT_EQ(accessor.getDynamicRange(flo, fhi), 0);
    EXPECT_EQ(valueOf<double>(flo.getSample(0)), 0.0);
    EXPECT_EQ(valueOf<double>(fhi.getSample(0)), 0.5);
}

TEST_F(ImageTags, DynamicRangePerBandAndItsFailures)
{
    putVector<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, {256, 4096, 100});
    putVector<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, {127.5, 2047.5, 49.5});
    QXIPixel lo = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    QXIPixel hi = lo;
    ASSERT_EQ(accessor.getDynamicRange(lo, hi), 0);
    EXPECT_EQ(valueOf<uint16_t>(hi.getSample(1)), 4095);
    EXPECT_EQ(valueOf<uint16_t>(lo.getSample(2)), 0);
    EXPECT_EQ(valueOf<uint16_t>(hi.getSample(2)), 99);

    // Scalar window, three levels: the window is read as a vector of one.
    put<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, 256);
    EXPECT_EQ(accessor.getDynamicRange(lo, hi), qxs::kMetadataValueCount);

    QXIPixel one = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16);
    EXPECT_EQ(accessor.getDynamicRange(lo, one), qxs::kBadParameter);
    QXIPixel other = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_SINT16);
    putVector<double>(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, {256, 4096, 100});
    EXPECT_EQ(accessor.getDynamicRange(lo, other), qxs::kBadParameter);

    ASSERT_EQ(db.removeByNumber(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL), 0);
    EXPECT_EQ(accessor.getDynamicRange(lo, hi), qxs::kTagNotFound);
}

// ---------------------------------------------------------------------------
// Background, no-data, lookup table

TEST_F(ImageTags, BackgroundFillsTheBandsTheRecordHas)
{
    putVector<uint8_t>(QXI_TAG_IMAGE_DEFAULT_DATA_VALUE, {10, 20, 30, 40});
    QXIPixel rgb = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8);
    ASSERT_EQ(accessor.getBackgroundPixel(rgb), 0);
    EXPECT_EQ(valueOf<uint8_t>(rgb.getSample(2)), 30);

    putVector<uint8_t>(QXI_TAG_IMAGE_DEFAULT_DATA_VALUE, {7});
    QXIPixel fewer = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8);
    fewer.getSample(1).setValue8(99);
    ASSERT_EQ(accessor.getBackgroundPixel(fewer), 0);
    EXPECT_EQ(valueOf<uint8_t>(fewer.getSample(0)), 7);
    EXPECT_EQ(valueOf<uint8_t>(fewer.getSample(1)), 99);

    // Three bytes for three 16-bit samples: one whole value only.
    putVector<uint8_t>(QXI_TAG_IMAGE_DEFAULT_DATA_VALUE, {1, 2, 3});
    QXIPixel wide = pixelOf(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    ASSERT_EQ(accessor.getBackgroundPixel(wide), 0);
    EXPECT_EQ(valueOf<uint16_t>(wide.getSample(0)), 0x0201);
    EXPECT_EQ(valueOf<uint16_t>(wide.getSample(1)), 0);

    const uint32_t dims[] = {1, 3};
    const uint8_t three[] = {1, 2, 3};
    ASSERT_EQ(db.removeByNumber(QXI_TAG_IMAGE_DEFAULT_DATA_VALUE), 0);
    ASSERT_EQ(db.addRecord(QXIMetadataRecord("IMAGE::DEFAULT_DATA_VALUE", QXI_METADATA_DATATYPE_UINT8, three, 2, dims)), 0);
    EXPECT_EQ(accessor.getBackgroundPixel(rgb), qxs::kMetadataBadTagFormat);
}

TEST_F(ImageTags, NoDataValueIsTheBackgroundOnlyForUnsigned8Bit)
{
    putVector<uint16_t>(QXI_TAG_IMAGE_NO_DATA_VALUE, {5});
    QXIPixel u8 = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8);
    EXPECT_EQ(accessor.getBackgroundPixel(u8), 0);
    EXPECT_EQ(valueOf<uint8_t>(u8.getSample(0)), 5);
    QXIPixel u16 = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16);
    EXPECT_EQ(accessor.getBackgroundPixel(u16), qxs::kTagNotFound);

    EXPECT_EQ(accessor.getNoDataPixel(u16), qxs::kTagNotFound);
    putVector<uint16_t>(QXI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, {65535});
    EXPECT_EQ(accessor.getNoDataPixel(u16), 0);
    EXPECT_EQ(valueOf<uint16_t>(u16.getSample(0)), 65535);
}

TEST_F(ImageTags, LookupTable)
{
    const QXIPixel pixel = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8);
    std::unique_ptr<QXIPixelLookupTable> table;
    EXPECT_EQ(accessor.getLookupTable(pixel, table), 0);
    EXPECT_EQ(table, nullptr);

    std::vector<uint8_t> entries(3 * 256);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = static_cast<uint8_t>(i * 7);
    const uint32_t dims[] = {3, 256};
    ASSERT_EQ(db.addRecord(QXIMetadataRecord("IMAGE::INPUT_LUT", QXI_METADATA_DATATYPE_UINT8, entries.data(), 2, dims)), 0);
    ASSERT_EQ(accessor.getLookupTable(pixel, table), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getNumEntries(), 256u);
    EXPECT_EQ(table->getNumBands(), 3);
    EXPECT_EQ(table->getColorSpace(), QXI_COLORSPACE_RGB);
    EXPECT_EQ(std::memcmp(table->getTable(), entries.data(), entries.size()), 0);

    const QXIPixel wrongType = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16);
    EXPECT_EQ(accessor.getLookupTable(wrongType, table), qxs::kMetadataFormat);
    EXPECT_EQ(table, nullptr);

    ASSERT_EQ(db.removeByNumber(QXI_TAG_IMAGE_INPUT_LUT), 0);
    putVector<uint8_t>(QXI_TAG_IMAGE_INPUT_LUT, {1, 2, 3});
    EXPECT_EQ(accessor.getLookupTable(pixel, table), qxs::kMetadataFormat);

    // Float entries: metadata type 9 matches sample type 7.
    ASSERT_EQ(db.removeByNumber(QXI_TAG_IMAGE_INPUT_LUT), 0);
    const float f[] = {0.f, .5f, 1.f, .25f};
    const uint32_t fdims[] = {4, 1};
    ASSERT_EQ(db.addRecord(QXIMetadataRecord("IMAGE::INPUT_LUT", QXI_METADATA_DATATYPE_FLOAT32, f, 2, fdims)), 0);
    const QXIPixel fpixel = pixelOf(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_FLOAT32);
    ASSERT_EQ(accessor.getLookupTable(fpixel, table), 0);
    EXPECT_EQ(table->getColorSpace(), QXI_COLORSPACE_CMYK);
}

// ---------------------------------------------------------------------------
// Geo position

TEST_F(ImageTags, GeoPositionRoundTrip)
{
    const QXIGeoCoord written(500000, 4000000, 2.0, -2.5, 0.1, -0.2, "PROJCS[\"x\"]");
    ASSERT_EQ(editor.setGeoCoord(written), 0);
    double yres = 0;
    ASSERT_EQ(accessor.getScalar(QXI_TAG_IMAGE_Y_RESOLUTION, yres), 0);
    EXPECT_EQ(yres, 2.5);
    QXIGeoCoord read;
    ASSERT_EQ(accessor.getGeoCoord(read), 0);
    EXPECT_TRUE(read == written);
    EXPECT_EQ(read.getYResolution(), -2.5);
    EXPECT_STREQ(read.getWKT(), "PROJCS[\"x\"]");
}

TEST_F(ImageTags, GeoPositionReadingRules)
{
    const struct {
        double x, y;  // resolutions as stored
        double ex, ey;
    } cases[] = {{2, 2.5, 2, -2.5}, {2, -2.5, 2, -2.5}, {0, 0, 1, -1}, {-3, 1, -3, -1}};
    putVector<double>(QXI_TAG_IMAGE_XY_ORIGIN, {10, 20});
    for (const auto& c : cases) {
        put<double>(QXI_TAG_IMAGE_X_RESOLUTION, c.x);
        put<double>(QXI_TAG_IMAGE_Y_RESOLUTION, c.y);
        QXIGeoCoord g;
        ASSERT_EQ(accessor.getGeoCoord(g), 0);
        EXPECT_EQ(g.getXResolution(), c.ex);
        EXPECT_EQ(g.getYResolution(), c.ey);
    }
    // One rotation alone counts for nothing.
    put<double>(QXI_TAG_IMAGE_X_ROTATION, 0.5);
    QXIGeoCoord g;
    ASSERT_EQ(accessor.getGeoCoord(g), 0);
    EXPECT_EQ(g.getXRotation(), 0.0);
    EXPECT_EQ(g.getYRotation(), 0.0);
    put<double>(QXI_TAG_IMAGE_Y_ROTATION, 0.25);
    ASSERT_EQ(accessor.getGeoCoord(g), 0);
    EXPECT_EQ(g.getXRotation(), 0.5);
    EXPECT_EQ(g.getYRotation(), 0.25);

    putVector<double>(QXI_TAG_IMAGE_XY_ORIGIN, {1, 2, 3});
    EXPECT_EQ(accessor.getGeoCoord(g), qxs::kMetadataFormat);
}

TEST_F(ImageTags, GeoPositionThroughTheGeoCoord)
{
    QXIGeoCoord g(1, 2, 3, -4, 0, 0, nullptr);
    bool found = true;
    EXPECT_EQ(g.readFromMetadata(db, found), 0);
    EXPECT_FALSE(found);
    EXPECT_TRUE(g == QXIGeoCoord(1, 2, 3, -4, 0, 0, nullptr));

    ASSERT_EQ(g.writeToMetadata(db), 0);
    EXPECT_FALSE(db.containsNumber(QXI_TAG_IMAGE_X_ROTATION));  // no rotation written
    EXPECT_FALSE(db.containsNumber(QXI_TAG_IMAGE_WKT));
    QXIGeoCoord back(0, 0, 1, -1, 0, 0, "keep");
    EXPECT_EQ(back.readFromMetadata(db, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(back.getXOrigin(), 1.0);
    EXPECT_STREQ(back.getWKT(), "keep");  // no WKT tag: the text stays

    put<float>(QXI_TAG_IMAGE_X_RESOLUTION, 3.0f);
    found = false;
    EXPECT_EQ(back.readFromMetadata(db, found), qxs::kDataTypeMismatch);
    EXPECT_FALSE(found);
}

// ---------------------------------------------------------------------------
// Modification flags

TEST_F(ImageTags, ModificationsWritten)
{
    const struct {
        QXIModificationFlags flags;
        const char* text;
    } cases[] = {
        {0, "LOSSLESS"},
        {0x4 | 0x10, "CROPPED SCALED"},
        {0x1, "UNKNOWN"},
        {0x10000, "UNKNOWN"},
        {0x5, "CROPPED UNKNOWN"},
        {0x8002, "COMPRESSED COMPRESSED-PER-BAND"},
        {0x800, "MOSAICKED"},
        {0xFFFFFFFF,
         "COMPRESSED CROPPED EMBEDDED SCALED MASKED INTERPRETED-ALPHA REORDERED-BANDS "
         "TRANSFORMED-COLORSPACE CHANGED-DATATYPE ALTERED-COLOR MOSAICKED REPROJECTED "
         "WATERMARKED OVERLAID COMPRESSED-PER-BAND UNKNOWN"},
    };
    for (const auto& c : cases) {
        put<double>(QXI_TAG_IMAGE_Z_ORIGIN, 0.0);  // something after it
        ASSERT_EQ(editor.setModifications(c.flags), 0);
        const char* text = nullptr;
        ASSERT_EQ(accessor.getScalar(QXI_TAG_IMAGE_MODIFICATIONS, text), 0);
        EXPECT_STREQ(text, c.text) << c.flags;
        EXPECT_EQ(names().back(), "IMAGE::MODIFICATIONS");
    }
}

TEST_F(ImageTags, ModificationsRead)
{
    const struct {
        const char* text;
        QXIModificationFlags flags;
    } cases[] = {
        {" cropped   Scaled ", 0x14},
        {"LOSSLESS CROPPED", 0x5},
        {"lossless", 0},
        {"", 0x1},
        {"   ", 0x1},
        {"SOMETHING", 0x1},
        {"UNKNOWN", 0x1},
        {"compressed-per-band", 0x8000},
        {"MOSAICKED\tREPROJECTED", 0x1},  // only spaces separate words
    };
    for (const auto& c : cases) {
        const char* text = c.text;
        ASSERT_EQ(editor.setScalar(QXI_TAG_IMAGE_MODIFICATIONS, QXI_METADATA_DATATYPE_ASCII, &text), 0);
        QXIModificationFlags flags = 0xDEAD;
        EXPECT_EQ(accessor.getModifications(flags), 0);
        EXPECT_EQ(flags, c.flags) << '"' << c.text << '"';
    }
    for (QXIModificationFlags bit = 0x2; bit <= 0x8000; bit <<= 1) {
        ASSERT_EQ(editor.setModifications(bit), 0);
        QXIModificationFlags flags = 0;
        EXPECT_EQ(accessor.getModifications(flags), 0);
        EXPECT_EQ(flags, bit);
        EXPECT_STREQ(modificationFlagWord(bit), modificationFlagWord(flags));
    }
    ASSERT_EQ(db.removeByNumber(QXI_TAG_IMAGE_MODIFICATIONS), 0);
    QXIModificationFlags flags = 0xDEAD;
    EXPECT_EQ(accessor.getModifications(flags), qxs::kTagNotFound);
    EXPECT_EQ(flags, 0xDEADu);
}

// ---------------------------------------------------------------------------
// Removing the image tags

TEST_F(ImageTags, RemoveImageTagsKeepsEverythingElseInOrder)
{
    const int32_t removed[] = {
        QXI_TAG_IMAGE_WIDTH, QXI_TAG_IMAGE_HEIGHT, QXI_TAG_IMAGE_COLOR_SCHEME, QXI_TAG_IMAGE_DATA_TYPE,
        QXI_TAG_IMAGE_BITS_PER_SAMPLE, QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW,
        QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, QXI_TAG_IMAGE_INPUT_LUT, QXI_TAG_IMAGE_DEFAULT_DATA_VALUE,
        QXI_TAG_IMAGE_NO_DATA_VALUE, QXI_TAG_IMAGE_TRANSPARENT_DATA_VALUE, QXI_TAG_IMAGE_XY_ORIGIN,
        QXI_TAG_IMAGE_X_RESOLUTION, QXI_TAG_IMAGE_Y_RESOLUTION, QXI_TAG_IMAGE_X_ROTATION,
        QXI_TAG_IMAGE_Y_ROTATION, QXI_TAG_IMAGE_WKT};
    put<uint32_t>(QXI_TAG_IMAGE_INPUT_NAME, 1);
    for (int32_t tag : removed)
        put<uint32_t>(tag, 1);
    put<uint32_t>(QXI_TAG_IMAGE_MODIFICATIONS, 1);
    ASSERT_EQ(db.addRecord(QXIMetadataRecord("image::width", QXI_METADATA_DATATYPE_UINT8, "\1")), 0);

    ASSERT_EQ(editor.removeImageTags(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"IMAGE::INPUT_NAME", "IMAGE::MODIFICATIONS", "image::width"}));
    EXPECT_EQ(editor.removeImageTags(), 0);  // nothing left to remove is fine

    put<double>(QXI_TAG_IMAGE_XY_ORIGIN, 1);
    put<double>(QXI_TAG_IMAGE_COLOR_SCHEME, 1);
    ASSERT_EQ(editor.removeGeoTags(), 0);
    EXPECT_FALSE(db.containsNumber(QXI_TAG_IMAGE_XY_ORIGIN));
    EXPECT_TRUE(db.containsNumber(QXI_TAG_IMAGE_COLOR_SCHEME));
}
