// Tests of the TIFF directory reader, the GeoKey list, libgeotiff's tag
// access over our directory and the GeoKeys <-> WKT conversions. Real files
// come from gdal_translate at test time; damaged ones are built byte by byte.
#include "framework/QXGeoTIFF.h"
#include "framework/QXGeoTIFFMetadata.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXGeoTIFFTagMethods.h"
#include "framework/QXIGeoKeyList.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXITIFFDirectory.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <geotiff.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- byte-level TIFF builder -------------------------------------------

class TiffBytes {
public:
    TiffBytes(bool bigEndian, bool bigTIFF) : m_be(bigEndian), m_big(bigTIFF) {}

    void u8(uint8_t v) { m_bytes.push_back(v); }
    void num(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = m_be ? 8 * (width - 1 - i) : 8 * i;
            u8(uint8_t(v >> shift));
        }
    }
    void header(uint64_t firstDirectory) {
        u8(m_be ? 'M' : 'I');
        u8(m_be ? 'M' : 'I');
        num(m_big ? 43 : 42, 2);
        if (m_big) {
            num(8, 2);
            num(0, 2);
            num(firstDirectory, 8);
        } else {
            num(firstDirectory, 4);
        }
    }
    void entryCount(uint64_t n) { num(n, m_big ? 8 : 2); }
    // An entry whose value field holds `field` (values or an offset).
    void entry(uint16_t tag, uint16_t type, uint64_t count, uint64_t field) {
        num(tag, 2);
        num(type, 2);
        num(count, m_big ? 8 : 4);
        num(field, m_big ? 8 : 4);
    }
    // An entry of SHORT values that fit the value field, left-aligned.
    void shortsInField(uint16_t tag, std::vector<uint16_t> values) {
        num(tag, 2);
        num(qxtiff::kShort, 2);
        num(values.size(), m_big ? 8 : 4);
        const size_t field = m_big ? 4 : 2;
        for (size_t i = 0; i < field; ++i)
            num(i < values.size() ? values[i] : 0, 2);
    }
    size_t size() const { return m_bytes.size(); }
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    bool m_be, m_big;
    std::vector<uint8_t> m_bytes;
};

std::unique_ptr<QXIODynamicMemStream> memoryStream(const std::vector<uint8_t>& bytes) {
    auto stream = std::make_unique<QXIODynamicMemStream>();
    EXPECT_EQ(stream->initialize(64, 2.0f), qxs::kSuccess);
    EXPECT_EQ(stream->open(), qxs::kSuccess);
    if (!bytes.empty())
        EXPECT_EQ(stream->write(bytes.data(), uint32_t(bytes.size())), bytes.size());
    EXPECT_EQ(stream->seek(0, QXIOSeekBegin), qxs::kSuccess);
    return stream;
}

QXStatusCode readDirectory(const std::vector<uint8_t>& bytes, QXITIFFDirectory& directory) {
    auto stream = memoryStream(bytes);
    return directory.read(*stream);
}

std::vector<uint16_t> shortsOf(const QXITIFFDirectoryEntry* e) {
    const auto* p = reinterpret_cast<const uint16_t*>(e->getValues());
    return std::vector<uint16_t>(p, p + e->getCount());
}

// ---- gdal_translate fixtures -------------------------------------------

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = pclose(pipe);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Projection {
    const char* name;
    const char* srs;       // -a_srs argument
    int epsg;              // expected root authority code, 0 for none
    double ulx, uly, res;  // upper-left corner and pixel size
};

const Projection kProjections[] = {
    {"UtmNorth", "EPSG:32611", 32611, 500000, 4000000, 2},
    {"UtmSouth", "EPSG:32733", 32733, 300000, 8000000, 30},
    {"StatePlaneFeet", "EPSG:2263", 2263, 980000, 200000, 5},
    {"GeographicWgs84", "EPSG:4326", 4326, -120.5, 38.25, 0.25},
    {"UserDefinedLcc",
     "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=1000 +y_0=2000 +ellps=GRS80 +units=m",
     0, -2000000, 3000000, 100},
};

struct Layout {
    const char* name;
    const char* options;
    bool pixelIsPoint;
};

const Layout kLayouts[] = {
    {"LittleEndian", "", false},
    {"BigEndian", "-co ENDIANNESS=BIG", false},
    {"BigTIFF", "-co BIGTIFF=YES", false},
    {"BigTIFFBigEndianPoint", "-co BIGTIFF=YES -co ENDIANNESS=BIG -mo AREA_OR_POINT=Point", true},
};

class GdalFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(std::system("command -v gdal_translate >/dev/null && command -v gdalsrsinfo >/dev/null"), 0)
            << "gdal-bin (gdal_translate, gdalsrsinfo) is required";
        s_dir = qxtest::makeScratchDir("geotiff");
        std::ofstream(s_dir / "in.asc") << "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                          "1 2 3\n4 5 6\n";
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    // Makes (once) the file of a projection in a layout and returns its path.
    static fs::path make(const Projection& p, const Layout& l) {
        const fs::path out = s_dir / (std::string(p.name) + "_" + l.name + ".tif");
        if (!fs::exists(out)) {
            char corners[256];
            std::snprintf(corners, sizeof corners, "%.17g %.17g %.17g %.17g", p.ulx, p.uly,
                          p.ulx + 3 * p.res, p.uly - 2 * p.res);
            run("gdal_translate -q -of GTiff -co TFW=NO " + std::string(l.options) + " -a_srs '" + p.srs +
                "' -a_ullr " + corners + " " + (s_dir / "in.asc").string() + " " + out.string());
        }
        return out;
    }

    static fs::path s_dir;
};
fs::path GdalFixtures::s_dir;

OGRSpatialReferenceH srsFromWkt(const char* wkt) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    char* text = const_cast<char*>(wkt);
    EXPECT_EQ(OSRImportFromWkt(srs, &text), OGRERR_NONE) << wkt;
    return srs;
}

// The spatial reference that gdalsrsinfo reads from a file (asked once per file).
OGRSpatialReferenceH gdalSrsOf(const fs::path& file) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(file.string());
    if (it == cache.end()) {
        std::string wkt = run("gdalsrsinfo --single-line -o wkt1 " + file.string());
        while (!wkt.empty() && (wkt.back() == '\n' || wkt.back() == '\r'))
            wkt.pop_back();
        it = cache.emplace(file.string(), wkt).first;
    }
    return srsFromWkt(it->second.c_str());
}

}  // namespace

// ---- directory reading ---------------------------------------------------

TEST(TIFFDirectory, TypeSizes) {
    const std::pair<uint16_t, uint32_t> cases[] = {
        {1, 1}, {2, 1}, {6, 1}, {7, 1}, {3, 2}, {8, 2}, {4, 4}, {9, 4}, {11, 4}, {13, 4},
        {5, 8}, {10, 8}, {12, 8}, {16, 8}, {17, 8}, {18, 8}, {0, 0}, {14, 0}, {19, 0}};
    for (auto [type, size] : cases)
        EXPECT_EQ(getTIFFTypeSize(type), size) << type;
}

TEST(TIFFDirectory, SwapReversesEachValueAndRationalHalves) {
    uint8_t rational[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    swapTIFFValues(qxtiff::kRational, 1, rational);
    EXPECT_EQ(std::vector<uint8_t>(rational, rational + 8), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}));
    uint8_t shorts[4] = {1, 2, 3, 4};
    swapTIFFValues(qxtiff::kShort, 2, shorts);
    EXPECT_EQ(std::vector<uint8_t>(shorts, shorts + 4), (std::vector<uint8_t>{2, 1, 4, 3}));
    uint8_t bytes[2] = {1, 2};
    swapTIFFValues(qxtiff::kByte, 2, bytes);
    EXPECT_EQ(bytes[0], 1);
}

// Two SHORTs live in the value field, three (five in BigTIFF, whose field
// holds four) at an offset; the reader goes on
// right after the 12- or 20-byte entry; a repeated tag keeps the later entry.
TEST(TIFFDirectory, ReadsInlineAndOffsetValuesInEveryLayout) {
    for (bool be : {false, true}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "bigEndian " << be << " bigTIFF " << big);
            TiffBytes t(be, big);
            const uint64_t dirOffset = big ? 16 : 8;
            const uint64_t entrySize = big ? 20 : 12;
            const uint64_t valuesAt = dirOffset + (big ? 8 : 2) + 4 * entrySize + (big ? 8 : 4);
            t.header(dirOffset);
            t.entryCount(4);
            t.shortsInField(300, {7, 9});
            const std::vector<uint16_t> offsetValues =
                big ? std::vector<uint16_t>{11, 12, 13, 14, 15} : std::vector<uint16_t>{11, 12, 13};
            t.entry(301, qxtiff::kShort, offsetValues.size(), valuesAt);
            t.shortsInField(302, {1});
            t.shortsInField(302, {2});
            t.num(0, big ? 8 : 4);  // next directory
            ASSERT_EQ(t.size(), valuesAt);
            for (uint16_t v : offsetValues)
                t.num(v, 2);

            QXITIFFDirectory directory;
            ASSERT_EQ(readDirectory(t.bytes(), directory), qxs::kSuccess);
            EXPECT_EQ(directory.getEntryCount(), 3u);
            EXPECT_EQ(shortsOf(directory.findTag(300)), (std::vector<uint16_t>{7, 9}));
            EXPECT_EQ(shortsOf(directory.findTag(301)), offsetValues);
            EXPECT_EQ(shortsOf(directory.findTag(302)), (std::vector<uint16_t>{2}));
            EXPECT_EQ(directory.findTag(303), nullptr);
        }
    }
}

