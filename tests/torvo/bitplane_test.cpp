// Bit-plane entropy decoding of subblocks: the JPEG 2000 context tables, hand
// modelled planes that pin down the raster pass (raw planes leave diagonals
// unmarked, sign prediction in raw planes), encode/decode round trips over
// sizes, band counts, subbands, magnitudes and plane kinds, lossless and with
// lower planes dropped, and short, empty or truncated planes, which must decode
// to defined values without reading past their bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/torvo/TorvoBitPlaneEncoder.h"
#include "support/torvo/TorvoMqEncoder.h"
#include "support/torvo/TorvoReferenceBitPlaneDecoder.h"
#include "torvo/TG3BitPlaneDecoder.h"
#include "torvo/TG3MQCoder.h"

namespace {

using namespace tg3bp;

constexpr int32_t kSentinel = 0x5A5A5A5A;

TG3SubblockCoding geometry(uint16_t w, uint16_t h, uint16_t bands, uint8_t subband = 0) {
    TG3SubblockCoding g;
    g.subband = subband;
    g.bandCount = bands;
    g.width = w;
    g.height = h;
    g.firstColumn = 0;
    g.lastColumn = w - 1;
    g.firstRow = 0;
    g.lastRow = h - 1;
    return g;
}

// Exactly sized heap copies of every stored plane, so that the address
// sanitizer reports any read past a plane's bytes.
class ExactPlanes {
public:
    explicit ExactPlanes(const TG3SubblockCoding& coding) : coding_(coding) {
        const size_t count = size_t{32} * coding.bandCount;
        planes_.assign(coding.planes, coding.planes + count);
        for (TG3StoredPlane& p : planes_) {
            if (p.length == 0) {
                p.data = nullptr;
                continue;
            }
            std::unique_ptr<uint8_t[]> copy(new uint8_t[p.length]);
            std::memcpy(copy.get(), p.data, p.length);
            p.data = copy.get();
            storage_.push_back(std::move(copy));
        }
        coding_.planes = planes_.data();
    }
    const TG3SubblockCoding& coding() const { return coding_; }

private:
    TG3SubblockCoding coding_;
    std::vector<TG3StoredPlane> planes_;
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
};

// A block of B bands, each rows x stride, filled with a sentinel; the subblock
// lands at columnOffset.
struct Block {
    Block(uint32_t bands, uint32_t rows, size_t stride_) : stride(stride_) {
        for (uint32_t j = 0; j < bands; ++j) data.emplace_back(rows * stride, kSentinel);
        for (auto& d : data) pointers.push_back(d.data());
    }
    int32_t at(uint32_t band, size_t offset, uint32_t x, uint32_t y) const {
        return data[band][y * stride + offset + x];
    }
    size_t stride;
    std::vector<std::vector<int32_t>> data;
    std::vector<int32_t*> pointers;
};

QXStatusCode decodeInto(const TG3SubblockCoding& coding, Block& block, size_t offset,
                        bool reconstruct = true) {
    ExactPlanes exact(coding);
    TG3BitPlaneDecoder decoder;
    return decoder.decode(exact.coding(), block.pointers.data(), block.stride, offset, reconstruct);
}

// ---------------------------------------------------------------------------
// Context tables against Tables D.1 and D.3 of ISO/IEC 15444-1.

TEST(BitPlaneContextTables, ZeroCodingLabelsFollowTheStandard) {
    struct Case {
        ZeroCodingTable table;
        uint32_t bits;
        uint8_t label;
    };
    const Case cases[] = {
        {kTableLLLH, 0, 0},
        {kTableLLLH, kUpLeft, 1},
        {kTableLLLH, kUpLeft | kDownRight, 2},
        {kTableLLLH, kUp, 3},
        {kTableLLLH, kUp | kDown, 4},
        {kTableLLLH, kLeft, 5},
        {kTableLLLH, kLeft | kUpRight, 6},
        {kTableLLLH, kLeft | kDown, 7},
        {kTableLLLH, kLeft | kRight, 8},
        {kTableHL, kLeft, 3},  // horizontal and vertical exchanged
        {kTableHL, kLeft | kRight, 4},
        {kTableHL, kUp, 5},
        {kTableHL, kDown | kUp, 8},
        {kTableHH, kLeft, 1},
        {kTableHH, kLeft | kUp, 2},
        {kTableHH, kDownLeft, 3},
        {kTableHH, kDownLeft | kRight, 4},
        {kTableHH, kDownLeft | kRight | kUp, 5},
        {kTableHH, kDownLeft | kUpRight, 6},
        {kTableHH, kDownLeft | kUpRight | kUp, 7},
        {kTableHH, kDownLeft | kUpRight | kUpLeft, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kLabels.zeroCoding[c.table][c.bits], c.label)
            << "table " << int(c.table) << " bits 0x" << std::hex << c.bits;
    EXPECT_EQ(zeroCodingTableFor(0), kTableLLLH);
    EXPECT_EQ(zeroCodingTableFor(1), kTableLLLH);
    EXPECT_EQ(zeroCodingTableFor(2), kTableHL);
    EXPECT_EQ(zeroCodingTableFor(3), kTableLLLH);
    EXPECT_EQ(zeroCodingTableFor(4), kTableHH);
    EXPECT_EQ(zeroCodingTableFor(6), kTableHL);
    EXPECT_EQ(zeroCodingTableFor(8), kTableHH);
}

TEST(BitPlaneContextTables, SignLabelsFollowTheStandard) {
    const uint32_t rp = kRight | kRightPositive, rn = kRight;
    const uint32_t lp = kLeft | kLeftPositive, ln = kLeft;
    const uint32_t up = kUp | kUpPositive, un = kUp;
    const uint32_t dp = kDown | kDownPositive, dn = kDown;
    struct Case {
        uint32_t bits;
        int context;
        int flip;
    };
    const Case cases[] = {
        {0, 9, 0},           {up, 10, 0},      {dn, 10, 1},       {rp, 12, 0},
        {rp | up, 13, 0},    {rp | un, 11, 0}, {ln, 12, 1},       {ln | dp, 11, 1},
        {ln | dn, 13, 1},    {rp | ln, 9, 0},  {rp | lp | un, 11, 0}, {up | dn, 9, 0},
        {rn | ln | up | dp, 11, 1},
    };
    for (const Case& c : cases) {
        const uint8_t label = kLabels.sign[(c.bits >> 4) & 0xFF];
        EXPECT_EQ(label & 0x1F, c.context) << "bits 0x" << std::hex << c.bits;
        EXPECT_EQ(label >> 7, c.flip) << "bits 0x" << std::hex << c.bits;
    }
    EXPECT_EQ(refinementContext(kSignificant), 14);
    EXPECT_EQ(refinementContext(kSignificant | kUpLeft), 15);
    EXPECT_EQ(refinementContext(kSignificant | kRefined | kUpLeft), 16);
}

// ---------------------------------------------------------------------------
// Hand-modelled planes.

// Plane p of a 2 x 2 LL block makes (0, 0) significant and positive, raw or
// coded; the next, coded, plane makes (1, 1) significant. (1, 1)'s zero-coding
// context is 0 after a raw plane (no diagonal mark) and 1 after a coded one.
TEST(BitPlaneHandModel, RawPlanesLeaveDiagonalNeighboursUnmarked) {
    for (bool firstRaw : {true, false}) {
        SCOPED_TRACE(firstRaw ? "raw first plane" : "coded first plane");
        const int p = 20;
        TG3MQContext cx[kContextCount];
        for (int i = 0; i < kContextCount; ++i) cx[i].reset(initialState(i));
        std::vector<uint8_t> first;
        if (firstRaw) {
            first = {0x80};  // sig 1, sign 0, then three sig 0
        } else {
            TorvoMqEncoder e;
            e.encode(cx[0], 1);  // (0,0) significance, no neighbours
            e.encode(cx[9], 0);  // its sign: positive
            e.encode(cx[5], 0);  // (1,0): left neighbour significant
            e.encode(cx[3], 0);  // (0,1): up neighbour significant
            e.encode(cx[1], 0);  // (1,1): one diagonal
            first = e.finish();
        }
        TorvoMqEncoder e;
        e.encode(cx[14], 0);               // (0,0) first refinement, no neighbours
        e.encode(cx[5], 0);                // (1,0)
        e.encode(cx[3], 0);                // (0,1)
        e.encode(cx[firstRaw ? 0 : 1], 1);  // (1,1)
        e.encode(cx[9], 0);                // its sign: positive
        std::vector<uint8_t> second = e.finish();

        std::vector<TG3StoredPlane> planes(32);
        planes[p] = {first.data(), uint32_t(first.size()),
                     firstRaw ? TG3PlaneKind::Raw : TG3PlaneKind::Coded};
        planes[p + 1] = {second.data(), uint32_t(second.size()), TG3PlaneKind::Coded};
        TG3SubblockCoding g = geometry(2, 2, 1);
        g.planes = planes.data();
        Block block(1, 2, 2);
        ASSERT_EQ(decodeInto(g, block, 0, false), 0);
        EXPECT_EQ(block.at(0, 0, 0, 0), 1 << (31 - p));
        EXPECT_EQ(block.at(0, 0, 1, 0), 0);
        EXPECT_EQ(block.at(0, 0, 0, 1), 0);
        EXPECT_EQ(block.at(0, 0, 1, 1), 1 << (31 - p - 1));
    }
}

// In a raw plane the sign bit is XORed with the sign context's prediction: a
// sample right of a negative one with sign bit 1 is positive.
TEST(BitPlaneHandModel, RawSignBitsUseThePredictionBit) {
    const uint8_t bits = 0xF0;  // (0,0): sig 1 sign 1; (1,0): sig 1 sign 1
    std::vector<TG3StoredPlane> planes(32);
    planes[28] = {&bits, 1, TG3PlaneKind::Raw};
    TG3SubblockCoding g = geometry(2, 1, 1);
    g.planes = planes.data();
    Block block(1, 1, 2);
    ASSERT_EQ(decodeInto(g, block, 0), 0);
    // Plane 28 is the last: q = 29, offset 4 at odd positions, 3 at even.
    EXPECT_EQ(block.at(0, 0, 0, 0), -(8 + 3));
    EXPECT_EQ(block.at(0, 0, 1, 0), 8 + 4);
}

// ---------------------------------------------------------------------------
// Round trips through the test encoder.

enum class Pattern { Zeros, SingleHighBit, Full31, DenseSmall, Sparse, MixedLengths, Negative };

int32_t randomValue(Pattern pattern, std::mt19937& rng) {
    std::uniform_int_distribution<int64_t> full(-(int64_t{1} << 31) + 1, (int64_t{1} << 31) - 1);
    switch (pattern) {
        case Pattern::Zeros: return 0;
        case Pattern::SingleHighBit: return 0;
        case Pattern::Full31: return static_cast<int32_t>(full(rng));
        case Pattern::DenseSmall: return static_cast<int32_t>(rng() % 31) - 15;
        case Pattern::Sparse:
            return rng() % 20 == 0 ? static_cast<int32_t>(rng() % (1u << 20)) - (1 << 19) : 0;
        case Pattern::MixedLengths: {
            const uint32_t bitsLen = rng() % 32;  // 0 .. 31 magnitude bits
            const uint32_t mag = bitsLen == 0 ? 0 : (rng() & ((1u << bitsLen) - 1)) | (1u << (bitsLen - 1));
            return (rng() & 1) ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag);
        }
        case Pattern::Negative: return -static_cast<int32_t>(rng() % 100000) - 1;
    }
    return 0;
}

std::vector<std::vector<int32_t>> makeBands(Pattern pattern, uint32_t bands, uint32_t w, uint32_t h,
                                            std::mt19937& rng) {
    std::vector<std::vector<int32_t>> out(bands, std::vector<int32_t>(size_t{w} * h));
    for (auto& band : out) {
        for (auto& v : band) v = randomValue(pattern, rng);
        if (pattern == Pattern::SingleHighBit) {
            const size_t i = rng() % band.size();
            band[i] = (rng() & 1) ? -(1 << 30) : INT32_MAX;
        }
    }
    return out;
}

enum class Kinds { Coded, Raw, Alternate, Random };

TorvoBitPlaneEncoder::RawChoice rawChoice(Kinds kinds, uint32_t seed) {
    switch (kinds) {
        case Kinds::Coded: return {};
        case Kinds::Raw: return [](uint32_t, uint32_t) { return true; };
        case Kinds::Alternate: return [](uint32_t b, uint32_t p) { return ((p + b) & 1) != 0; };
        case Kinds::Random:
            return [seed](uint32_t b, uint32_t p) { return ((seed * 2654435761u) >> ((b * 7 + p) % 29)) & 1; };
    }
    return {};
}

// Encodes, decodes into a wider block at a column offset, and checks every
// value, the zeros outside the coded region and the untouched columns around.
void roundTrip(const TG3SubblockCoding& g, const std::vector<std::vector<int32_t>>& bands,
               uint32_t lastPlane, Kinds kinds, uint32_t seed) {
    TorvoCodedSubblock coded = TorvoBitPlaneEncoder::encode(bands, g, lastPlane, rawChoice(kinds, seed));
    for (uint32_t j = 0; j < g.bandCount; ++j)
        for (uint32_t p = 0; p < 32; ++p)
            if (coded.plane(j, p).kind == TG3PlaneKind::Coded) {
                ASSERT_GT(coded.plane(j, p).length, 0u) << "the encoder wrote an empty coded plane";
            }
    const size_t offset = 3;
    Block block(g.bandCount, g.height, g.width + 5);
    ASSERT_EQ(decodeInto(coded.coding(), block, offset), 0);
    for (uint32_t j = 0; j < g.bandCount; ++j)
        for (uint32_t y = 0; y < g.height; ++y) {
            for (uint32_t x = 0; x < g.width; ++x) {
                const bool inRegion = int(x) >= g.firstColumn && int(x) <= g.lastColumn &&
                                      int(y) >= g.firstRow && int(y) <= g.lastRow;
                const int32_t want =
                    inRegion ? TorvoBitPlaneEncoder::expectedValue(bands[j][y * g.width + x], lastPlane,
                                                                   uint64_t{y} * g.width + x)
                             : 0;
                ASSERT_EQ(block.at(j, offset, x, y), want)
                    << "band " << j << " x " << x << " y " << y << " in " << bands[j][y * g.width + x];
            }
            for (size_t c = 0; c < offset; ++c) ASSERT_EQ(block.data[j][y * block.stride + c], kSentinel);
            for (size_t c = offset + g.width; c < block.stride; ++c)
                ASSERT_EQ(block.data[j][y * block.stride + c], kSentinel);
        }
}

TEST(BitPlaneRoundTrip, EverySizeBandCountAndSubbandLossless) {
    const std::pair<uint16_t, uint16_t> sizes[] = {{1, 1}, {1, 9}, {9, 1},  {2, 2},   {3, 5},
                                                   {8, 8}, {16, 16}, {17, 33}, {64, 64}, {128, 7}};
    std::mt19937 rng(1);
    uint32_t seed = 0;
    for (auto [w, h] : sizes)
        for (uint16_t bands : {1, 2, 3, 4})
            for (uint8_t subband : {0, 1, 2, 4, 7})
                for (Pattern pattern : {Pattern::Full31, Pattern::DenseSmall, Pattern::MixedLengths}) {
                    const Kinds kinds = static_cast<Kinds>(++seed % 4);
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " bands " << bands << " subband "
                                                    << int(subband) << " pattern " << int(pattern)
                                                    << " kinds " << int(kinds));
                    const TG3SubblockCoding g = geometry(w, h, bands, subband);
                    roundTrip(g, makeBands(pattern, bands, w, h, rng), 31, kinds, seed);
                    if (HasFatalFailure()) return;
                }
}

