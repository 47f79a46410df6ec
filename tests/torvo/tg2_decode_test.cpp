// tg2_decode_test.cpp - generation-2 decoding against a plain reference
// decoder and against the encoder's input: every magnification, windows and
// strip heights (which must not change a single sample), 1 and 3 bands,
// 8-bit, 16-bit and float, crop, metadata, tiles and embedding; then the
// Huffman block code, dequantisation, output conversion and the reader's
// description on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXMagnification.h"
#include "tg2_support.h"
#include "torvo/TG2Decoder.h"
#include "torvo/TG2HuffmanDecoder.h"
#include "torvo/TG2Subband.h"

using namespace tg2test;

namespace {

struct Case {
    const char* name;
    uint32_t width, height;
    uint16_t bands;
    QXIDataType type;
    bool busy;
    TG2EncodeOptions options;
    bool embedded;
    double inputTolerance;  // against the encoder's input at magnification 1
};

TG2EncodeOptions opts(uint32_t levels, float step, uint32_t block, uint32_t tile = 0) {
    TG2EncodeOptions o;
    o.levels = levels;
    o.step = step;
    o.blockWidth = block;
    o.blockHeight = block;
    o.tileSize = tile;
    return o;
}

std::vector<Case> cases() {
    std::vector<Case> v;
    v.push_back({"GraySmoothFine", 67, 45, 1, QXI_DATATYPE_UINT8, false, opts(3, 0.5f, 16), false, 2.0});
    v.push_back({"RgbSmooth", 50, 37, 3, QXI_DATATYPE_UINT8, false, opts(2, 0.5f, 8, 13), false, 2.0});
    v.push_back({"Gray16Busy", 40, 33, 1, QXI_DATATYPE_UINT16, true, opts(3, 16.0f, 32), false, 32.0});
    v.push_back({"GrayFloat", 33, 29, 1, QXI_DATATYPE_FLOAT32, false, opts(2, 0.25f, 64), false, 1.0});
    v.push_back({"Rgb16Coarse", 36, 24, 3, QXI_DATATYPE_UINT16, false, opts(1, 64.0f, 4), false, 128.0});
    TG2EncodeOptions tall = opts(4, 2.0f, 8);
    tall.blockWidth = 5;
    tall.blockHeight = 64;  // blocks far taller than a strip
    v.push_back({"TallBlocks", 70, 90, 1, QXI_DATATYPE_UINT8, true, tall, false, 4.0});
    TG2EncodeOptions irregular = opts(2, 1.0f, 6);
    irregular.irregularTiles = true;
    v.push_back({"IrregularTiles", 58, 61, 1, QXI_DATATYPE_UINT8, true, irregular, false, 2.0});
    TG2EncodeOptions crop = opts(3, 0.5f, 16, 7);
    crop.crop = std::array<uint32_t, 4>{5, 3, 50, 40};
    crop.textTags = {{"TEST::Comment", "cropped"}};
    v.push_back({"CropAndMetadata", 60, 47, 1, QXI_DATATYPE_UINT8, false, crop, false, 2.0});
    TG2EncodeOptions cropLevel = opts(3, 0.5f, 16);
    cropLevel.crop = std::array<uint32_t, 4>{2, 1, 20, 15};
    cropLevel.cropLevel = 1;
    v.push_back({"CropLevelOne", 48, 36, 3, QXI_DATATYPE_UINT8, false, cropLevel, false, 0.0});
    TG2EncodeOptions sparse = opts(2, 4.0f, 8, 9);
    sparse.omitZeroBands = true;
    sparse.omitZeroSubbands = true;
    sparse.zeroAsSymbol = true;
    v.push_back({"SparseZeroSymbols", 41, 35, 3, QXI_DATATYPE_UINT8, true, sparse, false, 12.0});
    v.push_back({"EmbeddedRgb", 44, 31, 3, QXI_DATATYPE_UINT8, false, opts(2, 0.5f, 16), true, 2.0});
    TG2EncodeOptions dither = opts(2, 3.0f, 16);
    dither.noDither = false;
    dither.noiseColumn = 100;
    dither.noiseRow = 77;
    v.push_back({"DitherOn", 39, 30, 1, QXI_DATATYPE_UINT8, true, dither, true, 6.0});
    return v;
}

double tolerance(QXIDataType type, double v) {
    return type == QXI_DATATYPE_FLOAT32 ? 0.01 + 1e-5 * std::fabs(v) : 1.0;
}

// The reference samples of the whole presented image at a level.
std::vector<RefPlane> presentedReference(const TG2EncodeReport& report, const TG2EncodeOptions& o,
                                         uint32_t width, uint32_t height, uint16_t bands, QXIDataType type,
                                         int32_t level) {
    const int32_t fileLevel = level + static_cast<int32_t>(o.cropLevel);
    std::vector<RefPlane> full =
        refConvert(refDecodeLevel(report, o, width, height, bands, fileLevel, !o.noDither), type);
    int64_t cx0 = 0, cy0 = 0, cx1 = full[0].w - 1, cy1 = full[0].h - 1;
    if (o.crop) {
        const auto& k = *o.crop;
        if (level >= 0) {
            cx0 = k[0] >> level;
            cy0 = k[1] >> level;
            cx1 = std::min<int64_t>(cx0 + ((k[2] - k[0]) >> level), full[0].w - 1);
            cy1 = std::min<int64_t>(cy0 + ((k[3] - k[1]) >> level), full[0].h - 1);
        } else {
            cx0 = int64_t{k[0]} << -level;
            cy0 = int64_t{k[1]} << -level;
            cx1 = cx0 + ((int64_t{k[2]} - k[0] + 1) << -level) - 1;
            cy1 = cy0 + ((int64_t{k[3]} - k[1] + 1) << -level) - 1;
        }
    }
    std::vector<RefPlane> out;
    for (RefPlane& p : full) {
        RefPlane q(cx1 - cx0 + 1, cy1 - cy0 + 1);
        for (int64_t y = 0; y < q.h; ++y)
            for (int64_t x = 0; x < q.w; ++x) q.at(x, y) = p.at(cx0 + x, cy0 + y);
        out.push_back(std::move(q));
    }
    return out;
}

// Samples that differ from the reference by more than rounding, at a level.
int countMismatches(TG2ImageReader& reader, const TG2EncodeReport& report, const TG2EncodeOptions& o,
                    uint32_t width, uint32_t height, uint16_t bands, QXIDataType type, int32_t level) {
    const Decoded d = decodeAll(reader, levelToMag(level));
    if (d.status != 0) return -1;
    const std::vector<RefPlane> ref = presentedReference(report, o, width, height, bands, type, level);
    if (d.width != ref[0].w || d.height != ref[0].h) return -2;
    int bad = 0;
    for (uint16_t b = 0; b < bands; ++b)
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x) {
                const double want = ref[b].at(x, y);
                if (std::fabs(d.at(b, x, y) - want) > tolerance(type, want)) ++bad;
            }
    return bad;
}

