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

#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_annex_b.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_test_tools.h"
#include "support/jpeg2000/vnu_tile_fixtures.h"
#include "support/jpeg2000/vnu_tile_streams.h"

namespace {

namespace fs = std::filesystem;

// Each test wraps code-stream bytes in an opened holder, whose constructor creates the code-stream
// over a test source and whose destructor destroys it. The test then acquires tiles by (row,
// column), reads their internal state or asks their handles, and closes them. Geometry is checked
// three ways: expect_matches_model builds the Annex B model's input from the COD parameter cluster
// rather than from the built structures, parse_dump turns opj_dump's text into per-component
// coding styles, and peer decode sizes come from the fixtures. The building tests assemble
// single-tile streams from SIZ, COD, QCD and RGN segments and check what the structures derive
// from those values.
struct opened {
    vnu_test_source source;
    vnu_codestream cs;
    // The source takes the bytes by move. The capability flags default to sequential access and
    // the memory ceiling to the structure ceiling, which create receives as its third argument.
    explicit opened(std::vector<uint8_t> bytes, uint32_t flags = VNU_SOURCE_CAP_SEQUENTIAL,
                    int64_t ceiling = VN_STRUCTURE_MEMORY_CEILING)
        : source(std::move(bytes), flags) {
        cs.create(&source, nullptr, ceiling);
    }
    // Members are destroyed after this body runs, so the source still exists while the code-stream
    // is destroyed.
    ~opened() { cs.destroy(); }
    // Used throughout to reach the SIZ parameter database, the per-component sub-sampling, the
    // component count and the PPM flag.
    vn_codestream_state& st() { return *cs.get_internal_state(); }
};

// Turns position plus size into corner form with an exclusive end, widened to 64 bits; for
// example, pos (10,20) and size (5,3) become (10,20)-(15,23).
vnu_annex_b_rect to_ab(const vnu_rect& r) {
    return {r.pos.x, r.pos.y, int64_t(r.pos.x) + r.size.x, int64_t(r.pos.y) + r.size.y};
}

// Formats a rectangle as "(x0,y0)-(x1,y1)" for failure messages only.
std::string show(const vnu_annex_b_rect& r) {
    return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) +
           "," + std::to_string(r.y1) + ")";
}

