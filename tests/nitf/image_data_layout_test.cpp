// Tests of the NITF image data layout: computed offsets of uncompressed
// blocks, mask headers built byte by byte (absent blocks, pad pixels, every
// bound a header must keep), the JPEG marker scan over hand-made streams
// (stuffing, restart markers, fill bytes, a sliding window, data ending
// early), and GDAL-written C3, M3 and NC files, whose blocks GDAL decodes
// again from the offsets found.
#include "nitf/NitfBlockOffsetTable.h"
#include "nitf/NitfImageDataLayout.h"
#include "nitf/NitfJpegMarkerScanner.h"

#include "framework/QXFileSpec.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamUtils.h"
#include "support/TestPaths.h"
#include "support/nitf/GdalNitfFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Nitf::BlockOffsetTable;
using Nitf::ImageDataCoding;
using Nitf::ImageDataLayout;
using Nitf::ImageDataLayoutParams;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds an in-memory stream holding bytes and rewinds it to 0; an empty vector skips the write.
// The EXPECTs inside only record failures, so callers still receive a stream.
std::unique_ptr<QXIOStreamInf> memoryStream(const Bytes& bytes) {
    std::unique_ptr<QXIODynamicMemStream> s(createDynamicMemStream());
    EXPECT_TRUE(s);
    if (!bytes.empty())
        EXPECT_EQ(s->write(bytes.data(), uint32_t(bytes.size())), bytes.size());
    EXPECT_EQ(s->seek(0, QXIOSeekBegin), 0);
    return s;
}

// Big-endian writers for the mask header: put32(b, 26) appends 00 00 00 1A, and put16(b, 4)
// appends 00 04.
void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Flattens a table into blockCount() + 1 values, the last being the end offset, with -1 for an
// absent block. Four blocks give five values, and an empty table gives an empty vector rather than
// one stray entry.
std::vector<int64_t> entries(const BlockOffsetTable& t) {
    std::vector<int64_t> out;
    for (uint64_t i = 0; i <= t.blockCount() && !t.empty(); ++i)
        out.push_back(t.isPresent(i) ? int64_t(t.offset(i)) : -1);
    return out;
}

// Blocks are square, block × block pixels. Other fields keep their defaults, so coding, masking
// and data placement are set by the callers that need them.
ImageDataLayoutParams rawParams(char imode, uint32_t nbpr, uint32_t nbpc, uint32_t block, uint32_t bands,
                                uint32_t nbpp = 8) {
    ImageDataLayoutParams p;
    p.imode = imode;
    p.nbpr = nbpr;
    p.nbpc = nbpc;
    p.nppbh = p.nppbv = block;
    p.nbands = bands;
    p.nbpp = nbpp;
    return p;
}

// ---- uncompressed offsets ----------------------------------------------

TEST(RawBlockOffsets, PixelAndBandSequentialTwoByTwo) {
    // Mode P keeps all bands of a block together: 256 × 256 × 3 = 196608 bytes per block, and four
    // blocks end exactly at 786432.
    BlockOffsetTable t;
    ASSERT_EQ(Nitf::computeRawBlockOffsets(rawParams('P', 2, 2, 256, 3), 786432, t), 0);
    EXPECT_EQ(entries(t), (std::vector<int64_t>{0, 196608, 393216, 589824, 786432}));

    // Mode S gives each band its own blocks, so 2 × 2 × 3 = 12 blocks of 65536 bytes end at the
    // same 786432.
    ASSERT_EQ(Nitf::computeRawBlockOffsets(rawParams('S', 2, 2, 256, 3), 786432, t), 0);
    ASSERT_EQ(t.blockCount(), 12u);
    for (uint64_t i = 0; i <= 12; ++i)
        EXPECT_EQ(t.offset(i), i * 65536);

    // Mode B is laid out per block like P here: 4 × 4 pixels × 2 bands × 2 bytes = 64 bytes per
    // block, so two blocks end at 128, inside the 1000 bytes offered.
    ASSERT_EQ(Nitf::computeRawBlockOffsets(rawParams('B', 2, 1, 4, 2, 16), 1000, t), 0);
    EXPECT_EQ(entries(t), (std::vector<int64_t>{0, 64, 128}));
}

