// vn_synthesis_test.cpp - the inverse wavelet tree pulled row by row over
// fake leaves that serve given subband arrays, against a whole-array
// inverse written here from ISO/IEC 15444-1 Annex F (horizontal then
// vertical synthesis per level, symmetric extension, the single-sample
// rules): sizes 1 to 17 at both start parities, 0 to 5 levels, both splits
// and horizontal-only or vertical-only levels, every sample form. The 5/3
// is exact, the 9/7 float path close to double, the 16-bit fixed-point
// path within one unit at 8 bits; an ATK description of the 5/3 decodes
// like the built-in kernel.
#include "jpeg2000/codec/wavelet/vn_synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jpeg2000/codec/wavelet/vn_lifting.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

using grid = std::vector<std::vector<double>>;

// Reversible forms carry integers and irreversible ones carry floats (irr32) or fixed point at
// 8192 per unit (irr16). The 16 forms use int16_t lines.
enum class form { rev16, rev32, irr16, irr32 };
enum class split { both, horizontal, vertical };

bool is_rev(form f) { return f == form::rev16 || f == form::rev32; }
bool is_16(form f) { return f == form::rev16 || f == form::irr16; }

// The shifts round toward minus infinity, so negative starts work too: ceil_half(-3) = -1 and
// floor_half(-3) = -2.
int64_t ceil_half(int64_t v) { return (v + 1) >> 1; }
int64_t floor_half(int64_t v) { return v >> 1; }

// Serves one subband's rows, scaled by the factor the tree hands down.
class fake_leaf final : public vnu_pull_ifc_base {
public:
    // g is held by reference and must outlive the leaf. row0 and col0 let a window serve part of a
    // larger band.
    fake_leaf(const grid& g, int32_t width, form f, float factor, size_t row0 = 0, size_t col0 = 0)
        : m_g(g), m_width(width), m_form(f), m_factor(factor), m_next(row0), m_col0(col0) {}
    void begin_pulling(vnu_thread_entity*) override {}
    // The buffer's 16-bit or 32-bit array goes to fetch_row, so float lines are written through
    // the samples32 storage.
    void fetch_line(vnu_line_buffer& l, vnu_thread_entity* env) override {
        fetch_row(l.is_16bit() ? static_cast<void*>(l.samples16()) : static_cast<void*>(l.samples32()), env);
    }
    // Each call serves the next grid row, and pulling past the band's last row fails the test.
    // Reversible forms are truncated unscaled. irr32 multiplies by the factor, and irr16 also
    // multiplies by 8192, rounds and clamps to int16_t, so 0.25 at factor 1 becomes 2048.
    void fetch_row(void* row, vnu_thread_entity*) override {
        ASSERT_LT(m_next, m_g.size());
        const std::vector<double>& r = m_g[m_next++];
        for (int32_t i = 0; i < m_width; ++i) {
            const double v = r[m_col0 + size_t(i)];
            switch (m_form) {
            case form::rev16: static_cast<int16_t*>(row)[i] = int16_t(v); break;
            case form::rev32: static_cast<int32_t*>(row)[i] = int32_t(v); break;
            case form::irr32: static_cast<float*>(row)[i] = float(v * m_factor); break;
            case form::irr16:
                static_cast<int16_t*>(row)[i] = int16_t(std::clamp(std::lround(v * m_factor * 8192.0), -32768L, 32767L));
                break;
            }
        }
    }
    int32_t row_width() const override { return m_width; }
    bool uses_16bit() const override { return is_16(m_form); }
    bool holds_integers() const override { return is_rev(m_form); }
    // Counts the rows served, which shows how far ahead of the output the tree has read.
    size_t pulled() const { return m_next; }

private:
    const grid& m_g;
    int32_t m_width;
    form m_form;
    float m_factor;
    size_t m_next = 0;
    size_t m_col0 = 0;
};

// id 2 configures the 5/3 from explicit steps and coefficients; other ids use the built-in kernel.
// coefs flattens the taps step by step in the order describe hands them out. gains is 1 followed
// by one stability gain per step.
struct kernel_box {
    explicit kernel_box(int id, bool rev) : id(id) {
        if (id == 2) {  // the 5/3 written as explicit lifting steps
            const vn_kernel_step steps[2] = {{2, 0, 1, 1}, {2, -1, 2, 2}};
            const float coefs[4] = {-0.5f, -0.5f, 0.25f, 0.25f};
            k.configure(2, steps, coefs, true, true, rev);
        } else {
            k.configure(id, rev);
        }
        for (int32_t s = 0; s < k.get_num_steps(); ++s)
            for (int32_t t = 0; t < k.get_steps()[s].taps; ++t)
                coefs.push_back(k.get_coefficient(s, t));
        double lo, hi;
        const double* g = k.get_stability_gains(0, 0, nullptr, lo, hi);
        gains.push_back(1.0f);
        for (int32_t s = 0; s < k.get_num_steps(); ++s)
            gains.push_back(float(g[s]));
    }
    int id;
    vnu_kernels k;
    std::vector<float> coefs;  // each step's taps in turn
    std::vector<float> gains;
};

