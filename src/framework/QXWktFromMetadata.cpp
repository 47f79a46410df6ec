// QXWktFromMetadata.cpp - WKT derivations from EPSG codes and IMG::
// projection descriptions, and the order in which they are tried.
#include "framework/QXWktFromMetadata.h"

#include "framework/QXGeoTIFFMetadata.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataTag.h"
#include "framework/QXSpatialReferenceGuard.h"

#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kDefaultSemiMajor = 6378137.0;
constexpr double kDefaultSemiMinor = 6356752.3;

struct UnitRow {
    const char* name;
    double metres;
};

constexpr UnitRow kUnits[] = {
    {"meters", 1.0}, {"meter", 1.0}, {"m", 1.0},
    {"centimeters", 0.01}, {"centimeter", 0.01}, {"cm", 0.01},
    {"millimeters", 0.001}, {"millimeter", 0.001}, {"mm", 0.001},
    {"kilometers", 1000.0}, {"kilometer", 1000.0}, {"km", 1000.0},
    {"us_survey_feet", 0.3048006096012192}, {"us_survey_foot", 0.3048006096012192},
    {"feet", 0.3048006096012192}, {"foot", 0.3048006096012192}, {"ft", 0.3048006096012192},
    {"international_feet", 0.3048}, {"international_foot", 0.3048},
    {"inches", 0.0254000508001}, {"inch", 0.0254000508001}, {"in", 0.0254000508001},
    {"yards", 0.9144}, {"yard", 0.9144}, {"yd", 0.9144},
    // The statute mile.
    {"miles", 1609.344}, {"mile", 1609.344}, {"mi", 1609.344},
    {"modified_american_feet", 0.304812253}, {"modified_american_foot", 0.304812253},
    {"clarke_feet", 0.3047972651}, {"clarke_foot", 0.3047972651},
    {"indian_feet", 0.3047995142}, {"indian_foot", 0.3047995142},
};

// {stored zone number, State Plane zone}; searched in order, first match wins.
constexpr int32_t kStatePlaneZones[][2] = {
    {3101, 101}, {3126, 102}, {3151, 201}, {3176, 202}, {3201, 203}, {3226, 301}, {3251, 302},
    {3276, 401}, {3301, 402}, {3326, 403}, {3351, 404}, {3376, 405}, {3401, 406}, {3426, 407},
    {3451, 501}, {3476, 502}, {3501, 503}, {3526, 600}, {3551, 700}, {3601, 901}, {3626, 902},
    {3576, 903}, {3651, 1001}, {3676, 1002}, {3701, 1101}, {3726, 1102}, {3751, 1103}, {3776, 1201},
    {3801, 1202}, {3826, 1301}, {3851, 1302}, {3876, 1401}, {3901, 1402}, {3926, 1501}, {3951, 1502},
    {3976, 1601}, {4001, 1602}, {4026, 1701}, {4051, 1702}, {6426, 1703}, {4076, 1801}, {4101, 1802},
    {4126, 1900}, {4151, 2001}, {4176, 2002}, {4201, 2101}, {4226, 2102}, {4251, 2103}, {6351, 2111},
    {6376, 2112}, {6401, 2113}, {4276, 2201}, {4301, 2202}, {4326, 2203}, {4351, 2301}, {4376, 2302},
    {4401, 2401}, {4426, 2402}, {4451, 2403}, {0, 2500}, {4476, 2501}, {4501, 2502}, {4526, 2503},
    {0, 2600}, {4551, 2601}, {4576, 2602}, {4601, 2701}, {4626, 2702}, {4651, 2703}, {4676, 2800},
    {4701, 2900}, {4726, 3001}, {4751, 3002}, {4776, 3003}, {4801, 3101}, {4826, 3102}, {4851, 3103},
    {4876, 3104}, {4901, 3200}, {4926, 3301}, {4951, 3302}, {4976, 3401}, {5001, 3402}, {5026, 3501},
    {5051, 3502}, {5076, 3601}, {5101, 3602}, {5126, 3701}, {5151, 3702}, {5176, 3800}, {0, 3900},
    {5201, 3901}, {5226, 3902}, {5251, 4001}, {5276, 4002}, {5301, 4100}, {5326, 4201}, {5351, 4202},
    {5376, 4203}, {5401, 4204}, {5426, 4205}, {5451, 4301}, {5476, 4302}, {5501, 4303}, {5526, 4400},
    {5551, 4501}, {5576, 4502}, {5601, 4601}, {5626, 4602}, {5651, 4701}, {5676, 4702}, {5701, 4801},
    {5726, 4802}, {5751, 4803}, {5776, 4901}, {5801, 4902}, {5826, 4903}, {5851, 4904}, {6101, 5001},
    {6126, 5002}, {6151, 5003}, {6176, 5004}, {6201, 5005}, {6226, 5006}, {6251, 5007}, {6276, 5008},
    {6301, 5009}, {6326, 5010}, {5876, 5101}, {5901, 5102}, {5926, 5103}, {5951, 5104}, {5976, 5105},
    {6001, 5201}, {6026, 5200}, {6076, 5200}, {6051, 5201}, {6051, 5202}, {0, 5300}, {0, 5400},
};

