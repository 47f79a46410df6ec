// Tests of damaged generation-3/4 containers: copies of encoder files cut at
// every length, with huge lengths and counts, and with every header bit
// flipped. Each open and every lookup after it must answer a status.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/torvo/TorvoContainerEncoder.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3HeaderPacket.h"
#include "torvo/TG3ImageExtras.h"
#include "torvo/TG3MetadataSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxtest::torvo::ContainerSpec;
using qxtest::torvo::EncodedFile;
using qxtest::torvo::EncoderImage;
using qxtest::torvo::ExtrasSpec;
using qxtest::torvo::PacketLayout;
using qxtest::torvo::PacketSpan;
using qxtest::torvo::RawPacket;
using qxtest::torvo::StoredPixel;
using qxtest::torvo::makeImageInfo;

constexpr uint32_t kAny = TG3PacketType::kAnyKey;

// Opens the bytes and reads everything a reader would: every image's
// header, metadata, supplementary record and embedded window. The first
// failing status, or 0.
QXStatusCode exercise(const Bytes& bytes) {
    auto stream = qxtest::memoryStreamOf(bytes);
    TG3FileSimpleContainer container(stream.get(), false);
    QXStatusCode status = container.open();
    if (status != 0) return status;
    QXStatusCode first = 0;
    auto note = [&](QXStatusCode s) {
        if (first == 0) first = s;
    };
    for (const TG3ImageDesc& desc : *container.getImageList()) {
        if (desc.kind == TG3ImageDescKindTG2) {
            QXIOStreamInf* window = nullptr;
            note(container.openTG2SubStream(desc.imageId, window));
            if (window) {
                uint8_t buffer[16];
                if (window->open() == 0) window->read(buffer, sizeof buffer);
                delete window;
            }
            continue;
        }
        DBObject* object = nullptr;
        note(container.findObject(TG3PacketType(1, kAny, kAny, desc.imageId, 255, 255), object));
        const auto* header = dynamic_cast<const TG3HeaderPacket*>(object);
        uint32_t colorCode = 0;
        uint16_t bands = 1;
        if (header && header->getImageInfo()) {
            try {
                TG3ImageInfo copy(*header->getImageInfo());
                colorCode = copy.colorCode;
                bands = copy.bands;
            } catch (const QXUtilException& e) {
                note(e.code);
            }
        }
        QXIMetadataDatabase db;
        note(tg3LoadImageMetadata(*container.getMetadataSupport(), desc.imageId, db));
        TG3ImageExtras extras;
        note(tg3LoadImageExtras(*container.getMetadataSupport(), desc.imageId, colorCode, bands,
                                extras));
    }
    return first;
}

ContainerSpec sampleSpec(PacketLayout layout, bool table) {
    ContainerSpec spec;
    spec.layout = layout;
    spec.headerTable = table;
    EncoderImage a;
    a.info = makeImageInfo(0, 40, 30, 2, 3, 8, 5, 10);
    a.metadataBlob = qxtest::torvo::textMetadataBlob({{"IMAGE::MODIFICATIONS", "CROPPED"}});
    ExtrasSpec extras;
    extras.geo = std::vector<double>{1, 2, 0, 0, 3, -3};
    extras.noData = StoredPixel{3, 7, {1, 2, 3}};
    a.extrasBlob = qxtest::torvo::encodeExtras(extras);
    spec.images.push_back(a);
    EncoderImage b;
    b.info = makeImageInfo(5, 300, 20, 1, 1, 16, 8, 1);
    b.info.scale = {1.5f};
    b.info.offset = {-2.0f};
    b.info.cropX1 = 200;
    b.info.cropped = true;
    b.headerKeyA = 70000;
    spec.images.push_back(b);
    spec.overviewId = 5;
    if (layout != PacketLayout::Library) {
        RawPacket tg2;
        tg2.typeCode = 7;
        tg2.keyC = 9;
        tg2.payload.assign(40, 0x11);
        spec.extraPackets.push_back(tg2);
    }
    return spec;
}

struct Sample {
    std::string name;
    EncodedFile file;
    bool table;
};

std::vector<Sample> samples() {
    std::vector<Sample> out;
    const std::pair<const char*, PacketLayout> layouts[] = {
        {"library", PacketLayout::Library}, {"wide", PacketLayout::Wide},
        {"compact", PacketLayout::Compact}};
    for (const auto& [name, layout] : layouts) {
        for (bool table : {false, true}) {
            Sample s{std::string(name) + (table ? "Table" : ""), {}, table};
            EXPECT_EQ(qxtest::torvo::encodeContainer(sampleSpec(layout, table), s.file), 0);
            out.push_back(std::move(s));
        }
    }
    return out;
}