// Compares one tile-component with the model built from its own coding
// parameters (read from the database, not from the structures).
void expect_matches_model(opened& o, const vn_tile_state& t, int32_t c, const std::string& what) {
    const vn_tile_component_state& tc = t.comps[size_t(c)];
    // The COD object for this tile and this component; every coding value below comes from it, so
    // the model is independent of what the structures computed.
    vnu_params* cod = o.st().siz->find_cluster("COD")->get_object(t.tnum, c, 0, true);
    vnu_annex_b_input in;
    in.tile = to_ab(t.dims);
    in.dx = o.st().comps[size_t(c)].sub_sampling.x;
    in.dy = o.st().comps[size_t(c)].sub_sampling.y;
    int32_t levels = 0, bw = 0, bh = 0;
    bool use_precincts = false;
    ASSERT_TRUE(cod->get("Clevels", 0, 0, levels));
    // Cblk holds the height in field 0 and the width in field 1, which is why bh is read first.
    ASSERT_TRUE(cod->get("Cblk", 0, 0, bh) && cod->get("Cblk", 0, 1, bw));
    in.levels = levels;
    // Block sizes become exponents, for example 64 gives 6; the int cast truncates, so a size that
    // is not a power of two would round down.
    in.xcb = int(std::log2(bw));
    in.ycb = int(std::log2(bh));
    // Not asserted: when the flag is absent it stays false, and the model gets no precinct
    // exponents.
    cod->get("Cuse_precincts", 0, 0, use_precincts);
    // Cprecincts records run from the highest resolution down, so resolution r reads record levels
    // - r; with 2 levels, resolution 0 reads record 2. The model receives (x, y) exponents, lowest
    // resolution first.
    for (int r = 0; r <= levels && use_precincts; ++r) {
        int32_t py = 0, px = 0;
        ASSERT_TRUE(cod->get("Cprecincts", levels - r, 0, py) &&
                    cod->get("Cprecincts", levels - r, 1, px));
        in.precincts.emplace_back(int(std::log2(px)), int(std::log2(py)));
    }
    // One entry per resolution, indexed by r from 0 to levels.
    const std::vector<vnu_annex_b_resolution> model = vnu_annex_b_model(in);
    // Asserted first, so indexing both resolutions and model below stays within levels + 1
    // entries.
    ASSERT_EQ(tc.num_levels, levels) << what;
    for (int r = 0; r <= levels; ++r) {
        const vn_resolution_state& res = tc.resolutions[r];
        const vnu_annex_b_resolution& m = model[size_t(r)];
        const std::string at = what + " comp " + std::to_string(c) + " res " + std::to_string(r);
        EXPECT_EQ(to_ab(res.node.dims), m.region)
            << at << " got " << show(to_ab(res.node.dims)) << " want " << show(m.region);
        // The precinct index range must match in origin and in count along each axis.
        EXPECT_EQ(res.precinct_indices.pos.x, m.prec_x0) << at;
        EXPECT_EQ(res.precinct_indices.pos.y, m.prec_y0) << at;
        EXPECT_EQ(res.precinct_indices.size.x, m.num_prec_x) << at;
        EXPECT_EQ(res.precinct_indices.size.y, m.num_prec_y) << at;
        // Asserted before the band loop so that subbands[b] is only read for bands the model also
        // has.
        ASSERT_EQ(size_t(res.num_subbands), m.bands.size()) << at;
        for (size_t b = 0; b < m.bands.size(); ++b) {
            const vn_subband_state& sb = res.subbands[b];
            const vnu_annex_b_band& mb = m.bands[b];
            const std::string band = at + " band " + std::to_string(b);
            EXPECT_EQ(int(sb.orientation), mb.orientation) << band;
            EXPECT_EQ(to_ab(sb.dims), mb.region)
                << band << " got " << show(to_ab(sb.dims)) << " want " << show(mb.region);
            // Nominal block size is 2 to the model's exponent, which may differ from the coded
            // exponent once precincts bound it.
            EXPECT_EQ(sb.block_size.x, 1 << m.xcb) << band;
            EXPECT_EQ(sb.block_size.y, 1 << m.ycb) << band;
            EXPECT_EQ(sb.block_indices.pos.x, mb.cb_x0) << band;
            EXPECT_EQ(sb.block_indices.pos.y, mb.cb_y0) << band;
            // The model gives exclusive index bounds, the state gives a size, hence the
            // difference.
            EXPECT_EQ(sb.block_indices.size.x, mb.cb_x1 - mb.cb_x0) << band;
            EXPECT_EQ(sb.block_indices.size.y, mb.cb_y1 - mb.cb_y0) << band;
            EXPECT_EQ(sb.log2_blocks_per_precinct.x, m.log2_blocks_x) << band;
            EXPECT_EQ(sb.log2_blocks_per_precinct.y, m.log2_blocks_y) << band;
        }
    }
}

// Gathers .j2k and .j2c file names; the error_code form makes a missing directory yield an empty
// list, which leads the tests to skip. Sorting fixes the order of reports.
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

// vnu_error_text runs each stream in its own lambda, so a thrown error is reported against that
// stream and the remaining streams still run.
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
                    // acquire_tile takes (row, column); the reported tile number is raster order,
                    // y * n.x + x.
                    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(y, x));
                    const std::string what = name + " tile " + std::to_string(y * n.x + x);
                    for (int32_t c = 0; c < t.state()->num_components; ++c)
                        expect_matches_model(o, *t.state(), c, what);
                    t.close();
                }
        });
        EXPECT_EQ(err, "<no error>") << name;
    }
}

