// QXITIFFDirectory.cpp - reading the first TIFF directory. Every number read
// from the file (entry counts, value counts, offsets) is checked against the
// stream's size before it is used to seek or to size an allocation.
#include "framework/QXITIFFDirectory.h"

#include "framework/QXIOStreamInf.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

uint32_t getTIFFTypeSize(uint16_t type) noexcept {
    switch (type) {
    case qxtiff::kByte: case qxtiff::kAscii: case qxtiff::kSByte: case qxtiff::kUndefined:
        return 1;
    case qxtiff::kShort: case qxtiff::kSShort:
        return 2;
    case qxtiff::kLong: case qxtiff::kSLong: case qxtiff::kFloat: case qxtiff::kIfd:
        return 4;
    case qxtiff::kRational: case qxtiff::kSRational: case qxtiff::kDouble:
    case qxtiff::kLong8: case qxtiff::kSLong8: case qxtiff::kIfd8:
        return 8;
    default:
        return 0;
    }
}

void swapTIFFValues(uint16_t type, uint64_t count, void* values) noexcept {
    uint32_t width = getTIFFTypeSize(type);
    if (type == qxtiff::kRational || type == qxtiff::kSRational) {
        width = 4;  // numerator and denominator are swapped separately
        count *= 2;
    }
    if (width < 2 || values == nullptr)
        return;
    auto* bytes = static_cast<uint8_t*>(values);
    for (uint64_t i = 0; i < count; ++i, bytes += width)
        std::reverse(bytes, bytes + width);
}

namespace {

// Entries and allocations may hold at most this many bytes whatever the file
// claims; a directory of a GeoJP2 box is a few hundred bytes.
constexpr uint64_t kMaxValueBytes = uint64_t(1) << 40;

bool byteSizeOf(uint16_t type, uint64_t count, uint64_t* bytes) noexcept {
    const uint32_t size = getTIFFTypeSize(type);
    if (size != 0 && count > kMaxValueBytes / size)
        return false;
    *bytes = count * size;
    return true;
}

std::unique_ptr<uint8_t[]> allocateBytes(uint64_t bytes) noexcept {
    if (bytes == 0)
        return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

bool readFully(QXIOStreamInf& stream, void* buffer, uint64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(count, uint64_t(1) << 30));
        if (stream.read(out, chunk) != chunk)
            return false;
        out += chunk;
        count -= chunk;
    }
    return true;
}

bool seekTo(QXIOStreamInf& stream, uint64_t offset) {
    return offset <= uint64_t(INT64_MAX) && stream.seek(int64_t(offset), QXIOSeekBegin) == qxs::kSuccess;
}

// Reads an unsigned number of `width` bytes (2, 4 or 8) in the file's order.
bool readNumber(QXIOStreamInf& stream, uint32_t width, bool swap, uint64_t* value) {
    uint8_t bytes[8];
    if (!readFully(stream, bytes, width))
        return false;
    if (swap)
        std::reverse(bytes, bytes + width);
    switch (width) {
    case 2: { uint16_t v; std::memcpy(&v, bytes, 2); *value = v; return true; }
    case 4: { uint32_t v; std::memcpy(&v, bytes, 4); *value = v; return true; }
    default: { uint64_t v; std::memcpy(&v, bytes, 8); *value = v; return true; }
    }
}

// True when [offset, offset + length) lies inside a stream of `size` bytes.
bool fits(uint64_t offset, uint64_t length, uint64_t size) noexcept {
    return offset <= size && length <= size - offset;
}

}  // namespace

QXITIFFDirectoryEntry::QXITIFFDirectoryEntry(uint16_t tag, uint16_t type, uint64_t count,
                                             const void* values)
    : m_tag(tag), m_type(type), m_count(count) {
    uint64_t bytes = 0;
    if (!byteSizeOf(type, count, &bytes))
        throw QXUtilException(qxs::kOutOfMemory);
    m_values = allocateBytes(bytes);
    if (bytes != 0 && !m_values)
        throw QXUtilException(qxs::kOutOfMemory);
    if (values != nullptr && bytes != 0)
        std::memcpy(m_values.get(), values, bytes);
}

std::unique_ptr<QXITIFFDirectoryEntry> QXITIFFDirectoryEntry::create(uint16_t tag, uint16_t type,
                                                                     uint64_t count,
                                                                     const void* values) noexcept {
    try {
        return std::unique_ptr<QXITIFFDirectoryEntry>(
            new QXITIFFDirectoryEntry(tag, type, count, values));
    } catch (...) {
        return nullptr;
    }
}

QXStatusCode QXITIFFDirectoryEntry::resize(uint64_t count) noexcept {
    uint64_t bytes = 0;
    if (!byteSizeOf(m_type, count, &bytes))
        return qxs::kOutOfMemory;
    std::unique_ptr<uint8_t[]> values = allocateBytes(bytes);
    if (bytes != 0 && !values)
        return qxs::kOutOfMemory;
    if (bytes != 0 && m_values)
        std::memcpy(values.get(), m_values.get(), std::min(bytes, getByteSize()));
    m_values = std::move(values);
    m_count = count;
    return qxs::kSuccess;
}