// Sample widths other than 8 bits are refused with their own status. The one-byte-short and
// zero-size cases below are refused as invalid.
TEST(RawBlockOffsets, Refusals) {
    BlockOffsetTable t;
    // Packed samples are not laid out one per byte.
    for (uint32_t nbpp : {1u, 7u, 12u, 24u})
        EXPECT_EQ(Nitf::computeRawBlockOffsets(rawParams('P', 2, 2, 256, 3, nbpp), 1u << 30, t),
                  qxs::kNitfNonByteAligned)
            << nbpp;
    // Blocks that need more than the data holds, by one byte.
    EXPECT_EQ(Nitf::computeRawBlockOffsets(rawParams('P', 2, 2, 256, 3), 786431, t), qxs::kNitfNotValid);
    // A block size of 0 is refused rather than yielding blocks of no bytes.
    EXPECT_EQ(Nitf::computeRawBlockOffsets(rawParams('P', 2, 2, 0, 3), 786432, t), qxs::kNitfNotValid);
    // Counts whose product only a 64-bit size holds, never allocated.
    EXPECT_EQ(Nitf::computeRawBlockOffsets(rawParams('S', 100000, 100000, 1, 99999), 1u << 20, t),
              qxs::kNitfNotValid);
    // 100000 × 100000 blocks times 99999 bands is about 10^15 band blocks. The call refuses it and
    // leaves t empty.
    EXPECT_TRUE(t.empty());
}

// A single unmasked block needs no table, since it starts at the data: 4 × 4 × 3 = 48 bytes.
// Coding Other gets neither a table nor a pad pixel.
TEST(ImageDataLayout, UnmaskedSingleBlockAndOtherCodingsGetNoTable) {
    auto s = memoryStream(Bytes(64, 0));
    ImageDataLayout layout;
    ImageDataLayoutParams p = rawParams('P', 1, 1, 4, 3);
    p.dataLength = 48;
    ASSERT_EQ(Nitf::computeImageDataLayout(*s, p, layout), 0);
    EXPECT_TRUE(layout.blockOffsets.empty());
    p = rawParams('B', 2, 2, 64, 1);
    p.coding = ImageDataCoding::Other;
    p.dataLength = 64;
    ASSERT_EQ(Nitf::computeImageDataLayout(*s, p, layout), 0);
    EXPECT_TRUE(layout.blockOffsets.empty());
    EXPECT_EQ(layout.getPadPixel(), nullptr);
}

// ---- mask headers --------------------------------------------------------

struct MaskHeader {
    // Fields in the order maskedFile writes them: IMDATOFF, the two record lengths and the
    // pad-pixel code length, then the pad pixel bytes and the two tables.
    uint32_t imdatoff;
    uint16_t bmrlnth, tmrlnth, tpxcdlnth;
    Bytes pad;
    std::vector<uint32_t> bmr, tmr;
};

// The file: 7 bytes of something else, then the segment's data.
constexpr int64_t kDataOffset = 7;

// Lays out a segment's data behind 7 filler bytes: a 10-byte fixed part, the pad pixel, the
// tables, then blockedBytes of 0x55 starting at IMDATOFF. With IMDATOFF 26 and four 4-byte block
// entries, 10 + 16 = 26, so the blocked data follows directly.
Bytes maskedFile(const MaskHeader& h, size_t blockedBytes) {
    Bytes b(kDataOffset, 0xEE);
    put32(b, h.imdatoff);
    put16(b, h.bmrlnth);
    put16(b, h.tmrlnth);
    put16(b, h.tpxcdlnth);
    b.insert(b.end(), h.pad.begin(), h.pad.end());
    for (uint32_t v : h.bmr)
        put32(b, v);
    for (uint32_t v : h.tmr)
        put32(b, v);
    // resize counts from IMDATOFF: bytes past what was written become 0x55, and a header longer
    // than IMDATOFF plus blockedBytes is cut.
    b.resize(kDataOffset + h.imdatoff + blockedBytes, 0x55);
    return b;
}

// Mode B, 2 × 2 blocks of 4 × 4 pixels and one 8-bit band, so 16 bytes per block. dataLength
// covers everything after the 7 filler bytes.
ImageDataLayoutParams maskedParams(const Bytes& file, ImageDataCoding coding = ImageDataCoding::Uncompressed) {
    ImageDataLayoutParams p = rawParams('B', 2, 2, 4, 1);
    p.masked = true;
    p.coding = coding;
    p.dataOffset = kDataOffset;
    p.dataLength = int64_t(file.size()) - kDataOffset;
    return p;
}