// There is no error wrapper here, so an exception from any fixture fails the whole test.
TEST(TileGeometry, PeerStreamTilesMatchTheAnnexBModel) {
    const std::vector<std::string> names = vnu_tile_fixture_streams();
    if (names.empty())
        GTEST_SKIP() << "peer fixtures absent";
    for (const std::string& name : names) {
        opened o(vnu_read_file_bytes(vnu_tile_fixture(name + ".j2k")));
        const vnu_point n = o.cs.get_num_tiles();
        for (int32_t y = 0; y < n.y; ++y)
            for (int32_t x = 0; x < n.x; ++x) {
                vnu_tile_handle t = o.cs.acquire_tile(vnu_point(y, x));
                for (int32_t c = 0; c < t.state()->num_components; ++c)
                    expect_matches_model(o, *t.state(), c,
                                         name + " tile " + std::to_string(y * n.x + x));
                t.close();
            }
    }
}

// Looks for the name as a conformance .j2k, then .j2c, then a tile fixture .j2k; when none is
// found it returns an empty vector, which the caller asserts against.
std::vector<uint8_t> stream_bytes(const std::string& name) {
    std::string path = vnu_conformance_stream(name + ".j2k");
    if (path.empty())
        path = vnu_conformance_stream(name + ".j2c");
    if (path.empty())
        path = vnu_tile_fixture(name + ".j2k");
    return path.empty() ? std::vector<uint8_t>() : vnu_read_file_bytes(path);
}

// The highest available resolution of each tile-component at reduction R
// has the size of the peer's decode of that tile at that reduction.
TEST(TileGeometry, ResolutionSizesEqualPeerTileDecodes) {
    // Each record names a stream, tile, reduction and component, together with the width and
    // height of the peer's decode.
    const std::vector<vnu_tile_decode_dims> decodes = vnu_tile_decodes();
    if (decodes.empty())
        GTEST_SKIP() << "peer fixtures absent";
    int compared = 0;
    for (const vnu_tile_decode_dims& d : decodes) {
        const std::string what = d.stream + " tile " + std::to_string(d.tile) + " r " +
                                 std::to_string(d.reduction) + " comp " + std::to_string(d.component);
        if (d.stream == "p0_11" && d.reduction != 0)
            continue;  // the peer's reduced decode of this stream is off
        const std::vector<uint8_t> bytes = stream_bytes(d.stream);
        ASSERT_FALSE(bytes.empty()) << what;
        opened o(bytes);
        if (o.st().ppm && d.tile > 0)
            continue;  // the peer cannot decode single tiles past the first of PPM streams
        if (d.component >= o.st().num_components ||
            o.st().comps[size_t(d.component)].sub_sampling != vnu_point(1, 1))
            continue;  // the peer writes sub-sampled components up-sampled
        // The reduction goes in the third argument and is applied before the tile is acquired, so
        // that get_resolution below answers the highest resolution left at that reduction.
        o.cs.apply_input_restrictions(0, 0, d.reduction, 0, nullptr, 1);
        const vnu_point n = o.cs.get_num_tiles();
        // Tile number to (row, column): with 3 tiles per row, tile 7 is (2, 1).
        vnu_tile_handle t = o.cs.acquire_tile(vnu_point(d.tile / n.x, d.tile % n.x));
        // A tile with no tile-parts read is closed and skipped without being counted.
        if (t.state()->tparts_read == 0) {
            t.close();
            continue;
        }
        vnu_tile_component_handle tc = t.get_component(d.component);
        ASSERT_TRUE(tc.exists()) << what;
        vnu_rect dims;
        tc.get_resolution().get_dims(dims);
        EXPECT_EQ(dims.size.x, d.width) << what;
        EXPECT_EQ(dims.size.y, d.height) << what;
        t.close();
        ++compared;
    }
    // The lower bound keeps the skips above from silently emptying the comparison.
    EXPECT_GT(compared, 40);
}

// The main header's coding style as opj_dump prints it: per component the
// resolution count, code-block exponents and precinct exponents (lowest
// resolution first).
struct dumped_style {
    // Resolution count and code-block exponents as dumped, not sizes.
    int resolutions = 0, cblkw = 0, cblkh = 0;
    std::vector<std::pair<int, int>> precincts;  // (w, h)
};

