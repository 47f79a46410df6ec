// vn_tile_builder.cpp - filling a tile's structures (declared with the tile
// in vn_tile_state.h): building tile-components, resolutions, their
// decomposition trees, partitions and quantisation values, and mapping the
// code-stream's restrictions onto them. Positions are worked in 64 bits and
// every allocation sized from header values is charged to the tile (and so
// checked against the structure ceiling) before it is made.
#include "jpeg2000/codec/tiles/vn_tile_state.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/params/qcd_params.h"
#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/wavelet/vn_kernel_lookup.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"

namespace {

// Per direction: [start, end) of a rectangle, 64-bit.
struct span {
    int64_t s, e;
};

// The end is formed in 64 bits so that pos plus size cannot overflow the 32-bit fields of the
// rectangle.
span span_y(const vnu_rect& r) { return {r.pos.y, int64_t(r.pos.y) + r.size.y}; }
span span_x(const vnu_rect& r) { return {r.pos.x, int64_t(r.pos.x) + r.size.x}; }

// An end below its start is raised to the start, so an inverted span becomes a zero-sized
// rectangle at the start position rather than a negative size.
vnu_rect make_rect(span y, span x) {
    return vn_wide_rect{y.s, x.s, std::max(y.e, y.s), std::max(x.e, x.s)}.narrow();
}

// Child indices whose synthesis responses reach into the parent's [s, e).
span carry_widened(span p, uint8_t t, int32_t first, int32_t last) {
    // The formula treats child k of branch t as sitting at parent position 2k+t, with a response
    // covering parent positions 2k+t+first through 2k+t+last; a direction that does not split
    // passes the span through unchanged.
    if (t == VN_BRANCH_NONE)
        return p;
    // An empty parent span yields an empty child span placed at the plain mapped start
    // ceil((s-t)/2).
    if (p.e <= p.s)
        return {vn_ceil_div(p.s - t, 2), vn_ceil_div(p.s - t, 2)};
    // Start is the first k whose response still reaches s, end the first k whose response starts
    // at or past e. Example: low branch (t=0), taps -1..1, parent [4,8): start ceil(3/2)=2, end
    // ceil(9/2)=5, so children [2,5).
    return {vn_ceil_div(p.s - t - last, 2), vn_ceil_div(p.e - t - first, 2)};
}

span intersect(span a, span b) {
    // Disjoint inputs collapse to an empty span at the larger start rather than an inverted one.
    span r{std::max(a.s, b.s), std::min(a.e, b.e)};
    if (r.e < r.s)
        r.e = r.s;
    return r;
}

void check_partition(vnu_point origin, vnu_point size) {
    // Each direction is checked on its own, so an origin of (1,0) passes while (2,0) raises.
    if ((origin.y != 0 && origin.y != 1) || (origin.x != 0 && origin.x != 1))
        vn_raise_error("Coding partitions (code-blocks and precinct partitions) must have origin "
                       "coordinates equal to 1 or 0 only!");
    // A positive v is a power of two exactly when clearing its lowest set bit leaves zero; zero
    // and negative sizes fail.
    auto pow2 = [](int32_t v) { return v > 0 && (v & (v - 1)) == 0; };
    if (!pow2(size.y) || !pow2(size.x))
        vn_raise_error("Coding partitions (namely, code-block and precinct partitions) must have "
                       "exact power-of-2 dimensions!");
}

int32_t ceil_log2(int64_t n) {
    // Returns the smallest e with 2^e >= n, stopping at 62 so the shift never overflows; n of 0 or
    // 1 gives 0, and n=5 gives 3.
    int32_t e = 0;
    while ((int64_t(1) << e) < n && e < 62)
        ++e;
    return e;
}

// Raises the structure-ceiling error when `bytes` could never be charged.
void check_under_ceiling(vn_codestream_state& st, int64_t bytes) {
    // The charge is refunded straight away, so the net structure count never changes; the only
    // lasting effect is any error raised by the charge itself.
    st.server->augment_structure_bytes(bytes);
    st.server->augment_structure_bytes(-bytes);
}

// Returns a*b for counts of objects of size unit. The byte figure is formed only to detect
// overflow; when either product overflows, INT64_MAX/2 is handed to the ceiling check in place of
// the overflowed value.
int64_t checked_product(vn_codestream_state& st, int64_t a, int64_t b, int64_t unit) {
    int64_t n, bytes;
    if (__builtin_mul_overflow(a, b, &n) || __builtin_mul_overflow(n, unit, &bytes))
        check_under_ceiling(st, INT64_MAX / 2);
    return n;
}

// Stability gains of the standard kernels along one synthesis route, kept
// while a tile is built: its components usually share kernel and routes,
// and the gains take many times longer to derive than to look up.
struct gain_memo {
    // An entry is keyed by kernel, depth, the single flag and the exact branch path; gains holds
    // one value for a single entry and one per lifting step otherwise.
    struct entry {
        int32_t kernel_id, depth;
        bool single;  // one gain for the whole route, not one per step
        // Branch choices from the top of the route downward, as built up by build_node.
        std::vector<uint8_t> path;
        std::vector<double> gains;
    };
    std::vector<entry> entries;

    // A linear search over all entries. With len 0 the bytes are not compared, so a null path
    // matches only entries whose stored path is empty.
    const entry* find(int32_t kernel_id, int32_t depth, bool single, const uint8_t* path, int len) const {
        for (const entry& e : entries)
            if (e.kernel_id == kernel_id && e.depth == depth && e.single == single &&
                e.path.size() == size_t(len) && (len == 0 || std::memcmp(e.path.data(), path, size_t(len)) == 0))
                return &e;
        return nullptr;
    }
};

// Gathers what one tile-component's build needs: references to the tile, code-stream state and
// tile-component being filled, the parameter objects found by read_parameters, and the configured
// kernels that supply gains and filter supports.
struct tc_builder {
    vn_tile_state& tile;
    vn_codestream_state& st;
    vn_tile_component_state& tc;
    // Configured in read_parameters from the looked-up kernel description; left unconfigured when
    // read_parameters is told the kernel is known.
    vnu_kernels kernels;
    // Set by read_parameters; each is null when the code-stream has no cluster of that name.
    vnu_params* cod = nullptr;
    vnu_params* qcd = nullptr;
    vnu_params* rgn = nullptr;
    // Read from Cuse_precincts; stays false on the kernel_known path, where set_precinct_partition
    // keeps the existing size anyway.
    bool use_precincts = false;
    gain_memo* memo = nullptr;  // only for the standard kernels

