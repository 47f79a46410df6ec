// QXGeoTIFFTagMethods.cpp - libgeotiff's tag access over QXITIFFDirectory.
// libgeotiff trusts the types and lengths of the tags it is handed, so only
// tags of the type it assumes are handed over, ASCII ones NUL-terminated.
#include "framework/QXGeoTIFFTagMethods.h"

#include "framework/QXIGeoKeyList.h"

#include <geo_tiffp.h>

#include <climits>
#include <cstring>

namespace {

int getFieldMethod(tiff_t* tif, pinfo_t tag, int* count, void* values) {
    return tiffDirectoryGetField(tif, tag, count, values);
}
int setFieldMethod(tiff_t* tif, pinfo_t tag, int count, void* values) {
    return tiffDirectorySetField(tif, tag, count, values);
}
tagtype_t fieldTypeMethod(tiff_t* tif, pinfo_t tag) {
    return tiffDirectoryFieldType(tif, tag);
}

}  // namespace

uint16_t geoTIFFTagType(uint16_t tag) noexcept {
    switch (tag) {
    case qxgeotiff::kModelPixelScaleTag:
    case qxgeotiff::kModelTiepointTag:
    case qxgeotiff::kModelTransformationTag:
    case qxgeotiff::kGeoDoubleParamsTag:
        return qxtiff::kDouble;
    case qxgeotiff::kGeoKeyDirectoryTag:
        return qxtiff::kShort;
    case qxgeotiff::kGeoAsciiParamsTag:
        return qxtiff::kAscii;
    default:
        return 0;
    }
}

int tiffDirectoryGetField(void* directory, unsigned short tag, int* count, void* values) {
    const auto* dir = static_cast<const QXITIFFDirectory*>(directory);
    const QXITIFFDirectoryEntry* entry = dir->findTag(tag);
    if (entry == nullptr || entry->getType() != geoTIFFTagType(tag) || entry->getCount() == 0 ||
        entry->getCount() >= uint64_t(INT_MAX))
        return 0;
    const uint64_t bytes = entry->getByteSize();
    // One spare byte so that ASCII parameters always end with a NUL.
    auto* copy = static_cast<uint8_t*>(_GTIFcalloc(gsize_t(bytes + 1)));
    if (copy == nullptr)
        return 0;
    std::memcpy(copy, entry->getValues(), bytes);
    copy[bytes] = 0;
    *count = int(entry->getCount());
    *static_cast<void**>(values) = copy;
    return 1;
}

void freeGeoTIFFFieldCopy(void* values) noexcept {
    if (values != nullptr)
        _GTIFFree(values);
}

int tiffDirectorySetField(void* directory, unsigned short tag, int count, void* values) {
    auto* dir = static_cast<QXITIFFDirectory*>(directory);
    const uint16_t type = geoTIFFTagType(tag);
    if (type == 0 || values == nullptr)
        return 0;
    uint64_t n = 0;
    if (type == qxtiff::kAscii)
        n = std::strlen(static_cast<const char*>(values)) + 1;  // the count is not used
    else if (count > 0)
        n = uint64_t(count);
    else
        return 0;
    auto entry = QXITIFFDirectoryEntry::create(tag, type, n, values);
    if (!entry)
        return 0;
    dir->insert(std::move(entry));
    return 1;
}

tagtype_t tiffDirectoryFieldType(void*, unsigned short tag) {
    switch (geoTIFFTagType(tag)) {
    case qxtiff::kDouble:
        return TYPE_DOUBLE;
    case qxtiff::kShort:
        return TYPE_SHORT;
    case qxtiff::kAscii:
        return TYPE_ASCII;
    default:
        return TYPE_UNKNOWN;
    }
}

QXGeoKeyHandle makeGeoKeyHandle(QXITIFFDirectory& directory) {
    TIFFMethod methods;
    methods.get = getFieldMethod;
    methods.set = setFieldMethod;
    methods.type = fieldTypeMethod;
    return QXGeoKeyHandle(GTIFNewWithMethods(&directory, &methods));
}
