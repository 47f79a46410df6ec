// vn_synthesis.cpp - synthesis nodes of the inverse wavelet tree.
//
// Vertical lifting runs incrementally: for every step a frontier marks how
// far down the step has been applied to the rows it updates. A step may
// update its next row once the rows its taps read have every later step
// applied, the row itself has the later steps of its own parity, and every
// row that reads it at the previous (later-index) step has already done so.
// Rows come from horizontal synthesis only when no frontier can move, so a
// node holds just the rows its filters span; rows behind every frontier go
// back to a free list. The pairs of rows come from the tile's sample pool:
// a dry run of the schedule over the first rows, where its pattern settles,
// counts how many are held at once, and that many are reserved.
#include "jpeg2000/codec/wavelet/vn_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <type_traits>
#include <vector>

#include "jpeg2000/codec/wavelet/vn_lifting.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Half coordinates: ceil_half(v) is the index of the first low (even) sample at or after v, and
// floor_half(v) that of the first high (odd) one. With the arithmetic shift, -3 gives -1 and -2.
int64_t ceil_half(int64_t v) { return (v + 1) >> 1; }
int64_t floor_half(int64_t v) { return v >> 1; }

// Steps of one direction with their coefficient storage.
struct direction {
    // One record per lifting step in analysis order; synthesis runs them from the highest index
    // down.
    std::vector<vn_lifting_step> steps;
    // Coefficients of all steps stored back to back. Each step's float_coefs and int_coefs point
    // into these arrays, so they must not be resized after build.
    std::vector<float> float_coefs;
    std::vector<int32_t> int_coefs;
    std::vector<int32_t> reach;  // rows or half-samples a step's taps reach
    bool symmetric = true;
    float low_gain = 1.0f, high_gain = 1.0f;
    std::vector<float> gains;  // num_steps + 1

    // Fills the direction from a kernel description. A direction that is not split gets no steps
    // but still takes its boundary rule, its gains and stability_gains[0]. The checks reject more
    // than 255 * 64 coefficients, steps outside 0 to 255 taps and reaches beyond 255 samples, so
    // the 8-bit counts and the 256-entry tap tables in try_advance hold.
    void build(const vn_direction_kernel& k, bool reversible, int32_t kernel_id, bool use_steps) {
        symmetric = k.symmetric_extension;
        low_gain = k.low_gain;
        high_gain = k.high_gain;
        const int32_t n = use_steps ? k.num_steps : 0;
        gains.assign(size_t(n + 1), 1.0f);
        if (k.stability_gains)
            for (int32_t i = 0; i <= (use_steps ? k.num_steps : 0); ++i)
                gains[size_t(i)] = k.stability_gains[i];
        if (n <= 0)
            return;
        if (!k.steps || !k.coefficients)
            vn_raise_error("A wavelet kernel without lifting steps was given to the inverse transform.");
        // Negative tap counts add nothing to the total here; the loop below rejects them.
        int64_t total = 0;
        for (int32_t s = 0; s < n; ++s)
            total += std::max<int32_t>(k.steps[s].taps, 0);
        if (total > 255 * 64)
            vn_raise_error("Illegal wavelet kernel: too many lifting coefficients.");
        float_coefs.assign(size_t(total), 0.0f);
        int_coefs.assign(size_t(total), 0);
        steps.resize(size_t(n));
        reach.resize(size_t(n));
        size_t at = 0;
        for (int32_t s = 0; s < n; ++s) {
            const vn_kernel_step& ks = k.steps[s];
            if (ks.taps < 0 || ks.taps > 255)
                vn_raise_error("Illegal wavelet kernel: lifting steps of more than 255 taps are not supported.");
            // Step s takes the next ks.taps entries of the shared coefficient arrays.
            vn_init_lifting_step(steps[size_t(s)], ks, k.coefficients + at, s, reversible, kernel_id, &float_coefs[at],
                                 &int_coefs[at]);
            at += size_t(ks.taps);
            const int64_t lo = 2 * int64_t(ks.first), hi = 2 * (int64_t(ks.first) + ks.taps - 1);
            // Reach in rows: tap j of a step at row r reads row (r ^ 1) + 2 * (first + j), which
            // is at most |2 * first - 1| or |2 * last + 1| away. With first = -1 and 2 taps, lo =
            // -2, hi = 0 and r = 3; row 5 then reads rows 2 and 4.
            const int64_t r = ks.taps ? std::max(std::abs(lo - 1), std::abs(hi + 1)) : 0;
            // Extensions and line rooms are 8-bit counts of samples.
            if (ks.taps && (std::max(std::abs(int64_t(ks.first)), std::abs(int64_t(ks.first) + ks.taps - 1)) + 1 > 255))
                vn_raise_error("Illegal wavelet kernel: a lifting step reaches past 255 samples from the sample it "
                               "updates.");
            reach[size_t(s)] = int32_t(r);
        }
    }
    int32_t num_steps() const { return int32_t(steps.size()); }
};

