// NitfCornerCoordinates.h - the four corner coordinates that a NITF image
// subheader gives in IGEOLO (or the BLOCKA extension gives again), their
// parsing by ICORDS, and the geo position fitted to them: a WGS84 or
// UTM-on-WGS84 coordinate system as WKT and the affine map from pixel to
// ground. The corners are pixel centres: corner 0 is the centre of the first
// row's first pixel, corner 1 of its last, corner 2 of the last row's last
// pixel and corner 3 of the last row's first pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/QXStatusCode.h"

class QXIGeoCoord;
class QXIDenseLinearSystemSolver;

namespace Nitf {

// One corner: latitude and longitude in degrees for ICORDS G, C and D,
// northing and easting in metres for N, S and U.
struct CornerPoint {
    double y = 0.0;
    double x = 0.0;
};

// The corners in IGEOLO order (see the file comment); all zero at start.
struct CornerCoordinates {
    std::array<CornerPoint, 4> corner{};
};

// Width of one IGEOLO corner text, and of the whole IGEOLO field.
inline constexpr size_t kIgeoloCornerLength = 15;
inline constexpr size_t kIgeoloLength = 4 * kIgeoloCornerLength;
// Width of one BLOCKA location (FRFC_LOC, FRLC_LOC, LRLC_LOC, LRFC_LOC).
inline constexpr size_t kBlockaLocationLength = 21;

// The extent that a collapsed set of corners spans across the image: "C" and
// "D" 0.001 degrees, "G" one second, "N", "S" and "U" one metre, else 0.
double defaultCornerExtent(char icords);

// Parses IGEOLO (at least 60 characters) under ICORDS into corners and zone.
// ICORDS blank: nothing changes, 0. "G"/"C": ddmmss[NS]dddmmss[EW];
// "D": [+-]dd.ddd[+-]ddd.ddd; "N"/"S": zone, easting (6), northing (7);
// "U": MGRS, the 100 km square's south-west corner; the zone is negative in
// the southern hemisphere. "N" and "S" corners share their zone, which is
// written to zone (1 to 60). Every numeric field must scan whole.
// Failures leave corners and zone as they were:
//   51309  a corner text that does not scan whole, UTM zones that differ
//          between corners or lie outside 1..60, MGRS corners in different
//          zones or hemispheres or in a polar (UPS) zone, an ICORDS this
//          parser does not know;
//   51308  an MGRS corner that does not convert;
//   51311  a geographic corner outside [-90, 90] x [-180, 180].
QXStatusCode parseIGEOLO(char icords, std::string_view igeolo, CornerCoordinates& corners, int32_t& zone);

// One 21-character BLOCKA location, in degrees: either
// [NS]ddmmss.hh[EW]dddmmss.hh or [+-]latitude (9)[+-]longitude (10).
// 51309 for any other form or a field that does not scan whole; 51311 for a
// position outside [-90, 90] x [-180, 180]. y and x change only on success.
QXStatusCode parseBLOCKACorner(std::string_view location, double& y, double& x);

// True when a BLOCKA location is all blanks (no location given).
bool isBlankBLOCKALocation(std::string_view location);

// Replaces the four corners by BLOCKA's locations, given in BLOCKA's order
// FRFC_LOC (corner 0), FRLC_LOC (1), LRLC_LOC (2), LRFC_LOC (3). Only under
// ICORDS "G" or "D" (degrees); all four or none: any blank location replaces
// nothing and answers 0, a location that does not parse replaces nothing and
// answers its status.
QXStatusCode applyBLOCKACorners(char icords, const std::array<std::string_view, 4>& locations,
                                CornerCoordinates& corners);

// Geodetic latitude of a geocentric one, both in degrees.
double geocentricToGeodeticLatitude(double latitude);

// Adds the two equations of one corner at pixel (column, row) to a solver of
// six unknowns (x resolution, x rotation, x origin, y rotation, y resolution,
// y origin).
QXStatusCode addCornerEquations(double column, double row, double x, double y, QXIDenseLinearSystemSolver& solver);

// The geo position of an image of ncols x nrows pixels from its corners:
// ICORDS blank leaves geo alone and answers 0. Otherwise the WKT ("G", "C"
// and "D" WGS84 geographic; "N"/"S" UTM zone on WGS84; "U" UTM of |zone|,
// north when zone > 0) and the six numbers, with the origin at the centre of
// pixel (0, 0). Corners equal to corner 0 along the first row or the first
// column, or an image of one row or one column, give resolutions
// extent / ncols and -extent / nrows; corners forming a parallelogram within
// a pixel step give its exact map; any other set the least-squares fit. "C"
// latitudes are converted on a copy: the caller's corners stay as parsed.
// Failures: 51306 without GDAL's data, 51304 for a reference that does not
// validate or export, 51311 for "U" with zone 0, 51309 for a UTM zone outside
// 1..60 or an ICORDS other than G, C, D, N, S, U, 3 for ncols or nrows of 0, and the solver's status.
QXStatusCode computeGeoCoordFromCorners(char icords, const CornerCoordinates& corners, int32_t zone, QXIGeoCoord& geo,
                                        uint32_t ncols, uint32_t nrows);

// Validates and exports an OGR spatial reference (an OGRSpatialReferenceH,
// consumed: destroyed on every path) into wkt, under the spatial-reference
// guards. 51304 when it does not validate or export.
QXStatusCode wktFromSpatialReference(std::string& wkt, void* spatialReference);

}  // namespace Nitf
