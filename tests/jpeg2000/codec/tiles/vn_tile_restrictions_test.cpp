// Restrictions on tiles: regions, discarded levels, layers and components
// mapped onto tile structures, against a direction-by-direction model of
// which samples each resolution's synthesis needs; tiles outside the region
// of a non-persistent code-stream; too many discarded levels; which
// tile-components the colour transform keeps visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_annex_b.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_tile_fixtures.h"
#include "support/jpeg2000/vnu_tile_streams.h"

namespace {

// Holds the source and the code-stream together: the source is declared first, so it already
// exists when create receives its address, and the destructor calls destroy before either member
// is torn down.
struct opened {
    vnu_test_source source;
    vnu_codestream cs;
    explicit opened(std::vector<uint8_t> bytes) : source(std::move(bytes), VNU_SOURCE_CAP_SEQUENTIAL) {
        cs.create(&source);
    }
    ~opened() { cs.destroy(); }
    vn_codestream_state& st() { return *cs.get_internal_state(); }
};

// Ceiling (cdiv) and floor (fdiv) division that stay correct for negative numerators, provided b >
// 0; for example cdiv(-3, 2) gives -1 and fdiv(-3, 2) gives -2, where plain integer division would
// give -1 for both.
int64_t cdiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t fdiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One direction of a region: [s, e).
struct range {
    int64_t s = 0, e = 0;
    // Any range with e <= s counts as empty, so callers never need a negative length.
    bool empty() const { return e <= s; }
};

range clip(range a, range b) {
    // Intersection of two ranges; when they do not overlap, the result collapses to an empty range
    // starting at the larger start.
    range r{std::max(a.s, b.s), std::min(a.e, b.e)};
    if (r.e < r.s)
        r.e = r.s;
    return r;
}

// Samples of band type t (0 low, 1 high) whose synthesis reaches [s, e).
range reach(range p, int t, int first, int last) {
    // An empty input gives an empty output placed where plain() would put its start, so later
    // clipping and precinct mapping still see a sensible position.
    if (p.empty())
        return {cdiv(p.s - t, 2), cdiv(p.s - t, 2)};
    // Band sample k sits at position 2k + t and its synthesis touches outputs from 2k + t + first
    // to 2k + t + last, so the reached samples run from ceil((s - t - last) / 2) up to, but not
    // including, ceil((e - t - first) / 2). With first = -1, last = 1, t = 0 and p = [4, 8), this
    // gives [2, 5).
    return {cdiv(p.s - t - last, 2), cdiv(p.e - t - first, 2)};
}

// Maps a range to band coordinates with no filter support, for example [5, 10) with t = 0 gives
// [3, 5).
range plain(range p, int t) { return {cdiv(p.s - t, 2), cdiv(p.e - t, 2)}; }

// Precincts of interest per resolution (first, count) of one dyadic
// tile-component, given its region of interest on the full grid.
struct model_res {
    // First precinct index and precinct count in each direction for one resolution; all zero when
    // that resolution has no precinct of interest.
    int64_t py0 = 0, px0 = 0, ny = 0, nx = 0;
};

std::vector<model_res> model_precincts(const vn_tile_component_state& tc, range ry, range rx,
                                       int discard) {
    // a is the highest resolution left after discarding. For example, two levels with three
    // discarded give a = -1, so every entry stays zero.
    const int L = tc.num_levels, a = L - discard;
    std::vector<model_res> out(size_t(L + 1));
    if (a < 0)
        return out;
    // Full regions per resolution from Annex B.
    vnu_annex_b_input in;
    // The Annex B input takes the tile as x0, y0, x1, y1, whereas vnu_rect and vnu_point hold y
    // before x.
    in.tile = {int64_t(tc.tile->dims.pos.x), int64_t(tc.tile->dims.pos.y),
               int64_t(tc.tile->dims.pos.x) + tc.tile->dims.size.x,
               int64_t(tc.tile->dims.pos.y) + tc.tile->dims.size.y};
    in.dx = tc.sub_sampling.x;
    in.dy = tc.sub_sampling.y;
    in.levels = L;
    const std::vector<vnu_annex_b_resolution> full = vnu_annex_b_model(in);
    const int lf = tc.low_support_min, ll = tc.low_support_max;
    const int hf = tc.high_support_min, hl = tc.high_support_max;
    range y = ry, x = rx;
    // Walks from the highest resolution down to 0, carrying the region of interest and clipping it
    // at each step to that resolution's full region.
    for (int i = L; i >= 0; --i) {
        const vnu_annex_b_rect& f = full[size_t(i)].region;
        y = clip(y, {f.y0, f.y1});
        x = clip(x, {f.x0, f.x1});
        // Only resolutions that survive discarding receive precinct counts; the ones above a keep
        // zero entries.
        if (i <= a) {
            range ny = y, nx = x;  // needed region
            if (i > 0) {
                // Detail bands: HL (x high), LH (y high), HH; mapped back.
                auto back = [](range b, int t) { return range{2 * b.s + t, 2 * (b.e - 1) + t + 1}; };
                const vnu_annex_b_resolution& res = full[size_t(i)];
                range yl = reach(y, 0, lf, ll), yh = reach(y, 1, hf, hl);
                range xl = reach(x, 0, lf, ll), xh = reach(x, 1, hf, hl);
                bool any = false;
                // Starts empty, so a resolution whose bands reach no samples ends up with no
                // precincts.
                ny = nx = range{};
                // The needed region is the bounding box of every band's reached samples, each
                // clipped to that band's own region first.
                for (const vnu_annex_b_band& b : res.bands) {
                    const range by = clip(b.orientation >= 2 ? yh : yl, {b.region.y0, b.region.y1});
                    const range bx = clip(b.orientation & 1 ? xh : xl, {b.region.x0, b.region.x1});
                    if (by.empty() || bx.empty())
                        continue;
                    const range my = back(by, b.orientation >= 2), mx = back(bx, b.orientation & 1);
                    if (!any) {
                        ny = my;
                        nx = mx;
                        any = true;
                    } else {
                        ny = {std::min(ny.s, my.s), std::max(ny.e, my.e)};
                        nx = {std::min(nx.s, mx.s), std::max(nx.e, mx.e)};
                    }
                }
            }
            const int64_t ph = tc.resolutions[i].precinct_size.y, pw = tc.resolutions[i].precinct_size.x;
            model_res& m = out[size_t(i)];
            // Full precinct index range of the resolution: the floor of its start and the ceiling
            // of its end, for example [5, 40) with ph = 16 gives precincts 0 to 2.
            const int64_t fy0 = fdiv(f.y0, ph), fx0 = fdiv(f.x0, pw);
            const int64_t fy1 = f.y1 > f.y0 ? cdiv(f.y1, ph) : fy0;
            const int64_t fx1 = f.x1 > f.x0 ? cdiv(f.x1, pw) : fx0;
            // The needed region becomes precinct indices and is then clamped to the full range;
            // for example [17, 33) with ph = 16 gives index 1 and a count of 2.
            int64_t y0 = fdiv(ny.s, ph), y1 = ny.empty() ? y0 : cdiv(ny.e, ph);
            int64_t x0 = fdiv(nx.s, pw), x1 = nx.empty() ? x0 : cdiv(nx.e, pw);
            y0 = std::max(y0, fy0);
            x0 = std::max(x0, fx0);
            y1 = std::min(y1, fy1);
            x1 = std::min(x1, fx1);
            m.py0 = y0;
            m.px0 = x0;
            m.ny = std::max<int64_t>(0, y1 - y0);
            m.nx = std::max<int64_t>(0, x1 - x0);
            // If either direction is empty, both counts are set to zero, so the product and the
            // position checks agree.
            if (m.ny == 0 || m.nx == 0)
                m.ny = m.nx = 0;
        }
        if (i > 0) {
            // A kept resolution i is synthesised from i - 1, so the next region grows by the
            // low-pass filter support; above a no synthesis takes place, and the region is only
            // halved.
            y = i - 1 < a ? reach(y, 0, lf, ll) : plain(y, 0);
            x = i - 1 < a ? reach(x, 0, lf, ll) : plain(x, 0);
        }
    }
    return out;
}

struct region_case {
    // Here h == 0 means no region restriction, and layers == 0 means no layer limit (see the 65535
    // cap below).
    int32_t y, x, h, w;  // on the canvas; h == 0 for none
    int discard;
    int layers;
};

// Answers how many non-empty precinct ranges it compared.
int check_stream(const std::vector<uint8_t>& bytes, const std::string& name) {
    int compared = 0;
    const region_case cases[] = {
        {0, 0, 0, 0, 0, 0},     {5, 7, 40, 33, 0, 0},  {31, 1, 3, 70, 1, 1},
        {64, 64, 1, 1, 2, 0},   {1, 1, 1, 1, 1, 0},    {10, 20, 100, 90, 3, 2},
    };
    for (const region_case& c : cases) {
        const std::string what = name + " region " + std::to_string(c.y) + "," +
                                 std::to_string(c.x) + " " + std::to_string(c.h) + "x" +
                                 std::to_string(c.w) + " discard " + std::to_string(c.discard);
        opened o(bytes);
        // Recycling is switched off, so every tile in these checks is built afresh.
        vn_set_tile_recycling(o.cs, false);
        const vnu_rect region(c.y, c.x, c.h, c.w);
        o.cs.apply_input_restrictions(0, 0, c.discard, c.layers, c.h ? &region : nullptr, 1);
        vnu_rect range_idx;
        o.cs.get_tile_range(range_idx);
        const vnu_point n = o.cs.get_num_tiles();
        for (int32_t ty = 0; ty < n.y; ++ty)
            for (int32_t tx = 0; tx < n.x; ++tx) {
                // For tiles outside the tile range of this non-persistent code-stream, opening
                // must fail and no tile object may be recorded.
                const bool inside = ty >= range_idx.pos.y && ty < range_idx.pos.y + range_idx.size.y &&
                                    tx >= range_idx.pos.x && tx < range_idx.pos.x + range_idx.size.x;
                if (!inside) {
                    EXPECT_NE(vnu_error_text([&] { o.cs.acquire_tile(vnu_point(ty, tx)); })
                                  .find("already been discarded"),
                              std::string::npos)
                        << what;
                    EXPECT_EQ(o.st().tile_refs[size_t(ty * n.x + tx)].tile, nullptr) << what;
                    continue;
                }
                vnu_tile_handle t = o.cs.acquire_tile(vnu_point(ty, tx));
                const vn_tile_state& s = *t.state();
                int64_t packets = 0;
                // The relevant layer count is the tile's own layer count, capped by the
                // restriction when one is given.
                const int layers = std::min(s.num_layers, c.layers > 0 ? c.layers : 65535);
                EXPECT_EQ(s.max_relevant_layers, layers) << what;
                // The tile's area is clipped to the code-stream's region on the canvas, then
                // mapped to the component grid by ceiling division of both ends; for example [5,
                // 45) with sub-sampling 2 becomes [3, 23).
                const vn_wide_rect tr = vn_wide_rect::of(s.dims).clip(o.st().region);
                for (int32_t comp = 0; comp < s.num_components; ++comp) {
                    const vn_tile_component_state& tc = s.comps[size_t(comp)];
                    const range ry{cdiv(tr.y0, tc.sub_sampling.y), cdiv(tr.y1, tc.sub_sampling.y)};
                    const range rx{cdiv(tr.x0, tc.sub_sampling.x), cdiv(tr.x1, tc.sub_sampling.x)};
                    const std::vector<model_res> m = model_precincts(tc, ry, rx, c.discard);
                    for (int i = 0; i <= tc.num_levels; ++i) {
                        const vnu_rect& got = tc.resolutions[i].region_indices;
                        const std::string at = what + " tile " + std::to_string(ty * n.x + tx) +
                                               " comp " + std::to_string(comp) + " res " +
                                               std::to_string(i);
                        const model_res& w = m[size_t(i)];
                        // Counts are compared first, so two empty results agree whatever positions
                        // they hold; positions are compared only when both results are non-empty.
                        const int64_t count = int64_t(got.size.y) * got.size.x;
                        EXPECT_EQ(count, w.ny * w.nx) << at;
                        if (count > 0 && w.ny * w.nx > 0) {
                            EXPECT_EQ(got.pos.y, w.py0) << at;
                            EXPECT_EQ(got.pos.x, w.px0) << at;
                            EXPECT_EQ(got.size.y, w.ny) << at;
                            EXPECT_EQ(got.size.x, w.nx) << at;
                        }
                        // Each precinct of interest adds one packet per relevant layer; the sum
                        // over all components and resolutions must equal packets_needed.
                        packets += w.ny * w.nx * layers;
                        // Only non-empty resolutions are counted, so the final threshold shows
                        // that the model was tested on real precinct ranges and not just on empty
                        // ones.
                        compared += count > 0;
                    }
                }
                EXPECT_EQ(s.packets_needed, packets) << what << " tile " << ty * n.x + tx;
                t.close();
            }
    }
    return compared;
}

TEST(TileRestrictions, PrecinctsOfInterestAndPacketsNeededEqualTheModel) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    for (const char* name : {"p1_05.j2k", "p0_03.j2k", "p1_04.j2k", "a1_mono.j2c"}) {
        const std::string path = vnu_conformance_stream(name);
        if (!path.empty())
            streams.emplace_back(name, vnu_read_file_bytes(path));
    }
    for (const char* name : {"tp_r", "rpcl", "prec", "origin", "yuv420"}) {
        const std::string path = vnu_tile_fixture(std::string(name) + ".j2k");
        if (!path.empty())
            streams.emplace_back(name, vnu_read_file_bytes(path));
    }
    if (streams.empty())
        GTEST_SKIP() << "no streams";
    int compared = 0;
    for (const auto& [name, bytes] : streams)
        compared += check_stream(bytes, name);
    // Requires a substantial number of non-empty comparisons across the streams that were present.
    EXPECT_GT(compared, 500);
}

