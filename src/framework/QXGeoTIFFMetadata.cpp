// QXGeoTIFFMetadata.cpp - GeoTIFF directory <-> metadata records.
#include "framework/QXGeoTIFFMetadata.h"

#include "framework/QXGeoTIFFTagMethods.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIGeoKeyList.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXITIFFDirectory.h"
#include "framework/QXMutex.h"

#include <geotiff.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kNumPrefix = "GEOTIFF_NUM::";
constexpr const char* kCharPrefix = "GEOTIFF_CHAR::";

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// libgeotiff's key and value names; its texts for unknown codes live in a
// shared buffer, so they are read under the spatial-reference mutex.
std::string keyName(uint16_t id) {
    QXMutex* mutex = getSpatialReferenceMutex();
    (void)mutex->lock();
    QXMutexGuard guard(mutex);
    const char* name = GTIFKeyName(geokey_t(id));
    return name ? name : "";
}

std::string valueName(uint16_t id, int value) {
    QXMutex* mutex = getSpatialReferenceMutex();
    (void)mutex->lock();
    QXMutexGuard guard(mutex);
    const char* name = GTIFValueName(geokey_t(id), value);
    return name ? name : "";
}

QXStatusCode writeKeyRecords(const QXIGeoKey& key, QXIMetadataEditor& editor) {
    const std::string name = keyName(key.keyId);
    char recordName[256];
    std::snprintf(recordName, sizeof recordName, "GEOTIFF_NUM::%d::%s", int(key.keyId), name.c_str());
    QXStatusCode status = qxs::kSuccess;
    switch (key.type) {
    case qxtiff::kShort:
        status = editor.setVector(recordName, QXI_METADATA_DATATYPE_UINT16, key.shorts(), key.count);
        if (status == qxs::kSuccess && key.count == 1) {
            std::snprintf(recordName, sizeof recordName, "GEOTIFF_CHAR::%s", name.c_str());
            const std::string value = valueName(key.keyId, key.shorts()[0]);
            const char* text = value.c_str();
            status = editor.setScalar(recordName, QXI_METADATA_DATATYPE_ASCII, &text);
        }
        return status;
    case qxtiff::kDouble:
        return editor.setVector(recordName, QXI_METADATA_DATATYPE_FLOAT64, key.doubles(), key.count);
    default: {
        const char* text = key.text();
        return editor.setScalar(recordName, QXI_METADATA_DATATYPE_ASCII, &text);
    }
    }
}

// The values of a model tag when it is stored as the standard's DOUBLEs.
const double* modelValues(const QXITIFFDirectory& directory, uint16_t tag, uint64_t* count) {
    const QXITIFFDirectoryEntry* entry = directory.findTag(tag);
    if (entry == nullptr || entry->getType() != qxtiff::kDouble) {
        *count = 0;
        return nullptr;
    }
    *count = entry->getCount();
    return reinterpret_cast<const double*>(entry->getValues());
}

struct Affine {
    double xOrigin = 0, yOrigin = 0, xRes = 0, yRes = 0, xRot = 0, yRot = 0;
};

bool affineFromModelTags(const QXITIFFDirectory& directory, Affine* a) {
    uint64_t nScale = 0, nTie = 0, nMatrix = 0;
    const double* scale = modelValues(directory, qxgeotiff::kModelPixelScaleTag, &nScale);
    if (nScale >= 2 && scale[0] != 0.0 && scale[1] != 0.0) {
        const double* tie = modelValues(directory, qxgeotiff::kModelTiepointTag, &nTie);
        if (nTie < 6)
            return false;
        a->xRes = scale[0];
        a->yRes = -std::abs(scale[1]);
        a->xOrigin = tie[3] - tie[0] * a->xRes;
        a->yOrigin = tie[4] - tie[1] * a->yRes;
        return true;
    }
    const double* m = modelValues(directory, qxgeotiff::kModelTransformationTag, &nMatrix);
    if (nMatrix != 16)
        return false;
    a->xRes = m[0];
    a->xRot = m[1];
    a->xOrigin = m[3];
    a->yRot = m[4];
    a->yRes = m[5];
    a->yOrigin = m[7];
    return true;
}

