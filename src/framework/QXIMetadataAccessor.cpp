// QXIMetadataAccessor.cpp - typed reads of metadata records and the mapping
// of the standard IMAGE:: tags onto pixels, lookup tables and geo positions.
#include "framework/QXIMetadataAccessor.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIMetadataTag.h"
#include "framework/QXIPixel.h"

namespace {

const QXIMetadataRecord* find(const QXIMetadataDatabase* db, int32_t tag)
{
    const QXIMetadataRecord* record = nullptr;
    if (db)
        db->getRecordByNumber(tag, record);
    return record;
}

bool has(const QXIMetadataDatabase* db, int32_t tag)
{
    return find(db, tag) != nullptr;
}

QXIColorSpace colorSpaceOfScheme(uint32_t scheme, QXIColorSpace current)
{
    switch (scheme) {
    case 0: return QXI_COLORSPACE_RGB;
    case 2: return QXI_COLORSPACE_CMYK;
    case 3: return QXI_COLORSPACE_GRAYSCALE;
    case 10: return QXI_COLORSPACE_MULTISPECTRAL;
    case 11: return QXI_COLORSPACE_GRAYSCALE | QXI_COLORSPACE_ALPHA_FLAG;
    case 12: return QXI_COLORSPACE_GRAYSCALE | QXI_COLORSPACE_ALPHA_FLAGS;
    case 13: return QXI_COLORSPACE_RGB | QXI_COLORSPACE_ALPHA_FLAG;
    case 14: return QXI_COLORSPACE_RGB | QXI_COLORSPACE_ALPHA_FLAGS;
    case 15: return QXI_COLORSPACE_CMYK | QXI_COLORSPACE_ALPHA_FLAG;
    case 16: return QXI_COLORSPACE_CMYK | QXI_COLORSPACE_ALPHA_FLAGS;
    default: return current;
    }
}

QXIDataType dataTypeOfCode(uint32_t code, QXIDataType current)
{
    switch (code) {
    case 0: return QXI_DATATYPE_UINT8;
    case 1: return QXI_DATATYPE_FLOAT32;
    case 2: return QXI_DATATYPE_UINT16;
    case 10: return QXI_DATATYPE_SINT8;
    case 11: return QXI_DATATYPE_SINT16;
    case 12: return QXI_DATATYPE_SINT32;
    case 14: return QXI_DATATYPE_UINT32;
    case 16: return QXI_DATATYPE_FLOAT64;
    default: return current;
    }
}

// A window truncated toward zero into 32 bits, wrapping like an integer
// conversion would but without the undefined behaviour of converting an
// out-of-range double (NaN and infinities give 0).
uint32_t truncateToUint32(double v)
{
    if (!std::isfinite(v))
        return 0;
    double m = std::fmod(std::trunc(v), 4294967296.0);
    if (m < 0)
        m += 4294967296.0;
    return static_cast<uint32_t>(m);
}

// Significant bits of trunc(window) - 1: 256 -> 8, 4096 -> 12, 0 -> 32.
uint32_t precisionOfWindow(double window)
{
    return static_cast<uint32_t>(std::bit_width(truncateToUint32(window) - 1u));
}

}  // namespace

