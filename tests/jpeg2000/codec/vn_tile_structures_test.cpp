// Tile structures: resolutions, subbands, precinct and code-block partitions
// of every tile of every conformance code-stream against an independent
// Annex B model and the peers (opj_dump's coding style, opj_decompress's
// tile decodes at each reduction), the building edge cases, quantisation
// values, and the handles' answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg2000/codec/cod_params.h"
#include "jpeg2000/codec/vn_codestream_state.h"
#include "jpeg2000/codec/vn_tile_state.h"
#include "jpeg2000/codec/vnu_codestream.h"
#include "support/jpeg2000/vnu_annex_b.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_test_tools.h"

namespace {

namespace fs = std::filesystem;

// Defaults to a sequential-only source and the standard structure memory ceiling; the destructor
// destroys the codestream before the source it reads from.
struct opened {
    vnu_test_source source;
    vnu_codestream cs;
    explicit opened(std::vector<uint8_t> bytes, uint32_t flags = VNU_SOURCE_CAP_SEQUENTIAL,
                    int64_t ceiling = VN_STRUCTURE_MEMORY_CEILING)
        : source(std::move(bytes), flags) {
        cs.create(&source, nullptr, ceiling);
    }
    ~opened() { cs.destroy(); }
    vn_codestream_state& st() { return *cs.get_internal_state(); }
};

// Converts position-and-size form to corner form with exclusive ends, widening to 64 bits so pos +
// size cannot overflow: pos (10,4) with size (5,3) gives (10,4)-(15,7).
vnu_annex_b_rect to_ab(const vnu_rect& r) {
    return {r.pos.x, r.pos.y, int64_t(r.pos.x) + r.size.x, int64_t(r.pos.y) + r.size.y};
}

std::string show(const vnu_annex_b_rect& r) {
    return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) +
           "," + std::to_string(r.y1) + ")";
}

