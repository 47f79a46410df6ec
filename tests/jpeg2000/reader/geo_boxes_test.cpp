// geo_boxes_test.cpp - position and metadata from the boxes of JP2 files:
// GDAL-made GeoJP2 and GML boxes checked against gdalinfo, a world file that
// beats both, and hand-made TVWR, classical metadata and short UUID boxes.
#include <cpl_conv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "jpeg2000/reader/Jpeg2000BoxReading.h"
#include "jpeg2000/reader/MDChunkBox.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

// These are `gdal_translate` arguments. The UTM set places a 128 by 96 unit extent in EPSG:32633,
// and the WGS set places one degree by one degree in EPSG:4326. The case table appends the box
// options to each.
const char* kUtm = "-a_srs EPSG:32633 -a_ullr 500000 4200096 500128 4200000 ";
const char* kWgs = "-a_srs EPSG:4326 -a_ullr 10 50 11 49 ";

// GDAL's geotransform puts `gt[0]`, `gt[3]` at the outer corner of the top-left pixel, while the
// reader's origin is that pixel's centre: half a step along both the resolution and the rotation
// terms. Example: `gt[0]` 500000, `gt[1]` 1, `gt[2]` 0 expects an X origin of 500000.5.
void expectMatchesGdal(const J2KImageReader& reader, const std::optional<GdalGeo>& gdal) {
    ASSERT_TRUE(gdal.has_value()) << "GDAL failed";
    const QXIGeoCoord* geo = reader.getGeoCoord();
    ASSERT_NE(geo, nullptr);
    // The position must come from a box, not from the implicit default geo-coordinate.
    EXPECT_FALSE(reader.hasImplicitGeoCoord());
    const double* gt = gdal->gt;
    // The tolerance grows with the size of the coordinates. For the UTM files it is 1e-9 * (500000
    // + 4200096 + 1), about 0.0047; for the degree files it is about 6e-8.
    const double tol = 1e-9 * (std::fabs(gt[0]) + std::fabs(gt[3]) + 1.0);
    EXPECT_NEAR(geo->getXOrigin(), gt[0] + (gt[1] + gt[2]) / 2, tol);
    EXPECT_NEAR(geo->getYOrigin(), gt[3] + (gt[4] + gt[5]) / 2, tol);
    // The resolutions are compared relatively. The 1e-15 floor keeps the tolerance above zero if a
    // resolution is zero.
    EXPECT_NEAR(geo->getXResolution(), gt[1], 1e-12 * std::fabs(gt[1]) + 1e-15);
    EXPECT_NEAR(geo->getYResolution(), gt[5], 1e-12 * std::fabs(gt[5]) + 1e-15);
    EXPECT_NEAR(geo->getXRotation(), gt[2], 1e-12);
    EXPECT_NEAR(geo->getYRotation(), gt[4], 1e-12);
    // `same_crs` compares the reference systems, not the WKT text. A null WKT from the reader is
    // printed as "(none)" so the failure message stays readable.
    EXPECT_TRUE(same_crs(geo->getWKT(), gdal->wkt.c_str()))
        << "ours: " << (geo->getWKT() ? geo->getWKT() : "(none)") << "\ngdal: " << gdal->wkt;
}

// `GEOREF_SOURCES` limits GDAL to the named box, so both sides read their position from the same
// box even when the file has more than one.
void expectMatchesGdal(const J2KImageReader& reader, const std::string& path, const char* source) {
    expectMatchesGdal(reader, gdalinfo_geo(path, std::string("-oo GEOREF_SOURCES=") + source));
}

class GeoBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        StatusData::initialize();
        if (!have_tool("gdal_translate") || !have_tool("gdalinfo")) GTEST_SKIP() << "GDAL tools missing";
    }
    void TearDown() override { StatusData::terminate(); }
};