    tc_builder(vn_tile_state& t, vn_codestream_state& s, vn_tile_component_state& c)
        : tile(t), st(s), tc(c) {}
    const double* stability_gains(int32_t depth, int len, const uint8_t* path);
    double stability_gain(int32_t depth);
    void read_parameters(bool kernel_known = false);
    void build_resolutions();
    void build_tree(vn_resolution_state& r);
    // A node below `parent` (which splits in the directions of parent_split)
    // on branch `branch`, from its code at `depth`.
    void build_node(vn_resolution_state& r, vn_node_state* parent, int parent_split, int branch,
                    int32_t code, int depth, int primary, const uint8_t* hpath, int hlen,
                    const uint8_t* vpath, int vlen, int& next_band, int& next_node);
    void fill_gains(vn_node_state& n, const vn_node_state* parent, bool split_h, bool split_v,
                    int32_t depth_h, int32_t depth_v, const uint8_t* hpath, int hlen,
                    const uint8_t* vpath, int vlen);
    // keep_size: a tile of the same structure, whose precinct size stays.
    void set_precinct_partition(vn_resolution_state& r, bool allocate, bool keep_size = false);
    void set_block_partition(vn_resolution_state& r, vn_subband_state& b);
    void set_quantisation(vn_resolution_state& r, vn_subband_state& b, int32_t k);
    void set_size_class(vn_resolution_state& r);
};

}  // namespace