TEST(TIFFDirectory, BadInputAnswersItsStatus) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        QXStatusCode expected;
    };
    auto classic = [](auto build) {
        TiffBytes t(false, false);
        build(t);
        return t.bytes();
    };
    auto bigTiff = [](auto build) {
        TiffBytes t(true, true);
        build(t);
        return t.bytes();
    };
    const Case cases[] = {
        {"empty", {}, qxs::kBadTiffIfdRead},
        {"mixed byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, qxs::kFailure},
        {"IM", {'I', 'M'}, qxs::kFailure},
        {"version 44", {'I', 'I', 44, 0, 8, 0, 0, 0}, qxs::kFailure},
        {"BigTIFF offset size 4", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, qxs::kFailure},
        {"BigTIFF reserved not 0", {'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}, qxs::kFailure},
        {"truncated header", {'I', 'I', 42, 0, 8, 0}, qxs::kBadTiffIfdRead},
        {"directory offset past the end", classic([](TiffBytes& t) { t.header(4000); }), qxs::kBadTiffIfdRead},
        {"directory offset beyond 2^63", bigTiff([](TiffBytes& t) { t.header(~uint64_t(0)); }),
         qxs::kBadTiffIfdRead},
        {"entry count larger than the file", classic([](TiffBytes& t) {
             t.header(8);
             t.entryCount(65535);
             t.shortsInField(256, {1});
         }), qxs::kBadTiffIfdRead},
        {"absurd BigTIFF entry count", bigTiff([](TiffBytes& t) {
             t.header(16);
             t.entryCount(uint64_t(1) << 60);
         }), qxs::kBadTiffIfdRead},
        {"truncated directory", classic([](TiffBytes& t) {
             t.header(8);
             t.entryCount(2);
             t.shortsInField(256, {1});
             t.num(257, 2);
         }), qxs::kBadTiffIfdRead},
        {"value offset past the end", classic([](TiffBytes& t) {
             t.header(8);
             t.entryCount(1);
             t.entry(33550, qxtiff::kDouble, 3, 100000);
             t.num(0, 4);
         }), qxs::kBadTiffIfdRead},
        {"absurd value count", classic([](TiffBytes& t) {
             t.header(8);
             t.entryCount(1);
             t.entry(273, qxtiff::kLong, 0xFFFFFFFFu, 8);
             t.num(0, 4);
         }), qxs::kBadTiffIfdRead},
        {"absurd BigTIFF value count", bigTiff([](TiffBytes& t) {
             t.header(16);
             t.entryCount(1);
             t.entry(273, qxtiff::kLong8, uint64_t(1) << 62, 16);
             t.num(0, 8);
         }), qxs::kBadTiffIfdRead},
        {"values running past the end", classic([](TiffBytes& t) {
             t.header(8);
             t.entryCount(1);
             t.entry(34737, qxtiff::kAscii, 40, 20);
             t.num(0, 4);
             t.num(0x41414141, 4);
         }), qxs::kBadTiffIfdRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXITIFFDirectory directory;
        EXPECT_EQ(readDirectory(c.bytes, directory), c.expected);
    }
}

TEST(TIFFDirectory, UnknownTypeKeepsNoValues) {
    TiffBytes t(false, false);
    t.header(8);
    t.entryCount(1);
    t.entry(40000, 99, 1000000, 0xFFFFFFF0u);
    t.num(0, 4);
    QXITIFFDirectory directory;
    ASSERT_EQ(readDirectory(t.bytes(), directory), qxs::kSuccess);
    ASSERT_NE(directory.findTag(40000), nullptr);
    EXPECT_EQ(directory.findTag(40000)->getByteSize(), 0u);
}

// ---- GeoKey list -----------------------------------------------------------

namespace {

void insertEntry(QXITIFFDirectory& d, uint16_t tag, uint16_t type, uint64_t count, const void* v) {
    ASSERT_EQ(d.insert(QXITIFFDirectoryEntry::create(tag, type, count, v)), qxs::kSuccess);
}

}  // namespace

TEST(GeoKeyList, HeaderCountIsBoundedByTheEntry) {
    QXITIFFDirectory d;
    // Header announces 10 keys, the entry holds room for 3.
    const uint16_t keys[16] = {1, 1, 0, 10, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32611};
    insertEntry(d, qxgeotiff::kGeoKeyDirectoryTag, qxtiff::kShort, 16, keys);
    QXIGeoKeyList list;
    ASSERT_EQ(list.readFromDirectory(d), qxs::kSuccess);
    EXPECT_EQ(list.getKeyCount(), 3u);
    ASSERT_NE(list.find(3072), nullptr);
    EXPECT_EQ(list.find(3072)->shorts()[0], 32611);
}

TEST(GeoKeyList, ReadsParametersAndWritesThemBack) {
    QXITIFFDirectory d;
    const uint16_t keys[] = {1, 1, 0, 3, 1024, 0, 1, 1, 2049, 34737, 7, 0, 2057, 34736, 1, 1};
    const double doubles[] = {1.5, 6378137.0};
    const char ascii[] = "WGS 84|";
    insertEntry(d, qxgeotiff::kGeoKeyDirectoryTag, qxtiff::kShort, std::size(keys), keys);
    insertEntry(d, qxgeotiff::kGeoDoubleParamsTag, qxtiff::kDouble, 2, doubles);
    insertEntry(d, qxgeotiff::kGeoAsciiParamsTag, qxtiff::kAscii, sizeof ascii, ascii);
    QXIGeoKeyList list;
    ASSERT_EQ(list.readFromDirectory(d), qxs::kSuccess);
    ASSERT_EQ(list.getKeyCount(), 3u);
    EXPECT_STREQ(list.find(2049)->text(), "WGS 84");
    EXPECT_EQ(list.find(2049)->count, 7);
    EXPECT_EQ(list.find(2057)->doubles()[0], 6378137.0);

    QXITIFFDirectory out;
    ASSERT_EQ(list.writeToDirectory(out), qxs::kSuccess);
    EXPECT_EQ(shortsOf(out.findTag(qxgeotiff::kGeoKeyDirectoryTag)),
              (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 1, 2049, 34737, 7, 0, 2057, 34736, 1, 0}));
    const QXITIFFDirectoryEntry* text = out.findTag(qxgeotiff::kGeoAsciiParamsTag);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getCount(), 8u);
    EXPECT_STREQ(reinterpret_cast<const char*>(text->getValues()), "WGS 84|");
    EXPECT_EQ(out.findTag(qxgeotiff::kGeoDoubleParamsTag)->getCount(), 1u);

    QXIGeoKeyList again;
    ASSERT_EQ(again.readFromDirectory(out), qxs::kSuccess);
    EXPECT_EQ(again.getKeyCount(), 3u);
    EXPECT_STREQ(again.find(2049)->text(), "WGS 84");
}

TEST(GeoKeyList, KeysThatCannotBeServedFail) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        uint16_t doubleType, asciiType;
        QXStatusCode expected;
    };
    const Case cases[] = {
        {"location in the key directory", {1, 1, 0, 1, 1024, 34735, 1, 0}, qxtiff::kDouble, qxtiff::kAscii,
         qxs::kFailure},
        {"unknown location", {1, 1, 0, 1, 1024, 999, 1, 0}, qxtiff::kDouble, qxtiff::kAscii, qxs::kFailure},
        {"double range outside", {1, 1, 0, 1, 2057, 34736, 2, 1}, qxtiff::kDouble, qxtiff::kAscii,
         qxs::kFailure},
        {"ascii range outside", {1, 1, 0, 1, 2049, 34737, 9, 0}, qxtiff::kDouble, qxtiff::kAscii,
         qxs::kFailure},
        {"ascii of count 0", {1, 1, 0, 1, 2049, 34737, 0, 0}, qxtiff::kDouble, qxtiff::kAscii, qxs::kFailure},
        {"double params of type FLOAT", {1, 1, 0, 1, 2057, 34736, 1, 0}, qxtiff::kFloat, qxtiff::kAscii,
         qxs::kBadGeoTiffDirectory},
        {"ascii params of type BYTE", {1, 1, 0, 1, 2049, 34737, 2, 0}, qxtiff::kDouble, qxtiff::kByte,
         qxs::kBadGeoTiffDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXITIFFDirectory d;
        const double doubles[2] = {1, 2};
        const char ascii[] = "WGS 84|";
        insertEntry(d, qxgeotiff::kGeoKeyDirectoryTag, qxtiff::kShort, c.keys.size(), c.keys.data());
        insertEntry(d, qxgeotiff::kGeoDoubleParamsTag, c.doubleType, 2, doubles);
        insertEntry(d, qxgeotiff::kGeoAsciiParamsTag, c.asciiType, sizeof ascii, ascii);
        QXIGeoKeyList list;
        EXPECT_EQ(list.readFromDirectory(d), c.expected);
    }
}