TEST(TG3ContainerCorrupt, IntactSamplesReadCompletely) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(exercise(s.file.bytes), 0);
    }
}

TEST(TG3ContainerCorrupt, TruncatedAtEveryLength) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const Bytes& full = s.file.bytes;
        std::vector<bool> boundary(full.size() + 1, false);
        boundary[8] = true;
        for (const PacketSpan& p : s.file.packets)
            boundary[p.payloadOffset + p.payloadLength] = true;
        for (size_t length = 0; length < full.size(); ++length) {
            SCOPED_TRACE(length);
            const Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(length));
            const QXStatusCode status = exercise(cut);
            if (length < 8)
                EXPECT_EQ(status, 2001);
            else if (length == 8)
                EXPECT_EQ(status, 0);
            else if (boundary[length] && !s.table)
                EXPECT_EQ(status, 0);
            else
                EXPECT_NE(status, 0);
        }
    }
}

// The offset and width of a packet's length field, from its header bytes.
std::pair<size_t, unsigned> lengthField(const Bytes& bytes, const PacketSpan& p) {
    static constexpr unsigned kWidths[4] = {1, 2, 4, 8};
    const unsigned width = kWidths[bytes[p.headerOffset + 1] & 3];
    return {p.headerOffset + p.headerSize - width, width};
}

void putLength(Bytes& bytes, const PacketSpan& p, uint64_t value) {
    const auto [at, width] = lengthField(bytes, p);
    for (unsigned i = 0; i < width; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// Where the header table of the first (contents) packet holds packet i's copy.
size_t tableCopyOffset(const EncodedFile& file, size_t i) {
    size_t at = file.packets[0].payloadOffset + 4;
    for (size_t k = 0; k < i; ++k) at += file.packets[k].headerSize;
    return at;
}

TEST(TG3ContainerCorrupt, HugeAndOverlongPayloadLengths) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        for (size_t i = 0; i < s.file.packets.size(); ++i) {
            const PacketSpan& p = s.file.packets[i];
            const unsigned width = lengthField(s.file.bytes, p).second;
            const uint64_t max = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
            const uint64_t rest = s.file.bytes.size() - p.payloadOffset;
            for (uint64_t value : {max, max - 1, rest + 1, uint64_t{0x7FFFFFFFFFFFFFFF}}) {
                if (value > max) continue;
                SCOPED_TRACE(testing::Message() << "packet " << i << " length " << value);
                Bytes bytes = s.file.bytes;
                // Behind a header table the reader sees the table's copy of
                // the header, not the header itself.
                PacketSpan target = p;
                if (s.table && i > 0) target.headerOffset = tableCopyOffset(s.file, i);
                putLength(bytes, target, value);
                const QXStatusCode status = exercise(bytes);
                // All ones is legal for the last packet: its payload runs to the end.
                if (value > rest && !(width == 8 && value == max)) EXPECT_NE(status, 0);
            }
        }
    }
}

TEST(TG3ContainerCorrupt, PayloadPastTheEndIsRefusedAtOpen) {
    Sample s = samples()[4];  // compact, no table
    Bytes bytes = s.file.bytes;
    const PacketSpan& last = s.file.packets.back();
    putLength(bytes, last, last.payloadLength + 1);
    auto stream = qxtest::memoryStreamOf(bytes);
    TG3FileSimpleContainer container(stream.get(), true);
    EXPECT_EQ(container.open(), 2028);
}

TEST(TG3ContainerCorrupt, HeaderTableThatDoesNotAddUpIsReported) {
    EncodedFile file;
    ASSERT_EQ(qxtest::torvo::encodeContainer(sampleSpec(PacketLayout::Wide, true), file), 0);
    const PacketSpan contents = file.packets.at(0);
    ASSERT_EQ(contents.typeCode, 6);
    // Drop the table's last byte: its last header now runs past the table.
    Bytes bytes = file.bytes;
    bytes.erase(bytes.begin() +
                static_cast<ptrdiff_t>(contents.payloadOffset + contents.payloadLength - 1));
    putLength(bytes, contents, contents.payloadLength - 1);
    auto stream = qxtest::memoryStreamOf(bytes);
    TG3FileSimpleContainer container(stream.get(), true);
    EXPECT_EQ(container.open(), 2028);

    // A table whose first entry gives its own packet a payload of 4 bytes
    // describes a packet that ends inside the table.
    Bytes self = file.bytes;
    PacketSpan copy = contents;
    copy.headerOffset = contents.payloadOffset + 4;
    putLength(self, copy, 4);
    auto selfStream = qxtest::memoryStreamOf(self);
    TG3FileSimpleContainer selfContainer(selfStream.get(), true);
    EXPECT_NE(selfContainer.open(), 0);
}