namespace {

// Both ends are mapped by ceiling division, so a reference-grid span [s,e) covers the component
// samples whose positions lie inside it. Example: [3,10) with sub-sampling 2 gives [2,5), the
// samples at 4, 6 and 8.
vnu_rect map_to_comp(const vnu_rect& r, vnu_point sub) {
    const span y = span_y(r), x = span_x(r);
    return make_rect({vn_ceil_div(y.s, sub.y), vn_ceil_div(y.e, sub.y)},
                     {vn_ceil_div(x.s, sub.x), vn_ceil_div(x.e, sub.x)});
}

void tc_builder::read_parameters(bool kernel_known) {
    vnu_params* root = st.siz.get();
    const int32_t t = tile.tnum, c = tc.cnum;
    // Looks up the object for this tile and component, falling back to the cluster's head object
    // when none is returned.
    auto object = [&](const char* name) -> vnu_params* {
        vnu_params* head = root->find_cluster(name);
        if (!head)
            return nullptr;
        vnu_params* obj = head->get_object(t, c, 0, true);
        return obj ? obj : head;
    };
    cod = object("COD");
    qcd = object("QCD");
    rgn = object("RGN");
    // A tile of the same structure has the same coding parameters and
    // kernel: what was read for the build stays.
    int32_t blk_y = tc.blk_size.y, blk_x = tc.blk_size.x;
    // Only the first build reads the coding parameters and configures the kernels; a rebuild keeps
    // tc's stored levels, reversibility, modes and supports.
    if (!kernel_known) {
        // Any missing attribute stops the chain and raises, as does a level count below 0 or above
        // VN_MAX_DWT_LEVELS.
        bool ok = cod && cod->get("Clevels", 0, 0, tc.num_levels) &&
                  cod->get("Creversible", 0, 0, tc.reversible) &&
                  cod->get("Ckernels", 0, 0, tc.kernel_id) &&
                  cod->get("Cuse_precincts", 0, 0, use_precincts) && cod->get("Cblk", 0, 0, blk_y) &&
                  cod->get("Cblk", 0, 1, blk_x) && cod->get("Cmodes", 0, 0, tc.modes);
        if (!ok || tc.num_levels < 0 || tc.num_levels > VN_MAX_DWT_LEVELS)
            vn_raise_error("Tile-component coding parameters are incomplete or out of range.");
        tc.blk_size = vnu_point(blk_y, blk_x);
        int32_t atk = 0;
        // A missing Catk is treated as index 0.
        if (!cod->get("Catk", 0, 0, atk))
            atk = 0;
        // The kernel's lifting steps, coefficients and symmetry are copied into tc, so later
        // stages read them from the tile-component rather than from the parameters.
        const vn_kernel_description d = vn_lookup_kernel(tc.kernel_id, atk, root, t);
        vn_configure_kernels(kernels, d);
        tc.kernel_symmetric = d.symmetric;
        tc.kernel_symmetric_extension = d.symmetric_extension;
        tc.kernel_num_steps = int32_t(d.steps.size());
        tc.kernel_steps = d.steps;
        tc.kernel_coefficients = d.coefficients;
        tc.kernel_low_gain = kernels.get_low_gain();
        tc.kernel_high_gain = kernels.get_high_gain();
        // half receives a value that is not used here. A kernel that reports no taps is given a
        // support of 0..0 in that band.
        int32_t half = 0;
        if (!kernels.get_filter_taps(VNU_SYNTHESIS_LOW, half, tc.low_support_min,
                                     tc.low_support_max))
            tc.low_support_min = tc.low_support_max = 0;
        if (!kernels.get_filter_taps(VNU_SYNTHESIS_HIGH, half, tc.high_support_min,
                                     tc.high_support_max))
            tc.high_support_min = tc.high_support_max = 0;
    }

    // Only the irreversible path needs step sizes: Qderived must be present, and when it is set
    // the absolute steps must be present too.
    if (!tc.reversible) {
        bool derived = false;
        float step = 0.0f;
        if (!qcd || !qcd->get("Qderived", 0, 0, derived) ||
            (derived && !qcd->get("Qabs_steps", 0, 0, step)))
            vn_raise_error("Tile-components which are compressed using the irreversible "
                           "processing path must have quantization parameters specified in the "
                           "QCD/QCC marker segments, either explicitly, or through implicit "
                           "derivation from the quantization parameters for the LL subband, as "
                           "explained in the JPEG2000 standard, ISO/IEC 15444-1.");
    }
    // Starts with every level visible; vn_apply_tile_restrictions later subtracts the discarded
    // levels.
    tc.apparent_levels = tc.num_levels;
    // fewest_dwt_levels keeps the minimum level count over every tile-component built so far.
    if (st.fewest_dwt_levels > tc.num_levels)
        st.fewest_dwt_levels = tc.num_levels;
    // Reversible components get 5 extra bits under the colour transform and 4 otherwise;
    // irreversible components get 7.
    tc.recommended_extra_bits = tc.reversible ? (tile.use_ycc ? 5 : 4) : 7;

    if (st.profile == 1 && (blk_y > 64 || blk_x > 64))
        vn_profile_warning(st,
                           "Profile violation detected (code-stream is technically illegal).  "
                           "Profile-1 code-streams may not have code-block dimensions larger "
                           "than 64.  Try setting \"Sprofile\" to 2.",
                           2);
    // For profile 0 the mode switch test is only reached once the block size passes, so a
    // code-stream failing both gets only the size warning.
    if (st.profile == 0) {
        if (blk_y != blk_x || (blk_y != 32 && blk_y != 64))
            vn_profile_warning(st,
                               "Profile violation detected (code-stream is technically illegal). "
                               " Profile-0 code-streams must have nominally square code-block "
                               "dimensions, measuring 32x32 or 64x64.  Try setting \"Sprofile\" "
                               "to 1 or 2.",
                               2);
        else if (tc.modes & 0x0B)
            vn_profile_warning(st,
                               "Profile violation detected (code-stream is technically illegal). "
                               " Profile-0 code-streams may not use the BYPASS, RESET or CAUSAL "
                               "block coder mode switches.  Try setting \"Sprofile\" to 1 or 2.",
                               2);
    }
    // Any non-zero coding origin outside profile 3 draws a warning; the build carries on either
    // way.
    if (st.profile != 3 && (tile.coding_origin.y || tile.coding_origin.x))
        vn_profile_warning(st,
                           "Profile violation detected (code-stream is technically illegal).  "
                           "Part-1 code-streams must have their coding origin (anchor point) set "
                           "to 0.  Set \"Sprofile\" to 3 (ISO/IEC 15444-2) to avoid this warning.",
                           3);
}

// Returns one gain per lifting step for the route in path. Memoising applies only to kernel ids 0
// and 1; any other kernel recomputes on every call, and the low and high values from the kernels
// are discarded.
const double* tc_builder::stability_gains(int32_t depth, int len, const uint8_t* path) {
    double lo = 0.0, hi = 0.0;
    const bool memo_ok = memo && (tc.kernel_id == 0 || tc.kernel_id == 1);
    if (memo_ok)
        if (const gain_memo::entry* e = memo->find(tc.kernel_id, depth, false, path, len))
            return e->gains.data();
    const double* g = kernels.get_stability_gains(depth, len, path, lo, hi);
    // The memo stores its own copy of get_num_steps() values, so later hits return memo storage
    // rather than the kernels' buffer.
    if (memo_ok) {
        const int steps = kernels.get_num_steps();
        memo->entries.push_back({tc.kernel_id, depth, false, std::vector<uint8_t>(path, path + len),
                                 std::vector<double>(g, g + steps)});
    }
    return g;
}

// The whole-route gain is memoised under the same kernel and depth with the single flag set and an
// empty path, so it never collides with a per-step entry.
double tc_builder::stability_gain(int32_t depth) {
    const bool memo_ok = memo && (tc.kernel_id == 0 || tc.kernel_id == 1);
    if (memo_ok)
        if (const gain_memo::entry* e = memo->find(tc.kernel_id, depth, true, nullptr, 0))
            return e->gains[0];
    const double g = kernels.get_stability_gain(depth, 0, nullptr);
    if (memo_ok)
        memo->entries.push_back({tc.kernel_id, depth, true, {}, {g}});
    return g;
}

// n.gains is laid out as the incoming horizontal gain, one gain per horizontal step, the incoming
// vertical gain, then one per vertical step; a direction that does not split has only its incoming
// gain, and every slot starts at 1.0.
void tc_builder::fill_gains(vn_node_state& n, const vn_node_state* parent, bool split_h,
                            bool split_v, int32_t depth_h, int32_t depth_v, const uint8_t* hpath,
                            int hlen, const uint8_t* vpath, int vlen) {
    const int32_t steps = kernels.get_num_steps();
    n.num_hor_steps = uint8_t(split_h ? steps : 0);
    n.num_vert_steps = uint8_t(split_v ? steps : 0);
    n.gains.assign(size_t(2 + n.num_hor_steps + n.num_vert_steps), 1.0f);
    auto direction = [&](float* out, bool split, int32_t depth, const uint8_t* path, int len,
                         float incoming, int nsteps) {
        out[0] = incoming;
        if (!split)
            return;
        // Depth is capped at 64 before the gain lookup, which also keeps memo keys bounded.
        const double* g = stability_gains(std::min(depth, 64), len, path);
        for (int s = 0; s < nsteps; ++s)
            out[1 + s] = float(g[s]);
    };
    float in_h, in_v;
    if (parent) {
        // A child takes the parent's gain at the largest even index within the parent's horizontal
        // part: the parent's own incoming gain when it does not split horizontally, and entry 2 of
        // slots 1..2 for a two-step kernel.
        in_h = parent->gains[parent->num_hor_steps & ~1];
        // The vertical part starts after the horizontal part, at 1 + num_hor_steps, and is indexed
        // in the same way.
        in_v = parent->gains[size_t(1 + parent->num_hor_steps + (parent->num_vert_steps & ~1))];
    } else {
        // A resolution's root node has no parent in its own tree, so its incoming gains come from
        // the whole-route gain at its depths.
        in_h = float(stability_gain(std::min(depth_h, 64)));
        in_v = float(stability_gain(std::min(depth_v, 64)));
    }
    direction(n.gains.data(), split_h, depth_h, hpath, hlen, in_h, n.num_hor_steps);
    direction(n.gains.data() + 1 + n.num_hor_steps, split_v, depth_v, vpath, vlen, in_v,
              n.num_vert_steps);
}

// Every ancestor up to and including the node's own resolution node gains one descendant node, and
// one leaf when the new node is a leaf.
void add_to_ancestors(vn_node_state* node, bool leaf) {
    vn_resolution_state* r = node->resolution;
    for (vn_node_state* p = node->parent; p; p = p->parent) {
        ++p->num_descendant_nodes;
        if (leaf)
            ++p->num_descendant_leaves;
        // The walk stops at the resolution's own node because that node's parent is the next
        // higher resolution's node; build_resolutions adds lower-resolution counts separately.
        if (p == &r->node)
            break;
    }
}

void tc_builder::build_node(vn_resolution_state& r, vn_node_state* parent, int parent_split,
                            int branch, int32_t code, int depth, int primary,
                            const uint8_t* hpath, int hlen, const uint8_t* vpath, int vlen,
                            int& next_band, int& next_node) {
    // Only nodes at depth 1 and 2 read split bits from their code, so every node at depth 3 or
    // deeper is a subband.
    const int own = (depth <= 2) ? (code & 3) : 0;
    vn_node_state* n;
    if (own != 0) {
        // A node that splits takes the next entry of the intermediate-node pool and a leaf the
        // next subband, each in depth-first pre-order; running past either pool raises.
        if (next_node >= r.num_intermediate_nodes)
            vn_raise_error("Decomposition description is inconsistent with its subband list.");
        n = &r.intermediate_nodes[next_node++];
        n->is_leaf = false;
    } else {
        if (next_band >= r.num_subbands)
            vn_raise_error("Decomposition description is inconsistent with its subband list.");
        vn_subband_state* b = &r.subbands[next_band];
        b->band_idx = uint8_t(next_band);
        // A subband's orientation is the top-level branch it descends from, not its own branch.
        b->orientation = uint8_t(primary);
        ++next_band;
        n = b;
        n->is_leaf = true;
    }
    n->parent = parent;
    n->resolution = &r;
    // Bit 0 of branch selects the horizontal branch and bit 1 the vertical one, each only when the
    // parent splits in that direction.
    n->branch_x = (parent_split & 1) ? uint8_t(branch & 1) : VN_BRANCH_NONE;
    n->branch_y = (parent_split & 2) ? uint8_t((branch >> 1) & 1) : VN_BRANCH_NONE;
    parent->children[branch] = n;
    // The node's own dims are derived from the parent's dims through the chosen branches.
    n->dims = vn_carry_region(parent->dims, n->branch_y, n->branch_x);
    add_to_ancestors(n, n->is_leaf);
    uint8_t hp[8], vp[8];
    int hl = hlen, vl = vlen;
    if (hlen)
        std::memcpy(hp, hpath, size_t(hlen));
    if (vlen)
        std::memcpy(vp, vpath, size_t(vlen));
    // Routes are extended with this node's branch but held to at most 4 entries per direction.
    if (n->branch_x != VN_BRANCH_NONE && hl < 4)
        hp[hl++] = n->branch_x;
    if (n->branch_y != VN_BRANCH_NONE && vl < 4)
        vp[vl++] = n->branch_y;
    if (n->is_leaf) {
        n->gains.clear();
        return;
    }
    fill_gains(*n, parent, own & 1, own & 2, r.hor_depth, r.vert_depth, hp, hl, vp, vl);
    // At depth 1 the code carries this node's 2 split bits followed by 2 bits for each child in
    // order; at depth 2 every child is given code 0 and so becomes a leaf.
    int32_t rest = code >> 2;
    // Children are the branch combinations inside the node's split, including 0 (low in every
    // split direction). Example: a horizontal-only split (own 1) gives children 0 and 1 and uses 4
    // bits of the code.
    for (int c = 0; c < 4; ++c) {
        if ((c & own) != c)
            continue;
        build_node(r, n, own, c, depth == 1 ? (rest & 3) : 0, depth + 1, primary, hp, hl, vp, vl,
                   next_band, next_node);
        // Code bits are consumed only by children actually present, so the code packs the fields
        // of absent branches out.
        if (depth == 1)
            rest >>= 2;
    }
}

// Fills the decomposition tree of one resolution from its Cdecomp word. The resolution node's
// children[0] is left for the next lower resolution, and subbands are numbered in the order the
// tree is walked.
void tc_builder::build_tree(vn_resolution_state& r) {
    const vn_comp_info& ci = *tc.comp_info;
    const int32_t L = tc.num_levels;
    r.node.resolution = &r;
    r.node.is_leaf = false;
    r.node.num_descendant_nodes = r.node.num_descendant_leaves = 0;
    // Resolution 0 is a single subband equal to the whole node, with descriptor 0 and unsplit
    // gains.
    if (r.res_level == 0) {
        r.num_subbands = 1;
        r.num_intermediate_nodes = 0;
        // The charge is made before the allocation, as for every array sized from header values.
        tile.charge.charge(int64_t(sizeof(vn_subband_state)));
        r.subbands = std::make_unique<vn_subband_state[]>(1);
        vn_subband_state& b = r.subbands[0];
        b.parent = &r.node;
        b.resolution = &r;
        b.is_leaf = true;
        b.descriptor = 0;
        b.band_idx = 0;
        b.orientation = 0;
        b.branch_x = b.branch_y = VN_BRANCH_NONE;
        b.dims = r.node.dims;
        r.node.children[0] = &b;
        r.node.num_descendant_nodes = 1;
        r.node.num_descendant_leaves = 1;
        fill_gains(r.node, nullptr, false, false, r.hor_depth, r.vert_depth, nullptr, 0, nullptr, 0);
        return;
    }
    int32_t word = 3;
    // A missing Cdecomp entry for this level falls back to word 3.
    if (!cod->get("Cdecomp", r.dwt_level - 1, 0, word))
        word = 3;
    int16_t bands[VN_MAX_LEVEL_SUBBANDS];
    const int count = cod_params::list_level_subbands(word, bands);
    int nodes = 0;
    // Each non-zero 2-bit field above the resolution's own split bits marks one node that splits
    // again, so this counts the intermediate nodes.
    for (int p = 2; p <= 30; p += 2)
        if ((word >> p) & 3)
            ++nodes;
    // The subband list from list_level_subbands starts with an entry that is skipped here; the
    // descriptors of the remaining count-1 bands are copied in order.
    r.num_subbands = uint8_t(count - 1);
    r.num_intermediate_nodes = uint8_t(nodes);
    tile.charge.charge(int64_t(count - 1) * int64_t(sizeof(vn_subband_state)) +
                       int64_t(nodes) * int64_t(sizeof(vn_node_state)));
    r.subbands = std::make_unique<vn_subband_state[]>(size_t(count - 1));
    r.intermediate_nodes = nodes ? std::make_unique<vn_node_state[]>(size_t(nodes)) : nullptr;
    for (int j = 0; j < count - 1; ++j)
        r.subbands[j].descriptor = bands[j + 1];

    const int idx = L - r.res_level;  // cumulative counts before this level's split
    // The resolution splits in a direction where the cumulative depth grows between this
    // resolution and the next lower one: bit 0 for horizontal, bit 1 for vertical.
    const int split = (ci.hor_depth[idx + 1] > ci.hor_depth[idx] ? 1 : 0) |
                      (ci.vert_depth[idx + 1] > ci.vert_depth[idx] ? 2 : 0);
    fill_gains(r.node, nullptr, split & 1, split & 2, r.hor_depth, r.vert_depth, nullptr, 0,
               nullptr, 0);
    int next_band = 0, next_node = 0;
    int32_t rest = word >> 2;
    // Top-level branches 1 to 3 each take a 10-bit field of the word, again only for branches
    // inside the split; branch 0 is the lower resolution.
    for (int j = 1; j <= 3; ++j) {
        if ((j & split) != j)
            continue;
        build_node(r, &r.node, split, j, rest & 0x3FF, 1, j, nullptr, 0, nullptr, 0, next_band,
                   next_node);
        rest >>= 10;
    }
    // Every listed subband must have been reached, or the word and the list disagree.
    if (next_band != r.num_subbands)
        vn_raise_error("Decomposition description is inconsistent with its subband list.");
}

void tc_builder::set_precinct_partition(vn_resolution_state& r, bool allocate, bool keep_size) {
    const int32_t L = tc.num_levels;
    // Without precincts, or without a Cprecincts entry, the precinct is 32768 square. Entries are
    // indexed from the highest resolution down, so resolution L reads entry 0.
    if (!keep_size) {
        r.precinct_size = vnu_point(32768, 32768);
        int32_t py = 0, px = 0;
        if (use_precincts && cod->get("Cprecincts", L - r.res_level, 0, py) &&
            cod->get("Cprecincts", L - r.res_level, 1, px))
            r.precinct_size = vnu_point(py, px);
    }
    check_partition(r.coding_origin, r.precinct_size);
    r.precinct_indices = vn_partition_indices(r.node.dims, r.coding_origin, r.precinct_size);
    // Region indices start as every precinct; vn_apply_tile_restrictions narrows them.
    r.region_indices = r.precinct_indices;
    const int64_t count = checked_product(st, r.precinct_indices.size.y,
                                          r.precinct_indices.size.x, sizeof(vn_precinct_ref));
    // A reallocation charges only the difference from the current array, which may be a refund; an
    // unchanged count keeps the array and zeroes it instead.
    if (allocate || count != r.num_precinct_refs) {
        const int64_t bytes = count * int64_t(sizeof(vn_precinct_ref));
        tile.charge.charge(bytes - r.num_precinct_refs * int64_t(sizeof(vn_precinct_ref)));
        r.precinct_refs.reset();
        r.num_precinct_refs = 0;
        if (count > 0) {
            r.precinct_refs.reset(new (std::nothrow) vn_precinct_ref[size_t(count)]());
            if (!r.precinct_refs)
                vn_raise_error("Out of memory while allocating precinct references.");
        }
        r.num_precinct_refs = count;
    } else if (count > 0) {
        std::memset(r.precinct_refs.get(), 0, size_t(count) * sizeof(vn_precinct_ref));
    }
    // The tile's precinct total gathers every resolution of every component; the build and rebuild
    // entry points reset it to 0.
    tile.total_precincts += count;
}

// Works out a subband's code-block partition from the nominal block size and the resolution's
// precincts, raising if the derived sizes are not allowed.
void tc_builder::set_block_partition(vn_resolution_state& r, vn_subband_state& b) {
    vnu_point origin = r.coding_origin;
    int64_t cy = tc.blk_size.y, cx = tc.blk_size.x;
    const int hs = r.res_level ? vn_band_hsplits(b.descriptor) : 0;
    const int vs = r.res_level ? vn_band_vsplits(b.descriptor) : 0;
    // The nominal block is first scaled up to resolution units by the band's own splits, then
    // limited to the precinct, so that it can be compared with the precinct size.
    cy <<= vs;
    cx <<= hs;
    cy = std::min<int64_t>(cy, r.precinct_size.y);
    cx = std::min<int64_t>(cx, r.precinct_size.x);
    // These are the blocks per precinct in each direction, taken before scaling back; zero-sized
    // blocks are guarded by the max with 1.
    const int64_t per_y = r.precinct_size.y / std::max<int64_t>(cy, 1);
    const int64_t per_x = r.precinct_size.x / std::max<int64_t>(cx, 1);
    if (r.res_level) {
        // Non-zero descriptor fields at bits 2-4 and 10-12 set the band's block origin to 0 in x
        // and y respectively.
        if ((b.descriptor >> 2) & 7)
            origin.x = 0;
        if ((b.descriptor >> 10) & 7)
            origin.y = 0;
        // Scaling back gives the block size within the band. Example: 64-high blocks, one vertical
        // split and 64-high precincts give 128, limited to 64, one block per precinct, then 32
        // within the band.
        cy >>= vs;
        cx >>= hs;
        if (cy < 1 || cx < 1)
            vn_raise_error("Precinct partition dimensions too small!  Must not be so small that "
                           "the induced code-block partition becomes smaller than 1 sample wide "
                           "or 1 sample high within any subband.");
    }
    b.block_origin = origin;
    b.block_size = vnu_point(int32_t(cy), int32_t(cx));
    check_partition(b.block_origin, b.block_size);
    b.block_indices = vn_partition_indices(b.dims, b.block_origin, b.block_size);
    b.region_indices = b.block_indices;
    // A count that is not a power of two rounds up, so 3 blocks per precinct gives 2.
    b.log2_blocks_per_precinct = vnu_point(ceil_log2(per_y), ceil_log2(per_x));
}

// Sets a subband's step size, exponent count and bit-plane bounds from QCD and RGN. k is the
// subband's index across all resolutions, counted from resolution 0 upward.
void tc_builder::set_quantisation(vn_resolution_state& r, vn_subband_state& b, int32_t k) {
    const vn_comp_info& ci = *tc.comp_info;
    const qcd_params* q = static_cast<const qcd_params*>(qcd);
    int32_t guard = 1;
    // Qguard defaults to 1 when absent.
    if (!qcd->get("Qguard", 0, 0, guard))
        guard = 1;
    if (tc.reversible) {
        // The reversible path takes the exponent count from the band range and uses a step of
        // 2^-precision.
        b.num_exponents = q->get_band_range(tile.tnum, tc.cnum, k);
        b.step = float(std::ldexp(1.0, -ci.precision));
    } else {
        bool derived = false;
        qcd->get("Qderived", 0, 0, derived);
        // With derived steps every band starts from band 0's step and is scaled below.
        double step = q->get_band_step(tile.tnum, tc.cnum, derived ? 0 : k);
        if (derived) {
            const int L = tc.num_levels;
            // e is the band's splits plus this resolution's depths, less the lowest resolution's
            // depths, so resolution 0's band has e 0 and higher resolutions have negative e and
            // larger steps.
            int e = (r.res_level ? vn_band_hsplits(b.descriptor) + vn_band_vsplits(b.descriptor)
                                 : 0) +
                    r.hor_depth + r.vert_depth - ci.hor_depth[L] - ci.vert_depth[L];
            // An odd e is handled by one factor of sqrt(2) and rounding e up to even, so the
            // division by 2 is exact. Example: e=3 gives sqrt(2)/4 = 2^-1.5; e=-3 gives 2*sqrt(2)
            // = 2^1.5.
            if (e & 1) {
                step *= std::sqrt(2.0);
                e += 1;
            }
            step *= std::ldexp(1.0, -e / 2);
        }
        b.step = float(step);
        // The test is written so that NaN fails as well as zero and negative steps.
        if (!(b.step > 0.0f) || !std::isfinite(b.step))
            vn_raise_error("Quantization step sizes must be positive and finite.");
        float s = b.step;
        int32_t n = 0;
        // Counts how many doublings bring the step to at least 1, capped at 255. Example: step 0.1
        // goes 0.2, 0.4, 0.8, 1.6, so 4.
        while (s < 1.0f && n < 255) {
            s *= 2.0f;
            ++n;
        }
        b.num_exponents = n;
    }
    // Bit-plane counts are guard plus exponents less one, and the ROI count adds Rshift on top.
    b.max_bitplanes = guard + b.num_exponents - 1;
    float weight = -1.0f;
    int32_t shift = 0;
    if (rgn) {
        // Without RGN, or without the attribute, the weight stays -1 and the shift 0.
        if (!rgn->get("Rweight", 0, 0, weight))
            weight = -1.0f;
        if (!rgn->get("Rshift", 0, 0, shift))
            shift = 0;
    }
    b.roi_weight = weight;
    if (shift > 37 && st.profile < 2)
        vn_profile_warning(st,
                           "Profile violation detected (code-stream is technically illegal).  "
                           "The \"Rshift\" attribute may not exceed 37, except in Profile-2 (the "
                           "unrestricted profile).",
                           2);
    b.max_bitplanes_roi = b.max_bitplanes + shift;
    b.delta_weight = 0.0f;
    b.energy_weight = 0.0f;
}

// Carries a precinct's scratch rectangle down through this resolution's tree to every node and
// subband.
void carry_scratch(vn_node_state* n) {
    for (vn_node_state* c : n->children) {
        // A resolution node's children[0] may be the next lower resolution's node, which is
        // skipped here.
        if (!c || c == &c->resolution->node)  // lower resolutions have precincts of their own
            continue;
        c->scratch = vn_carry_region(n->scratch, c->branch_y, c->branch_x);
        if (!c->is_leaf)
            carry_scratch(c);
    }
}

// Size class is the largest block-state count over the precinct cells tried: for each subband the
// blocks in the cell, plus a pyramid that halves (rounding up) in both directions until one is
// left.
void tc_builder::set_size_class(vn_resolution_state& r) {
    int64_t best = 0;
    // Only the first two cells in each direction are tried. The first may be cut short by the
    // resolution's start, and past it every cell matches the second except where cut short at the
    // far edge.
    for (int dy = 0; dy < 2 && dy < r.precinct_indices.size.y; ++dy)
        for (int dx = 0; dx < 2 && dx < r.precinct_indices.size.x; ++dx) {
            const int64_t y0 = r.coding_origin.y +
                               (int64_t(r.precinct_indices.pos.y) + dy) * r.precinct_size.y;
            const int64_t x0 = r.coding_origin.x +
                               (int64_t(r.precinct_indices.pos.x) + dx) * r.precinct_size.x;
            vn_wide_rect cell{y0, x0, y0 + r.precinct_size.y, x0 + r.precinct_size.x};
            cell = cell.clip(vn_wide_rect::of(r.node.dims));
            if (cell.y1 <= cell.y0 || cell.x1 <= cell.x0)
                continue;
            r.node.scratch = cell.narrow();
            if (r.res_level == 0)
                r.subbands[0].scratch = r.node.scratch;
            else
                carry_scratch(&r.node);
            int64_t total = 0;
            for (int j = 0; j < r.num_subbands; ++j) {
                const vn_subband_state& b = r.subbands[j];
                const vnu_rect blocks =
                    vn_partition_indices(b.scratch, b.block_origin, b.block_size);
                int64_t n = blocks.size.y, m = blocks.size.x;
                total += n * m;
                // Example: a 4x3 block grid adds 12, then 2x2=4, then 1x1=1, for 17.
                while (n * m > 1) {
                    n = (n + 1) / 2;
                    m = (m + 1) / 2;
                    total += n * m;
                }
            }
            best = std::max(best, total);
        }
    // A precinct record holds a block state per unit of the size class.
    check_under_ceiling(st, best * 64);
    r.size_class = int32_t(best);
}

// Allocates the resolutions and builds them from the highest down, so each lower resolution can
// derive its dims from the one above it.
void tc_builder::build_resolutions() {
    const vn_comp_info& ci = *tc.comp_info;
    const int32_t L = tc.num_levels;
    tile.charge.charge(int64_t(L + 1) * int64_t(sizeof(vn_resolution_state)));
    tc.resolutions = std::make_unique<vn_resolution_state[]>(size_t(L + 1));
    for (int32_t i = L; i >= 0; --i) {
        vn_resolution_state& r = tc.resolutions[i];
        r.cs = &st;
        r.comp = &tc;
        r.res_level = uint8_t(i);
        // Resolution 0 shares the deepest DWT level with resolution 1. Example for L=3:
        // resolutions 3, 2, 1 and 0 get levels 1, 2, 3 and 3.
        r.dwt_level = uint8_t(i == 0 ? L : L - i + 1);
        r.hor_depth = ci.hor_depth[L - i];
        r.vert_depth = ci.vert_depth[L - i];
        r.node.resolution = &r;
        if (i == L) {
            r.node.dims = tc.dims;
            r.node.parent = nullptr;
        } else {
            vn_resolution_state& up = tc.resolutions[i + 1];
            r.node.parent = &up.node;
            // Each lower resolution's node hangs from children[0] of the node above, on the low
            // branch in each direction whose cumulative depth changes.
            up.node.children[0] = &r.node;
            r.node.branch_x = ci.hor_depth[L - i] == ci.hor_depth[L - i - 1] ? VN_BRANCH_NONE
                                                                              : VN_BRANCH_LOW;
            r.node.branch_y = ci.vert_depth[L - i] == ci.vert_depth[L - i - 1] ? VN_BRANCH_NONE
                                                                                : VN_BRANCH_LOW;
            r.node.dims = vn_carry_region(up.node.dims, r.node.branch_y, r.node.branch_x);
        }
        r.coding_origin = tile.coding_origin;
        build_tree(r);
        set_precinct_partition(r, true);
        // Only the first four components are held to the 128 limit in profiles below 2.
        if (i == 0 && tc.cnum < 4 && st.profile < 2 &&
            (int64_t(r.node.dims.size.x) * tc.sub_sampling.x > 128 ||
             int64_t(r.node.dims.size.y) * tc.sub_sampling.y > 128))
            vn_profile_warning(st,
                               "Profile violation detected (code-stream is technically illegal). "
                               " Profile-0 and Profile-1 code-streams must have sufficient DWT "
                               "levels to permit extraction of a low resolution image which is no "
                               "larger than 128x128.  Try setting \"Sprofile\" to 2.",
                               2);
        if (st.profile == 0 && r.node.dims.size.y <= 128 && r.node.dims.size.x <= 128 &&
            int64_t(r.precinct_indices.size.y) * r.precinct_indices.size.x > 1)
            vn_profile_warning(st,
                               "Profile violation detected (code-stream is technically illegal). "
                               " Profile-0 code-streams may have multiple precincts only in those "
                               "tile-component resolutions whose dimensions are greater than "
                               "128x128.  Try setting \"Sprofile\" to 1 or 2.",
                               2);
    }
    // Counts run upward from resolution 1, so each resolution node also covers every lower
    // resolution's nodes and leaves, plus one for the lower resolution node itself.
    for (int32_t i = 1; i <= L; ++i) {
        vn_node_state& n = tc.resolutions[i].node;
        const vn_node_state& low = tc.resolutions[i - 1].node;
        n.num_descendant_nodes = uint16_t(n.num_descendant_nodes + low.num_descendant_nodes + 1);
        n.num_descendant_leaves = uint16_t(n.num_descendant_leaves + low.num_descendant_leaves);
    }
    // Block partitions need the precinct sizes set in the loop above, which is why they are set
    // only after every resolution is built.
    int32_t k = 0;
    for (int32_t i = 0; i <= L; ++i) {
        vn_resolution_state& r = tc.resolutions[i];
        for (int j = 0; j < r.num_subbands; ++j, ++k) {
            set_block_partition(r, r.subbands[j]);
            set_quantisation(r, r.subbands[j], k);
        }
        set_size_class(r);
    }
}

// Resets the per-component fields a build or rebuild starts from; the region starts as the whole
// component.
void init_component(vn_tile_state& t, vn_tile_component_state& tc, int32_t c) {
    vn_codestream_state& st = *t.cs;
    tc.cs = &st;
    tc.tile = &t;
    tc.comp_info = &st.comps[size_t(c)];
    tc.cnum = c;
    tc.energy_weight = -1.0f;
    tc.is_visible = true;
    tc.sub_sampling = tc.comp_info->sub_sampling;
    tc.dims = map_to_comp(t.dims, tc.sub_sampling);
    tc.region = tc.dims;
}

// Geometry of a resolution and everything below it for a new tile region.
void regeometry(tc_builder& b, vn_resolution_state& r) {
    for (int j = 0; j < r.num_intermediate_nodes; ++j) {
        vn_node_state& n = r.intermediate_nodes[j];
        n.dims = vn_carry_region(n.parent->dims, n.branch_y, n.branch_x);
    }
    for (int j = 0; j < r.num_subbands; ++j) {
        vn_subband_state& s = r.subbands[j];
        s.dims = vn_carry_region(s.parent->dims, s.branch_y, s.branch_x);
    }
    // The precinct size is kept and the array reallocated only when the precinct count changes.
    b.set_precinct_partition(r, false, true);
}

}  // namespace