class TG2RoundTrip : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        source = c.busy ? busyImage(c.width, c.height, c.bands, c.type, c.type == QXI_DATATYPE_UINT16 ? 200.0 : 1.0)
                        : smoothImage(c.width, c.height, c.bands, c.type, c.type == QXI_DATATYPE_UINT16 ? 250.0 : 1.0);
        ASSERT_TRUE(qxtest::torvo::encodeTG2(source, c.options, bytes, &report)) << report.error;
        if (c.embedded) {
            std::vector<uint8_t> container;
            uint64_t at = 0;
            ASSERT_EQ(qxtest::torvo::embedTG2Image(bytes, 7, container, at), 0);
            opened = openEmbedded(container, 7);
        } else {
            opened = openImage(bytes);
        }
        ASSERT_EQ(opened->status, 0);
        reader = opened->reader;
    }

    std::vector<RefPlane> reference(int32_t level) {
        const Case& c = GetParam();
        return presentedReference(report, c.options, c.width, c.height, c.bands, c.type, level);
    }

    Image source;
    std::vector<uint8_t> bytes;
    TG2EncodeReport report;
    std::unique_ptr<OpenedImage> opened;
    TG2ImageReader* reader = nullptr;
};

TEST_P(TG2RoundTrip, EveryMagnificationMatchesTheReference) {
    const Case& c = GetParam();
    const int32_t levels = reader->getNumLevels();
    EXPECT_DOUBLE_EQ(reader->getMinMagnification(), levelToMag(levels));
    for (int32_t level = levels; level >= -1; --level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const double mag = levelToMag(level);
        const Decoded d = decodeAll(*reader, mag);
        ASSERT_EQ(d.status, 0);
        const std::vector<RefPlane> ref = reference(level);
        ASSERT_EQ(d.width, ref[0].w);
        ASSERT_EQ(d.height, ref[0].h);
        int worst = 0;
        double worstDiff = 0;
        for (uint16_t b = 0; b < c.bands; ++b)
            for (uint32_t y = 0; y < d.height; ++y)
                for (uint32_t x = 0; x < d.width; ++x) {
                    const double want = ref[b].at(x, y);
                    const double diff = std::fabs(d.at(b, x, y) - want);
                    worstDiff = std::max(worstDiff, diff);
                    if (diff > tolerance(c.type, want)) ++worst;
                }
        EXPECT_EQ(worst, 0) << "largest difference " << worstDiff;
    }
}

