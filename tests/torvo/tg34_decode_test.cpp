// tg34_decode_test.cpp - generation-3/4 single images written by the test
// encoder decode through the single-image readers bit-exact: against the
// input at magnification 1 (lossless), against the encoder's reference
// inverse at every reduced magnification and at 2, for a grid of encoder
// settings. Windows, single rows and columns and every strip height equal
// the matching part of the whole decode; thread counts give identical bytes;
// the interrupt delegate stops a decode and is never entered twice at once;
// rows decoded ahead never touch a stream closed between strips; images,
// generation 2 included, let go of duplicates of a caller's stream that
// throw on closing; band selection, refusals, geo position and the
// encoder's command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/TestPaths.h"
#include "support/torvo/TG2Embed.h"
#include "support/torvo/TG2Encoder.h"
#include "support/torvo/TorvoEncodeOptions.h"
#include "support/torvo/TorvoImageEncoder.h"
#include "torvo/DecodeBase.h"
#include "torvo/TG2DBInfo.h"
#include "torvo/TG3ColorRowKernels.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3DecoderTool.h"
#include "torvo/TG3PlaneStore.h"
#include "torvo/TG3SingleImageReader.h"
#include "torvo/TorvoImageReader.h"
#include "torvo/tg2_support.h"

namespace {

using namespace qxtest::torvo;

struct Releaser {
    void operator()(QXIReferenceCountedObject* object) const {
        if (object) object->release();
    }
};
using ReaderPtr = std::unique_ptr<TG3SingleImageReader, Releaser>;

// A file in memory opened as the stage manager would.
struct Opened {
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3FileSimpleContainer> container;
    ReaderPtr reader;
    QXStatusCode status = -1;
};

Opened open(const EncodedImage& encoded, uint8_t generation, int32_t memoryUsage = 1) {
    Opened o;
    o.stream = qxtest::memoryStreamOf(encoded.file.bytes);
    o.container = std::make_unique<TG3FileSimpleContainer>(o.stream.get(), false);
    o.status = o.container->open();
    if (o.status != 0) return o;
    o.reader.reset(generation == 3 ? TG3SingleImageReader::create()
                                   : static_cast<TG3SingleImageReader*>(TG4SingleImageReader::create()));
    o.status = o.reader->initialize(nullptr, o.container.get(), encoded.info.imageId, nullptr,
                                    memoryUsage, 3);
    return o;
}

EncodedImage encode(const SourceImage& image, const ImageEncodeOptions& options) {
    EncodedImage encoded;
    std::string error;
    if (!encodeImage(image, options, encoded, error)) ADD_FAILURE() << error;
    return encoded;
}

// Reads a scene of the given bands (all when empty) into planes of int32.
QXStatusCode decode(QXIImageStage& reader, const QXIScene& scene, std::vector<WPlane>& out,
                    std::vector<uint16_t> bands = {}) {
    const QXIPixel& all = *reader.getPixelProps();
    if (bands.empty())
        for (uint16_t b = 0; b < all.getNumBands(); ++b) bands.push_back(b);
    const QXIPixel wanted(all, bands.data(), static_cast<uint16_t>(bands.size()));
    const auto columns = static_cast<uint32_t>(scene.getColumnCount());
    const auto rows = static_cast<uint32_t>(scene.getRowCount());
    QXISceneBuffer buffer(wanted, columns, rows);
    // Poison so that an unwritten sample shows.
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
        std::memset(buffer.getBandData(b), 0xA5, size_t{buffer.getRowStride()} * rows *
                                                     buffer.getBandBytesPerSample(b));
    const QXStatusCode status = reader.read(scene, buffer);
    out.assign(bands.size(), WPlane(columns, rows));
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < columns; ++x) {
                const void* p = buffer.getBandDataAt(x, y, b);
                out[b].at(x, y) = buffer.getBandBytesPerSample(b) == 1
                                      ? *static_cast<const uint8_t*>(p)
                                      : *static_cast<const uint16_t*>(p);
            }
    return status;
}

WPlane crop(const WPlane& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    WPlane out(w, h);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) out.at(c, r) = p.at(x + c, y + r);
    return out;
}

uint32_t ceilShift(uint32_t v, int32_t c) {
    return c >= 0 ? static_cast<uint32_t>((uint64_t{v} + (uint64_t{1} << c) - 1) >> c) : v << -c;
}

