// Tests of the generation-3/4 container: files written by the test encoder
// (through the library's packet database and with hand-laid headers) read
// back into exactly the images, image information and metadata written;
// and the packet-level rules of headers, lookups, tables and packets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIScene.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/TestPaths.h"
#include "support/torvo/TorvoContainerEncoder.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3ContentsPacket.h"
#include "torvo/TG3HeaderPacket.h"
#include "torvo/TG3ImageExtras.h"
#include "torvo/TG3MetadataPacket.h"
#include "torvo/TG3MetadataSupport.h"
#include "torvo/TG3TG2Packet.h"
#include "torvo/TorvoSingleImageReaderBase.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxtest::torvo::ContainerSpec;
using qxtest::torvo::EncodedFile;
using qxtest::torvo::EncoderImage;
using qxtest::torvo::ExtrasSpec;
using qxtest::torvo::PacketLayout;
using qxtest::torvo::RawPacket;
using qxtest::torvo::StoredPixel;
using qxtest::torvo::makeImageInfo;

constexpr uint32_t kAny = TG3PacketType::kAnyKey;

struct Opened {
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3FileSimpleContainer> container;
    QXStatusCode status = -1;
};

Opened openBytes(const Bytes& bytes, bool keepOpen = true) {
    Opened o;
    o.stream = qxtest::memoryStreamOf(bytes);
    o.container = std::make_unique<TG3FileSimpleContainer>(o.stream.get(), keepOpen);
    o.status = o.container->open();
    return o;
}

Bytes encode(const ContainerSpec& spec) {
    EncodedFile file;
    EXPECT_EQ(qxtest::torvo::encodeContainer(spec, file), 0);
    return file.bytes;
}

std::vector<std::pair<uint32_t, int32_t>> listOf(const TG3Container& c) {
    std::vector<std::pair<uint32_t, int32_t>> out;
    if (c.getImageList())
        for (const TG3ImageDesc& d : *c.getImageList()) out.emplace_back(d.imageId, d.kind);
    return out;
}

const TG3ImageInfo* infoOf(TG3Container& c, uint32_t id) {
    DBObject* object = nullptr;
    EXPECT_EQ(c.findObject(TG3PacketType(TG3PacketTypeHeader, kAny, kAny, id, 255, 255), object),
              0);
    const auto* header = dynamic_cast<const TG3HeaderPacket*>(object);
    return header ? header->getImageInfo() : nullptr;
}

std::string textTag(const QXIMetadataDatabase& db, const char* name) {
    const QXIMetadataRecord* record = nullptr;
    if (db.getRecordByName(name, record) != 0 || !record || record->getDataType() != QXI_METADATA_DATATYPE_ASCII) return "<absent>";
    uint32_t dims = 0;
    const uint32_t* shape = nullptr;
    const auto* texts = static_cast<const char* const*>(record->getArrayData(dims, shape));
    return texts[0];
}

// A file of three images: a colour image with metadata and a supplementary
// record, a cropped 16-bit image with every header option, and the overview.
ContainerSpec richSpec(PacketLayout layout, bool table) {
    ContainerSpec spec;
    spec.layout = layout;
    spec.headerTable = table;

    EncoderImage colour;
    colour.info = makeImageInfo(0, 64, 48, 3, 3, 16, 5, 10);
    colour.metadataBlob = qxtest::torvo::textMetadataBlob(
        {{"IMAGE::MODIFICATIONS", "COMPRESSED"}, {"SOURCE::NAME", "survey 12"}});
    ExtrasSpec extras;
    extras.geo = std::vector<double>{500000.5, 4200000.25, 0.0, 0.0, 0.5, -0.5};
    extras.value = 0xDEADBEEF;
    extras.noData = StoredPixel{3, 5, {0, 1, 2}};
    extras.background = StoredPixel{3, 5, {255, 254, 253}};
    colour.extrasBlob = qxtest::torvo::encodeExtras(extras);
    spec.images.push_back(colour);

    EncoderImage deep;
    deep.info = makeImageInfo(1, 1000, 700, 5, 2, 64, 7, 5);
    deep.info.cropX0 = 10;
    deep.info.cropY0 = 20;
    deep.info.cropX1 = 900;
    deep.info.cropY1 = 650;
    deep.info.cropLevels = 1;
    deep.info.cropped = true;
    deep.info.scale = {0.5f, 2.0f};
    deep.info.offset = {10.0f, -3.25f};
    deep.info.planeTag = true;
    deep.info.planeTagWidth = 2;
    deep.info.planeValue = true;
    deep.info.rangeMin = -5;
    deep.info.rangeMax = 4095;
    deep.info.byte32 = 9;
    deep.info.byte39 = 3;
    deep.dataTypeAsBits = true;
    deep.headerKeyA = 300;
    deep.headerKeyB = 70000;
    deep.headerKeyD = 5;
    deep.extraFlags = (1u << 7) | (1u << 16);
    ExtrasSpec deepExtras;
    deepExtras.noData = StoredPixel{2, 8, {0xFFFF, 0x8000}};
    deep.extrasBlob = qxtest::torvo::encodeExtras(deepExtras);
    spec.images.push_back(deep);

    EncoderImage overview;
    overview.info = makeImageInfo(7, 16, 12, 1, 3, 8, 5, 10);
    spec.images.push_back(overview);
    spec.overviewId = 7;
    return spec;
}

