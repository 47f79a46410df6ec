// NitfCornerCoordinates.cpp - IGEOLO and BLOCKA corner parsing and the fit of
// a geo position to four corners.
#include "nitf/NitfCornerCoordinates.h"

#include "filters/QXILinearSolver.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXSpatialReferenceGuard.h"

#include <GeographicLib/MGRS.hpp>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>

namespace Nitf {
namespace {

constexpr double kPi = 3.141592653589793;
// Squared ratio of WGS84's semi-axes: turns tan(geocentric) into tan(geodetic).
constexpr double kGeocentricFactor = 1.0067394967565868;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The field [pos, pos + width) after its leading blanks; empty when the text
// is too short or the field is all blanks.
std::string_view fieldOf(std::string_view text, size_t pos, size_t width) {
    // A field that runs past the text's end reads as empty, so a short IGEOLO or BLOCKA text makes
    // the scanner fail instead of reading out of bounds.
    if (pos + width > text.size())
        return {};
    std::string_view field = text.substr(pos, width);
    // Only leading blanks are stripped, so a trailing blank is left in the field and the digit
    // check below rejects it.
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    return field;
}

// A fixed-width unsigned integer field that holds digits only (leading blanks
// allowed), as a whole.
bool scanInteger(std::string_view text, size_t pos, size_t width, int32_t& value) {
    const std::string_view field = fieldOf(text, pos, width);
    if (field.empty())
        return false;
    // The digit check rejects signs and blanks inside the field, which from_chars alone would not.
    for (char c : field)
        if (!isDigit(c))
            return false;
    // An out-of-range value makes from_chars report an error, and the end-pointer check demands
    // that the whole field was consumed.
    const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
    return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

// A fixed-width unsigned decimal field: digits with at most one point and at
// least one digit (leading blanks allowed), as a whole. No sign, no exponent:
// the formats carry signs in their own characters.
bool scanDecimal(std::string_view text, size_t pos, size_t width, double& value) {
    const std::string_view field = fieldOf(text, pos, width);
    // An empty or all-blank field has no digits, so it fails the digits check here.
    int points = 0, digits = 0;
    for (char c : field) {
        if (c == '.')
            ++points;
        else if (isDigit(c))
            ++digits;
        else
            return false;
    }
    if (digits == 0 || points > 1)
        return false;
    // The fixed format disables exponents, matching the character check above.
    const auto r = std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

// Degrees, minutes and seconds at pos with the given count of degree digits.
bool scanDms(std::string_view text, size_t pos, size_t degreeDigits, double& value) {
    int32_t degrees = 0, minutes = 0, seconds = 0;
    if (!scanInteger(text, pos, degreeDigits, degrees) || !scanInteger(text, pos + degreeDigits, 2, minutes) ||
        !scanInteger(text, pos + degreeDigits + 2, 2, seconds))
        return false;
    // For example "123456" with two degree digits gives 12 + 34/60 + 56/3600 = 12.582222 degrees;
    // the parts are not range-checked.
    value = degrees + minutes / 60.0 + seconds / 3600.0;
    return true;
}

bool inGeographicRange(const CornerPoint& p) {
    // The bounds are inclusive, and a NaN fails every comparison, so it counts as out of range.
    return p.y >= -90.0 && p.y <= 90.0 && p.x >= -180.0 && p.x <= 180.0;
}

QXStatusCode parseGeographicDms(std::string_view text, CornerPoint& p) {
    // In a 15-character corner, latitude ddmmss fills 0..5 and its hemisphere letter is at 6;
    // longitude dddmmss fills 7..13 and its letter is at 14. parseIGEOLO guarantees the length
    // before these indexes.
    const char ns = text[6], ew = text[14];
    if (std::string_view("NSns").find(ns) == std::string_view::npos ||
        std::string_view("EWew").find(ew) == std::string_view::npos)
        return qxs::kUnsupportedIgeolo;
    if (!scanDms(text, 0, 2, p.y) || !scanDms(text, 7, 3, p.x))
        return qxs::kUnsupportedIgeolo;
    if (ns == 'S' || ns == 's')
        p.y = -p.y;
    if (ew == 'W' || ew == 'w')
        p.x = -p.x;
    return qxs::kSuccess;
}

QXStatusCode parseDecimalDegrees(std::string_view text, CornerPoint& p) {
    // For example "+12.345-123.456" puts the latitude sign at 0, "12.345" at 1..6, the longitude
    // sign at 7 and "123.456" at 8..14.
    const char latSign = text[0], lonSign = text[7];
    if ((latSign != '+' && latSign != '-') || (lonSign != '+' && lonSign != '-'))
        return qxs::kUnsupportedIgeolo;
    if (!scanDecimal(text, 1, 6, p.y) || !scanDecimal(text, 8, 7, p.x))
        return qxs::kUnsupportedIgeolo;
    if (latSign == '-')
        p.y = -p.y;
    if (lonSign == '-')
        p.x = -p.x;
    return qxs::kSuccess;
}

QXStatusCode parseUtm(std::string_view text, CornerPoint& p, int32_t& zone) {
    // Zone is two digits at 0..1, easting six at 2..7 into x, and northing seven at 8..14 into y.
    if (!scanInteger(text, 0, 2, zone) || !scanDecimal(text, 2, 6, p.x) || !scanDecimal(text, 8, 7, p.y))
        return qxs::kUnsupportedIgeolo;
    return zone >= 1 && zone <= 60 ? qxs::kSuccess : qxs::kUnsupportedIgeolo;
}

// The south-west corner of the MGRS square, as the corner texts are read.
QXStatusCode parseMgrs(std::string_view text, CornerPoint& p, int32_t& zone) {
    // Trailing blanks are trimmed because an MGRS string shorter than the 15-character corner is
    // padded, and the library's reverse conversion would reject the blanks.
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int utmZone = 0, precision = 0;
    bool north = true;
    double x = 0.0, y = 0.0;
    try {
        // The last argument false asks the library for the square's corner rather than its centre,
        // giving the south-west corner.
        GeographicLib::MGRS::Reverse(std::string(text), utmZone, north, x, y, precision, false);
    } catch (const std::exception&) {
        return qxs::kMgrsConversion;
    }
    // "INV..." or a bare grid zone names no point.
    if (precision < 0 || !std::isfinite(x) || !std::isfinite(y))
        return qxs::kMgrsConversion;
    // Zone 0 is a polar (UPS) square, which no UTM zone describes.
    if (utmZone < 1 || utmZone > 60)
        return qxs::kUnsupportedIgeolo;
    p.x = x;
    p.y = y;
    // The hemisphere travels as the zone's sign, so parseIGEOLO's zone comparison also rejects
    // corners in different hemispheres.
    zone = north ? utmZone : -utmZone;
    return qxs::kSuccess;
}

bool isBlank(std::string_view text) {
    for (char c : text)
        if (c != ' ')
            return false;
    return true;
}

// hh of ddmmss.hh: the separator may be any character.
bool scanBlockaDms(std::string_view text, size_t pos, size_t degreeDigits, double& value) {
    int32_t hundredths = 0;
    // The hundredths start one character past the seconds, so the separator at pos + degreeDigits
    // + 4 is skipped unread.
    if (!scanDms(text, pos, degreeDigits, value) || !scanInteger(text, pos + degreeDigits + 5, 2, hundredths))
        return false;
    // Dividing hundredths of a second by 360000 gives degrees: for example 78 adds 0.78 / 3600 =
    // 0.000216667 degrees.
    value += hundredths / 360000.0;
    return true;
}

struct SrsDeleter {
    // The deleter destroys an OSR handle, and unique_ptr never calls it for a null pointer.
    void operator()(void* srs) const noexcept { OSRDestroySpatialReference(srs); }
};
using Srs = std::unique_ptr<void, SrsDeleter>;

class QuietGdalErrors {
public:
    // While the object lives, GDAL errors go to the quiet handler. The destructor pops it on every
    // exit path, and copying is deleted so each push has exactly one pop.
    QuietGdalErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdalErrors() { CPLPopErrorHandler(); }
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};

// The coordinate system of ICORDS as WKT; empty for an ICORDS without one.
QXStatusCode wktOfCorners(char icords, int32_t zone, std::string& wkt) {
    wkt.clear();
    int32_t utmZone = 0;
    bool north = true;
    switch (icords) {
    case 'G':
    case 'C':
    case 'D':
        break;
    case 'N':
    case 'S':
        utmZone = zone;
        north = icords == 'N';
        break;
    case 'U':
        // A zero zone carries no hemisphere sign, so no UTM zone can be chosen.
        if (zone == 0)
            return qxs::kCoordinateReprojection;
        utmZone = zone < 0 ? -zone : zone;
        north = zone > 0;
        break;
    default:
        return qxs::kUnsupportedIgeolo;
    }
    if (icords == 'N' || icords == 'S' || icords == 'U') {
        if (utmZone < 1 || utmZone > 60)
            return qxs::kUnsupportedIgeolo;
    }
    // srs owns the new reference until release() below hands it to wktFromSpatialReference, which
    // destroys it on every path.
    Srs srs(OSRNewSpatialReference(nullptr));
    if (!srs)
        return qxs::kOutOfMemory;
    {
        QuietGdalErrors quiet;
        if (utmZone != 0)
            OSRSetUTM(srs.get(), utmZone, north ? 1 : 0);
        OSRSetWellKnownGeogCS(srs.get(), "WGS84");
    }
    return wktFromSpatialReference(wkt, srs.release());
}

struct Affine {
    double xOrigin, yOrigin, xResolution, yResolution, xRotation, yRotation;
};

// Least-squares affine map of the four corners, solved over columns and rows
// scaled to [0, 1] and coordinates relative to corner 0 so that the system
// stays well conditioned whatever the image size and the coordinates' scale.
QXStatusCode fitCorners(const CornerCoordinates& c, double lastColumn, double lastRow, Affine& out) {
    QXIDenseLinearSystemSolver solver;
    // The system has six unknowns, and the four corners each add two equations. The first failing
    // status stops the remaining steps and is returned.
    QXStatusCode status = solver.reset(6, 8);
    const double x0 = c.corner[0].x, y0 = c.corner[0].y;
    // These are the unit-square positions of corners 0 to 3 in IGEOLO order, as (column, row).
    static constexpr double kUnit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4 && status == qxs::kSuccess; ++k)
        status = addCornerEquations(kUnit[k][0], kUnit[k][1], c.corner[k].x - x0, c.corner[k].y - y0, solver);
    double u[6] = {};
    if (status == qxs::kSuccess)
        status = solver.solve(u);
    if (status != qxs::kSuccess)
        return status;
    // By addCornerEquations' order, x = u0·col + u1·row + u2 and y = u3·col + u4·row + u5 in unit
    // columns and rows. Dividing u0 and u3 by lastColumn and u1 and u4 by lastRow turns them into
    // per-pixel steps, and the origin returns from corner-0-relative to absolute.
    out = {x0 + u[2], y0 + u[5], u[0] / lastColumn, u[4] / lastRow, u[1] / lastRow, u[3] / lastColumn};
    return qxs::kSuccess;
}

}  // namespace

double defaultCornerExtent(char icords) {
    switch (icords) {
    case 'C':
    case 'D':
        return 0.001;
    case 'G':
        return 1.0 / 3600.0;
    case 'N':
    case 'S':
    case 'U':
        return 1.0;
    default:
        return 0.0;
    }
}

QXStatusCode parseIGEOLO(char icords, std::string_view igeolo, CornerCoordinates& corners, int32_t& zone) {
    // A blank ICORDS means the image has no corners, so the outputs stay untouched.
    if (icords == ' ')
        return qxs::kSuccess;
    if (igeolo.size() < kIgeoloLength)
        return qxs::kUnsupportedIgeolo;
    // Parsing into local copies means that any failing corner returns before corners or zone are
    // written.
    CornerCoordinates parsed;
    int32_t parsedZone = 0;
    for (size_t i = 0; i < 4; ++i) {
        const std::string_view text = igeolo.substr(i * kIgeoloCornerLength, kIgeoloCornerLength);
        CornerPoint& p = parsed.corner[i];
        int32_t cornerZone = 0;
        QXStatusCode status;
        switch (icords) {
        case 'G':
        case 'C':
            status = parseGeographicDms(text, p);
            break;
        case 'D':
            status = parseDecimalDegrees(text, p);
            break;
        case 'N':
        case 'S':
            status = parseUtm(text, p, cornerZone);
            break;
        case 'U':
            status = parseMgrs(text, p, cornerZone);
            break;
        default:
            status = qxs::kUnsupportedIgeolo;
            break;
        }
        if (status != qxs::kSuccess)
            return status;
        if (icords == 'G' || icords == 'C' || icords == 'D') {
            if (!inGeographicRange(p))
                return qxs::kCoordinateReprojection;
        } else if (i == 0) {
            // For N, S and U the zone of corner 0 becomes the reference that the later corners
            // must match.
            parsedZone = cornerZone;
        } else if (cornerZone != parsedZone) {
            // One fit cannot span two zones.
            return qxs::kUnsupportedIgeolo;
        }
    }
    corners = parsed;
    if (icords == 'N' || icords == 'S' || icords == 'U')
        zone = parsedZone;
    else
        zone = 0;
    return qxs::kSuccess;
}

bool isBlankBLOCKALocation(std::string_view location) { return isBlank(location); }

QXStatusCode parseBLOCKACorner(std::string_view location, double& y, double& x) {
    if (location.size() < kBlockaLocationLength)
        return qxs::kUnsupportedIgeolo;
    const char latMark = location[0], lonMark = location[10];
    CornerPoint p;
    // Both forms share the 21-character width: in the DMS form the latitude "ddmmss.hh" sits at
    // 1..9 and the longitude at 11..20; in the decimal form the latitude has 9 characters at 1..9
    // and the longitude 10 characters at 11..20. Each hemisphere mark sits at 0 or 10.
    if ((latMark == 'N' || latMark == 'S') && (lonMark == 'E' || lonMark == 'W')) {
        if (!scanBlockaDms(location, 1, 2, p.y) || !scanBlockaDms(location, 11, 3, p.x))
            return qxs::kUnsupportedIgeolo;
        if (latMark == 'S')
            p.y = -p.y;
        if (lonMark == 'W')
            p.x = -p.x;
    } else if ((latMark == '+' || latMark == '-') && (lonMark == '+' || lonMark == '-')) {
        if (!scanDecimal(location, 1, 9, p.y) || !scanDecimal(location, 11, 10, p.x))
            return qxs::kUnsupportedIgeolo;
        if (latMark == '-')
            p.y = -p.y;
        if (lonMark == '-')
            p.x = -p.x;
    } else {
        return qxs::kUnsupportedIgeolo;
    }
    if (!inGeographicRange(p))
        return qxs::kCoordinateReprojection;
    y = p.y;
    x = p.x;
    return qxs::kSuccess;
}

QXStatusCode applyBLOCKACorners(char icords, const std::array<std::string_view, 4>& locations,
                                CornerCoordinates& corners) {
    if (icords != 'G' && icords != 'D')
        return qxs::kSuccess;
    // All four locations are checked for blanks before any is parsed, so a partial BLOCKA never
    // replaces some corners.
    for (const std::string_view location : locations)
        if (isBlank(location))
            return qxs::kSuccess;
    CornerCoordinates replaced;
    for (size_t i = 0; i < 4; ++i) {
        const QXStatusCode status = parseBLOCKACorner(locations[i], replaced.corner[i].y, replaced.corner[i].x);
        if (status != qxs::kSuccess)
            return status;
    }
    corners = replaced;
    return qxs::kSuccess;
}

double geocentricToGeodeticLatitude(double latitude) {
    // For example, a geocentric 45 degrees gives atan(1.0067395) ≈ 45.193 degrees geodetic. The
    // two are equal at 0 degrees.
    return std::atan(std::tan(latitude * kPi / 180.0) * kGeocentricFactor) * 180.0 / kPi;
}

QXStatusCode addCornerEquations(double column, double row, double x, double y, QXIDenseLinearSystemSolver& solver) {
    const double xRow[6] = {column, row, 1.0, 0.0, 0.0, 0.0};
    const double yRow[6] = {0.0, 0.0, 0.0, column, row, 1.0};
    QXStatusCode status = solver.addEquation(xRow, x);
    if (status == qxs::kSuccess)
        status = solver.addEquation(yRow, y);
    return status;
}

QXStatusCode wktFromSpatialReference(std::string& wkt, void* spatialReference) {
    // The handle is wrapped first, so even the guard and validation failures below destroy it.
    Srs srs(spatialReference);
    if (!srs)
        return qxs::kInvalidSrs;
    QXSpatialReferenceGuard guard;
    if (guard.status() != qxs::kSuccess)
        return guard.status();
    QuietGdalErrors quiet;
    if (OSRValidate(srs.get()) != OGRERR_NONE)
        return qxs::kInvalidSrs;
    char* text = nullptr;
    if (OSRExportToWkt(srs.get(), &text) != OGRERR_NONE || text == nullptr || text[0] == '\0') {
        VSIFree(text);
        return qxs::kInvalidSrs;
    }
    QXStatusCode status = qxs::kSuccess;
    // Copying the exported text can throw bad_alloc; catching it lets VSIFree still release GDAL's
    // string.
    try {
        wkt = text;
    } catch (const std::bad_alloc&) {
        status = qxs::kOutOfMemory;
    }
    VSIFree(text);
    return status;
}

QXStatusCode computeGeoCoordFromCorners(char icords, const CornerCoordinates& corners, int32_t zone, QXIGeoCoord& geo,
                                        uint32_t ncols, uint32_t nrows) {
    if (icords == ' ')
        return qxs::kSuccess;
    if (ncols == 0 || nrows == 0)
        return qxs::kBadParameter;
    std::string wkt;
    {
        // The guard lives only for the WKT construction; the braces end it before the affine
        // computation.
        QXSpatialReferenceGuard guard;
        if (guard.status() != qxs::kSuccess)
            return guard.status();
        const QXStatusCode status = wktOfCorners(icords, zone, wkt);
        if (status != qxs::kSuccess)
            return status;
    }

    // The 'C' latitude conversion works on this copy, so the caller's corners keep their parsed
    // values.
    CornerCoordinates c = corners;
    if (icords == 'C')
        for (CornerPoint& p : c.corner)
            p.y = geocentricToGeodeticLatitude(p.y);

    const double extent = defaultCornerExtent(icords);
    const double x0 = c.corner[0].x, y0 = c.corner[0].y;
    double dx[4], dy[4];
    for (int k = 1; k < 4; ++k) {
        dx[k] = c.corner[k].x - x0;
        dy[k] = c.corner[k].y - y0;
    }
    Affine a;
    // Corner 1 or corner 3 equal to corner 0 gives no direction along a row or column, and a
    // single row or column would make lastColumn or lastRow zero. Either way the map falls back to
    // an unrotated step of extent over the pixel count, with y decreasing down the rows.
    if ((dx[1] == 0.0 && dy[1] == 0.0) || (dx[3] == 0.0 && dy[3] == 0.0) || ncols == 1 || nrows == 1) {
        a = {x0, y0, extent / ncols, -extent / nrows, 0.0, 0.0};
    } else {
        // Corners are pixel centres: the first and last ones lie ncols - 1
        // columns and nrows - 1 rows apart.
        const double lastColumn = double(ncols) - 1.0, lastRow = double(nrows) - 1.0;
        const double xRes = dx[1] / lastColumn, yRot = dy[1] / lastColumn;
        const double xRot = dx[3] / lastRow, yRes = dy[3] / lastRow;
        // This accepts the corners as a parallelogram when corner 2 misses corner1 + corner3 −
        // corner0 by at most one pixel step. For example, corners (0,0), (10,0), (10,−5), (0,−5)
        // with ncols 11 and nrows 6 give a zero miss and the exact map {0, 0, 1, −1, 0, 0}.
        if (std::fabs(dx[2] - dx[1] - dx[3]) <= std::hypot(xRes, yRot) &&
            std::fabs(dy[2] - dy[1] - dy[3]) <= std::hypot(xRot, yRes)) {
            a = {x0, y0, xRes, yRes, xRot, yRot};
        } else {
            const QXStatusCode status = fitCorners(c, lastColumn, lastRow, a);
            if (status != qxs::kSuccess)
                return status;
        }
    }
    try {
        // The six numbers are set only after the WKT is accepted, so a throwing setWKT leaves
        // geo's transform unchanged and returns the exception's code.
        geo.setWKT(wkt.c_str());
    } catch (const QXUtilException& e) {
        return e.code;
    }
    geo.set(a.xOrigin, a.yOrigin, a.xResolution, a.yResolution, a.xRotation, a.yRotation);
    return qxs::kSuccess;
}

}  // namespace Nitf
