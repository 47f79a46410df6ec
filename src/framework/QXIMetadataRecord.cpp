// QXIMetadataRecord.cpp - construction and deep copy of metadata records.
// Sizes are computed in 64 bits and checked, since shapes come from files.
#include "framework/QXIMetadataRecord.h"

#include <cstring>
#include <limits>
#include <new>

#include "framework/QXStatusCode.h"

namespace {

const char* tagNameOrThrow(QXIMetadataTag tag)
{
    const char* name = getMetadataTagName(tag);
    if (!name)
        throw QXUtilException(qxs::kTagNotFound);
    return name;
}

}  // namespace

QXIMetadataRecord::QXIMetadataRecord(const char* tagName, QXIMetadataDataType type,
                                     const void* data, uint32_t numDims, const uint32_t* dims)
{
    construct(tagName, type, data, numDims, dims);
}

QXIMetadataRecord::QXIMetadataRecord(const char* tagName, QXIMetadataDataType type,
                                     const void* value)
{
    const uint32_t one = 1;
    construct(tagName, type, value, 1, &one);
}

QXIMetadataRecord::QXIMetadataRecord(const char* tagName, QXIMetadataDataType type,
                                     const void* values, uint32_t count)
{
    construct(tagName, type, values, 1, &count);
}

QXIMetadataRecord::QXIMetadataRecord(QXIMetadataTag tag, QXIMetadataDataType type,
                                     const void* value)
    : QXIMetadataRecord(tagNameOrThrow(tag), type, value)
{
}

QXIMetadataRecord::QXIMetadataRecord(QXIMetadataTag tag, QXIMetadataDataType type,
                                     const void* values, uint32_t count)
    : QXIMetadataRecord(tagNameOrThrow(tag), type, values, count)
{
}

QXIMetadataRecord::QXIMetadataRecord(const QXIMetadataRecord& other)
{
    construct(other.getTagName(), other.type_, other.data(),
              static_cast<uint32_t>(other.dims_.size()), other.dims_.data());
}

QXIMetadataRecord::~QXIMetadataRecord() = default;

void QXIMetadataRecord::construct(const char* tagName, QXIMetadataDataType type,
                                  const void* data, uint32_t numDims, const uint32_t* dims)
{
    const uint32_t one = 1;
    if (numDims == 0) {
        numDims = 1;
        dims = &one;
    }
    if (!dims)
        throw QXUtilException(qxs::kBadParameter);

    // Shapes come from files: the product is computed in 64 bits (saturating,
    // a zero dimension makes it 0) and the byte size must fit the 32-bit data
    // size the record reports.
    uint64_t count = 1;
    bool zero = false;
    for (uint32_t i = 0; i < numDims; ++i) {
        zero = zero || dims[i] == 0;
        if (__builtin_mul_overflow(count, uint64_t{dims[i]}, &count))
            count = std::numeric_limits<uint64_t>::max();
    }
    if (zero)
        count = 0;
    const uint64_t elementSize = metadataElementSize(type);
    if (elementSize != 0 && count > std::numeric_limits<uint32_t>::max() / elementSize)
        throw QXUtilException(qxs::kIntegerOverflow);
    const uint64_t bytes = count * elementSize;

    try {
        name_ = tagName ? tagName : "";
        type_ = type;
        dims_.assign(dims, dims + numDims);
        elementCount_ = count;
        dataSize_ = static_cast<uint32_t>(bytes);

        if (type == QXI_METADATA_DATATYPE_ASCII) {
            copyTexts(static_cast<const char* const*>(data), count);
        } else if (bytes != 0) {
            bytes_.reset(new (std::nothrow) unsigned char[bytes]);
            if (!bytes_)
                throw QXUtilException(qxs::kOutOfMemory);
            if (data)
                std::memcpy(bytes_.get(), data, bytes);
            else
                std::memset(bytes_.get(), 0, bytes);
        }
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kOutOfMemory);
    }
}

void QXIMetadataRecord::copyTexts(const char* const* source, uint64_t count)
{
    // One block for all texts keeps a record of many short texts small.
    const auto textAt = [source](uint64_t i) {
        return (source && source[i]) ? source[i] : "";
    };
    size_t poolSize = 0;
    for (uint64_t i = 0; i < count; ++i)
        poolSize += std::strlen(textAt(i)) + 1;
    textPool_.reset(new (std::nothrow) char[poolSize ? poolSize : 1]);
    if (!textPool_)
        throw QXUtilException(qxs::kOutOfMemory);
    textRefs_.resize(count);
    char* at = textPool_.get();
    for (uint64_t i = 0; i < count; ++i) {
        const size_t n = std::strlen(textAt(i)) + 1;
        std::memcpy(at, textAt(i), n);
        textRefs_[i] = at;
        at += n;
    }
}

const void* QXIMetadataRecord::data() const
{
    if (type_ == QXI_METADATA_DATATYPE_ASCII)
        return textRefs_.empty() ? nullptr : textRefs_.data();
    return bytes_.get();
}

const void* QXIMetadataRecord::getScalarData() const
{
    return isScalar() ? data() : nullptr;
}

const void* QXIMetadataRecord::getVectorData(uint32_t& count) const
{
    if (!isVector())
        return nullptr;
    count = dims_[0];
    return data();
}

const void* QXIMetadataRecord::getArrayData(uint32_t& numDims, const uint32_t*& dims) const
{
    numDims = static_cast<uint32_t>(dims_.size());
    dims = dims_.data();
    return data();
}
