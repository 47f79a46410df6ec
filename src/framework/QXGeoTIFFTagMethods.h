// QXGeoTIFFTagMethods.h - the tag-access methods through which libgeotiff
// reads and writes the GeoTIFF tags of a QXITIFFDirectory, and the key handle
// made over them. Kept apart from the GDAL code: libgeotiff's method header
// cannot be included together with GDAL's.
#pragma once

#include "framework/QXITIFFDirectory.h"

#include <geotiff.h>

#include <memory>

// Tag-access methods handed to libgeotiff; `directory` is its "tif" handle.
// GetField answers 1 with a copy (from libgeotiff's allocator, which frees
// it) of a GeoTIFF tag's values and its count; 0 when the tag is absent, has
// another type than libgeotiff assumes for it, or cannot be copied. ASCII
// copies always end with a NUL, whatever the file held.
int tiffDirectoryGetField(void* directory, unsigned short tag, int* count, void* values);
// Stores a GeoTIFF tag (DOUBLE, SHORT or ASCII by tag, replacing an entry of
// that tag): 1, or 0 for another tag or when the entry cannot be made.
int tiffDirectorySetField(void* directory, unsigned short tag, int count, void* values);
// Frees a copy that tiffDirectoryGetField handed out (libgeotiff's allocator).
void freeGeoTIFFFieldCopy(void* values) noexcept;
// libgeotiff's field type of a GeoTIFF tag; TYPE_UNKNOWN for others.
tagtype_t tiffDirectoryFieldType(void* directory, unsigned short tag);

// The TIFF type that the GeoTIFF standard gives a GeoTIFF tag; 0 for others.
uint16_t geoTIFFTagType(uint16_t tag) noexcept;

struct QXGTIFDeleter {
    void operator()(GTIF* handle) const noexcept { GTIFFree(handle); }
};
using QXGeoKeyHandle = std::unique_ptr<GTIF, QXGTIFDeleter>;

// libgeotiff's key handle over the directory (null on failure). Make and free
// it under the spatial-reference guard.
QXGeoKeyHandle makeGeoKeyHandle(QXITIFFDirectory& directory);