// Builds every tile-component in full. The gain memo lives only for this call, so gains are shared
// among the components of one tile.
void vn_build_tile_components(vn_tile_state& t) {
    const int32_t n = t.num_components;
    t.charge.charge(int64_t(n) * int64_t(sizeof(vn_tile_component_state)));
    t.comps = std::make_unique<vn_tile_component_state[]>(size_t(n));
    t.total_precincts = 0;
    gain_memo memo;
    for (int32_t c = 0; c < n; ++c) {
        vn_tile_component_state& tc = t.comps[size_t(c)];
        init_component(t, tc, c);
        tc_builder b(t, *t.cs, tc);
        b.memo = &memo;
        b.read_parameters();
        b.build_resolutions();
    }
}

// Recomputes geometry for a new tile region of the same structure. Trees, kernels and gains are
// kept; quant_same also keeps the step sizes and bit-plane counts.
void vn_rebuild_tile_geometry(vn_tile_state& t, bool quant_same) {
    t.total_precincts = 0;
    for (int32_t c = 0; c < t.num_components; ++c) {
        vn_tile_component_state& tc = t.comps[size_t(c)];
        init_component(t, tc, c);
        tc_builder b(t, *t.cs, tc);
        b.read_parameters(true);
        const int32_t L = tc.num_levels;
        for (int32_t i = L; i >= 0; --i) {
            vn_resolution_state& r = tc.resolutions[i];
            // Dims are derived again from the top down using the branches recorded in the first
            // build.
            r.node.dims = i == L ? tc.dims
                                 : vn_carry_region(tc.resolutions[i + 1].node.dims,
                                                   r.node.branch_y, r.node.branch_x);
            r.coding_origin = t.coding_origin;
            regeometry(b, r);
            if (i == 0 && tc.cnum < 4 && t.cs->profile < 2 &&
                (int64_t(r.node.dims.size.x) * tc.sub_sampling.x > 128 ||
                 int64_t(r.node.dims.size.y) * tc.sub_sampling.y > 128))
                vn_profile_warning(*t.cs,
                                   "Profile violation detected (code-stream is technically "
                                   "illegal).  Profile-0 and Profile-1 code-streams must have "
                                   "sufficient DWT levels to permit extraction of a low "
                                   "resolution image which is no larger than 128x128.  Try "
                                   "setting \"Sprofile\" to 2.",
                                   2);
        }
        int32_t k = 0;
        for (int32_t i = 0; i <= L; ++i) {
            vn_resolution_state& r = tc.resolutions[i];
            for (int j = 0; j < r.num_subbands; ++j, ++k) {
                b.set_block_partition(r, r.subbands[j]);
                if (!quant_same)
                    b.set_quantisation(r, r.subbands[j], k);
            }
            b.set_size_class(r);
        }
    }
}

