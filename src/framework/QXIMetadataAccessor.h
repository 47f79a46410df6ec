// QXIMetadataAccessor.h - a typed read view over a metadata database: scalars
// and vectors of an expected type by tag, integers of any integer type, and
// the translation of the standard IMAGE:: tags into image properties (pixel
// layout, dynamic range, background and no-data pixels, lookup table,
// geographic position, input name and size, modification flags).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIMetadataDataType.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXStatusCode.h"

class QXIGeoCoord;
class QXIMetadataDatabase;
class QXIMetadataRecord;
class QXIPixel;
class QXIPixelLookupTable;

// The metadata type that holds values of a C++ type.
template <typename T>
struct QXIMetadataTypeOf;
template <> struct QXIMetadataTypeOf<uint8_t> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_UINT8; };
template <> struct QXIMetadataTypeOf<int8_t> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_SINT8; };
template <> struct QXIMetadataTypeOf<uint16_t> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_UINT16; };
template <> struct QXIMetadataTypeOf<int16_t> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_SINT16; };
template <> struct QXIMetadataTypeOf<uint32_t> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_UINT32; };
template <> struct QXIMetadataTypeOf<int32_t> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_SINT32; };
template <> struct QXIMetadataTypeOf<float> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_FLOAT32; };
template <> struct QXIMetadataTypeOf<double> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_FLOAT64; };
template <> struct QXIMetadataTypeOf<const char*> { static constexpr QXIMetadataDataType value = QXI_METADATA_DATATYPE_ASCII; };

// A record's value widened to int32: unsigned 8/16-bit zero-extended, signed
// sign-extended, 32-bit taken as is. 50029 when not a scalar, 50021 when not
// of an integer type.
QXStatusCode getRecordInteger(const QXIMetadataRecord& record, int32_t& value);

class QXIMetadataAccessor {
public:
    // The database is borrowed and must outlive the accessor.
    explicit QXIMetadataAccessor(const QXIMetadataDatabase* database) : database_(database) {}

    // Copies one value of the expected type (for ASCII the borrowed text
    // pointer) into *value. 50503 absent, 50021 other type, 50029 not a scalar.
    QXStatusCode getScalar(int32_t tag, QXIMetadataDataType expected, void* value) const;
    // The borrowed values and their count. 50503, 50021, or 50029 when the
    // record has more than one dimension.
    QXStatusCode getVector(int32_t tag, QXIMetadataDataType expected, const void*& values,
                           uint32_t& count) const;

    template <typename T>
    QXStatusCode getScalar(int32_t tag, T& value) const
    {
        return getScalar(tag, QXIMetadataTypeOf<T>::value, &value);
    }
    template <typename T>
    QXStatusCode getVector(int32_t tag, const T*& values, uint32_t& count) const
    {
        const void* v = nullptr;
        const QXStatusCode status = getVector(tag, QXIMetadataTypeOf<T>::value, v, count);
        if (status == qxs::kSuccess)
            values = static_cast<const T*>(v);
        return status;
    }

    // Any integer type 1-6 widened to int32 (see getRecordInteger).
    QXStatusCode getInteger(int32_t tag, int32_t& value) const;
    QXStatusCode getInteger(const char* name, int32_t& value) const;

    // Unsigned 16-bit scalars read with the GEO:: codes.
    QXStatusCode getProjectedCSType(uint16_t& value) const;
    QXStatusCode getHorizontalDatum(uint16_t& value) const;
    QXStatusCode getHorizontalUnits(uint16_t& value) const;

    // The colour space and data type tags override the pixel's (band count
    // kept); the pixel gets fresh samples whose precision follows the
    // dynamic-range window.
    QXStatusCode getPixelProps(QXIPixel& pixel) const;
    // Minimum and maximum pixels from the window and level tags (scalar or
    // one per band). 3 for pixels of different band counts or sample types.
    QXStatusCode getDynamicRange(QXIPixel& minimum, QXIPixel& maximum) const;
    // Sample values from IMAGE::DEFAULT_DATA_VALUE (or IMAGE::NO_DATA_VALUE
    // for an unsigned 8-bit pixel without it), band by band, never taking
    // more bytes than the record holds. 50503 absent, 50507 not a vector.
    QXStatusCode getBackgroundPixel(QXIPixel& pixel) const;
    // The same from IMAGE::TRANSPARENT_DATA_VALUE.
    QXStatusCode getNoDataPixel(QXIPixel& pixel) const;
    // A new table from IMAGE::INPUT_LUT, or none (0) without the tag. 50028
    // unless the record is {bands, entries} of the pixel's data type.
    QXStatusCode getLookupTable(const QXIPixel& pixel,
                                std::unique_ptr<QXIPixelLookupTable>& table) const;
    // The position from the geo tags; the y resolution comes out negative.
    QXStatusCode getGeoCoord(QXIGeoCoord& geoCoord) const;
    QXStatusCode getInputName(const char*& name) const;
    QXStatusCode getInputFileSize(double& size) const;
    QXStatusCode getModifications(QXIModificationFlags& flags) const;

protected:
    const QXIMetadataDatabase* database_;

private:
    QXStatusCode readPrecision(QXIPixel& pixel) const;
    QXStatusCode fillPixel(const QXIMetadataRecord& record, QXIPixel& pixel) const;
};