TEST_F(GeoBoxes, PositionFollowsGdalinfo) {
    struct Case {
        const char* name;
        std::string arguments;
        const char* gdalSource;
    };
    const Case cases[] = {
        {"utm_geojp2", std::string(kUtm) + "-co GeoJP2=YES -co GMLJP2=NO", "GEOJP2"},
        {"utm_gml", std::string(kUtm) + "-co GeoJP2=NO -co GMLJP2=YES", "GMLJP2"},
        {"wgs_geojp2", std::string(kWgs) + "-co GeoJP2=YES -co GMLJP2=NO", "GEOJP2"},
        // GDAL's own EPSG:4326 GML carries latitude first.
        {"wgs_gml", std::string(kWgs) + "-co GeoJP2=NO -co GMLJP2=YES", "GMLJP2"},
        {"utm_gml_v2", std::string(kUtm) + "-co GeoJP2=NO -co GMLJP2V2_DEF=YES", "GMLJP2"},
        // With both boxes the GML position wins.
        {"utm_both", std::string(kUtm) + "-co GeoJP2=YES -co GMLJP2=YES", "GMLJP2"},
        {"wgs_both_after", std::string(kWgs) + "-co GeoJP2=YES -co GMLJP2=YES -co GEOBOXES_AFTER_JP2C=YES",
         "GMLJP2"},
    };
    // Each entry pairs a made file with the box GDAL should read, in the same order as `cases`, so
    // `gdal[i]` below belongs to `cases[i]`.
    std::vector<std::pair<std::string, std::string>> files;
    for (const Case& c : cases) {
        files.emplace_back(gdal_jp2(c.name, c.arguments), c.gdalSource);
        // An empty path means `gdal_translate` produced nothing for this case.
        ASSERT_FALSE(files.back().first.empty()) << c.name;
    }
    // One GDAL process answers for every file.
    const auto gdal = gdalinfo_geo_batch(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        OpenedImage image;
        open_path(image, files[i].first);
        ASSERT_EQ(image.status, 0);
        expectMatchesGdal(*image.reader, gdal[i]);
    }
    // Reading GML changes no process-wide GDAL option.
    EXPECT_EQ(CPLGetConfigOption("GDAL_IGNORE_AXIS_ORIENTATION", nullptr), nullptr);
}

TEST_F(GeoBoxes, WorldFileBeatsTheBoxesOnTheFileRoadOnly) {
    const std::string made = gdal_jp2("utm_both", std::string(kUtm) + "-co GeoJP2=YES -co GMLJP2=YES");
    ASSERT_FALSE(made.empty());
    const std::string path = scratch_dir() + "/with_world.jp2";
    write_file(path, read_file(made));
    // The world file's six lines are the X resolution, two rotations, the Y resolution, then the X
    // and Y origins. The checks below expect the origins and resolutions unchanged: 1000.25,
    // 2000.75, 2.5 and -2.5.
    write_file(scratch_dir() + "/with_world.j2w", text("2.5\n0\n0\n-2.5\n1000.25\n2000.75\n"));
    const auto gml = gdalinfo_geo(made, "-oo GEOREF_SOURCES=GMLJP2");
    {
        OpenedImage image;
        open_path(image, path);
        ASSERT_EQ(image.status, 0);
        const QXIGeoCoord* geo = image.reader->getGeoCoord();
        ASSERT_NE(geo, nullptr);
        EXPECT_DOUBLE_EQ(geo->getXOrigin(), 1000.25);
        EXPECT_DOUBLE_EQ(geo->getYOrigin(), 2000.75);
        EXPECT_DOUBLE_EQ(geo->getXResolution(), 2.5);
        EXPECT_DOUBLE_EQ(geo->getYResolution(), -2.5);
    }
    {
        SCOPED_TRACE("world file not asked for");
        OpenedImage image;
        // With the third argument false no world file is looked for, so the GML box must give the
        // position again.
        open_path(image, path, false);
        ASSERT_EQ(image.status, 0);
        expectMatchesGdal(*image.reader, gml);
    }
    {
        SCOPED_TRACE("stream road looks for no world file");
        RecordingStream stream(read_file(path));
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        ASSERT_EQ(image.status, 0);
        expectMatchesGdal(*image.reader, gml);
    }
    {
        SCOPED_TRACE("malformed world file fails the open");
        // Three values on one line are not a world file. The open then fails with 50006 and does
        // not fall back to the boxes.
        write_file(scratch_dir() + "/with_world.j2w", text("2.5 0 0\n"));
        OpenedImage image;
        open_path(image, path);
        EXPECT_EQ(image.status, 50006);
    }
}

// --- hand-made boxes -------------------------------------------------------

bytes uuidBox(const uint8_t id[16], const bytes& payload) {
    // A uuid box carries the 16-byte identifier first, then the payload.
    return box("uuid", cat({bytes(id, id + 16), payload}));
}

// Little-endian: the lowest byte comes first.
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The bit pattern is copied with `memcpy`, then written lowest byte first. The result is the
// little-endian IEEE double the TVWR chunk expects, whatever the host's byte order.
bytes leDouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
    return out;
}