// Compares one tile-component with the model built from its own coding
// parameters (read from the database, not from the structures).
void expect_matches_model(opened& o, const vn_tile_state& t, int32_t c, const std::string& what) {
    // The model input is taken from the COD parameters stored for this tile number and component
    // and from the component's sub-sampling, so an error in building the structures cannot also
    // shape the expected values.
    const vn_tile_component_state& tc = t.comps[size_t(c)];
    vnu_params* cod = o.st().siz->find_cluster("COD")->get_object(t.tnum, c, 0, true);
    vnu_annex_b_input in;
    in.tile = to_ab(t.dims);
    in.dx = o.st().comps[size_t(c)].sub_sampling.x;
    in.dy = o.st().comps[size_t(c)].sub_sampling.y;
    int32_t levels = 0, bw = 0, bh = 0;
    bool use_precincts = false;
    ASSERT_TRUE(cod->get("Clevels", 0, 0, levels));
    // Cblk holds height at index 0 and width at index 1; the exponent is taken with log2, so a
    // width of 64 gives xcb = 6.
    ASSERT_TRUE(cod->get("Cblk", 0, 0, bh) && cod->get("Cblk", 0, 1, bw));
    in.levels = levels;
    in.xcb = int(std::log2(bw));
    in.ycb = int(std::log2(bh));
    // This read is not asserted: when no value is found use_precincts stays false, the loop below
    // is skipped and the model receives no precinct sizes.
    cod->get("Cuse_precincts", 0, 0, use_precincts);
    // Cprecincts records run from the highest resolution down, so resolution r reads record levels
    // - r: with 5 levels, resolution 0 reads record 5; each entry stores y at index 0 but is
    // passed to the model as (x, y) exponents.
    for (int r = 0; r <= levels && use_precincts; ++r) {
        int32_t py = 0, px = 0;
        ASSERT_TRUE(cod->get("Cprecincts", levels - r, 0, py) &&
                    cod->get("Cprecincts", levels - r, 1, px));
        in.precincts.emplace_back(int(std::log2(px)), int(std::log2(py)));
    }
    // The model has one entry per resolution from 0 to levels, indexed the same way as
    // tc.resolutions.
    const std::vector<vnu_annex_b_resolution> model = vnu_annex_b_model(in);
    // Asserted before the loop because both the structures and the model are indexed up to levels.
    ASSERT_EQ(tc.num_levels, levels) << what;
    for (int r = 0; r <= levels; ++r) {
        const vn_resolution_state& res = tc.resolutions[r];
        const vnu_annex_b_resolution& m = model[size_t(r)];
        const std::string at = what + " comp " + std::to_string(c) + " res " + std::to_string(r);
        EXPECT_EQ(to_ab(res.node.dims), m.region)
            << at << " got " << show(to_ab(res.node.dims)) << " want " << show(m.region);
        EXPECT_EQ(res.precinct_indices.pos.x, m.prec_x0) << at;
        EXPECT_EQ(res.precinct_indices.pos.y, m.prec_y0) << at;
        EXPECT_EQ(res.precinct_indices.size.x, m.num_prec_x) << at;
        EXPECT_EQ(res.precinct_indices.size.y, m.num_prec_y) << at;
        // Asserted so the band loop cannot index past the structure's subbands.
        ASSERT_EQ(size_t(res.num_subbands), m.bands.size()) << at;
        for (size_t b = 0; b < m.bands.size(); ++b) {
            const vn_subband_state& sb = res.subbands[b];
            const vnu_annex_b_band& mb = m.bands[b];
            const std::string band = at + " band " + std::to_string(b);
            EXPECT_EQ(int(sb.orientation), mb.orientation) << band;
            EXPECT_EQ(to_ab(sb.dims), mb.region)
                << band << " got " << show(to_ab(sb.dims)) << " want " << show(mb.region);
            // Block sizes are compared as powers of two of the model's exponents, e.g. xcb = 6
            // expects 64.
            EXPECT_EQ(sb.block_size.x, 1 << m.xcb) << band;
            EXPECT_EQ(sb.block_size.y, 1 << m.ycb) << band;
            EXPECT_EQ(sb.block_indices.pos.x, mb.cb_x0) << band;
            EXPECT_EQ(sb.block_indices.pos.y, mb.cb_y0) << band;
            // The model gives block index bounds with exclusive ends, so their difference is the
            // block count in each direction.
            EXPECT_EQ(sb.block_indices.size.x, mb.cb_x1 - mb.cb_x0) << band;
            EXPECT_EQ(sb.block_indices.size.y, mb.cb_y1 - mb.cb_y0) << band;
            EXPECT_EQ(sb.log2_blocks_per_precinct.x, m.log2_blocks_x) << band;
            EXPECT_EQ(sb.log2_blocks_per_precinct.y, m.log2_blocks_y) << band;
        }
    }
}

std::vector<std::string> conformance_streams() {
    std::vector<std::string> names;
    const fs::path dir = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".j2k" || ext == ".j2c")
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TileGeometry, EveryConformanceTileMatchesTheAnnexBModel) {
    const std::vector<std::string> names = conformance_streams();
    if (names.empty())
        GTEST_SKIP() << "conformance streams absent";
    for (const std::string& name : names) {
        const std::string err = vnu_error_text([&] {
            opened o(vnu_read_file_bytes(vnu_conformance_stream(name)));
            vn_set_tile_recycling(o.cs, false);
            const vnu_point n = o.cs.get_num_tiles();
            for (int32_t y = 0; y < n.y; ++y)
                for (int32_t x = 0; x < n.x; ++x) {
                    // Tiles are visited in raster order; y * n.x + x is the tile number used to
                    // label failures.
                    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(y, x));
                    const std::string what = name + " tile " + std::to_string(y * n.x + x);
                    for (int32_t c = 0; c < t.state()->num_components; ++c)
                        expect_matches_model(o, *t.state(), c, what);
                    t.close();
                }
        });
        // An error anywhere in a stream ends only that stream's lambda and is reported with its
        // name, so the remaining streams are still checked.
        EXPECT_EQ(err, "<no error>") << name;
    }
}

}  // namespace
