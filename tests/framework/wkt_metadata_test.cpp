// Tests of the WKT derivations from image metadata: every IMG:: projection
// family against a reference built with OGR's own setters, the units and
// State Plane tables, EPSG codes, and the order of the derivations.
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXWktFromMetadata.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

constexpr double kRad = 0.017453292519943295;  // radians per degree
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314140356;
const double kInvF = 1.0 / (1.0 - kB / kA);
constexpr const char* kSpheroid = "GRS 1980";

struct Srs {
    OGRSpatialReferenceH h = OSRNewSpatialReference(nullptr);
    Srs() = default;
    explicit Srs(const char* wkt) {
        char* text = const_cast<char*>(wkt);
        EXPECT_EQ(OSRImportFromWkt(h, &text), OGRERR_NONE) << wkt;
    }
    ~Srs() { OSRDestroySpatialReference(h); }
    Srs(const Srs&) = delete;
    Srs& operator=(const Srs&) = delete;
};

// An internal projection description with the common test parameters:
// standard parallels 29.5 and 45.5, origin latitude 23, central meridian
// -96 (all given in radians), false easting 1000 and northing 2000.
QXIImgProjectionParams params(int32_t number) {
    QXIImgProjectionParams p;
    p.internal = true;
    p.number = number;
    p.projectionName = "test projection";
    p.p[2] = 29.5 * kRad;
    p.p[3] = 45.5 * kRad;
    p.p[4] = -96.0 * kRad;
    p.p[5] = 23.0 * kRad;
    p.p[6] = 1000.0;
    p.p[7] = 2000.0;
    p.spheroidName = kSpheroid;
    p.semiMajorAxis = kA;
    p.semiMinorAxis = kB;
    return p;
}

// The reference: the same root, metre units and spheroid, with the
// projection set through OGR in degrees.
void expectSameAsReference(const QXIImgProjectionParams& pro,
                           const std::function<void(OGRSpatialReferenceH)>& setProjection) {
    QXIImgMapInfo map{pro.projectionName, nullptr};
    QXText wkt;
    ASSERT_EQ(wktFromImgProjection(&pro, &map, wkt), qxs::kSuccess);
    ASSERT_NE(wkt, nullptr);
    Srs ours(wkt.get());

    Srs ref;
    OSRSetProjCS(ref.h, pro.projectionName);
    OSRSetLinearUnits(ref.h, "Meter", 1.0);
    setProjection(ref.h);
    OSRSetGeogCS(ref.h, kSpheroid, kSpheroid, kSpheroid, kA, kInvF, nullptr, 0.0, nullptr, 0.0);
    // Both sides pass through WKT, so that only the content is compared.
    char* refWkt = nullptr;
    ASSERT_EQ(OSRExportToWkt(ref.h, &refWkt), OGRERR_NONE);
    Srs refFromWkt(refWkt);
    EXPECT_TRUE(OSRIsSame(ours.h, refFromWkt.h)) << "ours: " << wkt.get() << "\nreference: " << refWkt;
    VSIFree(refWkt);
}

void writeGeoPosition(QXIMetadataDatabase& db, const char* wkt = nullptr) {
    ASSERT_EQ(QXIGeoCoord(500000, 4000000, 2, -2, 0, 0, wkt).writeToMetadata(db), qxs::kSuccess);
}

}  // namespace

