// vnu_tile_handles.cpp - the handle operations over tile records (the
// multi-component transform queries live in vnu_tile_handles_mct.cpp), and
// the subband's code-blocks, for which packets are read as needed.
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"

#include <algorithm>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/packets/vn_precinct.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/packets/vn_tile_packets.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"

// --- tile -------------------------------------------------------------------

void vnu_tile_handle::close(vnu_thread_entity*) {
    // A null state leaves nothing to close, and clearing m_state afterwards makes the handle
    // empty, so a second close does nothing.
    if (m_state)
        m_state->close();
    m_state = nullptr;
}

vnu_point vnu_tile_handle::get_tile_index() const { return m_state->t_idx; }

int32_t vnu_tile_handle::get_tile_number() const { return m_state->tnum; }

// The colour transform is reported only when the tile uses it, has at least three components, and
// the first three tile-components are all visible; hiding any one of them turns it off.
bool vnu_tile_handle::uses_colour_transform() const {
    const vn_tile_state& t = *m_state;
    return t.use_ycc && t.num_components >= 3 && t.comps[0].is_visible && t.comps[1].is_visible &&
           t.comps[2].is_visible;
}

vnu_tile_component_handle vnu_tile_handle::get_component(int32_t idx) const {
    const vn_tile_state& t = *m_state;
    const vn_codestream_state& st = *t.cs;
    // idx counts visible components only, so it is checked against num_visible_comps and then
    // mapped through from_apparent to the tile's own component index. Any mapping outside the tile
    // or onto an invisible component yields an empty handle rather than an error.
    if (idx < 0 || idx >= st.num_visible_comps)
        return vnu_tile_component_handle();
    const int32_t c = st.comps[size_t(idx)].from_apparent;
    if (c < 0 || c >= t.num_components || !t.comps[size_t(c)].is_visible)
        return vnu_tile_component_handle();
    return vnu_tile_component_handle(&t.comps[size_t(c)]);
}

// --- tile-component ---------------------------------------------------------

bool vnu_tile_component_handle::get_reversible() const { return m_state->reversible; }

int32_t vnu_tile_component_handle::get_bit_depth(bool internal) const {
    // With internal set, the recommended extra bits are added to the sample precision; for
    // example, precision 8 with 2 extra bits gives 10.
    return m_state->comp_info->precision + (internal ? m_state->recommended_extra_bits : 0);
}

// This counts every coded level plus one, whatever has been discarded; get_resolution is the call
// that limits access to apparent_levels.
int32_t vnu_tile_component_handle::get_num_resolutions() const { return m_state->num_levels + 1; }

vnu_resolution_handle vnu_tile_component_handle::get_resolution(int32_t level) const {
    // apparent_levels goes negative when more levels are discarded than were coded, and then even
    // level 0 raises here.
    if (level < 0 || level > m_state->apparent_levels)
        vn_raise_error("Attempting to access a non-existent resolution level within some "
                       "tile-component.  Problem almost certainly caused by trying to discard "
                       "more resolution levels than the number of DWT levels used to compress a "
                       "tile-component.");
    return vnu_resolution_handle(&m_state->resolutions[level]);
}

vnu_resolution_handle vnu_tile_component_handle::get_resolution() const {
    // With no argument, the highest resolution still available is returned.
    return get_resolution(m_state->apparent_levels);
}

// --- resolution -------------------------------------------------------------

int32_t vnu_resolution_handle::get_level() const { return m_state->res_level; }
int32_t vnu_resolution_handle::get_dwt_level() const { return m_state->dwt_level; }
// The region of interest is given, not the full dims of the node.
void vnu_resolution_handle::get_dims(vnu_rect& dims) const { dims = m_state->node.region; }
bool vnu_resolution_handle::get_reversible() const { return m_state->comp->reversible; }
vnu_node_handle vnu_resolution_handle::get_node() const { return vnu_node_handle(&m_state->node); }

vnu_subband_handle vnu_resolution_handle::get_subband(int32_t band) const {
    const vn_resolution_state& r = *m_state;
    // Band numbers start at 1 above level 0, where band 0 is absent, so band 1 is subbands[0]. At
    // level 0 only band 0 exists. For example, at res_level 2, band 3 reads subbands[2], while at
    // res_level 0, band 1 is refused.
    const int32_t b = r.res_level == 0 ? band : band - 1;
    if (b < 0 || b >= r.num_subbands || (r.res_level == 0 && band != 0))
        return vnu_subband_handle();
    return vnu_subband_handle(&r.subbands[b]);
}