// Routes each sample type to its lifting and interleaving routines, always working in place. Float
// rows reach the 32-bit horizontal and interleave routines as raw 32-bit words.
template <class T>
struct sample_ops;
template <>
struct sample_ops<int16_t> {
    static void lift_v(const vn_lifting_step& st, const int16_t* const* src, int16_t* x, int32_t n) {
        vn_lift_vertical16(st, src, x, x, n);
    }
    static void lift_h(const vn_lifting_step& st, const int16_t* src, int16_t* x, int32_t n) {
        vn_lift_horizontal16(st, src, x, x, n);
    }
    static void interleave(const int16_t* a, const int16_t* b, int16_t* out, int32_t w, int32_t shift) {
        vn_interleave16(a, b, out, w, shift);
    }
};
template <>
struct sample_ops<int32_t> {
    static void lift_v(const vn_lifting_step& st, const int32_t* const* src, int32_t* x, int32_t n) {
        vn_lift_vertical32(st, src, x, x, n);
    }
    static void lift_h(const vn_lifting_step& st, const int32_t* src, int32_t* x, int32_t n) {
        vn_lift_horizontal32(st, src, x, x, n);
    }
    static void interleave(const int32_t* a, const int32_t* b, int32_t* out, int32_t w, int32_t) {
        vn_interleave32(a, b, out, w);
    }
};
template <>
struct sample_ops<float> {
    static void lift_v(const vn_lifting_step& st, const float* const* src, float* x, int32_t n) {
        vn_lift_vertical_float(st, src, x, x, n);
    }
    static void lift_h(const vn_lifting_step& st, const float* src, float* x, int32_t n) {
        vn_lift_horizontal32(st, reinterpret_cast<const int32_t*>(src), reinterpret_cast<int32_t*>(x),
                             reinterpret_cast<int32_t*>(x), n);
    }
    static void interleave(const float* a, const float* b, float* out, int32_t w, int32_t) {
        vn_interleave32(reinterpret_cast<const int32_t*>(a), reinterpret_cast<const int32_t*>(b),
                        reinterpret_cast<int32_t*>(out), w);
    }
};

// Base of every synthesis node without the sample type, so a tree of any type can be walked
// through dynamic_cast for its row-pair counts and its shift.
class synthesis_base : public vnu_pull_ifc_base {
public:
    // Number of halvings applied to the 16-bit normalisation factors; deliver shifts the output
    // left by this many bits to undo them.
    int32_t shift = 0;
    // Row pairs reserved in the pool, and pairs that had to come from the
    // heap because the schedule held more than the dry run counted.
    int64_t pool_pairs = 0, heap_pairs = 0;
    // Children that are synthesis nodes themselves; leaves are left out.
    std::vector<const synthesis_base*> child_nodes;
};

template <class T>
class vn_synthesis final : public synthesis_base {
public:
    vn_synthesis(vn_synthesis_source& src, vnu_sample_pool& pool, bool use_16bit, float normalisation,
                 int32_t pull_offset);

    // Runs once per node. This node's reserved pairs are carved from the pool before any child
    // takes its own, and then the children start.
    void begin_pulling(vnu_thread_entity* env) override {
        if (m_started)
            return;
        m_started = true;
        take_reserved_pairs();
        for (auto& c : m_children)
            if (c)
                c->begin_pulling(env);
    }
    // The line must match this node's sample width and integer form and hold m_offset + m_width
    // samples; the row is written starting at m_offset.
    void fetch_line(vnu_line_buffer& line, vnu_thread_entity* env) override {
        if (line.is_16bit() != std::is_same_v<T, int16_t> ||
            line.holds_integers() != (m_reversible) || int64_t(m_offset) + m_width > line.width())
            vn_raise_error("A synthesis row was asked for in a line of another form or width.");
        void* base = line.is_16bit() ? static_cast<void*>(line.samples16()) : static_cast<void*>(line.samples32());
        if (!base)
            vn_raise_error("A synthesis row was asked for in a line that was not created.");
        fetch_row(static_cast<T*>(base) + m_offset, env);
    }
    void fetch_row(void* row, vnu_thread_entity* env) override;
    int32_t row_width() const override { return m_width; }
    bool uses_16bit() const override { return std::is_same_v<T, int16_t>; }
    bool holds_integers() const override { return m_reversible; }

private:
    // Low and high halves of one frame row. mem owns the samples only for pairs taken from the
    // heap; pool pairs point into the pool block.
    struct row_pair {
        std::unique_ptr<T[]> mem;
        T* low = nullptr;
        T* high = nullptr;
    };

    row_pair* take_pair();
    int64_t pair_bytes() const;
    int64_t count_pairs();
    void take_reserved_pairs();
    void pull_row();  // next input row through horizontal synthesis
    void schedule_to(int64_t n);  // lift until row n has passed every step
    void synthesize_row(row_pair& p, int64_t r);
    void extend(T* half, int32_t n, int64_t start, int64_t parity, int32_t left, int32_t right) const;
    void deliver(row_pair& p, T* out) const;
    // Even-index steps update odd rows and odd-index steps update even rows: step 0 updates row 5,
    // step 1 updates row 4.
    bool updates(int32_t t, int64_t r) const { return ((t & 1) == 0) == ((r & 1) != 0); }
    int64_t vmap(int64_t p) const { return vn_lifting_boundary(p, m_fy0, m_fy1, m_v.symmetric); }
    // m_live holds rows from m_live_base upward, so r must lie between m_live_base and m_pulled -
    // 1.
    row_pair& live(int64_t r) { return *m_live[size_t(r - m_live_base)]; }
    bool try_advance(int32_t t);
    bool ready(int64_t n) const;
    void release_rows();