TEST(GeoKeyList, KeyDirectoryOfWrongTypeIsBadFormat) {
    QXITIFFDirectory d;
    const uint32_t keys[8] = {1, 1, 0, 1, 1024, 0, 1, 1};
    insertEntry(d, qxgeotiff::kGeoKeyDirectoryTag, qxtiff::kLong, 8, keys);
    QXIGeoKeyList list;
    EXPECT_EQ(list.readFromDirectory(d), qxs::kBadGeoTiffDirectory);
    QXText wkt;
    EXPECT_EQ(wktFromGeoTIFFDirectory(d, wkt), qxs::kBadGeoTiffDirectory);
    EXPECT_EQ(wkt, nullptr);
    int count = 0;
    void* values = nullptr;
    EXPECT_EQ(tiffDirectoryGetField(&d, qxgeotiff::kGeoKeyDirectoryTag, &count, &values), 0);
}

// ---- libgeotiff tag access -------------------------------------------------

TEST(GeoTIFFTagMethods, FieldTypesAndAsciiTermination) {
    QXITIFFDirectory d;
    EXPECT_EQ(tiffDirectoryFieldType(&d, 33550), TYPE_DOUBLE);
    EXPECT_EQ(tiffDirectoryFieldType(&d, 34736), TYPE_DOUBLE);
    EXPECT_EQ(tiffDirectoryFieldType(&d, 34735), TYPE_SHORT);
    EXPECT_EQ(tiffDirectoryFieldType(&d, 34737), TYPE_ASCII);
    EXPECT_EQ(tiffDirectoryFieldType(&d, 256), TYPE_UNKNOWN);

    // ASCII parameters without their NUL still reach libgeotiff terminated.
    insertEntry(d, qxgeotiff::kGeoAsciiParamsTag, qxtiff::kAscii, 3, "ab|");
    int count = 0;
    char* text = nullptr;
    ASSERT_EQ(tiffDirectoryGetField(&d, qxgeotiff::kGeoAsciiParamsTag, &count, &text), 1);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(text, "ab|");
    freeGeoTIFFFieldCopy(text);

    const double scale[3] = {2, 2, 0};
    EXPECT_EQ(tiffDirectorySetField(&d, qxgeotiff::kModelPixelScaleTag, 3, const_cast<double*>(scale)), 1);
    EXPECT_EQ(d.findTag(qxgeotiff::kModelPixelScaleTag)->getType(), qxtiff::kDouble);
    EXPECT_EQ(tiffDirectorySetField(&d, 256, 1, const_cast<double*>(scale)), 0);
    EXPECT_EQ(d.findTag(256), nullptr);
}

