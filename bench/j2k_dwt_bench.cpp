// JPEG 2000 inverse wavelet transform, dequantising transfer and, for
// comparison, a whole peer decode. The DWT benchmarks pull every row of a
// 5-level 4096 x 4096 tile-component through the synthesis tree from fake
// leaves (which copy prepared subband rows, so the tree's lifting,
// scheduling and interleaving are what is measured), per sample form and per
// build of the lifting loops. The transfer benchmark turns 64 x 64 blocks of
// sign-magnitude words into 16-bit lines. The peer decodes a 4096 x 4096 RGB
// stream made with "-I -r 20" through libgrokj2k in-process on one thread.
// Counter "samples/s" counts output samples (per component).
#include <benchmark/benchmark.h>

#include "peer_grok.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jpeg2000/codec/engine/vn_simd_variant.h"
#include "jpeg2000/codec/wavelet/vn_dequantize.h"
#include "jpeg2000/codec/wavelet/vn_lifting.h"
#include "jpeg2000/codec/wavelet/vn_synthesis.h"
#include "support/jpeg2000/vnu_test_images.h"

namespace {

namespace fs = std::filesystem;
// Side of the square tile-component; five halvings leave a 128 x 128 lowest band.
constexpr int32_t kSide = 4096;
constexpr int kLevels = 5;

// Reversible 5/3 on 16- or 32-bit integers, irreversible 9/7 on 16-bit fixed point or float.
enum form : int { kRev16, kRev32, kIrr16, kIrrFloat };

// Copies one of a few prepared rows per pull.
class bench_leaf final : public vnu_pull_ifc_base {
public:
    // Four rows of random band samples are made up front; the seed depends only on the band's
    // size, so bands of equal size hold identical data.
    bench_leaf(int32_t width, int32_t height, form f, bool low) : m_width(width), m_height(height) {
        std::mt19937 rng(uint32_t(width * 31 + height));
        const size_t bytes = size_t(width) * (f == kRev16 || f == kIrr16 ? 2 : 4);
        for (auto& r : m_rows) {
            r.resize(bytes + 64);
            for (int32_t i = 0; i < width; ++i) {
                // The lowest band draws from -512..511 and the high bands from -32..31.
                const int32_t v = low ? int32_t(rng() % 1024) - 512 : int32_t(rng() % 64) - 32;
                switch (f) {
                case kRev16: reinterpret_cast<int16_t*>(r.data())[i] = int16_t(v); break;
                case kRev32: reinterpret_cast<int32_t*>(r.data())[i] = v; break;
                // Fixed point stores the value times 4 and float the value over 2048, so v = 100
                // becomes 400 or about 0.0488.
                case kIrr16: reinterpret_cast<int16_t*>(r.data())[i] = int16_t(v * 4); break;
                case kIrrFloat: reinterpret_cast<float*>(r.data())[i] = float(v) / 2048.0f; break;
                }
            }
        }
        m_bytes = bytes;
    }
    void begin_pulling(vnu_thread_entity*) override {}
    void fetch_line(vnu_line_buffer&, vnu_thread_entity*) override {}
    // Each pull copies the next of the four rows, m_next & 3 cycling 0, 1, 2, 3, so a leaf costs
    // only a memcpy of m_bytes into row.
    void fetch_row(void* row, vnu_thread_entity*) override {
        std::memcpy(row, m_rows[m_next++ & 3].data(), m_bytes);
    }
    int32_t row_width() const override { return m_width; }
    bool uses_16bit() const override { return true; }
    bool holds_integers() const override { return true; }

private:
    int32_t m_width, m_height;
    size_t m_bytes = 0;
    std::vector<uint8_t> m_rows[4];
    uint32_t m_next = 0;
};

// One node of the synthesis tree; a node with levels left splits into four bands, of which only
// band 0 splits further.
class bench_source final : public vn_synthesis_source {
public:
    bench_source(vnu_rect r, int levels, form f, const vnu_kernels& k, const std::vector<float>& coefs, bool low)
        : m_r(r), m_form(f), m_k(k), m_coefs(coefs), m_low(low) {
        if (levels == 0)
            return;
        for (int b = 0; b < 4; ++b) {
            // Bit 1 of b picks the vertical high band and bit 0 the horizontal one; low bands take
            // the ceiling of half each edge and high bands the floor, so rows 1..5 (pos 1, size 5)
            // give low rows 1..2 and high rows 0..2, 2 + 3 = 5.
            const int32_t y0 = (b & 2) ? r.pos.y / 2 : (r.pos.y + 1) / 2, y1 = (b & 2) ? (r.pos.y + r.size.y) / 2
                                                                                      : (r.pos.y + r.size.y + 1) / 2;
            const int32_t x0 = (b & 1) ? r.pos.x / 2 : (r.pos.x + 1) / 2, x1 = (b & 1) ? (r.pos.x + r.size.x) / 2
                                                                                      : (r.pos.x + r.size.x + 1) / 2;
            // Band 0 carries levels - 1 and the low flag; the three high bands get levels 0 and so
            // become leaves.
            kids[b] = std::make_unique<bench_source>(vnu_rect(y0, x0, y1 - y0, x1 - x0), b == 0 ? levels - 1 : 0, f, k,
                                                     coefs, b == 0);
        }
    }
    vnu_rect region() const override { return m_r; }
    bool reversible() const override { return m_form == kRev16 || m_form == kRev32; }
    int32_t kernel_id() const override { return reversible() ? 1 : 0; }
    vn_synthesis_source* child(int32_t b) override { return kids[b].get(); }
    // A node is a leaf when its constructor made no children, which happens for levels 0.
    bool is_leaf() const override { return !kids[0]; }
    // Every node reports the same steps and gains, with coefficients pointing into the caller's
    // flattened vector, which must outlive the tree.
    void describe(bool, vn_direction_kernel& d) const override {
        d.num_steps = m_k.get_num_steps();
        d.steps = m_k.get_steps();
        d.coefficients = m_coefs.data();
        d.low_gain = m_k.get_low_gain();
        d.high_gain = m_k.get_high_gain();
        d.symmetric_extension = true;
    }
    // The pool and other arguments are ignored; the leaf just takes this node's size, form and
    // band flag.
    std::unique_ptr<vnu_pull_ifc_base> make_leaf(vnu_sample_pool&, bool, float, int32_t) override {
        return std::make_unique<bench_leaf>(m_r.size.x, m_r.size.y, m_form, m_low);
    }

private:
    vnu_rect m_r;
    form m_form;
    const vnu_kernels& m_k;
    const std::vector<float>& m_coefs;
    bool m_low;
    std::unique_ptr<bench_source> kids[4];
};

void bm_dwt(benchmark::State& state, form f, vn_simd_variant variant) {
    if (!vn_select_simd_variant(variant)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const bool rev = f == kRev16 || f == kRev32, use16 = f == kRev16 || f == kIrr16;
    vnu_kernels k;
    // W5X3 for the reversible forms, W9X7 otherwise.
    k.configure(rev ? VNU_KERNEL_W5X3 : VNU_KERNEL_W9X7, rev);
    std::vector<float> coefs;
    // Coefficients are flattened step by step, each step's taps in order, to line up with the
    // steps array describe() hands out.
    for (int32_t s = 0; s < k.get_num_steps(); ++s)
        for (int32_t t = 0; t < k.get_steps()[s].taps; ++t) coefs.push_back(k.get_coefficient(s, t));
    // The source tree is built once, outside the timing, and shared by every iteration.
    bench_source root(vnu_rect(0, 0, kSide, kSide), kLevels, f, k, coefs, true);
    for (auto _ : state) {
        // A fresh pool and synthesis tree per iteration, so building them is timed along with the
        // pulls.
        vnu_sample_pool pool;
        auto tree = vn_create_synthesis(root, pool, use16);
        vnu_line_buffer line;
        line.reserve(pool, kSide, rev, use16, 0, 0);
        pool.allocate_block();
        line.create();
        tree->begin_pulling(nullptr);
        // Pulling all 4096 rows once drives the lifting and interleaving at every level; each pull
        // overwrites the same line.
        for (int32_t y = 0; y < kSide; ++y) tree->fetch_line(line, nullptr);
        benchmark::DoNotOptimize(line.samples16() ? static_cast<void*>(line.samples16())
                                                  : static_cast<void*>(line.samples32()));
    }
    // Restores automatic build choice for later benchmarks.
    vn_select_simd_variant(vn_simd_variant::automatic);
    // 4096 * 4096 = 16,777,216 output samples per iteration.
    state.counters["samples/s"] =
        benchmark::Counter(double(kSide) * kSide * double(state.iterations()), benchmark::Counter::kIsRate);
}

void bm_transfer(benchmark::State& state, bool rev, vn_simd_variant variant) {
    if (!vn_select_simd_variant(variant)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    constexpr int kBlocks = 256;
    std::vector<int32_t> words(size_t(64) * 64 * kBlocks);
    std::mt19937 rng(9);
    // Each word has a 10-bit random magnitude in bits 21..30 and a random sign in bit 31, the rest
    // zero: a magnitude of 5 gives 5 << 21 = 0x00A00000.
    for (int32_t& w : words) w = int32_t((rng() & 0x3FF) << 21) | int32_t(rng() & 0x80000000u);
    std::vector<int16_t> out(size_t(64) * 64);
    std::vector<int16_t*> lines;
    // 64 row pointers 64 samples apart into one output block, which every source block overwrites.
    for (int r = 0; r < 64; ++r) lines.push_back(out.data() + r * 64);
    const vn_dequant_params p{10, rev, 0.0123f};
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            vn_dequantize_block_fast16(words.data() + size_t(b) * 4096, 64, 64, 64, lines.data(), 0, p);
        benchmark::DoNotOptimize(out.data());
    }
    vn_select_simd_variant(vn_simd_variant::automatic);
    // 64 * 64 * 256 = 1,048,576 samples per iteration.
    state.counters["samples/s"] =
        benchmark::Counter(4096.0 * kBlocks * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A smooth RGB picture with a little noise, compressed by the peer tool.
std::vector<uint8_t> peer_stream() {
    // The lambda runs once per process; if the encode fails the static stays empty for every
    // caller, and each call returns a copy.
    static std::vector<uint8_t> bytes = [] {
        const fs::path dir = vnu_test::cache_dir("dwt_bench");
        const fs::path pic = dir / "rgb4096.ppm", out = dir / "rgb4096_I_r20.j2k";
        // The picture is made and encoded only when the encoded file is missing; otherwise the
        // earlier run's stream is read back.
        if (!fs::exists(out)) {
            vnu_test::picture p;
            p.width = p.height = kSide;
            p.components = 3;
            p.samples.resize(size_t(kSide) * kSide * 3);
            uint32_t noise = 7;
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    for (int c = 0; c < 3; ++c) {
                        noise = noise * 1664525u + 1013904223u;
                        // Waves of amplitude 60 around 128, a different horizontal frequency per
                        // component, plus noise from -4 to +4, so values stay within 64..192.
                        const double v = 128 + 60 * std::sin(x * (0.003 + 0.002 * c)) * std::cos(y * 0.004) +
                                         double((noise >> 24) % 9) - 4;
                        p.samples[(size_t(y) * kSide + size_t(x)) * 3 + size_t(c)] =
                            uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
                    }
            vnu_test::write_pnm(p, pic);
            if (!vnu_test::run_quietly("opj_compress -i " + pic.string() + " -o " + out.string() + " -I -r 20"))
                return std::vector<uint8_t>();
        }
        std::ifstream in(out, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void bm_grok(benchmark::State& state) {
    // A copy per run, taken before the timed loop.
    std::vector<uint8_t> bytes = peer_stream();
    if (bytes.empty()) {
        state.SkipWithError("could not make the stream");
        return;
    }
    for (auto _ : state) {
        if (!bench_grok_decode(bytes)) {
            state.SkipWithError("peer decode failed");
            return;
        }
    }
    // Three components of 4096 x 4096: 50,331,648 samples per iteration.
    state.counters["samples/s"] =
        benchmark::Counter(3.0 * kSide * kSide * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Registers one form under the three builds, suffixed _scalar, _sse2 and _avx2; a build the
// processor lacks is skipped when it runs.
#define DWT_BENCH(name, f)                                                                                      \
    BENCHMARK_CAPTURE(bm_dwt, name##_scalar, f, vn_simd_variant::scalar)->Unit(benchmark::kMillisecond);        \
    BENCHMARK_CAPTURE(bm_dwt, name##_sse2, f, vn_simd_variant::sse2)->Unit(benchmark::kMillisecond);            \
    BENCHMARK_CAPTURE(bm_dwt, name##_avx2, f, vn_simd_variant::avx2)->Unit(benchmark::kMillisecond)

// Four forms times three builds give twelve DWT cases.
DWT_BENCH(w53_rev16, kRev16);
DWT_BENCH(w53_rev32, kRev32);
DWT_BENCH(w97_fixed16, kIrr16);
DWT_BENCH(w97_float, kIrrFloat);
// Both transfer kinds under each of the three builds.
BENCHMARK_CAPTURE(bm_transfer, reversible_scalar, true, vn_simd_variant::scalar);
BENCHMARK_CAPTURE(bm_transfer, reversible_sse2, true, vn_simd_variant::sse2);
BENCHMARK_CAPTURE(bm_transfer, reversible_avx2, true, vn_simd_variant::avx2);
BENCHMARK_CAPTURE(bm_transfer, irreversible_scalar, false, vn_simd_variant::scalar);
BENCHMARK_CAPTURE(bm_transfer, irreversible_sse2, false, vn_simd_variant::sse2);
BENCHMARK_CAPTURE(bm_transfer, irreversible_avx2, false, vn_simd_variant::avx2);
// Wall-clock timing, run for at least two seconds.
BENCHMARK(bm_grok)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