// One node or leaf of a fake decomposition.
class fake_source final : public vn_synthesis_source {
public:
    fake_source(vnu_rect r, bool rev, form f, kernel_box* kb) : m_r(r), m_rev(rev), m_form(f), m_kb(kb) {}
    vnu_rect region() const override { return m_r; }
    bool reversible() const override { return m_rev; }
    int32_t kernel_id() const override { return m_kb->id; }
    // Returns null for a band that build did not create.
    vn_synthesis_source* child(int32_t b) override { return kids[size_t(b)].get(); }
    // build always creates band 0 for a node with levels, so a missing band 0 marks a leaf.
    bool is_leaf() const override { return !kids[0]; }
    void describe(bool, vn_direction_kernel& d) const override {
        const vnu_kernels& k = m_kb->k;
        d.num_steps = k.get_num_steps();
        d.steps = k.get_steps();
        d.coefficients = m_kb->coefs.data();
        d.low_gain = k.get_low_gain();
        d.high_gain = k.get_high_gain();
        d.symmetric_extension = k.has_symmetric_extension();
        d.stability_gains = m_kb->gains.data();
    }
    // Checks that the tree asks for the form's sample width, and keeps a raw pointer to the leaf
    // so tests can count its pulled rows. The tree owns the leaf.
    std::unique_ptr<vnu_pull_ifc_base> make_leaf(vnu_sample_pool&, bool use16, float factor, int32_t) override {
        EXPECT_EQ(use16, is_16(m_form));
        auto l = std::make_unique<fake_leaf>(band, m_r.size.x, m_form, factor);
        leaf = l.get();
        return l;
    }
    vnu_rect m_r;
    bool m_rev;
    form m_form;
    kernel_box* m_kb;
    // Indexed by band: bit 0 selects the horizontal high half and bit 1 the vertical high half.
    std::unique_ptr<fake_source> kids[4];
    grid band;
    fake_leaf* leaf = nullptr;  // valid while the tree lives
};

// Subband samples: small integers (reversible) or values in a nominal range.
void fill_band(fake_source& s, bool low, std::mt19937& rng) {
    s.band.assign(size_t(s.m_r.size.y), std::vector<double>(size_t(s.m_r.size.x)));
    for (auto& row : s.band)
        for (double& v : row) {
            if (is_rev(s.m_form))
                v = low ? int(rng() % 4096) - 2048 : int(rng() % 512) - 256;
            else
                v = low ? (int(rng() % 4096) - 2048) / 4096.0 : (int(rng() % 400) - 200) / 4096.0;
        }
}

// Recurses only through band 0; other bands become leaves, and bands of an unsplit direction are
// skipped. Low bounds use ceil_half and high bounds floor_half of the exclusive ends. Columns [5,
// 10) give a low band [3, 5), positions 6 and 8, and a high band [2, 5), positions 5, 7 and 9.
std::unique_ptr<fake_source> build(vnu_rect r, int levels, split sp, bool rev, form f, kernel_box* kb, std::mt19937& rng,
                                   bool low) {
    auto s = std::make_unique<fake_source>(r, rev, f, kb);
    if (levels == 0) {
        fill_band(*s, low, rng);
        return s;
    }
    const bool hs = sp != split::vertical, vs = sp != split::horizontal;
    for (int b = 0; b < 4; ++b) {
        if (((b & 1) && !hs) || ((b & 2) && !vs))
            continue;
        const int64_t x0 = r.pos.x, x1 = int64_t(r.pos.x) + r.size.x, y0 = r.pos.y, y1 = int64_t(r.pos.y) + r.size.y;
        int64_t cx0 = x0, cx1 = x1, cy0 = y0, cy1 = y1;
        if (hs) {
            cx0 = (b & 1) ? floor_half(x0) : ceil_half(x0);
            cx1 = (b & 1) ? floor_half(x1) : ceil_half(x1);
        }
        if (vs) {
            cy0 = (b & 2) ? floor_half(y0) : ceil_half(y0);
            cy1 = (b & 2) ? floor_half(y1) : ceil_half(y1);
        }
        const vnu_rect cr(int32_t(cy0), int32_t(cx0), int32_t(cy1 - cy0), int32_t(cx1 - cx0));
        s->kids[size_t(b)] = b == 0 ? build(cr, levels - 1, sp, rev, f, kb, rng, true) : build(cr, 0, sp, rev, f, kb, rng, false);
    }
    return s;
}

// ---- reference ------------------------------------------------------------

int64_t mirror(int64_t p, int64_t k0, int64_t k1) {
    while (p < k0 || p > k1)
        p = p < k0 ? 2 * k0 - p : 2 * k1 - p;
    return p;
}

