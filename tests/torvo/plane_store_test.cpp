// plane_store_test.cpp - plane sets written by the test encoder come back
// through the plane source, store and client byte for byte: every ordering,
// layout, memory model and header form, 1, 3 and 4 bands, several levels and
// subblock sizes, tiny coarsest levels, coded regions away from the origin.
// Also: full and partial indexes agree, the memory model and stream-buffer
// variables, band selection, and the coded region of a subblock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamUtils.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/torvo/TorvoContainerEncoder.h"
#include "support/torvo/TorvoPlaneSetEncoder.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3ImageSource.h"
#include "torvo/TG3PlaneReader.h"
#include "torvo/TG3PlaneSource.h"
#include "torvo/TG3PlaneStore.h"
#include "torvo/TG3PlanesetPacket.h"
#include "torvo/TG3Subblock.h"

namespace {

using namespace qxtest::torvo;

// Present planes compared by expectRoundTrip, so that a test can tell that
// it compared something.
size_t g_comparedPlanes = 0;

// Sets or clears an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

struct Shape {
    uint32_t width, height;
    uint8_t levels;
    uint16_t bands, subblock;
};

// Random planes: some subblocks empty, runs of every length, empty and raw
// data planes.
SubblockPlanes randomPlanes(const TG3ImageInfo& info, uint32_t seed) {
    std::mt19937 rng(seed);
    SubblockPlanes planes = emptyPlanes(info);
    const uint32_t perSubblock = uint32_t{info.bands} * 32;
    for (auto& subband : planes)
        for (auto& sb : subband) {
            const uint32_t kind = rng() % 8;
            if (kind == 0) continue;  // nothing stored
            sb.resize(perSubblock);
            for (uint32_t p = 0; p < perSubblock; ++p) {
                const bool dense = kind == 1;  // every plane present
                EncPlane& e = sb[p];
                e.present = dense || rng() % 3 == 0;
                if (!e.present) continue;
                e.raw = rng() % 4 == 0;
                e.data.resize(rng() % 5 == 0 ? 0 : rng() % 40);
                for (uint8_t& b : e.data) b = static_cast<uint8_t>(rng());
                e.value = static_cast<uint16_t>(rng());
                e.tag = rng();
            }
        }
    return planes;
}

struct Built {
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3FileSimpleContainer> container;
    std::unique_ptr<TG3FileSimpleImageSource> image;
    std::unique_ptr<TG3FileSimplePlaneSource> planes;
    QXStatusCode status = -1;
};

// A file with the image and its plane set, opened through the plane source.
Built build(const TG3ImageInfo& info, const std::vector<uint8_t>& payload,
            const PlaneSetOptions& options, TG3MemoryModel preset, bool keepOpen = true,
            PacketLayout layout = PacketLayout::Library) {
    ContainerSpec spec;
    spec.layout = layout;
    EncoderImage image;
    image.info = info;
    spec.images.push_back(image);
    spec.extraPackets.push_back(planeSetPacket(info.imageId, options, payload));
    EncodedFile file;
    Built b;
    if (encodeContainer(spec, file) != 0) return b;
    b.stream = qxtest::memoryStreamOf(file.bytes);
    b.container = std::make_unique<TG3FileSimpleContainer>(b.stream.get(), keepOpen);
    b.status = b.container->open();
    if (b.status != 0) return b;
    b.image = std::make_unique<TG3FileSimpleImageSource>(b.container.get(), info.imageId);
    b.status = b.image->load();
    if (b.status != 0) return b;
    b.planes = std::make_unique<TG3FileSimplePlaneSource>(b.image.get(), preset);
    b.status = b.planes->load();
    return b;
}

// Fetches every subblock through a client and compares it with the planes
// written, for the selected bands.
void expectRoundTrip(TG3FileSimplePlaneSource& source, const SubblockPlanes& planes,
                     const std::vector<uint16_t>& selected, const std::string& what) {
    auto client = source.newClient();
    ASSERT_TRUE(client) << what;
    const TG3ImageInfo& info = *source.getImageInfo();
    TG3BandBitSet& bands = client->getBandSelection();
    bands.clearAll();
    for (uint16_t b : selected) bands.set(b);
    ASSERT_EQ(client->beginAccess(), 0);
    TG3Subblock sb;
    for (uint32_t k = 0; k < info.subbands.size(); ++k) {
        for (uint32_t i = 0; i < planes[k].size(); ++i) {
            ASSERT_EQ(sb.setGeometry(info, k, i, bands.count()), 0);
            ASSERT_EQ(client->readSubblockPlanes(k, i, sb.planes()), 0) << what << " " << k << "/" << i;
            const auto& expected = planes[k][i];
            for (size_t j = 0; j < selected.size(); ++j) {
                for (uint32_t p = 0; p < 32; ++p) {
                    const TG3PlaneRecord& r = sb.planes()[32 * j + p];
                    const uint32_t plane = 32u * selected[j] + p;
                    const bool present = !expected.empty() && expected[plane].present;
                    ASSERT_EQ(r.present(), present) << what << " subband " << k << " subblock " << i
                                                    << " plane " << plane;
                    if (!present) continue;
                    ++g_comparedPlanes;
                    const EncPlane& e = expected[plane];
                    ASSERT_EQ(r.length, e.data.size());
                    if (!e.data.empty()) {
                        ASSERT_TRUE(r.data);
                        ASSERT_EQ(std::vector<uint8_t>(r.data, r.data + r.length), e.data) << what;
                    }
                    ASSERT_EQ((r.flags & TG3PlaneRecord::kRaw) != 0, e.raw);
                    if (info.planeValue) EXPECT_EQ(r.value, e.value);
                    if (info.planeTagWidth == 4) EXPECT_EQ(r.tag, e.tag);
                    if (info.planeTagWidth == 1) EXPECT_EQ(r.tag, e.tag & 0xFF);
                }
            }
            bool stored = false;
            for (const EncPlane& e : expected) stored = stored || e.present;
            EXPECT_EQ(client->hasStoredPlanes(k, i, i), stored) << what;
        }
    }
    EXPECT_EQ(client->endAccess(), 0);
}

struct Combo {
    uint8_t ordering;
    uint8_t layout;
    TG3MemoryModel model;
    bool wide;
    bool padded;
    RunSplit split;
};

std::string name(const Combo& c, const Shape& s) {
    return "order " + std::to_string(c.ordering) + " layout " + std::to_string(c.layout) +
           " model " + std::to_string(c.model) + (c.wide ? " wide" : " narrow") +
           (c.padded ? " padded" : "") + " split " + std::to_string(static_cast<int>(c.split)) +
           " " + std::to_string(s.width) + "x" + std::to_string(s.height) + " L" +
           std::to_string(s.levels) + " B" + std::to_string(s.bands) + " S" +
           std::to_string(s.subblock);
}

TEST(PlaneStore, RoundTripsEveryOrderingLayoutModelAndHeaderForm) {
    const Shape shapes[] = {
        {37, 29, 2, 1, 8},   // short last rows
        {64, 4, 3, 3, 8},    // one coefficient high at the coarsest levels
        {100, 70, 4, 4, 16},
        {5, 3, 1, 3, 2},
        {1, 1, 3, 1, 4},     // every level but one empty
    };
    uint32_t seed = 1;
    g_comparedPlanes = 0;
    for (uint8_t ordering : {1, 5})
        for (uint8_t layout : {0, 2, 3})
            for (TG3MemoryModel model : {TG3MemoryModelFull, TG3MemoryModelPartial})
                for (bool wide : {false, true}) {
                    const Combo c{ordering, layout, model, wide, seed % 3 == 0,
                                  static_cast<RunSplit>(seed % 3)};
                    for (const Shape& s : shapes) {
                        ++seed;
                        TG3ImageInfo info = makeImageInfo(7, s.width, s.height, s.levels, s.bands,
                                                          s.subblock);
                        info.planeValue = seed % 2 == 0;
                        info.planeTag = seed % 3 != 0;
                        info.planeTagWidth = info.planeTag ? (seed % 2 ? 4 : 1) : 0;
                        const SubblockPlanes planes = randomPlanes(info, seed);
                        PlaneSetOptions options;
                        options.ordering = ordering;
                        options.layout = layout;
                        options.wideHeaders = wide;
                        options.paddedHeaders = c.padded;
                        options.runSplit = c.split;
                        options.blocks = 1 + seed % 3;
                        options.keyA = seed % 2 ? 300 : 0;  // moves the 32-bit offset origin
                        const auto payload = encodePlaneSet(info, planes, options);
                        // Alternate stream use and the stream-buffer switch.
                        EnvGuard buffers("TG3_USE_STREAM_BUFFERS", seed % 2 ? "" : nullptr);
                        EnvGuard env("QX_TG3_MEMORY_MODEL", nullptr);
                        Built b = build(info, payload, options, model, seed % 4 != 0,
                                        seed % 5 == 0 ? PacketLayout::Wide : PacketLayout::Library);
                        const std::string what = name(c, s);
                        ASSERT_EQ(b.status, 0) << what;
                        const bool partial = model == TG3MemoryModelPartial && ordering == 1 &&
                                             layout == 2;
                        EXPECT_EQ(b.planes->getMemoryModel(),
                                  partial ? TG3MemoryModelPartial : TG3MemoryModelFull)
                            << what;
                        std::vector<uint16_t> all;
                        for (uint16_t band = 0; band < s.bands; ++band) all.push_back(band);
                        expectRoundTrip(*b.planes, planes, all, what);
                        if (s.bands == 3) expectRoundTrip(*b.planes, planes, {0, 2}, what + " bands 0,2");
                        if (HasFatalFailure()) return;
                    }
                }
    EXPECT_GT(g_comparedPlanes, 10000u);
}

// A coded region that does not start at 0, at level 0 and at a coarser
// crop level: the crop is written in the image header and must not move any
// subblock's planes.
TEST(PlaneStore, RoundTripsWithCodedRegionAwayFromOrigin) {
    struct Crop {
        int32_t x0, y0, x1, y1;
        uint8_t levels;
    };
    const Crop crops[] = {{21, 10, 83, 61, 0}, {9, 5, 40, 30, 1}, {33, 17, 98, 68, 2}};
    uint32_t seed = 500;
    g_comparedPlanes = 0;
    for (const Crop& crop : crops)
        for (uint8_t ordering : {1, 5})
            for (uint8_t layout : {0, 2, 3})
                for (TG3MemoryModel model : {TG3MemoryModelFull, TG3MemoryModelPartial}) {
                    ++seed;
                    TG3ImageInfo info = makeImageInfo(7, 100, 70, 3, 3, 8);
                    info.cropX0 = crop.x0;
                    info.cropY0 = crop.y0;
                    info.cropX1 = crop.x1;
                    info.cropY1 = crop.y1;
                    info.cropLevels = crop.levels;
                    info.cropped = true;
                    info.planeValue = seed % 2 == 0;
                    info.planeTag = true;
                    info.planeTagWidth = 4;
                    const SubblockPlanes planes = randomPlanes(info, seed);
                    PlaneSetOptions options;
                    options.ordering = ordering;
                    options.layout = layout;
                    options.wideHeaders = seed % 2 == 1;
                    options.blocks = 1 + seed % 3;
                    const auto payload = encodePlaneSet(info, planes, options);
                    EnvGuard buffers("TG3_USE_STREAM_BUFFERS", nullptr);
                    EnvGuard env("QX_TG3_MEMORY_MODEL", nullptr);
                    Built b = build(info, payload, options, model);
                    const std::string what = "crop " + std::to_string(crop.x0) + "," +
                                             std::to_string(crop.y0) + " L" +
                                             std::to_string(crop.levels) + " order " +
                                             std::to_string(ordering) + " layout " +
                                             std::to_string(layout) + " model " +
                                             std::to_string(model);
                    ASSERT_EQ(b.status, 0) << what;
                    const TG3ImageInfo& stored = *b.planes->getImageInfo();
                    ASSERT_TRUE(stored.cropped) << what;
                    ASSERT_EQ(stored.cropX0, crop.x0) << what;
                    ASSERT_EQ(stored.cropLevels, crop.levels) << what;
                    const bool partial = model == TG3MemoryModelPartial && ordering == 1 && layout == 2;
                    EXPECT_EQ(b.planes->getMemoryModel(),
                              partial ? TG3MemoryModelPartial : TG3MemoryModelFull)
                        << what;
                    expectRoundTrip(*b.planes, planes, {0, 1, 2}, what);
                    expectRoundTrip(*b.planes, planes, {0, 2}, what + " bands 0,2");
                    if (HasFatalFailure()) return;
                }
    EXPECT_GT(g_comparedPlanes, 1000u);
}

// The store's table for a model, over an encoded plane set in memory.
struct DirectStore {
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3PlanesetPacket> packet;
    std::unique_ptr<TG3FilePlaneStore> store;
    std::unique_ptr<TG3FilePlaneReader> reader;
    QXStatusCode status = -1;
};

DirectStore directStore(const TG3ImageInfo& info, const std::vector<uint8_t>& payload,
                        bool wide, TG3MemoryModel model) {
    DirectStore d;
    d.stream = qxtest::memoryStreamOf(payload);
    d.packet = std::make_unique<TG3PlanesetPacket>(TG3PacketType(4, 0, 0, info.imageId, 0, wide));
    QXIOBigEndianAdapter in(d.stream.get());
    d.status = d.packet->read(in, payload.size());
    if (d.status != 0) return d;
    d.store = std::make_unique<TG3FilePlaneStore>(info, model);
    d.reader = createTG3PlaneReader(info, *d.packet, d.stream.get(), false, info.planeValue,
                                    info.planeTagWidth, true, false);
    d.status = d.store->createTables(*d.reader);
    return d;
}

TEST(PlaneStore, PartialAndFullIndexesAgree) {
    for (const Shape& s : {Shape{200, 131, 3, 3, 8}, Shape{64, 4, 3, 1, 8}, Shape{90, 90, 2, 4, 16}}) {
        TG3ImageInfo info = makeImageInfo(3, s.width, s.height, s.levels, s.bands, s.subblock);
        info.subblockOrdering = 1;
        info.planeLayout = 2;
        const SubblockPlanes planes = randomPlanes(info, s.width);
        PlaneSetOptions options;
        options.layout = 2;
        const auto payload = encodePlaneSet(info, planes, options);
        DirectStore full = directStore(info, payload, false, TG3MemoryModelFull);
        DirectStore partial = directStore(info, payload, false, TG3MemoryModelPartial);
        ASSERT_EQ(full.status, 0);
        ASSERT_EQ(partial.status, 0);
        EXPECT_LT(partial.store->getTable()->memoryBytes(), full.store->getTable()->memoryBytes());
        // Lookups in stored order, then backwards, so that scans restart.
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t k = 0; k < info.subbands.size(); ++k)
                for (uint32_t n = 0; n < planes[k].size(); ++n) {
                    const uint32_t i = pass == 0 ? n : static_cast<uint32_t>(planes[k].size()) - 1 - n;
                    bool f1 = false, f2 = false;
                    TG3PlaneKey k1, k2;
                    uint64_t h1 = 0, d1 = 0, h2 = 0, d2 = 0;
                    const TG3PlaneKey key = TG3PlaneKey::lookup(static_cast<uint8_t>(k), i);
                    ASSERT_EQ(full.store->getTable()->lookup(key, full.reader.get(), f1, k1, h1, d1), 0);
                    ASSERT_EQ(partial.store->getTable()->lookup(key, partial.reader.get(), f2, k2, h2, d2), 0);
                    ASSERT_EQ(f1, f2) << k << "/" << i;
                    if (!f1) continue;
                    EXPECT_EQ(k1.subblock, k2.subblock);
                    EXPECT_EQ(k1.band, k2.band);
                    EXPECT_EQ(k1.plane, k2.plane);
                    EXPECT_EQ(h1, h2);
                    EXPECT_EQ(d1, d2);
                }
    }
}