TEST(MaskTables, BlockTableWithAnAbsentBlock) {
    // 0xFFFFFFFF marks block 1 absent; the others begin at 0, 16 and 32 within the blocked data.
    const MaskHeader h{26, 4, 0, 0, {}, {0, 0xFFFFFFFF, 16, 32}, {}};
    const Bytes file = maskedFile(h, 48);
    auto s = memoryStream(file);
    ImageDataLayout layout;
    ASSERT_EQ(Nitf::readMaskTables(*s, maskedParams(file), layout), 0);
    EXPECT_EQ(layout.imdatoff, 26u);
    EXPECT_EQ(layout.bmrlnth, 4);
    // The end entry is the blocked data's length.
    EXPECT_EQ(entries(layout.blockOffsets), (std::vector<int64_t>{0, -1, 16, 32, 48}));
    uint64_t next = 0;
    // findNextBlockOffset skips the absent block 1. After the last block it answers the end entry,
    // and past the last index it has nothing to give.
    ASSERT_TRUE(layout.blockOffsets.findNextBlockOffset(0, next));
    EXPECT_EQ(next, 16u);
    ASSERT_TRUE(layout.blockOffsets.findNextBlockOffset(3, next));
    EXPECT_EQ(next, 48u);
    EXPECT_FALSE(layout.blockOffsets.findNextBlockOffset(4, next));
    // TMRLNTH 0 announces no pad table, so none is built.
    EXPECT_TRUE(layout.padMaskTable.empty());
}

TEST(MaskTables, PadPixelWidths) {
    // The pad pixel takes whole bytes: 8 bits take 1, 12 and 16 take 2, and 0 means none, in which
    // case getPadPixel is nullptr. IMDATOFF is 10 + pad bytes + 32, for two tables of four 4-byte
    // entries.
    for (const auto& [bits, bytes] : {std::pair{8, 1}, std::pair{12, 2}, std::pair{16, 2}, std::pair{0, 0}}) {
        Bytes pad;
        for (int i = 0; i < bytes; ++i)
            pad.push_back(uint8_t(0xA0 + i));
        const MaskHeader h{uint32_t(10 + bytes + 32), 4, 4, uint16_t(bits), pad, {0, 16, 32, 48},
                           {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}};
        const Bytes file = maskedFile(h, 64);
        auto s = memoryStream(file);
        ImageDataLayout layout;
        ASSERT_EQ(Nitf::readMaskTables(*s, maskedParams(file), layout), 0) << bits;
        EXPECT_EQ(layout.padPixel, pad);
        EXPECT_EQ(layout.getPadPixel() == nullptr, bytes == 0);
        // The pad table keeps 0xFFFFFFFF as absent and ends, like the block table, at the 64
        // blocked bytes.
        EXPECT_EQ(entries(layout.padMaskTable), (std::vector<int64_t>{-1, 0, -1, 0, 64}));
        EXPECT_EQ(entries(layout.blockOffsets), (std::vector<int64_t>{0, 16, 32, 48, 64}));
    }
}

TEST(MaskTables, WithoutBlockTableOffsetsAreComputedOverTheBlockedData) {
    // Without a block table the offsets are the uncompressed ones, 16 bytes per block over the 64
    // blocked bytes.
    const MaskHeader h{30, 0, 4, 0, {}, {}, {0, 0, 0, 0}};
    const Bytes file = maskedFile(h, 64);
    auto s = memoryStream(file);
    ImageDataLayout layout;
    ASSERT_EQ(Nitf::readMaskTables(*s, maskedParams(file), layout), 0);
    EXPECT_EQ(entries(layout.blockOffsets), (std::vector<int64_t>{0, 16, 32, 48, 64}));
}

struct MaskFault {
    const char* name;
    MaskHeader header;
    size_t blocked;
    QXStatusCode status;
};

class MaskTableFaults : public ::testing::TestWithParam<MaskFault> {};

TEST_P(MaskTableFaults, Refused) {
    const MaskFault& f = GetParam();
    // Builds the file from the row's header and blocked size and expects the row's refusal status.
    const Bytes file = maskedFile(f.header, f.blocked);
    auto s = memoryStream(file);
    ImageDataLayout layout;
    EXPECT_EQ(Nitf::readMaskTables(*s, maskedParams(file), layout), f.status);
}

// Record lengths 2 and 8 are refused. IMDATOFF 22 falls short of the 26 bytes of header and table,
// and an offset equal to the 64 blocked bytes or far past them is refused. Two announced tables
// need 42 bytes where the data ends at 26, and a 65535-bit pad pixel needs 8192 bytes where only
// 110 follow the filler.
INSTANTIATE_TEST_SUITE_P(
    Headers, MaskTableFaults,
    ::testing::Values(
        MaskFault{"BlockRecordLengthTwo", {26, 2, 0, 0, {}, {0, 0, 0, 0}, {}}, 64, qxs::kNitfNotValid},
        MaskFault{"PadRecordLengthEight", {26, 4, 8, 0, {}, {0, 0, 0, 0}, {}}, 64, qxs::kNitfNotValid},
        MaskFault{"ImdatoffInsideTheTable", {22, 4, 0, 0, {}, {0, 0, 0, 0}, {}}, 64, qxs::kNitfNotValid},
        MaskFault{"OffsetAtTheBlockedEnd", {26, 4, 0, 0, {}, {0, 16, 32, 64}, {}}, 64, qxs::kNitfNotValid},
        MaskFault{"OffsetFarPastTheData", {26, 4, 0, 0, {}, {0, 16, 32, 0x7FFFFFFF}, {}}, 64,
                  qxs::kNitfNotValid},
        // Both tables announced, the data ends in the second.
        MaskFault{"TableLongerThanTheData", {26, 4, 4, 0, {}, {0, 16, 32, 48}, {}}, 0, qxs::kNitfNotValid},
        MaskFault{"PadPixelLongerThanTheData", {10, 0, 0, 65535, {}, {}, {}}, 100, qxs::kNitfNotValid}),
    [](const auto& info) { return std::string(info.param.name); });

