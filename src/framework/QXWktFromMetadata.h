// QXWktFromMetadata.h - the coordinate reference system of an image whose
// metadata carries no IMAGE::WKT: derived, in this order, from GeoTIFF key
// records, from EPSG codes in GEO:: records, or from a projection
// description under IMG:: names, through GDAL's spatial-reference setters.
#pragma once

#include "framework/QXGeoTIFF.h"
#include "framework/QXStatusCode.h"

#include <cstdint>

class QXIGeoCoord;
class QXIMetadataDatabase;

// The map information of an IMG:: description; texts borrowed, null when
// absent.
struct QXIImgMapInfo {
    const char* projectionName = nullptr;
    const char* unitsName = nullptr;
};

// The projection parameters of an IMG:: description. Angles of p are in
// radians, lengths in metres; texts borrowed, null when absent.
struct QXIImgProjectionParams {
    bool internal = false;
    int32_t number = 0;
    const char* projectionName = nullptr;
    int32_t zone = 0;
    double p[15] = {};
    const char* spheroidName = nullptr;
    double semiMajorAxis = 0.0;
    double semiMinorAxis = 0.0;
    double eccentricitySquared = 0.0;
    double radius = 0.0;
};

// Reads the position from the IMAGE:: tags (found false and 0 without them)
// and, when it has no WKT, gives it the first WKT that a derivation yields.
// Fails only when reading the IMAGE:: tags fails (or a WKT copy does).
QXStatusCode readGeoCoordFromMetadata(const QXIMetadataDatabase& database, QXIGeoCoord& geo, bool& found);

// GEO::ProjectedCSTypeGeoKey, GEO::HORIZONTAL_DATUM or IMAGE::HORIZONTAL_UNITS exists.
bool hasEpsgMetadata(const QXIMetadataDatabase& database);
// WKT of the three codes (all three must be readable); `wkt` null otherwise.
void wktFromEpsgMetadata(const QXIMetadataDatabase& database, QXText& wkt);
// WKT of the projected-CS code (the datum and units codes are not used):
// 0 with `wkt`, 51305 when the code gives no valid system, 51306, 8.
QXStatusCode wktFromEpsgCode(uint16_t projectedCSType, uint16_t datum, uint16_t units, QXText& wkt);

// IMG::PROJECTION:NAME and IMG::HORIZONTAL_UNITS exist, or every projection
// parameter and spheroid record does.
bool hasImgProjectionMetadata(const QXIMetadataDatabase& database);
// Gathers the IMG:: description (the projection parameters only when
// IMG::PROJECTION:TYPE exists) and derives its WKT; `wkt` null on failure.
void wktFromImgMetadata(const QXIMetadataDatabase& database, QXText& wkt);
// 0 with `wkt`; 1 when the description yields no root or no WKT; 51306; 8.
QXStatusCode wktFromImgProjection(const QXIImgProjectionParams* projection, const QXIImgMapInfo* map,
                                  QXText& wkt);

// Metres per unit of a units name (letter case ignored); 1.0 for a name not
// in the table.
double getMetresPerUnit(const char* unitsName);
// The State Plane zone of a stored zone number; 0 when the table has none.
int32_t statePlaneZoneOf(int32_t storedZone);