// Whether the decoder refuses level c: a level or the coarsest synthesised
// level of at most two samples (or one) either way.
bool refused(uint32_t width, uint32_t height, uint8_t levels, int32_t c) {
    const uint32_t wc = ceilShift(width, c), hc = ceilShift(height, c);
    if (wc <= 2 || hc <= 2) return true;
    const int32_t h = levels - c;
    if (h == 0) return false;
    const uint64_t coarsest = uint64_t{1} << (h - 1);
    return wc <= coarsest || hc <= coarsest;
}

QXIScene wholeScene(uint32_t width, uint32_t height, int32_t c) {
    return QXIScene(0, 0, ceilShift(width, c), ceilShift(height, c), std::ldexp(1.0, -c));
}

struct GridCase {
    uint8_t generation;
    uint32_t width, height;
    uint8_t levels;
    uint16_t subblock;
    uint16_t bands;
    uint32_t maxValue;
    uint8_t ordering;
    uint8_t layout;
    bool colour;
    uint32_t drop;
    CoarseImage coarse;
    uint32_t rawPlanes;
};

std::string describe(const GridCase& g) {
    return "gen " + std::to_string(g.generation) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height) + " L" + std::to_string(g.levels) + " S" +
           std::to_string(g.subblock) + " B" + std::to_string(g.bands) + " max" +
           std::to_string(g.maxValue) + " ord" + std::to_string(g.ordering) + " lay" +
           std::to_string(g.layout) + (g.colour ? " yiq" : "") + " drop" + std::to_string(g.drop) +
           (g.coarse == CoarseImage::Box ? " box" : "") + " raw" + std::to_string(g.rawPlanes);
}

const GridCase kGrid[] = {
    {4, 37, 29, 2, 8, 1, 255, 1, 0, false, 0, CoarseImage::LowPass, 0},
    {3, 37, 29, 2, 8, 1, 255, 5, 2, false, 0, CoarseImage::Box, 0},
    {4, 64, 64, 3, 16, 3, 255, 1, 3, true, 0, CoarseImage::LowPass, 2},
    {3, 45, 70, 3, 16, 3, 255, 5, 0, true, 0, CoarseImage::Box, 0},
    {4, 45, 70, 3, 32, 3, 65535, 1, 2, false, 0, CoarseImage::LowPass, 0},
    {4, 33, 19, 1, 4, 1, 65535, 5, 3, false, 0, CoarseImage::Box, 3},
    {4, 50, 41, 4, 8, 3, 255, 1, 0, true, 3, CoarseImage::LowPass, 0},
    {3, 50, 41, 2, 8, 1, 4095, 1, 0, false, 5, CoarseImage::Box, 1},
    {4, 100, 3, 0, 16, 1, 255, 5, 0, false, 0, CoarseImage::LowPass, 0},
    {4, 3, 3, 1, 2, 3, 255, 1, 0, true, 0, CoarseImage::Box, 0},
    {4, 129, 65, 5, 7, 3, 255, 1, 2, true, 0, CoarseImage::Box, 0},
    {4, 61, 4, 3, 8, 1, 255, 1, 0, false, 0, CoarseImage::LowPass, 0},
    {4, 1, 40, 2, 8, 1, 255, 1, 0, false, 0, CoarseImage::LowPass, 0},
    {4, 40, 1, 2, 8, 1, 255, 5, 0, false, 0, CoarseImage::LowPass, 0},
};

// Every supported magnification equals the encoder's reference; lossless
// files give the input back; refused levels answer 2009.
TEST(TG34Decode, GridOfEncoderSettingsDecodesBitExact) {
    uint32_t seed = 1;
    for (const GridCase& g : kGrid) {
        SCOPED_TRACE(describe(g));
        const SourceImage image = makeTestImage(g.width, g.height, g.bands, g.maxValue, seed++);
        ImageEncodeOptions options;
        options.generation = g.generation;
        options.levels = g.levels;
        options.subblock = g.subblock;
        options.ordering = g.ordering;
        options.layout = g.layout;
        options.colour = g.colour;
        options.dropPlanes = g.drop;
        options.coarse = g.coarse;
        options.rawPlanes = g.rawPlanes;
        const EncodedImage encoded = encode(image, options);
        if (g.drop == 0) EXPECT_EQ(expectedDecode(encoded, 0), image.planes);
        Opened o = open(encoded, g.generation);
        ASSERT_EQ(o.status, 0);
        for (int32_t c = -1; c <= g.levels; ++c) {
            SCOPED_TRACE("level " + std::to_string(c));
            std::vector<WPlane> got;
            const QXStatusCode status = decode(*o.reader, wholeScene(g.width, g.height, c), got);
            if (refused(g.width, g.height, g.levels, c)) {
                EXPECT_EQ(status, 2009);
                continue;
            }
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(got == expectedDecode(encoded, c));
            if (c == 0 && g.drop == 0) EXPECT_TRUE(got == image.planes);
        }
    }
}

