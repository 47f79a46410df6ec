// QXIMetadataEditor.cpp - replace-or-add setters and the IMAGE:: tag writers
// and removers.
#include "framework/QXIMetadataEditor.h"

#include <new>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIMetadataTag.h"

QXStatusCode QXIMetadataEditor::replace(const char* name, QXIMetadataDataType type,
                                        const void* values, uint32_t count)
{
    if (!target_ || !name)
        return qxs::kTagNotFound;
    try {
        // Built before the old record goes, so a failure loses nothing.
        const QXIMetadataRecord record(name, type, values, count);
        if (target_->containsName(name))
            target_->removeByName(name);
        return target_->addRecord(record);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

QXStatusCode QXIMetadataEditor::setScalar(int32_t tag, QXIMetadataDataType type, const void* value)
{
    return replace(getMetadataTagName(tag), type, value, 1);
}

QXStatusCode QXIMetadataEditor::setScalar(const char* name, QXIMetadataDataType type,
                                          const void* value)
{
    return replace(name, type, value, 1);
}

QXStatusCode QXIMetadataEditor::setVector(int32_t tag, QXIMetadataDataType type,
                                          const void* values, uint32_t count)
{
    return replace(getMetadataTagName(tag), type, values, count);
}

QXStatusCode QXIMetadataEditor::setVector(const char* name, QXIMetadataDataType type,
                                          const void* values, uint32_t count)
{
    return replace(name, type, values, count);
}

QXStatusCode QXIMetadataEditor::setGeoCoord(const QXIGeoCoord& geoCoord)
{
    const double origin[2] = {geoCoord.getXOrigin(), geoCoord.getYOrigin()};
    const double xResolution = geoCoord.getXResolution();
    const double yResolution = -geoCoord.getYResolution();
    const double xRotation = geoCoord.getXRotation();
    const double yRotation = geoCoord.getYRotation();
    QXStatusCode status;
    if ((status = setVector(QXI_TAG_IMAGE_XY_ORIGIN, QXI_METADATA_DATATYPE_FLOAT64, origin, 2)) ||
        (status = setScalar(QXI_TAG_IMAGE_X_RESOLUTION, QXI_METADATA_DATATYPE_FLOAT64, &xResolution)) ||
        (status = setScalar(QXI_TAG_IMAGE_Y_RESOLUTION, QXI_METADATA_DATATYPE_FLOAT64, &yResolution)))
        return status;
    if (xRotation != 0.0 || yRotation != 0.0) {
        if ((status = setScalar(QXI_TAG_IMAGE_X_ROTATION, QXI_METADATA_DATATYPE_FLOAT64, &xRotation)) ||
            (status = setScalar(QXI_TAG_IMAGE_Y_ROTATION, QXI_METADATA_DATATYPE_FLOAT64, &yRotation)))
            return status;
    }
    if (const char* wkt = geoCoord.getWKT())
        return setScalar(QXI_TAG_IMAGE_WKT, QXI_METADATA_DATATYPE_ASCII, &wkt);
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataEditor::setInputFormat(const char* format)
{
    return setScalar(QXI_TAG_IMAGE_INPUT_FORMAT, QXI_METADATA_DATATYPE_ASCII, &format);
}

QXStatusCode QXIMetadataEditor::setInputName(const char* name)
{
    return setScalar(QXI_TAG_IMAGE_INPUT_NAME, QXI_METADATA_DATATYPE_ASCII, &name);
}

QXStatusCode QXIMetadataEditor::setInputFileSize(double size)
{
    return setScalar(QXI_TAG_IMAGE_INPUT_FILE_SIZE, QXI_METADATA_DATATYPE_FLOAT64, &size);
}

QXStatusCode QXIMetadataEditor::setModifications(QXIModificationFlags flags)
{
    if (target_ && target_->containsNumber(QXI_TAG_IMAGE_MODIFICATIONS)) {
        const QXStatusCode status = target_->removeByNumber(QXI_TAG_IMAGE_MODIFICATIONS);
        if (status != qxs::kSuccess)
            return status;
    }
    char buffer[256];
    const char* text = modificationText(flags, buffer);
    return setScalar(QXI_TAG_IMAGE_MODIFICATIONS, QXI_METADATA_DATATYPE_ASCII, &text);
}

QXStatusCode QXIMetadataEditor::removeIfPresent(std::initializer_list<int32_t> tags)
{
    if (!target_)
        return qxs::kSuccess;
    for (const int32_t tag : tags) {
        if (target_->containsNumber(tag)) {
            const QXStatusCode status = target_->removeByNumber(tag);
            if (status != qxs::kSuccess)
                return status;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataEditor::removePixelPropsTags()
{
    return removeIfPresent({QXI_TAG_IMAGE_COLOR_SCHEME, QXI_TAG_IMAGE_DATA_TYPE,
                            QXI_TAG_IMAGE_BITS_PER_SAMPLE});
}

QXStatusCode QXIMetadataEditor::removeDynamicRangeTags()
{
    return removeIfPresent({QXI_TAG_IMAGE_DYNAMIC_RANGE_WINDOW, QXI_TAG_IMAGE_DYNAMIC_RANGE_LEVEL});
}

QXStatusCode QXIMetadataEditor::removeBackgroundTags()
{
    return removeIfPresent({QXI_TAG_IMAGE_DEFAULT_DATA_VALUE, QXI_TAG_IMAGE_NO_DATA_VALUE});
}

QXStatusCode QXIMetadataEditor::removeNoDataTags()
{
    return removeIfPresent({QXI_TAG_IMAGE_TRANSPARENT_DATA_VALUE});
}

QXStatusCode QXIMetadataEditor::removeGeoTags()
{
    return removeIfPresent({QXI_TAG_IMAGE_XY_ORIGIN, QXI_TAG_IMAGE_X_RESOLUTION,
                            QXI_TAG_IMAGE_Y_RESOLUTION, QXI_TAG_IMAGE_X_ROTATION,
                            QXI_TAG_IMAGE_Y_ROTATION, QXI_TAG_IMAGE_WKT});
}

QXStatusCode QXIMetadataEditor::removeImageTags()
{
    QXStatusCode status;
    if ((status = removeIfPresent({QXI_TAG_IMAGE_WIDTH, QXI_TAG_IMAGE_HEIGHT})) ||
        (status = removePixelPropsTags()) || (status = removeDynamicRangeTags()) ||
        (status = removeIfPresent({QXI_TAG_IMAGE_INPUT_LUT})) || (status = removeBackgroundTags()) ||
        (status = removeNoDataTags()) || (status = removeGeoTags()))
        return status;
    return qxs::kSuccess;
}