    // Indexed by band: bit 0 marks the horizontal high half and bit 1 the vertical high half, so
    // band 0 is low-low and band 3 is high-high.
    std::unique_ptr<vnu_pull_ifc_base> m_children[4];
    bool m_reversible = false, m_started = false, m_vsplit = false, m_hsplit = false;
    int64_t m_y0 = 0, m_y1 = 0, m_x0 = 0, m_x1 = 0;  // rows and columns delivered
    // The lifting frame (inclusive): what the children's regions span, at
    // least the node's region; extensions mirror at its ends.
    int64_t m_fy0 = 0, m_fy1 = -1, m_fx0 = 0, m_fx1 = -1;
    int32_t m_width = 0;
    // Per child: first column in its half and columns delivered, and its
    // first and last rows.
    int32_t m_child_at[4] = {}, m_child_n[4] = {};
    int64_t m_child_r0[4] = {}, m_child_r1[4] = {};
    // Where the frame has rows of a child's parity beyond the rows the child
    // delivers, its first or last row is repeated: the next row it will
    // deliver, and a copy of the row to repeat (empty when not needed).
    int64_t m_child_next[4] = {};
    std::vector<T> m_edge[4];
    // -1 marks that no edge row has been saved.
    int64_t m_edge_row[4] = {-1, -1, -1, -1};
    int32_t m_offset = 0;
    direction m_v, m_h;
    int32_t m_nl = 0, m_nh = 0;      // half widths (low holds the whole row without a horizontal split)
    // Half index of the frame's first low and first high sample; the half arrays are indexed
    // relative to these.
    int64_t m_ls = 0, m_hs = 0;      // first low and high sample, in half coordinates
    std::vector<int32_t> m_ext_l, m_ext_r;  // per horizontal step: extension of its source half
    // m_left_room is the space kept before each half for left extensions, rounded up to 16
    // samples; m_half_cap is the number of samples one half may use.
    int32_t m_left_room = 0, m_half_cap = 0;
    std::vector<std::unique_ptr<row_pair>> m_pairs;
    std::vector<row_pair*> m_free;
    vnu_sample_pool* m_pool = nullptr;
    bool m_dry = false;  // counting the schedule's pairs: no samples move
    // One entry per pulled row from m_live_base on, or nullptr during a dry run.
    std::deque<row_pair*> m_live;
    int64_t m_live_base = 0;
    int64_t m_pulled = 0;  // next row to pull
    // Next row of the region to deliver.
    int64_t m_next_out = 0;
    // For each vertical step, the first row it has not yet dealt with. It is empty when the node
    // has no vertical lifting, which sends fetch_row down its direct path.
    std::vector<int64_t> m_front;
    // Largest reach of any vertical step, used as the margin in release_rows.
    int32_t m_max_reach = 0;
    row_pair* m_direct = nullptr;  // the one pair of a node without vertical lifting
};

