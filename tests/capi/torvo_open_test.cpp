// torvo_open_test.cpp - opening Torvo files through the C interface, by path
// and through a caller's callback stream: every generation the test encoders
// make answers its properties and decodes to the encoder's expected samples;
// every open failure answers its status and leaves the handle null; handles
// on several threads decode the same bytes as one after the other. Only the
// public header touches the library; the encoders just make the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qxi/qxic.h"
#include "support/TestPaths.h"
#include "support/torvo/TG2Embed.h"
#include "support/torvo/TG2Encoder.h"
#include "support/torvo/TorvoContainerEncoder.h"
#include "support/torvo/TorvoImageEncoder.h"
#include "support/torvo/TorvoMosaicEncoder.h"
#include "torvo/tg2_support.h"

namespace {

using namespace qxtest::torvo;
namespace fs = std::filesystem;

// ---- a caller's stream over bytes in memory, made of C callbacks

// One user-data word per stream. The library never says when a duplicate
// is gone, so the owner keeps every one until it dies.
struct MemSource {
    const std::vector<uint8_t>* bytes = nullptr;
    int64_t position = 0;
    bool open = false;
    bool eof = false;
    bool failSeek = false;   // every seek fails with 145011
    bool failReads = false;  // reads deliver nothing, without end of data
    class MemStreamOwner* owner = nullptr;
};

class MemStreamOwner {
public:
    MemSource* make(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sources.emplace_back();
        MemSource* s = &m_sources.back();
        s->bytes = &bytes;
        s->owner = this;
        return s;
    }

private:
    std::mutex m_lock;
    std::deque<MemSource> m_sources;  // stable addresses
};

extern "C" {
QXStatusCode memOpen(void* u) {
    auto* s = static_cast<MemSource*>(u);
    s->open = true;
    s->position = 0;
    s->eof = false;
    return 0;
}
QXStatusCode memClose(void* u) {
    static_cast<MemSource*>(u)->open = false;
    return 0;
}
uint32_t memRead(void* u, void* buffer, uint32_t count) {
    auto* s = static_cast<MemSource*>(u);
    if (s->failReads) return 0;
    const int64_t size = static_cast<int64_t>(s->bytes->size());
    const int64_t left = s->position < size ? size - s->position : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(left, count));
    if (n) std::memcpy(buffer, s->bytes->data() + s->position, n);
    s->position += n;
    s->eof = n < count;
    return n;
}
QXStatusCode memSeek(void* u, int64_t offset, int32_t origin) {
    auto* s = static_cast<MemSource*>(u);
    if (s->failSeek) return 145011;
    const int64_t base = origin == 2 ? 0 : origin == 3 ? s->position : static_cast<int64_t>(s->bytes->size());
    if (base + offset < 0) return 145011;
    s->position = base + offset;
    s->eof = false;
    return 0;
}
int64_t memTell(void* u) { return static_cast<MemSource*>(u)->position; }
uint8_t memIsEOF(void* u) { return static_cast<MemSource*>(u)->eof ? 1 : 0; }
uint8_t memIsOpen(void* u) { return static_cast<MemSource*>(u)->open ? 1 : 0; }
void* memDuplicate(void* u) {
    auto* s = static_cast<MemSource*>(u);
    return s->owner->make(*s->bytes);
}
}

struct StreamDeleter {
    void operator()(QXIOStreamInf* s) const { qx_ioCStreamDestroy(s); }
};
using StreamPtr = std::unique_ptr<QXIOStreamInf, StreamDeleter>;

// A stream over the bytes; `source` (optional) gets its first user word.
StreamPtr memoryStream(MemStreamOwner& owner, const std::vector<uint8_t>& bytes, MemSource** source = nullptr) {
    MemSource* s = owner.make(bytes);
    if (source) *source = s;
    return StreamPtr(qx_ioCallbackStreamCreate(memOpen, memClose, memRead, nullptr, memSeek, memTell,
                                               memIsEOF, memIsOpen, memDuplicate, s));
}

// ---- handles and decoding

struct HandleDeleter {
    void operator()(QXIImageHandle_* h) const { qxic_closeImage(h); }
};
using Handle = std::unique_ptr<QXIImageHandle_, HandleDeleter>;

