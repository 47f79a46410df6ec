// ClassicalBlobBuilder.cpp - big-endian field writers and the database encoder
// behind ClassicalBlobBuilder.h.
#include "support/ClassicalBlobBuilder.h"

#include <algorithm>
#include <cstring>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"

namespace qxtest {

namespace {

uint32_t classicalCode(QXIMetadataDataType type)
{
    switch (type) {
    case QXI_METADATA_DATATYPE_UINT8: return 1;
    case QXI_METADATA_DATATYPE_UINT16: return 2;
    case QXI_METADATA_DATATYPE_UINT32: return 3;
    case QXI_METADATA_DATATYPE_ASCII: return 5;
    case QXI_METADATA_DATATYPE_FLOAT32: return 6;
    case QXI_METADATA_DATATYPE_FLOAT64: return 7;
    case QXI_METADATA_DATATYPE_SINT8: return 8;
    case QXI_METADATA_DATATYPE_SINT16: return 9;
    case QXI_METADATA_DATATYPE_SINT32: return 10;
    default: return 0;
    }
}

}  // namespace

ClassicalBlobBuilder& ClassicalBlobBuilder::u8(uint8_t v)
{
    data_.push_back(v);
    return *this;
}

ClassicalBlobBuilder& ClassicalBlobBuilder::u16(uint16_t v)
{
    return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v));
}

ClassicalBlobBuilder& ClassicalBlobBuilder::u32(uint32_t v)
{
    return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v));
}

ClassicalBlobBuilder& ClassicalBlobBuilder::u64(uint64_t v)
{
    return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v));
}

ClassicalBlobBuilder& ClassicalBlobBuilder::f32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}

ClassicalBlobBuilder& ClassicalBlobBuilder::f64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u64(bits);
}

ClassicalBlobBuilder& ClassicalBlobBuilder::text(const std::string& s)
{
    data_.insert(data_.end(), s.begin(), s.end());
    return u8(0);
}

ClassicalBlobBuilder& ClassicalBlobBuilder::bytes(const std::vector<uint8_t>& b)
{
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}

ClassicalBlobBuilder& ClassicalBlobBuilder::header(uint16_t version, uint16_t second,
                                                   uint32_t recordWord)
{
    return u16(version).u16(second).u32(recordWord);
}

ClassicalBlobBuilder& ClassicalBlobBuilder::recordHead(const std::string& name, uint32_t typeCode,
                                                       uint32_t count,
                                                       const std::vector<uint32_t>& dims)
{
    text(name).u32(typeCode).u32(count).u32(static_cast<uint32_t>(dims.size()));
    for (uint32_t d : dims)
        u32(d);
    return *this;
}

ClassicalBlobBuilder& ClassicalBlobBuilder::endOfMetadata()
{
    return recordHead("IMAGE::EOM", 1, 0, {});
}

std::vector<uint8_t> ClassicalBlobBuilder::truncated(size_t size) const
{
    return std::vector<uint8_t>(data_.begin(), data_.begin() + std::min(size, data_.size()));
}

bool encodeClassicalBlob(const QXIMetadataDatabase& db, std::vector<uint8_t>& out)
{
    ClassicalBlobBuilder b;
    b.header();
    for (uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const QXIMetadataRecord* r = nullptr;
        if (db.getRecordByIndex(i, r) != 0 || !r)
            return false;
        const uint32_t code = classicalCode(r->getDataType());
        if (code == 0)
            return false;
        uint32_t numDims = 0;
        const uint32_t* dims = nullptr;
        const void* data = r->getArrayData(numDims, dims);
        const auto count = static_cast<uint32_t>(r->getElementCount());
        b.recordHead(r->getTagName(), code, count, std::vector<uint32_t>(dims, dims + numDims));
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t k = 0; k < count; ++k) {
            switch (r->getDataType()) {
            case QXI_METADATA_DATATYPE_ASCII:
                b.text(static_cast<const char* const*>(data)[k]);
                break;
            case QXI_METADATA_DATATYPE_UINT8:
            case QXI_METADATA_DATATYPE_SINT8:
                b.u8(bytes[k]);
                break;
            case QXI_METADATA_DATATYPE_UINT16:
            case QXI_METADATA_DATATYPE_SINT16: {
                uint16_t v;
                std::memcpy(&v, bytes + 2 * k, 2);
                b.u16(v);
                break;
            }
            case QXI_METADATA_DATATYPE_FLOAT64: {
                uint64_t v;
                std::memcpy(&v, bytes + 8 * k, 8);
                b.u64(v);
                break;
            }
            default: {
                uint32_t v;
                std::memcpy(&v, bytes + 4 * k, 4);
                b.u32(v);
                break;
            }
            }
        }
        b.recordWord();
    }
    b.endOfMetadata();
    out = b.data();
    return true;
}

std::unique_ptr<QXIODynamicMemStream> memoryStreamOf(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    if (!stream)
        return nullptr;
    if (!bytes.empty() &&
        stream->write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
        return nullptr;
    if (stream->seek(0, QXIOSeekBegin) != 0)
        return nullptr;
    return stream;
}

}  // namespace qxtest
