// Tests of IGEOLO and BLOCKA corner parsing and of the geo position fitted to
// the corners: hand cases for the text forms and the fit's three rules, and
// NITF files written by GDAL at test time, whose geotransform and CRS (as
// GDAL reads them back) are the oracle.
#include "nitf/NitfCornerCoordinates.h"

#include "filters/QXILinearSolver.h"
#include "framework/QXIGeoCoord.h"
#include "support/TestPaths.h"
#include "support/nitf/GdalNitfFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Repeats one 15-character corner text four times to make the 60-character IGEOLO field; the
// ShortText case passes a single corner to show that 15 characters alone are refused.
std::string four(const std::string& corner) { return corner + corner + corner + corner; }

// Converts degrees, minutes and seconds to decimal degrees: dms(32, 24, 18) = 32 + 24/60 + 18/3600
// = 32.405.
double dms(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

// ---- IGEOLO parsing ----------------------------------------------------

struct IgeoloCase {
    const char* name;
    char icords;
    std::string igeolo;
    QXStatusCode status;
    // The expected corner 0 is given as latitude or northing first, then longitude or easting.
    // Failure rows leave these at zero, and they are not compared.
    double y0, x0;  // corner 0 on success
    // The expected zone. UTM 'S' rows expect a positive zone, while MGRS rows in the southern
    // hemisphere expect it negated (-33).
    int32_t zone;
};

class ParseIgeolo : public ::testing::TestWithParam<IgeoloCase> {};

TEST_P(ParseIgeolo, ScansWholeOrFailsUntouched) {
    const IgeoloCase& c = GetParam();
    Nitf::CornerCoordinates corners;
    // Corner 2 and the zone are seeded with sentinels, so the test can show that a failing parse
    // writes nothing to its outputs.
    corners.corner[2] = {7.0, 8.0};  // a failure must leave this alone
    int32_t zone = 99;
    EXPECT_EQ(Nitf::parseIGEOLO(c.icords, c.igeolo, corners, zone), c.status);
    if (c.status == qxs::kSuccess) {
        EXPECT_DOUBLE_EQ(corners.corner[0].y, c.y0);
        EXPECT_DOUBLE_EQ(corners.corner[0].x, c.x0);
        EXPECT_EQ(zone, c.zone);
    } else {
        EXPECT_EQ(corners.corner[2].y, 7.0);
        EXPECT_EQ(corners.corner[2].x, 8.0);
        // On failure, corner 0 must still be at its default of zero. Corners scanned before the
        // bad one must therefore not be written either.
        EXPECT_EQ(corners.corner[0].y, 0.0);
        EXPECT_EQ(zone, 99);
    }
}

// A UTM corner that the UtmNorth row expects to read as zone 11, easting 500015 and northing
// 3599985.
const std::string kUtm11 = "115000153599985";
// An MGRS corner with zero offsets inside its square. The MgrsSouthWestCorner row expects it to
// land on northing 3600000 and easting 400000.
const std::string kMgrs11 = "11SMS0000000000";

// Each row is named by its name field through the lambda at the end. Latitude91 and Longitude181
// build one out-of-range first corner and append three valid corners (four(...).substr(15) drops
// the first 15 of the 60 characters). This keeps the text at full length, so only the range check
// can fail.
INSTANTIATE_TEST_SUITE_P(
    Corners, ParseIgeolo,
    ::testing::Values(
        IgeoloCase{"DmsNorthWest", 'G', four("322418N1173015W"), 0, dms(32, 24, 18), -dms(117, 30, 15), 0},
        IgeoloCase{"DmsSouthEastLowerCase", 'G', four("322418s1173015e"), 0, -dms(32, 24, 18), dms(117, 30, 15), 0},
        IgeoloCase{"GeocentricKeepsTextValues", 'C', four("100000N0200000E"), 0, 10.0, 20.0, 0},
        IgeoloCase{"Decimal", 'D', four("+10.500-020.500"), 0, 10.5, -20.5, 0},
        IgeoloCase{"UtmNorth", 'N', four(kUtm11), 0, 3599985.0, 500015.0, 11},
        IgeoloCase{"UtmSouthZone", 'S', four("335000156999985"), 0, 6999985.0, 500015.0, 33},
        IgeoloCase{"MgrsSouthWestCorner", 'U', four(kMgrs11), 0, 3600000.0, 400000.0, 11},
        IgeoloCase{"MgrsSouthernZoneNegative", 'U', four("33HUD0000000000"), 0, 6300000.0, 300000.0, -33},
        // Decimal degrees under G (as written beside BLOCKA) do not scan.
        IgeoloCase{"DecimalUnderG", 'G', four("+32.499-117.499"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"DmsUnderD", 'D', four("322418N1173015W"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"BadHemisphere", 'G', four("322418X1173015W"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"BlankSeconds", 'G', four("3224  N1173015W"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"TrailingJunk", 'D', four("+10.5x0-020.500"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"ExponentInDecimal", 'D', four("+1.0e01-020.500"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"ShortText", 'D', "+10.500-020.500", qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"UtmZonesDiffer", 'N', kUtm11 + kUtm11 + "125000153599985" + kUtm11, qxs::kUnsupportedIgeolo,
                   0, 0, 0},
        IgeoloCase{"UtmZoneZero", 'N', four("005000153599985"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"UtmZone61", 'S', four("615000153599985"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"UtmSignedEasting", 'N', four("11-00015359998"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"MgrsZones11And12", 'U', kMgrs11 + kMgrs11 + "12SWB0000000000" + kMgrs11,
                   qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"MgrsHemispheresDiffer", 'U', kMgrs11 + "11HMS0000000000" + kMgrs11 + kMgrs11,
                   qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"MgrsGarbage", 'U', four("11SZZ00000#0000"), qxs::kMgrsConversion, 0, 0, 0},
        IgeoloCase{"MgrsPolar", 'U', four("ZAB000000000000"), qxs::kUnsupportedIgeolo, 0, 0, 0},
        IgeoloCase{"Latitude91", 'G', "910000N0000000E" + four("000000N0000000E").substr(15),
                   qxs::kCoordinateReprojection, 0, 0, 0},
        IgeoloCase{"Longitude181", 'D', "+00.000+181.000" + four("+00.000+000.000").substr(15),
                   qxs::kCoordinateReprojection, 0, 0, 0},
        IgeoloCase{"UnknownIcords", 'X', four("+10.500-020.500"), qxs::kUnsupportedIgeolo, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A blank ICORDS means the file has no corners. The call succeeds even with an empty IGEOLO, and
// it leaves the corners and zone as they were.
TEST(ParseIgeoloBlank, BlankIcordsChangesNothing) {
    Nitf::CornerCoordinates corners;
    corners.corner[1] = {1.0, 2.0};
    int32_t zone = 5;
    EXPECT_EQ(Nitf::parseIGEOLO(' ', "", corners, zone), 0);
    EXPECT_EQ(corners.corner[1].x, 2.0);
    EXPECT_EQ(zone, 5);
}

// ---- BLOCKA locations --------------------------------------------------

struct BlockaCase {
    const char* name;
    std::string location;
    QXStatusCode status;
    // The expected location on success; failure rows leave it at zero, and it is not compared.
    double y, x;
};

class ParseBlocka : public ::testing::TestWithParam<BlockaCase> {};

TEST_P(ParseBlocka, Forms) {
    const BlockaCase& c = GetParam();
    // Seeded with -1 so the test can show that a failing parse leaves both outputs untouched. A
    // successful parse must write the expected values.
    double y = -1.0, x = -1.0;
    EXPECT_EQ(Nitf::parseBLOCKACorner(c.location, y, x), c.status);
    EXPECT_DOUBLE_EQ(y, c.status == 0 ? c.y : -1.0);
    EXPECT_DOUBLE_EQ(x, c.status == 0 ? c.x : -1.0);
}

// The DMS form keeps hundredths of a second: "03.04" is 3.04 s, that is dms(1, 2, 3) plus 4/360000
// of a degree. Both forms are 21 characters. A location that mixes DMS and decimal, or is blank or
// short, is refused, and a latitude of 95 fails the range check instead.
INSTANTIATE_TEST_SUITE_P(
    Locations, ParseBlocka,
    ::testing::Values(BlockaCase{"Dms", "N322418.50W1173015.00", 0, dms(32, 24, 18.5), -dms(117, 30, 15)},
                      BlockaCase{"DmsSouthEast", "S010203.04E0050607.08", 0, -(dms(1, 2, 3) + 4 / 360000.0),
                                 dms(5, 6, 7) + 8 / 360000.0},
                      BlockaCase{"Decimal", "+10.500000-20.5000000", 0, 10.5, -20.5},
                      BlockaCase{"DecimalNotWhole", "+10.5000x0-20.5000000", qxs::kUnsupportedIgeolo, 0, 0},
                      BlockaCase{"MixedForms", "N322418.50-117.50000", qxs::kUnsupportedIgeolo, 0, 0},
                      BlockaCase{"Blank", std::string(21, ' '), qxs::kUnsupportedIgeolo, 0, 0},
                      BlockaCase{"Short", "N322418.50W1173015", qxs::kUnsupportedIgeolo, 0, 0},
                      BlockaCase{"OutOfRange", "+95.000000+020.000000", qxs::kCoordinateReprojection, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// applyBLOCKACorners succeeds without change for UTM ICORDS or any blank location. A single bad
// location fails the whole call before any corner is written. Only a full set of four good
// locations under a degree ICORDS replaces the corners.
TEST(ApplyBlocka, DegreesOnlyAllFourOrNone) {
    // The order is first row first column, first row last column, last row last column, then last
    // row first column, the same order that expectLikeGdal passes from BLOCKA's fields.
    const std::array<std::string_view, 4> good = {"N322959.80W1172500.19", "N322959.80W1172400.19",
                                                  "N322859.80W1172400.19", "N322859.80W1172500.19"};
    Nitf::CornerCoordinates corners;
    corners.corner[0] = {1.0, 2.0};

    // UTM corners are metres: BLOCKA's degrees cannot replace them.
    EXPECT_EQ(Nitf::applyBLOCKACorners('N', good, corners), 0);
    EXPECT_EQ(corners.corner[0].y, 1.0);

    // A blank location (no location given) replaces nothing.
    auto blank = good;
    const std::string blanks(21, ' ');
    blank[2] = blanks;
    EXPECT_EQ(Nitf::applyBLOCKACorners('G', blank, corners), 0);
    EXPECT_EQ(corners.corner[0].y, 1.0);

    // A bad last location leaves the first three alone too.
    auto bad = good;
    bad[3] = "X322859.80W1172500.19";
    // The bad hemisphere letter is in the fourth location, so a reader that wrote corners as it
    // went would already have replaced the first three.
    EXPECT_EQ(Nitf::applyBLOCKACorners('D', bad, corners), qxs::kUnsupportedIgeolo);
    EXPECT_EQ(corners.corner[0].y, 1.0);

    EXPECT_EQ(Nitf::applyBLOCKACorners('G', good, corners), 0);
    EXPECT_DOUBLE_EQ(corners.corner[0].y, dms(32, 29, 59.8));
    // Corner 1 takes its longitude from the second location, W1172400.19.
    EXPECT_DOUBLE_EQ(corners.corner[1].x, -dms(117, 24, 0.19));
    EXPECT_DOUBLE_EQ(corners.corner[2].y, dms(32, 28, 59.8));
    EXPECT_DOUBLE_EQ(corners.corner[3].x, -dms(117, 25, 0.19));
}

// ---- the fit -----------------------------------------------------------

Nitf::CornerCoordinates cornersOf(std::initializer_list<Nitf::CornerPoint> points) {
    Nitf::CornerCoordinates c;
    // Points are {y, x} pairs: {10, 20} yields an x origin of 20 and a y origin of 10 in the tests
    // below.
    std::copy(points.begin(), points.end(), c.corner.begin());
    return c;
}

// Compares each term of the fit with a relative tolerance of 1e-9. Origins get an absolute floor
// of 1e-12 so that a zero origin can be compared. Rotations are scaled by the larger resolution,
// because an expected rotation of zero has no scale of its own.
void expectGeo(const QXIGeoCoord& g, double xo, double yo, double xr, double yr, double xrot, double yrot) {
    const double scale = std::max(std::fabs(xr), std::fabs(yr));
    EXPECT_NEAR(g.getXOrigin(), xo, 1e-9 * std::fabs(xo) + 1e-12);
    EXPECT_NEAR(g.getYOrigin(), yo, 1e-9 * std::fabs(yo) + 1e-12);
    EXPECT_NEAR(g.getXResolution(), xr, 1e-9 * std::fabs(xr));
    EXPECT_NEAR(g.getYResolution(), yr, 1e-9 * std::fabs(yr));
    EXPECT_NEAR(g.getXRotation(), xrot, 1e-9 * std::max(std::fabs(xrot), scale));
    EXPECT_NEAR(g.getYRotation(), yrot, 1e-9 * std::max(std::fabs(yrot), scale));
}

// When all four corners are one point there is no extent to fit. The expected values split a
// default extent over the pixel count, not the count minus one: 0.001 degree under D (0.001/1000 =
// 1e-6 and 0.001/500 = 2e-6) and one arc-second under G.
TEST(ComputeGeoCoord, CollapsedCornersTakeTheDefaultExtent) {
    const auto same = cornersOf({{10, 20}, {10, 20}, {10, 20}, {10, 20}});
    QXIGeoCoord g;
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('D', same, 0, g, 1000, 500), 0);
    expectGeo(g, 20, 10, 1e-6, -2e-6, 0, 0);
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('G', same, 0, g, 1000, 500), 0);
    expectGeo(g, 20, 10, 1.0 / 3600 / 1000, -1.0 / 3600 / 500, 0, 0);
    // The CRS text must be set on this path too.
    ASSERT_NE(g.getWKT(), nullptr);
}

// A single row has no height, so the fit falls back to the collapsed rule. The width of 1 is
// divided over 101 columns, giving 1/101, and the row step of -1 is one unit over the one row.
TEST(ComputeGeoCoord, OneRowImageTakesTheCollapsedRule) {
    const auto row = cornersOf({{10, 20}, {10, 21}, {10, 21}, {10, 20}});
    QXIGeoCoord g;
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('N', row, 11, g, 101, 1), 0);
    expectGeo(g, 20, 10, 1.0 / 101, -1.0, 0, 0);
}

// Corners sit at pixel centres, so a step is the extent over count minus one: 1/(101-1) = 0.01.
// The origin is the centre of pixel (0,0).
TEST(ComputeGeoCoord, RectangleThroughPixelCentres) {
    // 101 pixel centres from 20 to 21: a step of 0.01.
    const auto rect = cornersOf({{10, 20}, {10, 21}, {9, 21}, {9, 20}});
    QXIGeoCoord g;
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('D', rect, 0, g, 101, 101), 0);
    expectGeo(g, 20, 10, 0.01, -0.01, 0, 0);
}

TEST(ComputeGeoCoord, RotatedParallelogram) {
    // Columns step (0.02, 0.01), rows step (0.005, -0.03); 51 x 41 pixels.
    const double x0 = 5, y0 = 40;
    const auto c = cornersOf({{y0, x0},
                              {y0 + 50 * 0.01, x0 + 50 * 0.02},
                              {y0 + 50 * 0.01 - 40 * 0.03, x0 + 50 * 0.02 + 40 * 0.005},
                              {y0 - 40 * 0.03, x0 + 40 * 0.005}});
    QXIGeoCoord g;
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('D', c, 0, g, 51, 41), 0);
    // xrot is x per row (0.005) and yrot is y per column (0.01), so the argument order is
    // per-column x, per-row y, per-row x, per-column y.
    expectGeo(g, x0, y0, 0.02, -0.03, 0.005, 0.01);
}

// Least squares of an affine map over the unit square's corners has a closed
// form: each coefficient averages the two edges that measure it.
TEST(ComputeGeoCoord, NonParallelogramFitsLeastSquaresAlsoOnHugeImages) {
    // These UTM corners form no parallelogram, so no affine map hits all four and the fit must be
    // least squares. The 400001-pixel size checks that a large divisor keeps the same relative
    // accuracy.
    const auto c = cornersOf({{4000000, 500000}, {4000100, 700000}, {3700000, 710000}, {3800000, 495000}});
    for (uint32_t size : {11u, 400001u}) {
        const double last = size - 1.0;
        const double x[4] = {500000, 700000, 710000, 495000}, y[4] = {4000000, 4000100, 3700000, 3800000};
        auto fit = [&](const double* v, double& perColumn, double& perRow, double& origin) {
            // For x with size 11, perColumn is ((700000-500000)+(710000-495000))/2/10 = 20750. The
            // origin is (3*500000+700000-710000+495000)/4 = 496250.
            perColumn = ((v[1] - v[0]) + (v[2] - v[3])) / 2 / last;
            perRow = ((v[3] - v[0]) + (v[2] - v[1])) / 2 / last;
            origin = (3 * v[0] + v[1] - v[2] + v[3]) / 4;
        };
        double xr, xrot, xo, yrot, yr, yo;
        fit(x, xr, xrot, xo);
        // Fitting the y values gives y per column first, so it fills yrot, and y per row fills yr.
        fit(y, yrot, yr, yo);
        QXIGeoCoord g;
        ASSERT_EQ(Nitf::computeGeoCoordFromCorners('N', c, 11, g, size, size), 0);
        SCOPED_TRACE(size);
        expectGeo(g, xo, yo, xr, yr, xrot, yrot);
    }
}

// Geocentric latitudes are converted to geodetic ones inside the fit. The caller's corners keep
// 45, and a second call on the same input gives an identical result.
TEST(ComputeGeoCoord, GeocentricLatitudesConvertOnACopy) {
    const auto c = cornersOf({{45, 10}, {45, 11}, {44, 11}, {44, 10}});
    QXIGeoCoord first, second;
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('C', c, 0, first, 11, 11), 0);
    EXPECT_EQ(c.corner[0].y, 45.0);
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('C', c, 0, second, 11, 11), 0);
    EXPECT_EQ(first, second);
    const double y0 = Nitf::geocentricToGeodeticLatitude(45), y3 = Nitf::geocentricToGeodeticLatitude(44);
    EXPECT_GT(y0, 45.1);
    // Each row spans (11-10)/10 = 0.1 of longitude. The row step comes from the converted
    // latitudes of corners 0 and 3 over ten rows.
    expectGeo(first, 10, y0, 0.1, (y3 - y0) / 10, 0, 0);
}

// Each failing call leaves the seeded geo position unchanged. UTM and MGRS need a zone (zero or
// -61 is refused; MGRS with zone 0 fails in reprojection), an unknown ICORDS is refused, and zero
// columns is a bad parameter. A blank ICORDS succeeds without writing.
TEST(ComputeGeoCoord, Failures) {
    const auto c = cornersOf({{1, 1}, {1, 2}, {0, 2}, {0, 1}});
    QXIGeoCoord g(1, 2, 3, 4, 5, 6, "keep");
    EXPECT_EQ(Nitf::computeGeoCoordFromCorners('U', c, 0, g, 10, 10), qxs::kCoordinateReprojection);
    EXPECT_EQ(Nitf::computeGeoCoordFromCorners('N', c, 0, g, 10, 10), qxs::kUnsupportedIgeolo);
    EXPECT_EQ(Nitf::computeGeoCoordFromCorners('U', c, -61, g, 10, 10), qxs::kUnsupportedIgeolo);
    EXPECT_EQ(Nitf::computeGeoCoordFromCorners('Q', c, 0, g, 10, 10), qxs::kUnsupportedIgeolo);
    EXPECT_EQ(Nitf::computeGeoCoordFromCorners('D', c, 0, g, 0, 10), qxs::kBadParameter);
    EXPECT_EQ(g, QXIGeoCoord(1, 2, 3, 4, 5, 6, "keep"));
    EXPECT_EQ(Nitf::computeGeoCoordFromCorners(' ', c, 0, g, 10, 10), 0);
    EXPECT_EQ(g, QXIGeoCoord(1, 2, 3, 4, 5, 6, "keep"));
}

// Adding one corner raises the solver's equation count by two.
TEST(AddCornerEquations, TwoRowsPerCorner) {
    QXIDenseLinearSystemSolver solver;
    ASSERT_EQ(solver.reset(6, 8), 0);
    ASSERT_EQ(Nitf::addCornerEquations(3, 4, 5, 6, solver), 0);
    EXPECT_EQ(solver.equationCount(), 2);
}

// ---- against GDAL ------------------------------------------------------

class GdalCorners : public ::testing::Test {
protected:
    // Runs once for the suite. It checks whether the GDAL helper can run and makes the scratch
    // directory that all tests here write into; TearDownTestSuite removes it.
    static void SetUpTestSuite() {
        s_available = qxtest::nitfFixtureAvailable();
        s_dir = qxtest::makeScratchDir("nitf-corners");
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    // Without the helper, each test fails instead of being skipped, so a missing dependency cannot
    // pass silently.
    void SetUp() override {
        if (!s_available)
            GTEST_FAIL() << "/usr/bin/python3 with osgeo (python3-gdal) is required";
    }

    // Parses GDAL's ICORDS and IGEOLO (and BLOCKA, when given), fits, and
    // compares with GDAL's geotransform; the CRS is queued for expectSameCrs.
    void expectLikeGdal(const fs::path& file, const qxtest::NitfFixtureResult& r, uint32_t ncols,
                               uint32_t nrows, bool useBlocka = false) {
        ASSERT_TRUE(r.ok) << r.output;
        const std::string icords = r.values.at("icords");
        ASSERT_EQ(icords.size(), 1u);
        Nitf::CornerCoordinates corners;
        int32_t zone = 0;
        // Parsing comes first. With BLOCKA the IGEOLO text must be refused, leaving the default
        // corners for BLOCKA to replace.
        const QXStatusCode parsed = Nitf::parseIGEOLO(icords[0], r.values.at("igeolo"), corners, zone);
        if (useBlocka) {
            // GDAL writes decimal degrees under "G" beside BLOCKA: no corners
            // from IGEOLO, but BLOCKA's replace them.
            EXPECT_EQ(parsed, qxs::kUnsupportedIgeolo);
            // The order first row first column, first row last column, last row last column, last
            // row first column fills corners 0 to 3.
            const std::array<std::string_view, 4> locations = {r.values.at("blocka_frfc"), r.values.at("blocka_frlc"),
                                                               r.values.at("blocka_lrlc"), r.values.at("blocka_lrfc")};
            ASSERT_EQ(Nitf::applyBLOCKACorners(icords[0], locations, corners), 0);
        } else {
            ASSERT_EQ(parsed, 0) << r.output;
        }
        QXIGeoCoord g;
        ASSERT_EQ(Nitf::computeGeoCoordFromCorners(icords[0], corners, zone, g, ncols, nrows), 0);
        const std::vector<double> gt = r.numbers("gt");
        ASSERT_EQ(gt.size(), 6u) << r.output;
        // GDAL's geotransform puts its origin at the outer corner of pixel (0,0), with gt[1] and
        // gt[2] as x per column and per row and gt[4] and gt[5] as y per column and per row.
        // Adding half a column step and half a row step moves the origin to that pixel's centre,
        // where the fit places it.
        expectGeo(g, gt[0] + (gt[1] + gt[2]) / 2, gt[3] + (gt[4] + gt[5]) / 2, gt[1], gt[5], gt[2], gt[4]);
        ASSERT_NE(g.getWKT(), nullptr);
        // Each file's CRS is queued under its name; expectSameCrs checks the queue once all files
        // of a test are done.
        m_crs.add(file.string(), g.getWKT());
    }

    void expectSameCrs() { m_crs.expectAllSame(); }

    qxtest::SameCrsQueue m_crs;

    // Asks the helper to write a geographic or projected NITF of the given EPSG code and size with
    // this geotransform. Any creation options are appended after the six numbers.
    static qxtest::NitfFixtureResult geo(const fs::path& file, int epsg, uint32_t ncols, uint32_t nrows,
                                         std::vector<double> gt, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"geo", file.string(), std::to_string(epsg), std::to_string(ncols),
                                         std::to_string(nrows)};
        for (double v : gt) {
            char text[40];
            // Seventeen significant digits let each double be read back exactly.
            std::snprintf(text, sizeof text, "%.17g", v);
            args.push_back(text);
        }
        args.insert(args.end(), options.begin(), options.end());
        return qxtest::runNitfFixture(args);
    }

    static bool s_available;
    static fs::path s_dir;
};
bool GdalCorners::s_available = false;
fs::path GdalCorners::s_dir;

struct GdalGeoCase {
    const char* name;
    int epsg;
    std::vector<double> gt;
    std::vector<std::string> options;
    const char* icords;  // what GDAL must have written
};

TEST_F(GdalCorners, WrittenByGdal) {
    // The last case asks for ICORDS=N on a geographic CRS, and the test expects GDAL to have
    // written G instead.
    const GdalGeoCase cases[] = {
        {"geographic", 4326, {-117.5, 0.001, 0, 32.5, 0, -0.002}, {}, "G"},
        {"decimal", 4326, {-117.5, 0.001, 0, 32.5, 0, -0.002}, {"ICORDS=D"}, "D"},
        {"rotated", 4326, {10.0, 0.002, 0.004, 50.0, 0.002, -0.004}, {"ICORDS=D"}, "D"},
        {"utm11north", 32611, {500000, 30, 0, 3600000, 0, -30}, {}, "N"},
        {"utm33south", 32733, {500000, 30, 0, 7000000, 0, -30}, {}, "S"},
        {"northOnGeographicFallsBack", 4326, {20, 0.001, 0, 40, 0, -0.001}, {"ICORDS=N"}, "G"},
    };
    for (const GdalGeoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = s_dir / (std::string(c.name) + ".ntf");
        // Every file is 7 columns by 5 rows, matching the sizes given to the fit.
        const auto r = geo(file, c.epsg, 7, 5, c.gt, c.options);
        ASSERT_TRUE(r.ok) << r.output;
        EXPECT_EQ(r.values.at("icords"), c.icords);
        expectLikeGdal(file, r, 7, 5);
    }
    expectSameCrs();
}

TEST_F(GdalCorners, PatchedMgrsAndGeocentricCorners) {
    struct Patch {
        const char* name;
        const char* icords;
        std::string igeolo;
    };
    // Each file is written as geographic, then its ICORDS and IGEOLO are overwritten by the
    // helper. GDAL's reading of the patched fields is the oracle, which gives MGRS and geocentric
    // cases that GDAL does not write itself.
    const Patch patches[] = {
        {"mgrs", "U", "11SMS000000000011SMS000600000011SMS000600004011SMS0000000040"},
        {"mgrsSouth", "U", "33HUD120005000033HUD120605000033HUD120604996033HUD1200049960"},
        {"geocentric", "C", "322956N1172958W322956N1172937W322928N1172937W322928N1172958W"},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        const fs::path file = s_dir / (std::string(p.name) + ".ntf");
        ASSERT_TRUE(geo(file, 4326, 7, 5, {-117.5, 0.001, 0, 32.5, 0, -0.002}).ok);
        const auto r = qxtest::runNitfFixture({"patch", file.string(), p.icords, p.igeolo});
        expectLikeGdal(file, r, 7, 5);
    }
    expectSameCrs();
}

TEST_F(GdalCorners, NonParallelogramMatchesNumpyLeastSquares) {
    const fs::path file = s_dir / "quad.ntf";
    // Four corner points given as x,y pairs that form no parallelogram, so GDAL's geotransform and
    // the helper's least-squares result both come from a fit.
    const auto r = qxtest::runNitfFixture(
        {"gcps", file.string(), "7", "5", "-117.5", "32.5", "-117.49", "32.5", "-117.488", "32.489", "-117.5", "32.49"});
    ASSERT_TRUE(r.ok) << r.output;
    expectLikeGdal(file, r, 7, 5);
    expectSameCrs();
    const std::vector<double> lsq = r.numbers("lstsq");  // x: origin, per column, per row; then y
    ASSERT_EQ(lsq.size(), 6u);
    Nitf::CornerCoordinates corners;
    int32_t zone = 0;
    ASSERT_EQ(Nitf::parseIGEOLO('D', r.values.at("igeolo"), corners, zone), 0);
    QXIGeoCoord g;
    ASSERT_EQ(Nitf::computeGeoCoordFromCorners('D', corners, zone, g, 7, 5), 0);
    // The least-squares terms share the geotransform's corner-based origin, so the same half-step
    // shift moves it to the centre of pixel (0,0).
    expectGeo(g, lsq[0] + (lsq[1] + lsq[2]) / 2, lsq[3] + (lsq[4] + lsq[5]) / 2, lsq[1], lsq[5], lsq[2], lsq[4]);
}

TEST_F(GdalCorners, BlockaFileOpensWithBlockaCorners) {
    const fs::path file = s_dir / "blocka.ntf";
    // The BLOCKA options give four DMS locations that differ from the geotransform's corners.
    // Passing useBlocka makes the fit use them, since GDAL writes decimal degrees under G beside
    // BLOCKA.
    const auto r = geo(file, 4326, 7, 5, {-117.5, 0.001, 0, 32.5, 0, -0.002},
                       {"BLOCKA_BLOCK_COUNT=1", "BLOCKA_BLOCK_INSTANCE_01=01", "BLOCKA_N_GRAY_01=00000",
                        "BLOCKA_L_LINES_01=00005", "BLOCKA_LAYOVER_ANGLE_01=000", "BLOCKA_SHADOW_ANGLE_01=000",
                        "BLOCKA_FRLC_LOC_01=N322959.80W1172400.19", "BLOCKA_LRLC_LOC_01=N322859.80W1172400.19",
                        "BLOCKA_LRFC_LOC_01=N322859.80W1172500.19", "BLOCKA_FRFC_LOC_01=N322959.80W1172500.19"});
    expectLikeGdal(file, r, 7, 5, true);
    expectSameCrs();
}

}  // namespace