TEST_P(TG2RoundTrip, FullSizeComesBackWithinTheStep) {
    const Case& c = GetParam();
    // At crop level 0 magnification 1 shows the input's own pixels.
    if (c.options.cropLevel != 0) return;
    const uint32_t dx = c.options.crop ? (*c.options.crop)[0] : 0;
    const uint32_t dy = c.options.crop ? (*c.options.crop)[1] : 0;
    const Decoded d = decodeAll(*reader, 1.0);
    ASSERT_EQ(d.status, 0);
    double worst = 0;
    for (uint16_t b = 0; b < c.bands; ++b)
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x)
                worst = std::max(worst, std::fabs(d.at(b, x, y) - source.at(b, x + dx, y + dy)));
    EXPECT_LE(worst, c.inputTolerance);
}

TEST_P(TG2RoundTrip, StripsAndWindowsEqualTheWholeDecode) {
    const int32_t levels = reader->getNumLevels();
    for (int32_t level : {0, 1, levels, -1}) {
        if (level > levels) continue;
        SCOPED_TRACE("level " + std::to_string(level));
        const double mag = levelToMag(level);
        const Decoded whole = decodeAll(*reader, mag, 100000);
        ASSERT_EQ(whole.status, 0);
        for (int32_t strip : {1, 3, 16}) {
            const Decoded d = decodeAll(*reader, mag, strip);
            ASSERT_EQ(d.status, 0);
            EXPECT_EQ(d.planes, whole.planes) << "strip height " << strip;
        }
        const uint32_t w = whole.width, h = whole.height;
        const uint32_t windows[][4] = {{w / 3, h / 4, w - w / 3, h / 2 + 1},
                                       {0, h / 2, 1, h - h / 2},
                                       {w - 1, 0, 1, h},
                                       {w / 2, h - 1, w - w / 2, 1}};
        for (const auto& win : windows) {
            if (win[2] == 0 || win[3] == 0) continue;
            for (int32_t strip : {2, 5}) {
                const Decoded d = decodeScene(*reader, win[0], win[1], win[2], win[3], mag, strip);
                ASSERT_EQ(d.status, 0);
                for (size_t b = 0; b < d.planes.size(); ++b)
                    for (uint32_t y = 0; y < win[3]; ++y)
                        for (uint32_t x = 0; x < win[2]; ++x)
                            ASSERT_EQ(d.at(b, x, y), whole.at(b, win[0] + x, win[1] + y))
                                << "window " << win[0] << "," << win[1] << " " << win[2] << "x" << win[3]
                                << " band " << b << " at " << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, TG2RoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Escapes, zero runs and the end of the stream

TEST(TG2Coverage, EveryEscapeAndLongRunDecodes) {
    // A flat field with a few spikes of different heights: large values of
    // both signs, small escapes and zero runs of every length.
    Image img(300, 200, 1, QXI_DATATYPE_UINT16);
    for (double& v : img.planes[0]) v = 1000.0;
    const double spikes[][3] = {{10, 10, 60000}, {40, 16, 0},     {200, 30, 5000},
                                {120, 150, 1400}, {250, 180, 1150}, {60, 100, 3000}};
    for (const auto& s : spikes) img.at(0, uint32_t(s[0]), uint32_t(s[1])) = s[2];
    TG2EncodeOptions o = opts(2, 8.0f, 64);
    std::vector<uint8_t> bytes;
    TG2EncodeReport report;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(img, o, bytes, &report)) << report.error;
    for (int symbol = 101; symbol <= 106; ++symbol) EXPECT_GT(report.symbolUse[symbol], 0u) << symbol;
    auto opened = openImage(bytes);
    ASSERT_EQ(opened->status, 0);
    for (int32_t level = 0; level <= 2; ++level)
        EXPECT_EQ(countMismatches(*opened->reader, report, o, 300, 200, 1, QXI_DATATYPE_UINT16, level), 0);
}

TEST(TG2Coverage, ZeroSymbolAndEmptyBlocksDecode) {
    const Image img = busyImage(64, 40, 1, QXI_DATATYPE_UINT8);
    TG2EncodeOptions o = opts(2, 2.0f, 8);
    o.zeroAsSymbol = true;
    std::vector<uint8_t> bytes;
    TG2EncodeReport report;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(img, o, bytes, &report));
    EXPECT_GT(report.symbolUse[180], 0u);
    auto opened = openImage(bytes);
    ASSERT_EQ(opened->status, 0);
    EXPECT_EQ(countMismatches(*opened->reader, report, o, 64, 40, 1, QXI_DATATYPE_UINT8, 0), 0);
}

TEST(TG2Coverage, FileEndingInABareBlockMarkerDecodesAtFullSize) {
    // A flat image has all-zero detail subbands: the last block of the file
    // is the bare marker, with no look-ahead bytes after it.
    Image img(40, 30, 1, QXI_DATATYPE_UINT8);
    for (double& v : img.planes[0]) v = 77.0;
    TG2EncodeOptions o = opts(2, 1.0f, 16);
    std::vector<uint8_t> bytes;
    TG2EncodeReport report;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(img, o, bytes, &report));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xA3);
    auto opened = openImage(bytes);
    ASSERT_EQ(opened->status, 0);
    const Decoded d = decodeAll(*opened->reader, 1.0);
    ASSERT_EQ(d.status, 0);
    for (double v : d.planes[0]) EXPECT_NEAR(v, 77.0, 1.0);
}

