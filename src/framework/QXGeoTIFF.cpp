// QXGeoTIFF.cpp - the GeoKeys <-> WKT conversions over libgeotiff's key
// handle and GDAL's GeoTIFF and spatial-reference code.
#include "framework/QXGeoTIFF.h"

#include "framework/QXGdalGeoTIFF.h"
#include "framework/QXIGeoKeyList.h"
#include "framework/QXITIFFDirectory.h"
#include "framework/QXGeoTIFFTagMethods.h"
#include "framework/QXSpatialReferenceGuard.h"

#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kNoCoordinateSystem = "LOCAL_CS[\"unnamed\",UNIT[\"unknown\",1]]";

struct DefnDeleter {
    void operator()(GTIFDefn* definition) const noexcept { GTIFFreeDefn(definition); }
};
struct VSIDeleter {
    void operator()(char* text) const noexcept { VSIFree(text); }
};
using GdalText = std::unique_ptr<char, VSIDeleter>;
struct SrsDeleter {
    void operator()(OGRSpatialReference* srs) const noexcept {
        OSRDestroySpatialReference(OGRSpatialReference::ToHandle(srs));
    }
};
using SrsHandle = std::unique_ptr<OGRSpatialReference, SrsDeleter>;

constexpr uint16_t kGeographicTypeGeoKey = 2048;
constexpr uint16_t kUserDefined = 32767;

// True for the text GDAL gives keys that describe no coordinate reference
// system: a local system named "unnamed" in "unknown" units (newer GDAL
// versions add axes to the bare form).
bool meansNoCoordinateSystem(const char* wkt) {
    if (std::strcmp(wkt, kNoCoordinateSystem) == 0)
        return true;
    if (std::strncmp(wkt, "LOCAL_CS[\"unnamed\",", 19) != 0)
        return false;
    SrsHandle srs(new (std::nothrow) OGRSpatialReference());
    if (!srs || srs->importFromWkt(wkt) != OGRERR_NONE || !srs->IsLocal())
        return false;
    const char* unit = nullptr;
    srs->GetLinearUnits(&unit);
    return unit != nullptr && std::strcmp(unit, "unknown") == 0;
}

// False when a projected or geographic system key names an EPSG code that the
// EPSG database does not know: GDAL would otherwise make up a local system.
bool epsgCodesAreKnown(const QXIGeoKeyList& keys) {
    for (uint16_t id : {qxgeotiff::kProjectedCSTypeGeoKey, kGeographicTypeGeoKey}) {
        const QXIGeoKey* key = keys.find(id);
        if (key == nullptr || key->type != qxtiff::kShort || key->count == 0)
            continue;
        const uint16_t code = key->shorts()[0];
        if (code == 0 || code == kUserDefined)
            continue;
        SrsHandle epsg(new (std::nothrow) OGRSpatialReference());
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const bool known = epsg && epsg->importFromEPSG(code) == OGRERR_NONE;
        CPLPopErrorHandler();
        if (!known)
            return false;
    }
    return true;
}

// A root EPSG authority that the EPSG definition of that code does not bear
// out is removed; the WKT is then exported again. Returns the text to use.
GdalText confirmedAuthorityText(GdalText text) {
    SrsHandle srs(new (std::nothrow) OGRSpatialReference());
    if (!srs || srs->importFromWkt(text.get()) != OGRERR_NONE)
        return text;
    const char* authority = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    if (authority == nullptr || code == nullptr || std::strcmp(authority, "EPSG") != 0)
        return text;
    SrsHandle epsg(new (std::nothrow) OGRSpatialReference());
    if (!epsg || epsg->importFromEPSG(std::atoi(code)) != OGRERR_NONE || srs->IsSame(epsg.get()))
        return text;
    OGR_SRSNode* root = srs->GetRoot();
    const int child = root != nullptr ? root->FindChild("AUTHORITY") : -1;
    if (child < 0)
        return text;
    root->DestroyChild(child);
    char* exported = nullptr;
    if (srs->exportToWkt(&exported) != OGRERR_NONE || exported == nullptr) {
        VSIFree(exported);
        return text;
    }
    return GdalText(exported);
}

}  // namespace

QXText copyWktText(const char* text) noexcept {
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    QXText copy(new (std::nothrow) char[length + 1]);
    if (copy)
        std::memcpy(copy.get(), text, length + 1);
    return copy;
}

QXStatusCode wktFromGeoTIFFDirectory(const QXITIFFDirectory& directory, QXText& wkt) {
    wkt.reset();
    // Our own reading of the keys checks the GeoKey tags' types and ranges
    // before libgeotiff sees them.
    QXIGeoKeyList keys;
    const QXStatusCode status = keys.readFromDirectory(directory);
    if (status != qxs::kSuccess)
        return status;
    QXSpatialReferenceGuard guard;
    if (guard.status() != qxs::kSuccess)
        return guard.status();
    if (!epsgCodesAreKnown(keys))
        return qxs::kFailure;
    // libgeotiff only reads through the handle here.
    QXGeoKeyHandle handle = makeGeoKeyHandle(const_cast<QXITIFFDirectory&>(directory));
    if (!handle)
        return qxs::kFailure;
    std::unique_ptr<GTIFDefn, DefnDeleter> definition(GTIFAllocDefn());
    if (!definition || !GTIFGetDefn(handle.get(), definition.get()))
        return qxs::kFailure;
    GdalText text(GTIFGetOGISDefn(handle.get(), definition.get()));
    if (!text || text.get()[0] == '\0')
        return qxs::kFailure;
    if (meansNoCoordinateSystem(text.get()))
        return qxs::kSuccess;
    text = confirmedAuthorityText(std::move(text));
    wkt = copyWktText(text.get());
    return wkt ? qxs::kSuccess : qxs::kOutOfMemory;
}

QXStatusCode dropUnconfirmedEpsgAuthority(const char* wkt, QXText& out) {
    out.reset();
    if (wkt == nullptr)
        return qxs::kFailure;
    QXSpatialReferenceGuard guard;
    if (guard.status() != qxs::kSuccess)
        return guard.status();
    GdalText text(CPLStrdup(wkt));
    text = confirmedAuthorityText(std::move(text));
    out = copyWktText(text.get());
    return out ? qxs::kSuccess : qxs::kOutOfMemory;
}

QXStatusCode geoTIFFDirectoryFromWkt(const char* wkt, QXITIFFDirectory& directory) {
    if (wkt == nullptr)
        return qxs::kFailure;
    QXSpatialReferenceGuard guard;
    if (guard.status() != qxs::kSuccess)
        return guard.status();
    QXGeoKeyHandle handle = makeGeoKeyHandle(directory);
    if (!handle)
        return qxs::kFailure;
    const bool set = GTIFSetFromOGISDefn(handle.get(), wkt) != 0;
    const bool written = set && GTIFWriteKeys(handle.get()) != 0;
    return written ? qxs::kSuccess : qxs::kFailure;
}