// GTRasterTypeGeoKey from the records, RasterPixelIsArea when absent.
int rasterType(const QXIMetadataAccessor& accessor) {
    int32_t type = qxgeotiff::kRasterPixelIsArea;
    int32_t value = 0;
    if (accessor.getInteger("GEOTIFF_NUM::1025", value) == qxs::kSuccess)
        type = value;
    if (accessor.getInteger("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", value) == qxs::kSuccess)
        type = value;
    return type;
}

// The key id a record stands for, or -1 when it is no key record.
int keyIdOfRecord(const char* name) {
    if (startsWith(name, kNumPrefix)) {
        const char* digits = name + std::strlen(kNumPrefix);
        char* end = nullptr;
        errno = 0;
        const unsigned long id = std::strtoul(digits, &end, 10);
        if (end == digits || errno != 0 || id > 0xFFFF || (*end != '\0' && *end != ':'))
            return -1;
        return int(id);
    }
    if (std::strcmp(name, "GEO::ModelTypeGeoKey") == 0)
        return qxgeotiff::kGTModelTypeGeoKey;
    if (std::strcmp(name, "GEO::ProjectedCSTypeGeoKey") == 0)
        return qxgeotiff::kProjectedCSTypeGeoKey;
    if (std::strcmp(name, "GEO::PCSCitationGeoKey") == 0)
        return qxgeotiff::kPCSCitationGeoKey;
    return -1;
}

QXStatusCode keyFromRecord(const QXIMetadataRecord& record, uint16_t id, std::unique_ptr<QXIGeoKey>* key) {
    uint32_t count = 0;
    const void* values = record.getVectorData(count);
    // Only the one-dimensional records that the reading side writes make keys.
    if (values == nullptr || !record.isVector())
        return qxs::kFailure;
    switch (record.getDataType()) {
    case QXI_METADATA_DATATYPE_UINT16:
    case QXI_METADATA_DATATYPE_SINT16:
        if (count > 0xFFFF)
            return qxs::kFailure;
        *key = QXIGeoKey::makeShorts(id, static_cast<const uint16_t*>(values), count);
        break;
    case QXI_METADATA_DATATYPE_FLOAT64:
        if (count > 0xFFFF)
            return qxs::kFailure;
        *key = QXIGeoKey::makeDoubles(id, static_cast<const double*>(values), count);
        break;
    case QXI_METADATA_DATATYPE_ASCII: {
        const char* text = count > 0 ? static_cast<const char* const*>(values)[0] : nullptr;
        if (text == nullptr)
            text = "";
        const size_t length = std::strlen(text);
        if (length >= 0xFFFF)
            return qxs::kFailure;
        *key = QXIGeoKey::makeText(id, text, length);
        break;
    }
    default:
        return qxs::kFailure;
    }
    return *key ? qxs::kSuccess : qxs::kOutOfMemory;
}

QXStatusCode insertModelTag(QXITIFFDirectory& directory, uint16_t tag, const double* values, uint64_t count) {
    auto entry = QXITIFFDirectoryEntry::create(tag, qxtiff::kDouble, count, values);
    if (!entry)
        return qxs::kOutOfMemory;
    return directory.insert(std::move(entry));
}

QXStatusCode writeModelTags(const QXIMetadataAccessor& accessor, QXITIFFDirectory& directory) {
    QXIGeoCoord geo;
    if (accessor.getGeoCoord(geo) != qxs::kSuccess)
        return qxs::kSuccess;  // no position: nothing to write
    double xOrigin = geo.getXOrigin(), yOrigin = geo.getYOrigin();
    const double xRes = geo.getXResolution(), yRes = geo.getYResolution();
    if (rasterType(accessor) == qxgeotiff::kRasterPixelIsArea) {
        // The position is of the first pixel's centre; the tags of its corner.
        xOrigin -= 0.5 * xRes;
        yOrigin -= 0.5 * yRes;
    }
    if (geo.getXRotation() != 0.0 || geo.getYRotation() != 0.0) {
        const double m[16] = {xRes, geo.getXRotation(), 0, xOrigin, geo.getYRotation(), yRes, 0, yOrigin,
                              0,    0,                  0, 0,       0,                  0,    0, 1};
        return insertModelTag(directory, qxgeotiff::kModelTransformationTag, m, 16);
    }
    const double scale[3] = {xRes, -yRes, 0};
    const double tie[6] = {0, 0, 0, xOrigin, yOrigin, 0};
    QXStatusCode status = insertModelTag(directory, qxgeotiff::kModelPixelScaleTag, scale, 3);
    if (status == qxs::kSuccess)
        status = insertModelTag(directory, qxgeotiff::kModelTiepointTag, tie, 6);
    return status;
}

}  // namespace