TEST(BitPlaneRoundTrip, StructuredBlocksWithPlanesDropped) {
    const Pattern patterns[] = {Pattern::Zeros,  Pattern::SingleHighBit, Pattern::Full31,
                                Pattern::Sparse, Pattern::MixedLengths,  Pattern::Negative,
                                Pattern::DenseSmall};
    std::mt19937 rng(2);
    uint32_t seed = 100;
    for (Pattern pattern : patterns)
        for (uint32_t lastPlane : {0u, 1u, 5u, 12u, 20u, 29u, 30u, 31u})
            for (Kinds kinds : {Kinds::Coded, Kinds::Raw, Kinds::Random}) {
                SCOPED_TRACE(testing::Message() << "pattern " << int(pattern) << " last plane "
                                                << lastPlane << " kinds " << int(kinds));
                const TG3SubblockCoding g = geometry(33, 20, 2, 3);
                roundTrip(g, makeBands(pattern, 2, 33, 20, rng), lastPlane, kinds, ++seed);
                if (HasFatalFailure()) return;
            }
}

TEST(BitPlaneRoundTrip, LargeSubblock) {
    std::mt19937 rng(5);
    const TG3SubblockCoding g = geometry(256, 256, 1, 4);
    roundTrip(g, makeBands(Pattern::Sparse, 1, 256, 256, rng), 31, Kinds::Coded, 0);
}

