// torvo_colour_bench.cpp - the luma/chroma-to-RGB row of generation-3/4
// decoding in each of its forms (plain, SSE2, AVX2) over 64 rows of 4096
// samples of wavelet-sized values, the working set of a few subblocks,
// converted in place again and again (the cost does not depend on the values).
// Counter "MS/s" is millions of RGB samples (triples) per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "torvo/TG3ColorRowKernels.h"

namespace {

using TG3ColorRowKernels::Kernel;

constexpr uint32_t kWidth = 4096, kRows = 64;

// args: 0 plain, 1 SSE2, 2 AVX2.
void BM_YiqToRgbRow(benchmark::State& state) {
    const Kernel kernel = state.range(0) == 0   ? Kernel::Scalar
                          : state.range(0) == 1 ? Kernel::Sse2
                                                : Kernel::Avx2;
    if (!TG3ColorRowKernels::isAvailable(kernel)) return state.SkipWithError("not on this processor");
    auto row = kernel == Kernel::Scalar ? TG3ColorRowKernels::yiqToRgbRowScalar
               : kernel == Kernel::Sse2 ? TG3ColorRowKernels::yiqToRgbRowSse2
                                        : TG3ColorRowKernels::yiqToRgbRowAvx2;
    std::mt19937 rng(3);
    std::vector<int32_t> bands[3];
    for (auto& b : bands) {
        b.resize(size_t{kWidth} * kRows);
        for (auto& v : b) v = int32_t(rng() % 2048) - 1024;
    }
    for (auto _ : state) {
        for (uint32_t y = 0; y < kRows; ++y) {
            const size_t at = size_t{y} * kWidth;
            row(bands[0].data() + at, bands[1].data() + at, bands[2].data() + at, kWidth);
        }
        benchmark::DoNotOptimize(bands[0].data());
    }
    state.counters["MS/s"] = benchmark::Counter(double(kWidth) * kRows * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_YiqToRgbRow)->DenseRange(0, 2)->ArgName("kernel")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
