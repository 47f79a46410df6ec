// TorvoContainerEncoder.cpp - writes Torvo container files for the tests,
// through the library's packet database or with hand-laid packet headers.
#include "support/torvo/TorvoContainerEncoder.h"

#include <cstring>
#include <fstream>
#include <memory>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "support/ClassicalBlobBuilder.h"
#include "torvo/TG3ContentsPacket.h"
#include "torvo/TG3HeaderPacket.h"
#include "torvo/TG3MetadataPacket.h"
#include "torvo/TG3PacketDB.h"

namespace qxtest::torvo {
namespace {

void putBE(std::vector<uint8_t>& out, uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t getBE(const std::vector<uint8_t>& in, size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | in[at + i];
    return v;
}

unsigned widthCodeOf(unsigned width) { return width == 0 ? 0 : width == 1 ? 1 : width == 2 ? 2 : 3; }

unsigned minimalKeyWidth(uint32_t key) {
    return key == 0 ? 0 : key <= 0xFF ? 1 : key <= 0xFFFF ? 2 : 4;
}

unsigned lengthWidth(uint64_t length, PacketLayout layout) {
    if (layout == PacketLayout::Wide) return length <= 0xFFFFFFFFu ? 4 : 8;
    return length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFFFFu ? 4 : 8;
}

unsigned lengthCodeOf(unsigned width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

// One packet header laid out by hand.
std::vector<uint8_t> headerBytes(const RawPacket& p, uint64_t length, PacketLayout layout) {
    const bool wide = layout == PacketLayout::Wide;
    const unsigned wa = wide ? 4 : minimalKeyWidth(p.keyA);
    const unsigned wb = wide ? 4 : minimalKeyWidth(p.keyB);
    const bool hasC = wide || p.keyC != 0;
    const bool hasD = wide || p.keyD != 0;
    const bool options = p.option1 != 0 || p.option2 != 0;
    const unsigned wl = lengthWidth(length, layout);
    std::vector<uint8_t> h;
    h.push_back(static_cast<uint8_t>((p.typeCode & 0x0F) | (options ? 0x40 : 0)));
    h.push_back(static_cast<uint8_t>((widthCodeOf(wa) << 6) | (widthCodeOf(wb) << 4) |
                                     (hasD ? 0x08 : 0) | (hasC ? 0x04 : 0) | lengthCodeOf(wl)));
    putBE(h, p.keyA, wa);
    putBE(h, p.keyB, wb);
    if (hasD) putBE(h, p.keyD, 4);
    if (hasC) putBE(h, p.keyC, 4);
    if (options) {
        h.push_back(p.option1);
        h.push_back(p.option2);
    }
    putBE(h, length, wl);
    return h;
}

// The payload a library object writes.
QXStatusCode payloadOf(DBObject& object, std::vector<uint8_t>& out) {
    std::unique_ptr<QXIODynamicMemStream> mem(createDynamicMemStream());
    if (!mem) return qxs::kOutOfMemory;
    QXIOBigEndianAdapter adapter(mem.get());
    const QXStatusCode status = object.write(adapter);
    if (status != qxs::kSuccess) return status;
    out.assign(mem->data(), mem->data() + mem->length());
    return qxs::kSuccess;
}

RawPacket headerPacketOf(const EncoderImage& image) {
    RawPacket p;
    p.typeCode = TG3PacketTypeHeader;
    p.keyA = image.headerKeyA;
    p.keyB = image.headerKeyB;
    p.keyC = image.info.imageId;
    p.keyD = image.headerKeyD;
    p.option1 = image.dataTypeAsBits ? 0 : 1;
    return p;
}

RawPacket metadataPacketOf(uint32_t kind, uint32_t id, const std::vector<uint8_t>& blob) {
    RawPacket p;
    p.typeCode = TG3PacketTypeMetadata;
    p.keyA = kind;
    p.keyC = id;
    putBE(p.payload, blob.size(), 4);
    p.payload.insert(p.payload.end(), blob.begin(), blob.end());
    return p;
}

TG3PacketType typeOf(const RawPacket& p) {
    TG3PacketType type(p.typeCode, p.keyA, p.keyB, p.keyC, p.option1, p.option2);
    type.setKeyD(p.keyD);
    return type;
}

// Every packet of the file except the contents packet, in order.
QXStatusCode collectPackets(const ContainerSpec& spec, std::vector<RawPacket>& packets) {
    for (const EncoderImage& image : spec.images) {
        RawPacket header = headerPacketOf(image);
        TG3HeaderPacket object(typeOf(header));
        object.setImageInfo(image.info);
        object.setFlags(TG3HeaderPacket::kFlagDefault | image.extraFlags);
        const QXStatusCode status = payloadOf(object, header.payload);
        if (status != qxs::kSuccess) return status;
        packets.push_back(std::move(header));
        if (image.metadataBlob)
            packets.push_back(metadataPacketOf(1, image.info.imageId, *image.metadataBlob));
        if (image.extrasBlob)
            packets.push_back(metadataPacketOf(3, image.info.imageId, *image.extrasBlob));
    }
    packets.insert(packets.end(), spec.extraPackets.begin(), spec.extraPackets.end());
    return qxs::kSuccess;
}

bool wantsContents(const ContainerSpec& spec) { return spec.overviewId || spec.headerTable; }

RawPacket contentsPacketOf(const ContainerSpec& spec) {
    RawPacket p;
    p.typeCode = TG3PacketTypeContents;
    // Key C 0 names the overview; another key keeps a table-only packet
    // out of the overview lookup.
    p.keyC = spec.overviewId ? 0 : 1;
    p.option1 = spec.headerTable ? 1 : 0;
    return p;
}

void appendFileHeader(const ContainerSpec& spec, std::vector<uint8_t>& out) {
    out = {'t', 'r', 'v', 'o', spec.version[0], spec.version[1], spec.version[2], spec.version[3]};
}

QXStatusCode encodeByHand(const ContainerSpec& spec, std::vector<uint8_t>& out) {
    std::vector<RawPacket> packets;
    QXStatusCode status = collectPackets(spec, packets);
    if (status != qxs::kSuccess) return status;
    appendFileHeader(spec, out);
    if (wantsContents(spec)) {
        RawPacket contents = contentsPacketOf(spec);
        const uint32_t value = spec.overviewId.value_or(0xFFFFFFFFu);
        std::vector<uint8_t> table;
        uint64_t length = 4;
        if (spec.headerTable) {
            for (const RawPacket& p : packets) {
                const auto h = headerBytes(p, p.payload.size(), spec.layout);
                table.insert(table.end(), h.begin(), h.end());
            }
            // The table holds the contents header too, whose length field
            // depends on the table's size: settle it by iteration.
            uint64_t own = 0;
            for (;;) {
                length = 4 + table.size() + own;
                const uint64_t size = headerBytes(contents, length, spec.layout).size();
                if (size == own) break;
                own = size;
            }
            const auto h = headerBytes(contents, length, spec.layout);
            table.insert(table.begin(), h.begin(), h.end());
        }
        const auto h = headerBytes(contents, length, spec.layout);
        out.insert(out.end(), h.begin(), h.end());
        putBE(out, value, 4);
        out.insert(out.end(), table.begin(), table.end());
    }
    for (const RawPacket& p : packets) {
        const auto h = headerBytes(p, p.payload.size(), spec.layout);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), p.payload.begin(), p.payload.end());
    }
    return qxs::kSuccess;
}

QXStatusCode addRaw(TG3PacketDB& db, const RawPacket& p) {
    auto object = std::make_unique<TG3UnknownPacket>(typeOf(p));
    const QXStatusCode status =
        object->setBytes(p.payload.data(), static_cast<uint32_t>(p.payload.size()));
    if (status != qxs::kSuccess) return status;
    return db.addObject(std::move(object));
}

QXStatusCode encodeWithLibrary(const ContainerSpec& spec, std::vector<uint8_t>& out) {
    TG3PacketDB db;
    db.getFileHeader().setVersion(spec.version[0], spec.version[1], spec.version[2],
                                  static_cast<char>(spec.version[3]));
    QXStatusCode status = qxs::kSuccess;
    if (wantsContents(spec)) {
        const RawPacket raw = contentsPacketOf(spec);
        auto contents = std::make_unique<TG3ContentsPacket>(typeOf(raw), &db);
        contents->setValue(spec.overviewId.value_or(0xFFFFFFFFu));
        status = db.addObject(std::move(contents));
        if (status != qxs::kSuccess) return status;
    }
    for (const EncoderImage& image : spec.images) {
        auto header = std::make_unique<TG3HeaderPacket>(typeOf(headerPacketOf(image)));
        header->setImageInfo(image.info);
        header->setFlags(TG3HeaderPacket::kFlagDefault | image.extraFlags);
        status = db.addObject(std::move(header));
        if (status != qxs::kSuccess) return status;
        const std::pair<uint32_t, const std::optional<std::vector<uint8_t>>*> blobs[] = {
            {1, &image.metadataBlob}, {3, &image.extrasBlob}};
        for (const auto& [kind, blob] : blobs) {
            if (!*blob) continue;
            auto packet = std::make_unique<TG3MetadataPacket>(
                TG3PacketType(TG3PacketTypeMetadata, kind, 0, image.info.imageId, 0, 0));
            status = packet->setData((*blob)->data(), static_cast<uint32_t>((*blob)->size()));
            if (status == qxs::kSuccess) status = db.addObject(std::move(packet));
            if (status != qxs::kSuccess) return status;
        }
    }
    for (const RawPacket& p : spec.extraPackets) {
        status = addRaw(db, p);
        if (status != qxs::kSuccess) return status;
    }
    std::unique_ptr<QXIODynamicMemStream> mem(createDynamicMemStream());
    if (!mem) return qxs::kOutOfMemory;
    QXIOBigEndianAdapter adapter(mem.get());
    status = db.write(adapter);
    if (status != qxs::kSuccess) return status;
    out.assign(mem->data(), mem->data() + mem->length());
    return qxs::kSuccess;
}

}  // namespace

std::vector<uint8_t> encodeExtras(const ExtrasSpec& extras) {
    std::vector<uint8_t> out;
    uint8_t flags = extras.extraFlagBits;
    if (extras.geo) flags |= 0x01;
    if (extras.value) flags |= 0x02;
    if (extras.noData) flags |= 0x04;
    if (extras.background) flags |= 0x08;
    out.push_back(flags);
    if (extras.geo) {
        for (double v : *extras.geo) {
            uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            putBE(out, bits, 8);
        }
    }
    if (extras.value) putBE(out, *extras.value, 4);
    for (const auto* pixel : {&extras.noData, &extras.background}) {
        if (!*pixel) continue;
        const StoredPixel& p = **pixel;
        putBE(out, p.count, 2);
        out.push_back(p.sampleType);
        const unsigned width = p.sampleType == 7 || p.sampleType == 8 ? 2 : 1;
        for (uint16_t v : p.values) putBE(out, v, width);
    }
    return out;
}

QXStatusCode encodeContainer(const ContainerSpec& spec, EncodedFile& out) {
    out = EncodedFile{};
    const QXStatusCode status = spec.layout == PacketLayout::Library
                                    ? encodeWithLibrary(spec, out.bytes)
                                    : encodeByHand(spec, out.bytes);
    if (status != qxs::kSuccess) return status;
    return listPackets(out.bytes, out.packets) ? qxs::kSuccess : qxs::kFailure;
}

bool listPackets(const std::vector<uint8_t>& bytes, std::vector<PacketSpan>& spans) {
    static constexpr unsigned kKeyWidths[4] = {0, 1, 2, 4};
    static constexpr unsigned kLengthWidths[4] = {1, 2, 4, 8};
    spans.clear();
    size_t at = 8;
    if (bytes.size() < at) return false;
    while (at < bytes.size()) {
        if (bytes.size() - at < 2) return false;
        const uint8_t b0 = bytes[at];
        const uint8_t b1 = bytes[at + 1];
        const size_t size = 2 + kKeyWidths[b1 >> 6] + kKeyWidths[(b1 >> 4) & 3] +
                            ((b1 & 0x08) ? 4 : 0) + ((b1 & 0x04) ? 4 : 0) +
                            ((b0 & 0x40) ? 2 : 0) + kLengthWidths[b1 & 3];
        if (bytes.size() - at < size) return false;
        PacketSpan span;
        span.typeCode = b0 & 0x0F;
        span.headerOffset = at;
        span.headerSize = size;
        span.payloadOffset = at + size;
        const unsigned wl = kLengthWidths[b1 & 3];
        span.payloadLength = getBE(bytes, at + size - wl, wl);
        if (span.payloadLength > bytes.size() - span.payloadOffset) return false;
        spans.push_back(span);
        at = span.payloadOffset + span.payloadLength;
    }
    return true;
}

TG3ImageInfo makeImageInfo(uint32_t id, uint32_t width, uint32_t height, uint8_t levels,
                           uint16_t bands, uint16_t subblockSize, uint32_t dataType,
                           uint32_t colorCode) {
    TG3ImageInfo info;
    info.imageId = id;
    info.width = width;
    info.height = height;
    info.levels = levels;
    info.bands = bands;
    info.subblockSize = subblockSize;
    info.dataType = dataType;
    info.colorCode = colorCode;
    info.rangeMin = 0;
    info.rangeMax = 255;
    info.colorTransform = 0;
    info.field34 = 0;
    info.byte38 = 0;
    info.buildSubbandTable();
    return info;
}

std::vector<uint8_t> textMetadataBlob(
    const std::vector<std::pair<std::string, std::string>>& tags) {
    QXIMetadataDatabase db;
    QXIMetadataEditor editor(&db);
    for (const auto& [name, value] : tags) {
        const char* text = value.c_str();
        editor.setScalar(name.c_str(), QXI_METADATA_DATATYPE_ASCII, &text);
    }
    std::vector<uint8_t> blob;
    encodeClassicalBlob(db, blob);
    return blob;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}  // namespace qxtest::torvo
