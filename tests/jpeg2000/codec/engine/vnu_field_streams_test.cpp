// Code-streams from the field, and one spliced from peer streams, decoded
// through the stripe decompressor in the resilient reading that the image
// reader uses, against the peers' decodes at each listed reduction: an old
// encoder that ends every codeword segment on 0xFF (signed samples with the
// colour transform; four components whose tile-part header repeats COC and
// QCC), tiles with one tile-part more than their SOT markers announce (read,
// with one warning), and a first tile whose tile-part header gives two of
// its components fewer levels than the main header does.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_stripe_planes.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

constexpr const char* kExtraTilePartWarning = "more tile-parts than its SOT marker segments announce";

struct field_case {
    const char* name;
    int32_t reduce;
    const char* peers;   // those that must have decoded it
    int64_t bound;       // 0: exact
    bool extra_tparts;   // the one warning about tile-parts beyond the count
};

const field_case kCases[] = {
    {"j2k32", 0, "opj grk", 0, false},
    {"j2k32", 1, "opj grk", 0, false},
    {"j2k32", 2, "opj grk", 0, false},
    {"orb-blue10-lin-j2k", 0, "opj grk", 0, false},
    {"orb-blue10-lin-j2k", 1, "opj grk", 0, false},
    {"orb-blue10-win-j2k", 0, "opj grk", 0, false},
    {"orb-blue10-win-j2k", 1, "opj grk", 0, false},
    {"text_GBR", 0, "opj", 0, true},  // the other peer refuses the extra tile-parts
    {"text_GBR", 1, "opj", 0, true},
    {"issue206_image-000", 0, "opj", 1, true},  // 9/7
    {"tile_coc", 0, "opj grk", 0, false},
    {"tile_coc", 1, "opj grk", 0, false},
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(FieldStreams, DecodeAsThePeersDo) {
    const std::string dir = vnu_script_fixture_dir("j2k_field_fixtures", "make_field_fixtures.sh");
    if (dir.empty())
        GTEST_SKIP() << "field files or peer decoders unavailable";
    std::set<std::tuple<std::string, int32_t, std::string>> decoded;
    {
        std::ifstream f(dir + "/decodes.txt");
        std::string name, peer;
        int32_t r = 0;
        while (f >> name >> r >> peer)
            decoded.insert({name, r, peer});
    }
    for (const field_case& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " reduced by " + std::to_string(c.reduce));
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(dir + "/" + c.name + ".j2k");
        ASSERT_FALSE(bytes.empty());
        std::vector<vnu_pgx_plane> got;
        std::string warnings;
        vnu_stripe_options opt;
        opt.reduce = c.reduce;
        opt.resilient = true;
        ASSERT_EQ(vnu_error_text([&] { got = vnu_decode_planes(bytes, opt); }, &warnings), "<no error>");
        EXPECT_EQ(occurrences(warnings, kExtraTilePartWarning), c.extra_tparts ? 1u : 0u) << warnings;
        ASSERT_FALSE(got.empty());
        for (const std::string peer : {"opj", "grk"}) {
            if (std::string(c.peers).find(peer) == std::string::npos)
                continue;
            ASSERT_TRUE(decoded.count({c.name, c.reduce, peer})) << peer << " did not decode it";
            for (size_t k = 0; k < got.size(); ++k) {
                vnu_pgx_plane theirs;
                ASSERT_TRUE(vnu_read_pgx(dir + "/" + peer + "_r" + std::to_string(c.reduce) + "_" + c.name + "_" +
                                             std::to_string(k) + ".pgx",
                                         theirs))
                    << peer << " component " << k;
                EXPECT_EQ(got[k].is_signed, theirs.is_signed) << peer << " component " << k;
                const int64_t peak = vnu_peak_difference(got[k], theirs);
                EXPECT_GE(peak, 0) << peer << " component " << k;
                EXPECT_LE(peak, c.bound) << peer << " component " << k;
            }
        }
    }
}
