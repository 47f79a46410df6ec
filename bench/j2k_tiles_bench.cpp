// JPEG 2000 tile set-up: acquiring and closing all 1,024 tiles of a stream
// that the peer encoder makes at start from a 2048 x 2048 RGB picture with
// 64 x 64 tiles (tile-part headers, structures, restrictions, and the
// tile-part skip), once with released tiles recycled and once building each
// afresh; libopenjp2 decodes the same stream whole, single-threaded, in the
// same run for scale (tile set-up is meant to be a few per cent of a
// decode). The stream is kept in the build tree between runs.
#include <benchmark/benchmark.h>

#include "peer_openjpeg.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_test_images.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSide = 2048;

struct bench_stream {
    std::string path;
    std::vector<uint8_t> bytes;
};

const bench_stream& stream() {
    static bench_stream s = [] {
        bench_stream b;
        const fs::path dir = vnu_test::cache_dir("tiles_bench");
        const fs::path out = dir / "tiles64.j2k";
        if (!fs::exists(out)) {
            const fs::path pic = dir / "rgb2048.ppm";
            vnu_test::write_pnm(vnu_test::make_picture(kSide, kSide, 3, 255, 7), pic);
            if (!vnu_test::run_quietly("opj_compress -i " + pic.string() + " -o " + out.string() +
                                       " -t 64,64"))
                return b;
        }
        b.path = out.string();
        b.bytes = vnu_test::read_file(out);
        return b;
    }();
    return s;
}

// The stream in memory, as the reader's memory-resident sources give it.
class memory_source : public vnu_compressed_source {
public:
    explicit memory_source(const std::vector<uint8_t>& b) : m_bytes(b) {}
    uint32_t get_capability_flags() override {
        return VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY;
    }
    int32_t read(uint8_t* buf, int32_t n) override {
        const int64_t k = std::min<int64_t>(n, int64_t(m_bytes.size()) - m_pos);
        if (k <= 0)
            return 0;
        std::memcpy(buf, m_bytes.data() + m_pos, size_t(k));
        m_pos += k;
        return int32_t(k);
    }
    bool seek(int64_t offset) override {
        m_pos = std::clamp<int64_t>(offset, 0, int64_t(m_bytes.size()));
        return true;
    }
    int64_t get_pos() override { return m_pos; }
    const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) override {
        pos = m_pos;
        lim = m_bytes.data() + m_bytes.size();
        return m_bytes.data();
    }

private:
    const std::vector<uint8_t>& m_bytes;
    int64_t m_pos = 0;
};

void bm_tiles(benchmark::State& state, bool recycle) {
    const bench_stream& s = stream();
    if (s.bytes.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    int64_t tiles = 0, recycled = 0;
    for (auto _ : state) {
        memory_source src(s.bytes);
        vnu_codestream cs;
        cs.create(&src);
        vn_set_tile_recycling(cs, recycle);
        const vnu_point n = cs.get_num_tiles();
        for (int32_t y = 0; y < n.y; ++y)
            for (int32_t x = 0; x < n.x; ++x) {
                vnu_tile_handle t = cs.acquire_tile(vnu_point(y, x));
                benchmark::DoNotOptimize(t.get_component(0).get_resolution());
                t.close();
                ++tiles;
            }
        recycled += cs.get_internal_state()->num_tiles_recycled;
        cs.destroy();
    }
    state.counters["tiles/s"] = benchmark::Counter(double(tiles), benchmark::Counter::kIsRate);
    state.counters["recycled"] = double(recycled) / double(std::max<int64_t>(tiles, 1));
}

void bm_openjpeg_decode(benchmark::State& state) {
    const bench_stream& s = stream();
    if (s.bytes.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    for (auto _ : state) {
        if (!bench_openjpeg_decode_file(s.path)) {
            state.SkipWithError("peer decode failed");
            return;
        }
    }
}

}  // namespace

BENCHMARK_CAPTURE(bm_tiles, recycled, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(bm_tiles, fresh, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(bm_openjpeg_decode)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