// Builds the node and, recursively, its children with the same sample type. It works out the
// lifting frame, the half geometry, the horizontal extensions and the normalisation handed to each
// child, then counts and reserves its row pairs. Any inconsistency raises an error before a sample
// moves.
template <class T>
vn_synthesis<T>::vn_synthesis(vn_synthesis_source& src, vnu_sample_pool& pool, bool use_16bit, float normalisation,
                              int32_t pull_offset)
    : m_offset(pull_offset) {
    const vnu_rect reg = src.region();
    m_y0 = reg.pos.y;
    // A negative size counts as empty.
    m_y1 = int64_t(reg.pos.y) + std::max(reg.size.y, 0);
    m_x0 = reg.pos.x;
    m_x1 = int64_t(reg.pos.x) + std::max(reg.size.x, 0);
    m_width = int32_t(m_x1 - m_x0);
    m_reversible = src.reversible();
    m_pulled = m_live_base = m_next_out = m_y0;
    if (m_y1 <= m_y0 || m_x1 <= m_x0)
        return;  // an empty node delivers nothing
    const int32_t kernel_id = src.kernel_id();
    vn_synthesis_source* kids[4];
    for (int32_t b = 0; b < 4; ++b)
        kids[b] = src.child(b);
    // Band 2 exists only with a vertical split, and band 1 only with a horizontal one.
    m_vsplit = kids[2] != nullptr;
    m_hsplit = kids[1] != nullptr;
    if (!kids[0])
        vn_raise_error("A decomposition node without a low-pass child was given to the inverse transform.");
    vn_direction_kernel kv, kh;
    src.describe(true, kv);
    src.describe(false, kh);
    // A direction without a split is built with no steps.
    m_v.build(kv, m_reversible, kernel_id, m_vsplit);
    m_h.build(kh, m_reversible, kernel_id, m_hsplit);

    // The frame from the children's regions.
    vnu_rect kr[4];
    for (int32_t b = 0; b < 4; ++b)
        if (kids[b])
            kr[b] = kids[b]->region();
    // Low and high sides of a direction; children without samples do not
    // count (their other direction may still have some).
    auto span = [&](bool cols, bool split, int64_t& f0, int64_t& f1) {
        f0 = INT64_MAX;
        f1 = INT64_MIN;
        for (int32_t b = 0; b < 4; ++b) {
            if (!kids[b] || kr[b].size.x <= 0 || kr[b].size.y <= 0)
                continue;
            const int64_t a = cols ? kr[b].pos.x : kr[b].pos.y;
            const int64_t z = a + (cols ? kr[b].size.x : kr[b].size.y) - 1;
            const bool high = split && (cols ? (b & 1) : (b & 2));
            f0 = std::min(f0, split ? 2 * a + (high ? 1 : 0) : a);
            f1 = std::max(f1, split ? 2 * z + (high ? 1 : 0) : z);
        }
        // No child had samples, so the frame is empty: 0 to -1.
        if (f0 > f1) {
            f0 = 0;
            f1 = -1;
        }
    };
    span(true, m_hsplit, m_fx0, m_fx1);
    span(false, m_vsplit, m_fy0, m_fy1);
    // The frame must contain the whole region; it may be wider.
    if (m_fx0 > m_x0 || m_fx1 < m_x1 - 1 || m_fy0 > m_y0 || m_fy1 < m_y1 - 1)
        vn_raise_error("A decomposition node's children do not cover its region.");
    const int64_t height = m_fy1 - m_fy0 + 1, frame_width = m_fx1 - m_fx0 + 1;
    if (frame_width > (int64_t(1) << 30) || height > (int64_t(1) << 31))
        vn_raise_error("A decomposition node is too large.");

    // Half geometry in the frame.
    if (m_hsplit) {
        m_ls = ceil_half(m_fx0);
        m_hs = floor_half(m_fx0);
        m_nl = int32_t(floor_half(m_fx1) - m_ls + 1);
        m_nh = int32_t(floor_half(m_fx1 - 1) - m_hs + 1);
    } else {
        m_nl = int32_t(frame_width);
    }
    for (int32_t b = 0; b < 4; ++b) {
        if (!kids[b])
            continue;
        // m_child_at is where the child's first column falls in its half; a child without rows
        // delivers no columns.
        const int64_t start = m_hsplit ? ((b & 1) ? m_hs : m_ls) : m_fx0;
        const int32_t n = (b & 1) ? m_nh : m_nl;
        m_child_at[b] = int32_t(kr[b].pos.x - start);
        m_child_n[b] = kr[b].size.y > 0 ? std::max(kr[b].size.x, 0) : 0;
        if (m_child_n[b] > 0 && (m_child_at[b] < 0 || int64_t(m_child_at[b]) + m_child_n[b] > n))
            vn_raise_error("A decomposition node's children do not fit its lifting frame.");
        m_child_r0[b] = kr[b].pos.y;
        m_child_r1[b] = int64_t(kr[b].pos.y) + std::max(kr[b].size.y, 0) - 1;
        m_child_next[b] = m_child_r0[b];
    }
    int32_t max_ext = 0, max_taps = 0;
    if (m_hsplit && frame_width > 1) {
        const int32_t n = m_h.num_steps();
        m_ext_l.assign(size_t(n), 0);
        m_ext_r.assign(size_t(n), 0);
        for (int32_t s = 0; s < n; ++s) {
            vn_lifting_step& st = m_h.steps[size_t(s)];
            const bool even = (s & 1) == 0;  // updates the high half from the low half
            // o is the source-half index that tap 0 of output 0 reads, so tap j of output i reads
            // source[o + i + j]; left and right count the reads that fall outside the source. With
            // frame columns 5 to 12, first_tap 0 and 2 taps on an even step, o = -1 and last = 3,
            // so left is 1 and right is 0.
            const int64_t o = (even ? m_hs - m_ls : m_ls - m_hs) + st.first_tap;
            const int64_t count = even ? m_nh : m_nl, srcn = even ? m_nl : m_nh;
            const int64_t last = o + count - 1 + st.taps - 1;
            const int64_t left = st.taps ? std::max<int64_t>(0, -o) : 0;
            const int64_t right = st.taps ? std::max<int64_t>(0, last - (srcn - 1)) : 0;
            if (std::max(left, right) > 255)
                vn_raise_error("Illegal wavelet kernel: a lifting step reaches past 255 samples from the sample it "
                               "updates.");
            m_ext_l[size_t(s)] = int32_t(left);
            m_ext_r[size_t(s)] = int32_t(right);
            // The record keeps the larger side; the check above bounds it by 255, so it fits the
            // 8-bit field.
            st.extension = uint8_t(std::max(left, right));
            max_ext = std::max(max_ext, int32_t(st.extension));
            max_taps = std::max(max_taps, int32_t(st.taps));
        }
    }
    // A left extension of 3 samples gets 16 samples of room and one of 17 gets 32. That is a whole
    // number of 16-byte blocks for any sample size, so a half's start keeps the alignment of its
    // pair.
    m_left_room = (max_ext + 15) / 16 * 16;
    // One half holds the left room, the widest half, its right extension, the taps and 48 spare
    // samples.
    m_half_cap = m_left_room + std::max(m_nl, m_nh) + max_ext + max_taps + 48;
    // Rows are held a few at a time; a single pair larger than a tile's whole
    // sample memory means absurd dimensions.
    if ((int64_t(m_half_cap) + 16) * 2 * int64_t(sizeof(T)) > vnu_sample_pool::kDefaultMaxBytes)
        vn_raise_error("A decomposition node's rows would need more memory than a tile may use.");

    // Normalisation of irreversible data: children get the factor divided by
    // the gains of their paths; 16-bit nodes keep the intermediate range of
    // their lifting below 8 and shift their output back up.
    float c[4] = {normalisation, normalisation, normalisation, normalisation};
    // Only irreversible data is normalised. m estimates the largest magnitude lifting can reach
    // relative to the input: the vertical path multiplies by the stability gains step by step, and
    // on 16-bit lines a fast-form step also counts twice the value before it. The horizontal path
    // starts from the larger of the last two vertical gains.
    if (!m_reversible) {
        const float f = normalisation;
        float m = f;
        const int32_t nv = m_v.num_steps(), nh = m_h.num_steps();
        const std::vector<float>& G = m_v.gains;
        const std::vector<float>& K = m_h.gains;
        if (nv >= 1 && height > 1) {
            // Each child's factor is the node's factor divided by its band's gain: bands 0 and 1
            // are vertically low, bands 2 and 3 vertically high.
            c[0] = c[1] = f / m_v.low_gain;
            c[2] = c[3] = f / m_v.high_gain;
            const float b = f * K[0];
            float p = b;
            for (int32_t k = 1; k <= nv; ++k) {
                const float x = b * G[size_t(k)];
                m = std::max(m, x);
                if (use_16bit && m_v.steps[size_t(k - 1)].fast_form)
                    m = std::max(m, 2.0f * p);
                p = x;
            }
        }
        if (nh >= 1 && frame_width > 1) {
            c[0] /= m_h.low_gain;
            c[1] /= m_h.high_gain;
            c[2] /= m_h.low_gain;
            c[3] /= m_h.high_gain;
            const float e = nv > 0 ? std::max(G[size_t(nv)], G[size_t(nv - 1)]) : G[0];
            const float fp = f * e;
            float p = fp;
            for (int32_t k = 1; k <= nh; ++k) {
                const float x = fp * K[size_t(k)];
                m = std::max(m, x);
                if (use_16bit && m_h.steps[size_t(k - 1)].fast_form)
                    m = std::max(m, 2.0f * p);
                p = x;
            }
        }
        for (float v : c)
            if (!std::isfinite(v) || !std::isfinite(m))
                vn_raise_error("Illegal wavelet kernel: its gains are not finite numbers.");
        // Halves m until it is at most 7.6, halving every child factor each time: m = 20 gives 10
        // and then 5, so shift is 2 and each child factor is a quarter.
        if (use_16bit)
            while (m > 7.6f) {
                m *= 0.5f;
                for (float& v : c)
                    v *= 0.5f;
                ++shift;
            }
    }

    // Bands whose split is absent are skipped. A leaf child comes from make_leaf and any other
    // from a nested node of the same sample type, each at offset 0 in its own rows.
    for (int32_t b = 0; b < 4; ++b) {
        if (!kids[b] || (b & 1 && !m_hsplit) || (b & 2 && !m_vsplit))
            continue;
        if (kids[b]->is_leaf())
            m_children[b] = kids[b]->make_leaf(pool, use_16bit, c[b], 0);
        else
            m_children[b] = std::make_unique<vn_synthesis<T>>(*kids[b], pool, use_16bit, c[b], 0);
        if (m_child_n[b] > 0 && m_children[b]->row_width() != m_child_n[b])
            vn_raise_error("A decomposition node's children do not deliver their regions.");
    }
    // A repeat buffer is kept only when the frame's rows of this band's parity map to child rows
    // outside those the child delivers. Frame rows 4 to 11 with the odd band give rows 5 to 11,
    // which are child rows 2 to 5; a child delivering rows 2 to 4 needs its last row repeated.
    for (int32_t b = 0; b < 4; ++b) {
        if (!m_children[b] || m_child_n[b] <= 0)
            continue;
        // The child rows the frame's rows of this child's parity map to.
        int64_t need0 = m_fy0, need1 = m_fy1;
        if (m_vsplit) {
            const int64_t parity = (b & 2) ? 1 : 0;
            const int64_t f0 = m_fy0 + (((m_fy0 & 1) != parity) ? 1 : 0);
            const int64_t f1 = m_fy1 - (((m_fy1 & 1) != parity) ? 1 : 0);
            // The frame has no row of this parity.
            if (f0 > f1)
                continue;
            need0 = f0 >> 1;
            need1 = f1 >> 1;
        }
        if (need0 < m_child_r0[b] || need1 > m_child_r1[b])
            m_edge[b].assign(size_t(m_child_n[b]), T(0));
    }
    for (auto& k : m_children)
        if (auto* n = dynamic_cast<const synthesis_base*>(k.get()))
            child_nodes.push_back(n);
    // Pulling starts at the frame's top, which can lie above the region's first row.
    m_pulled = m_live_base = m_fy0;
    // Vertical lifting needs a vertical split and at least two frame rows; otherwise m_front stays
    // empty.
    if (m_vsplit && height > 1) {
        m_front.assign(size_t(m_v.num_steps()), m_fy0);
        for (int32_t r : m_v.reach)
            m_max_reach = std::max(m_max_reach, r);
    }
    // The dry run sizes the reservation; the pairs themselves are taken later, in begin_pulling.
    pool_pairs = count_pairs();
    m_pool = &pool;
    // The pool's ceiling refuses what no tile could hold.
    if (pool_pairs > vnu_sample_pool::kDefaultMaxBytes / pair_bytes())
        vn_raise_error("A decomposition node's rows would need more memory than a tile may use.");
    pool.reserve_raw(pool_pairs * pair_bytes());
}

