// QXIMetadataTag.cpp - the constant table of standard metadata tags, in
// ascending numbers followed by the two unnamed rows.
#include "framework/QXIMetadataTag.h"

#include <iterator>

namespace {

struct TagRow {
    int32_t number;
    const char* name;
    const char* description;  // a human-readable label; nothing reads it
};

constexpr TagRow metadataTagTable[] = {
    {0, "(invalid)", "(invalid)"},
    {2, "TEST::TestScalar", ""},
    {3, "TEST::TestVector", ""},
    {4, "TEST::TestArray", ""},
    {10, "IMAGE::SOM", "Start of Metadata"},
    {11, "IMAGE::EOM", "End of Metadata"},
    {100, "IMAGE::INPUT_FORMAT", ""},
    {101, "IMAGE::CREATION_DATE", ""},
    {102, "IMAGE::INPUT_NAME", ""},
    {103, "IMAGE::NO_DATA_VALUE", "NODATA pixel value"},
    {104, "IMAGE::INPUT_LUT", "Color lookup-table (LUT)"},
    {105, "IMAGE::NO_DITHER", ""},
    {106, "IMAGE::INPUT_FILE_SIZE", ""},
    {107, "IMAGE::DYNAMIC_RANGE_WINDOW", ""},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL", ""},
    {109, "IMAGE::TARGET_COMPRESSION_RATIO", ""},
    {110, "IMAGE::COMPRESSION_WEIGHT", ""},
    {111, "IMAGE::COMPRESSION_KWEIGHT", ""},
    {112, "IMAGE::COMPRESSION_GAMMA", ""},
    {113, "IMAGE::WIDTH", ""},
    {114, "IMAGE::HEIGHT", ""},
    {115, "IMAGE::COMPRESSION_BLOCK_SIZE", ""},
    {116, "IMAGE::COLOR_SCHEME", ""},
    {117, "IMAGE::COMPRESSION_NLEV", ""},
    {118, "IMAGE::COMPRESSION_VERSION", ""},
    {119, "IMAGE::DEFAULT_DATA_VALUE", "Background pixel value"},
    {120, "IMAGE::TRANSPARENT_DATA_VALUE", "Transparent pixel value"},
    {124, "IMAGE::XY_ORIGIN", "Geographic (x,y)-origin"},
    {125, "IMAGE::Z_ORIGIN", ""},
    {126, "IMAGE::X_RESOLUTION", ""},
    {127, "IMAGE::Y_RESOLUTION", ""},
    {128, "IMAGE::Z_RESOLUTION", ""},
    {129, "IMAGE::X_ROTATION", ""},
    {130, "IMAGE::BITS_PER_SAMPLE", ""},
    {131, "IMAGE::HORIZONTAL_UNITS", ""},
    {132, "IMAGE::VERTICAL_UNITS", ""},
    {133, "IMAGE::DATA_TYPE", ""},
    {134, "IMAGE::Z_UNITS", ""},
    {135, "IMAGE::Y_ROTATION", ""},
    {137, "IMAGE::WKT", "Geographic Well-Known Text (WKT) string"},
    {138, "IMAGE::ENCODING_APPLICATION", ""},
    {139, "IMAGE::QXI_WKIT_VERSION", "Encoding SDK version"},
    {140, "IMAGE::MODIFICATIONS", "Encoding modifications undergone by this file"},
    {141, "IMAGE::ENCODING_COMMENT", ""},
    {142, "IMAGE::FORMAT", ""},
    {200, "GEO::PCSCitationGeoKey", ""},
    {201, "GEO::HORIZONTAL_DATUM", ""},
    {202, "GEO::ModelTypeGeoKey", ""},
    {203, "GEO::ProjectedCSTypeGeoKey", ""},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE", ""},
    {300, "USGS::QUADCOMMENT:", ""},
    {301, "USGS::QUADRECT:", ""},
    {400, "IMG::CLASSNAME:", ""},
    {401, "IMG::HORIZONTAL_UNITS", ""},
    {402, "IMG::TIME_STAMP", ""},
    {403, "IMG::PROJECTION:NAME", ""},
    {404, "IMG::PROJECTION:TYPE", ""},
    {405, "IMG::PROJECTION:PARAMETERS", ""},
    {406, "IMG::SPHEROID:NAME", ""},
    {407, "IMG::BYTE_ORDER", ""},
    {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS", ""},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS", ""},
    {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED", ""},
    {411, "IMG::SPHEROID:RADIUS", ""},
    {412, "IMG::STATISTICS:MEAN", ""},
    {413, "IMG::STATISTICS:MEDIAN", ""},
    {414, "IMG::STATISTICS:MODE", ""},
    {415, "IMG::STATISTICS:STDDEV", ""},
    {416, "IMG::PROJECTION:NUMBER", ""},
    {417, "IMG::PROJECTION:ZONE", ""},
    {500, "ICC::Profile", ""},
    {501, "PShop::ImageResources", ""},
    {600, "USER::COMPANY_NAME", ""},
    {601, "USER::COPYRIGHT", ""},
    {602, "USER::CREDIT", ""},
    {603, "USER::SUMMARY", ""},
    {604, "USER::KEYWORDS", ""},
    {605, "USER::COMMENTS", ""},
    {606, "USER::IMAGE_ID", ""},
    {607, "USER::IMAGING_DATE", ""},
    {608, "USER::IMAGING_TIME", ""},
    {609, "USER::SOURCE_DEVICE", ""},
    {610, "USER::SCAN_INFO", ""},
    {611, "USER::GEOGRAPHIC_LOCATION", ""},
    {700, "ASCII::COMMENT", ""},
    {800, "GDAL::COORDINATE_SYSTEM", ""},
    {900, "IMAGE::STATISTICS:MIN", ""},
    {901, "IMAGE::STATISTICS:MAX", ""},
    {902, "IMAGE::STATISTICS:MEAN", ""},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION", ""},
    {1, "", ""},
    {10000, "", ""},
};

}  // namespace

const char* getMetadataTagName(int32_t tag)
{
    for (const TagRow& row : metadataTagTable) {
        if (row.number == tag)
            return row.name;
    }
    return nullptr;
}
