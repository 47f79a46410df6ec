// QXGdalGeoTIFF.h - the two GeoTIFF <-> WKT functions that libgdal exports
// but whose header it does not install. Declared here and nowhere else.
#pragma once

#include <geo_normalize.h>
#include <geotiff.h>

extern "C" {
// WKT of a normalised GeoTIFF definition; the text is freed with VSIFree/CPLFree.
char* GTIFGetOGISDefn(GTIF* gtif, GTIFDefn* definition);
// Sets the handle's GeoKeys from a WKT text; non-zero on success.
int GTIFSetFromOGISDefn(GTIF* gtif, const char* wkt);
}