// 1D synthesis of x[0..n) whose first sample is at absolute position i0.
void synth_1d(std::vector<double>& x, int64_t i0, const kernel_box& kb, bool rev) {
    const int64_t n = int64_t(x.size()), i1 = i0 + n;
    if (n == 1) {
        if (rev && (i0 & 1))
            x[0] = std::floor(x[0] / 2);
        return;
    }
    auto at = [&](int64_t p) { return x[size_t(mirror(p, i0, i1 - 1) - i0)]; };
    // Even positions are restored first from their odd neighbours, then odd positions from the
    // restored evens; swapping the loops gives wrong values. An even 10 between 3 and 4 becomes 10
    // - floor(9/4) = 8.
    if (rev) {
        // ISO/IEC 15444-1 equations F-5 and F-6.
        for (int64_t k = i0; k < i1; ++k)
            if (!(k & 1))
                x[size_t(k - i0)] -= std::floor((at(k - 1) + at(k + 1) + 2) / 4);
        for (int64_t k = i0; k < i1; ++k)
            if (k & 1)
                x[size_t(k - i0)] += std::floor((at(k - 1) + at(k + 1)) / 2);
        return;
    }
    // Steps run last to first. Step s changes odd positions when s is even and even positions when
    // s is odd. Tap j reads the opposite-parity sample at (p ^ 1) + 2 * (first + j), so p = 6 with
    // first = -1 reads 5 and 7, and the weighted sum is subtracted.
    const vnu_kernels& k = kb.k;
    for (int32_t s = k.get_num_steps() - 1; s >= 0; --s) {
        const vn_kernel_step& st = k.get_steps()[s];
        for (int64_t p = i0; p < i1; ++p) {
            if (((p & 1) != 0) != ((s & 1) == 0))
                continue;
            double sum = 0;
            for (int32_t j = 0; j < st.taps; ++j)
                sum += double(k.get_coefficient(s, j)) * at((p ^ 1) + 2 * (st.first + j));
            x[size_t(p - i0)] -= sum;
        }
    }
}

// Whole-array inverse of a fake node, with the normalisation factor f that
// leaves receive (the path's gains divided out, for irreversible data).
grid reference(const fake_source& s, double f, const kernel_box& kb) {
    const int64_t h = s.m_r.size.y, w = s.m_r.size.x;
    if (s.is_leaf()) {
        grid g = s.band;
        if (!s.m_rev)
            for (auto& row : g)
                for (double& v : row) v *= f;
        return g;
    }
    const bool hs = s.kids[1] != nullptr, vs = s.kids[2] != nullptr;
    const double vl = (vs && h > 1) ? kb.k.get_low_gain() : 1.0, vh = (vs && h > 1) ? kb.k.get_high_gain() : 1.0;
    const double hl = (hs && w > 1) ? kb.k.get_low_gain() : 1.0, hh = (hs && w > 1) ? kb.k.get_high_gain() : 1.0;
    grid kid[4];
    for (int b = 0; b < 4; ++b)
        if (s.kids[size_t(b)])
            kid[b] = reference(*s.kids[size_t(b)], f / ((b & 2) ? vh : vl) / ((b & 1) ? hh : hl), kb);
    const int64_t x0 = s.m_r.pos.x, y0 = s.m_r.pos.y;
    grid x(static_cast<size_t>(h), std::vector<double>(static_cast<size_t>(w)));
    for (int64_t y = y0; y < y0 + h; ++y)
        for (int64_t c = x0; c < x0 + w; ++c) {
            const int b = ((vs && (y & 1)) ? 2 : 0) + ((hs && (c & 1)) ? 1 : 0);
            // Band row of an absolute row: with y0 = 5, row 7 is high row floor_half(7) -
            // floor_half(5) = 1 and row 6 is low row ceil_half(6) - ceil_half(5) = 0.
            const int64_t by = vs ? ((y & 1) ? floor_half(y) - floor_half(y0) : ceil_half(y) - ceil_half(y0)) : y - y0;
            const int64_t bx = hs ? ((c & 1) ? floor_half(c) - floor_half(x0) : ceil_half(c) - ceil_half(x0)) : c - x0;
            x[size_t(y - y0)][size_t(c - x0)] = kid[b][size_t(by)][size_t(bx)];
        }
    if (hs)
        for (auto& row : x) synth_1d(row, x0, kb, s.m_rev);
    if (vs)
        for (int64_t c = 0; c < w; ++c) {
            std::vector<double> col(static_cast<size_t>(h));
            for (int64_t y = 0; y < h; ++y) col[size_t(y)] = x[size_t(y)][size_t(c)];
            synth_1d(col, y0, kb, s.m_rev);
            for (int64_t y = 0; y < h; ++y) x[size_t(y)][size_t(c)] = col[size_t(y)];
        }
    return x;
}

struct tree_case {
    form f;
    int kernel;  // 0 W9X7, 1 W5X3, 2 the 5/3 as an ATK kernel
};

std::string name(form f) {
    switch (f) {
    case form::rev16: return "rev16";
    case form::rev32: return "rev32";
    case form::irr16: return "irr16";
    default: return "irr32";
    }
}