TEST(TG2Coverage, BytesAfterTheLastBlockChangeNothing) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(busyImage(45, 33, 3, QXI_DATATYPE_UINT8), opts(2, 1.0f, 16), bytes));
    auto plain = openImage(bytes);
    ASSERT_EQ(plain->status, 0);
    const Decoded expected = decodeAll(*plain->reader, 1.0, 7);
    ASSERT_EQ(expected.status, 0);
    for (size_t extra : {1u, 2u, 9u}) {
        std::vector<uint8_t> padded = bytes;
        padded.resize(bytes.size() + extra, 0x5A);
        auto opened = openImage(padded);
        ASSERT_EQ(opened->status, 0);
        const Decoded d = decodeAll(*opened->reader, 1.0, 7);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.planes, expected.planes) << extra;
    }
}

TEST(TG2Coverage, IrregularGridYieldsTilesThatStartAboveTheRegion) {
    const Image img = busyImage(58, 61, 1, QXI_DATATYPE_UINT8);
    TG2EncodeOptions o = opts(1, 1.0f, 8);
    o.irregularTiles = true;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(img, o, bytes));
    auto opened = openImage(bytes);
    ASSERT_EQ(opened->status, 0);
    // Subband 1 is 29 x 31: tiles [0,13]x[0,9], [14,28]x[0,19], [0,13]x[10,30], [14,28]x[20,30].
    TG2SubbandInfo* info = opened->reader->getDescription()->getSubband(1);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(opened->stream->open(), 0);  // band sets are read from it
    TG2TileWalker walker(*info);
    ASSERT_EQ(walker.start(TG2Rect{0, 15, 28, 15}), 0);
    std::vector<uint32_t> met;
    while (walker.current()) {
        met.push_back(walker.current()->tile);
        ASSERT_EQ(walker.next(), 0);
    }
    EXPECT_EQ(met, (std::vector<uint32_t>{1, 2}));
}

// ---------------------------------------------------------------------------
// The block code on its own

class BitString {
public:
    void add(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    }
    // Block marker, then the bits packed with 0xFF stuffing and zero padding.
    std::vector<uint8_t> block() const {
        std::vector<uint8_t> out = {0xFF, 0xA3};
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t j = 0; j < 8; ++j) byte = static_cast<uint8_t>(byte << 1 | (i + j < bits.size() ? bits[i + j] : 0));
            out.push_back(byte);
            if (byte == 0xFF) out.push_back(0x00);
        }
        return out;
    }
    std::vector<int> bits;
};

// Codes: "0" run of 0, "10" value 1, "110" value -1, "1110" 16-bit run, "1111" symbol 180.
TG2HuffmanDecoder smallCode() {
    const uint8_t counts[16] = {1, 1, 1, 2};
    TG2HuffmanDecoder d;
    d.build(counts, {0, 181, 179, 106, 180});
    return d;
}

QXStatusCode buildStatus(std::vector<uint8_t> countList, std::vector<uint8_t> symbols) {
    uint8_t counts[16] = {};
    std::copy(countList.begin(), countList.end(), counts);
    try {
        TG2HuffmanDecoder d;
        d.build(counts, symbols);
    } catch (const QXUtilException& e) {
        return e.code;
    }
    return 0;
}

TEST(TG2Huffman, TablesThatDoNotFitTheTreeAreRefused) {
    EXPECT_EQ(buildStatus({1, 1, 1, 2}, {0, 181, 179, 106, 180}), 0);
    EXPECT_EQ(buildStatus({3}, {1, 2, 3}), 8022);              // three 1-bit codes
    EXPECT_EQ(buildStatus({1, 3}, {1, 2, 3, 4}), 8022);        // lengths overflow their bits
    EXPECT_EQ(buildStatus({1, 1}, {1}), 8022);                 // fewer symbols than codes
    std::vector<uint8_t> many(256, 7);
    std::vector<uint8_t> deep(16, 0);
    deep[14] = 1;
    deep[15] = 255;
    EXPECT_EQ(buildStatus(deep, many), 8022);                  // more than 256 tree nodes
}

TEST(TG2Huffman, MarkerAfterTheBlockMarkerMeansNoCoefficients) {
    const TG2HuffmanDecoder d = smallCode();
    const TG2Rect block{0, 0, 3, 1};
    for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{0xFF, 0xA3, 0xFF, 0x01},
                                             std::vector<uint8_t>{0xFF, 0xA3},
                                             std::vector<uint8_t>{0xFF, 0xA3, 0xFF}}) {
        std::vector<int32_t> out(8, 0);
        TG2BlockState state;
        EXPECT_FALSE(d.decode(data.data(), data.size(), out.data(), block, block, nullptr, state));
        EXPECT_EQ(out, std::vector<int32_t>(8, 0));
    }
}