TEST(BitPlaneRoundTrip, CodedRegionOnly) {
    struct Region {
        int32_t x0, x1, y0, y1;
    };
    const Region regions[] = {{0, 15, 0, 15}, {3, 9, 0, 15}, {0, 15, 5, 5}, {15, 15, 15, 15}, {4, 4, 2, 11}};
    std::mt19937 rng(9);
    for (const Region& r : regions) {
        SCOPED_TRACE(testing::Message() << r.x0 << ".." << r.x1 << " x " << r.y0 << ".." << r.y1);
        TG3SubblockCoding g = geometry(16, 16, 2, 2);
        g.firstColumn = r.x0;
        g.lastColumn = r.x1;
        g.firstRow = r.y0;
        g.lastRow = r.y1;
        roundTrip(g, makeBands(Pattern::Full31, 2, 16, 16, rng), 31, Kinds::Random, 7);
        roundTrip(g, makeBands(Pattern::DenseSmall, 2, 16, 16, rng), 28, Kinds::Coded, 7);
    }
}

// ---------------------------------------------------------------------------
// The decoder's edge cases.

class BitPlaneDecoderEdges : public testing::Test {
protected:
    // One band of w x h with values; lossless, coded planes unless raw.
    TorvoCodedSubblock encodeOne(const std::vector<int32_t>& values, uint16_t w, uint16_t h,
                                 uint32_t lastPlane = 31, bool raw = false) {
        g_ = geometry(w, h, 1);
        return TorvoBitPlaneEncoder::encode({values}, g_, lastPlane,
                                            raw ? rawChoice(Kinds::Raw, 0) : rawChoice(Kinds::Coded, 0));
    }
    std::vector<int32_t> decodeOne(const TG3SubblockCoding& coding, bool reconstruct = true) {
        Block block(1, coding.height, coding.width);
        EXPECT_EQ(decodeInto(coding, block, 0, reconstruct), 0);
        return block.data[0];
    }
    TG3SubblockCoding g_;
};