template <class T>
int64_t vn_synthesis<T>::pair_bytes() const {
    constexpr int64_t kAlign = 16 / int64_t(sizeof(T));
    return (2 * (int64_t(m_half_cap) + kAlign) * int64_t(sizeof(T)) + 15) / 16 * 16;
}

template <class T>
int64_t vn_synthesis<T>::count_pairs() {
    if (m_front.empty())
        return 1;
    // Past the first rows each output row releases as many pairs as it
    // takes; the steps' combined reach bounds how long that takes to show.
    int64_t span = 0;
    for (int32_t r : m_v.reach)
        span += r;
    const int64_t rows = std::min(m_y1 - m_y0, 2 * span + 2 * int64_t(m_front.size()) + 8);
    m_dry = true;
    size_t most = 0;
    for (int64_t n = m_y0; n < m_y0 + rows; ++n) {
        schedule_to(n);
        most = std::max(most, m_live.size());
        ++m_next_out;
        release_rows();
    }
    m_dry = false;
    m_live.clear();
    m_pulled = m_live_base = m_fy0;
    m_next_out = m_y0;
    std::fill(m_front.begin(), m_front.end(), m_fy0);
    return int64_t(most);
}

template <class T>
void vn_synthesis<T>::take_reserved_pairs() {
    if (pool_pairs <= 0 || !m_pool)
        return;
    constexpr int64_t kAlign = 16 / int64_t(sizeof(T));
    const int64_t each = pair_bytes(), cap = int64_t(m_half_cap) + kAlign;
    uint8_t* mem = m_pool->take_raw(pool_pairs * each);
    for (int64_t i = 0; i < pool_pairs; ++i) {
        auto p = std::make_unique<row_pair>();
        T* base = reinterpret_cast<T*>(mem + i * each);
        p->low = base + m_left_room;
        p->high = base + cap + m_left_room;
        while (reinterpret_cast<uintptr_t>(p->high) % 16)
            --p->high;
        m_pairs.push_back(std::move(p));
    }
    // Taken last first, so the pairs go out in address order.
    for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it)
        m_free.push_back(it->get());
}