TEST(TG2Huffman, LeadingStuffedByteIsData) {
    // Two stored zeros fill the first byte with ones: it is stored 0xFF 0x00.
    BitString bits;
    bits.add(0b1111, 4);
    bits.add(0b1111, 4);
    bits.add(0b110, 3);
    bits.add(0b10, 2);
    bits.add(0b110, 3);
    const std::vector<uint8_t> data = bits.block();
    ASSERT_EQ(data[2], 0xFF);
    ASSERT_EQ(data[3], 0x00);
    const TG2HuffmanDecoder d = smallCode();
    const TG2Rect block{0, 0, 4, 0};
    std::vector<int32_t> out(5, 0);
    TG2BlockState state;
    EXPECT_FALSE(d.decode(data.data(), data.size(), out.data(), block, block, nullptr, state));
    EXPECT_EQ(out, (std::vector<int32_t>{0, 0, -1, 1, -1}));
}

TEST(TG2Huffman, LongRunCrossesRowsAndResumes) {
    // 50 x 10 block: 1, a run of 300, 1, then zeros to the end.
    BitString bits;
    bits.add(0b10, 2);
    bits.add(0b1110, 4);
    bits.add(300, 16);
    bits.add(0b10, 2);
    bits.add(0b1111, 4);  // symbol 180: a stored zero
    bits.add(0b1110, 4);
    bits.add(197, 16);
    const std::vector<uint8_t> data = bits.block();
    const TG2HuffmanDecoder d = smallCode();
    const TG2Rect block{100, 20, 149, 29};

    std::vector<int32_t> whole(500, 7);
    std::fill(whole.begin(), whole.end(), 0);
    TG2BlockState state;
    EXPECT_FALSE(d.decode(data.data(), data.size(), whole.data(), block, block, nullptr, state));
    EXPECT_EQ(whole[0], 1);
    EXPECT_EQ(whole[301], 1);  // row 6, column 1
    EXPECT_EQ(std::count(whole.begin(), whole.end(), 0), 498);

    // Rows 20-25 of columns 100-109, then the rest resumed.
    const TG2Rect top{100, 20, 109, 25};
    std::vector<int32_t> first(60, 0);
    ASSERT_TRUE(d.decode(data.data(), data.size(), first.data(), block, top, nullptr, state));
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(std::count(first.begin(), first.end(), 0), 59);
    const TG2Rect rest{100, 26, 109, 29};
    std::vector<int32_t> second(40, 0);
    TG2BlockState after;
    d.decode(data.data(), data.size(), second.data(), block, rest, &state, after);
    EXPECT_EQ(second[(26 - 26 + 0) * 10 + 0], 0);
    EXPECT_EQ(second[(26 - 26) * 10 + 1], 1);  // row 26 is block row 6
    EXPECT_EQ(std::count(second.begin(), second.end(), 0), 39);
}

TEST(TG2Huffman, BadDataAnswersStatuses) {
    const TG2HuffmanDecoder d = smallCode();
    const TG2Rect block{0, 0, 7, 7};
    std::vector<int32_t> out(64, 0);
    TG2BlockState state;
    auto status = [&](const std::vector<uint8_t>& data) -> QXStatusCode {
        try {
            d.decode(data.data(), data.size(), out.data(), block, block, nullptr, state);
        } catch (const QXUtilException& e) {
            return e.code;
        }
        return 0;
    };
    EXPECT_EQ(status({0xFF, 0xA4, 0x00}), 8021);
    EXPECT_EQ(status({0x00}), 8021);
    EXPECT_EQ(status({0xFF, 0xA3, 0x00, 0x00}), 8022);  // zero-length runs until the data runs out
    EXPECT_EQ(status({0xFF, 0xA3, 0x80}), 8022);        // one value, then nothing

    const uint8_t counts[16] = {0, 1};  // only "00": "11" has no symbol
    TG2HuffmanDecoder sparse;
    sparse.build(counts, {5});
    const std::vector<uint8_t> data = {0xFF, 0xA3, 0xC0};
    EXPECT_THROW(sparse.decode(data.data(), data.size(), out.data(), block, block, nullptr, state),
                 QXUtilException);
}

// ---------------------------------------------------------------------------
// Dequantisation and output conversion