// ---- WKT from files that GDAL wrote ----------------------------------------

TEST_F(GdalFixtures, KeysGiveTheSpatialReferenceGdalReads) {
    for (const Projection& p : kProjections) {
        for (const Layout& l : kLayouts) {
            SCOPED_TRACE(std::string(p.name) + " " + l.name);
            const fs::path file = make(p, l);
            QXITIFFDirectory directory;
            auto stream = memoryStream(fileBytes(file));
            ASSERT_EQ(directory.read(*stream), qxs::kSuccess);
            QXText wkt;
            ASSERT_EQ(wktFromGeoTIFFDirectory(directory, wkt), qxs::kSuccess);
            ASSERT_NE(wkt, nullptr);

            OGRSpatialReferenceH ours = srsFromWkt(wkt.get());
            OGRSpatialReferenceH gdal = gdalSrsOf(file);
            EXPECT_TRUE(OSRIsSame(ours, gdal)) << wkt.get();
            if (p.epsg != 0) {
                ASSERT_NE(OSRGetAuthorityCode(ours, nullptr), nullptr) << wkt.get();
                EXPECT_EQ(std::atoi(OSRGetAuthorityCode(ours, nullptr)), p.epsg);
            }
            OSRDestroySpatialReference(ours);
            OSRDestroySpatialReference(gdal);
        }
    }
}

TEST_F(GdalFixtures, WktWrittenAsKeysReadsBackTheSame) {
    for (const Projection& p : kProjections) {
        SCOPED_TRACE(p.name);
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRSetFromUserInput(srs, p.srs), OGRERR_NONE);
        char* wkt = nullptr;
        ASSERT_EQ(OSRExportToWkt(srs, &wkt), OGRERR_NONE);

        QXITIFFDirectory directory;
        ASSERT_EQ(geoTIFFDirectoryFromWkt(wkt, directory), qxs::kSuccess);
        ASSERT_NE(directory.findTag(qxgeotiff::kGeoKeyDirectoryTag), nullptr);
        QXText back;
        ASSERT_EQ(wktFromGeoTIFFDirectory(directory, back), qxs::kSuccess);
        ASSERT_NE(back, nullptr);
        OGRSpatialReferenceH again = srsFromWkt(back.get());
        EXPECT_TRUE(OSRIsSame(srs, again)) << back.get();
        OSRDestroySpatialReference(again);
        VSIFree(wkt);
        OSRDestroySpatialReference(srs);
    }
}

// ---- directory <-> metadata ----------------------------------------------------

