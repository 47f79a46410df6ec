// JPEG 2000 inverse colour transforms per sample form and per build (scalar,
// SSE2, AVX2): three component lines of one tile row, 2048 samples each,
// transformed in place from pool lines. Counter "samples/s" counts every
// component sample transformed (three per pixel). The lines are refilled with
// fresh centred data every 64 rows so repeated transforms never drift into
// overflowed or denormal values.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "jpeg2000/codec/components/vn_colour_transform.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

constexpr int32_t kWidth = 2048;
constexpr int kRefreshEvery = 64;

enum form : int { kRct16, kIct16, kRct32, kIctFloat };

void bm_colour(benchmark::State& state, form which, vn_simd_variant variant) {
    if (!vn_select_simd_variant(variant)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const bool use_16bit = which == kRct16 || which == kIct16;
    const bool integers = which == kRct16 || which == kRct32;
    vnu_sample_pool pool;
    vnu_line_buffer lines[3];
    for (vnu_line_buffer& l : lines) l.reserve(pool, kWidth, integers, use_16bit, 0, 0);
    pool.allocate_block();
    for (vnu_line_buffer& l : lines) l.create();

    // Fresh input: 12-bit-like integers, fixed point or float in nominal range.
    const size_t bytes = size_t{kWidth} * (use_16bit ? 2 : 4);
    std::vector<std::vector<uint8_t>> fresh(3, std::vector<uint8_t>(bytes));
    std::mt19937 rng(5);
    for (auto& f : fresh)
        for (int32_t i = 0; i < kWidth; ++i) {
            const int32_t v = static_cast<int32_t>(rng() % 4096) - 2048;
            if (use_16bit) {
                const int16_t s = static_cast<int16_t>(v);
                std::memcpy(&f[i * 2], &s, 2);
            } else if (integers) {
                std::memcpy(&f[i * 4], &v, 4);
            } else {
                const float s = static_cast<float>(v) / 4096.0f;
                std::memcpy(&f[i * 4], &s, 4);
            }
        }
    const auto refill = [&] {
        for (int c = 0; c < 3; ++c)
            std::memcpy(use_16bit ? static_cast<void*>(lines[c].samples16()) : static_cast<void*>(lines[c].samples32()),
                        fresh[c].data(), bytes);
    };
    refill();
    int rows = 0;
    for (auto _ : state) {
        if (++rows == kRefreshEvery) {
            state.PauseTiming();
            refill();
            rows = 0;
            state.ResumeTiming();
        }
        vn_inverse_colour_transform(lines[0], lines[1], lines[2]);
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 3 * kWidth, benchmark::Counter::kIsRate);
    vn_select_simd_variant(vn_simd_variant::automatic);
}

}  // namespace

int main(int argc, char** argv) {
    const char* forms[] = {"rct16", "ict16", "rct32", "ict_float"};
    const std::pair<vn_simd_variant, const char*> builds[] = {
        {vn_simd_variant::scalar, "scalar"}, {vn_simd_variant::sse2, "sse2"}, {vn_simd_variant::avx2, "avx2"}};
    for (int f : {kRct16, kIct16, kRct32, kIctFloat})
        for (const auto& [variant, name] : builds)
            benchmark::RegisterBenchmark((std::string("colour/") + forms[f] + "/" + name).c_str(), bm_colour,
                                         static_cast<form>(f), variant);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