class TG34DecodeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        image = makeTestImage(150, 97, 3, 255, 7);
        ImageEncodeOptions options;
        options.levels = 3;
        options.subblock = 16;
        options.coarse = CoarseImage::Box;
        encoded = encode(image, options);
    }
    SourceImage image;
    EncodedImage encoded;
};

TEST_F(TG34DecodeFixture, WindowsAndStripHeightsMatchTheWholeDecode) {
    Opened o = open(encoded, 4);
    ASSERT_EQ(o.status, 0);
    std::mt19937 rng(3);
    for (int32_t c : {0, 1, 2, -1}) {
        const uint32_t w = ceilShift(150, c), h = ceilShift(97, c);
        const std::vector<WPlane> whole = expectedDecode(encoded, c);
        for (int trial = 0; trial < 12; ++trial) {
            uint32_t x = rng() % w, y = rng() % h;
            uint32_t cw = 1 + rng() % (w - x), ch = 1 + rng() % (h - y);
            if (trial == 0) cw = 1;                       // a single column
            if (trial == 1) ch = 1;                       // a single row
            if (trial == 2) x = w - 1, cw = 1, y = 1, ch = h - 1;  // the last column
            const int32_t strip = trial % 4 == 0 ? 1 : (trial % 4 == 1 ? 3 : 64);
            ASSERT_EQ(o.reader->setStripHeight(strip), 0);
            SCOPED_TRACE(std::to_string(c) + ": " + std::to_string(x) + "," + std::to_string(y) +
                         " " + std::to_string(cw) + "x" + std::to_string(ch) + " strip " +
                         std::to_string(strip));
            std::vector<WPlane> got;
            ASSERT_EQ(decode(*o.reader, QXIScene(x, y, cw, ch, std::ldexp(1.0, -c)), got), 0);
            for (size_t b = 0; b < got.size(); ++b) EXPECT_TRUE(got[b] == crop(whole[b], x, y, cw, ch));
        }
    }
}

TEST_F(TG34DecodeFixture, ThreadCountsGiveIdenticalBytes) {
    const std::vector<WPlane> expected = expectedDecode(encoded, 0);
    for (int32_t threads : {1, 2, 8, 0, -1}) {
        Opened o = open(encoded, 4);
        ASSERT_EQ(o.status, 0);
        o.reader->setNumThreads(threads);
        ASSERT_EQ(o.reader->setStripHeight(5), 0);
        std::vector<WPlane> got;
        ASSERT_EQ(decode(*o.reader, wholeScene(150, 97, 0), got), 0);
        EXPECT_TRUE(got == expected) << threads;
        EXPECT_EQ(o.reader->getNumThreads(), threads > 0 ? threads : tg3DefaultThreadCount());
    }
}

// The colour rows in each of their forms (plain, SSE2, AVX2) decode the
// same bytes, at full size and reduced.
TEST_F(TG34DecodeFixture, EveryColourRowFormDecodesBitExact) {
    using TG3ColorRowKernels::Kernel;
    struct Restore {
        ~Restore() { TG3ColorRowKernels::forceKernel(Kernel::Automatic); }
    } restore;
    for (Kernel kernel : {Kernel::Scalar, Kernel::Sse2, Kernel::Avx2}) {
        if (!TG3ColorRowKernels::forceKernel(kernel)) continue;
        SCOPED_TRACE(int(kernel));
        Opened o = open(encoded, 4);
        ASSERT_EQ(o.status, 0);
        for (int32_t c : {0, 1}) {
            std::vector<WPlane> got;
            ASSERT_EQ(decode(*o.reader, wholeScene(150, 97, c), got), 0);
            EXPECT_TRUE(got == expectedDecode(encoded, c)) << "level " << c;
        }
    }
}