QXStatusCode QXITIFFDirectory::read(QXIOStreamInf& stream) {
    if (stream.seek(0, QXIOSeekEnd) != qxs::kSuccess)
        return qxs::kBadTiffIfdRead;
    const int64_t size = stream.tell();
    if (size < 0 || stream.seek(0, QXIOSeekBegin) != qxs::kSuccess)
        return qxs::kBadTiffIfdRead;
    m_streamSize = uint64_t(size);

    char order[2];
    if (!readFully(stream, order, 2))
        return qxs::kBadTiffIfdRead;
    bool fileLittleEndian;
    if (order[0] == 'I' && order[1] == 'I')
        fileLittleEndian = true;
    else if (order[0] == 'M' && order[1] == 'M')
        fileLittleEndian = false;
    else
        return qxs::kFailure;
    const bool swap = fileLittleEndian != (std::endian::native == std::endian::little);

    uint64_t version = 0;
    if (!readNumber(stream, 2, swap, &version))
        return qxs::kBadTiffIfdRead;
    if (version != 42 && version != 43)
        return qxs::kFailure;
    const bool bigTIFF = version == 43;
    if (bigTIFF) {
        uint64_t offsetSize = 0, reserved = 0;
        if (!readNumber(stream, 2, swap, &offsetSize) || !readNumber(stream, 2, swap, &reserved))
            return qxs::kBadTiffIfdRead;
        if (offsetSize != 8 || reserved != 0)
            return qxs::kFailure;
    }
    uint64_t directoryOffset = 0;
    if (!readNumber(stream, bigTIFF ? 8 : 4, swap, &directoryOffset))
        return qxs::kBadTiffIfdRead;
    if (!fits(directoryOffset, 0, m_streamSize))
        return qxs::kBadTiffIfdRead;
    if (stream.seek(int64_t(directoryOffset), QXIOSeekBegin) != qxs::kSuccess) {
        const int32_t error = stream.getLastError();
        return error != 0 ? error : qxs::kBadTiffIfdRead;
    }
    return readDirectory(stream, swap, bigTIFF);
}

QXStatusCode QXITIFFDirectory::readDirectory(QXIOStreamInf& stream, bool swap, bool bigTIFF) {
    const int64_t position = stream.tell();
    const uint32_t countSize = bigTIFF ? 8 : 2;
    const uint64_t entrySize = bigTIFF ? 20 : 12;
    uint64_t entryCount = 0;
    if (position < 0 || !readNumber(stream, countSize, swap, &entryCount))
        return qxs::kBadTiffIfdRead;
    // The whole entry table must be present before any entry is believed.
    const uint64_t tableStart = uint64_t(position) + countSize;
    if (entryCount > m_streamSize / entrySize || !fits(tableStart, entryCount * entrySize, m_streamSize))
        return qxs::kBadTiffIfdRead;
    for (uint64_t i = 0; i < entryCount; ++i) {
        const QXStatusCode status = readEntry(stream, swap, bigTIFF);
        if (status != qxs::kSuccess)
            return status;
    }
    return qxs::kSuccess;
}

QXStatusCode QXITIFFDirectory::readEntry(QXIOStreamInf& stream, bool swap, bool bigTIFF) {
    const uint32_t fieldSize = bigTIFF ? 8 : 4;
    uint64_t tag = 0, type = 0, count = 0;
    if (!readNumber(stream, 2, swap, &tag) || !readNumber(stream, 2, swap, &type) ||
        !readNumber(stream, fieldSize, swap, &count))
        return qxs::kBadTiffIfdRead;
    const int64_t fieldPosition = stream.tell();
    if (fieldPosition < 0)
        return qxs::kBadTiffIfdRead;
    const uint64_t nextEntry = uint64_t(fieldPosition) + fieldSize;

    uint64_t bytes = 0;
    if (!byteSizeOf(uint16_t(type), count, &bytes))
        return qxs::kBadTiffIfdRead;
    uint64_t valueOffset = uint64_t(fieldPosition);
    if (bytes > fieldSize && !readNumber(stream, fieldSize, swap, &valueOffset))
        return qxs::kBadTiffIfdRead;
    // A count that the stream cannot hold is refused before allocating.
    if (!fits(valueOffset, bytes, m_streamSize))
        return qxs::kBadTiffIfdRead;

    auto entry = QXITIFFDirectoryEntry::create(uint16_t(tag), uint16_t(type), count, nullptr);
    if (!entry)
        return qxs::kOutOfMemory;
    if (bytes != 0) {
        if (!seekTo(stream, valueOffset) || !readFully(stream, entry->getValues(), bytes))
            return qxs::kBadTiffIfdRead;
        if (swap)
            swapTIFFValues(uint16_t(type), count, entry->getValues());
    }
    if (!seekTo(stream, nextEntry))
        return qxs::kBadTiffIfdRead;
    return insert(std::move(entry));
}

const QXITIFFDirectoryEntry* QXITIFFDirectory::findTag(uint16_t tag) const noexcept {
    auto it = m_entries.find(tag);
    return it == m_entries.end() ? nullptr : it->second.get();
}

QXITIFFDirectoryEntry* QXITIFFDirectory::findTag(uint16_t tag) noexcept {
    auto it = m_entries.find(tag);
    return it == m_entries.end() ? nullptr : it->second.get();
}

QXStatusCode QXITIFFDirectory::insert(std::unique_ptr<QXITIFFDirectoryEntry> entry) {
    if (!entry)
        return qxs::kNullPointer;
    const uint16_t tag = entry->getTag();
    m_entries[tag] = std::move(entry);
    return qxs::kSuccess;
}
