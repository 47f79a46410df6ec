// QXGeoTIFF.h - GeoTIFF keys <-> WKT through libgeotiff and GDAL over our own
// TIFF directory; each conversion runs under the spatial-reference guards.
#pragma once

#include "framework/QXStatusCode.h"

#include <memory>

class QXITIFFDirectory;

// Owned text handed out by the conversions below.
using QXText = std::unique_ptr<char[]>;

// A new text copying `text`; null when memory runs out.
QXText copyWktText(const char* text) noexcept;

// WKT of the directory's GeoKeys. 0 with `wkt` set, or 0 with `wkt` null when
// the keys describe no coordinate reference system; 51306 (GIS data), 51303
// (GeoKey tags of the wrong type), 1 (a key location or range that cannot be
// served, an EPSG code that the EPSG database does not know, no key handle,
// no definition, no WKT), 8 (copy). An EPSG authority that the EPSG definition does not bear out is
// dropped from the root.
QXStatusCode wktFromGeoTIFFDirectory(const QXITIFFDirectory& directory, QXText& wkt);

// The WKT with its root EPSG authority removed when the EPSG definition of
// that code differs from it; unchanged otherwise. The step that
// wktFromGeoTIFFDirectory applies to GDAL's text.
QXStatusCode dropUnconfirmedEpsgAuthority(const char* wkt, QXText& out);

// Writes GeoKeys for the WKT into the directory: 0, 51306, or 1.
QXStatusCode geoTIFFDirectoryFromWkt(const char* wkt, QXITIFFDirectory& directory);