// Each subblock row of each subband is decoded once in a full decode; a
// window decodes only the subblocks it touches.
TEST_F(TG34DecodeFixture, SubblockRowsAreDecodedOnceAndWindowsTouchLittle) {
    Opened o = open(encoded, 4);
    ASSERT_EQ(o.status, 0);
    std::vector<WPlane> got;
    ASSERT_EQ(decode(*o.reader, wholeScene(150, 97, 0), got), 0);
    const DecodeBase* base = o.reader->getDecoderTool()->getDecodeBase();
    ASSERT_NE(base, nullptr);
    for (uint32_t k = 0; k < encoded.info.subbands.size(); ++k)
        EXPECT_EQ(base->getMissCount(k), encoded.info.subbands[k].subblockRows) << k;
    ASSERT_EQ(decode(*o.reader, QXIScene(70, 40, 4, 4, 1.0), got), 0);
    base = o.reader->getDecoderTool()->getDecodeBase();
    const uint32_t finest = 4 * encoded.info.levels;
    EXPECT_LE(base->getMissCount(finest), 2u);
    EXPECT_EQ(base->getMissCount(finest - 1), 1u);
}

// Counts calls, fails from the n-th on, and records whether two calls ever
// overlapped.
class CountingInterrupt : public QXIInterruptDelegate {
public:
    explicit CountingInterrupt(int failFrom) : m_failFrom(failFrom) {}
    QXStatusCode checkInterrupt() override {
        if (m_inside.fetch_add(1) != 0) m_overlapped = true;
        std::this_thread::yield();
        const int n = ++m_calls;
        m_inside.fetch_sub(1);
        return m_failFrom > 0 && n >= m_failFrom ? 777 : 0;
    }
    std::atomic<int> m_calls{0};
    std::atomic<bool> m_overlapped{false};

private:
    int m_failFrom;
    std::atomic<int> m_inside{0};
};

TEST_F(TG34DecodeFixture, InterruptStopsTheDecodeAndIsNeverEnteredTwiceAtOnce) {
    {
        Opened o = open(encoded, 4);
        ASSERT_EQ(o.status, 0);
        CountingInterrupt quiet(0);
        o.reader->setInterruptDelegate(&quiet);
        o.reader->setNumThreads(8);
        std::vector<WPlane> got;
        ASSERT_EQ(decode(*o.reader, wholeScene(150, 97, 0), got), 0);
        EXPECT_GT(quiet.m_calls.load(), 20);
        EXPECT_FALSE(quiet.m_overlapped.load());
        EXPECT_TRUE(got == expectedDecode(encoded, 0));
    }
    {
        Opened o = open(encoded, 4);
        ASSERT_EQ(o.status, 0);
        CountingInterrupt stop(10);
        o.reader->setInterruptDelegate(&stop);
        o.reader->setNumThreads(8);
        std::vector<WPlane> got;
        EXPECT_EQ(decode(*o.reader, wholeScene(150, 97, 0), got), 777);
        // The reader is usable again afterwards.
        o.reader->setInterruptDelegate(nullptr);
        EXPECT_EQ(decode(*o.reader, wholeScene(150, 97, 1), got), 0);
        EXPECT_TRUE(got == expectedDecode(encoded, 1));
    }
}

// A damaged plane set fails the same way however many threads decode it.
TEST_F(TG34DecodeFixture, FailureStatusDoesNotDependOnThreads) {
    EncodedImage damaged = encoded;
    std::vector<uint8_t>& bytes = damaged.file.bytes;
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(bytes.size() / 3), bytes.end());
    QXStatusCode first = 0;
    for (int run = 0; run < 6; ++run) {
        Opened o = open(damaged, 4);
        if (o.status != 0) {
            EXPECT_NE(o.status, 0);
            return;  // the container already refuses it
        }
        o.reader->setNumThreads(run % 2 ? 8 : 1);
        std::vector<WPlane> got;
        const QXStatusCode status = decode(*o.reader, wholeScene(150, 97, 0), got);
        EXPECT_NE(status, 0);
        if (run == 0) first = status;
        EXPECT_EQ(status, first) << run;
    }
}