template <class T>
typename vn_synthesis<T>::row_pair* vn_synthesis<T>::take_pair() {
    if (!m_free.empty()) {
        row_pair* p = m_free.back();
        m_free.pop_back();
        return p;
    }
    constexpr int64_t kAlign = 16 / int64_t(sizeof(T));
    const int64_t cap = int64_t(m_half_cap) + kAlign;
    if (int64_t(m_pairs.size() + 1) * 2 * cap * int64_t(sizeof(T)) > vnu_sample_pool::kDefaultMaxBytes)
        vn_raise_error("A decomposition node's rows would need more memory than a tile may use.");
    ++heap_pairs;
    auto p = std::make_unique<row_pair>();
    p->mem = std::make_unique<T[]>(size_t(2 * cap));
    T* base = p->mem.get();
    while (reinterpret_cast<uintptr_t>(base) % 16)
        ++base;
    p->low = base + m_left_room;
    p->high = base + cap + m_left_room;
    while (reinterpret_cast<uintptr_t>(p->high) % 16)
        --p->high;
    m_pairs.push_back(std::move(p));
    return m_pairs.back().get();
}

template <class T>
void vn_synthesis<T>::extend(T* half, int32_t n, int64_t start, int64_t parity, int32_t left, int32_t right) const {
    if (n <= 0)
        return;
    for (int64_t q = -left; q < n + right; ++q) {
        if (q == 0)
            q = n;
        if (q >= n + right)
            break;
        const int64_t p = 2 * (q + start) + parity;
        const int64_t m = vn_lifting_boundary(p, m_fx0, m_fx1, m_h.symmetric);
        const int64_t qq = std::clamp<int64_t>((m - parity) / 2 - start, 0, n - 1);
        half[q] = half[qq];
    }
}

