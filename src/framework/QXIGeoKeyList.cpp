// QXIGeoKeyList.cpp - expanding and packing the GeoKey directory. Every key
// location, index and count from a file is checked against the parameter
// tags before a value is copied.
#include "framework/QXIGeoKeyList.h"

#include "framework/QXITIFFDirectory.h"

#include <cstring>
#include <new>

namespace {

constexpr uint16_t kGeoKeyDirectoryVersion = 1;
constexpr uint16_t kGeoKeyRevision = 1;
constexpr uint16_t kGeoKeyMinorRevision = 0;
constexpr uint64_t kMaxKeyCount = 0xFFFF;

std::unique_ptr<QXIGeoKey> makeKey(uint16_t id, uint16_t type, const void* values, uint64_t count,
                                   uint64_t bytes) {
    if (count > kMaxKeyCount)
        return nullptr;
    std::unique_ptr<QXIGeoKey> key(new (std::nothrow) QXIGeoKey);
    if (!key)
        return nullptr;
    try {
        key->values.assign(static_cast<const uint8_t*>(values),
                           static_cast<const uint8_t*>(values) + bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    key->keyId = id;
    key->type = type;
    key->count = uint16_t(count);
    return key;
}

// The parameter tag of a key location, of the standard's type, or the
// status that explains why there is none.
QXStatusCode parameterTag(const QXITIFFDirectory& directory, uint16_t tag, uint16_t type,
                          const QXITIFFDirectoryEntry** entry) {
    *entry = directory.findTag(tag);
    if (*entry == nullptr)
        return qxs::kFailure;
    if ((*entry)->getType() != type)
        return qxs::kBadGeoTiffDirectory;
    return qxs::kSuccess;
}

QXStatusCode readKey(const QXITIFFDirectory& directory, const uint16_t* row,
                     std::unique_ptr<QXIGeoKey>* key) {
    const uint16_t id = row[0], location = row[1], count = row[2], value = row[3];
    const QXITIFFDirectoryEntry* params = nullptr;
    switch (location) {
    case 0:
        *key = QXIGeoKey::makeShorts(id, &value, 1);
        break;
    case qxgeotiff::kGeoDoubleParamsTag: {
        const QXStatusCode status = parameterTag(directory, location, qxtiff::kDouble, &params);
        if (status != qxs::kSuccess)
            return status;
        if (uint64_t(value) + count > params->getCount())
            return qxs::kFailure;
        *key = QXIGeoKey::makeDoubles(id, reinterpret_cast<const double*>(params->getValues()) + value,
                                      count);
        break;
    }
    case qxgeotiff::kGeoAsciiParamsTag: {
        const QXStatusCode status = parameterTag(directory, location, qxtiff::kAscii, &params);
        if (status != qxs::kSuccess)
            return status;
        if (count == 0 || uint64_t(value) + count > params->getCount())
            return qxs::kFailure;
        // The last byte is the '|' separator; the text goes without it.
        *key = QXIGeoKey::makeText(
            id, reinterpret_cast<const char*>(params->getValues()) + value, uint64_t(count) - 1);
        break;
    }
    default:
        return qxs::kFailure;
    }
    return *key ? qxs::kSuccess : qxs::kOutOfMemory;
}

}  // namespace

std::unique_ptr<QXIGeoKey> QXIGeoKey::makeShorts(uint16_t id, const uint16_t* values, uint64_t count) {
    return makeKey(id, qxtiff::kShort, values, count, count * 2);
}

std::unique_ptr<QXIGeoKey> QXIGeoKey::makeDoubles(uint16_t id, const double* values, uint64_t count) {
    return makeKey(id, qxtiff::kDouble, values, count, count * 8);
}

std::unique_ptr<QXIGeoKey> QXIGeoKey::makeText(uint16_t id, const char* text, uint64_t length) {
    if (length >= kMaxKeyCount)
        return nullptr;
    auto key = makeKey(id, qxtiff::kAscii, text, length + 1, length);
    if (key) {
        try {
            key->values.push_back(0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return key;
}

QXStatusCode QXIGeoKeyList::readFromDirectory(const QXITIFFDirectory& directory) {
    const QXITIFFDirectoryEntry* dir = directory.findTag(qxgeotiff::kGeoKeyDirectoryTag);
    if (dir == nullptr)
        return qxs::kSuccess;
    if (dir->getType() != qxtiff::kShort)
        return qxs::kBadGeoTiffDirectory;
    if (dir->getCount() < 4)
        return qxs::kSuccess;
    const uint16_t* shorts = reinterpret_cast<const uint16_t*>(dir->getValues());
    uint64_t keyCount = shorts[3];
    if (keyCount > dir->getCount() / 4 - 1)
        keyCount = dir->getCount() / 4 - 1;
    for (uint64_t i = 0; i < keyCount; ++i) {
        std::unique_ptr<QXIGeoKey> key;
        const QXStatusCode status = readKey(directory, shorts + 4 * (i + 1), &key);
        if (status != qxs::kSuccess)
            return status;
        insert(std::move(key));
    }
    return qxs::kSuccess;
}

QXStatusCode QXIGeoKeyList::writeToDirectory(QXITIFFDirectory& directory) const {
    if (m_keys.empty())
        return qxs::kSuccess;
    if (m_keys.size() > kMaxKeyCount)
        return qxs::kFailure;
    std::vector<uint16_t> rows;
    std::vector<double> doubles;
    std::vector<char> texts;
    try {
        rows = {kGeoKeyDirectoryVersion, kGeoKeyRevision, kGeoKeyMinorRevision,
                uint16_t(m_keys.size())};
        for (const auto& [id, key] : m_keys) {
            switch (key->type) {
            case qxtiff::kShort:
                rows.insert(rows.end(), {id, 0, key->count, key->count ? key->shorts()[0] : uint16_t(0)});
                break;
            case qxtiff::kDouble:
                // The row keeps a 16-bit index: parameters beyond it cannot be told.
                if (doubles.size() > 0xFFFF)
                    return qxs::kFailure;
                rows.insert(rows.end(), {id, qxgeotiff::kGeoDoubleParamsTag, key->count,
                                         uint16_t(doubles.size())});
                doubles.insert(doubles.end(), key->doubles(), key->doubles() + key->count);
                break;
            case qxtiff::kAscii:
                if (texts.size() > 0xFFFF || key->count == 0)
                    return qxs::kFailure;
                rows.insert(rows.end(), {id, qxgeotiff::kGeoAsciiParamsTag, key->count,
                                         uint16_t(texts.size())});
                texts.insert(texts.end(), key->text(), key->text() + key->count);
                texts.back() = '|';
                break;
            default:
                return qxs::kFailure;
            }
        }
        if (!texts.empty())
            texts.push_back('\0');
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }

    auto keyDirectory = QXITIFFDirectoryEntry::create(qxgeotiff::kGeoKeyDirectoryTag, qxtiff::kShort,
                                                      rows.size(), rows.data());
    if (!keyDirectory)
        return qxs::kOutOfMemory;
    directory.insert(std::move(keyDirectory));
    if (!doubles.empty()) {
        auto entry = QXITIFFDirectoryEntry::create(qxgeotiff::kGeoDoubleParamsTag, qxtiff::kDouble,
                                                   doubles.size(), doubles.data());
        if (!entry)
            return qxs::kOutOfMemory;
        directory.insert(std::move(entry));
    }
    if (!texts.empty()) {
        auto entry = QXITIFFDirectoryEntry::create(qxgeotiff::kGeoAsciiParamsTag, qxtiff::kAscii,
                                                   texts.size(), texts.data());
        if (!entry)
            return qxs::kOutOfMemory;
        directory.insert(std::move(entry));
    }
    return qxs::kSuccess;
}

QXStatusCode QXIGeoKeyList::insert(std::unique_ptr<QXIGeoKey> key) {
    if (!key)
        return qxs::kNullPointer;
    const uint16_t id = key->keyId;
    m_keys[id] = std::move(key);
    return qxs::kSuccess;
}

const QXIGeoKey* QXIGeoKeyList::find(uint16_t keyId) const noexcept {
    auto it = m_keys.find(keyId);
    return it == m_keys.end() ? nullptr : it->second.get();
}