TEST_F(TG34DecodeFixture, Generation4SelectsBandsInAnyOrder) {
    Opened o = open(encoded, 4);
    ASSERT_EQ(o.status, 0);
    const std::vector<WPlane> whole = expectedDecode(encoded, 1);
    const QXIScene scene = wholeScene(150, 97, 1);
    struct Case {
        std::vector<uint16_t> bands;
        std::vector<uint16_t> decoded;  // the reader's selection (empty: no remapping)
    };
    const Case cases[] = {
        {{2}, {0, 1, 2}},       // the colour transform needs all three
        {{2, 0}, {0, 1, 2}},    // out of order
        {{1, 1}, {0, 1, 2}},    // named twice: every plane filled
        {{0, 1, 2}, {}},
        {{2, 2, 0, 1}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<WPlane> got;
        ASSERT_EQ(decode(*o.reader, scene, got, c.bands), 0);
        for (size_t i = 0; i < c.bands.size(); ++i) EXPECT_TRUE(got[i] == whole[c.bands[i]]) << i;
    }
    // The generation-3 reader reaches the same through the framework.
    Opened g3 = open(encoded, 3);
    ASSERT_EQ(g3.status, 0);
    std::vector<WPlane> got;
    ASSERT_EQ(decode(*g3.reader, scene, got, {1, 1}), 0);
    EXPECT_TRUE(got[0] == whole[1]);
    EXPECT_TRUE(got[1] == whole[1]);
}

TEST(TG34Decode, BandsWithoutColourTransformDecodeOnlyWhatIsWanted) {
    ImageEncodeOptions options;
    options.colour = false;
    options.levels = 2;
    options.subblock = 8;
    const EncodedImage encoded = encode(makeTestImage(30, 22, 3, 255, 9), options);
    Opened o = open(encoded, 4);
    ASSERT_EQ(o.status, 0);
    std::vector<WPlane> got;
    ASSERT_EQ(decode(*o.reader, wholeScene(30, 22, 0), got, {2, 0}), 0);
    const std::vector<WPlane> whole = expectedDecode(encoded, 0);
    EXPECT_TRUE(got[0] == whole[2]);
    EXPECT_TRUE(got[1] == whole[0]);
    const auto* reader = static_cast<TG4SingleImageReader*>(o.reader.get());
    (void)reader;
    EXPECT_EQ(o.reader->getDecoderTool()->getClient()->getBandSelection().count(), 2);
}

TEST(TG34Decode, ToolRefusesABandNamedTwiceAndPicksTheLevel) {
    ImageEncodeOptions options;
    options.levels = 3;
    options.subblock = 8;
    const EncodedImage encoded = encode(makeTestImage(40, 40, 3, 255, 4), options);
    Opened o = open(encoded, 4);
    ASSERT_EQ(o.status, 0);
    std::vector<WPlane> got;
    ASSERT_EQ(decode(*o.reader, wholeScene(40, 40, 2), got), 0);
    TG3FileSimpleDecoderTool* tool = o.reader->getDecoderTool();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->getCodedLevel(), 2);
    const uint16_t twice[] = {1, 1};
    const QXIPixel pixel(*tool->getPixelProps(), twice, 2);
    EXPECT_EQ(tool->beginRead(pixel, QXIScene(0, 0, 10, 10, 1.0)), 2026);
}

TEST(TG34Decode, MagnificationRangeAndRefusals) {
    ImageEncodeOptions options;
    options.levels = 3;
    options.subblock = 8;
    const EncodedImage encoded = encode(makeTestImage(40, 40, 1, 255, 5), options);
    Opened o = open(encoded, 3);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.reader->getMinMagnification(), 0.125);
    EXPECT_EQ(o.reader->getMaxMagnification(), 1048576.0);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(o.reader->getDimsAtMag(0.0625, w, h), 50015);
    ASSERT_EQ(o.reader->getDimsAtMag(0.25, w, h), 0);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 10u);
    std::vector<WPlane> got;
    EXPECT_EQ(decode(*o.reader, QXIScene(0, 0, 5, 5, 0.0625), got), 50015);
    // A coarsest synthesised level one row high is refused like one column
    // wide: 64 x 4 with three levels.
    const EncodedImage flat = encode(makeTestImage(64, 4, 1, 255, 6), options);
    Opened f = open(flat, 4);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(decode(*f.reader, wholeScene(64, 4, 0), got), 2009);
}

TEST(TG34Decode, GeoPositionComesFromTheSupplementaryRecord) {
    ImageEncodeOptions options;
    options.levels = 1;
    options.subblock = 8;
    options.geo = std::array<double, 4>{500000.0, 4200000.0, 2.5, 2.5};
    const EncodedImage encoded = encode(makeTestImage(20, 20, 1, 255, 8), options);
    Opened o = open(encoded, 4);
    ASSERT_EQ(o.status, 0);
    const QXIGeoCoord* geo = o.reader->getGeoCoord();
    ASSERT_NE(geo, nullptr);
    EXPECT_EQ(geo->getXOrigin(), 500000.0);
    EXPECT_EQ(geo->getYOrigin(), 4200000.0);
    EXPECT_EQ(geo->getXResolution(), 2.5);
    EXPECT_EQ(geo->getYResolution(), -2.5);
    EXPECT_FALSE(o.reader->hasImplicitGeoCoord());
}