// Pulls every row of the tree into lines of the form and compares.
double run_tree(fake_source& root, form f, const kernel_box& kb, const std::string& where) {
    vnu_sample_pool pool;
    auto tree = vn_create_synthesis(root, pool, is_16(f));
    const grid want = reference(root, 1.0, kb);
    const int32_t h = root.m_r.size.y, w = root.m_r.size.x;
    vnu_line_buffer line;
    line.reserve(pool, w, is_rev(f), is_16(f), 0, 0);
    pool.allocate_block();
    line.create();
    tree->begin_pulling(nullptr);
    const int32_t shift = vn_synthesis_normalisation_shift(*tree);
    double worst = 0;
    for (int32_t y = 0; y < h; ++y) {
        tree->fetch_line(line, nullptr);
        for (int32_t x = 0; x < w; ++x) {
            const double ref = want[size_t(y)][size_t(x)];
            double got;
            switch (f) {
            case form::rev16: got = line.samples16()[x]; break;
            case form::rev32: got = line.samples32()[x]; break;
            case form::irr32: got = line.samples_float()[x]; break;
            // irr16 lines hold 8192 units per 1.0.
            default: got = line.samples16()[x] / 8192.0; break;
            }
            if (is_rev(f)) {
                if (got != ref) {
                    ADD_FAILURE() << where << " row " << y << " col " << x << ": " << got << " vs " << ref;
                    return 1e9;
                }
            } else {
                worst = std::max(worst, std::fabs(got - ref));
            }
        }
    }
    (void)shift;
    int64_t from_pool = 0, from_heap = 0;
    vn_synthesis_row_pairs(*tree, from_pool, from_heap);
    EXPECT_EQ(from_heap, 0) << where << ": rows beyond the pool's reservation";
    return worst;
}

// A window of a fake tree: each node asks its children for what its region
// needs (three samples of margin in every half, clipped to the full node),
// as a decode of part of an image does.
class window_source final : public vn_synthesis_source {
public:
    window_source(fake_source& full, vnu_rect r) : m_full(full), m_r(r) {}
    vnu_rect region() const override { return m_r; }
    bool reversible() const override { return m_full.reversible(); }
    int32_t kernel_id() const override { return m_full.kernel_id(); }
    bool is_leaf() const override { return m_full.is_leaf(); }
    void describe(bool v, vn_direction_kernel& d) const override { m_full.describe(v, d); }
    // Children are made on first request and cached. A split direction needs low rows
    // ceil_half(r0) - 3 to floor_half(r1) + 3 and high rows floor_half(r0 - 1) - 3 to
    // floor_half(r1 - 1) + 3, clipped to the child. Rows 10 to 20 need low rows 2 to 13 and high
    // rows 1 to 12. An empty range gives size 0.
    vn_synthesis_source* child(int32_t b) override {
        fake_source* k = m_full.kids[size_t(b)].get();
        if (!k)
            return nullptr;
        if (!m_kids[b]) {
            const bool hs = m_full.kids[1] != nullptr, vs = m_full.kids[2] != nullptr;
            auto need = [](int64_t r0, int64_t r1, bool split, bool high, int64_t d0, int64_t d1) {
                int64_t a = r0, z = r1;  // inclusive
                if (split) {
                    a = high ? floor_half(r0 - 1) - 3 : ceil_half(r0) - 3;
                    z = high ? floor_half(r1 - 1) + 3 : floor_half(r1) + 3;
                }
                return std::pair<int64_t, int64_t>(std::max(a, d0), std::min(z, d1));
            };
            const vnu_rect& kd = k->m_r;
            const auto ys = need(m_r.pos.y, m_r.pos.y + m_r.size.y - 1, vs, b & 2, kd.pos.y, kd.pos.y + kd.size.y - 1);
            const auto xs = need(m_r.pos.x, m_r.pos.x + m_r.size.x - 1, hs, b & 1, kd.pos.x, kd.pos.x + kd.size.x - 1);
            m_kids[b] = std::make_unique<window_source>(
                *k, vnu_rect(int32_t(ys.first), int32_t(xs.first), int32_t(std::max<int64_t>(0, ys.second - ys.first + 1)),
                             int32_t(std::max<int64_t>(0, xs.second - xs.first + 1))));
        }
        return m_kids[b].get();
    }
    // Serves the window's part of the full band by starting the leaf at the window's offset into
    // it.
    std::unique_ptr<vnu_pull_ifc_base> make_leaf(vnu_sample_pool&, bool, float factor, int32_t) override {
        return std::make_unique<fake_leaf>(m_full.band, m_r.size.x, m_full.m_form, factor,
                                           size_t(m_r.pos.y - m_full.m_r.pos.y), size_t(m_r.pos.x - m_full.m_r.pos.x));
    }

private:
    fake_source& m_full;
    vnu_rect m_r;
    std::unique_ptr<window_source> m_kids[4];
};