struct SrsDeleter {
    void operator()(void* srs) const noexcept { OSRDestroySpatialReference(srs); }
};
using Srs = std::unique_ptr<void, SrsDeleter>;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The exported WKT of s as a text of ours; null when there is none.
QXStatusCode exportWkt(OGRSpatialReferenceH s, QXText& wkt, QXStatusCode failure) {
    char* text = nullptr;
    if (OSRExportToWkt(s, &text) != OGRERR_NONE || text == nullptr || text[0] == '\0') {
        VSIFree(text);
        return failure;
    }
    wkt = copyWktText(text);
    VSIFree(text);
    return wkt ? qxs::kSuccess : qxs::kOutOfMemory;
}

// Projection numbers that describe no projection: their system is local.
bool hasNoProjection(int32_t number) {
    return number == 15 || number > 20 || number < 0;
}

// The projection setter of an IMG:: projection number (the spheroid's
// geographic system is added afterwards when none results).
void setProjection(OGRSpatialReferenceH s, const QXIImgProjectionParams& pro, double semiMajor) {
    const double* p = pro.p;
    const double R = kDegreesPerRadian;
    const double fe = p[6], fn = p[7];
    switch (pro.number) {
    case 0:
        break;
    case 1:
        OSRSetUTM(s, pro.zone, p[3] >= 0.0);
        break;
    case 2: {
        const int zone = pro.zone < 0 ? -pro.zone : statePlaneZoneOf(pro.zone);
        char* unitsName = nullptr;
        const double factor = OSRGetLinearUnits(s, &unitsName);
        // The name belongs to s, which the setter rebuilds.
        const std::string units = orEmpty(unitsName);
        OSRSetStatePlaneWithUnits(s, zone, std::fabs(semiMajor - 6378137.0) < 1.0, units.c_str(), factor);
        break;
    }
    case 3:
        OSRSetACEA(s, p[2] * R, p[3] * R, p[5] * R, p[4] * R, fe, fn);
        break;
    case 4:
        OSRSetLCC(s, p[2] * R, p[3] * R, p[5] * R, p[4] * R, fe, fn);
        break;
    case 5:
        OSRSetMercator(s, p[5] * R, p[4] * R, 1.0, fe, fn);
        break;
    case 6:
        OSRSetPS(s, p[5] * R, p[4] * R, 1.0, fe, fn);
        break;
    case 7:
        OSRSetPolyconic(s, p[5] * R, p[4] * R, fe, fn);
        break;
    case 8:
        OSRSetEC(s, p[2] * R, (p[8] == 0.0 ? p[2] : p[3]) * R, p[5] * R, p[4] * R, fe, fn);
        break;
    case 9:
        OSRSetTM(s, p[5] * R, p[4] * R, p[2], fe, fn);
        break;
    case 10:
        OSRSetStereographic(s, p[5] * R, p[4] * R, 1.0, fe, fn);
        break;
    case 11:
        OSRSetLAEA(s, p[5] * R, p[4] * R, fe, fn);
        break;
    case 12:
        OSRSetAE(s, p[5] * R, p[4] * R, fe, fn);
        break;
    case 13:
        OSRSetGnomonic(s, p[5] * R, p[4] * R, fe, fn);
        break;
    case 14:
        OSRSetOrthographic(s, p[5] * R, p[4] * R, fe, fn);
        break;
    case 16:
        OSRSetSinusoidal(s, p[4] * R, fe, fn);
        break;
    case 17:
        OSRSetEquirectangular(s, p[5] * R, p[4] * R, fe, fn);
        break;
    case 18:
        OSRSetMC(s, 0.0, p[4] * R, fe, fn);
        break;
    case 19:
        OSRSetVDG(s, p[4] * R, fe, fn);
        break;
    case 20:
        if (p[12] > 0.0)
            OSRSetHOM(s, p[5] * R, p[4] * R, p[3] * R, 0.0, p[2], fe, fn);
        break;
    default:
        break;  // the root is already local (hasNoProjection)
    }
}