int32_t vnu_resolution_handle::get_num_subbands() const { return m_state->num_subbands; }

void vnu_resolution_handle::get_valid_precincts(vnu_rect& indices) const {
    indices = m_state->region_indices;
}

// --- node -------------------------------------------------------------------

vnu_node_handle vnu_node_handle::get_child(int32_t branch) const {
    // Leaves have no children. Branch bit 0 selects the horizontal high-pass and bit 1 the
    // vertical high-pass, so only 0 to 3 are valid.
    if (m_state->is_leaf || branch < 0 || branch > 3)
        return vnu_node_handle();
    vn_node_state* c = m_state->children[branch];
    // A level-0 resolution node met as a child is replaced by that resolution's first subband, so
    // a walk down the tree ends on a leaf there.
    if (c && !c->is_leaf && c == &c->resolution->node && c->resolution->res_level == 0)
        c = &c->resolution->subbands[0];
    return vnu_node_handle(c);
}

vnu_subband_handle vnu_node_handle::get_subband() const {
    if (!m_state->is_leaf)
        return vnu_subband_handle();
    // Only leaves are turned into subband handles; the cast relies on every leaf record being a
    // vn_subband_state.
    return vnu_subband_handle(static_cast<vn_subband_state*>(m_state));
}

vnu_resolution_handle vnu_node_handle::get_resolution() const {
    return vnu_resolution_handle(m_state->resolution);
}

int32_t vnu_node_handle::get_transform_kernel() const {
    return m_state->resolution->comp->kernel_id;
}

const vn_kernel_step* vnu_node_handle::describe_kernel(bool, int32_t& num_steps, float& low_gain,
                                                       float& high_gain, bool& symmetric,
                                                       bool& symmetric_extension,
                                                       int32_t& low_min, int32_t& low_max,
                                                       int32_t& high_min, int32_t& high_max) const {
    // The flag argument is ignored. Every value is copied from the tile-component's kernel
    // description, and the returned pointer points into its kernel_steps vector.
    const vn_tile_component_state& tc = *m_state->resolution->comp;
    num_steps = tc.kernel_num_steps;
    low_gain = tc.kernel_low_gain;
    high_gain = tc.kernel_high_gain;
    symmetric = tc.kernel_symmetric;
    symmetric_extension = tc.kernel_symmetric_extension;
    low_min = tc.low_support_min;
    low_max = tc.low_support_max;
    high_min = tc.high_support_min;
    high_max = tc.high_support_max;
    return tc.kernel_steps.data();
}

const float* vnu_node_handle::get_lifting_coefficients(bool) const {
    return m_state->resolution->comp->kernel_coefficients.data();
}

// gains holds 1 + num_hor_steps horizontal entries followed by the vertical ones, so a non-leaf's
// vertical list starts at index 1 + num_hor_steps. A leaf reports 0 steps and points into its
// parent's gains at the step count rounded down to even. For example, with 3 horizontal and 2
// vertical steps, horizontal reads index 2 and vertical reads 1 + 3 + 2 = 6.
const float* vnu_node_handle::get_stability_gains(bool vertical, int32_t& num_steps) const {
    const vn_node_state& n = *m_state;
    if (n.is_leaf) {
        num_steps = 0;
        const vn_node_state& p = *n.parent;
        if (!vertical)
            return &p.gains[size_t(p.num_hor_steps & ~1)];
        return &p.gains[size_t(1 + p.num_hor_steps + (p.num_vert_steps & ~1))];
    }
    num_steps = vertical ? n.num_vert_steps : n.num_hor_steps;
    return vertical ? &n.gains[size_t(1 + n.num_hor_steps)] : n.gains.data();
}

void vnu_node_handle::get_dims(vnu_rect& dims) const { dims = m_state->region; }

// --- subband ----------------------------------------------------------------

vnu_resolution_handle vnu_subband_handle::get_resolution() const {
    return vnu_resolution_handle(m_state->resolution);
}

int32_t vnu_subband_handle::get_band_index() const {
    // This reverses get_subband's numbering: 1 is added above level 0.
    return m_state->band_idx + (m_state->resolution->res_level ? 1 : 0);
}

int32_t vnu_subband_handle::get_orientation() const { return m_state->orientation; }
int32_t vnu_subband_handle::get_max_bitplanes() const { return m_state->max_bitplanes; }
int32_t vnu_subband_handle::get_max_bitplanes_roi() const { return m_state->max_bitplanes_roi; }
bool vnu_subband_handle::get_reversible() const { return m_state->resolution->comp->reversible; }