// Windows of a 3-level tree decode like the window of the whole.
TEST(SynthesisTreeWindow, WindowsMatchTheWholeImage) {
    for (const tree_case tc : {tree_case{form::rev16, 1}, tree_case{form::rev32, 2}, tree_case{form::irr32, 0},
                               tree_case{form::irr16, 0}}) {
        kernel_box kb(tc.kernel, is_rev(tc.f));
        std::mt19937 rng(23);
        auto full = build(vnu_rect(3, 5, 37, 29), 3, split::both, is_rev(tc.f), tc.f, &kb, rng, true);
        const grid want = reference(*full, 1.0, kb);
        // Forty random windows inside the 37 by 29 region at (3, 5), each compared with the same
        // whole-array reference.
        for (int trial = 0; trial < 40; ++trial) {
            const int32_t h = 1 + int32_t(rng() % 37), w = 1 + int32_t(rng() % 29);
            const int32_t y = int32_t(rng() % uint32_t(37 - h + 1)), x = int32_t(rng() % uint32_t(29 - w + 1));
            window_source win(*full, vnu_rect(3 + y, 5 + x, h, w));
            vnu_sample_pool pool;
            auto tree = vn_create_synthesis(win, pool, is_16(tc.f));
            vnu_line_buffer line;
            line.reserve(pool, w, is_rev(tc.f), is_16(tc.f), 0, 0);
            pool.allocate_block();
            line.create();
            for (int32_t r = 0; r < h; ++r) {
                tree->fetch_line(line, nullptr);
                for (int32_t c = 0; c < w; ++c) {
                    const double ref = want[size_t(y + r)][size_t(x + c)];
                    double got;
                    switch (tc.f) {
                    case form::rev16: got = line.samples16()[c]; break;
                    case form::rev32: got = line.samples32()[c]; break;
                    case form::irr32: got = line.samples_float()[c]; break;
                    default: got = line.samples16()[c] / 8192.0; break;
                    }
                    // Reversible results must be exact, float within 1e-5, and fixed point within
                    // one unit at 8 bits.
                    const double tol = is_rev(tc.f) ? 0 : tc.f == form::irr32 ? 1e-5 : 1.0 / 256;
                    ASSERT_NEAR(got, ref, tol) << name(tc.f) << " window " << h << "x" << w << " at " << y << ","
                                               << x << " row " << r << " col " << c;
                }
            }
        }
    }
}

// A node whose kernel description is hostile; its children are ordinary.
class hostile_source final : public vn_synthesis_source {
public:
    hostile_source(fake_source& inner, std::vector<vn_kernel_step> steps, std::vector<float> coefs,
                   std::vector<float> gains, float low_gain)
        : m_in(inner), m_steps(std::move(steps)), m_coefs(std::move(coefs)), m_gains(std::move(gains)),
          m_low(low_gain) {}
    vnu_rect region() const override { return m_in.region(); }
    bool reversible() const override { return m_in.reversible(); }
    int32_t kernel_id() const override { return -1; }
    vn_synthesis_source* child(int32_t b) override { return m_in.child(b); }
    bool is_leaf() const override { return false; }
    void describe(bool, vn_direction_kernel& d) const override {
        d.num_steps = int32_t(m_steps.size());
        d.steps = m_steps.data();
        d.coefficients = m_coefs.data();
        d.low_gain = m_low;
        d.high_gain = 1.0f;
        d.stability_gains = m_gains.data();
    }
    std::unique_ptr<vnu_pull_ifc_base> make_leaf(vnu_sample_pool&, bool, float, int32_t) override { return nullptr; }

private:
    fake_source& m_in;
    std::vector<vn_kernel_step> m_steps;
    std::vector<float> m_coefs, m_gains;
    float m_low;
};

// Kernels that would need negative shifts, overflow their integer
// coefficients, carry non-finite numbers or reach past 255 samples are
// refused with a codec error before any row is made.
TEST(SynthesisTreeHostile, KernelsAreRefused) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct hostile {
        const char* what;
        bool rev;
        std::vector<vn_kernel_step> steps;
        std::vector<float> coefs;
        std::vector<float> gains;
        float low_gain;
    } cases[] = {
        {"huge irreversible coefficient (negative shift)", false, {{2, 0, 0, 0}}, {1e30f, 1e30f}, {1, 1}, 1},
        {"reversible coefficient beyond 32 bits", true, {{2, 0, 0, 0}}, {4e9f, 1}, {1, 1}, 1},
        {"not-a-number coefficient", false, {{2, 0, 0, 0}}, {nan, 0.5f}, {1, 1}, 1},
        {"infinite BIBO gain", false, {{2, 0, 0, 0}}, {0.5f, 0.5f}, {1, inf}, 1},
        {"zero low-pass gain", false, {{2, 0, 0, 0}}, {0.5f, 0.5f}, {1, 1}, 0},
        {"step reaching 300 samples back", true, {{2, -300, 1, 1}}, {0.5f, 0.5f}, {1, 1}, 1},
        {"step reaching 300 samples ahead", false, {{2, 299, 0, 0}}, {0.5f, 0.5f}, {1, 1}, 1},
        {"256 taps", true, {{256, -128, 1, 1}}, std::vector<float>(256, 0.0f), {1, 1}, 1},
    };
    for (const hostile& h : cases) {
        SCOPED_TRACE(h.what);
        kernel_box kb(1, h.rev);
        std::mt19937 rng(1);
        // A one-level 6 by 40 tree. Irreversible cases use irr16 and ask for 16-bit lines,
        // reversible ones rev32 and 32-bit lines.
        auto inner = build(vnu_rect(0, 0, 6, 40), 1, split::both, h.rev, h.rev ? form::rev32 : form::irr16, &kb, rng,
                           true);
        hostile_source src(*inner, h.steps, h.coefs, h.gains, h.low_gain);
        vnu_sample_pool pool;
        EXPECT_THROW(vn_create_synthesis(src, pool, !h.rev), vnu_codec_exception);
    }
}