TEST(TG2Dequantizer, ReconstructionPoints) {
    EXPECT_EQ(TG2Dequantizer::reconstruct(1, 2.0f), 2.12f);
    EXPECT_EQ(TG2Dequantizer::reconstruct(-1, 2.0f), -2.12f);
    EXPECT_EQ(TG2Dequantizer::reconstruct(0, 2.0f), 0.0f);
    std::vector<int32_t> q;
    for (int32_t v = -300; v <= 300; ++v) q.push_back(v);
    std::vector<float> out(q.size());
    TG2Dequantizer().dequantize(out.data(), q.data(), q.size(), 0.37f);
    for (size_t i = 0; i < q.size(); ++i) EXPECT_EQ(out[i], TG2Dequantizer::reconstruct(q[i], 0.37f));
    TG2Dequantizer().dequantize(out.data(), q.data(), q.size(), 0.0f);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), static_cast<long>(out.size()));
}

TEST(TG2Dequantizer, NoiseTableIsBoundedWithZeroMean) {
    double sum = 0;
    for (uint32_t r = 0; r < 128; ++r)
        for (uint32_t c = 0; c < 128; ++c) {
            const float v = tg2NoiseValue(r, c);
            EXPECT_LE(std::fabs(v), 0.25f);
            sum += v;
        }
    EXPECT_NEAR(sum, 0.0, 1e-3);
    EXPECT_EQ(tg2NoiseValue(130, 5), tg2NoiseValue(2, 133));
}

struct Converted {
    QXStatusCode status;
    std::vector<double> samples;  // band-major
};

Converted convert(uint32_t bands, QXIDataType type, uint16_t bufferBands,
                  const std::vector<std::vector<float>>& planes) {
    TG2DBInfo description;
    description.numBands = bands;
    TG2Decoder decoder(&description, nullptr);
    const uint32_t columns = static_cast<uint32_t>(planes[0].size());
    const QXIColorSpace space = bufferBands == 1 ? 0x0101 : bufferBands == 3 ? 0x0301 : 0x0402;
    QXISceneBuffer buffer(QXIPixel(space, bufferBands, type), columns, 1);
    std::vector<const float*> p;
    for (const auto& plane : planes) p.push_back(plane.data());
    Converted out{decoder.convertOutput(buffer, columns, 1, p.data(), columns), {}};
    for (uint16_t b = 0; b < bufferBands; ++b)
        for (uint32_t c = 0; c < columns; ++c) {
            const void* row = buffer.getBandDataAt(c, 0, b);
            out.samples.push_back(type == QXI_DATATYPE_UINT8    ? *static_cast<const uint8_t*>(row)
                                  : type == QXI_DATATYPE_UINT16 ? *static_cast<const uint16_t*>(row)
                                  : type == QXI_DATATYPE_FLOAT32 ? *static_cast<const float*>(row)
                                                                 : 0.0);
        }
    return out;
}

TEST(TG2Output, IntegersAreRoundedAndClamped) {
    const Converted gray = convert(1, QXI_DATATYPE_UINT8, 1, {{254.49f, 254.5f, 300.0f, -3.2f, NAN}});
    ASSERT_EQ(gray.status, 0);
    EXPECT_EQ(gray.samples, (std::vector<double>{254, 255, 255, 0, 0}));
    const Converted wide = convert(1, QXI_DATATYPE_UINT16, 1, {{65534.4f, 70000.0f, 0.49f}});
    EXPECT_EQ(wide.samples, (std::vector<double>{65534, 65535, 0}));
}

TEST(TG2Output, FloatsAreNeitherBiasedNorClamped) {
    const Converted f = convert(1, QXI_DATATYPE_FLOAT32, 1, {{-3.2f, 10.0f, 1.0e6f}});
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.samples, (std::vector<double>{-3.2f, 10.0, 1.0e6}));
}

TEST(TG2Output, ColourConversions) {
    const Converted rgb = convert(3, QXI_DATATYPE_UINT8, 3, {{100.2f}, {0.0f}, {0.0f}});
    ASSERT_EQ(rgb.status, 0);
    EXPECT_EQ(rgb.samples, (std::vector<double>{100, 100, 100}));
    // Plane 3 above k: band 3 is 0 and bands 0-2 are C2, M2, Y2.
    const Converted four = convert(4, QXI_DATATYPE_UINT8, 4, {{200.0f}, {0.0f}, {0.0f}, {500.0f}});
    ASSERT_EQ(four.status, 0);
    EXPECT_EQ(four.samples, (std::vector<double>{110, 110, 110, 0}));
}

TEST(TG2Output, UnsupportedTargetsFail) {
    EXPECT_EQ(convert(1, QXI_DATATYPE_SINT16, 1, {{1.0f}}).status, 50001);
    EXPECT_EQ(convert(4, QXI_DATATYPE_FLOAT32, 4, {{1.0f}, {0.0f}, {0.0f}, {0.0f}}).status, 8118);
    EXPECT_EQ(convert(2, QXI_DATATYPE_UINT8, 1, {{1.0f}, {2.0f}}).status, 0);  // nothing to convert
}

// ---------------------------------------------------------------------------
// The reader's description

