// JPEG 2000 packet parsing: every code-block of a stream acquired and
// released through the code-stream (packet headers, tag trees, code-buffer
// chains, the copy into the code-block object; no block decoding), over a
// memory-resident source. Streams: a 4096 x 4096 RGB picture made at start,
// coded lossless with the peer encoder's defaults and 9/7 at 10:1; the
// conformance stream p1_05; and a 1024 x 1024 RGB picture in 32 x 32 tiles,
// RPCL with PLT data. The two peer libraries decode the same bytes whole,
// single-threaded and in-process, in the same run, for scale ("MB/s" counts
// code-stream bytes). Streams are kept in the build tree between runs.
#include <benchmark/benchmark.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "peer_grok.h"
#include "peer_openjpeg.h"

#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"
#include "support/TestPaths.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"

namespace {

namespace fs = std::filesystem;

struct bench_stream {
    std::string path;
    std::vector<uint8_t> bytes;
};

fs::path picture(int side) {
    const fs::path p = vnu_test::cache_dir("packets_bench") / ("rgb" + std::to_string(side) + ".ppm");
    if (!fs::exists(p)) vnu_test::write_pnm(vnu_test::make_picture(side, side, 3, 255, 41), p);
    return p;
}

// name: "lossless", "irreversible", "p1_05" or "plt".
const bench_stream& stream_for(const std::string& name) {
    static std::map<std::string, bench_stream> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    bench_stream& s = cache[name];
    if (name == "p1_05") {
        s.path = (qxtest::sharedDir() / "testdata/j2k-conformance/input/p1_05.j2k").string();
    } else {
        s.path = (vnu_test::cache_dir("packets_bench") / (name + ".j2k")).string();
        const std::string options = name == "lossless"       ? ""
                                    : name == "irreversible" ? "-I -r 10"
                                                             : "-PLT -t 32,32 -p RPCL -c [16,16] -n 4";
        const fs::path pic = picture(name == "plt" ? 1024 : 4096);
        if (!fs::exists(s.path) &&
            !vnu_test::run_quietly("opj_compress -i " + pic.string() + " -o " + s.path + " " + options))
            return s;
    }
    if (fs::exists(s.path)) s.bytes = vnu_test::read_file(s.path);
    return s;
}

int64_t walk_blocks(const std::vector<uint8_t>& bytes) {
    vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_IN_MEMORY);
    vnu_codestream cs;
    cs.create(&src);
    int64_t passes = 0;
    const vnu_point n = cs.get_num_tiles();
    for (int32_t ty = 0; ty < n.y; ++ty)
        for (int32_t tx = 0; tx < n.x; ++tx) {
            vnu_tile_handle t = cs.acquire_tile(vnu_point(ty, tx));
            for (int32_t c = 0; c < cs.get_num_components(); ++c) {
                vnu_tile_component_handle tc = t.get_component(c);
                const int32_t levels = tc.get_num_resolutions();
                for (int32_t r = 0; r < levels; ++r) {
                    vnu_resolution_handle rh = tc.get_resolution(r);
                    const int32_t first = r == 0 ? 0 : 1;
                    for (int32_t b = first; b < first + rh.get_num_subbands(); ++b) {
                        vnu_subband_handle sb = rh.get_subband(b);
                        vnu_rect range;
                        sb.get_block_range(range);
                        for (int32_t y = range.pos.y; y < range.pos.y + range.size.y; ++y)
                            for (int32_t x = range.pos.x; x < range.pos.x + range.size.x; ++x) {
                                vnu_code_block* blk = sb.acquire_block(vnu_point(y, x));
                                passes += blk->num_passes;
                                sb.release_block(blk);
                            }
                    }
                }
            }
            t.close();
        }
    cs.destroy();
    return passes;
}

void bm_packets(benchmark::State& state, const std::string& name) {
    const bench_stream& s = stream_for(name);
    if (s.bytes.empty()) {
        state.SkipWithError("could not make the stream");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(walk_blocks(s.bytes));
    state.counters["MB/s"] =
        benchmark::Counter(double(s.bytes.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void bm_openjpeg(benchmark::State& state, const std::string& name) {
    const bench_stream& s = stream_for(name);
    if (s.bytes.empty()) {
        state.SkipWithError("could not make the stream");
        return;
    }
    for (auto _ : state) {
        if (!bench_openjpeg_decode_file(s.path)) {
            state.SkipWithError("peer decode failed");
            return;
        }
    }
    state.counters["MB/s"] =
        benchmark::Counter(double(s.bytes.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void bm_grok(benchmark::State& state, const std::string& name) {
    const bench_stream& s = stream_for(name);
    if (s.bytes.empty()) {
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
    state.counters["MB/s"] =
        benchmark::Counter(double(s.bytes.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

#define QXI_PACKET_BENCH(name)                                                                     \
    BENCHMARK_CAPTURE(bm_packets, name, std::string(#name))->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(bm_openjpeg, name, std::string(#name))->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(bm_grok, name, std::string(#name))->Unit(benchmark::kMillisecond)->UseRealTime();

QXI_PACKET_BENCH(lossless)
QXI_PACKET_BENCH(irreversible)
QXI_PACKET_BENCH(p1_05)
QXI_PACKET_BENCH(plt)

BENCHMARK_MAIN();
