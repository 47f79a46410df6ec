// ClassicalBlobBuilder.h - writes classical metadata blobs byte by byte for
// tests (and for test encoders that must embed one): raw big-endian fields,
// record heads, and a whole database encoded as a well-formed blob.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QXIMetadataDatabase;
class QXIODynamicMemStream;

namespace qxtest {

class ClassicalBlobBuilder {
public:
    ClassicalBlobBuilder& u8(uint8_t v);
    ClassicalBlobBuilder& u16(uint16_t v);
    ClassicalBlobBuilder& u32(uint32_t v);
    ClassicalBlobBuilder& u64(uint64_t v);
    ClassicalBlobBuilder& f32(float v);
    ClassicalBlobBuilder& f64(double v);
    // The text and its NUL.
    ClassicalBlobBuilder& text(const std::string& s);
    ClassicalBlobBuilder& bytes(const std::vector<uint8_t>& b);

    // Version, second word, and the record word before the first record.
    ClassicalBlobBuilder& header(uint16_t version = 1, uint16_t second = 0, uint32_t recordWord = 0);
    // Name, type code, count, number of dimensions and the dimensions; the
    // caller writes the values, then recordWord() unless the record ends the blob.
    ClassicalBlobBuilder& recordHead(const std::string& name, uint32_t typeCode, uint32_t count,
                                     const std::vector<uint32_t>& dims);
    ClassicalBlobBuilder& recordWord(uint32_t v = 0) { return u32(v); }
    // An "IMAGE::EOM" record of type 1 without values: the blob's end.
    ClassicalBlobBuilder& endOfMetadata();

    const std::vector<uint8_t>& data() const { return data_; }
    // The bytes up to `size` (a truncated blob).
    std::vector<uint8_t> truncated(size_t size) const;

private:
    std::vector<uint8_t> data_;
};

// Every record of the database as a blob of version 1 ending with
// "IMAGE::EOM"; false when a record's type has no classical code.
bool encodeClassicalBlob(const QXIMetadataDatabase& db, std::vector<uint8_t>& out);

// An open memory stream holding the bytes, positioned at 0.
std::unique_ptr<QXIODynamicMemStream> memoryStreamOf(const std::vector<uint8_t>& bytes);

}  // namespace qxtest
