// Whole JPEG 2000 decodes: ours through the code-stream and the stripe
// decompressor (64-row stripes into one reused buffer per component) against
// the two peer libraries in-process and single-threaded, on streams made at
// start by the peer encoder from the block benchmark's 4096 x 4096
// photograph: lossless RGB, 16-bit RGB (2048 x 2048), lossy at 20:1 and
// 5:1, 12-bit mono at 8:1, 128 x 128 tiles, RPCL with precincts and
// layers, and RESTART+ERTERM. Each is decoded whole, reduced by two levels,
// and as a central 1024 x 1024 region. One iteration per case; streams are
// kept in the build tree between runs. Each case also reports its peak
// memory: how far VmHWM rose above the resident size before the decode
// (the stream itself is resident already, except for OpenJPEG, which reads
// the file), beside the compressed size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <grok.h>
#include <openjpeg.h>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "support/TestPaths.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"

namespace {

namespace fs = std::filesystem;
// Side length, in samples, of the square photograph and of the 12-bit mono variant.
constexpr int kSide = 4096;

// The block benchmark's photograph (made there, or here the same way).
fs::path photograph() {
    // The photograph lives in the block benchmark's cache directory, so whichever benchmark runs
    // first makes it and the other finds it there.
    const fs::path dir = vnu_test::cache_dir("block_bench");
    const fs::path big = dir / "zoo4096.ppm";
    if (fs::exists(big)) return big;
    const fs::path small = dir / "zoo.ppm";
    const fs::path source = qxtest::sharedDir() / "testdata/j2k-conformance/input/zoo2.jp2";
    // The conformance zoo picture is first decoded to a small PPM by the peer command-line tool;
    // an empty path tells callers the photograph could not be made.
    if (!vnu_test::run_quietly("opj_decompress -i " + source.string() + " -o " + small.string())) return {};
    vnu_test::picture zoo, out;
    // Only a three-component picture can be tiled into the RGB photograph, so anything else gives
    // up.
    if (!vnu_test::read_pnm(small, zoo) || zoo.components != 3) return {};
    out.width = out.height = kSide;
    out.components = 3;
    out.samples.resize(size_t(kSide) * kSide * 3);
    // A fixed seed makes the linear congruential noise, and so the photograph, the same on every
    // run.
    uint32_t noise = 1;
    for (int y = 0; y < kSide; ++y) {
        // Mirrored tiling: for a source 300 rows high, row 450 gives ty = 450 and reads source row
        // 599 - 450 = 149, while row 600 wraps to ty = 0 and starts over at row 0.
        const int ty = y % (2 * zoo.height), sy = ty < zoo.height ? ty : 2 * zoo.height - 1 - ty;
        for (int x = 0; x < kSide; ++x) {
            const int tx = x % (2 * zoo.width), sx = tx < zoo.width ? tx : 2 * zoo.width - 1 - tx;
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                // The top eight bits of the noise modulo 5 give an offset from -2 to +2, and the
                // sum is clamped to 0..255 below.
                const int v = int(zoo.at(sx, sy, c)) + int((noise >> 24) % 5) - 2;
                out.samples[(size_t(y) * kSide + size_t(x)) * 3 + size_t(c)] = uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    // The written file lets later runs return at the exists check above.
    vnu_test::write_pnm(out, big);
    return big;
}

// 16-bit RGB 2048 x 2048 and 12-bit mono 4096 x 4096 variants.
fs::path variant(const std::string& kind) {
    const fs::path dir = vnu_test::cache_dir("decode_bench");
    // Cached in this benchmark's own directory under the kind's name, with .ppm for rgb16 and .pgm
    // for any other kind.
    const fs::path p = dir / (kind + (kind == "rgb16" ? ".ppm" : ".pgm"));
    if (fs::exists(p)) return p;
    vnu_test::picture src, out;
    const fs::path photo = photograph();
    // Both variants are derived from the photograph, so failing to make or read it leaves an empty
    // path.
    if (photo.empty() || !vnu_test::read_pnm(photo, src)) return {};
    const bool rgb = kind == "rgb16";
    // rgb16 keeps the top-left 2048 x 2048 quarter of the photograph; the mono variant covers all
    // of it.
    out.width = out.height = rgb ? 2048 : kSide;
    out.components = rgb ? 3 : 1;
    out.maxval = rgb ? 65535 : 4095;
    out.samples.resize(size_t(out.width) * size_t(out.height) * size_t(out.components));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < out.components; ++c) {
                // Mono takes component 1 of each pixel; rgb16 takes the matching component.
                const uint32_t v = src.at(x, y, rgb ? c : 1);
                // Scaling widens the 8-bit range and a position-dependent dither fills the new low
                // bits: for mono, v = 200 at x = 3, y = 5 gives 200 * 16 + (8 & 15) = 3208, and
                // 255 with dither 15 gives the 4095 maximum; rgb16 multiplies by 257 and adds (x *
                // 7 + y) & 0xFF.
                out.samples[(size_t(y) * size_t(out.width) + size_t(x)) * size_t(out.components) + size_t(c)] =
                    rgb ? v * 257 + (uint32_t(x * 7 + y) & 0xFF) : v * 16 + (uint32_t(x + y) & 15);
            }
    vnu_test::write_pnm(out, p);
    return p;
}

// One encoded stream: which picture goes to the peer encoder and the options passed to it
// verbatim.
struct stream_case {
    std::string input;  // "" photograph, or a variant
    std::string options;
};

// Returns the stream's bytes and, through path, the file they live in; path is set before the
// cache lookup so callers get it even on a hit.
const std::vector<uint8_t>& stream_bytes(const stream_case& c, std::string& path) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    // The file name is d, the input kind, then the options with each non-alphanumeric character
    // made an underscore, so input "" with "-I -r 20" gives d_I__r_20.j2k.
    std::string name = "d" + c.input;
    for (char ch : c.options) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    path = (vnu_test::cache_dir("decode_bench") / (name + ".j2k")).string();
    // The cache is keyed by that path; map nodes never move, so the returned reference stays valid
    // for the rest of the run.
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    // The entry exists before any work, so a failed build leaves an empty vector cached, later
    // calls return it at once without retrying, and callers treat empty as failure.
    std::vector<uint8_t>& bytes = cache[path];
    const fs::path in = c.input.empty() ? photograph() : variant(c.input);
    if (in.empty()) return bytes;
    // An encoded file from an earlier run is reused; otherwise the peer encoder makes it.
    if (!fs::exists(path) && !vnu_test::run_quietly("opj_compress -i " + in.string() + " -o " + path + " " + c.options))
        return bytes;
    bytes = vnu_test::read_file(path);
    return bytes;
}

// Which part of each stream a case decodes; register_all names the views in this same order.
enum class view { full, reduced, region };

// The caller's bytes as an in-memory source, without a copy: the peers get
// theirs the same way (or read the file), so the copy must not be timed.
class memory_source final : public vnu_compressed_source {
public:
    // Holds only a reference, so the vector must outlive the source; reading starts at offset 0.
    explicit memory_source(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    uint32_t get_capability_flags() override {
        return VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY;
    }
    int32_t read(uint8_t* buf, int32_t num_bytes) override {
        // Copies what is left, capped at the request: with 1000 bytes, position 990 and a request
        // of 64, n is 10; at the end or for a negative request n is 0.
        const int64_t n = std::clamp<int64_t>(int64_t(m_bytes.size()) - m_pos, 0, std::max(num_bytes, 0));
        if (n > 0) std::memcpy(buf, m_bytes.data() + m_pos, size_t(n));
        m_pos += n;
        return int32_t(n);
    }
    bool seek(int64_t offset) override {
        if (offset < 0) return false;
        // Seeking past the end parks at the end instead of failing, so the next read returns 0.
        m_pos = std::min<int64_t>(offset, int64_t(m_bytes.size()));
        return true;
    }
    int64_t get_pos() override { return m_pos; }
    // Exposes the whole buffer: the base is returned, pos says how far reading has got and lim
    // points one past the last byte.
    const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) override {
        pos = m_pos;
        lim = m_bytes.data() + m_bytes.size();
        return m_bytes.data();
    }

private:
    const std::vector<uint8_t>& m_bytes;
    int64_t m_pos = 0;
};

// Finds the status line that starts with field, such as "VmRSS:", and parses the kB figure after
// the label, strtol skipping the spaces; -1 if no line matches.
long status_kilobytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// Peak memory of one decode: VmHWM is reset to the resident size first.
class peak_meter {
public:
    peak_meter() {
        // Free heap pages go back to the system first, so memory freed by earlier cases does not
        // inflate the baseline.
        malloc_trim(0);
        m_before = status_kilobytes("VmRSS:");
        // Writing 5 to clear_refs resets VmHWM to the current resident size, so the peak read
        // later covers only what follows.
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    void report(benchmark::State& state, size_t compressed) const {
        // Both figures are in kB, so dividing the rise by 1024 gives MB.
        state.counters["peak_MB"] = double(status_kilobytes("VmHWM:") - m_before) / 1024.0;
        state.counters["compressed_MB"] = double(compressed) / (1024.0 * 1024.0);
    }

private:
    long m_before = 0;
};

// The canvas window of the central 1024 x 1024 region.
vnu_rect central(const vnu_rect& canvas) {
    // Arguments are y, x, height, width: a 4096-square canvas at the origin gives a window from
    // 1536 to 2560 on both axes.
    return vnu_rect(canvas.pos.y + canvas.size.y / 2 - 512, canvas.pos.x + canvas.size.x / 2 - 512, 1024, 1024);
}

void bm_ours(benchmark::State& state, stream_case c, view v) {
    std::string path;
    // The stream is made before the timed loop.
    const std::vector<uint8_t>& bytes = stream_bytes(c, path);
    if (bytes.empty()) {
        state.SkipWithError("could not make the stream");
        return;
    }
    int64_t samples = 0;
    for (auto _ : state) {
        // The meter's trim and status reads stay out of the timing; a fresh meter per iteration
        // gives each decode its own baseline.
        state.PauseTiming();
        const peak_meter meter;
        state.ResumeTiming();
        memory_source src(bytes);
        vnu_codestream cs;
        cs.create(&src);
        vnu_rect canvas;
        // Component index -1 gives the dimensions the central window is taken from.
        cs.get_dims(-1, canvas);
        const vnu_rect region = central(canvas);
        // Discards two resolution levels for the reduced view or limits decoding to the central
        // window for the region view; the component dimensions read afterwards are those of the
        // restricted output.
        cs.apply_input_restrictions(0, 0, v == view::reduced ? 2 : 0, 0, v == view::region ? &region : nullptr);
        const int32_t n = cs.get_num_components(true);
        std::vector<vnu_rect> dims(static_cast<size_t>(n));
        std::vector<std::vector<int16_t>> bufs(static_cast<size_t>(n));
        std::vector<int16_t*> ptr(static_cast<size_t>(n));
        std::vector<int32_t> heights(static_cast<size_t>(n)), prec(static_cast<size_t>(n)), done(static_cast<size_t>(n), 0);
        std::unique_ptr<bool[]> sgn(new bool[size_t(n)]);
        for (int32_t k = 0; k < n; ++k) {
            cs.get_dims(k, dims[size_t(k)], true);
            // Each buffer holds one 64-row stripe at its component's width, and every stripe is
            // written to the same place, so it stays 64 rows whatever the height.
            bufs[size_t(k)].resize(size_t(dims[size_t(k)].size.x) * 64);
            ptr[size_t(k)] = bufs[size_t(k)].data();
            prec[size_t(k)] = cs.get_bit_depth(k, true);
            // Outputs are asked for unsigned, at each component's own bit depth.
            sgn[size_t(k)] = false;
            // Counts output samples; with one iteration per case this is the decoded size, which
            // kIsRate divides by the elapsed time.
            samples += int64_t(dims[size_t(k)].size.x) * dims[size_t(k)].size.y;
        }
        vnu_stripe_decompressor d;
        d.begin(cs);
        bool more = true;
        while (more) {
            for (int32_t k = 0; k < n; ++k) {
                // Up to 64 rows per component per call: 1024 rows take 16 stripes, and a 1000-row
                // component ends with 1000 - 960 = 40.
                heights[size_t(k)] = std::min(64, dims[size_t(k)].size.y - done[size_t(k)]);
                done[size_t(k)] += heights[size_t(k)];
            }
            // Stripes continue until the decompressor reports nothing further.
            more = d.decode_stripes(ptr.data(), heights.data(), nullptr, nullptr, prec.data(), sgn.get());
        }
        d.end();
        cs.destroy();
        // Keeps the stripe writes from being optimised away.
        benchmark::DoNotOptimize(bufs[0][0]);
        state.PauseTiming();
        meter.report(state, bytes.size());
        state.ResumeTiming();
    }
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
}

void bm_openjpeg(benchmark::State& state, stream_case c, view v) {
    std::string path;
    const std::vector<uint8_t>& bytes = stream_bytes(c, path);
    if (bytes.empty()) {
        state.SkipWithError("could not make the stream");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const peak_meter meter;
        state.ResumeTiming();
        // Everything from codec creation to teardown is timed, as our codestream setup is inside
        // its loop.
        opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
        opj_dparameters_t params;
        opj_set_default_decoder_parameters(&params);
        // cp_reduce = 2 drops two resolution levels, like our reduced view.
        if (v == view::reduced) params.cp_reduce = 2;
        opj_setup_decoder(codec, &params);
        opj_codec_set_threads(codec, 1);
        // The stream reads the file at path, which stream_bytes set.
        opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
        opj_image_t* image = nullptr;
        bool ok = opj_read_header(stream, codec, &image);
        if (ok && v == view::region) {
            // The window is worked out from the header's image bounds the same way as central().
            const int32_t w = int32_t(image->x1 - image->x0), h = int32_t(image->y1 - image->y0);
            const int32_t x0 = int32_t(image->x0) + w / 2 - 512, y0 = int32_t(image->y0) + h / 2 - 512;
            ok = opj_set_decode_area(codec, image, x0, y0, x0 + 1024, y0 + 1024);
        }
        // Each step runs only if the earlier ones succeeded, and everything is released before any
        // skip.
        ok = ok && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
        opj_image_destroy(image);
        opj_stream_destroy(stream);
        opj_destroy_codec(codec);
        if (!ok) {
            state.SkipWithError("peer decode failed");
            return;
        }
        state.PauseTiming();
        meter.report(state, bytes.size());
        state.ResumeTiming();
    }
}

void bm_grok(benchmark::State& state, stream_case c, view v) {
    std::string path;
    const std::vector<uint8_t>& bytes = stream_bytes(c, path);
    if (bytes.empty()) {
        state.SkipWithError("could not make the stream");
        return;
    }
    // A function-local static runs grk_initialize once per process, however many cases use it.
    static const bool initialised = grk_initialize(nullptr, 1);
    (void)initialised;
    // The stream is copied once, outside the loop, and that copy feeds every decode.
    std::vector<uint8_t> copy = bytes;
    vnu_rect canvas;
    {
        vnu_test_source src(bytes);
        vnu_codestream cs;
        cs.create(&src);
        cs.get_dims(-1, canvas);
        cs.destroy();
    }
    const vnu_rect window = central(canvas);
    for (auto _ : state) {
        state.PauseTiming();
        const peak_meter meter;
        state.ResumeTiming();
        grk_decompress_core_params core;
        grk_decompress_set_default_params(&core);
        if (v == view::reduced) core.reduce = 2;
        // The stream parameters point at the in-memory copy; value-initialisation leaves every
        // other field zero.
        grk_stream_params sp{};
        sp.buf = copy.data();
        sp.len = copy.size();
        grk_codec* codec = grk_decompress_init(&sp, &core);
        grk_header_info header{};
        // A null codec counts as failure without further calls.
        bool ok = codec && grk_decompress_read_header(codec, &header);
        // The window goes in canvas coordinates as doubles, x before y.
        if (ok && v == view::region)
            ok = grk_decompress_set_window(codec, window.pos.x, window.pos.y, window.pos.x + 1024.0,
                                           window.pos.y + 1024.0);
        ok = ok && grk_decompress(codec, nullptr);
        // The codec is released before any skip.
        if (codec) grk_object_unref(codec);
        if (!ok) {
            state.SkipWithError("peer decode failed");
            return;
        }
        state.PauseTiming();
        meter.report(state, bytes.size());
        state.ResumeTiming();
    }
}

// The options also name each stream's file and its benchmarks.
const stream_case kCases[] = {
    {"", ""},
    {"rgb16", ""},
    {"", "-I -r 20"},
    {"", "-I -r 5"},
    {"mono12", "-I -r 8"},
    {"", "-t 128,128"},
    {"", "-p RPCL -c [256,256],[128,128] -r 20,10,5,1"},
    {"", "-M 5"},
};

// Registers 8 cases times 3 views times 3 decoders, 72 benchmarks in all, each run for exactly one
// iteration.
void register_all() {
    const char* views[] = {"full", "reduced2", "region1024"};
    for (const stream_case& c : kCases) {
        // Names read like "ours/rgb8 lossless/full" or "grok/mono12 -I -r 8/region1024".
        std::string label = c.input.empty() ? "rgb8" : c.input;
        label += c.options.empty() ? " lossless" : " " + c.options;
        // v counts in the order of the view enum, so view(v) matches views[v].
        for (int v = 0; v < 3; ++v) {
            const std::string name = label + "/" + views[v];
            benchmark::RegisterBenchmark(("ours/" + name).c_str(), bm_ours, c, view(v))
                ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark(("openjpeg/" + name).c_str(), bm_openjpeg, c, view(v))
                ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark(("grok/" + name).c_str(), bm_grok, c, view(v))
                ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration comes first so the filter applied by RunSpecifiedBenchmarks sees these names.
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
