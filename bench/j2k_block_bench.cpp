// JPEG 2000 code-block decoding: every code-block of streams made at start
// from a 4096 x 4096 photograph (the conformance set's zoo picture, mirrored
// and tiled, with light noise), coded by the peer encoder lossless with its
// defaults, and with no wavelet levels and no colour transform (dense,
// sparse at 20:1, BYPASS, RESTART+ERTERM), the latter so that nearly all of
// a decoder's work is block decoding. Blocks are extracted once by the test packet parser and
// decoded in the timed loop ("samples/s" counts block samples, "MB/s"
// compressed bytes). The two peer libraries decode the dense stream whole,
// single-threaded and in-process, in the same run for comparison. Streams
// are kept in the build tree between runs. Times are wall-clock: the peers
// may hand their work to a thread of their own even when asked for one.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peer_grok.h"
#include "peer_openjpeg.h"

#include "jpeg2000/codec/blocks/vnu_block_decoder.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "support/TestPaths.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_packets.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSide = 4096;
// No wavelet levels, no colour transform: the picture itself is the band.
const std::string kDense = "-n 1 -mct 0";

fs::path picture_path() {
    const fs::path dir = vnu_test::cache_dir("block_bench");
    const fs::path big = dir / "zoo4096.ppm";
    if (fs::exists(big)) return big;
    const fs::path small = dir / "zoo.ppm";
    const fs::path source = qxtest::sharedDir() / "testdata/j2k-conformance/input/zoo2.jp2";
    if (!vnu_test::run_quietly("opj_decompress -i " + source.string() + " -o " + small.string()))
        return {};
    vnu_test::picture zoo, out;
    if (!vnu_test::read_pnm(small, zoo) || zoo.components != 3) return {};
    out.width = out.height = kSide;
    out.components = 3;
    out.maxval = 255;
    out.samples.resize(size_t(kSide) * kSide * 3);
    uint32_t noise = 1;
    for (int y = 0; y < kSide; ++y) {
        // Mirrored tiling keeps the picture continuous across tile edges.
        const int ty = y % (2 * zoo.height), sy = ty < zoo.height ? ty : 2 * zoo.height - 1 - ty;
        for (int x = 0; x < kSide; ++x) {
            const int tx = x % (2 * zoo.width), sx = tx < zoo.width ? tx : 2 * zoo.width - 1 - tx;
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const int v = int(zoo.at(sx, sy, c)) + int((noise >> 24) % 5) - 2;
                out.samples[(size_t(y) * kSide + size_t(x)) * 3 + size_t(c)] =
                    uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    vnu_test::write_pnm(out, big);
    return big;
}

struct bench_stream {
    std::string path;
    std::vector<uint8_t> bytes;
    vnu_test_stream parsed;
    int64_t samples = 0, coded_bytes = 0;
    bool ok = false;
};

const bench_stream& stream_for(const std::string& options) {
    static std::map<std::string, bench_stream> cache;
    auto it = cache.find(options);
    if (it != cache.end()) return it->second;
    bench_stream& s = cache[options];
    const fs::path pic = picture_path();
    if (pic.empty()) return s;
    std::string name = "s";
    for (char ch : options) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    s.path = (vnu_test::cache_dir("block_bench") / (name + ".j2k")).string();
    if (!fs::exists(s.path) &&
        !vnu_test::run_quietly("opj_compress -i " + pic.string() + " -o " + s.path + " " + options))
        return s;
    s.bytes = vnu_test::read_file(s.path);
    std::string error;
    if (!vnu_parse_test_stream(s.bytes, s.parsed, error)) return s;
    for (const vnu_test_block& b : s.parsed.blocks) {
        s.samples += int64_t(b.width) * b.height;
        s.coded_bytes += int64_t(b.bytes.size());
    }
    s.ok = true;
    return s;
}

void bm_blocks(benchmark::State& state, const std::string& options) {
    const bench_stream& s = stream_for(options);
    if (!s.ok) {
        state.SkipWithError("could not make the stream");
        return;
    }
    vnu_code_block cb;
    vn_block_decoder decoder;
    for (auto _ : state) {
        for (const vnu_test_block& b : s.parsed.blocks) {
            vnu_fill_test_block(s.parsed, b, cb);
            decoder.decode_block(&cb);
        }
        benchmark::DoNotOptimize(cb.sample_buffer[0]);
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(s.samples) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(s.coded_bytes) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void bm_openjpeg(benchmark::State& state) {
    const bench_stream& s = stream_for(kDense);
    if (!s.ok) {
        state.SkipWithError("could not make the stream");
        return;
    }
    for (auto _ : state) {
        if (!bench_openjpeg_decode_file(s.path)) {
            state.SkipWithError("peer decode failed");
            return;
        }
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(s.samples) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void bm_grok(benchmark::State& state) {
    const bench_stream& s = stream_for(kDense);
    if (!s.ok) {
        state.SkipWithError("could not make the stream");
        return;
    }
    std::vector<uint8_t> bytes = s.bytes;
    for (auto _ : state) {
        if (!bench_grok_decode(bytes)) {
            state.SkipWithError("peer decode failed");
            return;
        }
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(s.samples) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(bm_blocks, dense_lossless, kDense)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(bm_blocks, default_lossless, std::string(""))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_blocks, sparse_I_r20, kDense + " -I -r 20")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK_CAPTURE(bm_blocks, bypass_M1, kDense + " -M 1")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(bm_blocks, restart_erterm_M20, kDense + " -M 20")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(bm_openjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(bm_grok)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