// Three components with the colour transform, two reversible levels.
std::vector<uint8_t> ycc_stream() {
    // One tile of three identical components, with COD and QCD in the main header; according to
    // the test below, component 0's full resolution is 64 by 64 at the origin.
    vnu_siz_spec siz;
    siz.comps = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
    std::vector<uint8_t> main;
    vnu_cod_spec cod;
    cod.levels = 2;
    cod.ycc = true;
    vnu_append_segment(main, 0xFF52, vnu_cod_body(cod));
    vnu_append_segment(main, 0xFF5C, vnu_qcd_reversible_body(1, 7, 9));
    vnu_tpart_spec part;
    part.body = {1, 2, 3};
    return vnu_make_stream(siz, main, {part});
}

TEST(TileRestrictions, ColourTransformVisibility) {
    const std::vector<uint8_t> bytes = ycc_stream();
    struct v_case {
        const char* what;
        std::vector<int32_t> list;
        int mode;
        bool visible[3];
        bool ycc;
    };
    // In mode 0, asking for any output component keeps all three tile-components visible and the
    // transform stays on. In mode 1, a code-stream list without component 1 hides it and turns the
    // transform off.
    const v_case cases[] = {
        {"all output components", {}, 0, {true, true, true}, true},
        {"output component 0 alone", {0}, 0, {true, true, true}, true},
        {"output component 2 alone", {2}, 0, {true, true, true}, true},
        {"code-stream components 0 and 2", {0, 2}, 1, {true, false, true}, false},
        {"code-stream components 0, 1, 2", {0, 1, 2}, 1, {true, true, true}, true},
    };
    for (const v_case& c : cases) {
        opened o(bytes);
        // An empty list is passed as a count of 0 and a null pointer.
        if (!c.list.empty())
            o.cs.apply_input_restrictions(int32_t(c.list.size()), c.list.data(), 0, 0, nullptr,
                                          c.mode);
        else
            o.cs.apply_input_restrictions(0, 0, 0, 0, nullptr, c.mode);
        vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.state()->comps[size_t(i)].is_visible, c.visible[i]) << c.what << " " << i;
        EXPECT_EQ(t.uses_colour_transform(), c.ycc) << c.what;
        // Apparent indices reach only visible tile-components.
        for (int i = 0; i < 3; ++i) {
            // For a hidden tile-component, get_component may return a handle that does not exist,
            // so visibility is checked only through handles that exist.
            vnu_tile_component_handle h = t.get_component(i);
            if (h.exists())
                EXPECT_TRUE(h.state()->is_visible) << c.what;
        }
        t.close();
    }
}