TEST_F(BitPlaneDecoderEdges, AllPlanesAbsentZeroesTheArea) {
    std::vector<TG3StoredPlane> planes(64);
    TG3SubblockCoding g = geometry(5, 4, 2);
    g.planes = planes.data();
    Block block(2, 4, 9);
    ASSERT_EQ(decodeInto(g, block, 2), 0);
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(block.at(j, 2, x, y), 0);
}

TEST_F(BitPlaneDecoderEdges, EmptyCodedRegionLeavesTheSubblockZero) {
    std::vector<int32_t> values(12, 77);
    TorvoCodedSubblock coded = encodeOne(values, 4, 3);
    TG3SubblockCoding g = coded.coding();
    g.firstColumn = 1;
    g.lastColumn = 0;
    EXPECT_EQ(decodeOne(g), std::vector<int32_t>(12, 0));
}

TEST_F(BitPlaneDecoderEdges, OnlyPlane31GetsNoOffset) {
    TorvoCodedSubblock coded = encodeOne({1, 0, -1, 1}, 2, 2);
    EXPECT_EQ(coded.plane(0, 31).kind, TG3PlaneKind::Coded);
    EXPECT_EQ(coded.plane(0, 30).kind, TG3PlaneKind::Absent);
    EXPECT_EQ(decodeOne(coded.coding()), (std::vector<int32_t>{1, 0, -1, 1}));
}