struct LayoutCase {
    const char* name;
    PacketLayout layout;
    bool table;
};

class TG3ContainerRoundTrip : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TG3ContainerRoundTrip, ReadsBackWhatWasWritten) {
    const ContainerSpec spec = richSpec(GetParam().layout, GetParam().table);
    const Bytes bytes = encode(spec);
    Opened o = openBytes(bytes, false);
    ASSERT_EQ(o.status, 0);
    TG3FileSimpleContainer& c = *o.container;
    EXPECT_FALSE(o.stream->isOpen());  // closed between accesses

    EXPECT_EQ(listOf(c), (std::vector<std::pair<uint32_t, int32_t>>{{0, 5}, {1, 5}, {7, 5}}));
    EXPECT_EQ(c.getOverviewImageId(), 7);
    EXPECT_EQ(c.getFileHeader().versionNumber(), 50593889);

    for (const EncoderImage& image : spec.images) {
        SCOPED_TRACE(image.info.imageId);
        const TG3ImageInfo* info = infoOf(c, image.info.imageId);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->equals(image.info));
        EXPECT_EQ(info->subbandCount, 4 * image.info.levels + 1);
        EXPECT_EQ(info->totalSubblocks, image.info.totalSubblocks);
    }
    const TG3ImageInfo* deep = infoOf(c, 1);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->dataType, 7u);
    EXPECT_TRUE(deep->cropped);
    EXPECT_EQ(deep->planeTagWidth, 2);
    EXPECT_EQ(deep->scale, (std::vector<float>{0.5f, 2.0f}));

    TG3MetadataSupport& support = *c.getMetadataSupport();
    QXIMetadataDatabase db;
    ASSERT_EQ(tg3LoadImageMetadata(support, 0, db), 0);
    EXPECT_EQ(db.getRecordCount(), 2u);
    EXPECT_EQ(textTag(db, "IMAGE::MODIFICATIONS"), "COMPRESSED");
    EXPECT_EQ(textTag(db, "SOURCE::NAME"), "survey 12");
    QXIMetadataDatabase none;
    EXPECT_EQ(tg3LoadImageMetadata(support, 1, none), 0);
    EXPECT_EQ(none.getRecordCount(), 0u);

    TG3ImageExtras extras;
    ASSERT_EQ(tg3LoadImageExtras(support, 0, 10, 3, extras), 0);
    EXPECT_TRUE(extras.geoPresent);
    EXPECT_EQ(extras.geo[0], 500000.5);
    EXPECT_EQ(extras.geo[5], -0.5);
    EXPECT_TRUE(extras.valuePresent);
    EXPECT_EQ(extras.value, 0xDEADBEEFu);
    ASSERT_TRUE(extras.noDataPixel && extras.backgroundPixel);
    EXPECT_EQ(extras.noDataPixel->getColorSpace(), 0x301);
    EXPECT_EQ(extras.noDataPixel->getDataType(), QXI_DATATYPE_UINT8);
    EXPECT_EQ(*static_cast<const uint8_t*>(extras.noDataPixel->getSample(2).getValueAddress()), 2);
    EXPECT_EQ(*static_cast<const uint8_t*>(extras.backgroundPixel->getSample(0).getValueAddress()),
              255);

    TG3ImageExtras deepExtras;
    ASSERT_EQ(tg3LoadImageExtras(support, 1, 5, 2, deepExtras), 0);
    EXPECT_FALSE(deepExtras.geoPresent);
    ASSERT_TRUE(deepExtras.noDataPixel);
    EXPECT_EQ(deepExtras.noDataPixel->getDataType(), QXI_DATATYPE_SINT16);
    EXPECT_EQ(*static_cast<const uint16_t*>(deepExtras.noDataPixel->getSample(1).getValueAddress()),
              0x8000);
    EXPECT_FALSE(deepExtras.backgroundPixel);
    EXPECT_FALSE(o.stream->isOpen());
}