std::vector<uint8_t> encoded(const TG2EncodeOptions& o, uint32_t w = 64, uint32_t h = 64, uint16_t bands = 1,
                             QXIDataType type = QXI_DATATYPE_UINT8) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(qxtest::torvo::encodeTG2(smoothImage(w, h, bands, type), o, bytes));
    return bytes;
}

TEST(TG2Reader, VersionRule) {
    const struct { uint8_t major, minor; QXStatusCode status; } table[] = {
        {1, 0, 0}, {1, 1, 0}, {0, 9, 0}, {1, 2, 8105}, {2, 0, 8105}};
    for (const auto& row : table) {
        TG2EncodeOptions o = opts(2, 1.0f, 16);
        o.version[0] = row.major;
        o.version[1] = row.minor;
        EXPECT_EQ(openImage(encoded(o))->status, row.status) << int(row.major) << "." << int(row.minor);
    }
}

TEST(TG2Reader, CropLevelReducesTheLevels) {
    TG2EncodeOptions o = opts(5, 1.0f, 16);
    o.crop = std::array<uint32_t, 4>{1, 2, 14, 13};
    o.cropLevel = 2;
    auto opened = openImage(encoded(o));
    ASSERT_EQ(opened->status, 0);
    TG2ImageReader& r = *opened->reader;
    EXPECT_EQ(r.getNumLevels(), 3);
    EXPECT_DOUBLE_EQ(r.getMinMagnification(), 0.125);
    EXPECT_DOUBLE_EQ(r.getMaxMagnification(), 1048576.0);
    EXPECT_EQ(r.getWidth(), 14u);
    EXPECT_EQ(r.getHeight(), 12u);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(r.getDimsAtMag(0.0625, w, h), 50015);
    EXPECT_EQ(r.getDimsAtMag(0.5, w, h), 0);
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(h, 6u);
}

TEST(TG2Reader, CropWithoutMetadataAndDithering) {
    TG2EncodeOptions o = opts(2, 1.0f, 16);
    o.writeMetadata = false;
    o.crop = std::array<uint32_t, 4>{10, 20, 29, 29};
    auto opened = openImage(encoded(o));
    ASSERT_EQ(opened->status, 0);
    EXPECT_EQ(opened->reader->getWidth(), 20u);
    EXPECT_EQ(opened->reader->getHeight(), 10u);
    EXPECT_TRUE(opened->reader->getDitherFlag());
}

TEST(TG2Reader, MetadataGivesNoDitherDataTypeAndFileSize) {
    TG2EncodeOptions o = opts(2, 1.0f, 16);
    o.textTags = {{"TEST::Note", "hello"}};
    const std::vector<uint8_t> bytes = encoded(o, 32, 32, 1, QXI_DATATYPE_UINT16);
    auto opened = openImage(bytes);
    ASSERT_EQ(opened->status, 0);
    TG2ImageReader& r = *opened->reader;
    EXPECT_FALSE(r.getDitherFlag());
    EXPECT_EQ(r.getPixelProps()->getSample(0).getDataType(), QXI_DATATYPE_UINT16);
    EXPECT_TRUE(r.getMetadata()->containsName("TEST::Note"));
}

TEST(TG2Reader, HeaderMarkersAreOptional) {
    TG2EncodeOptions o = opts(2, 1.0f, 16);
    o.writeMetadata = false;
    std::vector<uint8_t> bytes = encoded(o);
    // No metadata, no crop: the data marker follows the offsets; an unknown
    // marker pair there ends the header too.
    const size_t at = 23 + 4 * 7;
    ASSERT_EQ(bytes[at], 0xFF);
    ASSERT_EQ(bytes[at + 1], 0xD3);
    bytes[at + 1] = 0xD7;
    auto opened = openImage(bytes);
    ASSERT_EQ(opened->status, 0);
    EXPECT_EQ(opened->reader->getWidth(), 64u);
    EXPECT_EQ(decodeAll(*opened->reader, 1.0).status, 0);
}

TEST(TG2Reader, MetadataBlockWithoutItsMarkerIsIgnored) {
    TG2EncodeOptions o = opts(2, 1.0f, 16);
    o.textTags = {{"TEST::Note", "hello"}};
    std::vector<uint8_t> bytes = encoded(o);
    const size_t offsetAt = 23 + 4 * 7 + 2;
    const uint32_t metadata = uint32_t{bytes[offsetAt]} << 24 | uint32_t{bytes[offsetAt + 1]} << 16 |
                              uint32_t{bytes[offsetAt + 2]} << 8 | bytes[offsetAt + 3];
    ASSERT_EQ(bytes[metadata + 1], 0xD1);
    bytes[metadata + 1] = 0xD9;
    auto opened = openImage(bytes);
    ASSERT_EQ(opened->status, 0);
    EXPECT_FALSE(opened->reader->getMetadata()->containsName("TEST::Note"));
    EXPECT_TRUE(opened->reader->getDitherFlag());
}