float vnu_subband_handle::get_step_size() const {
    // Reversible components report a step size of 0 whatever step holds.
    return m_state->resolution->comp->reversible ? 0.0f : m_state->step;
}

void vnu_subband_handle::get_dims(vnu_rect& dims) const { dims = m_state->region; }
void vnu_subband_handle::get_block_range(vnu_rect& indices) const {
    indices = m_state->region_indices;
}

// The first block of interest is the nominal cell at region_indices.pos clipped to the region. For
// example, with origin 0, size 64 and a region starting at x = 100, cell 64..128 clips to a width
// of 28.
void vnu_subband_handle::get_block_dims(vnu_point& nominal, vnu_point& first) const {
    const vn_subband_state& b = *m_state;
    nominal = b.block_size;
    const int64_t y0 = b.block_origin.y + int64_t(b.region_indices.pos.y) * b.block_size.y;
    const int64_t x0 = b.block_origin.x + int64_t(b.region_indices.pos.x) * b.block_size.x;
    const vnu_rect cell =
        vn_wide_rect{y0, x0, y0 + b.block_size.y, x0 + b.block_size.x}.clip(vn_wide_rect::of(b.region)).narrow();
    first = cell.size;
}

vnu_code_block* vnu_subband_handle::acquire_block(vnu_point idx, int32_t* tpart,
                                                  vnu_thread_entity*) const {
    // The returned record is the code-stream's single st.packets->block, so each call overwrites
    // what the previous call filled. The steps are: check the index, find its precinct, read
    // packets until the precinct has enough of them, then fill the record from the block's state.
    vn_subband_state& b = *m_state;
    vn_resolution_state& r = *b.resolution;
    vn_tile_component_state& tc = *r.comp;
    vn_tile_state& t = *tc.tile;
    vn_codestream_state& st = *r.cs;
    const vnu_rect& bi = b.block_indices;
    if (idx.y < bi.pos.y || idx.x < bi.pos.x || idx.y >= bi.pos.y + bi.size.y ||
        idx.x >= bi.pos.x + bi.size.x)
        vn_raise_error("Attempting to access a code-block outside its subband's block range.");
    // Shifting the block index gives the absolute precinct index; subtracting the start of the
    // full range gives the position precinct_ref expects. For example, idx.x = 5 with 4 blocks per
    // precinct across gives column 1 when the range starts at 0.
    const int32_t prow = (idx.y >> b.log2_blocks_per_precinct.y) - r.precinct_indices.pos.y;
    const int32_t pcol = (idx.x >> b.log2_blocks_per_precinct.x) - r.precinct_indices.pos.x;
    if (prow < 0 || pcol < 0 || prow >= r.precinct_indices.size.y || pcol >= r.precinct_indices.size.x)
        vn_raise_error("Attempting to access a code-block outside its subband's block range.");
    vn_precinct_ref& ref = r.precinct_ref(prow, pcol);
    if (ref == VN_PRECINCT_CONSUMED)
        vn_raise_error("You are permitted to open each code-block only once from an open tile "
                       "before closing that tile.  If the codestream object is marked as "
                       "persistent, you may re-open code-blocks only after re-opening their "
                       "containing tiles.");
    vn_precinct_state* p = vn_precinct_state::of(ref);
    if (p && p->parked && !st.persistent) {
        // Its blocks gave their bytes back when released: load it afresh
        // from its address (the record goes round the pool).
        vn_precinct_state::unload(ref);
        p = nullptr;
    }
    // Created when absent; released or parked records are brought back into use rather than
    // rebuilt.
    if (!p)
        p = vn_precinct_state::create(r, prow, pcol);
    else if (p->released || p->parked)
        p->reuse();

    // Packets are read only for a precinct whose parse count is known and short of the layers to
    // decode, and only when the code-stream is not cached.
    if (p->packets_parsed >= 0 && p->packets_parsed < p->layers_to_decode && !st.cached) {
        vn_tile_packets& tp = vn_packets_of(t);
        while (!t.finished && p->packets_in_sequence < p->layers_to_decode && !p->complete) {
            // A tile that is not active must first read a tile-part header to become active.
            // continue re-tests the loop conditions before any packet is read.
            if (st.active_tile != &t) {
                if (!t.read_tile_part_header())
                    break;
                continue;
            }
            // A failed packet read means the active tile-part is exhausted, so the next tile-part
            // header is sought. Failing that ends the loop.
            if (!tp.read_next_packet(t)) {
                if (!t.read_tile_part_header())
                    break;
            }
            // Reading may have dropped a released record; the reference tells.
            p = vn_precinct_state::of(ref);
            if (!p)
                break;
        }
        if (!p)
            p = vn_precinct_state::of(ref);
    }
    if (!p && (ref & 1) && ref != VN_PRECINCT_CONSUMED)
        p = vn_precinct_state::create(r, prow, pcol);  // its address came while reading
    // An addressable precinct with nothing parsed yet is loaded by seeking to its address.
    if (p && p->addressable && p->packets_parsed == 0)
        p->load_by_seeking();
    vnu_code_block& cb = st.packets->block;
    cb.num_passes = 0;
    cb.num_bytes = 0;
    cb.missing_msbs = 0;
    // The block cell is computed in 64 bits, because origin plus index times size can exceed 32
    // bits before clipping. cb.region is the region of interest relative to the cell's top-left
    // corner.
    const int64_t y0 = int64_t(b.block_origin.y) + int64_t(idx.y) * b.block_size.y;
    const int64_t x0 = int64_t(b.block_origin.x) + int64_t(idx.x) * b.block_size.x;
    const vn_wide_rect cell =
        vn_wide_rect{y0, x0, y0 + b.block_size.y, x0 + b.block_size.x}.clip(vn_wide_rect::of(b.dims));
    const vn_wide_rect roi = cell.clip(vn_wide_rect::of(b.region));
    cb.size = vnu_point(int32_t(cell.y1 - cell.y0), int32_t(cell.x1 - cell.x0));
    cb.region = vnu_rect(int32_t(roi.y0 - cell.y0), int32_t(roi.x0 - cell.x0), int32_t(roi.y1 - roi.y0),
                         int32_t(roi.x1 - roi.x0));
    cb.modes = tc.modes;
    cb.orientation = b.orientation;
    cb.resilient = st.resilient;
    cb.k_max_prime = b.max_bitplanes_roi;
    cb.precinct = p;
    cb.block_state = nullptr;
    if (p) {
        // j is the subband's position in the resolution's array, which the precinct's bands
        // follow. Block coordinates are taken relative to that band's first block.
        const ptrdiff_t j = &b - r.subbands.get();
        if (j >= 0 && j < p->num_bands) {
            const vn_precinct_band& pb = p->bands[j];
            const int32_t i = idx.y - pb.first_block.y, k = idx.x - pb.first_block.x;
            if (i >= 0 && k >= 0 && i < pb.rows && k < pb.cols) {
                vn_block_state& blk = pb.blocks[int64_t(i) * pb.cols + k];
                cb.block_state = &blk;
                // Only blocks the precinct counts as open keep it loaded
                // until their release; others leave it free to go.
                if (p->released || !p->block_of_interest(pb, i, k))
                    cb.precinct = nullptr;
                // This is the standard 3K-2 coding-pass bound for K = k_max_prime - msb_value
                // bit-planes, clamped to 0..2^20. For example, 10 and 2 give 22.
                const int64_t cap = 3 * (int64_t(cb.k_max_prime) - blk.msb_value) - 2;
                blk.retrieve(cb, p->layers_to_decode, int32_t(std::clamp<int64_t>(cap, 0, 1 << 20)),
                             st.input->is_in_place());
            }
        }
    }
    // tpart receives the zero-based index of the last tile-part read, or -1 if none was read.
    if (tpart)
        *tpart = t.tparts_read - 1;
    return &cb;
}

void vnu_subband_handle::release_block(vnu_code_block* cb, vnu_thread_entity*) const {
    if (!cb)
        return;
    vn_precinct_state* p = cb->precinct;
    vn_block_state* blk = cb->block_state;
    // The links are cleared first, so releasing the same record again finds no precinct and
    // returns at once.
    cb->precinct = nullptr;
    cb->block_state = nullptr;
    if (!p)
        return;  // nothing was held open for this block
    vn_codestream_state& st = *p->res->cs;
    // Only non-persistent code-streams give the block's buffers back to the server, since
    // persistent ones may open the block again.
    if (!st.persistent && blk)
        blk->release_buffers(*st.server);
    // The count is never taken below zero. The last open block to go lets the precinct be released
    // if it is idle.
    if (p->open_blocks > 0 && --p->open_blocks == 0)
        p->release_if_idle();
}