// Only IMDATOFF is raised after the file is built, so the tables stay valid and the offset alone
// must cause the refusal.
TEST(MaskTables, ImdatoffPastTheData) {
    MaskHeader h{26, 4, 0, 0, {}, {0, 16, 32, 48}, {}};
    Bytes file = maskedFile(h, 64);
    file[kDataOffset + 3] = 200;  // IMDATOFF 200 of 90 bytes
    auto s = memoryStream(file);
    ImageDataLayout layout;
    EXPECT_EQ(Nitf::readMaskTables(*s, maskedParams(file), layout), qxs::kNitfNotValid);
}

TEST(MaskTables, BlockCountsPastThirtyTwoBitsAreCheckedNotWrapped) {
    // 65536 x 65537 blocks wrap to 65536 in 32 bits, whose tables would fit.
    MaskHeader h{10 + 4 * 65536, 4, 0, 0, {}, std::vector<uint32_t>(65536, 0), {}};
    const Bytes file = maskedFile(h, 16);
    auto s = memoryStream(file);
    ImageDataLayoutParams p = maskedParams(file);
    // 65536 × 65537 = 4295032832 blocks, which is 2^32 + 65536. The header and its 65536 entries
    // match the wrapped count, so only a 64-bit product refuses it.
    p.nbpr = 65536;
    p.nbpc = 65537;
    ImageDataLayout layout;
    EXPECT_EQ(Nitf::readMaskTables(*s, p, layout), qxs::kNitfNotValid);
}

// Keeping 6 bytes ends the data inside the fixed part, after IMDATOFF and BMRLNTH; keeping 20 ends
// it 10 bytes into the block table. Reads that come up short must answer kNitfReadError, not
// kNitfNotValid.
TEST(MaskTables, ShortReadsAnswerEndOfFile) {
    const MaskHeader h{26, 4, 0, 0, {}, {0, 16, 32, 48}, {}};
    const Bytes file = maskedFile(h, 64);
    const ImageDataLayoutParams p = maskedParams(file);  // the subheader still says 90 bytes
    for (size_t keep : {size_t(kDataOffset + 6), size_t(kDataOffset + 20)}) {
        auto s = memoryStream(Bytes(file.begin(), file.begin() + keep));
        ImageDataLayout layout;
        EXPECT_EQ(Nitf::readMaskTables(*s, p, layout), qxs::kNitfReadError) << keep;
    }
}

// ---- JPEG marker scan ----------------------------------------------------

// A minimal JPEG-shaped block: SOI, an APP0 of `app` payload bytes, SOS with
// a 1-byte header payload, the entropy bytes, EOI.
Bytes jpegBlock(const Bytes& entropy, size_t app = 4) {
    // With the default app of 4 the entropy starts 15 bytes in. SOI takes 2 and the APP0 marker 2,
    // then its length takes 2 and counts itself, hence app + 2. The 4 payload bytes follow, then
    // SOS with length 3 covering one payload byte; EOI adds 2 after the entropy.
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    put16(b, uint16_t(app + 2));
    b.insert(b.end(), app, 0x11);
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x03, 0x01});
    b.insert(b.end(), entropy.begin(), entropy.end());
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Mode B with 8 × 8 blocks and one band; the scan must find nbpr × nbpc blocks.
ImageDataLayoutParams jpegParams(uint32_t nbpr, uint32_t nbpc) {
    ImageDataLayoutParams p = rawParams('B', nbpr, nbpc, 8, 1);
    p.coding = ImageDataCoding::Jpeg;
    return p;
}

// The data sits after lead bytes of 0x99 and the scan starts at lead, so offsets come out relative
// to the data. A length of -1 means all of data; any other length sets the bound the subheader
// would give.
QXStatusCode scan(const Bytes& data, uint32_t nbpr, uint32_t nbpc, BlockOffsetTable& t, int64_t length = -1,
                  size_t lead = 3) {
    Bytes file(lead, 0x99);
    file.insert(file.end(), data.begin(), data.end());
    auto s = memoryStream(file);
    return Nitf::computeJpegBlockOffsets(jpegParams(nbpr, nbpc), t, *s, int64_t(lead),
                                         length < 0 ? data.size() : uint64_t(length));
}