TEST(TG3ContainerCorrupt, TableIsReadInsteadOfTheHeadersAfterIt) {
    EncodedFile file;
    ASSERT_EQ(qxtest::torvo::encodeContainer(sampleSpec(PacketLayout::Compact, true), file), 0);
    Bytes bytes = file.bytes;
    // Reserved bits in every later real header: only the table may be read.
    for (size_t i = 1; i < file.packets.size(); ++i) bytes[file.packets[i].headerOffset] |= 0x80;
    EXPECT_EQ(exercise(bytes), 0);
}

// Header packet payloads with impossible values.
TEST(TG3ContainerCorrupt, ImpossibleImageGeometry) {
    struct Case {
        const char* name;
        size_t offset;  // in the header payload
        Bytes value;
        QXStatusCode status;
    };
    const Case cases[] = {
        {"zeroWidth", 8, {0, 0, 0, 0}, 2028},
        {"hugeWidth", 8, {0xFF, 0xFF, 0xFF, 0xFF}, 2028},
        {"zeroHeight", 12, {0, 0, 0, 0}, 2028},
        {"levels63", 16, {63}, 2027},
        {"levels255", 16, {255}, 2027},
        {"zeroBands", 17, {0, 0}, 2028},
        {"hugeBandsWithPairs", 17, {0xFF, 0xFF}, 2001},
        {"fixedByte", 19, {31}, 2028},
        {"zeroSubblock", 20, {0, 0}, 2028},
        {"subblockOne", 20, {0, 1}, 0},
        {"forbiddenFlag", 7, {0x43}, 2006},
        {"flag17", 5, {0x02}, 2006},
        {"highFlag", 0, {0x80}, 2006},
        {"cropBeyondImage", 48, {0, 0, 0x10, 0}, 2028},
        {"cropReversed", 40, {0, 0, 1, 0}, 2028},
        {"cropLevelsBeyondLevels", 56, {9}, 2028},
    };
    EncodedFile file;
    ASSERT_EQ(qxtest::torvo::encodeContainer(sampleSpec(PacketLayout::Compact, false), file), 0);
    // The second image's header packet carries a crop and scale pairs.
    const PacketSpan* header = nullptr;
    int seen = 0;
    for (const PacketSpan& p : file.packets)
        if (p.typeCode == 1 && ++seen == 2) header = &p;
    ASSERT_NE(header, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = file.bytes;
        std::copy(c.value.begin(), c.value.end(), bytes.begin() + header->payloadOffset + c.offset);
        auto stream = qxtest::memoryStreamOf(bytes);
        TG3FileSimpleContainer container(stream.get(), true);
        ASSERT_EQ(container.open(), 0);
        DBObject* object = nullptr;
        EXPECT_EQ(container.findObject(TG3PacketType(1, kAny, kAny, 5, 0, 0), object), c.status);
        EXPECT_EQ(object != nullptr, c.status == 0);
    }
}

TEST(TG3ContainerCorrupt, HugeBlobLengthsAllocateNothing) {
    EncodedFile file;
    ASSERT_EQ(qxtest::torvo::encodeContainer(sampleSpec(PacketLayout::Compact, false), file), 0);
    for (const PacketSpan& p : file.packets) {
        if (p.typeCode != 2) continue;
        for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(p.payloadLength)}) {
            Bytes bytes = file.bytes;
            for (int i = 0; i < 4; ++i) bytes[p.payloadOffset + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
            EXPECT_NE(exercise(bytes), 0);
        }
    }
}

TEST(TG3ContainerCorrupt, EveryBitOfEveryByteFlipped) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        for (size_t at = 0; at < s.file.bytes.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes bytes = s.file.bytes;
                bytes[at] ^= static_cast<uint8_t>(1u << bit);
                // Any status will do; the sanitizer build watches the rest.
                exercise(bytes);
            }
        }
    }
}

TEST(TG3ContainerCorrupt, TwoByteAndFourByteRandomisedDamage) {
    // Deterministic pseudo-random damage of several bytes at once.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        for (int round = 0; round < 400; ++round) {
            Bytes bytes = s.file.bytes;
            for (int k = 0; k < 4; ++k) bytes[8 + next() % (bytes.size() - 8)] = static_cast<uint8_t>(next());
            exercise(bytes);
        }
    }
}

}  // namespace