QXStatusCode geoTIFFDirectoryToMetadata(const QXITIFFDirectory& directory, QXIMetadataDatabase& database) {
    QXIGeoKeyList keys;
    QXStatusCode status = keys.readFromDirectory(directory);
    if (status != qxs::kSuccess)
        return status;
    QXIMetadataEditor editor(&database);
    for (const auto& [id, key] : keys.keys()) {
        status = writeKeyRecords(*key, editor);
        if (status != qxs::kSuccess)
            return status;
    }

    Affine a;
    if (!affineFromModelTags(directory, &a))
        return qxs::kSuccess;
    if (rasterType(editor) == qxgeotiff::kRasterPixelIsArea) {
        // Positions are of pixel centres; the tags give the first pixel's corner.
        a.xOrigin += 0.5 * a.xRes;
        a.yOrigin += 0.5 * a.yRes;
    }
    QXText wkt;
    (void)wktFromGeoTIFFDirectory(directory, wkt);  // without WKT the position still counts
    try {
        const QXIGeoCoord geo(a.xOrigin, a.yOrigin, a.xRes, a.yRes, a.xRot, a.yRot, wkt.get());
        return geo.writeToMetadata(database);
    } catch (const QXUtilException& e) {
        return e.code;
    }
}

QXStatusCode metadataToGeoTIFFDirectory(const QXIMetadataDatabase& database, QXITIFFDirectory& directory) {
    const QXIMetadataAccessor accessor(&database);
    QXStatusCode status = writeModelTags(accessor, directory);
    if (status != qxs::kSuccess)
        return status;

    QXIGeoKeyList keys;
    for (uint32_t i = 0; i < database.getRecordCount(); ++i) {
        const QXIMetadataRecord* record = nullptr;
        if (database.getRecordByIndex(i, record) != qxs::kSuccess || record == nullptr)
            continue;
        const int id = keyIdOfRecord(record->getTagName());
        if (id < 0)
            continue;
        std::unique_ptr<QXIGeoKey> key;
        status = keyFromRecord(*record, uint16_t(id), &key);
        if (status != qxs::kSuccess)
            return status;
        keys.insert(std::move(key));
    }
    if (keys.getKeyCount() > 0)
        return keys.writeToDirectory(directory);

    const char* wkt = nullptr;
    if (accessor.getScalar(QXI_TAG_IMAGE_WKT, wkt) == qxs::kSuccess && wkt != nullptr)
        return geoTIFFDirectoryFromWkt(wkt, directory);
    return qxs::kSuccess;
}

QXStatusCode wktFromGeoTIFFMetadata(const QXIMetadataDatabase& database, QXText& wkt) {
    wkt.reset();
    QXITIFFDirectory directory;
    const QXStatusCode status = metadataToGeoTIFFDirectory(database, directory);
    if (status != qxs::kSuccess)
        return status;
    return wktFromGeoTIFFDirectory(directory, wkt);
}

bool hasGeoTIFFMetadata(const QXIMetadataDatabase& database) {
    for (uint32_t i = 0; i < database.getRecordCount(); ++i) {
        const QXIMetadataRecord* record = nullptr;
        if (database.getRecordByIndex(i, record) == qxs::kSuccess && record != nullptr &&
            (startsWith(record->getTagName(), kNumPrefix) || startsWith(record->getTagName(), kCharPrefix)))
            return true;
    }
    return false;
}