// A stream over another whose close can be made to fail, and whose
// duplicates report whether they are open.
struct StreamLog {
    bool failClose = false;
    bool duplicatesThrowOnClose = false;
    std::vector<bool> duplicateOpen;
    std::atomic<int> closes{0};
    std::atomic<int> usedWhileClosed{0};
    std::atomic<int> duplicatesDeleted{0};
};

class FlakyStream final : public QXIOStreamInf {
public:
    FlakyStream(QXIOStreamInf* inner, std::shared_ptr<StreamLog> log, int duplicate)
        : m_inner(inner), m_log(std::move(log)), m_duplicate(duplicate) {}
    ~FlakyStream() override {
        if (m_duplicate >= 0) {
            m_log->duplicateOpen[m_duplicate] = false;
            ++m_log->duplicatesDeleted;
        }
    }
    bool isEOF() override { return m_inner->isEOF(); }
    bool isOpen() override { return m_inner->isOpen(); }
    QXStatusCode open() override {
        const QXStatusCode status = m_inner->open();
        if (m_duplicate >= 0) m_log->duplicateOpen[m_duplicate] = m_inner->isOpen();
        return status;
    }
    QXStatusCode close() override {
        if (m_duplicate >= 0 && m_log->duplicatesThrowOnClose) throw QXUtilException(2005);
        const QXStatusCode status = m_inner->close();
        if (m_duplicate >= 0) m_log->duplicateOpen[m_duplicate] = m_inner->isOpen();
        ++m_log->closes;
        return m_duplicate < 0 && m_log->failClose ? 2004 : status;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        if (!m_inner->isOpen()) ++m_log->usedWhileClosed;
        return m_inner->read(buffer, count);
    }
    uint32_t write(const void* buffer, uint32_t count) override { return m_inner->write(buffer, count); }
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override {
        if (!m_inner->isOpen()) ++m_log->usedWhileClosed;
        return m_inner->seek(offset, origin);
    }
    int64_t tell() override { return m_inner->tell(); }
    QXIOStreamInf* duplicate() override {
        QXIOStreamInf* inner = m_inner->duplicate();
        if (!inner) return nullptr;
        m_log->duplicateOpen.push_back(inner->isOpen());
        return new FlakyStream(inner, m_log, static_cast<int>(m_log->duplicateOpen.size() - 1));
    }
    int32_t getLastError() override { return m_inner->getLastError(); }
    const char* getURI() override { return m_inner->getURI(); }

private:
    std::unique_ptr<QXIOStreamInf> m_inner;
    std::shared_ptr<StreamLog> m_log;
    int m_duplicate;
};

// A file in memory behind a logging stream, opened with a generation-4
// reader.
struct Logged {
    explicit Logged(const EncodedImage& encoded)
        : stream(qxtest::memoryStreamOf(encoded.file.bytes).release(), log, -1),
          container(&stream, false) {}
    QXStatusCode open() {
        const QXStatusCode status = container.open();
        if (status != 0) return status;
        reader.reset(TG4SingleImageReader::create());
        return reader->initialize(nullptr, &container, 1, nullptr, 1, 3);
    }
    std::shared_ptr<StreamLog> log = std::make_shared<StreamLog>();
    FlakyStream stream;
    TG3FileSimpleContainer container;
    ReaderPtr reader;
};

// A container stream that fails to close still has the plane reader's own
// stream closed, and the next decode works.
TEST(TG34Decode, FailedContainerEndStillEndsThePlaneStoreAccess) {
    ImageEncodeOptions options;
    options.levels = 2;
    options.subblock = 8;
    const EncodedImage encoded = encode(makeTestImage(30, 30, 1, 255, 12), options);
    Logged file(encoded);
    ASSERT_EQ(file.open(), 0);
    TG3SingleImageReader* reader = file.reader.get();
    const std::shared_ptr<StreamLog>& log = file.log;
    std::vector<WPlane> got;
    ASSERT_EQ(decode(*reader, wholeScene(30, 30, 0), got), 0);
    log->failClose = true;
    EXPECT_EQ(decode(*reader, wholeScene(30, 30, 0), got), 2004);
    for (size_t i = 0; i < log->duplicateOpen.size(); ++i) EXPECT_FALSE(log->duplicateOpen[i]) << i;
    log->failClose = false;
    ASSERT_EQ(decode(*reader, wholeScene(30, 30, 0), got), 0);
    EXPECT_TRUE(got == expectedDecode(encoded, 0));
}

