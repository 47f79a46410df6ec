// Peer-made code-streams of small pictures (tiles and origins, precincts,
// code-block shapes, every coding-pass mode, the five progressions and POC,
// SOP/EPH/PLT/TLM and tile-parts, no colour transform, 12 and 16 bits,
// signed samples, sub-sampled components) decoded through the code-stream
// and the stripe decompressor into 16-bit stripes at each component's
// precision and sign: lossless streams give the source back exactly, lossy
// ones lie within one of both peer decoders, and a 16-bit 9/7 stream coded at
// full rate within one of its source; reduced decodes equal both peers'
// reduced decodes (within one when lossy).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg2000/codec/vnu_codestream.h"
#include "jpeg2000/codec/vnu_stripe_decompressor.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_pgx.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Every output component, in stripes of `stripe` canvas rows, with `reduce`
// levels discarded.
std::vector<vnu_pgx_plane> decode(const std::vector<uint8_t>& bytes, int32_t stripe, bool force_32bit,
                                  int32_t reduce = 0) {
    vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY);
    vnu_codestream cs;
    cs.create(&src);
    struct destroyer {
        vnu_codestream& cs;
        ~destroyer() { cs.destroy(); }
    } guard{cs};
    cs.apply_input_restrictions(0, 0, reduce, 0, nullptr);
    const size_t n = size_t(cs.get_num_components(true));
    std::vector<vnu_pgx_plane> planes(n);
    std::vector<std::vector<int16_t>> bufs(n);
    std::vector<vnu_rect> dims(n);
    std::vector<int32_t> prec(n), done(n, 0), sub_y(n);
    std::unique_ptr<bool[]> sgn(new bool[n]);
    for (size_t c = 0; c < n; ++c) {
        cs.get_dims(int32_t(c), dims[c], true);
        planes[c].width = dims[c].size.x;
        planes[c].height = dims[c].size.y;
        planes[c].depth = prec[c] = cs.get_bit_depth(int32_t(c), true);
        planes[c].is_signed = sgn[c] = cs.get_signed(int32_t(c), true);
        bufs[c].assign(size_t(dims[c].size.x) * size_t(dims[c].size.y), 0);
        vnu_point s;
        cs.get_component_subsampling(int32_t(c), s, true);
        sub_y[c] = s.y;
    }
    vnu_rect canvas;
    cs.get_dims(-1, canvas);
    vnu_stripe_decompressor d;
    d.begin(cs, force_32bit);
    const int64_t end = int64_t(canvas.pos.y) + canvas.size.y;
    for (int64_t y = canvas.pos.y; y < end;) {
        const int64_t next = std::min<int64_t>(end, y + stripe);
        std::vector<int16_t*> ptr(n);
        std::vector<int32_t> heights(n);
        for (size_t c = 0; c < n; ++c) {
            const int64_t last =
                next >= end ? dims[c].size.y
                            : std::min<int64_t>((next + sub_y[c] - 1) / sub_y[c] - dims[c].pos.y, dims[c].size.y);
            heights[c] = int32_t(std::max<int64_t>(last - done[c], 0));
            ptr[c] = bufs[c].data() + size_t(done[c]) * size_t(dims[c].size.x);
            done[c] += heights[c];
        }
        d.decode_stripes(ptr.data(), heights.data(), nullptr, nullptr, prec.data(), sgn.get());
        y = next;
    }
    EXPECT_TRUE(d.end());
    for (size_t c = 0; c < n; ++c) {
        planes[c].samples.resize(bufs[c].size());
        for (size_t i = 0; i < bufs[c].size(); ++i)
            planes[c].samples[i] = sgn[c] ? bufs[c][i] : int32_t(uint16_t(bufs[c][i]));
    }
    return planes;
}

// Largest absolute difference; -1 when the sizes differ.
int64_t peak_difference(const vnu_pgx_plane& a, const vnu_pgx_plane& b) {
    if (a.width != b.width || a.height != b.height || a.samples.size() != b.samples.size())
        return -1;
    int64_t peak = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        peak = std::max<int64_t>(peak, std::abs(int64_t(a.samples[i]) - b.samples[i]));
    return peak;
}

struct listed_stream {
    std::string name, source;
    bool exact = false;  // the source back exactly
    bool close = false;  // within one of the source
};

}  // namespace

