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
#include <string>
#include <vector>

#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_stripe_planes.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_pgx.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Every output component, in stripes of `stripe` canvas rows, with `reduce`
// levels discarded.
std::vector<vnu_pgx_plane> decode(const std::vector<uint8_t>& bytes, int32_t stripe, bool force_32bit,
                                  int32_t reduce = 0) {
    vnu_stripe_options opt;
    opt.stripe = stripe;
    opt.reduce = reduce;
    opt.force_32bit = force_32bit;
    opt.in_memory = true;
    return vnu_decode_planes(bytes, opt);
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
                    EXPECT_EQ(vnu_peak_difference(got[c], src), s.exact ? 0 : 1);
                    continue;
                }
                for (const char* peer : {"opj_", "grk_"}) {
                    vnu_pgx_plane theirs;
                    ASSERT_TRUE(vnu_read_pgx(dir + "/" + peer + s.name + suffix, theirs)) << peer;
                    const int64_t peak = vnu_peak_difference(got[c], theirs);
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
                const int64_t peak = vnu_peak_difference(got[c], theirs);
                EXPECT_GE(peak, 0) << got[c].width << "x" << got[c].height << " against " << theirs.width << "x"
                                   << theirs.height;
                EXPECT_LE(peak, bound);
            }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
