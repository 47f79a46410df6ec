// Plane index building and plane fetching for a 4096 x 4096, 3-band image
// with 64 x 64 subblocks and 5 levels, in each plane layout, with the full
// and (data-first, pipe order) the partial index. Index memory is reported
// as the counter index_bytes. The plane set is made here: per band of each
// subblock, 12 absent planes, then 20 data planes of 48 bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "torvo/TG3BandBitSet.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3Ordering.h"
#include "torvo/TG3PlaneReader.h"
#include "torvo/TG3PlaneStore.h"
#include "torvo/TG3PlanesetPacket.h"
#include "torvo/TG3Subblock.h"

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint16_t kBands = 3;
constexpr uint16_t kSubblock = 64;
constexpr uint8_t kLevels = 5;
constexpr uint32_t kAbsent = 12;
constexpr uint32_t kPresent = 20;
constexpr uint32_t kBytes = 48;

void put(std::vector<uint8_t>& out, uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 32-bit form headers.
void header(std::vector<uint8_t>& out, bool data, uint32_t value) {
    const uint8_t d = data ? 0x80 : 0;
    if (value < 32) {
        out.push_back(static_cast<uint8_t>(d | value));
    } else {
        out.push_back(static_cast<uint8_t>(d | 0x20 | (value & 0x1F)));
        out.push_back(static_cast<uint8_t>((value >> 5) & 0x7F));
    }
}

TG3ImageInfo imageInfo(uint32_t layout) {
    TG3ImageInfo info;
    info.imageId = 1;
    info.width = info.height = kSide;
    info.levels = kLevels;
    info.bands = kBands;
    info.subblockSize = kSubblock;
    info.buildSubbandTable();
    info.subblockOrdering = TG3SubblockOrderingPipe;
    info.planeLayout = layout;
    return info;
}

// Entries of one subblock: per band a run, the data planes.
void subblockEntries(std::vector<uint8_t>& headers, std::vector<uint8_t>& bodies, bool inlineBodies) {
    for (uint16_t b = 0; b < kBands; ++b) {
        header(headers, false, kAbsent);
        for (uint32_t p = 0; p < kPresent; ++p) {
            header(headers, true, kBytes);
            std::vector<uint8_t>& body = inlineBodies ? headers : bodies;
            body.insert(body.end(), kBytes, static_cast<uint8_t>(p));
        }
        // The band's last planes are absent.
        if (kAbsent + kPresent < 32) header(headers, false, 32 - kAbsent - kPresent);
    }
}

std::vector<uint8_t> planeSet(const TG3ImageInfo& info, uint32_t layout, int64_t headerSize8) {
    std::vector<uint8_t> out = {TG3SubblockOrderingPipe, static_cast<uint8_t>(layout)};
    put(out, 0, 8);
    std::vector<uint8_t> headers, bodies;
    for (uint64_t i = 0; i < info.totalSubblocks; ++i)
        subblockEntries(headers, bodies, layout == TG3PlaneLayoutInterleaved);
    if (layout == TG3PlaneLayoutInterleaved) {
        out.insert(out.end(), headers.begin(), headers.end());
        return out;
    }
    if (layout == TG3PlaneLayoutRasterBlock) put(out, 1, 8);
    const size_t field = out.size();
    put(out, 0, 4);
    out.insert(out.end(), bodies.begin(), bodies.end());
    const uint64_t offset = out.size() - (field - 10) + static_cast<uint64_t>(headerSize8);
    for (int i = 0; i < 4; ++i) out[field + i] = static_cast<uint8_t>(offset >> (8 * (3 - i)));
    out.insert(out.end(), headers.begin(), headers.end());
    return out;
}

struct Fixture {
    TG3ImageInfo info;
    std::unique_ptr<QXIODynamicMemStream> stream;
    std::unique_ptr<TG3PlanesetPacket> packet;

    explicit Fixture(uint32_t layout) : info(imageInfo(layout)) {
        packet = std::make_unique<TG3PlanesetPacket>(TG3PacketType(4, 0, 0, 1, 0, 0));
        const std::vector<uint8_t> bytes = planeSet(info, layout, packet->headerSizeWithWideLength());
        stream.reset(createDynamicMemStream());
        stream->write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        stream->seek(0, QXIOSeekBegin);
        QXIOBigEndianAdapter in(stream.get());
        packet->read(in, bytes.size());
    }
    std::unique_ptr<TG3FilePlaneReader> reader(bool buffers) {
        return createTG3PlaneReader(info, *packet, stream.get(), false, false, 0, true, buffers);
    }
};

Fixture& fixture(uint32_t layout) {
    static Fixture interleaved(TG3PlaneLayoutInterleaved);
    static Fixture dataFirst(TG3PlaneLayoutDataFirst);
    static Fixture raster(TG3PlaneLayoutRasterBlock);
    return layout == TG3PlaneLayoutInterleaved ? interleaved
           : layout == TG3PlaneLayoutDataFirst ? dataFirst
                                               : raster;
}

void BM_IndexBuild(benchmark::State& state) {
    const auto layout = static_cast<uint32_t>(state.range(0));
    const auto model = static_cast<TG3MemoryModel>(state.range(1));
    Fixture& f = fixture(layout);
    uint64_t bytes = 0;
    for (auto _ : state) {
        TG3FilePlaneStore store(f.info, model);
        auto reader = f.reader(false);
        if (store.createTables(*reader) != 0) state.SkipWithError("index failed");
        bytes = store.getTable()->memoryBytes();
    }
    state.counters["index_bytes"] = static_cast<double>(bytes);
    state.counters["subblocks"] = static_cast<double>(f.info.totalSubblocks);
}

// Fetches every subblock, subband by subband and row by row (the decoder's
// order), all bands selected.
void BM_FetchAll(benchmark::State& state) {
    const auto layout = static_cast<uint32_t>(state.range(0));
    const auto model = static_cast<TG3MemoryModel>(state.range(1));
    const bool buffers = state.range(2) != 0;
    Fixture& f = fixture(layout);
    TG3FilePlaneStore store(f.info, model);
    {
        auto indexReader = f.reader(false);
        if (store.createTables(*indexReader) != 0) state.SkipWithError("index failed");
    }
    auto reader = f.reader(buffers);
    TG3BandBitSet bands(kBands);
    TG3Subblock sb;
    uint64_t planes = 0;
    for (auto _ : state) {
        for (uint32_t k = 0; k < f.info.subbands.size(); ++k) {
            const uint32_t count = uint32_t{f.info.subbands[k].subblockRows} * f.info.subbands[k].subblockColumns;
            for (uint32_t i = 0; i < count; ++i) {
                sb.setGeometry(f.info, k, i, kBands);
                bool found = false;
                if (store.fetchSubblock(TG3PlaneKey::lookup(static_cast<uint8_t>(k), i), bands,
                                        *reader, found, sb.planes()) != 0)
                    state.SkipWithError("fetch failed");
                planes += found ? kBands * kPresent : 0;
            }
        }
    }
    state.counters["planes_per_s"] = benchmark::Counter(static_cast<double>(planes), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_IndexBuild)
    ->ArgNames({"layout", "model"})
    ->Args({TG3PlaneLayoutInterleaved, TG3MemoryModelFull})
    ->Args({TG3PlaneLayoutDataFirst, TG3MemoryModelFull})
    ->Args({TG3PlaneLayoutDataFirst, TG3MemoryModelPartial})
    ->Args({TG3PlaneLayoutRasterBlock, TG3MemoryModelFull})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchAll)
    ->ArgNames({"layout", "model", "buffers"})
    ->Args({TG3PlaneLayoutInterleaved, TG3MemoryModelFull, 0})
    ->Args({TG3PlaneLayoutInterleaved, TG3MemoryModelFull, 1})
    ->Args({TG3PlaneLayoutDataFirst, TG3MemoryModelFull, 0})
    ->Args({TG3PlaneLayoutDataFirst, TG3MemoryModelFull, 1})
    ->Args({TG3PlaneLayoutDataFirst, TG3MemoryModelPartial, 1})
    ->Args({TG3PlaneLayoutRasterBlock, TG3MemoryModelFull, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
