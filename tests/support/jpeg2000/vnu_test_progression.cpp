// vnu_test_progression.cpp - the progression loops, packet by packet.
#include "support/jpeg2000/vnu_test_progression.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// Ceiling division for a non-negative a and a positive b: ceil_div(7, 2) = 4.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t floor_div(int64_t a, int64_t b) { return a / b; }  // non-negative operands

// Appends packets to out; sent is shared by every run of one tile, so overlapping progressions
// cannot repeat a packet.
struct walker {
    const vnu_model_tile& t;
    std::vector<vnu_model_packet>& out;
    std::map<std::tuple<int, int, int>, int> sent;  // (r, c, p) -> layers sent

    // A packet of layer l is added only when exactly l layers of that precinct are already out, so
    // a repeat is dropped and so is a layer that would skip one: with n = 0, emit(1, ...) does
    // nothing.
    void emit(int l, int r, int c, int p) {
        int& n = sent[{r, c, p}];
        if (n == l) {
            out.push_back({l, r, c, p});
            ++n;
        }
    }
    int64_t num_precincts(int c, int r) const {
        const vnu_model_resolution m = vnu_model_resolution_of(t, c, r);
        return m.prec_cols * m.prec_rows;
    }
    // The precinct of (c, r) that starts at canvas (x, y), or -1.
    int64_t precinct_at(int c, int r, int64_t x, int64_t y) const {
        const vnu_model_component& k = t.comps[size_t(c)];
        const int nl = k.levels;
        const int ppx = k.ppx[size_t(r)], ppy = k.ppy[size_t(r)];
        const vnu_model_resolution m = vnu_model_resolution_of(t, c, r);
        if (m.prec_cols == 0 || m.prec_rows == 0)
            return -1;
        // The canvas height of one precinct of resolution r: sub_y * 2^(ppy + nl - r).
        const int64_t ystride = int64_t(k.sub_y) << (ppy + nl - r);
        const int64_t xstride = int64_t(k.sub_x) << (ppx + nl - r);
        const int64_t try0 = m.y0, trx0 = m.x0;
        // A row qualifies when it lies on that precinct grid, or when it is the tile's top edge
        // and the resolution's first row, scaled back to the canvas, is not on a precinct
        // boundary; x follows the same rule.
        const bool ok_y = y % ystride == 0 ||
                          (y == t.ty0 && ((try0 << (nl - r)) % (int64_t(1) << (ppy + nl - r))) != 0);
        const bool ok_x = x % xstride == 0 ||
                          (x == t.tx0 && ((trx0 << (nl - r)) % (int64_t(1) << (ppx + nl - r))) != 0);
        if (!ok_y || !ok_x)
            return -1;
        // Canvas y maps to a resolution row by ceil(y / (sub_y * 2^(nl - r))), then to a precinct
        // row by dividing by 2^ppy, taken relative to the first precinct; with sub_y 1, nl 2, r 1,
        // ppy 1 and y 8: ceil(8 / 2) = 4, 4 / 2 = 2.
        const int64_t py = floor_div(ceil_div(y, int64_t(k.sub_y) << (nl - r)), int64_t(1) << ppy) - m.prec_y0;
        const int64_t px = floor_div(ceil_div(x, int64_t(k.sub_x) << (nl - r)), int64_t(1) << ppx) - m.prec_x0;
        if (py < 0 || px < 0 || py >= m.prec_rows || px >= m.prec_cols)
            return -1;
        return px + py * m.prec_cols;
    }
    // Smallest canvas step of the precinct grids of components [c0, c1).
    void steps(int c0, int c1, int64_t& dx, int64_t& dy) const {
        // The 2^62 start only holds until the first resolution lowers it, since each component has
        // at least resolution 0.
        dx = dy = int64_t(1) << 62;
        for (int c = c0; c < c1; ++c) {
            const vnu_model_component& k = t.comps[size_t(c)];
            for (int r = 0; r <= k.levels; ++r) {
                dx = std::min(dx, int64_t(k.sub_x) << (k.ppx[size_t(r)] + k.levels - r));
                dy = std::min(dy, int64_t(k.sub_y) << (k.ppy[size_t(r)] + k.levels - r));
            }
        }
    }