template <class T>
void vn_synthesis<T>::synthesize_row(row_pair& p, int64_t r) {
    const int32_t b0 = (m_vsplit && (r & 1)) ? 2 : 0;
    const int64_t child_row = m_vsplit ? (r >> 1) : r;
    for (int32_t b = b0; b <= b0 + (m_hsplit ? 1 : 0); ++b) {
        T* half = (b & 1) ? p.high : p.low;
        const int32_t n = (b & 1) ? m_nh : m_nl;
        if (n <= 0)
            continue;
        const int32_t at = m_child_at[b], got = m_child_n[b];
        if (!m_children[b] || got <= 0) {
            // Nothing delivers this half of the row.
            std::fill_n(half, n, T(0));
            continue;
        }
        // Frame rows outside the child's rows are clamped to its first or last row. Children are
        // fetched strictly in order, so a child is fetched only when the wanted row is its next
        // one; a repeat comes from the saved copy.
        const int64_t want = std::clamp(child_row, m_child_r0[b], m_child_r1[b]);
        if (m_child_next[b] == want) {
            m_children[b]->fetch_row(half + at, nullptr);
            ++m_child_next[b];
            // Only the first and last child rows are saved, and only when a repeat buffer exists.
            if (!m_edge[b].empty() && (want == m_child_r0[b] || want == m_child_r1[b])) {
                std::memcpy(m_edge[b].data(), half + at, size_t(got) * sizeof(T));
                m_edge_row[b] = want;
            }
        } else if (m_edge_row[b] == want) {
            // Widened: the child's first or last row again.
            std::memcpy(half + at, m_edge[b].data(), size_t(got) * sizeof(T));
        } else {
            // The wanted row is neither the child's next row nor the saved edge row.
            vn_raise_error("A decomposition node's children do not cover its lifting frame.");
        }
        // Widen the half to the frame, repeating its outermost samples.
        for (int32_t i = 0; i < at; ++i)
            half[i] = half[at];
        for (int32_t i = at + got; i < n; ++i)
            half[i] = half[at + got - 1];
    }
    if (!m_hsplit)
        return;
    // A one-column frame has no horizontal lifting. When that column is odd it sits in the high
    // half (column 5 gives m_nl = 0 and m_nh = 1), and reversible integer data halves it with an
    // arithmetic shift.
    if (m_fx1 == m_fx0) {
        if constexpr (!std::is_same_v<T, float>)
            if (m_reversible && (m_fx0 & 1))
                p.high[0] = T(p.high[0] >> 1);
        return;
    }
    // Steps run from the highest index down, skipping steps without taps. An even step extends the
    // low half and updates the high half from it, and an odd step does the reverse. The source
    // pointer is the extended half at o (see the constructor), so output i reads from index o + i
    // onward.
    for (int32_t s = m_h.num_steps() - 1; s >= 0; --s) {
        const vn_lifting_step& st = m_h.steps[size_t(s)];
        if (st.taps == 0)
            continue;
        if ((s & 1) == 0) {
            extend(p.low, m_nl, m_ls, 0, m_ext_l[size_t(s)], m_ext_r[size_t(s)]);
            sample_ops<T>::lift_h(st, p.low + (m_hs - m_ls) + st.first_tap, p.high, m_nh);
        } else {
            extend(p.high, m_nh, m_hs, 1, m_ext_l[size_t(s)], m_ext_r[size_t(s)]);
            sample_ops<T>::lift_h(st, p.high + (m_ls - m_hs) + st.first_tap, p.low, m_nl);
        }
    }
}

template <class T>
void vn_synthesis<T>::deliver(row_pair& p, T* out) const {
    // Without a horizontal split, the low half is the whole frame row and the region starts m_x0 -
    // m_fx0 samples in.
    if (!m_hsplit) {
        const T* in = p.low + (m_x0 - m_fx0);
        if constexpr (std::is_same_v<T, int16_t>) {
            if (shift) {
                // The shift goes through unsigned arithmetic, so negative samples shift without
                // overflow, and a shift of 16 or more clears the sample as vn_interleave16 does.
                for (int32_t i = 0; i < m_width; ++i)
                    out[i] = shift >= 16 ? int16_t(0) : int16_t(uint16_t(uint32_t(uint16_t(in[i])) << shift));
                return;
            }
        }
        std::memcpy(out, in, size_t(m_width) * sizeof(T));
        return;
    }
    // Column c is low[c / 2 - ls] when even, high[(c - 1) / 2 - hs] when odd.
    const T* a;
    const T* b;
    // a is the half that holds column m_x0 and b is the other. m_x0 = 5 with m_ls = 3 and m_hs = 2
    // gives a = high[0] (column 5) and b = low[0] (column 6).
    if (m_x0 & 1) {
        a = p.high + (floor_half(m_x0) - m_hs);
        b = p.low + (ceil_half(m_x0) - m_ls);
    } else {
        a = p.low + (m_x0 / 2 - m_ls);
        b = p.high + (m_x0 / 2 - m_hs);
    }
    sample_ops<T>::interleave(a, b, out, m_width, shift);
}

template <class T>
void vn_synthesis<T>::pull_row() {
    if (m_dry) {
        m_live.push_back(nullptr);
        ++m_pulled;
        return;
    }
    row_pair* p = take_pair();
    synthesize_row(*p, m_pulled);
    m_live.push_back(p);
    ++m_pulled;
}

template <class T>
bool vn_synthesis<T>::ready(int64_t n) const {
    if (n >= m_pulled)
        return false;
    for (int32_t t = 0; t < int32_t(m_front.size()); ++t)
        if (updates(t, n) && m_front[size_t(t)] <= n)
            return false;
    return true;
}

template <class T>
bool vn_synthesis<T>::try_advance(int32_t t) {
    const int32_t S = int32_t(m_front.size());
    int64_t r = m_front[size_t(t)];
    if (!updates(t, r))
        ++r;
    if (r > m_fy1) {
        m_front[size_t(t)] = m_fy1 + 1;
        return false;
    }
    if (r >= m_pulled)
        return false;
    if (t + 2 < S && m_front[size_t(t + 2)] <= r)
        return false;
    const vn_lifting_step& st = m_v.steps[size_t(t)];
    // build limits taps to 255, so these tables always have room.
    const T* lo[256];
    const T* hi[256];
    for (int32_t j = 0; j < st.taps; ++j) {
        // Before the boundary rule, row 6 with first_tap -1 and 2 taps reads rows 5 and 7; any
        // read row not yet through step t + 1 blocks the step.
        const int64_t q = vmap((r ^ 1) + 2 * (int64_t(st.first_tap) + j));
        if (q >= m_pulled || (t + 1 < S && m_front[size_t(t + 1)] <= q))
            return false;
        if (!m_dry) {
            lo[j] = live(q).low;
            hi[j] = live(q).high;
        }
    }
    if (t + 1 < S) {
        // Rows that read r at step t + 1 must have done so.
        const vn_lifting_step& su = m_v.steps[size_t(t + 1)];
        const int64_t reach = m_v.reach[size_t(t + 1)];
        // Rows farther away than step t + 1's reach cannot read r; rows of the other parity, or
        // already behind step t + 1's front, are skipped.
        for (int64_t rr = std::min(m_fy1, r + reach); rr >= std::max(m_fy0, r - reach); --rr) {
            if (!updates(t + 1, rr) || rr < m_front[size_t(t + 1)])
                continue;
            for (int32_t j = 0; j < su.taps; ++j)
                if (vmap((rr ^ 1) + 2 * (int64_t(su.first_tap) + j)) == r)
                    return false;
        }
    }
    if (st.taps && !m_dry) {
        row_pair& x = live(r);
        // Both halves of the row use the same source rows.
        sample_ops<T>::lift_v(st, lo, x.low, m_nl);
        if (m_hsplit && m_nh > 0)
            sample_ops<T>::lift_v(st, hi, x.high, m_nh);
    }
    // The front also moves past steps without taps.
    m_front[size_t(t)] = r + 1;
    return true;
}

