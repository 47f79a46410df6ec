// vn_tile_structures.h - what a tile holds below itself: one record per
// tile-component, one per resolution level, the decomposition nodes of each
// resolution whose leaves are the subbands, and the precinct and code-block
// partitions. vn_tile_builder fills them from the coding parameters and maps
// the code-stream's restrictions onto them.
// Records are sized once when built and never move afterwards (nodes point
// at each other), so a recycled tile of the same structure keeps them and
// only recomputes positions.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_geometry.h"
#include "jpeg2000/codec/wavelet/vnu_kernels.h"

struct vn_codestream_state;
struct vn_comp_info;
struct vn_tile_state;
struct vn_resolution_state;
struct vn_tile_component_state;
class vnu_params;

// Branch types of a node in each direction.
inline constexpr uint8_t VN_BRANCH_LOW = 0, VN_BRANCH_HIGH = 1, VN_BRANCH_NONE = 2;

// Precinct references: 0 not loaded; otherwise the precinct machinery's.
using vn_precinct_ref = uint64_t;

struct vn_node_state {
    vn_node_state* parent = nullptr;
    vn_resolution_state* resolution = nullptr;
    vnu_rect dims;    // full region
    vnu_rect region;  // region of interest
    uint8_t branch_x = VN_BRANCH_NONE;
    uint8_t branch_y = VN_BRANCH_NONE;
    bool is_leaf = false;
    vnu_rect needed;   // what descendants' regions of interest require
    vnu_rect scratch;  // the node's part of the precinct being set up
    uint16_t num_descendant_nodes = 0;
    uint16_t num_descendant_leaves = 0;
    vn_node_state* children[4] = {};  // bit 0 horizontal high-pass, bit 1 vertical high-pass
    uint8_t num_hor_steps = 0;
    uint8_t num_vert_steps = 0;
    // Incoming horizontal gain, one per horizontal step, incoming vertical
    // gain, one per vertical step.
    std::vector<float> gains;
};

struct vn_subband_state : vn_node_state {
    int16_t descriptor = 0;
    uint8_t band_idx = 0;
    uint8_t orientation = 0;  // 0 LL, else the primary branch 1-3 it descends from
    float step = 0.0f;
    int32_t num_exponents = 0;
    int32_t max_bitplanes = 0;
    int32_t max_bitplanes_roi = 0;  // with "Rshift" (up to 255) it may exceed a byte
    float roi_weight = -1.0f;
    float delta_weight = 0.0f;   // writers only
    float energy_weight = 0.0f;  // writers only
    vnu_point block_origin;
    vnu_point block_size;        // nominal code-block size
    vnu_rect block_indices;      // full block index range
    vnu_rect region_indices;     // blocks of interest
    vnu_point log2_blocks_per_precinct;
};

struct vn_resolution_state {
    vn_codestream_state* cs = nullptr;
    vn_tile_component_state* comp = nullptr;
    uint8_t res_level = 0;
    uint8_t dwt_level = 0;
    uint8_t hor_depth = 0;   // cumulative decomposition counts at this resolution
    uint8_t vert_depth = 0;
    vn_node_state node;      // region, region of interest and needed region
    vnu_point coding_origin;
    vnu_point precinct_size;
    vnu_rect precinct_indices;  // full range
    vnu_rect region_indices;    // precincts of interest
    int32_t size_class = 0;
    bool roi_levels = false;
    uint8_t num_subbands = 0;
    uint8_t num_intermediate_nodes = 0;
    std::unique_ptr<vn_precinct_ref[]> precinct_refs;
    int64_t num_precinct_refs = 0;
    vnu_point next_precinct;  // position-dominated progressions
    std::unique_ptr<vn_subband_state[]> subbands;
    std::unique_ptr<vn_node_state[]> intermediate_nodes;

    vn_subband_state& subband(int b) { return subbands[b]; }
    // The reference of precinct (row, column), relative to the full range.
    vn_precinct_ref& precinct_ref(int32_t row, int32_t col) {
        return precinct_refs[int64_t(row) * precinct_indices.size.x + col];
    }
};

struct vn_tile_component_state {
    vn_codestream_state* cs = nullptr;
    vn_tile_state* tile = nullptr;
    vn_comp_info* comp_info = nullptr;
    int32_t cnum = 0;
    vnu_point sub_sampling;
    vnu_rect dims;
    vnu_rect region;
    int32_t num_levels = 0;
    int32_t apparent_levels = 0;  // highest available level; negative when over-discarded
    bool reversible = false;
    int32_t kernel_id = 0;
    // Kernel description.
    bool kernel_symmetric = false;
    bool kernel_symmetric_extension = false;
    int32_t kernel_num_steps = 0;
    std::vector<vn_kernel_step> kernel_steps;
    std::vector<float> kernel_coefficients;
    float kernel_low_gain = 1.0f;
    float kernel_high_gain = 1.0f;
    int32_t low_support_min = 0, low_support_max = 0;
    int32_t high_support_min = 0, high_support_max = 0;
    int32_t recommended_extra_bits = 0;
    vnu_point blk_size;
    int32_t modes = 0;
    float energy_weight = -1.0f;  // writers only
    std::unique_ptr<vn_resolution_state[]> resolutions;  // num_levels + 1
    // Set by the progression walk.
    vnu_point grid_min, grid_inc;
    bool is_visible = true;
};

// Partition index range of a region: first index and count per direction.
// Inline: precinct set-up calls these for every subband of every precinct.
inline vnu_rect vn_partition_indices(const vnu_rect& region, vnu_point origin, vnu_point size) {
    auto axis = [](int64_t start, int64_t len, int64_t o, int64_t sz, int32_t& first, int32_t& count) {
        if (sz > 0 && (sz & (sz - 1)) == 0) {
            // Partitions are powers of 2 in practice: shifts floor exactly,
            // negative values included.
            const int shift = std::countr_zero(uint64_t(sz));
            const int64_t f = (start - o) >> shift;
            first = int32_t(f);
            count = len > 0 ? int32_t(((start + len - o + sz - 1) >> shift) - f) : 0;
            return;
        }
        auto floor_div = [](int64_t x, int64_t s) { return x >= 0 ? x / s : -((-x + s - 1) / s); };
        const int64_t f = floor_div(start - o, sz);
        first = int32_t(f);
        count = len > 0 ? int32_t(-floor_div(-(start + len - o), sz) - f) : 0;
    };
    vnu_rect r;
    axis(region.pos.y, region.size.y, origin.y, size.y, r.pos.y, r.size.y);
    axis(region.pos.x, region.size.x, origin.x, size.x, r.pos.x, r.size.x);
    return r;
}

// A region carried from a parent through branch types: a branch t of a
// split takes the indices ceil((i - t) / 2).
inline vnu_rect vn_carry_region(const vnu_rect& parent, uint8_t branch_y, uint8_t branch_x) {
    auto axis = [](int64_t s, int64_t len, uint8_t t, int32_t& pos, int32_t& size) {
        int64_t e = s + len;
        if (t != VN_BRANCH_NONE) {
            s = (s - t + 1) >> 1;
            e = (e - t + 1) >> 1;
        }
        if (e < s)
            e = s;
        pos = int32_t(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
        size = int32_t(std::clamp<int64_t>(e - s, INT32_MIN, INT32_MAX));
    };
    vnu_rect r;
    axis(parent.pos.y, parent.size.y, branch_y, r.pos.y, r.size.y);
    axis(parent.pos.x, parent.size.x, branch_x, r.pos.x, r.size.x);
    return r;
}
