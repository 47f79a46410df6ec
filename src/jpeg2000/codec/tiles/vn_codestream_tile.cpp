// vn_codestream_tile.cpp - the tile queries behind a tile's synthesis engine.
#include "jpeg2000/codec/tiles/vn_codestream_tile.h"

#include <cmath>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Offsets as 64-bit integers: the 32-bit answers cannot hold the level of
// components deeper than 31 bits, the float ones can.
int64_t wide_offset(float f, int32_t i) {
    // At or above 2^30 in magnitude the float is rounded half up and used; below it the integer
    // answer is kept. For example, a float offset of 4294967296.0 gives 4294967296, while 128.0
    // keeps the integer 128.
    return std::fabs(f) >= 1073741824.0f ? int64_t(std::floor(double(f) + 0.5)) : int64_t(i);
}

}  // namespace

vn_codestream_tile::vn_codestream_tile(vnu_codestream cs, vnu_tile_handle tile, vnu_point idx)
    : m_cs(cs), m_tile(tile), m_idx(idx) {
    counts c;
    // The tile is implicit when it cannot describe stage 0, block 0. Such a tile then gets one
    // synthesised null stage from implicit_stage, and every matrix, rxform, dependency and DWT
    // query answers false.
    m_implicit = !query_counts(0, 0, c);
}

bool vn_codestream_tile::uses_colour_transform() { return m_tile.uses_colour_transform(); }

bool vn_codestream_tile::query_counts(int32_t stage, int32_t block, counts& c) {
    // Fills the four counts of the block. It is false when the tile has no such stage or block.
    return m_tile.describe_mct_block(stage, block, c.stage_inputs, c.stage_outputs, c.block_inputs, c.block_outputs);
}

void vn_codestream_tile::implicit_stage(vn_multi_block_desc& d) {
    // One null block: output i copies the code-stream component it is, with
    // the level shift of unsigned components as its offset. The colour
    // components keep positions 0 to 2 (and stay inputs even when not
    // wanted, since the colour transform reads them).
    vn_codestream_state& st = *m_cs.get_internal_state();
    // Access mode 0 reads apparent components as outputs through st.outputs; any other mode reads
    // them through st.comps. The same flag is passed to every m_cs query below.
    const bool outputs = st.access_mode == 0;
    const int32_t n = m_cs.get_num_components(outputs);
    // The colour transform is only considered with at least three code-stream components.
    bool colour = m_tile.uses_colour_transform() && st.num_components >= 3;
    std::vector<uint8_t> wanted(3, 0);
    if (colour) {
        bool any = false;
        // Marks which of code-stream components 0 to 2 some apparent component comes from. If none
        // does, colour is dropped, so no colour inputs are added.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t k = outputs ? st.outputs[size_t(i)].from_apparent : st.comps[size_t(i)].from_apparent;
            if (k < 3) {
                wanted[size_t(k)] = 1;
                any = true;
            }
        }
        colour = any;
    }
    d.stage_outputs = n;
    d.stage_inputs = n;
    d.stage_input_indices.clear();
    if (colour) {
        // Colour inputs take positions 0 to 2 in order, whether or not each one is wanted.
        d.stage_input_indices = {0, 1, 2};
        for (int k = 0; k < 3; ++k)
            if (!wanted[size_t(k)])
                d.stage_inputs++;
    }
    d.input_pos.assign(size_t(n), 0);
    d.output_pos.resize(size_t(n));
    d.float_offsets.resize(size_t(n));
    d.int_offsets.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = outputs ? st.outputs[size_t(i)].from_apparent : st.comps[size_t(i)].from_apparent;
        int32_t pos;
        // Example with colour, where apparent components come from 2, 0 and 5. They get input
        // positions 2, 0 and 3, and stage_input_indices becomes {0,1,2,5}, giving four stage
        // inputs.
        if (colour && k < 3) {
            pos = k;
        } else {
            pos = int32_t(d.stage_input_indices.size());
            d.stage_input_indices.push_back(k);
        }
        d.input_pos[size_t(i)] = pos;
        d.output_pos[size_t(i)] = i;
        // The depth is clamped to 1..62 so the shift stays within int64. An unsigned 8-bit
        // component gets offsets 128.0 and 128; a signed one gets 0.
        const int32_t p = std::clamp(m_cs.get_bit_depth(i, outputs), 1, 62);
        const bool sgn = m_cs.get_signed(i, outputs);
        d.float_offsets[size_t(i)] = sgn ? 0.0f : float(std::ldexp(1.0, p - 1));
        d.int_offsets[size_t(i)] = sgn ? 0 : (int64_t(1) << (p - 1));
    }
    // The stage input count is finally the number of indices listed, including colour inputs that
    // are not wanted.
    d.stage_inputs = int32_t(d.stage_input_indices.size());
}

