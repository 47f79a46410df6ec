// Damaged conformance code-streams through the code-stream and the stripe
// decompressor: prefixes cut anywhere and seeded bit flips anywhere after SOC
// decode in small 8-bit or 16-bit stripes, full or reduced, in the default
// and the resilient mode, and either finish or raise the codec's error;
// any other exception, a crash or a sanitizer report fails. A prefix that
// only loses the EOC marker decodes to the whole stream's samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Each damaged copy of a stream goes through decode, which opens the code-stream, applies the
// run's resilience and reduction, sweeps the canvas in stripes of run.stripe rows, and turns any
// thrown codec error into text. damage_run chooses the mode, output width, reduction and stripe
// height. decoded carries the error text, a skip flag and the samples of each component, appended
// in stripe order. The prefix test first decodes the undamaged stream as a reference and checks
// that dropping its last two bytes changes nothing. The flip test cycles through the streams with
// a fixed seed so that every case repeats.
struct damage_run {
    bool resilient = false;
    bool sixteen = false;
    int32_t reduce = 0;  // capped at the fewest levels of the stream
    int32_t stripe = 3;  // canvas rows per call
};

struct decoded {
    std::string error = "<no error>";
    bool skipped = false;  // damage made the image too large to sweep quickly
    // One vector per output component, with its rows appended stripe after stripe. The stripe
    // buffers are reused on every call, so only the first heights[c] rows of each call are copied
    // here.
    std::vector<std::vector<int32_t>> samples;
};

// Decodes every output component into one stripe-sized buffer per component
// and keeps the samples.
decoded decode(const std::vector<uint8_t>& bytes, const damage_run& run) {
    decoded out;
    // vnu_error_text runs the lambda and returns the error text it raises, or "<no error>" when it
    // returns normally. An early return for a skipped image also leaves "<no error>".
    out.error = vnu_error_text([&] {
        vnu_open_codestream stream(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY);
        vnu_codestream& cs = stream.cs;
        if (run.resilient)
            cs.set_resilient_mode();
        // Reduction is capped at the fewest DWT levels. For example, a reduce of 2 on a stream
        // whose fewest levels is 1 asks for 1.
        cs.apply_input_restrictions(0, 0, std::min(run.reduce, cs.get_fewest_dwt_levels()), 0, nullptr);
        const int32_t n = cs.get_num_components(true);
        vnu_rect canvas;
        cs.get_dims(-1, canvas);
        // Damage can rewrite the header's sizes, so images with no components, more than 300
        // components or more than 2^18 (262144) canvas samples are marked skipped instead of
        // decoded.
        if (n < 1 || n > 300 || int64_t(canvas.size.x) * canvas.size.y > (int64_t(1) << 18)) {
            out.skipped = true;
            return;
        }
        const size_t count = static_cast<size_t>(n);
        std::vector<vnu_rect> dims(count);
        std::vector<int32_t> sub(count), done(count, 0), prec(count);
        std::unique_ptr<bool[]> sgn(new bool[count]);
        std::vector<std::vector<int16_t>> b16(count);
        std::vector<std::vector<uint8_t>> b8(count);
        out.samples.resize(count);
        for (int32_t c = 0; c < n; ++c) {
            cs.get_dims(c, dims[size_t(c)], true);
            vnu_point f;
            cs.get_component_subsampling(c, f, true);
            // Only vertical sub-sampling is needed, to map canvas rows to component rows. The max
            // with 1 keeps a zero factor from reaching the divisions below.
            sub[size_t(c)] = std::max(f.y, 1);
            // 16-bit output asks for the component's bit depth capped at 16. 8-bit output always
            // uses 8.
            prec[size_t(c)] = run.sixteen ? std::min(cs.get_bit_depth(c, true), 16) : 8;
            sgn[size_t(c)] = cs.get_signed(c, true);
            // Each buffer holds one stripe of run.stripe rows at the component's width and is
            // reused on every call.
            const size_t cap = size_t(std::max(dims[size_t(c)].size.x, 1)) * size_t(run.stripe);
            b16[size_t(c)].assign(cap, 0);
            b8[size_t(c)].assign(cap, 0);
        }
        vnu_stripe_decompressor d;
        d.begin(cs);
        // end is exclusive: with canvas.pos.y 5 and size.y 30, rows 5 through 34 are swept.
        const int64_t end = int64_t(canvas.pos.y) + canvas.size.y;
        for (int64_t y = canvas.pos.y; y < end;) {
            const int64_t next = std::min<int64_t>(end, y + run.stripe);
            std::vector<int32_t> heights(count);
            std::vector<int16_t*> p16(count);
            std::vector<uint8_t*> p8(count);
            for (int32_t c = 0; c < n; ++c) {
                const vnu_rect& dc = dims[size_t(c)];
                const int64_t s = sub[size_t(c)];
                // These are the component rows that cover canvas rows up to next, computed as
                // ceil(next / s) minus the component's first row and capped at its height; the
                // final stripe takes whatever remains. Example: with s 2, dc.pos.y 3 and next 9,
                // ceil(9/2) - 3 gives 2.
                const int64_t last =
                    next >= end ? dc.size.y : std::min<int64_t>((next + s - 1) / s - dc.pos.y, dc.size.y);
                // These are the rows still owed in this call. The count is never negative and
                // never more than a buffer holds.
                heights[size_t(c)] = int32_t(std::clamp<int64_t>(last - done[size_t(c)], 0, run.stripe));
                done[size_t(c)] += heights[size_t(c)];
                p16[size_t(c)] = b16[size_t(c)].data();
                p8[size_t(c)] = b8[size_t(c)].data();
            }
            const bool more = run.sixteen ? d.decode_stripes(p16.data(), heights.data(), nullptr, nullptr,
                                                             prec.data(), sgn.get())
                                          : d.decode_stripes(p8.data(), heights.data());
            for (int32_t c = 0; c < n; ++c) {
                const size_t got = size_t(heights[size_t(c)]) * size_t(dims[size_t(c)].size.x);
                auto& dst = out.samples[size_t(c)];
                for (size_t i = 0; i < got; ++i)
                    dst.push_back(run.sixteen ? int32_t(b16[size_t(c)][i]) : int32_t(b8[size_t(c)][i]));
            }
            // A false return ends the sweep even if canvas rows remain.
            if (!more)
                break;
            y = next;
        }
        d.end();
    });
    return out;
}