QXStatusCode getRecordInteger(const QXIMetadataRecord& record, int32_t& value)
{
    const void* data = record.getScalarData();
    if (!record.isScalar())
        return qxs::kMetadataValueCount;
    switch (record.getDataType()) {
    case QXI_METADATA_DATATYPE_UINT8: value = *static_cast<const uint8_t*>(data); break;
    case QXI_METADATA_DATATYPE_SINT8: value = *static_cast<const int8_t*>(data); break;
    case QXI_METADATA_DATATYPE_UINT16: {
        uint16_t v;
        std::memcpy(&v, data, 2);
        value = v;
        break;
    }
    case QXI_METADATA_DATATYPE_SINT16: {
        int16_t v;
        std::memcpy(&v, data, 2);
        value = v;
        break;
    }
    case QXI_METADATA_DATATYPE_UINT32:
    case QXI_METADATA_DATATYPE_SINT32:
        std::memcpy(&value, data, 4);
        break;
    default:
        return qxs::kDataTypeMismatch;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::getScalar(int32_t tag, QXIMetadataDataType expected,
                                            void* value) const
{
    const QXIMetadataRecord* record = find(database_, tag);
    if (!record)
        return qxs::kTagNotFound;
    if (record->getDataType() != expected)
        return qxs::kDataTypeMismatch;
    if (!record->isScalar())
        return qxs::kMetadataValueCount;
    const size_t size = metadataElementSize(expected);
    const void* data = record->getScalarData();
    if (!value || size == 0 || !data)
        return qxs::kDataTypeMismatch;
    std::memcpy(value, data, size);
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::getVector(int32_t tag, QXIMetadataDataType expected,
                                            const void*& values, uint32_t& count) const
{
    const QXIMetadataRecord* record = find(database_, tag);
    if (!record)
        return qxs::kTagNotFound;
    if (record->getDataType() != expected)
        return qxs::kDataTypeMismatch;
    if (!record->isVector())
        return qxs::kMetadataValueCount;
    values = record->getVectorData(count);
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::getInteger(int32_t tag, int32_t& value) const
{
    const QXIMetadataRecord* record = find(database_, tag);
    if (!record)
        return qxs::kTagNotFound;
    return getRecordInteger(*record, value);
}

QXStatusCode QXIMetadataAccessor::getInteger(const char* name, int32_t& value) const
{
    const QXIMetadataRecord* record = nullptr;
    if (!database_ || database_->getRecordByName(name, record) != qxs::kSuccess)
        return qxs::kTagNotFound;
    return getRecordInteger(*record, value);
}

QXStatusCode QXIMetadataAccessor::getProjectedCSType(uint16_t& value) const
{
    return getScalar(QXI_TAG_GEO_ProjectedCSTypeGeoKey, value);
}

QXStatusCode QXIMetadataAccessor::getHorizontalDatum(uint16_t& value) const
{
    return getScalar(QXI_TAG_GEO_HORIZONTAL_DATUM, value);
}

QXStatusCode QXIMetadataAccessor::getHorizontalUnits(uint16_t& value) const
{
    return getScalar(QXI_TAG_IMAGE_HORIZONTAL_UNITS, value);
}

QXStatusCode QXIMetadataAccessor::getPixelProps(QXIPixel& pixel) const
{
    QXIColorSpace colorSpace = pixel.getColorSpace();
    QXIDataType dataType = pixel.getDataType();
    if (has(database_, QXI_TAG_IMAGE_COLOR_SCHEME)) {
        uint32_t scheme = 0;
        const QXStatusCode status = getScalar(QXI_TAG_IMAGE_COLOR_SCHEME, scheme);
        if (status != qxs::kSuccess)
            return status;
        colorSpace = colorSpaceOfScheme(scheme, colorSpace);
    }
    if (has(database_, QXI_TAG_IMAGE_DATA_TYPE)) {
        uint32_t code = 0;
        const QXStatusCode status = getScalar(QXI_TAG_IMAGE_DATA_TYPE, code);
        if (status != qxs::kSuccess)
            return status;
        dataType = dataTypeOfCode(code, dataType);
    }
    try {
        pixel = QXIPixel(colorSpace, pixel.getNumBands(), dataType);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    return readPrecision(pixel);
}

QXStatusCode QXIMetadataAccessor::readPrecision(QXIPixel& pixel) const
{
    // The bits-per-sample tag is validated but sets nothing.
    if (pixel.getDataType() != QXI_DATATYPE_FLOAT32 &&
        has(database_, QXI_TAG_IMAGE_BITS_PER_SAMPLE)) {
        uint16_t bits = 0;
        return getScalar(QXI_TAG_IMAGE_BITS_PER_SAMPLE, bits);
    }
    if (!has(database_, QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW) ||
        !has(database_, QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL))
        return qxs::kSuccess;

    double window = 0.0;
    QXStatusCode status = getScalar(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, window);
    if (status == qxs::kSuccess) {
        if (truncateToUint32(window) == 1)
            return qxs::kSuccess;
        const uint32_t precision = precisionOfWindow(window);
        for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
            pixel.getSample(i).setPrecision(precision);
        return qxs::kSuccess;
    }
    if (status != qxs::kMetadataValueCount)
        return status;

    const double* windows = nullptr;
    uint32_t count = 0;
    status = getVector(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, windows, count);
    if (status != qxs::kSuccess)
        return status;
    if (count != pixel.getNumBands())
        return qxs::kMetadataValueCount;
    for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
        pixel.getSample(i).setPrecision(precisionOfWindow(windows[i]));
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::getDynamicRange(QXIPixel& minimum, QXIPixel& maximum) const
{
    const uint16_t bands = minimum.getNumBands();
    if (bands != maximum.getNumBands())
        return qxs::kBadParameter;

    double windowScalar = 0.0, levelScalar = 0.0;
    const double* windows = &windowScalar;
    const double* levels = &levelScalar;
    size_t step = 0;  // 0: the scalars for every band, 1: one value per band
    QXStatusCode status = getScalar(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, windowScalar);
    if (status == qxs::kSuccess)
        status = getScalar(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, levelScalar);
    if (status == qxs::kMetadataValueCount) {
        uint32_t windowCount = 0, levelCount = 0;
        status = getVector(QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, windows, windowCount);
        if (status != qxs::kSuccess)
            return status;
        if (windowCount != bands)
            return qxs::kMetadataValueCount;
        status = getVector(QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL, levels, levelCount);
        if (status != qxs::kSuccess)
            return status;
        if (levelCount != bands)
            return qxs::kMetadataValueCount;
        step = 1;
    } else if (status != qxs::kSuccess) {
        return status;
    }

    for (uint16_t b = 0; b < bands; ++b) {
        const double w = windows[b * step];
        const double l = levels[b * step];
        const double low = (2.0 * l - w + 1.0) * 0.5;
        const double high = low + w - 1.0;
        QXISample& lowSample = minimum.getSample(b);
        QXISample& highSample = maximum.getSample(b);
        if (lowSample.getDataType() != highSample.getDataType())
            return qxs::kBadParameter;
        if (!isValidDataType(lowSample.getDataType()))
            return qxs::kUnsupportedDataType;
        lowSample.setFromDouble(low);
        highSample.setFromDouble(high);
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::fillPixel(const QXIMetadataRecord& record, QXIPixel& pixel) const
{
    uint32_t count = 0;
    const auto* data = static_cast<const uint8_t*>(record.getVectorData(count));
    if (!record.isVector())
        return qxs::kMetadataBadTagFormat;
    const uint32_t available = record.getDataSize();
    uint32_t offset = 0;
    for (uint16_t b = 0; b < pixel.getNumBands() && b < count; ++b) {
        QXISample& sample = pixel.getSample(b);
        const uint32_t n = sample.getNumBytes();
        if (n > available - offset)
            break;  // the record holds no more whole values
        sample.setValueBytes(data + offset);
        offset += n;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::getBackgroundPixel(QXIPixel& pixel) const
{
    const QXIMetadataRecord* record = find(database_, QXI_TAG_IMAGE_DEFAULT_DATA_VALUE);
    if (!record && pixel.getDataType() == QXI_DATATYPE_UINT8)
        record = find(database_, QXI_TAG_IMAGE_NO_DATA_VALUE);
    if (!record)
        return qxs::kTagNotFound;
    return fillPixel(*record, pixel);
}

QXStatusCode QXIMetadataAccessor::getNoDataPixel(QXIPixel& pixel) const
{
    const QXIMetadataRecord* record = find(database_, QXI_TAG_IMAGE_TRANSPARENT_DATA_VALUE);
    if (!record)
        return qxs::kTagNotFound;
    return fillPixel(*record, pixel);
}

QXStatusCode QXIMetadataAccessor::getLookupTable(const QXIPixel& pixel,
                                                 std::unique_ptr<QXIPixelLookupTable>& table) const
{
    table.reset();
    const QXIMetadataRecord* record = find(database_, QXI_TAG_IMAGE_INPUT_LUT);
    if (!record)
        return qxs::kSuccess;
    uint32_t numDims = 0;
    const uint32_t* dims = nullptr;
    const void* data = record->getArrayData(numDims, dims);
    const QXIDataType type = metadataTypeToDataType(record->getDataType());
    if (numDims != 2 || type != pixel.getDataType() || type == QXI_DATATYPE_NONE)
        return qxs::kMetadataFormat;
    if (dims[0] > 0xFFFF)
        return qxs::kMetadataFormat;  // more bands than a pixel can describe
    const auto bands = static_cast<uint16_t>(dims[0]);
    const uint32_t entries = dims[1];

    QXIColorSpace colorSpace = pixel.getColorSpace();
    if (bands != pixel.getNumBands()) {
        colorSpace = bands == 1   ? QXI_COLORSPACE_GRAYSCALE
                     : bands == 3 ? QXI_COLORSPACE_RGB
                     : bands == 4 ? QXI_COLORSPACE_CMYK
                                  : QXI_COLORSPACE_MULTISPECTRAL;
    }
    try {
        auto made = std::make_unique<QXIPixelLookupTable>(QXIPixel(colorSpace, bands, type), entries);
        if (made->setTable(nullptr) != record->getDataSize())
            return qxs::kMetadataFormat;
        made->setTable(data);
        table = std::move(made);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::getGeoCoord(QXIGeoCoord& geoCoord) const
{
    const double* origin = nullptr;
    uint32_t count = 0;
    QXStatusCode status = getVector(QXI_TAG_IMAGE_XY_ORIGIN, origin, count);
    if (status != qxs::kSuccess)
        return status;
    if (count != 2)
        return qxs::kMetadataFormat;
    double xResolution = 0.0, yResolution = 0.0;
    if ((status = getScalar(QXI_TAG_IMAGE_X_RESOLUTION, xResolution)) != qxs::kSuccess ||
        (status = getScalar(QXI_TAG_IMAGE_Y_RESOLUTION, yResolution)) != qxs::kSuccess)
        return status;
    yResolution = std::fabs(yResolution);
    if (xResolution == 0.0)
        xResolution = 1.0;
    if (yResolution == 0.0)
        yResolution = 1.0;

    double xRotation = 0.0, yRotation = 0.0;
    if (has(database_, QXI_TAG_IMAGE_X_ROTATION) && has(database_, QXI_TAG_IMAGE_Y_ROTATION)) {
        if ((status = getScalar(QXI_TAG_IMAGE_X_ROTATION, xRotation)) != qxs::kSuccess ||
            (status = getScalar(QXI_TAG_IMAGE_Y_ROTATION, yRotation)) != qxs::kSuccess)
            return status;
    }
    geoCoord.set(origin[0], origin[1], xResolution, -yResolution, xRotation, yRotation);

    if (has(database_, QXI_TAG_IMAGE_WKT)) {
        const char* wkt = nullptr;
        if ((status = getScalar(QXI_TAG_IMAGE_WKT, wkt)) != qxs::kSuccess)
            return status;
        try {
            geoCoord.setWKT(wkt);
        } catch (const QXUtilException& e) {
            return e.code;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataAccessor::getInputName(const char*& name) const
{
    return getScalar(QXI_TAG_IMAGE_INPUT_NAME, name);
}

QXStatusCode QXIMetadataAccessor::getInputFileSize(double& size) const
{
    return getScalar(QXI_TAG_IMAGE_INPUT_FILE_SIZE, size);
}

QXStatusCode QXIMetadataAccessor::getModifications(QXIModificationFlags& flags) const
{
    const char* text = nullptr;
    const QXStatusCode status = getScalar(QXI_TAG_IMAGE_MODIFICATIONS, text);
    if (status != qxs::kSuccess)
        return status;
    flags = parseModificationText(text);
    return qxs::kSuccess;
}