TEST(PlaneStore, EmptySubblocksAndEmptyRasterSet) {
    TG3ImageInfo info = makeImageInfo(3, 40, 40, 2, 2, 8);
    SubblockPlanes planes = emptyPlanes(info);
    PlaneSetOptions options;
    options.layout = 3;
    options.blocks = 0;
    Built b = build(info, encodePlaneSet(info, planes, options), options, TG3MemoryModelFull);
    ASSERT_EQ(b.status, 0);
    auto client = b.planes->newClient();
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->hasStoredPlanes(1, 0, 3));
    EXPECT_FALSE(client->hasStoredPlanes(1, 3, 0));
    expectRoundTrip(*b.planes, planes, {0, 1}, "empty raster set");
    TG3Subblock sb;
    ASSERT_EQ(sb.setGeometry(*b.planes->getImageInfo(), 0, 0, 2), 0);
    EXPECT_EQ(client->fetchSubblock(99, 0, sb.planes()), 2009);
    EXPECT_EQ(client->fetchSubblock(0, 1000, sb.planes()), 2009);
}

TEST(PlaneStore, RunFromLastPlaneOfABandOverTheNextBand) {
    TG3ImageInfo info = makeImageInfo(3, 16, 16, 0, 3, 16);  // one subblock, 96 planes
    SubblockPlanes planes = emptyPlanes(info);
    auto& sb = planes[0][0];
    sb.resize(96);
    for (uint32_t p : {0u, 1u, 30u, 64u, 95u}) {
        sb[p].present = true;
        sb[p].data = {static_cast<uint8_t>(p)};
    }
    for (uint8_t layout : {0, 2}) {
        PlaneSetOptions options;
        options.layout = layout;
        Built b = build(info, encodePlaneSet(info, planes, options), options, TG3MemoryModelFull);
        ASSERT_EQ(b.status, 0);
        expectRoundTrip(*b.planes, planes, {0, 1, 2}, "run over a band");
        expectRoundTrip(*b.planes, planes, {1}, "run over a band, band 1");
    }
}