// Parsing starts only at the "default tile {" line. Each later line holding "comp " and '{' opens
// a new style, and lines before the first one are ignored. Parsing stops at "Codestream index".
// Every "(w,h)" pair on a precinct line is appended in order.
std::vector<dumped_style> parse_dump(const std::string& text) {
    std::vector<dumped_style> out;
    std::istringstream in(text);
    std::string line;
    bool in_default = false;
    const std::regex res(R"(numresolutions=(\d+))"), w(R"(cblkw=2\^(\d+))"),
        h(R"(cblkh=2\^(\d+))"), pair(R"(\((\d+),(\d+)\))");
    std::smatch m;
    while (std::getline(in, line)) {
        if (line.find("default tile {") != std::string::npos)
            in_default = true;
        if (!in_default)
            continue;
        if (line.find("comp ") != std::string::npos && line.find('{') != std::string::npos)
            out.emplace_back();
        if (out.empty())
            continue;
        if (std::regex_search(line, m, res))
            out.back().resolutions = std::stoi(m[1]);
        if (std::regex_search(line, m, w))
            out.back().cblkw = std::stoi(m[1]);
        if (std::regex_search(line, m, h))
            out.back().cblkh = std::stoi(m[1]);
        if (line.find("preccintsize") != std::string::npos)
            for (auto it = std::sregex_iterator(line.begin(), line.end(), pair);
                 it != std::sregex_iterator(); ++it)
                out.back().precincts.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
        if (line.find("Codestream index") != std::string::npos)
            break;
    }
    return out;
}

// Smallest e with 2^e >= v, so 64 gives 6, 48 also gives 6, and any v <= 1 gives 0. The 64-bit
// shift keeps the loop defined up to the int32 maximum.
int log2i(int32_t v) {
    int e = 0;
    while ((int64_t(1) << e) < v)
        ++e;
    return e;
}

// The dump describes only the main header's default style, so tile and component pairs that carry
// a COD object of their own are left out of the comparison.
TEST(TileGeometry, TilesWithTheMainCodingStyleEqualOpjDump) {
    if (!vnu_test_have_tool("opj_dump"))
        GTEST_SKIP() << "opj_dump absent";
    std::vector<std::string> names = conformance_streams();
    for (const std::string& n : vnu_tile_fixture_streams())
        names.push_back(n + ".j2k");
    int compared = 0;
    for (const std::string& name : names) {
        std::string path = vnu_conformance_stream(name);
        if (path.empty())
            path = vnu_tile_fixture(name);
        const std::vector<dumped_style> styles =
            parse_dump(vnu_test_run("opj_dump -i '" + path + "' 2>/dev/null"));
        if (styles.empty())
            continue;
        opened o(vnu_read_file_bytes(path));
        vnu_params* cod = o.st().siz->find_cluster("COD");
        const vnu_point n = o.cs.get_num_tiles();
        for (int32_t tnum = 0; tnum < n.y * n.x; ++tnum) {
            vnu_tile_handle t = o.cs.acquire_tile(vnu_point(tnum / n.x, tnum % n.x));
            const vn_tile_state& s = *t.state();
            // Bounded by both counts, since the dump may list fewer components than the tile has.
            for (int32_t c = 0; c < s.num_components && c < int32_t(styles.size()); ++c) {
                // A tnum object with component -1 applies to the whole tile, one with component c
                // only to that component.
                if (cod->find_object(tnum, -1) || cod->find_object(tnum, c))
                    continue;  // a coding style of the tile's own
                const dumped_style& d = styles[size_t(c)];
                const vn_tile_component_state& tc = s.comps[size_t(c)];
                const std::string what = name + " tile " + std::to_string(tnum) + " comp " +
                                         std::to_string(c);
                // The dump counts resolutions, which is the number of levels plus one.
                EXPECT_EQ(tc.num_levels + 1, d.resolutions) << what;
                EXPECT_EQ(log2i(tc.blk_size.x), d.cblkw) << what;
                EXPECT_EQ(log2i(tc.blk_size.y), d.cblkh) << what;
                ASSERT_EQ(int(d.precincts.size()), tc.num_levels + 1) << what;
                for (int r = 0; r <= tc.num_levels; ++r) {
                    const vnu_point p = tc.resolutions[r].precinct_size;
                    // Exponents above 15 compare as 15, so a precinct of 2^20 matches a dumped 15.
                    EXPECT_EQ(std::min(log2i(p.x), 15), d.precincts[size_t(r)].first) << what;
                    EXPECT_EQ(std::min(log2i(p.y), 15), d.precincts[size_t(r)].second) << what;
                }
                ++compared;
            }
            t.close();
        }
    }
    // The threshold guards against every stream being skipped or overridden.
    EXPECT_GT(compared, 100);
}