// A TVWR payload with one Geo chunk; `extra` bytes appended past the trailer.
bytes tvwr(uint16_t version, const double d[6], size_t extra = 0, uint8_t chunkType = 0) {
    bytes p = text("TVWR");
    p.push_back(uint8_t(version));
    p.push_back(uint8_t(version >> 8));
    p.insert(p.end(), 8, 0x11);
    if (version == 0x1032) p.insert(p.end(), 16, 0x22);
    p.push_back(1);  // chunk count
    p.push_back(0);
    p.push_back(chunkType);
    p.push_back(0);
    p = cat({p, le32(48)});
    for (int i = 0; i < 6; ++i) p = cat({p, leDouble(d[i])});
    // `extra` lengthens the payload past the trailer. With `extra` 1 the payload is one byte
    // longer than its fields account for, and the case table expects such a box not to be applied.
    p.insert(p.end(), 6 + extra, 0);
    return p;
}

// A plain GDAL-made JP2 (no geo boxes) with boxes inserted after its file
// type box.
bytes withBoxesAfterFtyp(const bytes& extra) {
    // The signature box fills the first 12 bytes, and the file type box's big-endian length sits
    // in bytes 12 to 15. The inserted boxes therefore land at 12 plus that length.
    const std::string plain = gdal_jp2("plain", "-co GeoJP2=NO -co GMLJP2=NO");
    bytes file = read_file(plain);
    const size_t ftypEnd = 12 + ((size_t(file[12]) << 24) | (size_t(file[13]) << 16) |
                                 (size_t(file[14]) << 8) | size_t(file[15]));
    file.insert(file.begin() + ftypEnd, extra.begin(), extra.end());
    return file;
}

void openBytes(OpenedImage& image, RecordingStream& stream) {
    ASSERT_EQ(stream.open(), 0);
    open_stream(image, &stream);
}