namespace {

// A directory with one SHORT key per pair and the given model tags.
void addKeys(QXITIFFDirectory& d, std::vector<std::pair<uint16_t, uint16_t>> keys) {
    std::vector<uint16_t> rows = {1, 1, 0, uint16_t(keys.size())};
    for (auto [id, value] : keys)
        rows.insert(rows.end(), {id, 0, 1, value});
    insertEntry(d, qxgeotiff::kGeoKeyDirectoryTag, qxtiff::kShort, rows.size(), rows.data());
}

void addScaleAndTie(QXITIFFDirectory& d, std::vector<double> scale, std::vector<double> tie) {
    insertEntry(d, qxgeotiff::kModelPixelScaleTag, qxtiff::kDouble, scale.size(), scale.data());
    insertEntry(d, qxgeotiff::kModelTiepointTag, qxtiff::kDouble, tie.size(), tie.data());
}

QXIGeoCoord geoOf(const QXIMetadataDatabase& db) {
    QXIGeoCoord geo;
    bool found = false;
    EXPECT_EQ(geo.readFromMetadata(db, found), qxs::kSuccess);
    EXPECT_TRUE(found);
    return geo;
}

std::vector<double> doublesOf(const QXITIFFDirectory& d, uint16_t tag) {
    const QXITIFFDirectoryEntry* e = d.findTag(tag);
    if (e == nullptr)
        return {};
    const auto* p = reinterpret_cast<const double*>(e->getValues());
    return std::vector<double>(p, p + e->getCount());
}

}  // namespace