// ---------------------------------------------------------------------------
// Restrictions.

namespace {

// Grows the parent's needed rectangle by the parent positions of a child region, with child k at
// 2k+t. Example: child [2,5) on branch 1 covers parent [5,10).
void fold_needed(vn_node_state& parent, const vn_node_state& child, const vnu_rect& child_region) {
    if (child_region.size.y <= 0 || child_region.size.x <= 0)
        return;
    auto back = [](span c, uint8_t t) -> span {
        if (t == VN_BRANCH_NONE)
            return c;
        return {2 * c.s + t, 2 * (c.e - 1) + t + 1};
    };
    const span y = back(span_y(child_region), child.branch_y);
    const span x = back(span_x(child_region), child.branch_x);
    vnu_rect& n = parent.needed;
    // An empty needed rectangle is replaced outright; otherwise the two rectangles are joined by
    // their bounding box.
    if (n.size.y <= 0 || n.size.x <= 0) {
        n = make_rect(y, x);
        return;
    }
    const span ny = span_y(n), nx = span_x(n);
    n = make_rect({std::min(ny.s, y.s), std::max(ny.e, y.e)},
                  {std::min(nx.s, x.s), std::max(nx.e, x.e)});
}

// Child samples whose synthesis responses reach the parent region, using the low or high band's
// supports, limited to the node's own dims.
vnu_rect widened_region(const vn_tile_component_state& tc, const vn_node_state& n,
                        const vnu_rect& parent_region) {
    auto axis = [&](span p, uint8_t t) {
        if (t == VN_BRANCH_LOW)
            return carry_widened(p, t, tc.low_support_min, tc.low_support_max);
        if (t == VN_BRANCH_HIGH)
            return carry_widened(p, t, tc.high_support_min, tc.high_support_max);
        return p;
    };
    const bool empty = parent_region.size.y <= 0 || parent_region.size.x <= 0;
    span y = axis(span_y(parent_region), n.branch_y);
    span x = axis(span_x(parent_region), n.branch_x);
    y = intersect(y, span_y(n.dims));
    x = intersect(x, span_x(n.dims));
    // An empty parent region gives an empty result even when the widening would cover some
    // samples.
    if (empty) {
        y.e = y.s;
        x.e = x.s;
    }
    return make_rect(y, x);
}

bool component_visible(vn_tile_state& t, int32_t i) {
    vn_codestream_state& st = *t.cs;
    // In access mode 1 visibility is the component's own apparent index.
    if (st.access_mode == 1)
        return st.comps[size_t(i)].apparent_idx >= 0;
    // With transform stages, the first stage's input map decides; vn_apply_tile_restrictions marks
    // needed components before calling here.
    if (vn_mct_stage* first = t.mct_stages.first())
        return i < int32_t(first->input_map.size()) && first->input_map[size_t(i)] >= 0;
    auto wanted = [&](int32_t k) {
        return k >= 0 && k < int32_t(st.outputs.size()) && st.outputs[size_t(k)].apparent_idx >= 0;
    };
    // Under the colour transform the first three components are visible together when any of the
    // first three outputs is wanted.
    if (i < 3 && t.use_ycc && t.num_components >= 3)
        return wanted(0) || wanted(1) || wanted(2);
    return wanted(i);
}

}  // namespace