TEST(TileRestrictions, DiscardingMoreLevelsThanATileComponentHasLeavesNoResolution) {
    opened o(ycc_stream());
    // Discarding three levels from two leaves a = -1: the component stays visible, but no
    // resolution, not even level 0, can be accessed, and no packets are needed.
    o.cs.apply_input_restrictions(0, 0, 3, 0, nullptr, 1);
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    vnu_tile_component_handle tc = t.get_component(0);
    ASSERT_TRUE(tc.exists());
    EXPECT_TRUE(tc.state()->is_visible);
    for (int level : {-1, 0, 1, 2}) {
        const std::string err = vnu_error_text([&] { tc.get_resolution(level); });
        EXPECT_NE(err.find("Attempting to access a non-existent resolution level"),
                  std::string::npos)
            << level;
    }
    EXPECT_EQ(t.state()->packets_needed, 0);
    t.close();
}

TEST(TileRestrictions, PersistentTilesTakeNewRestrictionsAtEachOpen) {
    opened o(ycc_stream());
    o.cs.set_persistent_mode();
    vnu_tile_handle t = o.cs.acquire_tile(vnu_point(0, 0));
    vnu_rect dims;
    // Without restrictions, the top resolution covers the whole 64 by 64 tile.
    t.get_component(0).get_resolution().get_dims(dims);
    EXPECT_EQ(dims, vnu_rect(0, 0, 64, 64));
    t.close();
    const vnu_rect region(8, 16, 8, 8);
    // The region covers rows 8 to 16 and columns 16 to 24; with one level discarded, the top
    // resolution halves this to rows 4 to 8 and columns 8 to 12, which is the rect checked below.
    o.cs.apply_input_restrictions(0, 0, 1, 0, &region, 1);
    // In persistent mode the closed tile can be opened again, and it takes the new restrictions at
    // this open.
    t = o.cs.acquire_tile(vnu_point(0, 0));
    t.get_component(0).get_resolution().get_dims(dims);
    EXPECT_EQ(dims, vnu_rect(4, 8, 4, 4));
    EXPECT_FALSE(t.get_component(0).get_resolution(1).get_subband(3).state() == nullptr);
    t.close();
}

}  // namespace