TEST(GeoTIFFMetadata, ShortKeyGivesNumberAndNameRecords) {
    QXITIFFDirectory d;
    addKeys(d, {{1024, 1}});
    QXIMetadataDatabase db;
    ASSERT_EQ(geoTIFFDirectoryToMetadata(d, db), qxs::kSuccess);
    const QXIMetadataRecord* num = nullptr;
    ASSERT_EQ(db.getRecordByName("GEOTIFF_NUM::1024::GTModelTypeGeoKey", num), qxs::kSuccess);
    EXPECT_EQ(num->getDataType(), QXI_METADATA_DATATYPE_UINT16);
    uint32_t count = 0;
    const auto* values = static_cast<const uint16_t*>(num->getVectorData(count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(values[0], 1);
    const QXIMetadataRecord* name = nullptr;
    ASSERT_EQ(db.getRecordByName("GEOTIFF_CHAR::GTModelTypeGeoKey", name), qxs::kSuccess);
    EXPECT_STREQ(*static_cast<const char* const*>(name->getScalarData()), GTIFValueName(geokey_t(1024), 1));
    EXPECT_TRUE(hasGeoTIFFMetadata(db));
    // Without model tags there is no position.
    EXPECT_FALSE(db.containsNumber(QXI_TAG_IMAGE_XY_ORIGIN));
}

// The position is of the first pixel's centre: pixel-is-area tags give the
// corner and move by half a pixel, pixel-is-point tags give the centre.
TEST(GeoTIFFMetadata, HalfPixelRuleBothWays) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> keys;
        double x, y;
    };
    const Case cases[] = {
        {"no raster type", {{1024, 1}, {3072, 32611}}, 500001, 3999999},
        {"pixel is area", {{1024, 1}, {1025, 1}, {3072, 32611}}, 500001, 3999999},
        {"pixel is point", {{1024, 1}, {1025, 2}, {3072, 32611}}, 500000, 4000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXITIFFDirectory d;
        addKeys(d, c.keys);
        addScaleAndTie(d, {2, 2, 0}, {0, 0, 0, 500000, 4000000, 0});
        QXIMetadataDatabase db;
        ASSERT_EQ(geoTIFFDirectoryToMetadata(d, db), qxs::kSuccess);
        const QXIGeoCoord geo = geoOf(db);
        EXPECT_DOUBLE_EQ(geo.getXOrigin(), c.x);
        EXPECT_DOUBLE_EQ(geo.getYOrigin(), c.y);
        EXPECT_DOUBLE_EQ(geo.getXResolution(), 2);
        double yResolution = 0;
        ASSERT_EQ(QXIMetadataAccessor(&db).getScalar(QXI_TAG_IMAGE_Y_RESOLUTION, yResolution), qxs::kSuccess);
        EXPECT_DOUBLE_EQ(yResolution, 2);
        ASSERT_NE(geo.getWKT(), nullptr);

        QXITIFFDirectory back;
        ASSERT_EQ(metadataToGeoTIFFDirectory(db, back), qxs::kSuccess);
        EXPECT_EQ(doublesOf(back, qxgeotiff::kModelPixelScaleTag), (std::vector<double>{2, 2, 0}));
        EXPECT_EQ(doublesOf(back, qxgeotiff::kModelTiepointTag),
                  (std::vector<double>{0, 0, 0, 500000, 4000000, 0}));
        QXIGeoKeyList keys;
        ASSERT_EQ(keys.readFromDirectory(back), qxs::kSuccess);
        EXPECT_EQ(keys.getKeyCount(), c.keys.size());
    }
}

TEST(GeoTIFFMetadata, TransformationMatrixGivesRotations) {
    QXITIFFDirectory d;
    addKeys(d, {{1024, 1}, {1025, 2}, {3072, 32611}});
    const double m[16] = {2, 0.5, 0, 1000, 0.25, -3, 0, 2000, 0, 0, 0, 0, 0, 0, 0, 1};
    insertEntry(d, qxgeotiff::kModelTransformationTag, qxtiff::kDouble, 16, m);
    QXIMetadataDatabase db;
    ASSERT_EQ(geoTIFFDirectoryToMetadata(d, db), qxs::kSuccess);
    const QXIGeoCoord geo = geoOf(db);
    EXPECT_DOUBLE_EQ(geo.getXOrigin(), 1000);
    EXPECT_DOUBLE_EQ(geo.getYOrigin(), 2000);
    EXPECT_DOUBLE_EQ(geo.getXRotation(), 0.5);
    EXPECT_DOUBLE_EQ(geo.getYRotation(), 0.25);

    QXITIFFDirectory back;
    ASSERT_EQ(metadataToGeoTIFFDirectory(db, back), qxs::kSuccess);
    EXPECT_EQ(doublesOf(back, qxgeotiff::kModelTransformationTag), std::vector<double>(m, m + 16));
    EXPECT_EQ(back.findTag(qxgeotiff::kModelPixelScaleTag), nullptr);
}

TEST(GeoTIFFMetadata, KeysWithoutACoordinateSystemGiveNoWkt) {
    QXITIFFDirectory d;
    addKeys(d, {{1025, 1}});
    addScaleAndTie(d, {1, 1, 0}, {0, 0, 0, 10, 20, 0});
    QXIMetadataDatabase db;
    ASSERT_EQ(geoTIFFDirectoryToMetadata(d, db), qxs::kSuccess);
    EXPECT_EQ(geoOf(db).getWKT(), nullptr);
    EXPECT_FALSE(db.containsNumber(QXI_TAG_IMAGE_WKT));
    EXPECT_DOUBLE_EQ(geoOf(db).getXOrigin(), 10.5);
}

TEST(GeoTIFFMetadata, UnknownEpsgCodeGivesNoWkt) {
    QXITIFFDirectory d;
    addKeys(d, {{1024, 1}, {3072, 65000}});
    QXText wkt;
    EXPECT_EQ(wktFromGeoTIFFDirectory(d, wkt), qxs::kFailure);
    EXPECT_EQ(wkt, nullptr);
    addScaleAndTie(d, {1, 1, 0}, {0, 0, 0, 10, 20, 0});
    QXIMetadataDatabase db;
    ASSERT_EQ(geoTIFFDirectoryToMetadata(d, db), qxs::kSuccess);
    EXPECT_EQ(geoOf(db).getWKT(), nullptr);
}

TEST(GeoTIFFMetadata, BadKeyLocationFailsTheConversion) {
    QXITIFFDirectory d;
    const uint16_t rows[] = {1, 1, 0, 1, 1024, 34735, 1, 0};
    insertEntry(d, qxgeotiff::kGeoKeyDirectoryTag, qxtiff::kShort, 8, rows);
    QXIMetadataDatabase db;
    EXPECT_EQ(geoTIFFDirectoryToMetadata(d, db), qxs::kFailure);
}

TEST(GeoTIFFMetadata, KeysWinOverWktAndGeoRecordsBecomeKeys) {
    QXIMetadataDatabase db;
    QXIMetadataEditor editor(&db);
    const uint16_t model = 1, pcs = 32611;
    const char* wkt4326 = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                          "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    ASSERT_EQ(editor.setScalar("GEO::ModelTypeGeoKey", QXI_METADATA_DATATYPE_UINT16, &model), qxs::kSuccess);
    ASSERT_EQ(editor.setScalar("GEOTIFF_NUM::3072", QXI_METADATA_DATATYPE_UINT16, &pcs), qxs::kSuccess);
    ASSERT_EQ(editor.setScalar(QXI_TAG_IMAGE_WKT, QXI_METADATA_DATATYPE_ASCII, &wkt4326), qxs::kSuccess);
    QXText wkt;
    ASSERT_EQ(wktFromGeoTIFFMetadata(db, wkt), qxs::kSuccess);
    ASSERT_NE(wkt, nullptr);
    OGRSpatialReferenceH srs = srsFromWkt(wkt.get());
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "32611");
    OSRDestroySpatialReference(srs);

    // A record of a type that cannot be a key fails.
    const float bad = 1.0f;
    ASSERT_EQ(editor.setScalar("GEOTIFF_NUM::2057::GeogSemiMajorAxisGeoKey", QXI_METADATA_DATATYPE_FLOAT32, &bad),
              qxs::kSuccess);
    QXITIFFDirectory d;
    EXPECT_EQ(metadataToGeoTIFFDirectory(db, d), qxs::kFailure);
}