TEST(vnu_stripe_peers, peer_streams_decode_through_stripes) {
    const std::string dir = vnu_script_fixture_dir("j2k_stripe_fixtures", "make_stripe_fixtures.sh");
    if (dir.empty())
        GTEST_SKIP() << "peer encoders or decoders unavailable";
    std::vector<listed_stream> listed;
    {
        std::ifstream f(dir + "/streams.txt");
        std::string name, source, kind;
        while (f >> name >> source >> kind)
            listed.push_back({name, source, kind == "exact", kind == "close"});
    }
    ASSERT_FALSE(listed.empty());
    // Bounds above one unit, as found against both peers (which agree with
    // each other exactly on these streams). 16-bit 9/7 samples are two off in
    // about 1 % of places on either line form. A few samples of two 8-bit 9/7
    // streams are two off on 16-bit fixed-point lines, while 32-bit lines
    // stay within one: the fixed-point line precision.
    struct wider_bound {
        const char* name;
        int64_t default_lines, lines_32;
    };
    const wider_bound wider[] = {{"lossy_97", 2, 1}, {"grk_lossy_97_q", 2, 1}, {"lossy_97_rgb16", 2, 2}};
    for (size_t i = 0; i < listed.size(); ++i) {
        const listed_stream& s = listed[i];
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(dir + "/" + s.name + ".j2k");
        ASSERT_FALSE(bytes.empty());
        const int32_t stripe = 1 + int32_t(i % 6) * 5;
        for (bool force_32bit : {false, true}) {
            SCOPED_TRACE(force_32bit ? "32-bit lines" : "default lines");
            int64_t bound = 1;
            for (const wider_bound& w : wider)
                if (s.name == w.name)
                    bound = force_32bit ? w.lines_32 : w.default_lines;
            std::vector<vnu_pgx_plane> got;
            ASSERT_EQ(vnu_error_text([&] { got = decode(bytes, stripe, force_32bit); }), "<no error>");
            ASSERT_FALSE(got.empty());
            for (size_t c = 0; c < got.size(); ++c) {
                SCOPED_TRACE("component " + std::to_string(c));
                const std::string suffix = "_" + std::to_string(c) + ".pgx";
                if (s.exact || s.close) {
                    vnu_pgx_plane src;
                    ASSERT_TRUE(vnu_read_pgx(dir + "/src_" + s.source + suffix, src));
                    EXPECT_EQ(got[c].is_signed, src.is_signed);
                    EXPECT_EQ(peak_difference(got[c], src), s.exact ? 0 : 1);
                    continue;
                }
                for (const char* peer : {"opj_", "grk_"}) {
                    vnu_pgx_plane theirs;
                    ASSERT_TRUE(vnu_read_pgx(dir + "/" + peer + s.name + suffix, theirs)) << peer;
                    const int64_t peak = peak_difference(got[c], theirs);
                    EXPECT_GE(peak, 0) << peer;
                    EXPECT_LE(peak, bound) << peer;
                }
            }
        }
    }
}

TEST(vnu_stripe_peers, reductions_match_the_peers) {
    const std::string dir = vnu_script_fixture_dir("j2k_stripe_fixtures", "make_stripe_fixtures.sh");
    if (dir.empty())
        GTEST_SKIP() << "peer encoders or decoders unavailable";
    std::ifstream f(dir + "/reduced.txt");
    std::string name, peers;
    int32_t reduce = 0;
    int checked = 0;
    while (f >> name >> reduce >> peers) {
        SCOPED_TRACE(name + " reduced by " + std::to_string(reduce));
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(dir + "/" + name + ".j2k");
        ASSERT_FALSE(bytes.empty());
        const int64_t bound = name.find("lossy") == std::string::npos ? 0 : 1;
        std::vector<vnu_pgx_plane> got;
        ASSERT_EQ(vnu_error_text([&] { got = decode(bytes, 7, false, reduce); }), "<no error>");
        ASSERT_FALSE(got.empty());
        for (size_t c = 0; c < got.size(); ++c)
            for (const char* peer : {"opj", "grk"}) {
                if (peers.find(peer) == std::string::npos)
                    continue;
                SCOPED_TRACE(std::string(peer) + " component " + std::to_string(c));
                vnu_pgx_plane theirs;
                ASSERT_TRUE(vnu_read_pgx(dir + "/" + peer + "_r" + std::to_string(reduce) + "_" + name + "_" +
                                             std::to_string(c) + ".pgx",
                                         theirs));
                const int64_t peak = peak_difference(got[c], theirs);
                EXPECT_GE(peak, 0) << got[c].width << "x" << got[c].height << " against " << theirs.width << "x"
                                   << theirs.height;
                EXPECT_LE(peak, bound);
            }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