bool vn_codestream_tile::describe_mct_block(int32_t stage, int32_t block, vn_multi_block_desc& d) {
    if (m_implicit) {
        // An implicit tile has only stage 0, block 0.
        if (stage != 0 || block != 0)
            return false;
        implicit_stage(d);
        return true;
    }
    counts c;
    if (!query_counts(stage, block, c))
        return false;
    // Negative counts are rejected before they become size_t array sizes.
    if (c.stage_inputs < 0 || c.stage_outputs < 0 || c.block_inputs < 0 || c.block_outputs < 0)
        vn_raise_error("Tile describes a multi-component transform block with negative counts.");
    d.stage_inputs = c.stage_inputs;
    d.stage_outputs = c.stage_outputs;
    // Arrays are sized from the reported counts before the second call, which writes into them.
    // Positions start at -1 and offsets at 0.
    d.input_pos.assign(size_t(c.block_inputs), -1);
    d.output_pos.assign(size_t(c.block_outputs), -1);
    d.float_offsets.assign(size_t(c.block_outputs), 0.0f);
    std::vector<int32_t> ints(size_t(c.block_outputs), 0);
    d.stage_input_indices.assign(size_t(c.stage_inputs), -1);
    m_tile.describe_mct_block(stage, block, c.stage_inputs, c.stage_outputs, c.block_inputs, c.block_outputs,
                              d.input_pos.data(), d.output_pos.data(), d.float_offsets.data(), ints.data(),
                              d.stage_input_indices.data());
    d.int_offsets.resize(ints.size());
    // Each offset is widened, so deep unsigned components keep the float value.
    for (size_t i = 0; i < ints.size(); ++i)
        d.int_offsets[i] = wide_offset(d.float_offsets[i], ints[i]);
    return true;
}

bool vn_codestream_tile::get_mct_matrix(int32_t stage, int32_t block, std::vector<float>& coefs) {
    counts c;
    // The call without a buffer is used as a test before the coefficients are allocated.
    if (m_implicit || !query_counts(stage, block, c) || !m_tile.get_mct_matrix(stage, block))
        return false;
    // Holds block_inputs times block_outputs coefficients; a 3-input, 3-output block needs 9.
    coefs.assign(size_t(c.block_inputs) * size_t(c.block_outputs), 0.0f);
    return m_tile.get_mct_matrix(stage, block, coefs.data());
}

bool vn_codestream_tile::get_mct_rxform(int32_t stage, int32_t block, std::vector<int32_t>& coefs,
                                        std::vector<int32_t>& active) {
    counts c;
    if (m_implicit || !query_counts(stage, block, c) || !m_tile.get_mct_rxform(stage, block))
        return false;
    // Sized block_inputs times (block_inputs + 1); 3 inputs need 12 entries.
    coefs.assign(size_t(c.block_inputs) * size_t(c.block_inputs + 1), 0);
    active.assign(size_t(c.block_outputs), 0);
    return m_tile.get_mct_rxform(stage, block, coefs.data(), active.data());
}

bool vn_codestream_tile::get_mct_dependency(int32_t stage, int32_t block, bool& reversible,
                                            std::vector<float>& fc, std::vector<float>& fo,
                                            std::vector<int32_t>& ic, std::vector<int64_t>& io,
                                            std::vector<int32_t>& active) {
    counts c;
    if (m_implicit || !query_counts(stage, block, c) || !m_tile.get_mct_dependency(stage, block, reversible))
        return false;
    const size_t m = size_t(c.block_inputs);
    // Buffers get the triangular size plus one, which is 7 for m = 3. After the read, only the
    // form matching `reversible` is kept. The reversible form trims ic to m(m+1)/2 - 1 (5 for m =
    // 3) and widens the offsets to int64. The irreversible form trims fc to m(m-1)/2 (3 for m =
    // 3). For m = 0, both trims give 0.
    fc.assign(m * (m + 1) / 2 + 1, 0.0f);
    fo.assign(m, 0.0f);
    ic.assign(m * (m + 1) / 2 + 1, 0);
    std::vector<int32_t> io32(m, 0);
    active.assign(size_t(c.block_outputs), 0);
    if (!m_tile.get_mct_dependency(stage, block, reversible, fc.data(), fo.data(), ic.data(), io32.data(),
                                   active.data()))
        return false;
    if (reversible) {
        ic.resize(m * (m + 1) / 2 - (m ? 1 : 0));
        io.assign(io32.begin(), io32.end());
        fc.clear();
        fo.clear();
    } else {
        fc.resize(m * (m - (m ? 1 : 0)) / 2);
        ic.clear();
        io.clear();
    }
    return true;
}