TEST(GeoTIFFMetadata, WktAloneBecomesKeys) {
    QXIMetadataDatabase db;
    const char* wkt = nullptr;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRImportFromEPSG(srs, 32733), OGRERR_NONE);
    char* text = nullptr;
    ASSERT_EQ(OSRExportToWkt(srs, &text), OGRERR_NONE);
    wkt = text;
    ASSERT_EQ(QXIMetadataEditor(&db).setScalar(QXI_TAG_IMAGE_WKT, QXI_METADATA_DATATYPE_ASCII, &wkt),
              qxs::kSuccess);
    EXPECT_FALSE(hasGeoTIFFMetadata(db));
    QXText back;
    ASSERT_EQ(wktFromGeoTIFFMetadata(db, back), qxs::kSuccess);
    ASSERT_NE(back, nullptr);
    OGRSpatialReferenceH again = srsFromWkt(back.get());
    EXPECT_TRUE(OSRIsSame(srs, again));
    OSRDestroySpatialReference(again);
    VSIFree(text);
    OSRDestroySpatialReference(srs);
}

TEST(GeoTIFFMetadata, UnconfirmedEpsgAuthorityIsDropped) {
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRImportFromEPSG(utm, 32611), OGRERR_NONE);
    char* confirmed = nullptr;
    ASSERT_EQ(OSRExportToWkt(utm, &confirmed), OGRERR_NONE);
    // The same text with another false easting still claims EPSG 32611.
    std::string altered = confirmed;
    const size_t at = altered.find("\"false_easting\",500000");
    ASSERT_NE(at, std::string::npos);
    altered.replace(at, 22, "\"false_easting\",400000");

    QXText kept, dropped;
    ASSERT_EQ(dropUnconfirmedEpsgAuthority(confirmed, kept), qxs::kSuccess);
    ASSERT_EQ(dropUnconfirmedEpsgAuthority(altered.c_str(), dropped), qxs::kSuccess);
    OGRSpatialReferenceH a = srsFromWkt(kept.get());
    OGRSpatialReferenceH b = srsFromWkt(dropped.get());
    EXPECT_STREQ(OSRGetAuthorityCode(a, nullptr), "32611");
    EXPECT_EQ(OSRGetAuthorityCode(b, nullptr), nullptr) << dropped.get();
    EXPECT_DOUBLE_EQ(OSRGetProjParm(b, SRS_PP_FALSE_EASTING, 0, nullptr), 400000);
    OSRDestroySpatialReference(a);
    OSRDestroySpatialReference(b);
    VSIFree(confirmed);
    OSRDestroySpatialReference(utm);
}

// A real file's keys and model tags become the position and WKT that GDAL
// reads from it, whatever the byte order, TIFF flavour and raster type.
TEST_F(GdalFixtures, FileBecomesMetadataGdalAgreesWith) {
    for (const Projection& p : kProjections) {
        for (const Layout& l : kLayouts) {
            SCOPED_TRACE(std::string(p.name) + " " + l.name);
            const fs::path file = make(p, l);
            QXITIFFDirectory directory;
            auto stream = memoryStream(fileBytes(file));
            ASSERT_EQ(directory.read(*stream), qxs::kSuccess);
            QXIMetadataDatabase db;
            ASSERT_EQ(geoTIFFDirectoryToMetadata(directory, db), qxs::kSuccess);
            const QXIGeoCoord geo = geoOf(db);
            // The centre of the first pixel, for area and point files alike.
            EXPECT_NEAR(geo.getXOrigin(), p.ulx + 0.5 * p.res, 1e-9 * std::max(1.0, std::abs(p.ulx)));
            EXPECT_NEAR(geo.getYOrigin(), p.uly - 0.5 * p.res, 1e-9 * std::max(1.0, std::abs(p.uly)));
            EXPECT_DOUBLE_EQ(geo.getXResolution(), p.res);
            EXPECT_DOUBLE_EQ(geo.getYResolution(), -p.res);
            int32_t rasterType = 0;
            ASSERT_EQ(QXIMetadataAccessor(&db).getInteger("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", rasterType),
                      qxs::kSuccess);
            EXPECT_EQ(rasterType, l.pixelIsPoint ? 2 : 1);

            ASSERT_NE(geo.getWKT(), nullptr);
            OGRSpatialReferenceH ours = srsFromWkt(geo.getWKT());
            OGRSpatialReferenceH gdal = gdalSrsOf(file);
            EXPECT_TRUE(OSRIsSame(ours, gdal));
            OSRDestroySpatialReference(ours);
            OSRDestroySpatialReference(gdal);

            // And back: the same model tags as the file's.
            QXITIFFDirectory back;
            ASSERT_EQ(metadataToGeoTIFFDirectory(db, back), qxs::kSuccess);
            const auto tie = doublesOf(back, qxgeotiff::kModelTiepointTag);
            const auto fileTie = doublesOf(directory, qxgeotiff::kModelTiepointTag);
            ASSERT_EQ(tie.size(), 6u);
            ASSERT_EQ(fileTie.size(), 6u);
            EXPECT_NEAR(tie[3], fileTie[3], 1e-9 * std::max(1.0, std::abs(fileTie[3])));
            EXPECT_NEAR(tie[4], fileTie[4], 1e-9 * std::max(1.0, std::abs(fileTie[4])));
        }
    }
}