TEST(TG2Reader, OtherBandCountsAreRefused) {
    std::vector<uint8_t> bytes = encoded(opts(2, 1.0f, 16));
    bytes[10] = 2;  // band count
    EXPECT_EQ(openImage(bytes)->status, 50601);
}

TEST(TG2Reader, ScenesOutsideTheImageFail) {
    auto opened = openImage(encoded(opts(2, 1.0f, 16), 40, 30));
    ASSERT_EQ(opened->status, 0);
    EXPECT_NE(decodeScene(*opened->reader, 30, 0, 11, 5, 1.0).status, 0);
    EXPECT_EQ(decodeScene(*opened->reader, 0, 0, 5, 5, 3.0).status, 50015);
}

TEST(TG2Reader, HandlesDecodeOnTwoThreadsAtOnce) {
    const Image img = busyImage(120, 90, 3, QXI_DATATYPE_UINT8);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(img, opts(3, 1.0f, 16, 40), bytes));
    auto single = openImage(bytes);
    ASSERT_EQ(single->status, 0);
    std::vector<Decoded> expected;
    for (int32_t level = 0; level <= 3; ++level) expected.push_back(decodeAll(*single->reader, levelToMag(level), 7));
    auto work = [&](int& failures) {
        auto mine = openImage(bytes);
        if (mine->status != 0) { ++failures; return; }
        for (int round = 0; round < 3; ++round)
            for (int32_t level = 0; level <= 3; ++level) {
                const Decoded d = decodeAll(*mine->reader, levelToMag(level), 7);
                if (d.status != 0 || d.planes != expected[size_t(level)].planes) ++failures;
            }
    };
    int failuresA = 0, failuresB = 0;
    std::thread a(work, std::ref(failuresA));
    std::thread b(work, std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_EQ(failuresA + failuresB, 0);
}

TEST(TG2Reader, HighMemoryUsageCachesTilesAndDecodesTheSame) {
    const Image img = busyImage(70, 50, 1, QXI_DATATYPE_UINT8);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qxtest::torvo::encodeTG2(img, opts(2, 1.0f, 8, 12), bytes));
    auto plain = openImage(bytes);
    auto cached = openImage(bytes, 4, 2);
    ASSERT_EQ(plain->status, 0);
    ASSERT_EQ(cached->status, 0);
    for (int32_t level = 0; level <= 2; ++level)
        EXPECT_EQ(decodeAll(*cached->reader, levelToMag(level), 5).planes,
                  decodeAll(*plain->reader, levelToMag(level), 5).planes);
}

}  // namespace

namespace {

TEST(TG2Reader, SelectedBandsComeFromTheFullDecode) {
    auto opened = openImage(encoded(opts(2, 1.0f, 16), 40, 30, 3));
    ASSERT_EQ(opened->status, 0);
    TG2ImageReader& r = *opened->reader;
    const Decoded all = decodeAll(r, 0.5);
    ASSERT_EQ(all.status, 0);
    const uint16_t bands[] = {2, 0};
    const QXIPixel wanted(*r.getPixelProps(), bands, 2);
    QXISceneBuffer buffer(wanted, all.width, all.height);
    ASSERT_EQ(r.read(QXIScene(0, 0, all.width, all.height, 0.5), buffer), 0);
    for (uint32_t y = 0; y < all.height; ++y)
        for (uint32_t x = 0; x < all.width; ++x) {
            EXPECT_EQ(*static_cast<const uint8_t*>(buffer.getBandDataAt(x, y, 0)), all.at(2, x, y));
            EXPECT_EQ(*static_cast<const uint8_t*>(buffer.getBandDataAt(x, y, 1)), all.at(0, x, y));
        }
}

TEST(TG2Reader, CloneReadsTheSameDescription) {
    TG2EncodeOptions o = opts(3, 1.0f, 16, 10);
    o.crop = std::array<uint32_t, 4>{3, 4, 50, 40};
    const std::vector<uint8_t> bytes = encoded(o);
    auto stream = qxtest::memoryStreamOf(bytes);
    TG2FileDBInfo description(stream.get(), false, false);
    ASSERT_EQ(description.read(), 0);
    const std::unique_ptr<TG2DBInfo> copy = description.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 64u);
    EXPECT_EQ(copy->numLevels, 3u);
    EXPECT_EQ(copy->crop, (TG2Rect{3, 4, 50, 40}));
    for (uint32_t k = 0; k < 10; ++k) {
        ASSERT_EQ(copy->getSubband(k) != nullptr, description.getSubband(k) != nullptr) << k;
        if (copy->getSubband(k))
            EXPECT_EQ(copy->getSubband(k)->getTileCount(), description.getSubband(k)->getTileCount());
    }
}

}  // namespace
