// QXIMetadataRecord.h - one named metadata record: a tag name, a value type,
// a shape (dimensions) and the values, all owned by the record. Pointers that
// the getters hand out are borrowed and live as long as the record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/QXIMetadataDataType.h"
#include "framework/QXIMetadataTag.h"

class QXIMetadataRecord {
public:
    // Copies the name, the dimensions and elementSize x product(dims) bytes of
    // data (for ASCII: one text per element, copied). Zero dimensions mean one
    // dimension of size 1. Throws QXUtilException: 8 when memory runs out,
    // 50115 when the data size does not fit 32 bits, 3 for null dimensions.
    QXIMetadataRecord(const char* tagName, QXIMetadataDataType type, const void* data,
                      uint32_t numDims, const uint32_t* dims);
    // Scalar: one dimension of size 1.
    QXIMetadataRecord(const char* tagName, QXIMetadataDataType type, const void* value);
    // Vector: one dimension of size count.
    QXIMetadataRecord(const char* tagName, QXIMetadataDataType type, const void* values,
                      uint32_t count);
    // The same with the name of a standard tag (50503 thrown for a number
    // without a name).
    QXIMetadataRecord(QXIMetadataTag tag, QXIMetadataDataType type, const void* value);
    QXIMetadataRecord(QXIMetadataTag tag, QXIMetadataDataType type, const void* values,
                      uint32_t count);
    QXIMetadataRecord(const QXIMetadataRecord& other);
    QXIMetadataRecord& operator=(const QXIMetadataRecord&) = delete;
    ~QXIMetadataRecord();

    const char* getTagName() const { return name_.c_str(); }
    QXIMetadataDataType getDataType() const { return type_; }

    bool isScalar() const { return dims_.size() == 1 && dims_[0] == 1; }
    bool isVector() const { return dims_.size() == 1; }

    // The values when the record is a scalar, else null.
    const void* getScalarData() const;
    // The values and the size of the one dimension; null (count untouched)
    // when the record has more than one dimension.
    const void* getVectorData(uint32_t& count) const;
    // The values with the shape, always.
    const void* getArrayData(uint32_t& numDims, const uint32_t*& dims) const;

    // Element size x product of the dimensions (text pointers for ASCII).
    uint32_t getDataSize() const { return dataSize_; }
    // Product of the dimensions.
    uint64_t getElementCount() const { return elementCount_; }

private:
    void construct(const char* tagName, QXIMetadataDataType type, const void* data,
                   uint32_t numDims, const uint32_t* dims);
    void copyTexts(const char* const* source, uint64_t count);
    const void* data() const;

    std::string name_;
    QXIMetadataDataType type_ = QXI_METADATA_DATATYPE_INVALID;
    std::vector<uint32_t> dims_;
    uint64_t elementCount_ = 0;
    uint32_t dataSize_ = 0;
    std::unique_ptr<unsigned char[]> bytes_;
    // ASCII: the texts back to back in one block, and the array of pointers
    // into it that callers see.
    std::unique_ptr<char[]> textPool_;
    std::vector<char*> textRefs_;
};