TEST(MemoryModel, EnvironmentValues) {
    struct Case {
        const char* value;
        TG3MemoryModel expected;
    };
    const Case cases[] = {
        {"partial", TG3MemoryModelPartial}, {"partiality", TG3MemoryModelPartial},
        {"full", TG3MemoryModelFull},       {"fullest", TG3MemoryModelFull},
        {"default", TG3MemoryModelDefault}, {"Full", TG3MemoryModelFull},
        {"def", TG3MemoryModelFull},        {"", TG3MemoryModelFull},
        {"bogus", TG3MemoryModelFull},      {nullptr, TG3MemoryModelFull},
    };
    for (const Case& c : cases) {
        EnvGuard env("QX_TG3_MEMORY_MODEL", c.value);
        EXPECT_EQ(tg3MemoryModelFromEnvironment(TG3MemoryModelFull), c.expected)
            << (c.value ? c.value : "(unset)");
    }
    EnvGuard env("QX_TG3_MEMORY_MODEL", "Partial");
    EXPECT_EQ(tg3MemoryModelFromEnvironment(TG3MemoryModelDefault), TG3MemoryModelDefault);
}

TEST(MemoryModel, EnvironmentReachesThePlaneSource) {
    TG3ImageInfo info = makeImageInfo(3, 64, 64, 2, 1, 16);
    const SubblockPlanes planes = randomPlanes(info, 5);
    struct Case {
        uint8_t ordering, layout;
        const char* value;
        TG3MemoryModel expected;
    };
    const Case cases[] = {
        {1, 2, "partial", TG3MemoryModelPartial}, {5, 2, "partial", TG3MemoryModelFull},
        {1, 0, "partial", TG3MemoryModelFull},    {1, 3, "partial", TG3MemoryModelFull},
        {1, 2, "full", TG3MemoryModelFull},       {1, 2, "default", TG3MemoryModelFull},
        {1, 2, "junk", TG3MemoryModelPartial},  // the preset stays
    };
    for (const Case& c : cases) {
        PlaneSetOptions options;
        options.ordering = c.ordering;
        options.layout = c.layout;
        EnvGuard env("QX_TG3_MEMORY_MODEL", c.value);
        Built b = build(info, encodePlaneSet(info, planes, options), options, TG3MemoryModelPartial);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(b.planes->getMemoryModel(), c.expected) << c.value << " " << int(c.layout);
        expectRoundTrip(*b.planes, planes, {0}, c.value);
    }
}