// Multiplies every band in the subtree, leaves included, by f.
void scale_bands(fake_source& s, double f) {
    for (auto& row : s.band)
        for (double& v : row) v *= f;
    for (auto& k : s.kids)
        if (k)
            scale_bands(*k, f);
}

// A 16-bit irreversible tree given a large normalisation factor estimates an
// intermediate range above 7.6: its children get halved factors and it
// shifts what it delivers back up by as much.
TEST(SynthesisTreeSchedule, FixedPointHeadroomShift) {
    kernel_box kb(0, false);
    std::mt19937 rng(5);
    auto root = build(vnu_rect(0, 0, 24, 24), 2, split::both, false, form::irr16, &kb, rng, true);
    // Shrinking the bands 64 times keeps samples scaled by 20 well inside int16_t's range of about
    // ±4 at 8192 units per 1.0.
    scale_bands(*root, 1.0 / 64);
    const float factor = 20.0f;
    vnu_sample_pool pool;
    auto tree = vn_create_synthesis(*root, pool, true, factor);
    const int32_t shift = vn_synthesis_normalisation_shift(*tree);
    EXPECT_GE(shift, 1);
    const grid want = reference(*root, factor, kb);
    vnu_line_buffer line;
    line.reserve(pool, 24, false, true, 0, 0);
    pool.allocate_block();
    line.create();
    for (int32_t y = 0; y < 24; ++y) {
        tree->fetch_line(line, nullptr);
        for (int32_t x = 0; x < 24; ++x)
            // The lifting ran at 2^-shift of the scale: its precision too.
            ASSERT_NEAR(line.samples16()[x] / 8192.0, want[size_t(y)][size_t(x)], double(1 << shift) / 256)
                << y << "," << x << " shift " << shift;
    }
    // Twenty times the factor needs four more halvings.
    vnu_sample_pool other;
    auto plain = vn_create_synthesis(*root, other, true, 1.0f);
    EXPECT_EQ(shift, vn_synthesis_normalisation_shift(*plain) + 4);
}

class SynthesisTree : public testing::TestWithParam<tree_case> {};

// Selects each build with vn_select_simd_variant directly, so automatic selection is restored both
// on the early return and at the end. The seed is reset per build so each build decodes the same
// trees.
TEST_P(SynthesisTree, MatchesWholeArrayInverse) {
    const tree_case tc = GetParam();
    kernel_box kb(tc.kernel, is_rev(tc.f));
    // Every build of the lifting loops; the same seed gives the same trees.
    for (vn_simd_variant variant : {vn_simd_variant::scalar, vn_simd_variant::sse2, vn_simd_variant::avx2}) {
    if (!vn_select_simd_variant(variant))
        continue;
    std::mt19937 rng(11);
    const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 16, 17};
    double worst = 0;
    for (int levels = 0; levels <= 5; ++levels)
        for (split sp : {split::both, split::horizontal, split::vertical})
            for (int h : sizes)
                for (int w : sizes)
                    for (int origin = 0; origin < 4; ++origin) {
                        // For one-way splits, origins 1 and 2 run only when h + w is a multiple of
                        // 3.
                        if (sp != split::both && origin % 3 != 0 && (h + w) % 3)
                            continue;  // fewer odd starts for one-way splits
                        // Bit 0 of origin picks row start 4 or 5 and bit 1 column start 2 or 7, so
                        // both parities occur in each direction.
                        const int32_t y0 = origin & 1 ? 5 : 4, x0 = origin & 2 ? 7 : 2;
                        auto root = build(vnu_rect(y0, x0, h, w), levels, sp, is_rev(tc.f), tc.f, &kb, rng, true);
                        const std::string where = name(tc.f) + " kernel " + std::to_string(tc.kernel) + " levels " +
                                                  std::to_string(levels) + " split " + std::to_string(int(sp)) + " " +
                                                  std::to_string(h) + "x" + std::to_string(w) + " at " +
                                                  std::to_string(y0) + "," + std::to_string(x0);
                        worst = std::max(worst, run_tree(*root, tc.f, kb, where));
                        // Stops at the first failing tree instead of flooding the log.
                        if (HasFailure()) {
                            vn_select_simd_variant(vn_simd_variant::automatic);
                            return;
                        }
                    }
    if (tc.f == form::irr32)
        EXPECT_LT(worst, 1e-5);
    if (tc.f == form::irr16)  // one unit at 8 bits is 1/256 of the nominal range
        EXPECT_LT(worst, 1.0 / 256) << "largest fixed-point error " << worst * 256 << " units at 8 bits";
    RecordProperty("largest_error", std::to_string(worst));
    }
    vn_select_simd_variant(vn_simd_variant::automatic);
}

