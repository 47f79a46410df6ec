// plane_store_corrupt_test.cpp - plane sets that lie: runs past the plane
// total, lengths past the payload, offsets and block counts out of range,
// over-long headers, a subblock split over raster blocks, truncated and
// scrambled payloads. Each answers a status, quickly, without reading or
// allocating past what the payload holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIODynamicMemStream.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/torvo/TorvoContainerEncoder.h"
#include "support/torvo/TorvoPlaneSetEncoder.h"
#include "torvo/TG3PlaneReader.h"
#include "torvo/TG3PlaneStore.h"
#include "torvo/TG3PlanesetPacket.h"
#include "torvo/TG3Subblock.h"

namespace {

using namespace qxtest::torvo;
using Bytes = std::vector<uint8_t>;

struct Indexed {
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3PlanesetPacket> packet;
    std::unique_ptr<TG3FilePlaneStore> store;
    std::unique_ptr<TG3FilePlaneReader> reader;
    QXStatusCode status = -1;
};

// Indexes a payload whose packet header claims `declared` bytes (the stream
// may hold fewer).
Indexed index(const TG3ImageInfo& info, const Bytes& payload, bool wide,
              TG3MemoryModel model = TG3MemoryModelFull, uint64_t declared = 0) {
    Indexed d;
    d.stream = qxtest::memoryStreamOf(payload);
    d.packet = std::make_unique<TG3PlanesetPacket>(TG3PacketType(4, 0, 0, info.imageId, 0, wide));
    QXIOBigEndianAdapter in(d.stream.get());
    d.status = d.packet->read(in, declared ? declared : payload.size());
    if (d.status != 0) return d;
    d.store = std::make_unique<TG3FilePlaneStore>(info, model);
    d.reader = createTG3PlaneReader(info, *d.packet, d.stream.get(), false, info.planeValue,
                                    info.planeTagWidth, true, true);
    if (!d.reader) {
        d.status = 2009;
        return d;
    }
    d.status = d.store->createTables(*d.reader);
    return d;
}

// Fetches every subblock; answers the first failing status.
QXStatusCode fetchAll(Indexed& d, const TG3ImageInfo& info) {
    TG3BandBitSet bands(info.bands);
    TG3Subblock sb;
    for (uint32_t k = 0; k < info.subbands.size(); ++k) {
        const uint32_t count = uint32_t{info.subbands[k].subblockRows} * info.subbands[k].subblockColumns;
        for (uint32_t i = 0; i < count; ++i) {
            if (sb.setGeometry(info, k, i, info.bands) != 0) return -1;
            bool found = false;
            const QXStatusCode status = d.store->fetchSubblock(
                TG3PlaneKey::lookup(static_cast<uint8_t>(k), i), bands, *d.reader, found, sb.planes());
            if (status != 0) return status;
        }
    }
    return 0;
}

Bytes prefix(uint8_t ordering, uint8_t layout) { return {ordering, layout, 0, 0, 0, 0, 0, 0, 0, 0}; }

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// One subblock of one band: 32 planes.
TG3ImageInfo oneSubblock() { return makeImageInfo(1, 8, 8, 0, 1, 8); }

TEST(PlaneStoreCorrupt, PlaneCountsThatMissTheTotal) {
    const TG3ImageInfo info = oneSubblock();
    struct Case {
        const char* what;
        std::vector<std::pair<bool, uint64_t>> entries;  // (data, value)
        QXStatusCode expected;
    };
    const Case cases[] = {
        {"exact", {{true, 1}, {false, 31}}, 0},
        {"one short", {{true, 1}, {false, 30}}, 2005},
        {"one beyond", {{true, 1}, {false, 32}}, 2001},
        {"huge run", {{false, (uint64_t{1} << 54) - 1}}, 2001},
        {"run of 0", {{false, 0}, {false, 32}}, 2001},
    };
    for (const Case& c : cases)
        for (bool wide : {false, true}) {
            if (c.entries[0].second >= (1u << 27) && !wide) continue;
            Bytes payload = prefix(5, 0);
            for (const auto& [data, value] : c.entries) {
                append(payload, encodePlaneHeader(data, false, value, wide, false));
                if (data) payload.resize(payload.size() + value, 0xAB);
            }
            EXPECT_EQ(index(info, payload, wide).status, c.expected) << c.what << " wide " << wide;
        }
}

TEST(PlaneStoreCorrupt, OneBeyondInDataFirst) {
    const TG3ImageInfo info = oneSubblock();
    for (const auto& [run, expected] : {std::pair<uint64_t, QXStatusCode>{32, 2001}, {31, 0}}) {
        Bytes payload = prefix(1, 2);
        append(payload, {0, 0, 0, 0, 0, 0, 0, 19});  // headers at payload offset 19
        payload.push_back(0x11);                     // the one body
        append(payload, encodePlaneHeader(true, false, 1, true, false));
        append(payload, encodePlaneHeader(false, false, run, true, false));
        EXPECT_EQ(index(info, payload, true).status, expected) << run;
    }
}

TEST(PlaneStoreCorrupt, LengthsPastThePayload) {
    const TG3ImageInfo info = oneSubblock();
    for (bool wide : {false, true}) {
        Bytes payload = prefix(1, 0);
        append(payload, encodePlaneHeader(true, false, wide ? (uint64_t{1} << 53) : 1000, wide, false));
        payload.resize(payload.size() + 20, 0);
        EXPECT_EQ(index(info, payload, wide).status, 2005) << wide;
    }
    // A header cut off by the end of the payload.
    Bytes payload = prefix(1, 0);
    Bytes header = encodePlaneHeader(false, false, 1u << 20, false, false);
    header.pop_back();
    append(payload, header);
    EXPECT_EQ(index(info, payload, false).status, 2005);
    // An eighth header byte that asks for a ninth.
    payload = prefix(1, 0);
    append(payload, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    EXPECT_EQ(index(info, payload, true).status, 2010);
}

TEST(PlaneStoreCorrupt, DataFirstOffsetsOutOfRange) {
    TG3ImageInfo info = makeImageInfo(1, 40, 24, 1, 2, 8);
    SubblockPlanes planes = emptyPlanes(info);
    for (auto& subband : planes)
        for (auto& sb : subband) {
            sb.resize(64);
            sb[3].present = true;
            sb[3].data = {1, 2, 3, 4, 5};
        }
    PlaneSetOptions options;
    options.layout = 2;
    options.wideHeaders = true;
    const Bytes good = encodePlaneSet(info, planes, options);
    ASSERT_EQ(index(info, good, true).status, 0);
    for (uint64_t offset : {uint64_t{0}, uint64_t{17}, uint64_t{good.size() + 1},
                            ~uint64_t{0}, uint64_t{1} << 62}) {
        Bytes bad = good;
        for (int i = 0; i < 8; ++i) bad[10 + i] = static_cast<uint8_t>(offset >> (8 * (7 - i)));
        const QXStatusCode status = index(info, bad, true).status;
        EXPECT_NE(status, 0) << offset;
    }
    // The header section moved one byte on: bodies now overlap headers or
    // the walk reads garbage; either way a status.
    Bytes shifted = good;
    shifted[17] = static_cast<uint8_t>(shifted[17] - 1);
    EXPECT_NE(index(info, shifted, true).status, 0);
}

TEST(PlaneStoreCorrupt, RasterBlockCounts) {
    TG3ImageInfo info = makeImageInfo(1, 16, 16, 1, 1, 8);
    PlaneSetOptions options;
    options.layout = 3;
    options.blocks = 2;
    SubblockPlanes planes = emptyPlanes(info);
    planes[0][0].resize(32);
    planes[0][0][0].present = true;
    const Bytes good = encodePlaneSet(info, planes, options);
    ASSERT_EQ(index(info, good, false).status, 0);
    for (uint64_t blocks : {uint64_t{3}, uint64_t{1} << 40, ~uint64_t{0}}) {
        Bytes bad = good;
        for (int i = 0; i < 8; ++i) bad[10 + i] = static_cast<uint8_t>(blocks >> (8 * (7 - i)));
        EXPECT_NE(index(info, bad, false).status, 0) << blocks;
    }
}

TEST(PlaneStoreCorrupt, SubblockSplitOverRasterBlocks) {
    const TG3ImageInfo info = oneSubblock();
    Bytes payload = prefix(5, 3);
    append(payload, {0, 0, 0, 0, 0, 0, 0, 2});
    auto block = [&](std::vector<std::pair<bool, uint64_t>> entries) {
        const size_t field = payload.size();
        append(payload, {0, 0, 0, 0});
        for (const auto& e : entries)
            if (e.first) payload.push_back(0x5A);
        const uint64_t offset = payload.size() - (field - 10) + planeSetHeaderSize(1, PlaneSetOptions{});
        for (int i = 0; i < 4; ++i) payload[field + i] = static_cast<uint8_t>(offset >> (8 * (3 - i)));
        for (const auto& e : entries) append(payload, encodePlaneHeader(e.first, false, e.second ? e.second : 1, false, false));
    };
    block({{true, 0}, {false, 31}});
    block({{false, 1}, {true, 0}, {false, 30}});
    EXPECT_EQ(index(info, payload, false).status, 2005);
}

TEST(PlaneStoreCorrupt, TruncatedPayloads) {
    TG3ImageInfo info = makeImageInfo(1, 33, 20, 2, 3, 8);
    std::mt19937 rng(4);
    SubblockPlanes planes = emptyPlanes(info);
    for (auto& subband : planes)
        for (auto& sb : subband) {
            sb.resize(96);
            for (auto& p : sb) {
                p.present = rng() % 2;
                p.data.resize(rng() % 30, 0x77);
            }
        }
    for (uint8_t layout : {0, 2, 3})
        for (bool wide : {false, true}) {
            PlaneSetOptions options;
            options.layout = layout;
            options.wideHeaders = wide;
            options.blocks = 2;
            const Bytes good = encodePlaneSet(info, planes, options);
            ASSERT_EQ(index(info, good, wide).status, 0);
            for (size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 200) {
                const Bytes shorter(good.begin(), good.begin() + cut);
                Indexed d = index(info, shorter, wide, TG3MemoryModelFull, good.size());
                EXPECT_NE(d.status, 0) << int(layout) << " cut at " << cut;
            }
        }
}

TEST(PlaneStoreCorrupt, ScrambledPayloadsAnswerAStatusOrReadBack) {
    TG3ImageInfo info = makeImageInfo(1, 40, 30, 2, 2, 8);
    info.planeValue = true;
    info.planeTag = true;
    info.planeTagWidth = 2;
    std::mt19937 rng(11);
    SubblockPlanes planes = emptyPlanes(info);
    for (auto& subband : planes)
        for (auto& sb : subband) {
            sb.resize(64);
            for (auto& p : sb) {
                p.present = rng() % 3 == 0;
                p.data.resize(rng() % 20, 0x3C);
            }
        }
    for (uint8_t ordering : {1, 5})
        for (uint8_t layout : {0, 2, 3})
            for (bool wide : {false, true}) {
                PlaneSetOptions options;
                options.ordering = ordering;
                options.layout = layout;
                options.wideHeaders = wide;
                options.blocks = 3;
                const Bytes good = encodePlaneSet(info, planes, options);
                const TG3MemoryModel model =
                    ordering == 1 && layout == 2 ? TG3MemoryModelPartial : TG3MemoryModelFull;
                for (int round = 0; round < 80; ++round) {
                    Bytes bad = good;
                    for (int flips = 1 + rng() % 4; flips > 0; --flips)
                        bad[10 + rng() % (bad.size() - 10)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    Indexed d = index(info, bad, wide, model);
                    if (d.status == 0) fetchAll(d, info);  // any status; no fault
                }
            }
}

// A few dozen bytes declaring 16130 x 533544 pixels (33.6 million subblocks
// of one band). Only subblocks with a data plane take index memory, so the
// table stays small whether the plane set is whole, runs out, or is too
// short to account for every plane; a payload that runs out answers 2005.
TEST(PlaneStoreCorrupt, HugeDeclaredImageInASmallPayload) {
    const TG3ImageInfo info = makeImageInfo(1, 16130, 533544, 0, 1, 16);
    ASSERT_EQ(info.totalSubblocks, uint64_t{1009} * 33347);
    const uint64_t planes = info.totalSubblocks * 32;
    const uint32_t middle = static_cast<uint32_t>(info.totalSubblocks / 2);
    struct Case {
        const char* what;
        uint8_t layout;
        std::vector<std::pair<bool, uint64_t>> entries;  // (data, planes) with runs split to fit
        QXStatusCode expected;
    };
    const Case cases[] = {
        {"first plane then one run", 0, {{true, 1}, {false, planes - 1}}, 0},
        {"two stored subblocks", 0,
         {{true, 1}, {false, uint64_t{middle} * 32 - 1}, {true, 1}, {false, planes - middle * uint64_t{32} - 1}},
         0},
        {"first plane then one run, data first", 2, {{true, 1}, {false, planes - 1}}, 0},
        {"runs stop halfway", 0, {{true, 1}, {false, planes / 2}}, 2005},
        {"data planes then nothing", 0, {{true, 1}, {false, 31}, {true, 1}}, 2005},
        {"data planes then nothing, data first", 2, {{true, 1}, {false, 31}, {true, 1}}, 2005},
    };
    for (const Case& c : cases)
        for (bool wide : {false, true}) {
            if (c.layout == 2 && !wide) continue;  // 32-bit offsets need the packet header size
            const uint64_t longest = wide ? (uint64_t{1} << 54) - 1 : (uint64_t{1} << 27) - 1;
            Bytes headers, bodies;
            for (const auto& [data, count] : c.entries) {
                if (data) {
                    append(headers, encodePlaneHeader(true, false, 1, wide, false));
                    (c.layout == 0 ? headers : bodies).push_back(0x5A);
                    continue;
                }
                for (uint64_t left = count; left > 0; left -= std::min(left, longest))
                    append(headers, encodePlaneHeader(false, false, std::min(left, longest), wide, false));
            }
            Bytes payload = prefix(c.layout == 0 ? 5 : 1, c.layout);
            if (c.layout == 2) {
                const uint64_t offset = payload.size() + 8 + bodies.size();
                for (int i = 0; i < 8; ++i) payload.push_back(static_cast<uint8_t>(offset >> (8 * (7 - i))));
                append(payload, bodies);
            }
            append(payload, headers);
            ASSERT_LT(payload.size(), 200u) << c.what;
            Indexed d = index(info, payload, wide);
            EXPECT_EQ(d.status, c.expected) << c.what << " wide " << wide;
            if (TG3MSPTable* table = d.store ? d.store->getTable() : nullptr)
                EXPECT_LT(table->memoryBytes(), uint64_t{1} << 20) << c.what << " wide " << wide;
            if (c.expected != 0) continue;
            TG3BandBitSet bands(info.bands);
            TG3Subblock sb;
            for (uint32_t i : {uint32_t{0}, middle, static_cast<uint32_t>(info.totalSubblocks - 1)}) {
                ASSERT_EQ(sb.setGeometry(info, 0, i, info.bands), 0);
                bool found = false;
                ASSERT_EQ(d.store->fetchSubblock(TG3PlaneKey::lookup(0, i), bands, *d.reader, found,
                                                 sb.planes()),
                          0);
                const bool stored = i == 0 || (i == middle && c.entries.size() == 4);
                EXPECT_EQ(found, stored) << c.what << " subblock " << i;
                if (stored) EXPECT_TRUE(sb.planes()[0].flags & TG3PlaneRecord::kPresent);
            }
        }
}

// Headers that fill the payload cannot cover the image's planes: refused
// before any index is made, in either header form.
TEST(PlaneStoreCorrupt, PayloadTooShortForThePlaneTotal) {
    // 62500 x 62500 subblocks: 1.25e11 planes; 32-bit runs cover < 2^25 per byte.
    const TG3ImageInfo info = makeImageInfo(1, 500000, 500000, 0, 1, 8);
    Bytes payload = prefix(5, 0);
    append(payload, encodePlaneHeader(true, false, 1, false, false));
    payload.push_back(0x5A);
    for (int i = 0; i < 8; ++i)
        append(payload, encodePlaneHeader(false, false, (uint64_t{1} << 27) - 1, false, false));
    Indexed d = index(info, payload, false);
    EXPECT_EQ(d.status, 2005);
    EXPECT_EQ(d.store->getTable(), nullptr);
}

TEST(PlaneStoreCorrupt, UnknownLayoutAndOrdering) {
    const TG3ImageInfo info = oneSubblock();
    Bytes payload = prefix(2, 0);
    append(payload, encodePlaneHeader(false, false, 32, false, false));
    EXPECT_EQ(index(info, payload, false).status, 2009);  // no iterator for ordering 2
    payload = prefix(1, 1);
    append(payload, encodePlaneHeader(false, false, 32, false, false));
    EXPECT_EQ(index(info, payload, false).status, 2009);  // no reader for layout 1
    Bytes tiny = {1, 0, 0};
    Indexed d = index(info, tiny, false);
    EXPECT_EQ(d.status, 2001);
    auto stream = qxtest::memoryStreamOf(payload);
    TG3PlanesetPacket packet(TG3PacketType(4, 0, 0, 1, 1, 0));
    QXIOBigEndianAdapter in(stream.get());
    EXPECT_EQ(packet.read(in, payload.size()), 2006);
}

}  // namespace