TEST(MemoryModel, DefaultSwitchesToPartialAtTheEstimateThreshold) {
    // Estimates near 2^28 from one-level-less images of n subblocks and a
    // plane-set value; find one exactly at the threshold and one a byte
    // below.
    bool at = false, below = false;
    for (uint32_t n = 1; n <= 40 && !(at && below); ++n) {
        TG3ImageInfo info = makeImageInfo(1, 8 * n, 8, 0, 1, 8);
        const double rest = static_cast<double>(kTG3PartialIndexThreshold) - 11814 - 256.0 * n;
        const auto v0 = static_cast<uint64_t>(rest / 3.4);
        for (uint64_t v = v0 - 4; v <= v0 + 4; ++v) {
            std::vector<uint8_t> payload = {1, 2};
            for (int i = 7; i >= 0; --i) payload.push_back(static_cast<uint8_t>(v >> (8 * i)));
            payload.insert(payload.end(), {0, 0, 0, 0});
            auto stream = qxtest::memoryStreamOf(payload);
            TG3PlanesetPacket packet(TG3PacketType(4, 0, 0, 1, 0, 0));
            QXIOBigEndianAdapter in(stream.get());
            ASSERT_EQ(packet.read(in, payload.size()), 0);
            const uint64_t estimate = estimateTG3PlaneIndexBytes(info, packet);
            if (estimate == kTG3PartialIndexThreshold) {
                at = true;
                EXPECT_EQ(tg3SettleMemoryModel(TG3MemoryModelDefault, info, packet), TG3MemoryModelPartial);
            }
            if (estimate == kTG3PartialIndexThreshold - 1) {
                below = true;
                EXPECT_EQ(tg3SettleMemoryModel(TG3MemoryModelDefault, info, packet), TG3MemoryModelFull);
            }
        }
    }
    EXPECT_TRUE(at);
    EXPECT_TRUE(below);
}