// Reading these doubles back through `getGeoValues` (see the order checked in `TvwrParse` below)
// gives X resolution 0.5 and a second resolution of 0.25. The reader reports that second value
// negated as Y resolution -0.25, and the two origins 300000 and 5000000 unchanged.
TEST_F(GeoBoxes, TvwrGeoChunk) {
    const double d[6] = {0.5, 0.0, 0.0, 0.25, 300000.0, 5000000.0};
    struct Case {
        const char* name;
        bytes payload;
        bool applied;
    };
    const Case cases[] = {
        {"short header", tvwr(0x0100, d), true},
        {"long header", tvwr(0x1032, d), true},
        {"length one byte long", tvwr(0x1032, d, 1), false},
        {"unknown chunk type", tvwr(0x0100, d, 0, 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream stream(withBoxesAfterFtyp(uuidBox(kTvwrGeoUuid, c.payload)));
        OpenedImage image;
        openBytes(image, stream);
        ASSERT_EQ(image.status, 0);
        const QXIGeoCoord* geo = image.reader->getGeoCoord();
        ASSERT_NE(geo, nullptr);
        if (c.applied) {
            EXPECT_FALSE(image.reader->hasImplicitGeoCoord());
            EXPECT_DOUBLE_EQ(geo->getXOrigin(), 300000.0);
            EXPECT_DOUBLE_EQ(geo->getYOrigin(), 5000000.0);
            EXPECT_DOUBLE_EQ(geo->getXResolution(), 0.5);
            EXPECT_DOUBLE_EQ(geo->getYResolution(), -0.25);
        } else {
            // A rejected chunk still leaves a geo-coordinate, but only the implicit one.
            EXPECT_TRUE(image.reader->hasImplicitGeoCoord());
        }
    }
}

// `getGeoValues` does not return the doubles in stored order. Stored 1 to 6 come back as 1, 4, 2,
// 3, 5, 6.
TEST(TvwrParse, EveryFieldIsCheckedAgainstThePayload) {
    const double d[6] = {1, 2, 3, 4, 5, 6};
    bytes good = tvwr(0x0100, d);
    MDChunkBox box;
    ASSERT_EQ(box.parse(good.data(), good.size()), MDChunkBox::kParsed);
    double v[6];
    ASSERT_TRUE(box.getGeoValues(v[0], v[1], v[2], v[3], v[4], v[5]));
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 4);
    EXPECT_EQ(v[2], 2);
    EXPECT_EQ(v[3], 3);
    EXPECT_EQ(v[4], 5);
    EXPECT_EQ(v[5], 6);
    // Chunk length near 2^32: must not wrap past the payload.
    bytes huge = good;
    // The offset is 18: 4 tag bytes, 2 version bytes, 8 filler bytes, 2 count bytes and 2 type
    // bytes, which is where the short header's chunk length starts.
    const size_t lengthAt = 4 + 2 + 8 + 2 + 2;
    // The length becomes 0xFFFFFFFA.
    huge[lengthAt] = 0xFA;
    huge[lengthAt + 1] = huge[lengthAt + 2] = huge[lengthAt + 3] = 0xFF;
    EXPECT_EQ(box.parse(huge.data(), huge.size()), MDChunkBox::kMalformed);
    // Every truncation, from 0 bytes up to one byte short, must fail to parse. Which failure
    // status is returned is not checked.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_NE(box.parse(good.data(), cut), MDChunkBox::kParsed) << cut;
    bytes notTvwr = good;
    // A wrong first tag byte must give `kNotTvwr`, kept apart from `kMalformed`.
    notTvwr[0] = 'X';
    EXPECT_EQ(box.parse(notTvwr.data(), notTvwr.size()), MDChunkBox::kNotTvwr);
}

// The database holds a SINT32 record and, when `textValue` is given, an ASCII record named with a
// "_TEXT" suffix. An encoding failure is reported through `EXPECT_TRUE`, but the bytes are still
// returned.
bytes classicalBlob(const char* name, int32_t number, const char* textValue) {
    QXIMetadataDatabase db;
    db.addRecord(QXIMetadataRecord(name, QXI_METADATA_DATATYPE_SINT32, &number));
    if (textValue) {
        const std::string textName = std::string(name) + "_TEXT";
        // The ASCII record receives the address of the `const char*`, not the characters
        // themselves. This matches how the value is read back below.
        db.addRecord(QXIMetadataRecord(textName.c_str(), QXI_METADATA_DATATYPE_ASCII, &textValue));
    }
    bytes out;
    EXPECT_TRUE(qxtest::encodeClassicalBlob(db, out));
    return out;
}

TEST_F(GeoBoxes, ClassicalMetadataBox) {
    bytes boxes = uuidBox(kClassicalMetadataUuid, classicalBlob("TEST::NUMBER", 42, "hello"));
    // A second box of the same kind is never read.
    boxes = cat({boxes, uuidBox(kClassicalMetadataUuid, classicalBlob("TEST::OTHER", 7, nullptr))});
    RecordingStream stream(withBoxesAfterFtyp(boxes));
    OpenedImage image;
    openBytes(image, stream);
    ASSERT_EQ(image.status, 0);
    const QXIMetadataDatabase* db = image.reader->getMetadata();
    ASSERT_NE(db, nullptr);
    const QXIMetadataRecord* record = nullptr;
    ASSERT_EQ(db->getRecordByName("TEST::NUMBER", record), 0);
    EXPECT_EQ(*static_cast<const int32_t*>(record->getScalarData()), 42);
    ASSERT_EQ(db->getRecordByName("TEST::NUMBER_TEXT", record), 0);
    // An ASCII record's scalar data is a `const char*`, so it is read through a pointer to that
    // pointer.
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "hello");
    // 50503 is the status returned for a name not in the database.
    EXPECT_EQ(db->getRecordByName("TEST::OTHER", record), 50503);
}

// The uuid box carries only 2 payload bytes, fewer than its 16-byte identifier. The GeoJP2 box
// that follows it must still be found and must agree with GDAL.
TEST_F(GeoBoxes, ShortUuidBoxDoesNotHideLaterBoxes) {
    const std::string geojp2 = gdal_jp2("utm_geojp2", std::string(kUtm) + "-co GeoJP2=YES -co GMLJP2=NO");
    ASSERT_FALSE(geojp2.empty());
    bytes file = read_file(geojp2);
    const size_t ftypEnd = 12 + ((size_t(file[12]) << 24) | (size_t(file[13]) << 16) |
                                 (size_t(file[14]) << 8) | size_t(file[15]));
    const bytes shortUuid = box("uuid", bytes{1, 2});  // 10 bytes in all
    file.insert(file.begin() + ftypEnd, shortUuid.begin(), shortUuid.end());
    const std::string path = scratch_dir() + "/short_uuid.jp2";
    write_file(path, file);
    OpenedImage image;
    open_path(image, path);
    ASSERT_EQ(image.status, 0);
    expectMatchesGdal(*image.reader, geojp2, "GEOJP2");
}

}  // namespace
