// tg2_corrupt_test.cpp - corrupted and truncated generation-2 files: every
// damage answers a status (or, when nothing needed was lost, the same image),
// never a crash, a hang, an over-read or an allocation sized by the damage.
// The named faults of the format get a case each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/QXMagnification.h"
#include "tg2_support.h"

using namespace tg2test;

namespace {

struct Sample {
    std::vector<uint8_t> bytes;
    TG2EncodeOptions options;
};

Sample sample(uint16_t bands = 1, uint32_t tile = 0, bool irregular = false) {
    Sample s;
    s.options.levels = 2;
    s.options.step = 2.0f;
    s.options.blockWidth = 8;
    s.options.blockHeight = 8;
    s.options.tileSize = tile;
    s.options.irregularTiles = irregular;
    EXPECT_TRUE(qxtest::torvo::encodeTG2(busyImage(30, 22, bands, QXI_DATATYPE_UINT8), s.options, s.bytes));
    return s;
}

uint32_t getU32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

void setU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

size_t find(const std::vector<uint8_t>& b, uint8_t code, size_t from = 0) {
    for (size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    return b.size();
}

// Opens and decodes at every magnification (and a window with short
// strips); the first failing status, or 0 with the full-size image.
QXStatusCode openAndDecode(const std::vector<uint8_t>& bytes, Decoded* full = nullptr) {
    auto opened = openImage(bytes);
    if (opened->status != 0) return opened->status;
    TG2ImageReader& r = *opened->reader;
    for (int32_t level = r.getNumLevels(); level >= -1; --level) {
        uint32_t w = 0, h = 0;
        if (r.getDimsAtMag(levelToMag(level), w, h) != 0) return 50015;
        if (uint64_t{w} * h > (1u << 14)) continue;  // a damaged size: the caller's buffer, not ours
        const Decoded d = decodeAll(r, levelToMag(level), 5);
        if (d.status != 0) return d.status;
        if (level == 0 && full) *full = d;
        const Decoded win = decodeScene(r, int32_t(w / 3), int32_t(h / 2), w - w / 3, h - h / 2, levelToMag(level), 3);
        if (win.status != 0) return win.status;
    }
    return 0;
}

TEST(TG2Corrupt, TruncationsAnswerStatusesOrLoseNothing) {
    for (const Sample& s : {sample(), sample(3, 9), sample(1, 0, true)}) {
        Decoded intact;
        ASSERT_EQ(openAndDecode(s.bytes, &intact), 0);
        for (size_t length = 0; length < s.bytes.size(); ++length) {
            const std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + long(length));
            Decoded d;
            const QXStatusCode status = openAndDecode(cut, &d);
            if (status == 0) EXPECT_EQ(d.planes, intact.planes) << "cut at " << length;
        }
    }
}

TEST(TG2Corrupt, MutationsAnswerStatuses) {
    const Sample s = sample(1, 11);
    int failed = 0;
    for (size_t at = 0; at < s.bytes.size(); ++at) {
        for (uint8_t mask : {uint8_t{0xFF}, uint8_t(at % 3 == 0 ? 0x10 : 0x00)}) {
            if (mask == 0) continue;
            std::vector<uint8_t> bytes = s.bytes;
            bytes[at] ^= mask;
            failed += openAndDecode(bytes) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(failed, 0);
}

// The header geometry: offsets start at 23, then FF D0 + metadata offset.
constexpr size_t kOffsets = 23;

TEST(TG2Corrupt, SubbandOffsetsThatDoNotIncrease) {
    Sample s = sample();
    std::vector<uint8_t> bytes = s.bytes;
    const uint32_t first = getU32(bytes, kOffsets), second = getU32(bytes, kOffsets + 4);
    setU32(bytes, kOffsets, second);
    setU32(bytes, kOffsets + 4, first);
    EXPECT_EQ(openImage(bytes)->status, 8106);
    bytes = s.bytes;
    setU32(bytes, kOffsets + 8, getU32(bytes, kOffsets + 4));  // a block of size 0
    EXPECT_EQ(openImage(bytes)->status, 8106);
    bytes = s.bytes;
    setU32(bytes, kOffsets + 24, static_cast<uint32_t>(bytes.size() + 100));  // beyond the stream
    EXPECT_EQ(openImage(bytes)->status, 8106);
}

TEST(TG2Corrupt, TileCountsBeyondTheBlock) {
    for (uint32_t count : {0xFFFFFFFFu, 0x10000000u, 1000u}) {
        std::vector<uint8_t> bytes = sample().bytes;
        setU32(bytes, getU32(bytes, kOffsets) + 4, count);
        EXPECT_EQ(openImage(bytes)->status, 8106) << count;
    }
}

TEST(TG2Corrupt, TileRecordsThatAreInvertedOrOutOfOrder) {
    const Sample s = sample(3, 9);
    const size_t block = getU32(s.bytes, kOffsets + 4 * 6);  // a subband with several tiles
    ASSERT_GT(getU32(s.bytes, block + 4), 1u);
    const size_t record = block + 8;
    std::vector<uint8_t> bytes = s.bytes;
    setU32(bytes, record + 12, getU32(bytes, record + 20) + 1);  // x0 beyond x1
    EXPECT_EQ(openImage(bytes)->status, 8106);
    bytes = s.bytes;
    const uint32_t band0 = getU32(bytes, record), band1 = getU32(bytes, record + 4);
    setU32(bytes, record, band1);  // bands that go backwards
    setU32(bytes, record + 4, band0);
    EXPECT_EQ(openImage(bytes)->status, 8106);
    bytes = s.bytes;
    setU32(bytes, record, 3);  // inside the header
    EXPECT_EQ(openImage(bytes)->status, 8106);
}

TEST(TG2Corrupt, HeaderFieldsThatNoImageHas) {
    const Sample s = sample();
    const struct { size_t at; uint32_t value; QXStatusCode status; } table[] = {
        {11, 200, 8106},         // level count
        {11, 0xFFFFFFFF, 8106},  // level count
        {15, 0, 8106},           // width
        {19, 0x80000000u, 8106}, // height
        {7, 0, 8106},            // band count
    };
    for (const auto& row : table) {
        std::vector<uint8_t> bytes = s.bytes;
        setU32(bytes, row.at, row.value);
        EXPECT_EQ(openImage(bytes)->status, row.status) << row.at;
    }
    std::vector<uint8_t> bytes = s.bytes;
    std::memcpy(bytes.data(), "trvx", 4);
    EXPECT_NE(openImage(bytes)->status, 0);
}

// Found by fuzzing: a height of INT32_MAX overflowed the halving of a level
// into its children when a window of the image was decoded.
TEST(TG2Corrupt, LevelsAsLargeAsTheHeaderAllows) {
    static const uint8_t kInput[] = {
        0x74, 0x72, 0x76, 0x6f, 0x00, 0xf8, 0x53, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x80, 0x7f, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff};
    auto opened = openImage(std::vector<uint8_t>(std::begin(kInput), std::end(kInput)));
    ASSERT_EQ(opened->status, 0);
    TG2ImageReader& r = *opened->reader;
    for (int32_t level = r.getNumLevels(); level >= -1; --level) {
        uint32_t w = 0, h = 0;
        if (r.getDimsAtMag(levelToMag(level), w, h) != 0) continue;  // beyond 32 bits when enlarged
        const uint32_t ww = std::min(w, 64u), wh = std::min(h, 64u);
        for (const uint32_t y : {0u, h / 2, h - wh}) {
            const Decoded d = decodeScene(r, int32_t(w - ww), int32_t(y), ww, wh, levelToMag(level), 3);
            // No subband has data, so a decode that succeeds gives one flat value.
            if (d.status != 0) continue;
            for (const auto& plane : d.planes)
                EXPECT_EQ(std::count(plane.begin(), plane.end(), plane[0]), long(plane.size()))
                    << "level " << level << " row " << y;
        }
    }
}

TEST(TG2Corrupt, CropOutsideTheImage) {
    TG2EncodeOptions o;
    o.levels = 2;
    o.crop = std::array<uint32_t, 4>{0, 0, 29, 21};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(busyImage(30, 22, 1, QXI_DATATYPE_UINT8), o, bytes));
    EXPECT_EQ(openImage(bytes)->status, 0);
    const size_t crop = find(bytes, 0xD2) + 2;
    for (const auto& change : std::vector<std::pair<size_t, uint32_t>>{{8, 30}, {4, 22}, {16, 3}, {12, 22}}) {
        std::vector<uint8_t> bad = bytes;
        setU32(bad, crop + change.first, change.second);
        EXPECT_EQ(openImage(bad)->status, 8106) << change.first;
    }
}

// The first band header of the file and where its fields are.
struct BandHeader {
    size_t at;
    size_t symbols;
    size_t step;
};

BandHeader firstBand(const std::vector<uint8_t>& b) {
    const size_t at = find(b, 0xAA);
    size_t n = 0;
    for (size_t i = 0; i < 16; ++i) n += b[at + 2 + i];
    return {at, at + 18, at + 18 + n};
}

TEST(TG2Corrupt, HuffmanTablesThatDoNotFitTheirTree) {
    const Sample s = sample();
    const BandHeader band = firstBand(s.bytes);
    std::vector<uint8_t> bytes = s.bytes;
    // Three 1-bit codes, the symbol count unchanged.
    size_t total = 0;
    for (size_t i = 0; i < 16; ++i) total += bytes[band.at + 2 + i];
    ASSERT_GE(total, 3u);
    std::fill(bytes.begin() + long(band.at) + 2, bytes.begin() + long(band.at) + 18, 0);
    bytes[band.at + 2] = 3;
    bytes[band.at + 3] = static_cast<uint8_t>(total - 3);
    EXPECT_EQ(openAndDecode(bytes), 8022);
    bytes = s.bytes;
    bytes[band.at + 2 + 15] = 255;  // the symbols would run past the band
    EXPECT_NE(openAndDecode(bytes), 0);
}

TEST(TG2Corrupt, BlockSizes) {
    const Sample s = sample();
    const BandHeader band = firstBand(s.bytes);
    std::vector<uint8_t> bytes = s.bytes;
    setU32(bytes, band.step + 4, 0);
    EXPECT_EQ(openAndDecode(bytes), 8108);
    bytes = s.bytes;
    setU32(bytes, band.step + 4, 1);  // a position per coefficient: more than the band holds
    setU32(bytes, band.step + 8, 1);
    EXPECT_EQ(openAndDecode(bytes), 8107);
    bytes = s.bytes;
    setU32(bytes, band.step + 12, 5);  // a block position inside the header
    EXPECT_EQ(openAndDecode(bytes), 8106);
}

TEST(TG2Corrupt, BlockWithoutItsMarker) {
    const Sample s = sample();
    std::vector<uint8_t> bytes = s.bytes;
    const size_t block = find(bytes, 0xA3);
    bytes[block + 1] = 0xA4;
    EXPECT_EQ(openAndDecode(bytes), 8021);
}

TEST(TG2Corrupt, InterruptStopsTheDecode) {
    auto opened = openImage(sample().bytes);
    ASSERT_EQ(opened->status, 0);
    struct Stop : QXIInterruptDelegate {
        int calls = 0;
        QXStatusCode checkInterrupt() override { return ++calls >= 3 ? 1 : 0; }
    } stop;
    opened->reader->setInterruptDelegate(&stop);
    EXPECT_EQ(decodeAll(*opened->reader, 1.0).status, 8040);
    opened->reader->setInterruptDelegate(nullptr);
    EXPECT_EQ(decodeAll(*opened->reader, 1.0).status, 0);
}

}  // namespace