TEST(MemoryModel, EstimateThroughTheContainer) {
    TG3ImageInfo info = makeImageInfo(9, 64, 64, 2, 3, 16);
    PlaneSetOptions options;
    options.planesetValue = 1000;
    const auto payload = encodePlaneSet(info, emptyPlanes(info), options);
    Built b = build(info, payload, options, TG3MemoryModelDefault);
    ASSERT_EQ(b.status, 0);
    uint64_t estimate = 0;
    ASSERT_EQ(b.container->beginAccess(), 0);
    EXPECT_EQ(estimateTG3ImageBytes(*b.container, 9, estimate), 0);
    EXPECT_EQ(estimate, static_cast<uint64_t>(32.0 * 3 * info.totalSubblocks * 8 + 1000 * 3.4 / 3) + 11814);
    EXPECT_EQ(estimateTG3ImageBytes(*b.container, 10, estimate), 2010);
    EXPECT_EQ(b.container->endAccess(), 0);
    EXPECT_EQ(b.planes->getMemoryModel(), TG3MemoryModelFull);
}

TEST(StreamBuffers, PresenceAloneTurnsThemOn) {
    TG3ImageInfo info = makeImageInfo(3, 64, 64, 2, 1, 16);
    PlaneSetOptions options;
    Built b = build(info, encodePlaneSet(info, randomPlanes(info, 9), options), options,
                    TG3MemoryModelFull);
    ASSERT_EQ(b.status, 0);
    for (const char* value : {"", "0", "no"}) {
        EnvGuard env("TG3_USE_STREAM_BUFFERS", value);
        EXPECT_EQ(b.planes->newClient()->getReader().getBufferCount(), info.subbandCount) << value;
    }
    EnvGuard env("TG3_USE_STREAM_BUFFERS", nullptr);
    EXPECT_EQ(b.planes->newClient()->getReader().getBufferCount(), 0u);
}