template <class T>
void vn_synthesis<T>::release_rows() {
    int64_t keep = m_next_out;
    for (int64_t f : m_front)
        keep = std::min(keep, f - m_max_reach - 2);
    while (!m_live.empty() && m_live_base < keep) {
        if (!m_dry)
            m_free.push_back(m_live.front());
        m_live.pop_front();
        ++m_live_base;
    }
}

template <class T>
void vn_synthesis<T>::schedule_to(int64_t n) {
    const int32_t S = int32_t(m_front.size());
    while (!ready(n)) {
        bool progress = false;
        for (int32_t t = S - 1; t >= 0; --t)
            while (try_advance(t))
                progress = true;
        if (!progress) {
            if (m_pulled > m_fy1)
                vn_raise_error("The inverse transform's vertical schedule stalled.");
            pull_row();
        }
    }
}

template <class T>
void vn_synthesis<T>::fetch_row(void* row, vnu_thread_entity* env) {
    if (m_width <= 0 || m_y1 <= m_y0)
        return;
    if (m_next_out >= m_y1)
        vn_raise_error("More rows were pulled from a synthesis node than it has.");
    if (!m_started)
        begin_pulling(env);
    T* out = static_cast<T*>(row);
    const int64_t n = m_next_out;
    if (m_front.empty()) {
        // No vertical lifting: rows straight from horizontal synthesis
        // (frame rows above the region are pulled and dropped).
        if (!m_direct)
            m_direct = take_pair();
        while (m_pulled <= n)
            synthesize_row(*m_direct, m_pulled++);
        // In a vertically split reversible node, odd rows are halved in place with an arithmetic
        // shift before delivery.
        if constexpr (!std::is_same_v<T, float>)
            if (m_vsplit && m_reversible && (n & 1)) {
                for (int32_t i = 0; i < m_nl; ++i)
                    m_direct->low[i] = T(m_direct->low[i] >> 1);
                if (m_hsplit)
                    for (int32_t i = 0; i < m_nh; ++i)
                        m_direct->high[i] = T(m_direct->high[i] >> 1);
            }
        deliver(*m_direct, out);
        ++m_next_out;
        return;
    }
    // Rows are released after m_next_out moves on, so the row just delivered can return to the
    // free list.
    schedule_to(n);
    deliver(live(n), out);
    ++m_next_out;
    release_rows();
}

}  // namespace

namespace {
// Adds up the counts of this node and every synthesis node below it.
void add_pairs(const synthesis_base& n, int64_t& pool, int64_t& heap) {
    pool += n.pool_pairs;
    heap += n.heap_pairs;
    for (const synthesis_base* k : n.child_nodes)
        add_pairs(*k, pool, heap);
}
}  // namespace

// A leaf root reports zero pairs.
void vn_synthesis_row_pairs(const vnu_pull_ifc_base& tree, int64_t& from_pool, int64_t& from_heap) {
    from_pool = from_heap = 0;
    if (const auto* s = dynamic_cast<const synthesis_base*>(&tree))
        add_pairs(*s, from_pool, from_heap);
}

// A leaf root is returned as it is. Otherwise the sample type is chosen once (int16_t for 16-bit
// lines, int32_t for reversible data, float otherwise), and every nested node keeps it.
std::unique_ptr<vnu_pull_ifc_base> vn_create_synthesis(vn_synthesis_source& root, vnu_sample_pool& pool,
                                                       bool use_16bit, float normalisation, int32_t pull_offset) {
    if (root.is_leaf())
        return root.make_leaf(pool, use_16bit, normalisation, pull_offset);
    if (use_16bit)
        return std::make_unique<vn_synthesis<int16_t>>(root, pool, true, normalisation, pull_offset);
    if (root.reversible())
        return std::make_unique<vn_synthesis<int32_t>>(root, pool, false, normalisation, pull_offset);
    return std::make_unique<vn_synthesis<float>>(root, pool, false, normalisation, pull_offset);
}

// Returns the node's normalisation shift, or 0 when the node is not a synthesis node.
int32_t vn_synthesis_normalisation_shift(const vnu_pull_ifc_base& node) {
    const auto* s = dynamic_cast<const synthesis_base*>(&node);
    return s ? s->shift : 0;
}