TEST_F(BitPlaneDecoderEdges, DecodedThroughPlane29OffsetsByPosition) {
    // Magnitude 4 at positions 0 (even) .. 3 (odd): 5 or 6 away from zero.
    TorvoCodedSubblock coded = encodeOne({4, 4, -4, -4}, 2, 2, 29);
    EXPECT_EQ(decodeOne(coded.coding()), (std::vector<int32_t>{5, 6, -5, -6}));
    EXPECT_EQ(decodeOne(coded.coding(), false), (std::vector<int32_t>{4, 4, -4, -4}));
}

TEST_F(BitPlaneDecoderEdges, PlanesAfterAnAbsentPlaneAreNotDecoded) {
    std::mt19937 rng(4);
    std::vector<int32_t> values(64);
    for (auto& v : values) v = static_cast<int32_t>(rng() % 4096) - 2048;
    TorvoCodedSubblock full = encodeOne(values, 8, 8);
    TorvoCodedSubblock cut = encodeOne(values, 8, 8, 26);
    full.plane(0, 27).kind = TG3PlaneKind::Absent;  // planes 28..31 stay present
    EXPECT_EQ(decodeOne(full.coding()), decodeOne(cut.coding()));
}

// Planes 0..31 all raw with every bit 1: a magnitude of 2^32 - 1 that no
// signed 32-bit word holds saturates; plane 0 alone with the offset too.
TEST_F(BitPlaneDecoderEdges, MagnitudesBeyond31BitsSaturate) {
    const uint8_t ones[2] = {0xFF, 0xFF};
    std::vector<TG3StoredPlane> planes(32);
    for (auto& p : planes) p = {ones, 2, TG3PlaneKind::Raw};
    TG3SubblockCoding g = geometry(2, 1, 1);
    g.planes = planes.data();
    // Plane 0: (0,0) sig 1 sign 1 -> negative; (1,0) sig 1 sign 1 XOR 1 -> positive.
    EXPECT_EQ(decodeOne(g), (std::vector<int32_t>{INT32_MIN, INT32_MAX}));

    std::vector<TG3StoredPlane> only0(32);
    only0[0] = {ones, 2, TG3PlaneKind::Raw};
    g.planes = only0.data();
    EXPECT_EQ(decodeOne(g), (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
    EXPECT_EQ(decodeOne(g, false), (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
}

TEST_F(BitPlaneDecoderEdges, NearestValuesTo2Pow31RoundTrip) {
    const std::vector<int32_t> values = {INT32_MAX, -INT32_MAX, INT32_MAX - 1, -(1 << 30), 1 << 30, 0};
    for (uint32_t last : {31u, 1u, 0u})
        for (bool raw : {false, true}) {
            TorvoCodedSubblock coded = encodeOne(values, 3, 2, last, raw);
            std::vector<int32_t> want;
            for (size_t i = 0; i < values.size(); ++i)
                want.push_back(TorvoBitPlaneEncoder::expectedValue(values[i], last, i));
            EXPECT_EQ(decodeOne(coded.coding()), want) << "last " << last << " raw " << raw;
        }
}

TEST_F(BitPlaneDecoderEdges, ZeroLengthCodedPlaneDecodesAsFillerOnly) {
    std::vector<int32_t> values = {9, -3, 0, 12, 5, 1};
    TorvoCodedSubblock a = encodeOne(values, 3, 2);
    TorvoCodedSubblock b = encodeOne(values, 3, 2);
    for (uint32_t p = 0; p < 32; ++p) {
        if (a.plane(0, p).kind != TG3PlaneKind::Coded) continue;
        a.bytes(0, p).clear();
        b.bytes(0, p) = {0xFF};  // the same filler, stored
    }
    a.refresh();
    b.refresh();
    const std::vector<int32_t> fromEmpty = decodeOne(a.coding());
    EXPECT_EQ(fromEmpty, decodeOne(b.coding()));
    EXPECT_EQ(fromEmpty, decodeOne(a.coding()));  // defined, repeatable
}

TEST_F(BitPlaneDecoderEdges, ExhaustedRawPlaneReadsZeros) {
    // Raw plane 29 of a 3 x 1 block: (0,0) sig 1 sign 0, then the data ends.
    const uint8_t bits = 0x80;
    std::vector<TG3StoredPlane> planes(32);
    planes[29] = {&bits, 1, TG3PlaneKind::Raw};
    planes[30] = {nullptr, 0, TG3PlaneKind::Raw};
    TG3SubblockCoding g = geometry(3, 1, 1);
    g.planes = planes.data();
    // After plane 30: (0,0) = 4, refinement bit 0; offset 1 (even position: 0).
    EXPECT_EQ(decodeOne(g), (std::vector<int32_t>{4, 0, 0}));
}

TEST_F(BitPlaneDecoderEdges, EveryTruncationOfEveryPlaneDecodesSafely) {
    std::mt19937 rng(8);
    std::vector<std::vector<int32_t>> bands = makeBands(Pattern::MixedLengths, 2, 7, 6, rng);
    const TG3SubblockCoding g = geometry(7, 6, 2, 4);
    for (Kinds kinds : {Kinds::Coded, Kinds::Raw})
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t p = 0; p < 32; ++p) {
                TorvoCodedSubblock coded = TorvoBitPlaneEncoder::encode(bands, g, 31, rawChoice(kinds, 0));
                if (coded.plane(j, p).kind == TG3PlaneKind::Absent) continue;
                const std::vector<uint8_t> whole = coded.bytes(j, p);
                for (size_t len = 0; len < whole.size(); ++len) {
                    coded.bytes(j, p).assign(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(len));
                    coded.refresh();
                    Block block(2, 6, 7);
                    ASSERT_EQ(decodeInto(coded.coding(), block, 0), 0);
                }
            }
}

// The tuned loop against the plain one on planes of random bytes: any bytes
// are a valid plane, so random ones reach every state transition, byte-in
// case (0xFF runs, the filler after the end) and region shape.
TEST(BitPlaneDecoderOracle, RandomPlanesDecodeAsThePlainLoopDoes) {
    std::mt19937 rng(31);
    TG3BitPlaneDecoder decoder;
    for (int trial = 0; trial < 400; ++trial) {
        const uint16_t w = static_cast<uint16_t>(1 + rng() % (trial % 4 == 0 ? 130 : 40));
        const uint16_t h = static_cast<uint16_t>(1 + rng() % 40);
        const uint16_t bands = static_cast<uint16_t>(1 + rng() % 3);
        TG3SubblockCoding g = geometry(w, h, bands, static_cast<uint8_t>(rng() % 8));
        if (trial % 3 == 0) {  // a region inside, or reaching beyond, the subblock
            g.firstColumn = int32_t(rng() % (w + 2)) - 1;
            g.lastColumn = g.firstColumn + int32_t(rng() % (w + 1));
            g.firstRow = int32_t(rng() % (h + 2)) - 1;
            g.lastRow = g.firstRow + int32_t(rng() % (h + 1));
        }
        std::vector<std::vector<uint8_t>> bytes(size_t{32} * bands);
        std::vector<TG3StoredPlane> planes(size_t{32} * bands);
        for (uint32_t j = 0; j < bands; ++j) {
            const uint32_t first = rng() % 32, count = rng() % 12;
            const uint32_t flavour = rng() % 4;  // all coded, all raw, mixed, mostly 0xFF
            for (uint32_t p = first; p < std::min(32u, first + count); ++p) {
                std::vector<uint8_t>& b = bytes[j * 32 + p];
                b.resize(rng() % (trial % 5 == 0 ? 4 : 300));
                for (uint8_t& v : b) v = flavour == 3 && rng() % 3 ? 0xFF : static_cast<uint8_t>(rng());
                TG3StoredPlane& plane = planes[j * 32 + p];
                plane.data = b.empty() ? nullptr : b.data();
                plane.length = static_cast<uint32_t>(b.size());
                plane.kind = flavour == 1 || (flavour == 2 && rng() % 2) ? TG3PlaneKind::Raw : TG3PlaneKind::Coded;
            }
        }
        g.planes = planes.data();
        const size_t stride = w + 3, offset = 2;
        const bool reconstruct = trial % 2 == 0;
        std::vector<std::vector<int32_t>> got(bands, std::vector<int32_t>(stride * h, kSentinel));
        std::vector<std::vector<int32_t>> want = got;
        std::vector<int32_t*> gotRows, wantRows;
        for (uint32_t j = 0; j < bands; ++j) {
            gotRows.push_back(got[j].data());
            wantRows.push_back(want[j].data());
        }
        ASSERT_EQ(decoder.decode(g, gotRows.data(), stride, offset, reconstruct),
                  referenceBitPlaneDecode(g, wantRows.data(), stride, offset, reconstruct));
        ASSERT_EQ(got, want) << "trial " << trial << ": " << w << " x " << h << ", " << bands << " bands";
    }
}

TEST_F(BitPlaneDecoderEdges, BadArgumentsAnswer2009) {
    std::vector<TG3StoredPlane> planes(32);
    TG3SubblockCoding g = geometry(4, 4, 1);
    g.planes = planes.data();
    TG3BitPlaneDecoder decoder;
    std::vector<int32_t> buf(64);
    int32_t* rows[1] = {buf.data()};
    EXPECT_EQ(decoder.decode(g, nullptr, 4, 0, true), 2009);
    EXPECT_EQ(decoder.decode(g, rows, 3, 0, true), 2009);  // stride below the width
    EXPECT_EQ(decoder.decode(g, rows, 6, 3, true), 2009);  // offset + width beyond the stride
    int32_t* none[1] = {nullptr};
    EXPECT_EQ(decoder.decode(g, none, 4, 0, true), 2009);
    g.planes = nullptr;
    EXPECT_EQ(decoder.decode(g, rows, 4, 0, true), 2009);
    EXPECT_EQ(decoder.decode(geometry(0, 4, 1), rows, 4, 0, true), 0);  // nothing to do
}

}  // namespace