TEST(PlaneSource, SecondLoadsAnswerBadContext) {
    TG3ImageInfo info = makeImageInfo(3, 32, 32, 1, 1, 16);
    PlaneSetOptions options;
    Built b = build(info, encodePlaneSet(info, emptyPlanes(info), options), options, TG3MemoryModelFull);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(b.image->load(), 2010);
    EXPECT_EQ(b.planes->load(), 2010);
    TG3FileSimpleImageSource missing(b.container.get(), 77);
    EXPECT_EQ(missing.load(), 2010);
}

TEST(Subblock, CodedRegion) {
    // Without a crop every subblock is coded whole.
    TG3ImageInfo info = makeImageInfo(1, 50, 37, 2, 1, 8);
    TG3Subblock sb;
    for (uint32_t k = 0; k < info.subbands.size(); ++k)
        for (uint32_t i = 0; i < uint32_t{info.subbands[k].subblockRows} * info.subbands[k].subblockColumns; ++i) {
            ASSERT_EQ(sb.setGeometry(info, k, i, 1), 0);
            EXPECT_EQ(sb.firstColumn, 0);
            EXPECT_EQ(sb.lastColumn, sb.width - 1);
            EXPECT_EQ(sb.firstRow, 0);
            EXPECT_EQ(sb.lastRow, sb.height - 1);
        }
    // A crop from column 21, row 10: the finest slot-1 subband codes from
    // column 21 >> 1 = 10, slot 2 from (21 >> 1) - 1 = 9.
    info.cropX0 = 21;
    info.cropY0 = 10;
    info.cropX1 = 45;
    info.cropY1 = 30;
    info.cropped = true;
    ASSERT_EQ(sb.setGeometry(info, 5, info.getSubblockIndex(5, 0, 1), 1), 0);
    EXPECT_EQ(sb.firstColumn, 10 - 8);
    EXPECT_EQ(sb.firstRow, 5);
    ASSERT_EQ(sb.setGeometry(info, 6, info.getSubblockIndex(6, 0, 1), 1), 0);
    EXPECT_EQ(sb.firstColumn, 9 - 8);
    EXPECT_EQ(sb.firstRow, 5);
    ASSERT_EQ(sb.setGeometry(info, 5, 0, 1), 0);  // columns 0-7 lie before the crop
    EXPECT_GT(sb.firstColumn, sb.lastColumn);
    EXPECT_EQ(sb.setGeometry(info, 99, 0, 1), 2009);
}

}  // namespace