// Maps the code-stream's region, layer, level and component restrictions onto every node, subband
// and resolution of the tile, and counts the packets they need when the code-stream is not
// persistent.
void vn_apply_tile_restrictions(vn_tile_state& t) {
    vn_codestream_state& st = *t.cs;
    // Needed components are marked back through the stages from the last one, using the outputs'
    // precision, sign and apparent index.
    if (!t.mct_stages.empty() && st.access_mode == 0) {
        std::vector<vn_mct_output_component> outs(st.outputs.size());
        for (size_t k = 0; k < outs.size(); ++k) {
            outs[k].precision = st.outputs[k].precision;
            outs[k].is_signed = st.outputs[k].is_signed;
            outs[k].apparent_idx = st.outputs[k].apparent_idx;
        }
        vn_mark_needed_components(t.mct_stages.last(), outs.data(), -1, nullptr);
    }
    t.max_relevant_layers = std::min(t.num_layers, st.max_layers);
    t.region = vn_wide_rect::of(t.dims).clip(st.region).narrow();
    const bool counting = !st.persistent;
    // packets_needed is rebuilt from zero on each call in this case.
    if (counting) {
        t.layers_counted = t.max_relevant_layers;
        t.packets_needed = 0;
    }
    for (int32_t c = 0; c < t.num_components; ++c) {
        vn_tile_component_state& tc = t.comps[size_t(c)];
        tc.is_visible = component_visible(t, c);
        tc.region = map_to_comp(t.region, tc.sub_sampling);
        tc.apparent_levels = tc.num_levels - st.discard_levels;
        const int32_t L = tc.num_levels;
        for (int32_t i = L; i >= 0; --i) {
            vn_resolution_state& r = tc.resolutions[i];
            if (i == L) {
                r.node.region = vn_wide_rect::of(tc.region).clip(vn_wide_rect::of(r.node.dims)).narrow();
            } else {
                const vn_node_state& up = tc.resolutions[i + 1].node;
                // Resolutions below the highest one kept are widened by the filter supports; the
                // rest take the plain carried region.
                if (i < tc.apparent_levels)
                    r.node.region = widened_region(tc, r.node, up.region);
                else
                    r.node.region = vn_wide_rect::of(vn_carry_region(up.region, r.node.branch_y,
                                                                     r.node.branch_x))
                                        .clip(vn_wide_rect::of(r.node.dims))
                                        .narrow();
            }
            // needed starts empty and is filled from the subbands upward below.
            r.node.needed = vnu_rect(r.node.dims.pos.y, r.node.dims.pos.x, 0, 0);
            // Hidden components and discarded resolutions end with no precincts in their region.
            if (!tc.is_visible || i > tc.apparent_levels) {
                r.region_indices = vnu_rect(r.precinct_indices.pos.y, r.precinct_indices.pos.x, 0, 0);
                continue;
            }
            // Regions pass down the pool in order, since parents come first.
            for (int j = 0; j < r.num_intermediate_nodes; ++j) {
                vn_node_state& n = r.intermediate_nodes[j];
                n.region = widened_region(tc, n, n.parent->region);
                n.needed = vnu_rect(n.dims.pos.y, n.dims.pos.x, 0, 0);
            }
            for (int j = 0; j < r.num_subbands; ++j) {
                vn_subband_state& b = r.subbands[j];
                b.region = widened_region(tc, b, b.parent->region);
                b.region_indices = vn_partition_indices(b.region, b.block_origin, b.block_size);
                fold_needed(*b.parent, b, b.region);
            }
            // The reverse pool order folds each node's needed into its parent only after all its
            // children have been folded into it.
            for (int j = r.num_intermediate_nodes - 1; j >= 0; --j) {
                vn_node_state& n = r.intermediate_nodes[j];
                fold_needed(*n.parent, n, n.needed);
            }
            // The precincts are those touched by the resolution node's needed rectangle, limited
            // to the resolution's full grid.
            vnu_rect p = vn_partition_indices(r.node.needed, r.coding_origin, r.precinct_size);
            const vn_wide_rect full = vn_wide_rect::of(r.precinct_indices);
            p = vn_wide_rect::of(p).clip(full).narrow();
            r.region_indices = p;
            // Each such precinct holds one packet per relevant layer.
            if (counting)
                t.packets_needed += int64_t(p.size.y) * p.size.x * t.max_relevant_layers;
        }
    }
}