// --- building edge cases ----------------------------------------------------

// One 64 x 64 tile of one 8-bit component with the given coding style and
// quantisation.
std::vector<uint8_t> single_tile(const vnu_cod_spec& cod, const std::vector<uint8_t>& qcd,
                                 uint32_t size = 64) {
    // Image and tile are both size square, giving a single tile. The main header holds COD
    // (0xFF52) and then QCD (0xFF5C), followed by one tile-part with a two-byte body.
    vnu_siz_spec siz;
    siz.width = siz.height = siz.tile_w = siz.tile_h = size;
    std::vector<uint8_t> main;
    vnu_append_segment(main, 0xFF52, vnu_cod_body(cod));
    vnu_append_segment(main, 0xFF5C, qcd);
    vnu_tpart_spec part;
    part.body = {0x10, 0x20};
    return vnu_make_stream(siz, main, {part});
}

// At resolution 0 the LL band's block is bounded by the precinct itself, min(64, 32) = 32. In
// resolutions 1 and 2 the precinct halves to 16 in each band, so blocks become 16 x 16 and each
// precinct holds 2^0 blocks per axis.
TEST(TileBuilding, SixteenBlocksAtLevelOneUnderThirtyTwoPrecincts) {
    vnu_cod_spec cod;
    cod.levels = 2;
    cod.xcb = cod.ycb = 4;                   // 64 x 64
    cod.precincts = {0x55, 0x55, 0x55};      // 32 x 32 everywhere
    opened o(single_tile(cod, vnu_qcd_reversible_body(1, 7, 9)));
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    vnu_tile_component_handle tc = t.get_component(0);
    vnu_point nominal, first;
    tc.get_resolution(0).get_subband(0).get_block_dims(nominal, first);
    EXPECT_EQ(nominal, vnu_point(32, 32));
    for (int level = 1; level <= 2; ++level)
        for (int b = 1; b <= 3; ++b) {
            vnu_subband_handle sb = tc.get_resolution(level).get_subband(b);
            sb.get_block_dims(nominal, first);
            EXPECT_EQ(nominal, vnu_point(16, 16)) << level << " " << b;
            EXPECT_EQ(sb.state()->log2_blocks_per_precinct, vnu_point(0, 0));
        }
    t.close();
}

// An empty expected text means the tile must build without error; otherwise the error must contain
// that text.
TEST(TileBuilding, PartitionErrorsTable) {
    struct c_case {
        const char* what;
        std::vector<uint8_t> precincts;
        int32_t block_height;  // 0: as coded
        const char* expected;
    };
    const c_case cases[] = {
        {"unit precincts above level 0", {0x00, 0x00, 0x00}, 0,
         "Precinct partition dimensions too small!"},
        {"unit precincts at level 0 only", {0x00, 0xFF, 0xFF}, 0, ""},
        {"block height 48", {}, 48, "must have exact power-of-2 dimensions!"},
    };
    for (const c_case& c : cases) {
        vnu_cod_spec cod;
        cod.levels = 2;
        cod.precincts = c.precincts;
        const std::string err = vnu_error_text([&] {
            opened o(single_tile(cod, vnu_qcd_reversible_body(1, 7, 9)));
            // The height is written into the parameter database after parsing; Cblk field 0 is the
            // height, as read in expect_matches_model.
            if (c.block_height)
                o.st().siz->find_cluster("COD")->set("Cblk", 0, 0, c.block_height);
            o.cs.acquire_tile(vnu_point(0, 0)).close();
        });
        if (!*c.expected)
            EXPECT_EQ(err, "<no error>") << c.what;
        else
            EXPECT_NE(err.find(c.expected), std::string::npos) << c.what << ": " << err;
    }
}