// A node whose children deliver fewer rows than its lifting frame spans (a
// window's children clipped unevenly): the short child's first or last row
// is repeated for the frame rows beyond it, as halves are widened across
// columns. Reference: the frame built that way, then the Annex F inverse
// over the whole frame, cropped to the node's rows.
TEST(SynthesisTreeWidening, ShortChildrenRepeatTheirEdgeRows) {
    struct rows_case {
        int32_t y0, y1;          // the node's rows (inclusive)
        int32_t l0, l1, h0, h1;  // rows of the low and the high children
    };
    const rows_case rows[] = {
        {4, 12, 2, 6, 2, 7},  // low child short at the bottom
        {4, 12, 2, 6, 0, 5},  // low child short at the top
        {6, 10, 3, 5, 1, 6},  // low child short at both ends
        {7, 9, 1, 7, 3, 4},   // high child short by two rows at both ends
        {5, 6, 2, 3, 2, 2},   // a two-row node, high child short at the bottom
    };
    const tree_case forms[] = {{form::rev16, 1}, {form::rev32, 1}, {form::rev32, 2}, {form::irr32, 0},
                               {form::irr16, 0}};
    for (const tree_case tc : forms)
        for (const rows_case& rc : rows)
            for (bool horizontal : {true, false}) {
                SCOPED_TRACE(name(tc.f) + " kernel " + std::to_string(tc.kernel) + " rows " + std::to_string(rc.y0) +
                             ".." + std::to_string(rc.y1) + (horizontal ? " both splits" : " vertical split"));
                kernel_box kb(tc.kernel, is_rev(tc.f));
                // The seed comes from the row case, so each case draws the same bands under every
                // form.
                std::mt19937 rng(uint32_t(rc.y0 * 31 + rc.l0 * 7 + rc.h1));
                const int32_t x0 = 3, w = 8;
                auto node = std::make_unique<fake_source>(vnu_rect(rc.y0, x0, rc.y1 - rc.y0 + 1, w), is_rev(tc.f), tc.f,
                                                          &kb);
                // The vertical split is always present, and the horizontal one only when asked.
                // Children take their rows straight from the case; their columns are the low or
                // high halves of [3, 11).
                for (int b = 0; b < 4; ++b) {
                    if ((b & 1) && !horizontal)
                        continue;
                    const int32_t r0 = (b & 2) ? rc.h0 : rc.l0, r1 = (b & 2) ? rc.h1 : rc.l1;
                    int32_t c0 = x0, c1 = x0 + w;
                    if (horizontal) {
                        c0 = int32_t((b & 1) ? floor_half(x0) : ceil_half(x0));
                        c1 = int32_t((b & 1) ? floor_half(x0 + w) : ceil_half(x0 + w));
                    }
                    node->kids[size_t(b)] =
                        std::make_unique<fake_source>(vnu_rect(r0, c0, r1 - r0 + 1, c1 - c0), is_rev(tc.f), tc.f, &kb);
                    fill_band(*node->kids[size_t(b)], (b & 2) == 0, rng);
                }
                // The frame, widened, through the whole-array inverse.
                const int64_t F = std::min(2 * rc.l0, 2 * rc.h0 + 1), L = std::max(2 * rc.l1, 2 * rc.h1 + 1);
                const double g[2] = {kb.k.get_low_gain(), kb.k.get_high_gain()};
                grid x(size_t(L - F + 1), std::vector<double>(size_t(w)));
                for (int64_t y = F; y <= L; ++y)
                    for (int32_t c = 0; c < w; ++c) {
                        const int vb = int(y & 1), hb = horizontal ? ((x0 + c) & 1) : 0;
                        const fake_source& k = *node->kids[size_t(2 * vb + hb)];
                        // Repeats the child's first or last row beyond its own rows. In the first
                        // case, frame row 14 maps to low row 7, clamped to 6.
                        const int64_t kr = std::clamp<int64_t>(y >> 1, k.m_r.pos.y, k.m_r.pos.y + k.m_r.size.y - 1);
                        const int64_t kc = horizontal ? (x0 + c - hb) / 2 - k.m_r.pos.x : c;
                        double v = k.band[size_t(kr - k.m_r.pos.y)][size_t(kc)];
                        // Irreversible bands are divided by the gains of the halves they belong
                        // to, matching what reference does at factor 1.
                        if (!is_rev(tc.f))
                            v /= g[vb] * (horizontal ? g[hb] : 1.0);
                        x[size_t(y - F)][size_t(c)] = v;
                    }
                if (horizontal)
                    for (auto& row : x) synth_1d(row, x0, kb, is_rev(tc.f));
                for (int32_t c = 0; c < w; ++c) {
                    std::vector<double> col(x.size());
                    for (size_t y = 0; y < x.size(); ++y) col[y] = x[y][size_t(c)];
                    synth_1d(col, F, kb, is_rev(tc.f));
                    for (size_t y = 0; y < x.size(); ++y) x[y][size_t(c)] = col[y];
                }
                vnu_sample_pool pool;
                std::unique_ptr<vnu_pull_ifc_base> tree;
                // Creation and every fetch must raise no codec error, read through
                // vnu_error_text's result.
                ASSERT_EQ(vnu_error_text([&] { tree = vn_create_synthesis(*node, pool, is_16(tc.f)); }), "<no error>");
                vnu_line_buffer line;
                line.reserve(pool, w, is_rev(tc.f), is_16(tc.f), 0, 0);
                pool.allocate_block();
                line.create();
                tree->begin_pulling(nullptr);
                for (int32_t y = rc.y0; y <= rc.y1; ++y) {
                    ASSERT_EQ(vnu_error_text([&] { tree->fetch_line(line, nullptr); }), "<no error>") << "row " << y;
                    for (int32_t c = 0; c < w; ++c) {
                        const double want = x[size_t(y - F)][size_t(c)];
                        double got;
                        switch (tc.f) {
                        case form::rev16: got = line.samples16()[c]; break;
                        case form::rev32: got = line.samples32()[c]; break;
                        case form::irr32: got = line.samples_float()[c]; break;
                        default: got = line.samples16()[c] / 8192.0; break;
                        }
                        const double tol = is_rev(tc.f) ? 0 : tc.f == form::irr32 ? 1e-5 : 1.0 / 256;
                        ASSERT_NEAR(got, want, tol) << "row " << y << " col " << c;
                    }
                }
            }
}