bool vn_codestream_tile::get_mct_dwt(int32_t stage, int32_t block, vn_multi_dwt_desc& d) {
    counts c;
    if (m_implicit || !query_counts(stage, block, c))
        return false;
    bool rev = false, sym = false, symext = false;
    int32_t levels = 0, cmin = 0, clim = 0, nsteps = 0;
    const float* coefs = nullptr;
    d.active_inputs.assign(size_t(c.block_inputs), 0);
    d.active_outputs.assign(size_t(c.block_outputs), 0);
    const vn_kernel_step* steps = m_tile.get_mct_dwt(stage, block, rev, levels, cmin, clim, nsteps, sym, symext,
                                                     coefs, d.active_inputs.data(), d.active_outputs.data());
    // A null step table, or a step count outside 0..128, is refused.
    if (!steps || nsteps < 0 || nsteps > 128)
        return false;
    d.reversible = rev;
    d.levels = levels;
    d.range_start = cmin;
    d.range_end = clim;
    d.symmetric = sym;
    d.symmetric_extension = symext;
    d.steps.assign(steps, steps + nsteps);
    size_t taps = 0;
    // The coefficient count is the sum of the non-negative tap counts, so steps of 2 and 2 taps
    // need 4 coefficients. A null coefficient pointer with any taps leaves the size short and
    // returns false.
    for (const vn_kernel_step& s : d.steps)
        taps += size_t(std::max(s.taps, 0));
    d.coefficients.assign(coefs, coefs + (coefs ? taps : 0));
    if (d.coefficients.size() != taps)
        return false;
    return true;
}

vnu_tile_component_handle vn_codestream_tile::component(int32_t comp) {
    vnu_tile_component_handle h = m_tile.get_component(comp);
    // A missing component is a codec error, so the component_* queries and create_source below
    // always get an existing handle.
    if (!h.exists())
        vn_raise_error("A multi-component transform reads a code-stream component the tile does not have.");
    return h;
}

bool vn_codestream_tile::component_reversible(int32_t comp) { return component(comp).get_reversible(); }

int32_t vn_codestream_tile::component_bit_depth(int32_t comp, bool extra) { return component(comp).get_bit_depth(extra); }

vnu_point vn_codestream_tile::component_size(int32_t comp) {
    vnu_rect dims;
    // The size comes from the dimensions of the component's resolution as the handle reports it.
    component(comp).get_resolution().get_dims(dims);
    return dims.size;
}

std::unique_ptr<vn_multi_row_source> vn_codestream_tile::create_source(int32_t comp, vnu_sample_pool& pool,
                                                                       bool use_16bit) {
    return vn_create_component_source(component(comp), pool, use_16bit);
}

int32_t vn_codestream_tile::num_outputs() {
    // Outputs follow the same access-mode rule as implicit_stage.
    return m_cs.get_num_components(m_cs.get_internal_state()->access_mode == 0);
}

vnu_point vn_codestream_tile::output_size(int32_t out) {
    vnu_rect r;
    // The region of output `out` is taken within this tile, m_idx.
    m_cs.get_tile_region(m_idx, out, r, m_cs.get_internal_state()->access_mode == 0);
    return r.size;
}

int32_t vn_codestream_tile::output_bit_depth(int32_t out) {
    return m_cs.get_bit_depth(out, m_cs.get_internal_state()->access_mode == 0);
}

bool vn_codestream_tile::output_signed(int32_t out) {
    return m_cs.get_signed(out, m_cs.get_internal_state()->access_mode == 0);
}