const char* getText(const QXIMetadataAccessor& accessor, int32_t tag) {
    const char* text = nullptr;
    return accessor.getScalar(tag, text) == qxs::kSuccess ? text : nullptr;
}

double getDouble(const QXIMetadataAccessor& accessor, int32_t tag) {
    double value = 0.0;
    return accessor.getScalar(tag, value) == qxs::kSuccess ? value : 0.0;
}

int32_t getInt(const QXIMetadataAccessor& accessor, int32_t tag) {
    int32_t value = 0;
    return accessor.getInteger(tag, value) == qxs::kSuccess ? value : 0;
}

}  // namespace

double getMetresPerUnit(const char* unitsName) {
    if (unitsName != nullptr) {
        for (const UnitRow& row : kUnits)
            if (strcasecmp(row.name, unitsName) == 0)
                return row.metres;
    }
    return kUnits[0].metres;
}

int32_t statePlaneZoneOf(int32_t storedZone) {
    for (const auto& pair : kStatePlaneZones)
        if (pair[0] == storedZone)
            return pair[1];
    return 0;
}

QXStatusCode wktFromEpsgCode(uint16_t projectedCSType, uint16_t, uint16_t, QXText& wkt) {
    wkt.reset();
    QXSpatialReferenceGuard guard;
    if (guard.status() != qxs::kSuccess)
        return guard.status();
    Srs s(OSRNewSpatialReference(nullptr));
    if (!s)
        return qxs::kOutOfMemory;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const bool valid = OSRImportFromEPSG(s.get(), projectedCSType) == OGRERR_NONE &&
                       OSRValidate(s.get()) == OGRERR_NONE;
    CPLPopErrorHandler();
    if (!valid)
        return qxs::kInvalidDoqMetadata;
    return exportWkt(s.get(), wkt, qxs::kInvalidDoqMetadata);
}

QXStatusCode wktFromImgProjection(const QXIImgProjectionParams* pro, const QXIImgMapInfo* map, QXText& wkt) {
    wkt.reset();
    QXSpatialReferenceGuard guard;
    if (guard.status() != qxs::kSuccess)
        return guard.status();
    Srs srs(OSRNewSpatialReference(nullptr));
    if (!srs)
        return qxs::kOutOfMemory;
    OGRSpatialReferenceH s = srs.get();

    if (pro == nullptr) {
        if (map == nullptr)
            return qxs::kFailure;
        OSRSetLocalCS(s, orEmpty(map->projectionName));
    } else if (!pro->internal || hasNoProjection(pro->number)) {
        // Decided before any projection setter: GDAL cannot turn a projected
        // root into a local one afterwards.
        OSRSetLocalCS(s, orEmpty(pro->projectionName));
    } else if (pro->number != 0) {
        OSRSetProjCS(s, orEmpty(pro->projectionName));
    }

    if (OSRIsProjected(s) || OSRIsLocal(s)) {
        if (map != nullptr && map->unitsName != nullptr)
            OSRSetLinearUnits(s, map->unitsName, getMetresPerUnit(map->unitsName));
        else
            OSRSetLinearUnits(s, "Meter", 1.0);
    }

    if (pro == nullptr) {
        if (!OSRIsLocal(s))
            return qxs::kFailure;
        return exportWkt(s, wkt, qxs::kFailure);
    }

    const double a = pro->semiMajorAxis != 0.0 ? pro->semiMajorAxis : kDefaultSemiMajor;
    const double b = pro->semiMinorAxis != 0.0 ? pro->semiMinorAxis : kDefaultSemiMinor;
    // A sphere has no flattening; GDAL reads an inverse flattening of 0 as one.
    const double inverseFlattening = a == b ? 0.0 : 1.0 / (1.0 - b / a);
    // GDAL's setters would turn a local root into a projected one.
    if (!OSRIsLocal(s))
        setProjection(s, *pro, a);

    // GDAL's projection setters put a default WGS 84 base under a projected
    // system that has none, which would hide the spheroid described here;
    // only a State Plane zone brings a datum of its own.
    const bool ownDatum = pro->number == 2 && OSRGetAttrValue(s, "GEOGCS", 0) != nullptr;
    if (!ownDatum && !OSRIsLocal(s)) {
        const char* spheroid = orEmpty(pro->spheroidName);
        OSRSetGeogCS(s, spheroid, spheroid, spheroid, a, inverseFlattening, nullptr, 0.0, nullptr, 0.0);
    }
    return exportWkt(s, wkt, qxs::kFailure);
}

