// QXIMetadataReader.cpp - the classical metadata blob parser. Every count and
// shape in a blob comes from the file, so each is checked in 64 bits and
// against the bytes the stream still holds before memory is set aside.
#include "framework/QXIMetadataReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"

namespace {

constexpr QXStatusCode kBadBlob = qxs::kMetadataOldFormat;
constexpr int32_t kMaxDimensions = 10;
constexpr uint32_t kChunkBytes = 65536;

bool isMarkerName(const char* name, const char* marker)
{
    return std::strcmp(name, marker) == 0;
}

// Bytes the stream holds after its position, or -1 when it cannot tell.
int64_t bytesLeft(QXIOStreamInf* stream, int64_t size)
{
    if (size < 0)
        return -1;
    const int64_t position = stream->tell();
    if (position < 0)
        return -1;
    return std::max<int64_t>(0, size - position);
}

// Reverses each elementSize-byte value from big-endian into host order.
void toHostOrder(uint8_t* data, size_t bytes, size_t elementSize)
{
    if (elementSize < 2)
        return;
    for (size_t i = 0; i + elementSize <= bytes; i += elementSize)
        std::reverse(data + i, data + i + elementSize);
}

// The values of one record: `keep` numeric values stored, the rest of
// `count` read and dropped. Reads in chunks so that memory follows the bytes
// that actually arrive.
QXStatusCode readNumericValues(QXIOBigEndianAdapter& in, size_t elementSize, uint64_t count,
                               uint64_t keep, std::vector<uint8_t>& values)
{
    const uint64_t keptBytes = keep * elementSize;
    uint64_t skipBytes = (count - keep) * elementSize;
    uint8_t scratch[4096];
    try {
        while (values.size() < keptBytes) {
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>(kChunkBytes, keptBytes - values.size()));
            const size_t at = values.size();
            values.resize(at + n);
            if (!in.readBytes(values.data() + at, static_cast<uint32_t>(n)))
                return kBadBlob;
        }
    } catch (const std::bad_alloc&) {
        return kBadBlob;
    }
    while (skipBytes > 0) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(sizeof scratch, skipBytes));
        if (!in.readBytes(scratch, n))
            return kBadBlob;
        skipBytes -= n;
    }
    toHostOrder(values.data(), values.size(), elementSize);
    return qxs::kSuccess;
}

// Texts of one record: the first `keep` are stored back to back in `pool`
// (offsets in `starts`), the rest read and dropped.
QXStatusCode readTextValues(QXIOBigEndianAdapter& in, uint64_t count, uint64_t keep,
                            std::string& pool, std::vector<size_t>& starts)
{
    try {
        starts.reserve(static_cast<size_t>(keep));
        for (uint64_t i = 0; i < count; ++i) {
            const std::unique_ptr<char[]> text = readClassicalText(in);
            if (!text)
                return kBadBlob;
            if (i < keep) {
                starts.push_back(pool.size());
                pool.append(text.get());
                pool.push_back('\0');
            }
        }
    } catch (const std::bad_alloc&) {
        return kBadBlob;
    }
    return qxs::kSuccess;
}