// Tall trees of every kernel and form take all their rows from the pool: the
// dry run over the first rows reserves as many pairs as the schedule ever
// holds, and a pool whose ceiling is below that refuses the tree.
TEST(SynthesisTreeSchedule, RowsComeFromThePool) {
    for (const tree_case tc : {tree_case{form::rev16, 1}, tree_case{form::rev32, 2}, tree_case{form::irr32, 0},
                               tree_case{form::irr16, 0}})
        for (int32_t y0 : {0, 3})
            for (split sp : {split::both, split::vertical}) {
                SCOPED_TRACE(name(tc.f) + " kernel " + std::to_string(tc.kernel) + " from row " + std::to_string(y0) +
                             (sp == split::both ? " both splits" : " vertical split"));
                kernel_box kb(tc.kernel, is_rev(tc.f));
                std::mt19937 rng(uint32_t(y0 + 11));
                // A 301-row tree, so the pairs held would grow with height if rows were not
                // recycled.
                auto root = build(vnu_rect(y0, 1, 301, 9), 3, sp, is_rev(tc.f), tc.f, &kb, rng, true);
                vnu_sample_pool pool;
                auto tree = vn_create_synthesis(*root, pool, is_16(tc.f));
                // Recorded right after creation, before any row is pulled.
                const int64_t reserved = pool.bytes_reserved();
                int64_t from_pool = 0, from_heap = 0;
                vn_synthesis_row_pairs(*tree, from_pool, from_heap);
                // Three nodes, each a handful of pairs whatever the height.
                EXPECT_GE(from_pool, 3);
                EXPECT_LE(from_pool, 3 * 16);
                pool.allocate_block();
                // Sixteen 32-bit slots hold a 9-sample row of any form.
                std::vector<int32_t> row(16);
                for (int32_t y = 0; y < 301; ++y)
                    tree->fetch_row(row.data(), nullptr);
                // Pulling all 301 rows draws nothing beyond what creation reserved.
                EXPECT_EQ(pool.bytes_used(), reserved);
                vn_synthesis_row_pairs(*tree, from_pool, from_heap);
                EXPECT_EQ(from_heap, 0);

                // A pool whose ceiling is 16 bytes below that reservation must refuse the tree.
                vnu_sample_pool small(reserved - 16);
                EXPECT_THROW(vn_create_synthesis(*root, small, is_16(tc.f)), vnu_codec_exception);
            }
}

// Row 0 of a tall node needs only the child rows its filters span.
TEST(SynthesisTreeSchedule, FirstRowPullsOnlyItsSpan) {
    for (int kernel : {1, 0}) {
        const form f = kernel == 1 ? form::rev16 : form::irr32;
        kernel_box kb(kernel, kernel == 1);
        std::mt19937 rng(3);
        auto root = build(vnu_rect(0, 0, 64, 8), 1, split::both, kernel == 1, f, &kb, rng, true);
        vnu_sample_pool pool;
        auto tree = vn_create_synthesis(*root, pool, is_16(f));
        pool.allocate_block();
        // The aligned float buffer serves as the row for either form.
        alignas(16) float row[16];
        tree->begin_pulling(nullptr);
        tree->fetch_row(row, nullptr);
        // 5/3: rows 0 and 1; 9/7: rows 0 to 4 (two 2-tap steps either side).
        const size_t low_rows = kernel == 1 ? 1 : 3, high_rows = kernel == 1 ? 1 : 2;
        EXPECT_LE(root->kids[0]->leaf->pulled(), low_rows);
        EXPECT_LE(root->kids[2]->leaf->pulled(), high_rows);
        // Band 1 is also vertically low, so it must have been pulled exactly as far as band 0.
        EXPECT_EQ(root->kids[1]->leaf->pulled(), root->kids[0]->leaf->pulled());
    }
}

// Test names join the form's name and the kernel number.
INSTANTIATE_TEST_SUITE_P(Forms, SynthesisTree,
                         testing::Values(tree_case{form::rev16, 1}, tree_case{form::rev32, 1}, tree_case{form::rev16, 2},
                                         tree_case{form::rev32, 2}, tree_case{form::irr32, 0},
                                         tree_case{form::irr16, 0}),
                         [](const testing::TestParamInfo<tree_case>& i) {
                             return name(i.param.f) + "_kernel" + std::to_string(i.param.kernel);
                         });

}  // namespace