TEST(JpegMarkerScan, StuffingRestartsAndFillBytes) {
    // Block a's entropy mixes stuffed FF 00 pairs, restart markers D0 and D7 and a stuffed pair
    // just before EOI; none of them may end the block.
    const Bytes a = jpegBlock({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD7, 0xFF, 0x00});
    // Fill bytes before a marker, inside and after the scan.
    Bytes b = jpegBlock({0x01, 0xFF, 0xFF, 0xD3, 0x02, 0xFF});
    // Inserting FF at index 2 turns the bytes after SOI into FF FF E0, a fill byte before APP0.
    b.insert(b.begin() + 2, 0xFF);
    // With app 0 the APP0 length is 2. The entropy D9 D8 00 holds marker codes with no FF before
    // them, which the scan must pass over.
    const Bytes c = jpegBlock({0xD9, 0xD8, 0x00}, 0);
    Bytes data = a;
    data.insert(data.end(), b.begin(), b.end());
    data.insert(data.end(), c.begin(), c.end());
    BlockOffsetTable t;
    ASSERT_EQ(scan(data, 3, 1, t), 0);
    // Three blocks start at 0, at a's size and at a's plus b's size, and the end entry is the
    // whole data.
    EXPECT_EQ(entries(t), (std::vector<int64_t>{0, int64_t(a.size()), int64_t(a.size() + b.size()),
                                                int64_t(data.size())}));
}

// Fill bytes may stand before the first SOI too: each block, the first
// included, starts at its SOI, which is also where one JPEG stream starts.
TEST(JpegMarkerScan, FillBytesBeforeTheFirstSoi) {
    const Bytes a = jpegBlock({1, 2}), b = jpegBlock({3});
    Bytes data(6, 0xFF);
    data.insert(data.end(), a.begin(), a.end());
    data.insert(data.end(), {0xFF, 0xFF});
    data.insert(data.end(), b.begin(), b.end());
    BlockOffsetTable t;
    ASSERT_EQ(scan(data, 2, 1, t), 0);
    // The six fill bytes put block 0 at 6, and the two fill bytes between blocks put b at 6 +
    // a.size() + 2.
    EXPECT_EQ(entries(t), (std::vector<int64_t>{6, int64_t(8 + a.size()), int64_t(data.size())}));

    Bytes file(3, 0x99);
    file.insert(file.end(), data.begin(), data.end());
    auto s = memoryStream(file);
    uint64_t start = 0;
    // findImageStart answers the same first SOI as block 0, measured from the data start at file
    // offset 3.
    ASSERT_EQ(Nitf::JpegMarkerScanner(*s, 3, data.size()).findImageStart(start), 0);
    EXPECT_EQ(start, 6u);
}

// Four zero bytes follow the only EOI, and the end entry must be the block's own size, not the
// data's.
TEST(JpegMarkerScan, EndEntryIsAfterTheLastEoiBeforeTrailingBytes) {
    Bytes data = jpegBlock({1, 2, 3});
    const size_t size = data.size();
    data.insert(data.end(), {0x00, 0x00, 0x00, 0x00});
    BlockOffsetTable t;
    ASSERT_EQ(scan(data, 1, 1, t), 0);
    EXPECT_EQ(entries(t), (std::vector<int64_t>{0, int64_t(size)}));
}

// A bare EOI between two blocks makes block 1 one with no SOI, so it stays -1, and
// findNextBlockOffset from block 0 goes straight to c's start.
TEST(JpegMarkerScan, BlockWithoutSoiStaysAbsent) {
    Bytes data = jpegBlock({1});
    data.insert(data.end(), {0xFF, 0xD9});
    const Bytes c = jpegBlock({2});
    data.insert(data.end(), c.begin(), c.end());
    BlockOffsetTable t;
    ASSERT_EQ(scan(data, 3, 1, t), 0);
    EXPECT_EQ(entries(t), (std::vector<int64_t>{0, -1, int64_t(data.size() - c.size()), int64_t(data.size())}));
    uint64_t next = 0;
    ASSERT_TRUE(t.findNextBlockOffset(0, next));
    EXPECT_EQ(next, data.size() - c.size());
}

// Entropy-coded bytes: every FF is followed by a stuffed 00 or a restart marker.
Bytes entropyBytes(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes entropy(count);
    for (size_t i = 0; i < count; ++i) {
        entropy[i] = uint8_t(rng());
        if (entropy[i] == 0xFF && ++i < count)
            entropy[i] = (rng() & 1) ? 0x00 : uint8_t(0xD0 + rng() % 8);
    }
    // A final FF would have no partner, so it becomes 00.
    if (entropy.back() == 0xFF)
        entropy.back() = 0x00;
    return entropy;
}