// Replace-or-add, the way every writer of a name does it.
QXStatusCode storeRecord(QXIMetadataDatabase& db, const char* name, QXIMetadataDataType type,
                         const void* data, uint32_t numDims, const uint32_t* dims)
{
    try {
        const QXIMetadataRecord record(name, type, data, numDims, dims);
        if (db.containsName(name))
            db.removeByName(name);
        return db.addRecord(record);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

}  // namespace

QXIMetadataReader::~QXIMetadataReader() = default;

QXIMetadataClassicalReader::~QXIMetadataClassicalReader() = default;

QXIMetadataDataType classicalTypeToDataType(uint32_t code)
{
    switch (code) {
    case 1: return QXI_METADATA_DATATYPE_UINT8;
    case 2: return QXI_METADATA_DATATYPE_UINT16;
    case 3: return QXI_METADATA_DATATYPE_UINT32;
    case 5: return QXI_METADATA_DATATYPE_ASCII;
    case 6: return QXI_METADATA_DATATYPE_FLOAT32;
    case 7: return QXI_METADATA_DATATYPE_FLOAT64;
    case 8: return QXI_METADATA_DATATYPE_SINT8;
    case 9: return QXI_METADATA_DATATYPE_SINT16;
    case 10: return QXI_METADATA_DATATYPE_SINT32;
    default: return QXI_METADATA_DATATYPE_INVALID;
    }
}

std::unique_ptr<char[]> readClassicalText(QXIOBigEndianAdapter& in)
{
    size_t capacity = 512;
    std::unique_ptr<char[]> text(new (std::nothrow) char[capacity]);
    for (size_t length = 0; text; ++length) {
        if (length == capacity) {
            // Doubling, also for long texts: growing by a fixed step would copy
            // a text of n bytes O(n^2 / step) times.
            const size_t grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
            if (!bigger)
                return nullptr;
            std::memcpy(bigger.get(), text.get(), capacity);
            text = std::move(bigger);
            capacity = grown;
        }
        uint8_t byte = 0;
        if (!in.readUint8(byte))
            return nullptr;
        text[length] = static_cast<char>(byte);
        if (byte == 0) {
            if (length + 1 == capacity)
                return text;
            // Exact size, so that many short texts do not each keep 512 bytes.
            std::unique_ptr<char[]> exact(new (std::nothrow) char[length + 1]);
            if (exact)
                std::memcpy(exact.get(), text.get(), length + 1);
            return exact;
        }
    }
    return nullptr;
}

QXStatusCode QXIMetadataClassicalReader::read()
{
    if (!target_ || !source_)
        return qxs::kBadParameter;
    QXIOBigEndianAdapter in(source_);
    const int64_t streamSize = getStreamSize(source_);

    uint16_t version = 0, secondWord = 0;
    if (!in.readUint16(version) || !in.readUint16(secondWord) ||
        static_cast<int16_t>(version) > 1)
        return kBadBlob;
    uint32_t recordWord = 0;
    if (!in.readUint32(recordWord))
        return kBadBlob;

    for (;;) {
        const std::unique_ptr<char[]> name = readClassicalText(in);
        if (!name)
            return kBadBlob;
        if (name[0] == '\0')
            return qxs::kSuccess;

        uint32_t typeCode = 0, count = 0, rawNumDims = 0;
        if (!in.readUint32(typeCode) || !in.readUint32(count) || !in.readUint32(rawNumDims))
            return kBadBlob;
        const auto numDims = static_cast<int32_t>(rawNumDims);
        if (numDims < 0 || numDims > kMaxDimensions)
            return kBadBlob;
        uint32_t dims[kMaxDimensions] = {};
        for (int32_t i = 0; i < numDims; ++i) {
            if (!in.readUint32(dims[i]))
                return kBadBlob;
        }
        const QXIMetadataDataType type = classicalTypeToDataType(typeCode);
        if (type == QXI_METADATA_DATATYPE_INVALID)
            return kBadBlob;

        const bool isEnd = isMarkerName(name.get(), "IMAGE::EOM");
        const bool stored = !isEnd && !isMarkerName(name.get(), "IMAGE::SOM");

        // Values the shape describes: the product of the dimensions in 64 bits
        // (one value without dimensions); it must not exceed the count.
        uint64_t described = 1;
        for (int32_t i = 0; i < numDims; ++i) {
            if (__builtin_mul_overflow(described, uint64_t{dims[i]}, &described))
                described = std::numeric_limits<uint64_t>::max();
        }
        if (std::find(dims, dims + numDims, 0u) != dims + numDims)
            described = 0;
        if (stored && described > count)
            return kBadBlob;
        const uint64_t keep = stored ? described : 0;

        // Every value takes at least its encoded size (a text at least its
        // NUL), so a count that the rest of the stream cannot hold is refused
        // before anything is read or allocated for it.
        const bool ascii = type == QXI_METADATA_DATATYPE_ASCII;
        const size_t elementSize = ascii ? 1 : metadataElementSize(type);
        const int64_t left = bytesLeft(source_, streamSize);
        if (left >= 0 && uint64_t{count} * elementSize > static_cast<uint64_t>(left))
            return kBadBlob;
        // The record's data size (text pointers for ASCII) must fit 32 bits.
        if (keep * metadataElementSize(type) > std::numeric_limits<uint32_t>::max())
            return kBadBlob;

        std::vector<uint8_t> values;
        std::string pool;
        std::vector<size_t> starts;
        const QXStatusCode status = ascii ? readTextValues(in, count, keep, pool, starts)
                                          : readNumericValues(in, elementSize, count, keep, values);
        if (status != qxs::kSuccess)
            return status;

        if (stored) {
            std::vector<const char*> textRefs;
            const void* data = values.data();
            if (ascii) {
                try {
                    textRefs.reserve(starts.size());
                } catch (const std::bad_alloc&) {
                    return kBadBlob;
                }
                for (const size_t start : starts)
                    textRefs.push_back(pool.data() + start);
                data = textRefs.data();
            }
            const QXStatusCode added =
                storeRecord(*target_, name.get(), type, data, static_cast<uint32_t>(numDims), dims);
            if (added != qxs::kSuccess)
                return added;
        }
        if (isEnd)
            return qxs::kSuccess;
        if (!in.readUint32(recordWord))
            return kBadBlob;
    }
}
