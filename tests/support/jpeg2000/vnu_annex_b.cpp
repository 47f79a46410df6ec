// vnu_annex_b.cpp - the Annex B formulas, written out as the standard
// states them (equations B-12 to B-17 and B.6, B.7).
#include "support/jpeg2000/vnu_annex_b.h"

#include <algorithm>

namespace {

// Computes the Annex B geometry of a tile: the tile becomes the tile-component by ceiling division
// by the sub-sampling, then each resolution from 0 to levels gets its region, precinct grid,
// code-block exponents and subbands with their code-block index ranges, all by ceiling and floor
// division by powers of two. cdiv and fdiv are ceiling and floor division for a positive divisor
// that also round negative numerators correctly: cdiv(-3, 2) is -1 and fdiv(-3, 2) is -2.
int64_t cdiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t fdiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::vector<vnu_annex_b_resolution> vnu_annex_b_model(const vnu_annex_b_input& in) {
    // B-12: tile-component.
    const vnu_annex_b_rect tc{cdiv(in.tile.x0, in.dx), cdiv(in.tile.y0, in.dy),
                              cdiv(in.tile.x1, in.dx), cdiv(in.tile.y1, in.dy)};
    const int nl = in.levels;
    std::vector<vnu_annex_b_resolution> out(size_t(nl + 1));
    for (int r = 0; r <= nl; ++r) {
        vnu_annex_b_resolution& res = out[size_t(r)];
        // With 5 levels, resolution 0 divides by 32 and resolution 5 by 1.
        const int64_t f = int64_t(1) << (nl - r);
        // B-14.
        res.region = {cdiv(tc.x0, f), cdiv(tc.y0, f), cdiv(tc.x1, f), cdiv(tc.y1, f)};
        // Resolutions beyond the given list keep the default exponents of 15.
        if (size_t(r) < in.precincts.size()) {
            res.ppx = in.precincts[size_t(r)].first;
            res.ppy = in.precincts[size_t(r)].second;
        }
        // B-16: precinct counts.
        const int64_t px = int64_t(1) << res.ppx, py = int64_t(1) << res.ppy;
        res.prec_x0 = fdiv(res.region.x0, px);
        res.prec_y0 = fdiv(res.region.y0, py);
        // An empty region has no precincts; otherwise x0 10, x1 70 and ppx 5 give ceil(70/32) -
        // floor(10/32) = 3 - 0 = 3.
        res.num_prec_x = res.region.x1 > res.region.x0 ? cdiv(res.region.x1, px) - res.prec_x0 : 0;
        res.num_prec_y = res.region.y1 > res.region.y0 ? cdiv(res.region.y1, py) - res.prec_y0 : 0;
        // B.7: code-block size within the resolution.
        const int ppx_b = r > 0 ? res.ppx - 1 : res.ppx;
        const int ppy_b = r > 0 ? res.ppy - 1 : res.ppy;
        res.xcb = std::min(in.xcb, ppx_b);
        res.ycb = std::min(in.ycb, ppy_b);
        res.log2_blocks_x = ppx_b - res.xcb;
        res.log2_blocks_y = ppy_b - res.ycb;
        // B-15: subbands.
        const int nb = r == 0 ? nl : nl - r + 1;
        const int first = r == 0 ? 0 : 1, last = r == 0 ? 0 : 3;
        for (int o = first; o <= last; ++o) {
            const int64_t xob = (o == 1 || o == 3) ? 1 : 0;
            const int64_t yob = (o == 2 || o == 3) ? 1 : 0;
            const int64_t s = int64_t(1) << nb;
            // The high-pass origin offset 2^(nb-1) is subtracted only along x for HL and HH and
            // along y for LH and HH; it is 0 when nb is 0.
            const int64_t h = nb > 0 ? (int64_t(1) << (nb - 1)) : 0;
            vnu_annex_b_band b;
            b.orientation = o;
            b.region = {cdiv(tc.x0 - h * xob, s), cdiv(tc.y0 - h * yob, s),
                        cdiv(tc.x1 - h * xob, s), cdiv(tc.y1 - h * yob, s)};
            const int64_t cw = int64_t(1) << res.xcb, ch = int64_t(1) << res.ycb;
            b.cb_x0 = fdiv(b.region.x0, cw);
            b.cb_y0 = fdiv(b.region.y0, ch);
            // An empty band gets an empty range, its end equal to its start.
            b.cb_x1 = b.region.x1 > b.region.x0 ? cdiv(b.region.x1, cw) : b.cb_x0;
            b.cb_y1 = b.region.y1 > b.region.y0 ? cdiv(b.region.y1, ch) : b.cb_y0;
            res.bands.push_back(b);
        }
    }
    return out;
}