bool hasEpsgMetadata(const QXIMetadataDatabase& database) {
    return database.containsNumber(QXI_TAG_GEO_ProjectedCSTypeGeoKey) ||
           database.containsNumber(QXI_TAG_GEO_HORIZONTAL_DATUM) ||
           database.containsNumber(QXI_TAG_IMAGE_HORIZONTAL_UNITS);
}

void wktFromEpsgMetadata(const QXIMetadataDatabase& database, QXText& wkt) {
    wkt.reset();
    const QXIMetadataAccessor accessor(&database);
    uint16_t pcs = 0, datum = 0, units = 0;
    if (accessor.getProjectedCSType(pcs) != qxs::kSuccess || accessor.getHorizontalDatum(datum) != qxs::kSuccess ||
        accessor.getHorizontalUnits(units) != qxs::kSuccess)
        return;
    (void)wktFromEpsgCode(pcs, datum, units, wkt);
}

bool hasImgProjectionMetadata(const QXIMetadataDatabase& database) {
    if (database.containsNumber(QXI_TAG_IMG_PROJECTION_NAME) && database.containsNumber(QXI_TAG_IMG_HORIZONTAL_UNITS))
        return true;
    for (int32_t tag : {QXI_TAG_IMG_PROJECTION_TYPE, QXI_TAG_IMG_PROJECTION_NUMBER, QXI_TAG_IMG_PROJECTION_ZONE,
                        QXI_TAG_IMG_PROJECTION_PARAMETERS, QXI_TAG_IMG_SPHEROID_NAME,
                        QXI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS, QXI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS,
                        QXI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED, QXI_TAG_IMG_SPHEROID_RADIUS})
        if (!database.containsNumber(tag))
            return false;
    return true;
}

void wktFromImgMetadata(const QXIMetadataDatabase& database, QXText& wkt) {
    wkt.reset();
    const QXIMetadataAccessor accessor(&database);
    QXIImgMapInfo map;
    map.projectionName = getText(accessor, QXI_TAG_IMG_PROJECTION_NAME);
    map.unitsName = getText(accessor, QXI_TAG_IMG_HORIZONTAL_UNITS);
    if (!database.containsNumber(QXI_TAG_IMG_PROJECTION_TYPE)) {
        (void)wktFromImgProjection(nullptr, &map, wkt);
        return;
    }
    QXIImgProjectionParams pro;
    const char* type = getText(accessor, QXI_TAG_IMG_PROJECTION_TYPE);
    pro.internal = type != nullptr && std::strcmp(type, "Internal") == 0;
    pro.number = getInt(accessor, QXI_TAG_IMG_PROJECTION_NUMBER);
    pro.projectionName = map.projectionName;
    pro.zone = getInt(accessor, QXI_TAG_IMG_PROJECTION_ZONE);
    const double* params = nullptr;
    uint32_t count = 0;
    if (accessor.getVector(QXI_TAG_IMG_PROJECTION_PARAMETERS, params, count) == qxs::kSuccess)
        std::copy_n(params, std::min<uint32_t>(count, 15), pro.p);
    pro.spheroidName = getText(accessor, QXI_TAG_IMG_SPHEROID_NAME);
    pro.semiMajorAxis = getDouble(accessor, QXI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS);
    pro.semiMinorAxis = getDouble(accessor, QXI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS);
    pro.eccentricitySquared = getDouble(accessor, QXI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED);
    pro.radius = getDouble(accessor, QXI_TAG_IMG_SPHEROID_RADIUS);
    (void)wktFromImgProjection(&pro, &map, wkt);
}

QXStatusCode readGeoCoordFromMetadata(const QXIMetadataDatabase& database, QXIGeoCoord& geo, bool& found) {
    found = false;
    const QXStatusCode status = geo.readFromMetadata(database, found);
    if (status != qxs::kSuccess || !found || geo.getWKT() != nullptr)
        return status;
    // Each derivation that fails just leaves the position without WKT.
    QXText wkt;
    if (hasGeoTIFFMetadata(database))
        (void)wktFromGeoTIFFMetadata(database, wkt);
    if (!wkt && hasEpsgMetadata(database))
        wktFromEpsgMetadata(database, wkt);
    if (!wkt && hasImgProjectionMetadata(database))
        wktFromImgMetadata(database, wkt);
    if (!wkt)
        return qxs::kSuccess;
    try {
        geo.setWKT(wkt.get());
    } catch (const QXUtilException& e) {
        return e.code;
    }
    return qxs::kSuccess;
}