// The data starts 40000 bytes into the file. It holds one block with three windows and 123 bytes
// of entropy, then a second block longer than one window, so the window must slide several times
// within one scan.
TEST(JpegMarkerScan, WindowSlidesOverLongScans) {
    constexpr size_t kWindow = Nitf::JpegMarkerScanner::kWindowCapacity;
    Bytes entropy = entropyBytes(3 * kWindow + 123, 5);
    // A stuffed pair across the first window's edge (the block starts 15
    // bytes into the data).
    entropy[kWindow - 16] = 0xFF;
    // With 15 bytes of SOI, APP0 and SOS in front, entropy index kWindow − 16 is data position
    // kWindow − 1. The planted FF thus ends the first window, and its 00 begins the next.
    entropy[kWindow - 15] = 0x00;
    // An FF just before would take the planted FF as its partner; setting it to 01 leaves the
    // planted pair as the only reading.
    if (entropy[kWindow - 17] == 0xFF)
        entropy[kWindow - 17] = 0x01;
    const Bytes a = jpegBlock(entropy);
    const Bytes b = jpegBlock(entropyBytes(kWindow + 7, 6));
    Bytes data = a;
    data.insert(data.end(), b.begin(), b.end());
    BlockOffsetTable t;
    ASSERT_EQ(scan(data, 2, 1, t, -1, 40000), 0);
    EXPECT_EQ(entries(t), (std::vector<int64_t>{0, int64_t(a.size()), int64_t(data.size())}));
}

struct ScanFault {
    const char* name;
    Bytes data;
    uint32_t blocks;
    int64_t length;  // -1: all of data
    QXStatusCode status;
};

class JpegScanFaults : public ::testing::TestWithParam<ScanFault> {};

// A refused scan must leave the table empty, not partly filled.
TEST_P(JpegScanFaults, Refused) {
    const ScanFault& f = GetParam();
    BlockOffsetTable t;
    EXPECT_EQ(scan(f.data, f.blocks, 1, t, f.length), f.status);
    EXPECT_TRUE(t.empty());
}

