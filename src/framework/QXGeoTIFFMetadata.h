// QXGeoTIFFMetadata.h - GeoTIFF keys and model tags <-> metadata records:
// one record per GeoKey ("GEOTIFF_NUM::id::name", plus "GEOTIFF_CHAR::name"
// with the value's name for single SHORT keys), the geographic position as
// IMAGE:: tags with the pixel-is-area half-pixel rule, and the WKT.
#pragma once

#include "framework/QXGeoTIFF.h"
#include "framework/QXStatusCode.h"

class QXIMetadataDatabase;
class QXITIFFDirectory;

// Records of the directory's keys, its geographic position and WKT. Returns
// the first failure of a store; the WKT's own failure only leaves it out.
QXStatusCode geoTIFFDirectoryToMetadata(const QXITIFFDirectory& directory, QXIMetadataDatabase& database);

// The model tags of the IMAGE:: position and the GeoKeys of the GEOTIFF_NUM::
// and GEO:: key records (or, without any, of IMAGE::WKT). 1 for a key record
// of a type or shape that cannot be a key; 8 when memory runs out.
QXStatusCode metadataToGeoTIFFDirectory(const QXIMetadataDatabase& database, QXITIFFDirectory& directory);

// WKT of the GeoTIFF records; `wkt` null when none results.
QXStatusCode wktFromGeoTIFFMetadata(const QXIMetadataDatabase& database, QXText& wkt);

// True when a record's name starts with "GEOTIFF_NUM::" or "GEOTIFF_CHAR::".
bool hasGeoTIFFMetadata(const QXIMetadataDatabase& database);