// The plane readers close and delete their duplicates of the caller's stream
// when the image goes, even when closing throws.
TEST(TG34Decode, ClosingAnImageSurvivesDuplicatesThatThrowOnClosing) {
    ImageEncodeOptions options;
    options.levels = 2;
    options.subblock = 8;
    const EncodedImage encoded = encode(makeTestImage(30, 30, 1, 255, 12), options);
    auto file = std::make_unique<Logged>(encoded);
    ASSERT_EQ(file->open(), 0);
    std::vector<WPlane> got;
    ASSERT_EQ(decode(*file->reader, wholeScene(30, 30, 0), got), 0);
    const std::shared_ptr<StreamLog> log = file->log;
    ASSERT_FALSE(log->duplicateOpen.empty());
    log->duplicatesThrowOnClose = true;
    file.reset();
    for (size_t i = 0; i < log->duplicateOpen.size(); ++i) EXPECT_FALSE(log->duplicateOpen[i]) << i;
}

// A file in memory behind a logging stream, opened as a caller opens a
// stream of its own.
struct StreamOpened {
    explicit StreamOpened(const std::vector<uint8_t>& bytes)
        : stream(qxtest::memoryStreamOf(bytes).release(), log, -1) {}
    QXStatusCode open(int32_t streamUsage) {
        reader.reset(TorvoImageReader::create());
        return reader->initialize(&stream, nullptr, TorvoMemoryUsageAuto, streamUsage);
    }
    std::shared_ptr<StreamLog> log = std::make_shared<StreamLog>();
    FlakyStream stream;
    std::unique_ptr<TorvoImageReader, Releaser> reader;
};

std::vector<uint8_t> generation2File(uint32_t width, uint32_t height) {
    TG2EncodeOptions options;
    options.levels = 2;
    std::vector<uint8_t> bytes;
    TG2EncodeReport report;
    EXPECT_TRUE(encodeTG2(tg2test::smoothImage(width, height, 1, QXI_DATATYPE_UINT8), options, bytes, &report))
        << report.error;
    return bytes;
}

