// QXIMetadataEditor.h - the write view matching QXIMetadataAccessor: setters
// that replace a record (remove, then append, so a replaced record moves to
// the end), the translation of a geo position, input name, size and
// modification flags into IMAGE:: tags, and the removal of the standard
// image tags once a reader has taken their values over.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "framework/QXIMetadataAccessor.h"

class QXIMetadataEditor : public QXIMetadataAccessor {
public:
    // The database is borrowed and must outlive the editor.
    explicit QXIMetadataEditor(QXIMetadataDatabase* database)
        : QXIMetadataAccessor(database), target_(database)
    {
    }

    // Replace-or-add a scalar (one value) or a vector (count values); for
    // ASCII the values are text pointers. 8 when memory runs out.
    QXStatusCode setScalar(int32_t tag, QXIMetadataDataType type, const void* value);
    QXStatusCode setScalar(const char* name, QXIMetadataDataType type, const void* value);
    QXStatusCode setVector(int32_t tag, QXIMetadataDataType type, const void* values,
                           uint32_t count);
    QXStatusCode setVector(const char* name, QXIMetadataDataType type, const void* values,
                           uint32_t count);

    // IMAGE::XY_ORIGIN, X_RESOLUTION, Y_RESOLUTION (the magnitude written
    // positive for a north-up image), the rotations when either is non-zero
    // and the WKT when there is one.
    QXStatusCode setGeoCoord(const QXIGeoCoord& geoCoord);
    QXStatusCode setInputFormat(const char* format);
    QXStatusCode setInputName(const char* name);
    QXStatusCode setInputFileSize(double size);
    QXStatusCode setModifications(QXIModificationFlags flags);

    // Every IMAGE:: tag that a reader turns into typed properties.
    QXStatusCode removeImageTags();
    QXStatusCode removePixelPropsTags();
    QXStatusCode removeDynamicRangeTags();
    QXStatusCode removeBackgroundTags();
    QXStatusCode removeNoDataTags();
    QXStatusCode removeGeoTags();

private:
    QXStatusCode replace(const char* name, QXIMetadataDataType type, const void* values,
                         uint32_t count);
    QXStatusCode removeIfPresent(std::initializer_list<int32_t> tags);

    QXIMetadataDatabase* target_;
};