    // Runs one progression over the POC's ranges, clamped to the tile's components, its largest
    // level count plus one, and its layer count.
    void run(const vnu_model_poc& p) {
        const int nc = int(t.comps.size());
        const int ce = std::min(p.end_comp, nc);
        int maxl = 0;
        for (const auto& k : t.comps)
            maxl = std::max(maxl, k.levels);
        const int re = std::min(p.end_res, maxl + 1);
        const int le = std::min(p.end_layer, t.layers);
        // Resolutions that a component does not have are skipped, so components may differ in
        // levels.
        auto all_precincts = [&](int l, int r, int c) {
            if (r > t.comps[size_t(c)].levels)
                return;
            for (int64_t q = 0; q < num_precincts(c, r); ++q)
                emit(l, r, c, int(q));
        };
        auto at = [&](int r, int c, int64_t x, int64_t y) {
            if (r > t.comps[size_t(c)].levels)
                return;
            const int64_t q = precinct_at(c, r, x, y);
            if (q < 0)
                return;
            // In position-driven orders each precinct found sends all of its layers at once, in
            // ascending order.
            for (int l = 0; l < le; ++l)
                emit(l, r, c, int(q));
        };
        int64_t dx, dy;
        switch (p.order) {
        // LRCP; case 1 is RLCP, case 2 RPCL, case 3 PCRL and case 4 CPRL.
        case 0:
            for (int l = 0; l < le; ++l)
                for (int r = p.first_res; r < re; ++r)
                    for (int c = p.first_comp; c < ce; ++c)
                        all_precincts(l, r, c);
            break;
        case 1:
            for (int r = p.first_res; r < re; ++r)
                for (int l = 0; l < le; ++l)
                    for (int c = p.first_comp; c < ce; ++c)
                        all_precincts(l, r, c);
            break;
        case 2:
            steps(0, nc, dx, dy);
            for (int r = p.first_res; r < re; ++r)
                for (int64_t y = t.ty0; y < t.ty1; y += dy - y % dy)
                    for (int64_t x = t.tx0; x < t.tx1; x += dx - x % dx)
                        for (int c = p.first_comp; c < ce; ++c)
                            at(r, c, x, y);
            break;
        case 3:
            steps(0, nc, dx, dy);
            for (int64_t y = t.ty0; y < t.ty1; y += dy - y % dy)
                for (int64_t x = t.tx0; x < t.tx1; x += dx - x % dx)
                    for (int c = p.first_comp; c < ce; ++c)
                        for (int r = p.first_res; r < re; ++r)
                            at(r, c, x, y);
            break;
        case 4:
            for (int c = p.first_comp; c < ce; ++c) {
                // CPRL steps by this component's own grid alone.
                steps(c, c + 1, dx, dy);
                for (int64_t y = t.ty0; y < t.ty1; y += dy - y % dy)
                    for (int64_t x = t.tx0; x < t.tx1; x += dx - x % dx)
                        for (int r = p.first_res; r < re; ++r)
                            at(r, c, x, y);
            }
            break;
        default:
            // An unknown order sends no packets.
            break;
        }
    }
};

}  // namespace

// The tile is divided by the subsampling, then by 2^(levels - r), rounding both up; with tx0 3,
// tx1 19, sub_x 1, levels 2 and r 1: d = 2, x0 = 2, x1 = 10, and with pw = 4, prec_x0 = 0 and
// prec_cols = ceil(10 / 4) - 0 = 3.
vnu_model_resolution vnu_model_resolution_of(const vnu_model_tile& t, int c, int r) {
    const vnu_model_component& k = t.comps[size_t(c)];
    const int64_t tcx0 = ceil_div(t.tx0, k.sub_x), tcx1 = ceil_div(t.tx1, k.sub_x);
    const int64_t tcy0 = ceil_div(t.ty0, k.sub_y), tcy1 = ceil_div(t.ty1, k.sub_y);
    const int64_t d = int64_t(1) << (k.levels - r);
    vnu_model_resolution m{};
    m.x0 = ceil_div(tcx0, d);
    m.x1 = ceil_div(tcx1, d);
    m.y0 = ceil_div(tcy0, d);
    m.y1 = ceil_div(tcy1, d);
    const int64_t pw = int64_t(1) << k.ppx[size_t(r)], ph = int64_t(1) << k.ppy[size_t(r)];
    m.prec_x0 = m.x0 / pw;
    m.prec_y0 = m.y0 / ph;
    // An empty resolution gets zero precincts, which later skips it entirely.
    m.prec_cols = m.x1 > m.x0 ? ceil_div(m.x1, pw) - m.x0 / pw : 0;
    m.prec_rows = m.y1 > m.y0 ? ceil_div(m.y1, ph) - m.y0 / ph : 0;
    return m;
}

std::vector<vnu_model_packet> vnu_model_progression(const vnu_model_tile& t) {
    std::vector<vnu_model_packet> out;
    walker w{t, out, {}};
    // Without POCs, a single run covers every layer, resolution and component in the tile's own
    // order; otherwise each POC runs in sequence with the shared sent counts.
    if (t.pocs.empty()) {
        int maxl = 0;
        for (const auto& k : t.comps)
            maxl = std::max(maxl, k.levels);
        // The brace order is first_res, first_comp, end_layer, end_res, end_comp, order.
        w.run({0, 0, t.layers, maxl + 1, int(t.comps.size()), t.order});
    } else {
        for (const auto& p : t.pocs)
            w.run(p);
    }
    return out;
}