TEST(ImgProjection, EveryFamilyMatchesOgrSetters) {
    struct Case {
        int32_t number;
        std::function<void(QXIImgProjectionParams&)> adjust;
        std::function<void(OGRSpatialReferenceH)> reference;
    };
    const Case cases[] = {
        {3, nullptr, [](auto s) { OSRSetACEA(s, 29.5, 45.5, 23, -96, 1000, 2000); }},
        {4, nullptr, [](auto s) { OSRSetLCC(s, 29.5, 45.5, 23, -96, 1000, 2000); }},
        {5, nullptr, [](auto s) { OSRSetMercator(s, 23, -96, 1.0, 1000, 2000); }},
        {6, [](auto& p) { p.p[5] = 90 * kRad; }, [](auto s) { OSRSetPS(s, 90, -96, 1.0, 1000, 2000); }},
        {7, nullptr, [](auto s) { OSRSetPolyconic(s, 23, -96, 1000, 2000); }},
        {8, nullptr, [](auto s) { OSRSetEC(s, 29.5, 29.5, 23, -96, 1000, 2000); }},
        {8, [](auto& p) { p.p[8] = 1; }, [](auto s) { OSRSetEC(s, 29.5, 45.5, 23, -96, 1000, 2000); }},
        {9, [](auto& p) { p.p[2] = 0.9996; }, [](auto s) { OSRSetTM(s, 23, -96, 0.9996, 1000, 2000); }},
        {10, nullptr, [](auto s) { OSRSetStereographic(s, 23, -96, 1.0, 1000, 2000); }},
        {11, nullptr, [](auto s) { OSRSetLAEA(s, 23, -96, 1000, 2000); }},
        {12, nullptr, [](auto s) { OSRSetAE(s, 23, -96, 1000, 2000); }},
        {13, nullptr, [](auto s) { OSRSetGnomonic(s, 23, -96, 1000, 2000); }},
        {14, nullptr, [](auto s) { OSRSetOrthographic(s, 23, -96, 1000, 2000); }},
        {16, nullptr, [](auto s) { OSRSetSinusoidal(s, -96, 1000, 2000); }},
        {17, nullptr, [](auto s) { OSRSetEquirectangular(s, 23, -96, 1000, 2000); }},
        {18, nullptr, [](auto s) { OSRSetMC(s, 0, -96, 1000, 2000); }},
        {19, nullptr, [](auto s) { OSRSetVDG(s, -96, 1000, 2000); }},
        {20, [](auto& p) { p.p[2] = 0.9999; p.p[3] = 53.13 * kRad; p.p[12] = 1; },
         [](auto s) { OSRSetHOM(s, 23, -96, 53.13, 0.0, 0.9999, 1000, 2000); }},
        {1, [](auto& p) { p.zone = 11; p.p[3] = -1; }, [](auto s) { OSRSetUTM(s, 11, FALSE); }},
        {1, [](auto& p) { p.zone = 11; p.p[3] = 0; }, [](auto s) { OSRSetUTM(s, 11, TRUE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "projection number " << c.number);
        QXIImgProjectionParams p = params(c.number);
        if (c.adjust)
            c.adjust(p);
        expectSameAsReference(p, c.reference);
    }
}

TEST(ImgProjection, UtmHemisphereFollowsP3) {
    for (double p3 : {-1.0, 0.0, 1.0}) {
        QXIImgProjectionParams p = params(1);
        p.zone = 11;
        p.p[3] = p3;
        QXText wkt;
        ASSERT_EQ(wktFromImgProjection(&p, nullptr, wkt), qxs::kSuccess);
        Srs s(wkt.get());
        int north = -1;
        EXPECT_EQ(OSRGetUTMZone(s.h, &north), 11);
        EXPECT_EQ(north, p3 >= 0 ? 1 : 0) << p3;
    }
}

TEST(ImgProjection, StatePlaneZoneAndDatum) {
    EXPECT_EQ(statePlaneZoneOf(3101), 101);
    EXPECT_EQ(statePlaneZoneOf(9999), 0);
    EXPECT_EQ(statePlaneZoneOf(0), 2500);     // first of the pairs stored as 0
    EXPECT_EQ(statePlaneZoneOf(6051), 5201);  // first match wins

    struct Case {
        int32_t stored;
        double a, b;
        int zone;
        bool nad83;
    };
    const Case cases[] = {
        {3101, kA, kB, 101, true},
        {-406, kA, kB, 406, true},
        {3101, 6378206.4, 6356583.8, 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QXIImgProjectionParams p = params(2);
        p.zone = c.stored;
        p.semiMajorAxis = c.a;
        p.semiMinorAxis = c.b;
        QXText wkt;
        ASSERT_EQ(wktFromImgProjection(&p, nullptr, wkt), qxs::kSuccess);
        Srs ours(wkt.get());
        Srs ref;
        ASSERT_EQ(OSRSetStatePlaneWithUnits(ref.h, c.zone, c.nad83, "Meter", 1.0), OGRERR_NONE);
        EXPECT_TRUE(OSRIsSame(ours.h, ref.h)) << wkt.get();
        const char* datum = OSRGetAttrValue(ours.h, "DATUM", 0);
        ASSERT_NE(datum, nullptr);
        EXPECT_NE(std::string(datum).find(c.nad83 ? "1983" : "1927"), std::string::npos) << datum;
    }
}

TEST(ImgProjection, Units) {
    EXPECT_DOUBLE_EQ(getMetresPerUnit("miles"), 1609.344);
    EXPECT_DOUBLE_EQ(getMetresPerUnit("MI"), 1609.344);
    EXPECT_DOUBLE_EQ(getMetresPerUnit("FeEt"), 0.3048006096012192);
    EXPECT_DOUBLE_EQ(getMetresPerUnit("international_foot"), 0.3048);
    EXPECT_DOUBLE_EQ(getMetresPerUnit("furlong"), 1.0);
    EXPECT_DOUBLE_EQ(getMetresPerUnit(nullptr), 1.0);

    struct Case {
        const char* units;
        const char* expectedName;
        double factor;
    };
    const Case cases[] = {
        {"FEET", "FEET", 0.3048006096012192},
        {"furlong", "furlong", 1.0},
        {"miles", "miles", 1609.344},
        {nullptr, "Meter", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedName);
        QXIImgMapInfo map{"Local grid", c.units};
        QXText wkt;
        ASSERT_EQ(wktFromImgProjection(nullptr, &map, wkt), qxs::kSuccess);
        Srs s(wkt.get());
        EXPECT_TRUE(OSRIsLocal(s.h));
        EXPECT_STREQ(OSRGetAttrValue(s.h, "LOCAL_CS", 0), "Local grid");
        char* name = nullptr;
        EXPECT_DOUBLE_EQ(OSRGetLinearUnits(s.h, &name), c.factor);
        EXPECT_STREQ(name, c.expectedName);
    }
}

TEST(ImgProjection, SpheroidAxes) {
    // A sphere: inverse flattening 0, which GDAL reads as a sphere.
    QXIImgProjectionParams sphere = params(9);
    sphere.semiMajorAxis = sphere.semiMinorAxis = 6371000.0;
    QXText wkt;
    ASSERT_EQ(wktFromImgProjection(&sphere, nullptr, wkt), qxs::kSuccess);
    {
        Srs s(wkt.get());
        OGRErr err = OGRERR_NONE;
        EXPECT_EQ(OSRGetInvFlattening(s.h, &err), 0.0);
        EXPECT_DOUBLE_EQ(OSRGetSemiMinor(s.h, &err), 6371000.0);
    }
    // No axes: the defaults.
    QXIImgProjectionParams none = params(9);
    none.semiMajorAxis = none.semiMinorAxis = 0.0;
    ASSERT_EQ(wktFromImgProjection(&none, nullptr, wkt), qxs::kSuccess);
    Srs s(wkt.get());
    OGRErr err = OGRERR_NONE;
    EXPECT_DOUBLE_EQ(OSRGetSemiMajor(s.h, &err), 6378137.0);
    EXPECT_NEAR(OSRGetInvFlattening(s.h, &err), 1.0 / (1.0 - 6356752.3 / 6378137.0), 1e-6);
}

TEST(ImgProjection, RootChoices) {
    // Projection numbers without a projection of their own give a local system.
    for (int32_t number : {15, 21, -1}) {
        QXIImgProjectionParams p = params(number);
        QXText wkt;
        ASSERT_EQ(wktFromImgProjection(&p, nullptr, wkt), qxs::kSuccess) << number;
        Srs s(wkt.get());
        EXPECT_TRUE(OSRIsLocal(s.h)) << number;
    }
    // An external description is local whatever its number.
    QXIImgProjectionParams external = params(9);
    external.internal = false;
    QXText wkt;
    ASSERT_EQ(wktFromImgProjection(&external, nullptr, wkt), qxs::kSuccess);
    EXPECT_TRUE(OSRIsLocal(Srs(wkt.get()).h));
    // Number 0 is a geographic system of the spheroid.
    QXIImgProjectionParams geographic = params(0);
    ASSERT_EQ(wktFromImgProjection(&geographic, nullptr, wkt), qxs::kSuccess);
    EXPECT_TRUE(OSRIsGeographic(Srs(wkt.get()).h));
    // Neither parameters nor map information: nothing to build.
    EXPECT_EQ(wktFromImgProjection(nullptr, nullptr, wkt), qxs::kFailure);
    EXPECT_EQ(wkt, nullptr);
}

TEST(EpsgCode, KnownAndUnknownCodes) {
    QXText wkt;
    ASSERT_EQ(wktFromEpsgCode(32611, 0, 0, wkt), qxs::kSuccess);
    Srs ours(wkt.get());
    Srs ref;
    ASSERT_EQ(OSRImportFromEPSG(ref.h, 32611), OGRERR_NONE);
    EXPECT_TRUE(OSRIsSame(ours.h, ref.h));
    EXPECT_EQ(wktFromEpsgCode(65000, 0, 0, wkt), qxs::kInvalidDoqMetadata);
    EXPECT_EQ(wkt, nullptr);
}

TEST(ReadGeoCoordFromMetadata, DerivationOrder) {
    const uint16_t pcs = 32611, datum = 6326, units = 9001;
    auto epsgRecords = [&](QXIMetadataDatabase& db, bool all) {
        QXIMetadataEditor e(&db);
        ASSERT_EQ(e.setScalar(QXI_TAG_GEO_ProjectedCSTypeGeoKey, QXI_METADATA_DATATYPE_UINT16, &pcs), qxs::kSuccess);
        if (all) {
            ASSERT_EQ(e.setScalar(QXI_TAG_GEO_HORIZONTAL_DATUM, QXI_METADATA_DATATYPE_UINT16, &datum), qxs::kSuccess);
            ASSERT_EQ(e.setScalar(QXI_TAG_IMAGE_HORIZONTAL_UNITS, QXI_METADATA_DATATYPE_UINT16, &units),
                      qxs::kSuccess);
        }
    };
    auto derived = [](const QXIMetadataDatabase& db, bool expectFound = true) {
        QXIGeoCoord geo;
        bool found = false;
        EXPECT_EQ(readGeoCoordFromMetadata(db, geo, found), qxs::kSuccess);
        EXPECT_EQ(found, expectFound);
        return geo.getWKT() ? std::string(geo.getWKT()) : std::string();
    };
    auto authorityCode = [](const std::string& wkt) {
        Srs s(wkt.c_str());
        const char* code = OSRGetAuthorityCode(s.h, nullptr);
        return code ? std::string(code) : std::string();
    };

    {  // No geo tags: nothing found, nothing derived.
        QXIMetadataDatabase db;
        epsgRecords(db, true);
        EXPECT_EQ(derived(db, false), "");
    }
    {  // IMAGE::WKT stays.
        QXIMetadataDatabase db;
        writeGeoPosition(db, "LOCAL_CS[\"kept\"]");
        epsgRecords(db, true);
        EXPECT_EQ(derived(db), "LOCAL_CS[\"kept\"]");
    }
    {  // All three EPSG records.
        QXIMetadataDatabase db;
        writeGeoPosition(db);
        epsgRecords(db, true);
        EXPECT_EQ(authorityCode(derived(db)), "32611");
    }
    {  // The projected-CS record alone is not enough.
        QXIMetadataDatabase db;
        writeGeoPosition(db);
        epsgRecords(db, false);
        EXPECT_TRUE(hasEpsgMetadata(db));
        EXPECT_EQ(derived(db), "");
    }
    {  // GeoTIFF records come before the EPSG records.
        QXIMetadataDatabase db;
        writeGeoPosition(db);
        epsgRecords(db, true);
        const uint16_t model = 1, south = 32733;
        QXIMetadataEditor e(&db);
        ASSERT_EQ(e.setScalar("GEOTIFF_NUM::1024::GTModelTypeGeoKey", QXI_METADATA_DATATYPE_UINT16, &model),
                  qxs::kSuccess);
        ASSERT_EQ(e.setScalar("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", QXI_METADATA_DATATYPE_UINT16, &south),
                  qxs::kSuccess);
        EXPECT_EQ(authorityCode(derived(db)), "32733");
    }
    {  // IMG:: records: UTM zone 11 south from the gathered description.
        QXIMetadataDatabase db;
        writeGeoPosition(db);
        QXIMetadataEditor e(&db);
        const char* type = "Internal";
        const char* name = "UTM";
        const char* spheroid = "WGS 84";
        const int32_t number = 1, zone = 11;
        double p[15] = {};
        p[3] = -1;
        const double a = 6378137.0, b = 6356752.314245179, zero = 0.0;
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_PROJECTION_TYPE, QXI_METADATA_DATATYPE_ASCII, &type), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_PROJECTION_NAME, QXI_METADATA_DATATYPE_ASCII, &name), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_PROJECTION_NUMBER, QXI_METADATA_DATATYPE_SINT32, &number), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_PROJECTION_ZONE, QXI_METADATA_DATATYPE_SINT32, &zone), qxs::kSuccess);
        ASSERT_EQ(e.setVector(QXI_TAG_IMG_PROJECTION_PARAMETERS, QXI_METADATA_DATATYPE_FLOAT64, p, 15), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_SPHEROID_NAME, QXI_METADATA_DATATYPE_ASCII, &spheroid), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS, QXI_METADATA_DATATYPE_FLOAT64, &a), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS, QXI_METADATA_DATATYPE_FLOAT64, &b), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED, QXI_METADATA_DATATYPE_FLOAT64, &zero),
                  qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_SPHEROID_RADIUS, QXI_METADATA_DATATYPE_FLOAT64, &zero), qxs::kSuccess);
        ASSERT_TRUE(hasImgProjectionMetadata(db));
        const std::string wkt = derived(db);
        ASSERT_FALSE(wkt.empty());
        Srs s(wkt.c_str());
        int north = -1;
        EXPECT_EQ(OSRGetUTMZone(s.h, &north), 11);
        EXPECT_EQ(north, 0);
    }
    {  // IMG:: name and units alone: a local system of that name and units.
        QXIMetadataDatabase db;
        writeGeoPosition(db);
        QXIMetadataEditor e(&db);
        const char* name = "Site grid";
        const char* units = "feet";
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_PROJECTION_NAME, QXI_METADATA_DATATYPE_ASCII, &name), qxs::kSuccess);
        ASSERT_EQ(e.setScalar(QXI_TAG_IMG_HORIZONTAL_UNITS, QXI_METADATA_DATATYPE_ASCII, &units), qxs::kSuccess);
        const std::string wkt = derived(db);
        Srs s(wkt.c_str());
        EXPECT_TRUE(OSRIsLocal(s.h));
        EXPECT_STREQ(OSRGetAttrValue(s.h, "LOCAL_CS", 0), "Site grid");
        EXPECT_DOUBLE_EQ(OSRGetLinearUnits(s.h, nullptr), 0.3048006096012192);
    }
}