INSTANTIATE_TEST_SUITE_P(Layouts, TG3ContainerRoundTrip,
                         ::testing::Values(LayoutCase{"library", PacketLayout::Library, false},
                                           LayoutCase{"libraryTable", PacketLayout::Library, true},
                                           LayoutCase{"wide", PacketLayout::Wide, false},
                                           LayoutCase{"wideTable", PacketLayout::Wide, true},
                                           LayoutCase{"compact", PacketLayout::Compact, false},
                                           LayoutCase{"compactTable", PacketLayout::Compact, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TG3ContainerTest, HeaderTableRegistersTheSamePacketsAsTheSequentialRead) {
    for (PacketLayout layout : {PacketLayout::Library, PacketLayout::Compact, PacketLayout::Wide}) {
        const Bytes plain = encode(richSpec(layout, false));
        const Bytes table = encode(richSpec(layout, true));
        Opened a = openBytes(plain);
        Opened b = openBytes(table);
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(listOf(*a.container), listOf(*b.container));
        // The same metadata packets, and one more packet (the contents) is
        // common to both: compare the descriptor lists.
        const auto& da = a.container->getMetadataSupport()->getDescriptors();
        const auto& db = b.container->getMetadataSupport()->getDescriptors();
        EXPECT_EQ(std::vector<TG3MetadataDesc>(da.begin(), da.end()),
                  std::vector<TG3MetadataDesc>(db.begin(), db.end()));
    }
}

TEST(TG3ContainerTest, GenerationThreeVersionListsKindTwo) {
    ContainerSpec spec;
    spec.version[0] = 3;
    spec.version[1] = 0;
    spec.version[2] = 26;
    spec.version[3] = 'q';
    spec.images.push_back({makeImageInfo(0, 8, 8, 1, 1, 4)});
    spec.images.push_back({makeImageInfo(1, 8, 8, 1, 1, 4)});
    Opened o = openBytes(encode(spec));
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(listOf(*o.container), (std::vector<std::pair<uint32_t, int32_t>>{{0, 2}, {1, 2}}));
    EXPECT_EQ(o.container->getOverviewImageId(), -1);
    TG3ImageDesc desc;
    EXPECT_EQ(o.container->findImageDesc(1, desc), 0);
    EXPECT_EQ(desc.kind, TG3ImageDescKindTG3);
    EXPECT_EQ(o.container->findImageDesc(2, desc), 2009);
}

TEST(TG3ContainerTest, RefusedVersionFailsToOpen) {
    ContainerSpec spec;
    spec.version[1] = 1;  // 3.1.0 'a': generation 3 to the probe, unreadable here
    spec.images.push_back({makeImageInfo(0, 8, 8, 1, 1, 4)});
    EXPECT_EQ(openBytes(encode(spec)).status, 2006);
}

TEST(TG3ContainerTest, OpenTwiceAndKeepOpen) {
    ContainerSpec spec;
    spec.images.push_back({makeImageInfo(0, 8, 8, 1, 1, 4)});
    Opened o = openBytes(encode(spec), true);
    ASSERT_EQ(o.status, 0);
    EXPECT_TRUE(o.stream->isOpen());
    EXPECT_EQ(o.container->endAccess(), 0);
    EXPECT_TRUE(o.stream->isOpen());
    EXPECT_EQ(o.container->open(), 2010);

    Opened closed = openBytes(encode(spec), false);
    ASSERT_EQ(closed.status, 0);
    EXPECT_FALSE(closed.stream->isOpen());
    EXPECT_EQ(closed.container->beginAccess(), 0);
    EXPECT_TRUE(closed.stream->isOpen());
    EXPECT_EQ(closed.container->endAccess(), 0);
    EXPECT_FALSE(closed.stream->isOpen());
}

TEST(TG3ContainerTest, FileStreamContainer) {
    const auto dir = qxtest::makeScratchDir("torvo-container");
    const std::string path = (dir / "rich.trv").string();
    ASSERT_TRUE(qxtest::torvo::writeFile(path, encode(richSpec(PacketLayout::Library, true))));
    QXIOStreamInf* stream = openFileStream(QXFileSpec(path.c_str(), QXFileSpec::kEncodingUtf8), "rb");
    ASSERT_NE(stream, nullptr);
    {
        TG3FileSimpleContainer c(stream, false);
        ASSERT_EQ(c.open(), 0);
        EXPECT_FALSE(stream->isOpen());
        EXPECT_EQ(c.getOverviewImageId(), 7);
        const TG3ImageInfo* info = infoOf(c, 1);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->width, 1000u);
        EXPECT_NE(std::string(c.getURI()).find("rich.trv"), std::string::npos);
    }
    closeAndDeleteStream(stream);
    std::filesystem::remove_all(dir);
}

// Files made of hand-laid packets for the overview and listing rules.
Bytes rawFile(const std::vector<RawPacket>& packets, const uint8_t version[4] = nullptr) {
    ContainerSpec spec;
    spec.layout = PacketLayout::Compact;
    if (version) std::memcpy(spec.version, version, 4);
    spec.extraPackets = packets;
    return encode(spec);
}

RawPacket headerRaw(uint32_t id) {
    EncodedFile file;
    ContainerSpec spec;
    spec.layout = PacketLayout::Compact;
    spec.images.push_back({makeImageInfo(id, 8, 8, 1, 1, 4)});
    EXPECT_EQ(qxtest::torvo::encodeContainer(spec, file), 0);
    RawPacket p;
    p.typeCode = 1;
    p.keyC = id;
    p.option1 = 1;
    const auto& span = file.packets.at(0);
    p.payload.assign(file.bytes.begin() + span.payloadOffset,
                     file.bytes.begin() + span.payloadOffset + span.payloadLength);
    return p;
}

RawPacket contentsRaw(uint32_t keyC, uint32_t value, size_t extraBytes = 0) {
    RawPacket p;
    p.typeCode = 6;
    p.keyC = keyC;
    p.payload = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                 static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    p.payload.resize(4 + extraBytes, 0);
    return p;
}

RawPacket tg2Raw(uint32_t id, uint32_t keyA, size_t size) {
    RawPacket p;
    p.typeCode = 7;
    p.keyA = keyA;
    p.keyC = id;
    p.payload.assign(size, 0x5A);
    return p;
}

TEST(TG3ContainerTest, OverviewLookupRules) {
    struct Case {
        const char* name;
        std::vector<RawPacket> packets;
        int32_t overview;
    };
    const Case cases[] = {
        {"none", {headerRaw(3)}, -1},
        {"named", {headerRaw(3), headerRaw(4), contentsRaw(0, 4)}, 4},
        {"otherKeyIgnored", {headerRaw(3), contentsRaw(5, 3)}, -1},
        {"twoContentsWithKeyZero", {headerRaw(3), contentsRaw(0, 3), contentsRaw(0, 3)}, -1},
        {"plainPayloadNotFourBytes", {headerRaw(3), contentsRaw(0, 3, 4)}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = openBytes(rawFile(c.packets));
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.container->getOverviewImageId(), c.overview);
    }
}

TEST(TG3ContainerTest, FirstPacketOfAnIdDecidesItsKindAndTG2Windows) {
    Opened o = openBytes(rawFile({tg2Raw(2, 0, 1000), headerRaw(2), headerRaw(3), tg2Raw(4, 1, 10)}));
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(listOf(*o.container),
              (std::vector<std::pair<uint32_t, int32_t>>{{2, 3}, {3, 5}, {4, 3}}));

    DBObject* object = nullptr;
    ASSERT_EQ(o.container->findObject(TG3PacketType(7, 0, 0, 2, 0, 0), object), 0);
    const auto* tg2 = dynamic_cast<const TG3TG2Packet*>(object);
    ASSERT_NE(tg2, nullptr);
    EXPECT_EQ(tg2->getEnd() - tg2->getStart(), 1000);

    QXIOStreamInf* window = nullptr;
    ASSERT_EQ(o.container->openTG2SubStream(2, window), 0);
    ASSERT_NE(window, nullptr);
    std::unique_ptr<QXIOStreamInf> owned(window);
    ASSERT_EQ(window->open(), 0);
    std::vector<uint8_t> got(1001);
    EXPECT_EQ(window->read(got.data(), 1001), 1000u);
    EXPECT_EQ(got[0], 0x5A);
    EXPECT_EQ(got[999], 0x5A);

    // Listed, but key A is not 0: it cannot be opened.
    QXIOStreamInf* none = nullptr;
    EXPECT_EQ(o.container->openTG2SubStream(4, none), 2010);
    EXPECT_EQ(none, nullptr);
}

TEST(TG3ContainerTest, DuplicateMetadataKeysAndEmptyBlob) {
    RawPacket first;
    first.typeCode = 2;
    first.keyA = 1;
    first.keyC = 3;
    first.payload = {0, 0, 0, 1, 'x'};
    RawPacket extrasEmpty = first;
    extrasEmpty.keyA = 3;
    extrasEmpty.payload = {0, 0, 0, 0};
    Opened o = openBytes(rawFile({headerRaw(3), first, first, extrasEmpty}));
    ASSERT_EQ(o.status, 0);
    TG3MetadataSupport& support = *o.container->getMetadataSupport();
    EXPECT_TRUE(support.hasMetadata({1, 0, 3}));
    QXIMetadataDatabase db;
    EXPECT_EQ(tg3LoadImageMetadata(support, 3, db), 2009);
    std::unique_ptr<QXIODynamicMemStream> sink(createDynamicMemStream());
    EXPECT_EQ(support.readMetadata({3, 0, 3}, *sink), 0);
    EXPECT_EQ(sink->length(), 0u);
    EXPECT_EQ(support.readMetadata({1, 0, 4}, *sink), 2009);
}

TEST(TG3ContainerTest, UnknownTypesAreListedButNotLoaded) {
    RawPacket odd;
    odd.typeCode = 3;
    odd.keyC = 9;
    odd.payload = {1, 2, 3};
    RawPacket unknown;
    unknown.typeCode = 0;
    unknown.keyC = 9;
    unknown.payload = {'a', 'b', 'c', 'd'};
    Opened o = openBytes(rawFile({odd, unknown}));
    ASSERT_EQ(o.status, 0);
    DBObject* object = nullptr;
    EXPECT_EQ(o.container->findObject(TG3PacketType(3, kAny, kAny, 9, 0, 0), object), 2010);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(o.container->findObject(TG3PacketType(0, kAny, kAny, 9, 0, 0), object), 0);
    const auto* raw = dynamic_cast<const TG3UnknownPacket*>(object);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(Bytes(raw->getBytes(), raw->getBytes() + raw->getCount()),
              (Bytes{'a', 'b', 'c', 'd'}));
    // Two header packets of one id: no object and no failure.
    Opened two = openBytes(rawFile({headerRaw(9), headerRaw(9)}));
    ASSERT_EQ(two.status, 0);
    EXPECT_EQ(two.container->findObject(TG3PacketType(1, kAny, kAny, 9, 0, 0), object), 0);
    EXPECT_EQ(object, nullptr);
}

// ---------------------------------------------------------------------------
// Packet headers

struct HeaderCase {
    const char* name;
    Bytes bytes;
    QXStatusCode status;
    int32_t type;
    uint32_t a, b, c, d;
    uint8_t o1, o2;
    uint64_t length;
    int64_t size;
};

TEST(TG3PacketHeaderTest, ReadsEveryLayout) {
    const HeaderCase cases[] = {
        {"minimal", {0x02, 0x00, 0x07}, 0, 2, 0, 0, 0, 0, 0, 0, 7, 3},
        {"keysAndOptions",
         {0x41, 0x57, 5, 7, 0, 0, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 40},
         0, 1, 5, 7, 9, 0, 1, 0, 40, 18},
        {"wideKeysAndD",
         {0x04, 0xFE, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 1, 0},
         0, 4, 65536, 0x1234, 3, 2, 0, 0, 256, 22},
        {"reservedBitAfterFullRead", {0x21, 0x00, 0x05}, 2006, 1, 0, 0, 0, 0, 0, 0, 5, 3},
        {"short", {0x01, 0x03, 0, 0, 0}, 2001, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = qxtest::memoryStreamOf(c.bytes);
        QXIOBigEndianAdapter in(stream.get());
        TG3PacketType type(0, kAny, kAny, kAny, 255, 255);
        uint64_t length = 0;
        ASSERT_EQ(type.read(in, length), c.status);
        if (c.status == 2001) continue;
        EXPECT_EQ(type.getTypeCode(), c.type);
        EXPECT_EQ(type.getKeyA(), c.a);
        EXPECT_EQ(type.getKeyB(), c.b);
        EXPECT_EQ(type.getKeyC(), c.c);
        EXPECT_EQ(type.getKeyD(), c.d);
        EXPECT_EQ(type.getOption1(), c.o1);
        EXPECT_EQ(type.getOption2(), c.o2);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(type.getHeaderSize(), c.size);
    }
}

TEST(TG3PacketHeaderTest, WritesSmallestKeysAndPatchableLength) {
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    QXIOBigEndianAdapter out(stream.get());
    const TG3PacketType type(1, 300, 0, 0, 0, 0);
    int64_t lengthField = 0;
    ASSERT_EQ(type.write(out, lengthField), 0);
    EXPECT_EQ(type.headerSize(), 12);
    EXPECT_EQ(Bytes(stream->data(), stream->data() + stream->length()),
              (Bytes{0x01, 0x83, 0x01, 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(type.patchLength(out, lengthField, 0x0102), 0);
    EXPECT_EQ(stream->tell(), 12);
    EXPECT_EQ(stream->data()[10], 0x01);
    EXPECT_EQ(stream->data()[11], 0x02);
}

TEST(TG3PacketHeaderTest, PatternMatching) {
    const TG3PacketType stored(1, 5, 7, 9, 0, 0);
    EXPECT_TRUE(TG3PacketType(1, kAny, kAny, 9, 255, 255).matches(stored));
    EXPECT_TRUE(TG3PacketType(-1, 5, kAny, kAny, 0, 0).matches(stored));
    EXPECT_FALSE(TG3PacketType(1, kAny, kAny, 8, 0, 0).matches(stored));
    EXPECT_FALSE(TG3PacketType(2, kAny, kAny, 9, 0, 0).matches(stored));
    EXPECT_FALSE(TG3PacketType(1, 5, 6, 9, 0, 0).matches(stored));
}

TEST(TG3PacketDBTest, AllOnesLengthRunsToTheEnd) {
    // A metadata packet whose payload length field is all ones.
    Bytes bytes = {'t', 'r', 'v', 'o', 3, 4, 0, 'a', 0x02, 0x47, 1, 0, 0, 0, 4,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 'h', 'i'};
    Opened o = openBytes(bytes);
    ASSERT_EQ(o.status, 0);
    Bytes blob;
    std::unique_ptr<QXIODynamicMemStream> sink(createDynamicMemStream());
    ASSERT_EQ(o.container->getMetadataSupport()->readMetadata({1, 0, 4}, *sink), 0);
    EXPECT_EQ(Bytes(sink->data(), sink->data() + sink->length()), (Bytes{'h', 'i'}));
}

TEST(TG3PacketDBTest, LibraryWriterWritesTableAndPatchedLengths) {
    ContainerSpec spec = richSpec(PacketLayout::Library, true);
    EncodedFile file;
    ASSERT_EQ(qxtest::torvo::encodeContainer(spec, file), 0);
    // contents, then header + metadata + extras, header + extras, header.
    ASSERT_EQ(file.packets.size(), 7u);
    const auto& contents = file.packets[0];
    EXPECT_EQ(contents.typeCode, 6);
    uint64_t tableBytes = 0;
    for (const auto& p : file.packets) tableBytes += p.headerSize;
    EXPECT_EQ(contents.payloadLength, 4 + tableBytes);
    // The table is a copy of the headers, in order.
    uint64_t at = contents.payloadOffset + 4;
    for (const auto& p : file.packets) {
        EXPECT_TRUE(std::equal(file.bytes.begin() + p.headerOffset,
                               file.bytes.begin() + p.headerOffset + p.headerSize,
                               file.bytes.begin() + at));
        at += p.headerSize;
    }
}

TEST(TG3PacketDBTest, ReadDatabaseWritesBackTheSameBytes) {
    for (bool table : {false, true}) {
        SCOPED_TRACE(table);
        const Bytes original = encode(richSpec(PacketLayout::Library, table));
        auto in = qxtest::memoryStreamOf(original);
        QXIOBigEndianAdapter reader(in.get());
        TG3PacketDB db;
        ASSERT_EQ(db.read(reader), 0);
        EXPECT_EQ(db.getEntries().size(), 7u);  // contents, three headers, three blobs
        // Payloads never loaded are copied from the source stream.
        std::unique_ptr<QXIODynamicMemStream> out(createDynamicMemStream());
        QXIOBigEndianAdapter writer(out.get());
        ASSERT_EQ(db.write(writer), 0);
        EXPECT_EQ(Bytes(out->data(), out->data() + out->length()), original);
    }
}

// ---------------------------------------------------------------------------
// Image information

TEST(TG3ImageInfoTest, SubbandTableOfSmallImage) {
    TG3ImageInfo info = makeImageInfo(0, 5, 3, 1, 1, 2);
    ASSERT_EQ(info.subbandCount, 5);
    const uint32_t expect[5][4] = {{3, 2, 1, 2}, {3, 2, 1, 2}, {2, 2, 1, 1}, {3, 1, 1, 2},
                                   {2, 1, 1, 1}};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(info.subbands[k].width, expect[k][0]);
        EXPECT_EQ(info.subbands[k].height, expect[k][1]);
        EXPECT_EQ(info.subbands[k].subblockRows, expect[k][2]);
        EXPECT_EQ(info.subbands[k].subblockColumns, expect[k][3]);
    }
    EXPECT_EQ(info.totalSubblocks, 8u);
    uint32_t row, column, w, h;
    info.getSubblockGeometry(0, 1, row, column, w, h);
    EXPECT_EQ(column, 1u);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(info.getSubblockIndex(3, 0, 1), 1u);
    EXPECT_FALSE(info.cropped);
    EXPECT_EQ(info.cropX1, 4);
    EXPECT_EQ(info.cropY1, 2);
}

TEST(TG3ImageInfoTest, LevelLimitsAndOversizedSubbands) {
    TG3ImageInfo info = makeImageInfo(0, 1u << 20, 1u << 20, 62, 1, 64);
    EXPECT_EQ(info.buildSubbandTable(), 0);
    EXPECT_EQ(info.subbandCount, 249);
    info.levels = 63;
    EXPECT_EQ(info.buildSubbandTable(), 2027);
    TG3ImageInfo flat = makeImageInfo(0, 10, 10, 0, 1, 4);
    EXPECT_EQ(flat.subbandCount, 1);
    EXPECT_EQ(flat.subbands[0].width, 10u);
    // Subblock rows and columns are 16-bit: a subband that needs more is
    // refused instead of wrapping.
    TG3ImageInfo wide = makeImageInfo(0, 70000, 4, 0, 1, 1);
    EXPECT_EQ(wide.buildSubbandTable(), 2020);
}

TEST(TG3ImageInfoTest, CodeTables) {
    EXPECT_EQ(tg3DataTypeFromBits(16), 7u);
    EXPECT_EQ(tg3DataTypeFromBits(0x107), 6u);
    EXPECT_EQ(tg3DataTypeFromBits(9), 0u);
    EXPECT_EQ(tg3DataTypeBits(13), 24u);
    EXPECT_TRUE(tg3DataTypeIsSigned(8));
    EXPECT_EQ(tg3DataTypeToQXI(13), QXI_DATATYPE_FLOAT32);
    EXPECT_EQ(tg3DataTypeToQXI(11), QXI_DATATYPE_NONE);
    EXPECT_EQ(tg3ColorSpaceToQXI(4), 0x10303);
    EXPECT_EQ(tg3ColorSpaceToQXI(8), 0x303);
    EXPECT_EQ(tg3ColorSpaceToQXI(140), 0x30401);
    EXPECT_EQ(tg3ColorSpaceToQXI(2), 0);
}

TEST(TG3ImageInfoTest, RectanglesBetweenLevels) {
    QXIPixelRect out;
    EXPECT_EQ(tg3RectToLevel(1, out, {1, 1, 4, 4}), 0);
    EXPECT_EQ(out.firstColumn, 0);
    EXPECT_EQ(out.lastColumn, 1);
    EXPECT_EQ(tg3RectToLevel(-1, out, {1, 1, 4, 4}), 0);
    EXPECT_EQ(out.firstColumn, 2);
    EXPECT_EQ(out.lastColumn, 9);
    EXPECT_EQ(tg3RectToLevel(-2, out, {0, 0, 0x3FFFFFFF, 1}), 1);
    uint32_t w, h;
    EXPECT_EQ(tg3ScaleSize(5, 3, 1, w, h), 0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(tg3ScaleSize(0x40000000, 3, -1, w, h), 2020);

    TG3ImageInfo info = makeImageInfo(0, 100, 80, 3, 1, 16);
    info.cropX0 = 8;
    info.cropY0 = 4;
    info.cropX1 = 71;
    info.cropY1 = 67;
    info.cropLevels = 1;
    info.cropped = true;
    ASSERT_EQ(info.imageRectAtLevel(0, true, true, out), 0);
    EXPECT_EQ(out.firstColumn, 4);
    EXPECT_EQ(out.firstRow, 2);
    EXPECT_EQ(out.lastColumn, 35);
    EXPECT_EQ(out.lastRow, 33);
    ASSERT_EQ(info.imageRectAtLevel(0, false, false, out), 0);
    EXPECT_EQ(out.lastColumn, 99);
}

// Header packets written with chosen options and read back.
std::unique_ptr<TG3HeaderPacket> readHeaderPayload(const Bytes& payload, uint8_t o1, uint8_t o2,
                                                   QXStatusCode& st) {
    auto packet = std::make_unique<TG3HeaderPacket>(TG3PacketType(1, 0, 0, 4, o1, o2));
    auto stream = qxtest::memoryStreamOf(payload);
    QXIOBigEndianAdapter in(stream.get());
    st = packet->read(in, payload.size());
    return packet;
}

Bytes headerPayload(const TG3ImageInfo& info, uint8_t o1, uint8_t o2, uint64_t flags = 2) {
    TG3HeaderPacket packet(TG3PacketType(1, 0, 0, info.imageId, o1, o2));
    packet.setImageInfo(info);
    packet.setFlags(flags);
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    QXIOBigEndianAdapter out(stream.get());
    EXPECT_EQ(packet.write(out), 0);
    return Bytes(stream->data(), stream->data() + stream->length());
}

TEST(TG3HeaderPacketTest, DataTypeByteAndPlaneFlags) {
    TG3ImageInfo info = makeImageInfo(4, 20, 20, 2, 1, 8, 7, 1);
    QXStatusCode status = -1;
    Bytes bits = headerPayload(info, 0, 0);
    EXPECT_EQ(bits[22], 16);
    EXPECT_EQ(readHeaderPayload(bits, 0, 0, status)->getImageInfo()->dataType, 7u);
    EXPECT_EQ(status, 0);
    Bytes code = headerPayload(info, 1, 0);
    EXPECT_EQ(code[22], 7);
    EXPECT_EQ(readHeaderPayload(code, 1, 0, status)->getImageInfo()->dataType, 7u);

    struct FlagCase {
        uint8_t lowByte;
        bool tag;
        uint8_t width;
    };
    for (const FlagCase& f : {FlagCase{0x28, true, 1}, FlagCase{0x20, false, 0},
                              FlagCase{0x18, true, 2}, FlagCase{0x38, true, 4},
                              FlagCase{0x08, true, 0}}) {
        Bytes payload = code;
        payload[7] = f.lowByte;
        const auto p = readHeaderPayload(payload, 1, 0, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(p->getImageInfo()->planeTag, f.tag);
        EXPECT_EQ(p->getImageInfo()->planeTagWidth, f.width);
    }
}

TEST(TG3HeaderPacketTest, CropFlag) {
    TG3ImageInfo info = makeImageInfo(4, 20, 10, 2, 1, 8);
    info.cropped = true;  // the whole image, l = 0
    QXStatusCode status = -1;
    const auto whole = readHeaderPayload(headerPayload(info, 1, 0), 1, 0, status);
    ASSERT_EQ(status, 0);
    EXPECT_FALSE(whole->getImageInfo()->cropped);
    info.cropLevels = 1;
    const auto deeper = readHeaderPayload(headerPayload(info, 1, 0), 1, 0, status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(deeper->getImageInfo()->cropped);
}

TEST(TG3HeaderPacketTest, WritingForbiddenFlagFails) {
    TG3ImageInfo info = makeImageInfo(4, 20, 10, 2, 1, 8);
    TG3HeaderPacket packet(TG3PacketType(1, 0, 0, 4, 1, 0));
    packet.setImageInfo(info);
    packet.setFlags(2 | (1u << 17));
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    QXIOBigEndianAdapter out(stream.get());
    EXPECT_EQ(packet.write(out), 2014);
}

// ---------------------------------------------------------------------------
// Supplementary record

TEST(TG3ImageExtrasTest, FlagsAndPixels) {
    struct Case {
        const char* name;
        Bytes blob;
        uint16_t bands;
        QXStatusCode status;
        bool noData;
    };
    ExtrasSpec reserved;
    reserved.extraFlagBits = 0x10;
    ExtrasSpec otherType;
    otherType.noData = StoredPixel{1, 9, {}};
    ExtrasSpec wrongCount;
    wrongCount.noData = StoredPixel{4, 5, {1, 2, 3, 4}};
    ExtrasSpec hugeCount;
    hugeCount.noData = StoredPixel{0xFFFF, 7, {1}};
    ExtrasSpec good;
    good.noData = StoredPixel{1, 6, {0x80}};
    ExtrasSpec truncated;
    truncated.geo = std::vector<double>{1, 2, 3};
    const Case cases[] = {
        {"reservedBits", qxtest::torvo::encodeExtras(reserved), 1, 2005, false},
        {"unknownSampleType", qxtest::torvo::encodeExtras(otherType), 1, 0, false},
        {"countNotBandCount", qxtest::torvo::encodeExtras(wrongCount), 3, 2005, false},
        {"hugeCount", qxtest::torvo::encodeExtras(hugeCount), 3, 2005, false},
        {"signedByte", qxtest::torvo::encodeExtras(good), 1, 0, true},
        {"shortGeo", qxtest::torvo::encodeExtras(truncated), 1, 2001, false},
        {"empty", {}, 1, 2001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = qxtest::memoryStreamOf(c.blob);
        TG3ImageExtras extras;
        EXPECT_EQ(extras.read(*stream, 1, c.bands), c.status);
        EXPECT_EQ(extras.noDataPixel != nullptr, c.noData);
    }
}

// ---------------------------------------------------------------------------
// Single-image reader base

class ProbeReader : public TorvoSingleImageReaderBase {
public:
    ProbeReader() : TorvoSingleImageReaderBase(false) {}
    QXStatusCode beginDecode(const QXIPixel&, const QXIScene&) override { return 0; }
    QXStatusCode decodeStrip(QXISceneBuffer&, const QXIScene&) override { return 0; }
    QXStatusCode endDecode() override { return 0; }
    const char* getSourceName() const override { return "probe"; }
    uint8_t getNumLevels() const override { return 3; }
    void setNumThreads(int32_t) override {}
    int32_t getNumThreads() const override { return -1; }
};

TEST(TorvoSingleImageReaderBaseTest, ModificationsAndVersionInfo) {
    auto* reader = new ProbeReader();
    ASSERT_EQ(reader->initialize(false), 0);
    reader->setMagnification(0.125, 1048576.0);
    EXPECT_EQ(reader->getModifications(QXIScene(0, 0, 4, 4, 0.5)), 0x11u);
    EXPECT_EQ(reader->getModifications(QXIScene(0, 0, 4, 4, 1.0)), 0x1u);
    EXPECT_EQ(reader->getModifications(QXIScene(0, 0, 4, 4, 0.0625)), 0x1u);
    const uint8_t header[8] = {'t', 'r', 'v', 'o', 3, 4, 0, 'a'};
    EXPECT_EQ(reader->setVersionInfo(1, 3, header), 0);
    EXPECT_EQ(reader->getVersionInfo().streamUsage, 3);
    EXPECT_EQ(reader->getVersionInfo().header[7], 'a');
    reader->release();
}

}  // namespace