// Derived quantisation: only the LL step is signalled and each band's exponent shifts with its
// level. LL is at level 5 and the resolution 5 bands at level 1, four levels apart, so their step
// is 16 times the LL step.
TEST(TileBuilding, DerivedStepsScaleWithTheLevel) {
    vnu_cod_spec cod;
    cod.levels = 5;
    cod.reversible = false;
    const int exponent = 8, mantissa = 0x123;
    opened o(single_tile(cod, vnu_qcd_derived_body(2, exponent, mantissa), 128));
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    vnu_tile_component_handle tc = t.get_component(0);
    const float ll = tc.get_resolution(0).get_subband(0).get_step_size();
    const float hh = tc.get_resolution(5).get_subband(3).get_step_size();
    EXPECT_FLOAT_EQ(hh, ll * 16.0f);
    // (1 + 0x123 / 2048) * 2^-8: the mantissa is an 11-bit fraction and the exponent divides.
    EXPECT_NEAR(ll, std::ldexp(1.0 + mantissa / 2048.0, -exponent), 1e-9);
    // Bit-planes: guard bits plus the doublings that bring the step to 1, less 1.
    EXPECT_EQ(tc.get_resolution(0).get_subband(0).get_max_bitplanes(), 2 + exponent - 1);
    // With the exponent lowered by 4 the count is 2 + 4 - 1 = 5, against 9 for LL.
    EXPECT_EQ(tc.get_resolution(5).get_subband(3).get_max_bitplanes(), 2 + exponent - 4 - 1);
    // HL and HH of the same level share one exponent and mantissa here, so their steps are equal.
    EXPECT_FLOAT_EQ(tc.get_resolution(5).get_subband(3).get_step_size(),
                    tc.get_resolution(5).get_subband(1).get_step_size());
    t.close();
}

// With zero levels the single resolution holds band 0 only, asking for band 1 gives a handle that
// does not exist, and the LL covers the whole 64 x 64 tile.
TEST(TileBuilding, NoLevelsGiveOneResolutionWithTheLlBandOnly) {
    vnu_cod_spec cod;
    cod.levels = 0;
    opened o(single_tile(cod, vnu_qcd_reversible_body(1, 1, 9)));
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    vnu_tile_component_handle tc = t.get_component(0);
    EXPECT_EQ(tc.get_num_resolutions(), 1);
    vnu_resolution_handle r = tc.get_resolution();
    EXPECT_EQ(r.get_level(), 0);
    EXPECT_EQ(r.get_num_subbands(), 1);
    vnu_subband_handle ll = r.get_subband(0);
    ASSERT_TRUE(ll.exists());
    EXPECT_EQ(ll.get_band_index(), 0);
    EXPECT_FALSE(r.get_subband(1).exists());
    // The resolution's node leads through branch 0 to that same LL band state.
    EXPECT_EQ(r.get_node().get_child(0).get_subband().state(), ll.state());
    vnu_rect dims;
    ll.get_dims(dims);
    EXPECT_EQ(dims, vnu_rect(0, 0, 64, 64));
    t.close();
}

// 65535 layers over 65536 precincts need more packets than 31 bits count.
TEST(TileBuilding, PacketsNeededCountBeyondThirtyOneBits) {
    // Precinct exponent 0 gives 1 x 1 precincts, so a 256 x 256 tile has 65536 of them. Times
    // 65535 layers that is 4294901760 packets, above the 31-bit maximum of 2147483647.
    vnu_cod_spec cod;
    cod.levels = 0;
    cod.layers = 65535;
    cod.precincts = {0x00};
    opened o(single_tile(cod, vnu_qcd_reversible_body(1, 1, 9), 256));
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    EXPECT_EQ(t.state()->total_precincts, 65536);
    EXPECT_EQ(t.state()->packets_needed, int64_t(65535) * 65536);
    // Precinct indices span the whole tile, one per sample.
    EXPECT_EQ(t.state()->comps[0].resolutions[0].region_indices, vnu_rect(0, 0, 256, 256));
    t.close();
}