// Small conformance streams covering tiles, sub-sampling, both wavelets,
// colour transforms, many components, precincts, SOP/EPH and odd origins.
std::vector<std::vector<uint8_t>> small_streams() {
    std::vector<std::vector<uint8_t>> out;
    for (const char* name : {"p0_01", "p0_03", "p0_09", "p0_10", "p0_11", "p0_12", "p0_13", "p0_14", "p0_16",
                             "p1_01", "p1_06", "p1_07"}) {
        // An empty path means the file is absent. Absent streams are dropped, so a test skips only
        // when none are found.
        const std::string path = vnu_conformance_stream(std::string(name) + ".j2k");
        if (!path.empty())
            out.push_back(vnu_read_file_bytes(path));
    }
    return out;
}

bool is_codec_error(const std::string& e) { return e != "<no error>"; }

}  // namespace

TEST(vnu_stripe_damage, prefixes_decode_or_raise_the_codec_error) {
    const auto streams = small_streams();
    if (streams.empty())
        GTEST_SKIP() << "conformance data missing";
    int finished = 0, refused = 0;
    for (size_t s = 0; s < streams.size(); ++s) {
        const std::vector<uint8_t>& whole = streams[s];
        SCOPED_TRACE("stream " + std::to_string(s));
        // The reference run uses the default mode, 16-bit output, no reduction and 3-row stripes.
        const damage_run plain{false, true, 0, 3};
        const decoded full = decode(whole, plain);
        ASSERT_EQ(full.error, "<no error>");
        ASSERT_FALSE(full.skipped);
        // Without its EOC the stream still holds every sample.
        ASSERT_GE(whole.size(), 2u);
        // The last two bytes must be the EOC marker FF D9, so cutting them removes that marker
        // alone.
        ASSERT_EQ(whole[whole.size() - 2], 0xFF);
        ASSERT_EQ(whole[whole.size() - 1], 0xD9);
        for (bool resilient : {false, true}) {
            const decoded no_eoc =
                decode(std::vector<uint8_t>(whole.begin(), whole.end() - 2), damage_run{resilient, true, 0, 3});
            EXPECT_EQ(no_eoc.error, "<no error>") << resilient;
            EXPECT_EQ(no_eoc.samples, full.samples) << resilient;
        }
        // Cuts in the main header, at its end and through the tile data.
        const size_t cuts[] = {1, 2, 5, 40, whole.size() / 7, whole.size() / 3, whole.size() / 2,
                               whole.size() * 5 / 6, whole.size() - 3};
        for (size_t k = 0; k < std::size(cuts); ++k) {
            // The min keeps a fixed cut point from running past a stream shorter than it.
            const size_t len = std::min(cuts[k], whole.size());
            // k picks the run: bit 0 sets resilient, bit 1 sets sixteen, k % 3 is the reduction
            // and 1 + k % 4 the stripe rows. For example, k 5 gives resilient, 8-bit output,
            // reduce 2 and stripes of 2 rows.
            const damage_run run{(k & 1) != 0, (k & 2) != 0, int32_t(k % 3), int32_t(1 + k % 4)};
            SCOPED_TRACE("prefix of " + std::to_string(len) + " bytes");
            const decoded d = decode(std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(len)), run);
            (is_codec_error(d.error) ? refused : finished)++;
        }
    }
    EXPECT_GT(finished, 0);
    EXPECT_GT(refused, 0);
}

TEST(vnu_stripe_damage, seeded_bit_flips_decode_or_raise_the_codec_error) {
    const auto streams = small_streams();
    if (streams.empty())
        GTEST_SKIP() << "conformance data missing";
    // The fixed seed 24 makes every flip case the same from run to run.
    std::mt19937 rng(24);
    int finished = 0, refused = 0;
    for (int i = 0; i < 360; ++i) {
        const std::vector<uint8_t>& whole = streams[size_t(i) % streams.size()];
        std::vector<uint8_t> b = whole;
        const int flips = 1 + int(rng() % 3);
        for (int k = 0; k < flips; ++k)
            b[2 + rng() % (b.size() - 2)] ^= uint8_t(1u << (rng() % 8));
        // i varies the mode and width fastest, then the reduction every 4 cases, then stripe
        // heights 1 to 5 every 12. For example, i 13 is resilient, 8-bit, reduce 0, with stripes
        // of 2 rows.
        const damage_run run{(i & 1) != 0, (i & 2) != 0, int32_t((i / 4) % 3), int32_t(1 + (i / 12) % 5)};
        SCOPED_TRACE("flip case " + std::to_string(i));
        const decoded d = decode(b, run);
        (is_codec_error(d.error) ? refused : finished)++;
    }
    EXPECT_GT(finished, 0);
    EXPECT_GT(refused, 0);
}
