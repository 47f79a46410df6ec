// TorvoContainerEncoder.h - the test encoder's container layer: writes
// generation-3/4 Torvo files (file header, header packets, metadata packets
// with classical blobs and supplementary records, a contents packet naming
// an overview image, optional header table, extra raw packets) either
// through the library's packet database or with packet headers laid out by
// hand (wide or compact keys and lengths). Later layers add plane sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/QXStatusCode.h"
#include "torvo/TG3ImageInfo.h"

class QXIMetadataDatabase;

namespace qxtest::torvo {

// A stored pixel of the supplementary record: sample type 5-8 (or any other
// value to test refusal) and its sample values.
struct StoredPixel {
    uint16_t count = 0;  // sample count as stored
    uint8_t sampleType = 5;
    std::vector<uint16_t> values;
};

struct ExtrasSpec {
    std::optional<std::vector<double>> geo;  // six values
    std::optional<uint32_t> value;
    std::optional<StoredPixel> noData;
    std::optional<StoredPixel> background;
    uint8_t extraFlagBits = 0;  // to write reserved bits on purpose
};

// The stored form of a supplementary record.
std::vector<uint8_t> encodeExtras(const ExtrasSpec& extras);

struct EncoderImage {
    TG3ImageInfo info;  // info.imageId is key C of the image's packets
    uint64_t extraFlags = 0;      // header flag bits beyond those info implies
    bool dataTypeAsBits = false;  // header option bytes 0,0: data type stored as bit count
    uint32_t headerKeyA = 0;      // keys A, B and D of the header packet
    uint32_t headerKeyB = 0;
    uint32_t headerKeyD = 0;
    std::optional<std::vector<uint8_t>> metadataBlob;  // kind 1
    std::optional<std::vector<uint8_t>> extrasBlob;    // kind 3
};

// A packet written as given (payload bytes verbatim).
struct RawPacket {
    uint8_t typeCode = 0;
    uint32_t keyA = 0, keyB = 0, keyC = 0, keyD = 0;
    uint8_t option1 = 0, option2 = 0;
    std::vector<uint8_t> payload;
};

enum class PacketLayout {
    Library,  // the library's database writer: smallest key widths, 8-byte lengths
    Wide,     // every key 4 bytes (C and D present), 4-byte lengths
    Compact,  // smallest key widths and the smallest length width
};

struct ContainerSpec {
    uint8_t version[4] = {3, 4, 0, 'a'};
    std::vector<EncoderImage> images;
    std::optional<uint32_t> overviewId;  // contents packet with key C 0
    bool headerTable = false;            // the contents packet carries the header table
    PacketLayout layout = PacketLayout::Library;
    std::vector<RawPacket> extraPackets;  // after the images (raw layouts only)
};

// Where one packet lies in the encoded bytes.
struct PacketSpan {
    uint8_t typeCode = 0;
    uint64_t headerOffset = 0;
    uint64_t headerSize = 0;
    uint64_t payloadOffset = 0;
    uint64_t payloadLength = 0;
};

struct EncodedFile {
    std::vector<uint8_t> bytes;
    std::vector<PacketSpan> packets;  // in file order
};

// 0, or the status of the failing step.
QXStatusCode encodeContainer(const ContainerSpec& spec, EncodedFile& out);

// Walks the packets of encoded bytes sequentially (a header table stays
// inside its contents payload); false when the bytes do not parse.
bool listPackets(const std::vector<uint8_t>& bytes, std::vector<PacketSpan>& spans);

// A small image description with the defaults the readers accept.
TG3ImageInfo makeImageInfo(uint32_t id, uint32_t width, uint32_t height, uint8_t levels,
                           uint16_t bands, uint16_t subblockSize, uint32_t dataType = 5,
                           uint32_t colorCode = 1);

// A classical blob holding ASCII records name=value.
std::vector<uint8_t> textMetadataBlob(const std::vector<std::pair<std::string, std::string>>& tags);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace qxtest::torvo
