// Generation-3/4 subblock entropy decoding throughput, in coefficients and in
// decisions per second (one per sample and plane, plus one sign decision per
// significant sample): 64 x 64 one-band subblocks, dense (every sample
// significant, wide magnitudes) and sparse (one sample in twenty), all planes
// coded or all raw.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "support/torvo/TorvoBitPlaneEncoder.h"
#include "torvo/TG3BitPlaneDecoder.h"

namespace {

constexpr uint16_t kSide = 64;

std::vector<int32_t> makeBlock(bool dense) {
    std::mt19937 rng(42);
    std::vector<int32_t> v(size_t{kSide} * kSide, 0);
    for (auto& x : v) {
        if (dense)
            x = static_cast<int32_t>(rng() % 65536) - 32768;
        else if (rng() % 20 == 0)
            x = static_cast<int32_t>(rng() % 4096) - 2048;
    }
    return v;
}

void decodeSubblock(benchmark::State& state, bool dense, bool raw) {
    TG3SubblockCoding g;
    g.bandCount = 1;
    g.width = g.height = kSide;
    g.lastColumn = g.lastRow = kSide - 1;
    g.subband = 4;
    TorvoCodedSubblock coded = TorvoBitPlaneEncoder::encode(
        {makeBlock(dense)}, g, 31,
        raw ? TorvoBitPlaneEncoder::RawChoice([](uint32_t, uint32_t) { return true; })
            : TorvoBitPlaneEncoder::RawChoice());
    std::vector<int32_t> out(size_t{kSide} * kSide);
    int32_t* rows[1] = {out.data()};
    TG3BitPlaneDecoder decoder;
    if (decoder.decode(coded.coding(), rows, kSide, 0, true) != 0) return state.SkipWithError("decode");
    int64_t planes = 0;
    for (int p = 0; p < kTG3PlanesPerBand; ++p)
        planes += coded.coding().planes[p].kind != TG3PlaneKind::Absent ? 1 : 0;
    int64_t decisions = planes * kSide * kSide;
    for (int32_t v : out) decisions += v != 0 ? 1 : 0;
    for (auto _ : state) {
        if (decoder.decode(coded.coding(), rows, kSide, 0, true) != 0) state.SkipWithError("decode");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
    state.counters["decisions/s"] = benchmark::Counter(double(decisions), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeDenseCoded(benchmark::State& s) { decodeSubblock(s, true, false); }
void BM_DecodeSparseCoded(benchmark::State& s) { decodeSubblock(s, false, false); }
void BM_DecodeDenseRaw(benchmark::State& s) { decodeSubblock(s, true, true); }
void BM_DecodeSparseRaw(benchmark::State& s) { decodeSubblock(s, false, true); }

BENCHMARK(BM_DecodeDenseCoded);
BENCHMARK(BM_DecodeSparseCoded);
BENCHMARK(BM_DecodeDenseRaw);
BENCHMARK(BM_DecodeSparseRaw);

}  // namespace

BENCHMARK_MAIN();
