// vnu_tile_handles.cpp - the handle operations over tile records (the
// multi-component transform queries live in vnu_tile_handles_mct.cpp).
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"

// --- tile -------------------------------------------------------------------

void vnu_tile_handle::close(vnu_thread_entity*) {
    if (m_state)
        m_state->close();
    m_state = nullptr;
}

vnu_point vnu_tile_handle::get_tile_index() const { return m_state->t_idx; }

int32_t vnu_tile_handle::get_tile_number() const { return m_state->tnum; }

bool vnu_tile_handle::uses_colour_transform() const {
    const vn_tile_state& t = *m_state;
    return t.use_ycc && t.num_components >= 3 && t.comps[0].is_visible && t.comps[1].is_visible &&
           t.comps[2].is_visible;
}

vnu_tile_component_handle vnu_tile_handle::get_component(int32_t idx) const {
    const vn_tile_state& t = *m_state;
    const vn_codestream_state& st = *t.cs;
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
    return m_state->comp_info->precision + (internal ? m_state->recommended_extra_bits : 0);
}

int32_t vnu_tile_component_handle::get_num_resolutions() const { return m_state->num_levels + 1; }

vnu_resolution_handle vnu_tile_component_handle::get_resolution(int32_t level) const {
    if (level < 0 || level > m_state->apparent_levels)
        vn_raise_error("Attempting to access a non-existent resolution level within some "
                       "tile-component.  Problem almost certainly caused by trying to discard "
                       "more resolution levels than the number of DWT levels used to compress a "
                       "tile-component.");
    return vnu_resolution_handle(&m_state->resolutions[level]);
}

vnu_resolution_handle vnu_tile_component_handle::get_resolution() const {
    return get_resolution(m_state->apparent_levels);
}

// --- resolution -------------------------------------------------------------

int32_t vnu_resolution_handle::get_level() const { return m_state->res_level; }
int32_t vnu_resolution_handle::get_dwt_level() const { return m_state->dwt_level; }
void vnu_resolution_handle::get_dims(vnu_rect& dims) const { dims = m_state->node.region; }
bool vnu_resolution_handle::get_reversible() const { return m_state->comp->reversible; }
vnu_node_handle vnu_resolution_handle::get_node() const { return vnu_node_handle(&m_state->node); }

vnu_subband_handle vnu_resolution_handle::get_subband(int32_t band) const {
    const vn_resolution_state& r = *m_state;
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
    if (m_state->is_leaf || branch < 0 || branch > 3)
        return vnu_node_handle();
    vn_node_state* c = m_state->children[branch];
    if (c && !c->is_leaf && c == &c->resolution->node && c->resolution->res_level == 0)
        c = &c->resolution->subbands[0];
    return vnu_node_handle(c);
}

vnu_subband_handle vnu_node_handle::get_subband() const {
    if (!m_state->is_leaf)
        return vnu_subband_handle();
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
    return m_state->band_idx + (m_state->resolution->res_level ? 1 : 0);
}

int32_t vnu_subband_handle::get_orientation() const { return m_state->orientation; }
int32_t vnu_subband_handle::get_max_bitplanes() const { return m_state->max_bitplanes; }
int32_t vnu_subband_handle::get_max_bitplanes_roi() const { return m_state->max_bitplanes_roi; }
bool vnu_subband_handle::get_reversible() const { return m_state->resolution->comp->reversible; }

float vnu_subband_handle::get_step_size() const {
    return m_state->resolution->comp->reversible ? 0.0f : m_state->step;
}

void vnu_subband_handle::get_dims(vnu_rect& dims) const { dims = m_state->region; }
void vnu_subband_handle::get_block_range(vnu_rect& indices) const {
    indices = m_state->region_indices;
}

void vnu_subband_handle::get_block_dims(vnu_point& nominal, vnu_point& first) const {
    const vn_subband_state& b = *m_state;
    nominal = b.block_size;
    const int64_t y0 = b.block_origin.y + int64_t(b.region_indices.pos.y) * b.block_size.y;
    const int64_t x0 = b.block_origin.x + int64_t(b.region_indices.pos.x) * b.block_size.x;
    const vnu_rect cell =
        vn_wide_rect{y0, x0, y0 + b.block_size.y, x0 + b.block_size.x}.clip(vn_wide_rect::of(b.region)).narrow();
    first = cell.size;
}