// Whatever reads the image over duplicates of the caller's stream (the
// window of an embedded generation-2 image, the plane readers) closes and
// deletes them when the image goes, even when closing throws. Kept open,
// some are still open then, so their close is called.
TEST(TG34Decode, StreamOpenedImageGoesWithDuplicatesThatThrowOnClosing) {
    struct File {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<File> files;
    std::vector<uint8_t> container;
    uint64_t payloadOffset = 0;
    ASSERT_EQ(embedTG2Image(generation2File(30, 30), 7, container, payloadOffset), 0);
    files.push_back({"generation 2 in a container", container});
    ImageEncodeOptions options;
    options.levels = 2;
    options.subblock = 8;
    files.push_back({"generation 4", encode(makeTestImage(30, 30, 1, 255, 12), options).file.bytes});
    for (const File& file : files)
        for (const int32_t usage : {TorvoStreamUsageReopen, TorvoStreamUsageKeepOpen}) {
            auto opened = std::make_unique<StreamOpened>(file.bytes);
            ASSERT_EQ(opened->open(usage), 0) << file.name << " " << usage;
            std::vector<WPlane> got;
            ASSERT_EQ(decode(*opened->reader, wholeScene(30, 30, 0), got), 0) << file.name << " " << usage;
            const std::shared_ptr<StreamLog> log = opened->log;
            ASSERT_FALSE(log->duplicateOpen.empty()) << file.name << " " << usage;
            if (usage == TorvoStreamUsageKeepOpen)
                EXPECT_NE(std::count(log->duplicateOpen.begin(), log->duplicateOpen.end(), true), 0)
                    << file.name;
            log->duplicatesThrowOnClose = true;
            opened.reset();
            EXPECT_EQ(log->duplicatesDeleted.load(), static_cast<int>(log->duplicateOpen.size()))
                << file.name << " " << usage;
        }
}

// A clone of a generation-2 description owns its duplicate of the stream
// and deletes it on going, open or not, even when closing throws.
TEST(TG34Decode, Generation2DescriptionCloneGoesWithADuplicateThatThrowsOnClosing) {
    const std::vector<uint8_t> bytes = generation2File(30, 30);
    for (const bool keepOpen : {false, true}) {
        const auto log = std::make_shared<StreamLog>();
        FlakyStream stream(qxtest::memoryStreamOf(bytes).release(), log, -1);
        TG2FileDBInfo description(&stream, keepOpen, false);
        ASSERT_EQ(description.read(), 0) << keepOpen;
        std::unique_ptr<TG2DBInfo> copy = description.clone();
        ASSERT_NE(copy, nullptr) << keepOpen;
        ASSERT_EQ(log->duplicateOpen.size(), 1u) << keepOpen;
        EXPECT_EQ(log->duplicateOpen[0], keepOpen);
        log->duplicatesThrowOnClose = true;
        copy.reset();
        EXPECT_EQ(log->duplicatesDeleted.load(), 1) << keepOpen;
    }
}

// Streams close between strips while rows are decoded ahead on the workers:
// no worker touches a closed stream, and the result is the same.
TEST(TG34Decode, DecodingAheadNeverUsesAStreamClosedBetweenStrips) {
    ImageEncodeOptions options;
    options.levels = 3;
    options.subblock = 16;
    const SourceImage image = makeTestImage(301, 203, 3, 255, 5);
    const EncodedImage encoded = encode(image, options);
    for (int32_t strip : {1, 7, 40}) {
        Logged file(encoded);
        ASSERT_EQ(file.open(), 0);
        file.reader->setNumThreads(8);
        ASSERT_EQ(file.reader->setStripHeight(strip), 0);
        for (int32_t c : {0, 1}) {
            std::vector<WPlane> got;
            ASSERT_EQ(decode(*file.reader, wholeScene(301, 203, c), got), 0) << strip;
            EXPECT_TRUE(got == expectedDecode(encoded, c)) << strip << " " << c;
        }
        EXPECT_GT(file.log->closes.load(), 203 / strip) << strip;
        EXPECT_EQ(file.log->usedWhileClosed.load(), 0) << strip;
    }
}

// The command line writes a file and its references; the file decodes to
// them at every magnification.
TEST(TG34Decode, CommandLineWritesFileAndReferences) {
    const std::filesystem::path dir = qxtest::makeScratchDir("tg34-cli");
    const SourceImage image = makeTestImage(41, 33, 3, 65535, 11);
    std::string error;
    ASSERT_TRUE(writePnm((dir / "in.ppm").string(), image.planes, 65535, error)) << error;
    const std::string in = (dir / "in.ppm").string(), out = (dir / "out.trv").string(),
                      refs = (dir / "refs").string();
    std::vector<std::string> args = {"torvo-encode", "--generation", "3", "--levels", "2",
                                     "--subblock", "8", "--ordering", "simple", "--layout",
                                     "data-first", "--colour", "yiq", "--drop-planes", "2",
                                     "--geo", "1,2,3,4", "--reference", refs, in, out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_TRUE(isImageEncodeCommand(int(argv.size()), argv.data()));
    ASSERT_EQ(runImageEncode(int(argv.size()), argv.data()), 0);

    EncodedImage encoded;
    std::ifstream file(out, std::ios::binary);
    encoded.file.bytes.assign(std::istreambuf_iterator<char>(file), {});
    encoded.info.imageId = 1;
    Opened o = open(encoded, 3);
    ASSERT_EQ(o.status, 0);
    for (int32_t k = 0; k <= 2; ++k) {
        SourceImage reference;
        ASSERT_TRUE(readPnm((dir / "refs" / ("mag-" + std::to_string(k) + ".ppm")).string(),
                            reference, error))
            << error;
        std::vector<WPlane> got;
        ASSERT_EQ(decode(*o.reader, wholeScene(41, 33, k), got), 0);
        EXPECT_TRUE(got == reference.planes) << k;
    }

    const struct {
        std::vector<std::string> args;
    } bad[] = {
        {{"torvo-encode", "--levels", "99", in, out}},
        {{"torvo-encode", "--ordering", "zigzag", in, out}},
        {{"torvo-encode", (dir / "missing.pgm").string(), out}},
        {{"torvo-encode", "--geo", "1,2,3", in, out}},
        {{"torvo-encode", in}},
    };
    for (auto b : bad) {
        std::vector<char*> v;
        for (std::string& a : b.args) v.push_back(a.data());
        EXPECT_NE(runImageEncode(int(v.size()), v.data()), 0);
    }
}

}  // namespace