// Default SIZ values are used; only the COD, QCD and RGN segments are set here.
TEST(TileBuilding, RoiShiftsBeyondAByteStayExact) {
    vnu_cod_spec cod;
    cod.levels = 1;
    vnu_siz_spec siz;
    std::vector<uint8_t> main;
    vnu_append_segment(main, 0xFF52, vnu_cod_body(cod));
    vnu_append_segment(main, 0xFF5C, vnu_qcd_reversible_body(2, 4, 10));
    vnu_append_segment(main, 0xFF5E, {0, 0, 250});  // RGN: component 0, style 0, shift 250
    vnu_tpart_spec part;
    part.body = {0x10};
    opened o(vnu_make_stream(siz, main, {part}));
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    vnu_subband_handle b = t.get_component(0).get_resolution(1).get_subband(3);
    // 2 + 10 - 1 = 11 bit-planes without the ROI. The ROI count adds the shift of 250 to give 261,
    // more than an 8-bit value holds.
    EXPECT_EQ(b.get_max_bitplanes(), 2 + 10 - 1);
    EXPECT_EQ(b.get_max_bitplanes_roi(), 2 + 10 - 1 + 250);
    t.close();
}

TEST(TileBuilding, HandlesAnswerBandIndicesBitDepthsAndKernels) {
    vnu_cod_spec cod;
    cod.levels = 3;
    opened o(single_tile(cod, vnu_qcd_reversible_body(1, 10, 9)));
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    vnu_tile_component_handle tc = t.get_component(0);
    EXPECT_TRUE(tc.get_reversible());
    EXPECT_EQ(tc.get_bit_depth(), 8);
    // The two bit-depth queries differ, 8 against 12, depending on the flag.
    EXPECT_EQ(tc.get_bit_depth(true), 12);
    for (int level = 0; level <= 3; ++level) {
        vnu_resolution_handle r = tc.get_resolution(level);
        // Resolution 0 and resolution 1 both report DWT level 3, and each higher resolution one
        // less, so resolution 3 reports 1.
        EXPECT_EQ(r.get_dwt_level(), level == 0 ? 3 : 3 - level + 1);
        // Resolution 0 checks band 0 only; every other resolution checks bands 1 to 3.
        for (int b = level ? 1 : 0; b <= (level ? 3 : 0); ++b) {
            vnu_subband_handle sb = r.get_subband(b);
            EXPECT_EQ(sb.get_band_index(), b);
            EXPECT_EQ(sb.get_resolution().state(), r.state());
            EXPECT_EQ(sb.get_step_size(), 0.0f);  // reversible
        }
    }
    // The node tree: the top node's children are the three detail bands of
    // the top level and, at branch 0, the next lower resolution's node.
    vnu_node_handle top = tc.get_resolution(3).get_node();
    EXPECT_EQ(top.get_child(0).get_resolution().get_level(), 2);
    for (int b = 1; b <= 3; ++b)
        EXPECT_EQ(top.get_child(b).get_subband().get_band_index(), b);
    // The values below are what the code-stream reports for this reversible stream's kernel,
    // checked as plain numbers.
    EXPECT_EQ(top.get_transform_kernel(), 1);
    int32_t steps = 0, lmin, lmax, hmin, hmax;
    float lg, hg;
    bool sym, symext;
    top.describe_kernel(false, steps, lg, hg, sym, symext, lmin, lmax, hmin, hmax);
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(lmin, -1);
    EXPECT_EQ(lmax, 1);
    EXPECT_EQ(hmin, -2);
    EXPECT_EQ(hmax, 2);
    int32_t n = -1;
    // Two gains without the flag, the first at least 1; the detail band's node at branch 3 reports
    // none with the flag set.
    const float* g = top.get_stability_gains(false, n);
    EXPECT_EQ(n, 2);
    EXPECT_GE(g[0], 1.0f);
    top.get_child(3).get_stability_gains(true, n);
    EXPECT_EQ(n, 0);
    t.close();
}

}  // namespace