// Drops the last drop bytes, so the stream ends early.
Bytes cut(Bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
}
Bytes twoBlocks() {
    Bytes a = jpegBlock({1, 2}), b = jpegBlock({3, 4});
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every malformed stream answers kNitfJpegParse except the last, where the promised length exceeds
// what the stream holds and a read comes up short. Dropping 4 bytes from the block with 4 entropy
// bytes removes two of them and the EOI. Dropping 30 from the 53-byte block with a 40-byte APP0
// leaves 23 bytes, which end inside that segment.
INSTANTIATE_TEST_SUITE_P(
    Streams, JpegScanFaults,
    ::testing::Values(
        ScanFault{"StartsWithEoi", {0xFF, 0xD9, 0xFF, 0xD9}, 2, -1, qxs::kNitfJpegParse},
        ScanFault{"FillBytesThenEoi", {0xFF, 0xFF, 0xFF, 0xD9, 0xFF, 0xD9}, 1, -1, qxs::kNitfJpegParse},
        ScanFault{"OnlyFillBytes", Bytes(16, 0xFF), 1, -1, qxs::kNitfJpegParse},
        ScanFault{"EndsInsideAScan", cut(jpegBlock({1, 2, 3, 4}), 4), 1, -1, qxs::kNitfJpegParse},
        ScanFault{"EndsInsideAMarkerSegment", cut(jpegBlock({}, 40), 30), 1, -1, qxs::kNitfJpegParse},
        ScanFault{"FewerBlocksThanCounted", twoBlocks(), 3, -1, qxs::kNitfJpegParse},
        // The stream goes on, but the blocked data ends inside the last EOI.
        ScanFault{"BytePastTheBlockedData", twoBlocks(), 2, int64_t(twoBlocks().size() - 1), qxs::kNitfJpegParse},
        ScanFault{"MarkerLengthBelowTwo", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}, 1, -1,
                  qxs::kNitfJpegParse},
        ScanFault{"NoMarkerWhereOneMustBe", {0xFF, 0xD8, 0x00, 0xFF, 0xD9, 0x00}, 1, -1, qxs::kNitfJpegParse},
        ScanFault{"MoreBlocksThanBytesCanHold", {0xFF, 0xD8, 0xFF, 0xD9}, 2, -1, qxs::kNitfJpegParse},
        // The subheader promises more than the file holds.
        ScanFault{"FileShorterThanTheData", cut(jpegBlock({1, 2, 3, 4}), 4), 1, 100, qxs::kNitfReadError}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- GDAL's files --------------------------------------------------------

class GdalLayouts : public ::testing::Test {
protected:
    // The fixture script's availability is checked once per suite, and all outputs go to one
    // scratch directory, removed after the last test.
    static void SetUpTestSuite() {
        s_available = qxtest::nitfFixtureAvailable();
        s_dir = qxtest::makeScratchDir("nitf-layout");
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    // Without the script every test fails in SetUp, whose fatal failure keeps the test body from
    // running.
    void SetUp() override {
        if (!s_available)
            GTEST_FAIL() << "/usr/bin/python3 with osgeo (python3-gdal) is required";
    }

    struct Written {
        fs::path file;
        qxtest::NitfFixtureResult info;
        ImageDataLayoutParams params;
    };

    // Runs the fixture's blocks command for an image of ncols × nrows with bands bands, then
    // derives the block counts by rounding up: 40 columns in 16-pixel blocks make 3. The data
    // offset and length are taken from the script's output only when it succeeded; otherwise they
    // keep their defaults.
    static Written write(const std::string& name, uint32_t ncols, uint32_t nrows, uint32_t bands, uint32_t block,
                         std::vector<std::string> options, ImageDataCoding coding, bool masked) {
        Written w;
        w.file = s_dir / (name + ".ntf");
        std::vector<std::string> args = {"blocks", w.file.string(), std::to_string(ncols), std::to_string(nrows),
                                         std::to_string(bands)};
        args.insert(args.end(), options.begin(), options.end());
        w.info = qxtest::runNitfFixture(args);
        EXPECT_TRUE(w.info.ok) << w.info.output;
        w.params = rawParams('B', (ncols + block - 1) / block, (nrows + block - 1) / block, block, bands);
        w.params.coding = coding;
        w.params.masked = masked;
        if (w.info.ok) {
            w.params.dataOffset = std::stoll(w.info.values.at("offset"));
            w.params.dataLength = std::stoll(w.info.values.at("length"));
        }
        return w;
    }

    // Opens the written file for reading; callers check for a null stream with ASSERT_TRUE.
    static std::unique_ptr<QXIOStreamInf> open(const fs::path& file) {
        return std::unique_ptr<QXIOStreamInf>(
            openFileStream(QXFileSpec(file.string().c_str(), QXFileSpec::kEncodingUtf8), "rb"));
    }

    // GDAL decodes each block from the bytes between its offset and the next.
    static void expectBlocksDecode(const Written& w, uint32_t block, int64_t start, const BlockOffsetTable& t) {
        // Each offset, the end entry included, is passed on, so every block must be present, and
        // the script must report ok as 1.
        std::vector<std::string> args = {"jpegblocks", w.file.string(), std::to_string(block), std::to_string(start)};
        for (uint64_t i = 0; i <= t.blockCount(); ++i) {
            ASSERT_TRUE(t.isPresent(i)) << i;
            args.push_back(std::to_string(t.offset(i)));
        }
        const auto r = qxtest::runNitfFixture(args);
        EXPECT_TRUE(r.ok) << r.output;
        EXPECT_EQ(r.values.count("ok") ? r.values.at("ok") : "", "1") << r.output;
    }

    static bool s_available;
    static fs::path s_dir;
};
// Static members defined outside the class and filled in by SetUpTestSuite.
bool GdalLayouts::s_available = false;
fs::path GdalLayouts::s_dir;

// c3 is 40 × 40 in 16-pixel blocks, 3 × 3 = 9 blocks. c3restart is 64 × 64 in 32-pixel blocks with
// a restart interval of 1, 2 × 2 = 4 blocks.
TEST_F(GdalLayouts, MarkerScanFindsEverySoi) {
    struct Case {
        const char* name;
        uint32_t size, block;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"c3", 40, 16, {"IC=C3", "IREP=RGB", "BLOCKSIZE=16"}},
        {"c3restart", 64, 32, {"IC=C3", "IREP=RGB", "BLOCKSIZE=32", "RESTART_INTERVAL=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Written w = write(c.name, c.size, c.size, 3, c.block, c.options, ImageDataCoding::Jpeg, false);
        ASSERT_TRUE(w.info.ok);
        auto s = open(w.file);
        ASSERT_TRUE(s);
        ImageDataLayout layout;
        ASSERT_EQ(Nitf::computeImageDataLayout(*s, w.params, layout), 0);
        ASSERT_EQ(layout.blockOffsets.blockCount(), uint64_t(w.params.nbpr) * w.params.nbpc);
        // The end may fall before dataLength, since bytes after the last EOI belong to no block.
        EXPECT_LE(layout.blockOffsets.endOffset(), uint64_t(w.params.dataLength));
        expectBlocksDecode(w, c.block, w.params.dataOffset, layout.blockOffsets);
    }
}

TEST_F(GdalLayouts, MaskedJpegBlockTable) {
    // 64 × 48 in 16-pixel blocks gives 4 × 3 = 12 blocks, and IMDATOFF 58 = 10 fixed bytes + 12 ×
    // 4 table bytes, leaving no room for a pad table.
    const Written w = write("m3", 64, 48, 1, 16, {"IC=M3", "BLOCKSIZE=16"}, ImageDataCoding::Jpeg, true);
    ASSERT_TRUE(w.info.ok);
    auto s = open(w.file);
    ASSERT_TRUE(s);
    ImageDataLayout layout;
    ASSERT_EQ(Nitf::computeImageDataLayout(*s, w.params, layout), 0);
    EXPECT_EQ(layout.imdatoff, 58u);
    EXPECT_EQ(std::to_string(layout.imdatoff), w.info.values.at("imdatoff"));
    const std::vector<double> bmr = w.info.numbers("bmr");
    ASSERT_EQ(layout.blockOffsets.blockCount(), 12u);
    ASSERT_EQ(bmr.size(), 12u);
    for (size_t i = 0; i < bmr.size(); ++i)
        EXPECT_EQ(double(layout.blockOffsets.offset(i)), bmr[i]) << i;
    // The end entry is the blocked data's length, the segment's length less IMDATOFF.
    EXPECT_EQ(layout.blockOffsets.endOffset(), uint64_t(w.params.dataLength) - 58);

    // The scan of the blocked data agrees with the recorded table.
    BlockOffsetTable scanned;
    // Scanning from dataOffset + 58 over the blocked bytes must find the same starts the block
    // table records.
    ASSERT_EQ(Nitf::computeJpegBlockOffsets(w.params, scanned, *s, w.params.dataOffset + 58,
                                            uint64_t(w.params.dataLength) - 58),
              0);
    for (uint64_t i = 0; i < 12; ++i)
        EXPECT_EQ(scanned.offset(i), layout.blockOffsets.offset(i)) << i;
    expectBlocksDecode(w, 16, w.params.dataOffset + 58, layout.blockOffsets);

    // The blocked data's own stream: positions are the table's.
    std::unique_ptr<QXIOStreamInf> data;
    // openImageData exposes the bytes after IMDATOFF as a stream of their own starting at 0, so
    // block 5's recorded offset points straight at its SOI.
    ASSERT_EQ(Nitf::openImageData(*s, w.params, layout.imdatoff, data), 0);
    EXPECT_EQ(getStreamSize(data.get()), w.params.dataLength - 58);
    uint8_t soi[2] = {};
    ASSERT_EQ(data->seek(int64_t(layout.blockOffsets.offset(5)), QXIOSeekBegin), 0);
    ASSERT_EQ(data->read(soi, 2), 2u);
    EXPECT_EQ(soi[0], 0xFF);
    EXPECT_EQ(soi[1], 0xD8);
}

TEST_F(GdalLayouts, UncompressedBlocksEndWithTheData) {
    // 40 × 40 in 16-pixel blocks of one 8-bit band gives 9 blocks of 256 bytes each. Block 4
    // starts at 1024, and the end entry equals the segment's data length.
    const Written w = write("nc", 40, 40, 1, 16, {"BLOCKSIZE=16"}, ImageDataCoding::Uncompressed, false);
    ASSERT_TRUE(w.info.ok);
    auto s = open(w.file);
    ASSERT_TRUE(s);
    ImageDataLayout layout;
    ASSERT_EQ(Nitf::computeImageDataLayout(*s, w.params, layout), 0);
    ASSERT_EQ(layout.blockOffsets.blockCount(), 9u);
    EXPECT_EQ(layout.blockOffsets.offset(4), 4u * 256);
    EXPECT_EQ(layout.blockOffsets.endOffset(), uint64_t(w.params.dataLength));
}

// The window offset may equal dataLength, giving an empty stream, but an offset of 21 into 20
// bytes is refused.
TEST(OpenImageData, RefusesAWindowPastTheData) {
    auto s = memoryStream(Bytes(32, 0));
    ImageDataLayoutParams p;
    p.dataOffset = 4;
    p.dataLength = 20;
    std::unique_ptr<QXIOStreamInf> data;
    EXPECT_EQ(Nitf::openImageData(*s, p, 21, data), qxs::kNitfNotValid);
    ASSERT_EQ(Nitf::openImageData(*s, p, 20, data), 0);
    EXPECT_EQ(getStreamSize(data.get()), 0);
}

}  // namespace