enum class OpenBy { Path, Stream };

// An opened file: by path from a scratch copy (reopened around every access,
// so it stays until the handle is closed), or over its bytes in memory.
struct Opened {
    std::vector<uint8_t> bytes;
    MemStreamOwner owner;
    StreamPtr stream;  // outlives the handle (declared before it)
    Handle handle;
    QXStatusCode status = -1;
    fs::path dir;

    ~Opened() {
        handle.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
};

std::unique_ptr<Opened> openBytes(const std::vector<uint8_t>& bytes, OpenBy by) {
    auto o = std::make_unique<Opened>();
    o->bytes = bytes;
    QXIImageHandle h = nullptr;
    if (by == OpenBy::Path) {
        o->dir = qxtest::makeScratchDir("torvo_open");
        const fs::path path = o->dir / "image.trvo";
        EXPECT_TRUE(writeFile(path.string(), bytes));
        o->status = qxic_openTorvoImageFile(&h, path.string().c_str());
    } else {
        o->stream = memoryStream(o->owner, o->bytes);
        o->status = qxic_openTorvoImageStream(&h, o->stream.get());
    }
    o->handle.reset(h);
    return o;
}

uint32_t sampleBytes(int32_t type) {
    switch (type) {
        case 1: case 2: return 1;
        case 3: case 4: return 2;
        case 8: return 8;
        default: return 4;
    }
}

struct Decoded {
    QXStatusCode status = -1;
    uint32_t cols = 0, rows = 0;
    std::vector<std::vector<uint8_t>> planes;
    // Sample of band b as a double.
    double at(uint16_t b, uint32_t x, uint32_t y, int32_t type) const {
        const uint8_t* p = planes[b].data() + (size_t{y} * cols + x) * sampleBytes(type);
        switch (type) {
            case 1: return *p;
            case 3: { uint16_t v; std::memcpy(&v, p, 2); return v; }
            case 4: { int16_t v; std::memcpy(&v, p, 2); return v; }
            case 7: { float v; std::memcpy(&v, p, 4); return v; }
            default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        }
    }
};

Decoded decode(QXIImageHandle h, double x, double y, double w, double hgt, double mag) {
    Decoded d;
    d.cols = static_cast<uint32_t>(std::floor(x + w + 0.5) - std::floor(x + 0.5));
    d.rows = static_cast<uint32_t>(std::floor(y + hgt + 0.5) - std::floor(y + 0.5));
    const uint16_t bands = qxic_getNumBands(h);
    const uint32_t size = sampleBytes(qxic_getDataType(h));
    std::vector<void*> pointers;
    for (uint16_t b = 0; b < bands; ++b) {
        d.planes.emplace_back(size_t{d.cols} * d.rows * size + 1, 0xCD);
        pointers.push_back(d.planes.back().data());
    }
    d.status = qxic_decode(h, x, y, w, hgt, mag, pointers.data());
    return d;
}

Decoded decodeWhole(QXIImageHandle h, double mag) {
    uint32_t w = 0, hh = 0;
    if (qxic_getDimsAtMag(h, mag, &w, &hh) != 0) return {};
    return decode(h, 0, 0, w, hh, mag);
}

double magOfLevel(int32_t level) { return std::ldexp(1.0, -level); }

// ---- generations 3 and 4

struct Tg34Case {
    const char* name;
    uint8_t generation;
    uint32_t width, height;
    uint16_t bands;
    uint32_t maxValue;
    uint8_t levels;
    uint16_t subblock;
    uint8_t ordering;
    uint8_t layout;
    uint32_t dropPlanes;
};

const Tg34Case kTg34Cases[] = {
    {"Gen4RgbPipe", 4, 70, 45, 3, 255, 3, 32, 1, 0, 0},
    {"Gen3GrayWideSimple", 3, 96, 33, 1, 65535, 2, 16, 5, 2, 0},
    {"Gen4TwoBandsRasterBlocks", 4, 41, 66, 2, 255, 4, 16, 1, 3, 0},
    {"Gen4LossyRgb", 4, 64, 64, 3, 255, 3, 64, 1, 0, 3},
};

struct Tg34Param {
    Tg34Case c;
    OpenBy by;
};

class TorvoOpenTg34 : public ::testing::TestWithParam<Tg34Param> {
protected:
    static EncodedImage encodeCase(const Tg34Case& c, SourceImage& source) {
        source = makeTestImage(c.width, c.height, c.bands, c.maxValue, c.width * 7 + c.bands);
        ImageEncodeOptions options;
        options.generation = c.generation;
        options.levels = c.levels;
        options.subblock = c.subblock;
        options.ordering = c.ordering;
        options.layout = c.layout;
        options.dropPlanes = c.dropPlanes;
        options.geo = std::array<double, 4>{500000.5, 4200000.25, 2.5, -2.5};
        EncodedImage encoded;
        std::string error;
        EXPECT_TRUE(encodeImage(source, options, encoded, error)) << error;
        return encoded;
    }
};

TEST_P(TorvoOpenTg34, PropertiesAndEveryLevelMatchTheEncoder) {
    const Tg34Case& c = GetParam().c;
    SourceImage source;
    const EncodedImage encoded = encodeCase(c, source);
    auto o = openBytes(encoded.file.bytes, GetParam().by);
    ASSERT_EQ(o->status, 0);
    QXIImageHandle h = o->handle.get();
    EXPECT_EQ(qxic_getWidth(h), c.width);
    EXPECT_EQ(qxic_getHeight(h), c.height);
    EXPECT_EQ(qxic_getNumBands(h), c.bands);
    EXPECT_EQ(qxic_getDataType(h), c.maxValue > 255 ? 3 : 1);
    EXPECT_EQ(qxic_getColorSpace(h), c.bands == 3 ? 0x301 : c.bands == 1 ? 0x101 : 0xFF01);
    EXPECT_DOUBLE_EQ(qxic_getMinMagnification(h), magOfLevel(c.levels));
    EXPECT_GE(qxic_getMaxMagnification(h), 1.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXOrigin(h), 500000.5);
    EXPECT_DOUBLE_EQ(qxic_getGeoYOrigin(h), 4200000.25);
    EXPECT_DOUBLE_EQ(qxic_getGeoXResolution(h), 2.5);
    EXPECT_DOUBLE_EQ(qxic_getGeoYResolution(h), -2.5);

    const int32_t type = qxic_getDataType(h);
    for (int32_t level = 0; level <= c.levels; ++level) {
        SCOPED_TRACE(level);
        const std::vector<WPlane> want = expectedDecode(encoded, level);
        const Decoded d = decodeWhole(h, magOfLevel(level));
        ASSERT_EQ(d.status, 0);
        ASSERT_EQ(d.cols, want[0].width);
        ASSERT_EQ(d.rows, want[0].height);
        int bad = 0;
        for (uint16_t b = 0; b < c.bands; ++b)
            for (uint32_t y = 0; y < d.rows; ++y)
                for (uint32_t x = 0; x < d.cols; ++x) {
                    const double expected = want[b].at(x, y);
                    if (d.at(b, x, y, type) != expected) ++bad;
                    // Lossless at full size: the input itself.
                    if (level == 0 && c.dropPlanes == 0 && d.at(b, x, y, type) != source.planes[b].at(x, y)) ++bad;
                }
        EXPECT_EQ(bad, 0);
    }
    // A window equals the same part of the whole decode.
    const Decoded whole = decodeWhole(h, 1.0);
    const Decoded part = decode(h, 7, 5, 20, 17, 1.0);
    ASSERT_EQ(part.status, 0);
    for (uint16_t b = 0; b < c.bands; ++b)
        for (uint32_t y = 0; y < part.rows; ++y)
            for (uint32_t x = 0; x < part.cols; ++x)
                ASSERT_EQ(part.at(b, x, y, type), whole.at(b, x + 7, y + 5, type));
}

std::vector<Tg34Param> tg34Params() {
    std::vector<Tg34Param> v;
    for (const Tg34Case& c : kTg34Cases) {
        v.push_back({c, OpenBy::Path});
        v.push_back({c, OpenBy::Stream});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Files, TorvoOpenTg34, ::testing::ValuesIn(tg34Params()),
                         [](const ::testing::TestParamInfo<Tg34Param>& info) {
                             return std::string(info.param.c.name) +
                                    (info.param.by == OpenBy::Path ? "ByPath" : "ByStream");
                         });

// ---- generation 2, alone and embedded in a generation-3/4 file

struct Tg2File {
    Image image;
    TG2EncodeOptions options;
    TG2EncodeReport report;
    std::vector<uint8_t> bytes;
};

Tg2File makeTg2(uint16_t bands) {
    Tg2File f;
    f.image = tg2test::smoothImage(45, 38, bands, QXI_DATATYPE_UINT8);
    f.options.levels = 3;
    f.options.textTags = {{"TEST::Comment", "generation two"}};
    EXPECT_TRUE(encodeTG2(f.image, f.options, f.bytes, &f.report)) << f.report.error;
    return f;
}

// Samples further than rounding from the reference decoder, at a level.
int tg2Mismatches(QXIImageHandle h, const Tg2File& f, int32_t level) {
    const Decoded d = decodeWhole(h, magOfLevel(level));
    if (d.status != 0) return -1;
    const auto ref = tg2test::refConvert(
        tg2test::refDecodeLevel(f.report, f.options, f.image.width, f.image.height, f.image.bands, level,
                                !f.options.noDither),
        QXI_DATATYPE_UINT8);
    if (d.cols != ref[0].w || d.rows != ref[0].h) return -2;
    int bad = 0;
    for (uint16_t b = 0; b < f.image.bands; ++b)
        for (uint32_t y = 0; y < d.rows; ++y)
            for (uint32_t x = 0; x < d.cols; ++x)
                if (std::fabs(d.at(b, x, y, 1) - ref[b].at(x, y)) > 1.0) ++bad;
    return bad;
}

class TorvoOpenTg2 : public ::testing::TestWithParam<std::tuple<bool, OpenBy>> {};

TEST_P(TorvoOpenTg2, DecodesWithinTheReferenceAtEveryLevel) {
    const auto [embedded, by] = GetParam();
    const Tg2File f = makeTg2(3);
    std::vector<uint8_t> bytes = f.bytes;
    if (embedded) {
        uint64_t payloadOffset = 0;
        ASSERT_EQ(embedTG2Image(f.bytes, 9, bytes, payloadOffset), 0);
    }
    auto o = openBytes(bytes, by);
    ASSERT_EQ(o->status, 0);
    QXIImageHandle h = o->handle.get();
    EXPECT_EQ(qxic_getWidth(h), 45u);
    EXPECT_EQ(qxic_getHeight(h), 38u);
    EXPECT_EQ(qxic_getNumBands(h), 3);
    EXPECT_EQ(qxic_getDataType(h), 1);
    EXPECT_EQ(qxic_getColorSpace(h), 0x301);
    EXPECT_DOUBLE_EQ(qxic_getMinMagnification(h), 0.125);
    bool comment = false;
    for (uint32_t i = 0; i < qxic_getNumMetadataRecords(h); ++i) {
        const char* tag;
        int32_t type;
        uint32_t numDims;
        const uint32_t* dims;
        const void* data;
        ASSERT_EQ(qxic_getMetadataRecord(h, i, &tag, &type, &numDims, &dims, &data), 0);
        // A text record's data is one text pointer per element.
        if (std::strcmp(tag, "TEST::Comment") == 0 && type == 11)
            comment = std::strcmp(static_cast<const char* const*>(data)[0], "generation two") == 0;
    }
    EXPECT_TRUE(comment);
    for (int32_t level = 0; level <= 3; ++level) EXPECT_EQ(tg2Mismatches(h, f, level), 0) << level;
}

INSTANTIATE_TEST_SUITE_P(Files, TorvoOpenTg2,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(OpenBy::Path, OpenBy::Stream)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Embedded" : "Plain") +
                                    (std::get<1>(info.param) == OpenBy::Path ? "ByPath" : "ByStream");
                         });

// ---- composites: several images shown as one

struct MosaicCase {
    const char* name;
    uint8_t generation;
    uint32_t tileWidth, tileHeight, overlap;
    bool overview;
};

const MosaicCase kMosaicCases[] = {
    {"Gen4Grid", 4, 32, 24, 0, false},
    {"Gen3Grid", 3, 32, 24, 0, false},
    {"Gen4Overlap", 4, 36, 28, 4, false},
    {"Gen4Overview", 4, 32, 24, 0, true},
};

struct MosaicParam {
    MosaicCase c;
    OpenBy by;
};

EncodedMosaic encodeMosaicCase(const MosaicCase& c, const SourceImage& source) {
    MosaicEncodeOptions options;
    options.tileWidth = c.tileWidth;
    options.tileHeight = c.tileHeight;
    options.overlap = c.overlap;
    options.overview = c.overview;
    options.geo = {1000.0, 2000.0, 0.5, -0.5};
    options.image.generation = c.generation;
    options.image.levels = 2;
    options.image.subblock = 16;
    EncodedMosaic mosaic;
    std::string error;
    EXPECT_TRUE(encodeMosaic(source, options, mosaic, error)) << error;
    return mosaic;
}

class TorvoOpenComposite : public ::testing::TestWithParam<MosaicParam> {};

TEST_P(TorvoOpenComposite, ShowsTheTilesAsOneImage) {
    const MosaicCase& c = GetParam().c;
    const SourceImage source = makeTestImage(64, 48, 3, 255, 21);
    const EncodedMosaic mosaic = encodeMosaicCase(c, source);
    auto o = openBytes(mosaic.file.bytes, GetParam().by);
    ASSERT_EQ(o->status, 0);
    QXIImageHandle h = o->handle.get();
    // The overview image is no tile: the composite is the input's size.
    EXPECT_EQ(qxic_getWidth(h), 64u);
    EXPECT_EQ(qxic_getHeight(h), 48u);
    EXPECT_EQ(qxic_getNumBands(h), 3);
    EXPECT_EQ(qxic_getDataType(h), 1);
    EXPECT_DOUBLE_EQ(qxic_getGeoXOrigin(h), 1000.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYOrigin(h), 2000.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXResolution(h), 0.5);
    EXPECT_DOUBLE_EQ(qxic_getGeoYResolution(h), -0.5);

    // Lossless tiles of one input: the whole decode is the input, wherever
    // tiles overlap.
    const Decoded whole = decodeWhole(h, 1.0);
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(whole.cols, 64u);
    int bad = 0;
    for (uint16_t b = 0; b < 3; ++b)
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                if (whole.at(b, x, y, 1) != source.planes[b].at(x, y)) ++bad;
    EXPECT_EQ(bad, 0);

    // Below full size, without overlap: each tile's own expected decode in
    // its place (the tiles start on multiples of 2).
    if (c.overlap == 0 && !c.overview) {
        const Decoded half = decodeWhole(h, 0.5);
        ASSERT_EQ(half.status, 0);
        ASSERT_EQ(half.cols, 32u);
        ASSERT_EQ(half.rows, 24u);
        bad = 0;
        for (const MosaicImage& tile : mosaic.tiles) {
            const std::vector<WPlane> want = expectedDecode(tile.encoded, 1);
            for (uint16_t b = 0; b < 3; ++b)
                for (uint32_t y = 0; y < want[b].height; ++y)
                    for (uint32_t x = 0; x < want[b].width; ++x)
                        if (half.at(b, tile.column / 2 + x, tile.row / 2 + y, 1) != want[b].at(x, y)) ++bad;
        }
        EXPECT_EQ(bad, 0);
    }
    // Every magnification down to the smallest decodes whole.
    for (double mag = 1.0; mag >= qxic_getMinMagnification(h); mag /= 2) {
        uint32_t w = 0, hh = 0;
        ASSERT_EQ(qxic_getDimsAtMag(h, mag, &w, &hh), 0);
        EXPECT_EQ(decodeWhole(h, mag).status, 0) << mag;
        EXPECT_EQ(decode(h, w / 4.0, hh / 3.0, w / 2.0, hh / 2.0, mag).status, 0) << mag;
    }
}

std::vector<MosaicParam> mosaicParams() {
    std::vector<MosaicParam> v;
    for (const MosaicCase& c : kMosaicCases) {
        v.push_back({c, OpenBy::Path});
        v.push_back({c, OpenBy::Stream});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Files, TorvoOpenComposite, ::testing::ValuesIn(mosaicParams()),
                         [](const ::testing::TestParamInfo<MosaicParam>& info) {
                             return std::string(info.param.c.name) +
                                    (info.param.by == OpenBy::Path ? "ByPath" : "ByStream");
                         });

// ---- failures

std::vector<uint8_t> header(uint8_t major, uint8_t minor = 0, uint8_t tweak = 0, uint8_t letter = 'a') {
    return {'t', 'r', 'v', 'o', major, minor, tweak, letter};
}

std::vector<uint8_t> containerBytes(const ContainerSpec& spec) {
    EncodedFile file;
    EXPECT_EQ(encodeContainer(spec, file), 0);
    return file.bytes;
}

struct FailureCase {
    const char* name;
    std::vector<uint8_t> bytes;
    QXStatusCode status;
};

std::vector<FailureCase> failureCases() {
    std::vector<FailureCase> v;
    v.push_back({"Empty", {}, 50607});
    v.push_back({"SevenBytes", {'t', 'r', 'v', 'o', 3, 4, 0}, 50607});
    v.push_back({"NoMagic", {'T', 'R', 'V', 'O', 3, 4, 0, 'a', 0, 0}, 50607});
    v.push_back({"MajorFive", header(5), 50614});
    v.push_back({"MajorZero", header(0), 50614});
    v.push_back({"MajorFourIsLidar", header(4), 50617});
    {
        ContainerSpec none;  // a valid container that lists no image
        v.push_back({"NoImage", containerBytes(none), 3});
    }
    {
        ContainerSpec onlyOverview;
        EncoderImage image;
        image.info = makeImageInfo(4, 16, 16, 1, 1, 16);
        onlyOverview.images.push_back(image);
        onlyOverview.overviewId = 4;
        // Its plane-index estimate fails (no plane set): that status passes through.
        v.push_back({"EstimateFailurePassesThrough", containerBytes(onlyOverview), 2010});
    }
    return v;
}

class TorvoOpenFailure : public ::testing::TestWithParam<std::tuple<FailureCase, OpenBy>> {};

TEST_P(TorvoOpenFailure, AnswersItsStatusAndLeavesTheHandleNull) {
    const auto& [c, by] = GetParam();
    auto o = openBytes(c.bytes, by);
    EXPECT_EQ(o->status, c.status);
    EXPECT_EQ(o->handle.get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, TorvoOpenFailure,
                         ::testing::Combine(::testing::ValuesIn(failureCases()),
                                            ::testing::Values(OpenBy::Path, OpenBy::Stream)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == OpenBy::Path ? "ByPath" : "ByStream");
                         });

TEST(TorvoOpenFailures, MissingFileNamesThePath) {
    ASSERT_EQ(initializeStatusStrings(), 0);
    const std::string path = (qxtest::makeScratchDir("torvo_open") / "no such file.trvo").string();
    QXIImageHandle h = reinterpret_cast<QXIImageHandle>(&h);  // must be overwritten
    EXPECT_EQ(qxic_openTorvoImageFile(&h, path.c_str()), 50613);
    EXPECT_EQ(h, nullptr);
    const std::string text = getLastStatusString(50613);
    EXPECT_NE(text.find(path), std::string::npos) << text;
    // A directory is no file either.
    h = reinterpret_cast<QXIImageHandle>(&h);
    EXPECT_EQ(qxic_openTorvoImageFile(&h, fs::path(path).parent_path().string().c_str()), 50613);
    EXPECT_EQ(h, nullptr);
}

TEST(TorvoOpenFailures, NullArguments) {
    QXIImageHandle h = nullptr;
    EXPECT_EQ(qxic_openTorvoImageFile(nullptr, "x.trvo"), 52001);
    EXPECT_EQ(qxic_openTorvoImageStream(nullptr, nullptr), 52001);
    // A null path or stream leaves the out handle untouched.
    QXIImageHandle sentinel = reinterpret_cast<QXIImageHandle>(&h);
    h = sentinel;
    EXPECT_EQ(qxic_openTorvoImageFile(&h, nullptr), 52001);
    EXPECT_EQ(h, sentinel);
    EXPECT_EQ(qxic_openTorvoImageStream(&h, nullptr), 52001);
    EXPECT_EQ(h, sentinel);
}

TEST(TorvoOpenFailures, StreamErrorsBeforeTheOpenPassThrough) {
    const std::vector<uint8_t> bytes = makeTg2(1).bytes;
    MemStreamOwner owner;
    MemSource* source = nullptr;
    StreamPtr stream = memoryStream(owner, bytes, &source);
    QXIImageHandle h = nullptr;
    source->failSeek = true;
    EXPECT_EQ(qxic_openTorvoImageStream(&h, stream.get()), 145011);
    EXPECT_EQ(h, nullptr);
    // Short reads that are not the end of the data: never a success.
    source->failSeek = false;
    source->failReads = true;
    EXPECT_NE(qxic_openTorvoImageStream(&h, stream.get()), 0);
    EXPECT_EQ(h, nullptr);
    // The same stream opens once it works.
    source->failReads = false;
    ASSERT_EQ(qxic_openTorvoImageStream(&h, stream.get()), 0);
    EXPECT_EQ(qxic_getWidth(h), 45u);
    qxic_closeImage(h);
}

TEST(TorvoOpenFailures, DecodeRequestsOutsideTheImage) {
    SourceImage source = makeTestImage(32, 32, 1, 255, 3);
    ImageEncodeOptions options;
    options.levels = 2;
    EncodedImage encoded;
    std::string error;
    ASSERT_TRUE(encodeImage(source, options, encoded, error)) << error;
    auto o = openBytes(encoded.file.bytes, OpenBy::Stream);
    ASSERT_EQ(o->status, 0);
    EXPECT_EQ(decode(o->handle.get(), 0, 0, 4, 4, 0.125).status, 50015);
    EXPECT_EQ(decode(o->handle.get(), 30, 30, 4, 4, 1.0).status, 50014);
    EXPECT_EQ(qxic_decode(o->handle.get(), 0, 0, 4, 4, 1.0, nullptr), 52001);
}

// ---- several handles at once

TEST(TorvoOpenThreads, ConcurrentHandlesDecodeTheSameBytesAsSequentialOnes) {
    SourceImage source = makeTestImage(150, 110, 3, 255, 11);
    ImageEncodeOptions options;
    options.levels = 3;
    options.subblock = 32;
    EncodedImage encoded;
    std::string error;
    ASSERT_TRUE(encodeImage(source, options, encoded, error)) << error;
    const Tg2File tg2 = makeTg2(3);
    const EncodedMosaic mosaic = encodeMosaicCase({"Grid", 4, 64, 48, 0, true}, source);

    struct Job {
        const std::vector<uint8_t>* bytes;
        OpenBy by;
    };
    const std::vector<Job> jobs = {{&encoded.file.bytes, OpenBy::Stream}, {&encoded.file.bytes, OpenBy::Path},
                                   {&tg2.bytes, OpenBy::Stream},           {&encoded.file.bytes, OpenBy::Stream},
                                   {&tg2.bytes, OpenBy::Path},             {&encoded.file.bytes, OpenBy::Path},
                                   {&mosaic.file.bytes, OpenBy::Stream},   {&mosaic.file.bytes, OpenBy::Path}};
    // Every job decodes a few scenes at several magnifications.
    auto run = [](const Job& job) {
        std::vector<std::vector<uint8_t>> out;
        auto o = openBytes(*job.bytes, job.by);
        if (o->status != 0) return out;
        for (double mag : {1.0, 0.5, 0.25}) {
            for (int i = 0; i < 3; ++i) {
                uint32_t w = 0, h = 0;
                qxic_getDimsAtMag(o->handle.get(), mag, &w, &h);
                const Decoded d = decode(o->handle.get(), i * w / 5.0, i * h / 7.0, w / 2.0, h / 2.0, mag);
                out.push_back({static_cast<uint8_t>(d.status)});
                for (const auto& p : d.planes) out.push_back(p);
            }
        }
        return out;
    };
    std::vector<std::vector<std::vector<uint8_t>>> sequential, concurrent(jobs.size());
    for (const Job& job : jobs) sequential.push_back(run(job));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i) threads.emplace_back([&, i] { concurrent[i] = run(jobs[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_FALSE(sequential[i].empty()) << i;
        EXPECT_EQ(concurrent[i], sequential[i]) << i;
    }
}

}  // namespace
