// Scene buffer throughput on 4096 x 4096 three-band images of 8 and 16 bits:
// band copy, fill, byte swap and merge, beside a plain memcpy of the same
// number of bytes as the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"

namespace {

constexpr uint32_t kSide = 4096;

QXIDataType typeOf(int64_t bits) { return bits == 8 ? QXI_DATATYPE_UINT8 : QXI_DATATYPE_UINT16; }

int64_t bufferBytes(int64_t bits) { return int64_t{kSide} * kSide * 3 * (bits / 8); }

std::unique_ptr<QXISceneBuffer> makeRgb(int64_t bits) {
    return std::make_unique<QXISceneBuffer>(QXIPixel(QXI_COLORSPACE_RGB, 3, typeOf(bits)), kSide, kSide);
}

// Source with data in alternate runs of 64 columns, no-data (0) elsewhere.
void paintRuns(QXISceneBuffer& b) {
    for (uint16_t band = 0; band < 3; ++band) {
        const uint32_t bytes = b.getBandBytesPerSample(band);
        for (uint32_t r = 0; r < kSide; ++r) {
            auto* row = static_cast<unsigned char*>(b.getBandDataAt(0, r, band));
            for (uint32_t c = 0; c < kSide; ++c) {
                std::memset(row + size_t{c} * bytes, ((c / 64) % 2) ? 0 : 0x5A, bytes);
            }
        }
    }
}

void setCounters(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * bufferBytes(state.range(0)));
}

void BM_MemcpyReference(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(bufferBytes(state.range(0)));
    std::vector<unsigned char> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_Copy(benchmark::State& state) {
    auto source = makeRgb(state.range(0));
    auto target = makeRgb(state.range(0));
    paintRuns(*source);
    for (auto _ : state) {
        for (uint16_t band = 0; band < 3; ++band) target->copyBandFrom(band, *source, band);
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_Fill(benchmark::State& state) {
    auto target = makeRgb(state.range(0));
    QXIPixel value(QXI_COLORSPACE_RGB, 3, typeOf(state.range(0)));
    value.setAllFromDouble(77);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target->fill(value));
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_ByteSwap(benchmark::State& state) {
    auto target = makeRgb(state.range(0));
    paintRuns(*target);
    for (auto _ : state) {
        target->byteSwap();
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

// Mode 0 or 1 over no-data pixels on both sides: scan into a run mask, then
// copy through it.
void BM_Merge(benchmark::State& state) {
    auto source = makeRgb(state.range(0));
    auto target = makeRgb(state.range(0));
    paintRuns(*source);
    QXIPixel noData(QXI_COLORSPACE_RGB, 3, typeOf(state.range(0)));
    const auto mode = static_cast<QXIMergeMode>(state.range(1));
    for (auto _ : state) {
        const QXStatusCode status = target->merge(mode, *source, &noData, &noData, 1.0, 16.0, false);
        if (status != 0) state.SkipWithError("merge failed");
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

}  // namespace

BENCHMARK(BM_MemcpyReference)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteSwap)->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge)->ArgNames({"bits", "mode"})->Args({8, 0})->Args({8, 1})->Args({16, 0})->Args({16, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
