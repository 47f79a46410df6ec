// QXITIFFDirectory.h - an in-memory TIFF image file directory: the first
// directory of a classic or BigTIFF file in either byte order, read from a
// stream with every count, offset and size checked against the bytes present,
// or built field by field. The GeoTIFF code reads its model and GeoKey tags
// from it and lets libgeotiff read and write through it.
#pragma once

#include "framework/QXStatusCode.h"

#include <cstdint>
#include <map>
#include <memory>

class QXIOStreamInf;

// TIFF and BigTIFF field types.
namespace qxtiff {
inline constexpr uint16_t kByte = 1;
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kRational = 5;
inline constexpr uint16_t kSByte = 6;
inline constexpr uint16_t kUndefined = 7;
inline constexpr uint16_t kSShort = 8;
inline constexpr uint16_t kSLong = 9;
inline constexpr uint16_t kSRational = 10;
inline constexpr uint16_t kFloat = 11;
inline constexpr uint16_t kDouble = 12;
inline constexpr uint16_t kIfd = 13;
inline constexpr uint16_t kLong8 = 16;
inline constexpr uint16_t kSLong8 = 17;
inline constexpr uint16_t kIfd8 = 18;
}  // namespace qxtiff

// Bytes per value of a TIFF type; 0 for a type we do not know.
uint32_t getTIFFTypeSize(uint16_t type) noexcept;
// Reverses the bytes of each value in place (RATIONAL and SRATIONAL as two
// 4-byte halves; one-byte and unknown types untouched).
void swapTIFFValues(uint16_t type, uint64_t count, void* values) noexcept;

// One field: tag, type, count and count x type size value bytes in host order.
class QXITIFFDirectoryEntry {
public:
    // Allocates count x type size bytes and copies `values` when given (else
    // zeroes). Throws QXUtilException(8) when the bytes cannot be allocated.
    QXITIFFDirectoryEntry(uint16_t tag, uint16_t type, uint64_t count, const void* values);
    // The same without throwing: null when the entry cannot be made.
    static std::unique_ptr<QXITIFFDirectoryEntry> create(uint16_t tag, uint16_t type, uint64_t count,
                                                         const void* values) noexcept;
    QXITIFFDirectoryEntry(const QXITIFFDirectoryEntry&) = delete;
    QXITIFFDirectoryEntry& operator=(const QXITIFFDirectoryEntry&) = delete;
    ~QXITIFFDirectoryEntry() = default;

    uint16_t getTag() const noexcept { return m_tag; }
    uint16_t getType() const noexcept { return m_type; }
    uint64_t getCount() const noexcept { return m_count; }
    uint64_t getByteSize() const noexcept { return m_count * getTIFFTypeSize(m_type); }
    const uint8_t* getValues() const noexcept { return m_values.get(); }
    uint8_t* getValues() noexcept { return m_values.get(); }

    // Changes the number of values, keeping the leading ones and zeroing new
    // ones; 8 when the bytes cannot be allocated (the entry is then unchanged).
    QXStatusCode resize(uint64_t count) noexcept;

private:
    uint16_t m_tag;
    uint16_t m_type;
    uint64_t m_count;
    std::unique_ptr<uint8_t[]> m_values;
};

class QXITIFFDirectory {
public:
    QXITIFFDirectory() = default;
    QXITIFFDirectory(const QXITIFFDirectory&) = delete;
    QXITIFFDirectory& operator=(const QXITIFFDirectory&) = delete;
    ~QXITIFFDirectory() = default;

    // Reads the header at the stream's start and the first directory.
    // 1 for a bad byte order, version or BigTIFF offset size; 51301 for a short
    // read, a failed seek, or a count, offset or size that the stream's bytes
    // cannot hold; 8 when memory runs out. Entries read before a failure stay.
    QXStatusCode read(QXIOStreamInf& stream);

    // The pieces of read: the stream stands at a directory (or an entry).
    // They check offsets against the size that read measured, so they serve
    // only as its steps.
    QXStatusCode readDirectory(QXIOStreamInf& stream, bool swap, bool bigTIFF);
    QXStatusCode readEntry(QXIOStreamInf& stream, bool swap, bool bigTIFF);

    const QXITIFFDirectoryEntry* findTag(uint16_t tag) const noexcept;
    QXITIFFDirectoryEntry* findTag(uint16_t tag) noexcept;
    // Takes ownership; an entry of a tag already present replaces it. 0, or
    // kNullPointer for a null entry.
    QXStatusCode insert(std::unique_ptr<QXITIFFDirectoryEntry> entry);

    uint64_t getEntryCount() const noexcept { return m_entries.size(); }
    // Entries in ascending tag order.
    const std::map<uint16_t, std::unique_ptr<QXITIFFDirectoryEntry>>& entries() const noexcept {
        return m_entries;
    }

private:
    std::map<uint16_t, std::unique_ptr<QXITIFFDirectoryEntry>> m_entries;
    // Size of the stream being read; every offset and size is checked against it.
    uint64_t m_streamSize = 0;
};
