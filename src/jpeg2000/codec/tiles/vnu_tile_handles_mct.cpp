// vnu_tile_handles_mct.cpp - the tile handle's multi-component transform
// queries: what each block of each stage does, read from the tile's stage
// list, or from one implicit stage over the plain components (colour
// transform first) when the code-stream has no transform or is read as
// code-stream components. A query answers false whenever the parameters
// lack a coefficient it would have to hand out.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/params/vnu_params.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"

namespace {

// Rounds half up (2.5 gives 3, -2.5 gives -2) and clamps to the int32_t range; a NaN fails both
// bounds and gives INT32_MIN.
int32_t round_int(float v) {
    const double r = std::floor(double(v) + 0.5);
    if (!(r >= double(INT32_MIN) && r <= double(INT32_MAX)))
        return r > 0 ? INT32_MAX : INT32_MIN;
    return int32_t(r);
}

// The block'th block of the stage with a needed output, or nullptr.
const vn_mct_block* find_block(const vn_tile_state& t, int32_t stage_idx, int32_t block_idx,
                               const vn_mct_stage** stage_out = nullptr) {
    if (stage_idx < 0 || block_idx < 0)
        return nullptr;
    // Stages are counted from the head of the tile's list; a stage index past its end gives
    // nullptr.
    const vn_mct_stage* s = t.mct_stages.first();
    for (int32_t i = 0; s && i < stage_idx; ++i)
        s = s->next;
    if (!s)
        return nullptr;
    if (stage_out)
        *stage_out = s;
    // n counts only blocks with needed outputs, so with blocks needing 0, 2 and 1 outputs,
    // block_idx 1 names the third block; stage_out is still set when no block matches.
    int32_t n = 0;
    for (const auto& b : s->blocks) {
        if (b->num_needed_outputs <= 0)
            continue;
        if (n++ == block_idx)
            return b.get();
    }
    return nullptr;
}

// The stage list is used only when the tile has stages and the code-stream's access mode is 0;
// otherwise the queries use the implicit stage or answer false.
bool uses_stage_list(const vn_tile_state& t) {
    return !t.mct_stages.empty() && t.cs->access_mode == 0;
}

// Offset of block output n (the last value stands for missing ones).
bool offset_of(const vn_mct_block& b, int32_t n, float& v) {
    // Zero, with true, when the block has no offset parameters or has triangular parameters, whose
    // offsets get_mct_dependency reads itself.
    v = 0.0f;
    if (!b.offset_params || b.triang_params)
        return true;
    return b.offset_params->get("Mvector_coeffs", n, 0, v);
}

}  // namespace

bool vnu_tile_handle::describe_mct_block(int32_t stage, int32_t block, int32_t& stage_inputs,
                                         int32_t& stage_outputs, int32_t& block_inputs,
                                         int32_t& block_outputs, int32_t* input_positions,
                                         int32_t* output_positions, float* float_offsets,
                                         int32_t* int_offsets,
                                         int32_t* stage_input_indices) const {
    // The handle must not be empty: its state and the code-stream state are dereferenced without a
    // check.
    const vn_tile_state& t = *m_state;
    const vn_codestream_state& st = *t.cs;
    if (uses_stage_list(t)) {
        const vn_mct_stage* s = nullptr;
        const vn_mct_block* b = find_block(t, stage, block, &s);
        if (!b)
            return false;
        // Check the offsets first so a failed query writes nothing.
        for (int32_t n = 0; n < b->num_outputs; ++n) {
            float v;
            if (!offset_of(*b, n, v))
                return false;
        }
        stage_inputs = s->num_required_inputs;
        stage_outputs = s->num_apparent_outputs;
        block_inputs = b->num_needed_inputs;
        block_outputs = b->num_needed_outputs;
        // Stage inputs whose input_map entry is negative are skipped, so the list holds, in order,
        // the indices of the mapped inputs.
        if (stage_input_indices)
            for (int32_t i = 0, k = 0; i < s->num_inputs; ++i)
                if (s->input_map[size_t(i)] >= 0)
                    stage_input_indices[k++] = i;
        // For each needed block input, the stage-input position its input_map entry gives; k
        // advances only on needed inputs, so the array needs block_inputs entries.
        if (input_positions)
            for (int32_t n = 0, k = 0; n < b->num_inputs; ++n)
                if (b->input_needed[size_t(n)])
                    input_positions[k++] = s->input_map[size_t(b->input_indices[size_t(n)])];
        // k counts only needed outputs while n runs over all block outputs, so each needed output
        // gets the offset of its own block position n.
        for (int32_t n = 0, k = 0; n < b->num_outputs; ++n) {
            const vn_mct_output& o = s->outputs[size_t(b->output_indices[size_t(n)])];
            if (!o.needed)
                continue;
            float v;
            offset_of(*b, n, v);
            if (output_positions)
                output_positions[k] = o.apparent_idx;
            if (float_offsets)
                float_offsets[k] = v;
            if (int_offsets)
                int_offsets[k] = round_int(v);
            ++k;
        }
        return true;
    }

    // One implicit stage over the plain components.
    if (stage != 0 || block != 0)
        return false;
    // Access mode 0 reads output components, so the stage is as wide as the visible outputs;
    // otherwise as the visible code-stream components.
    const bool outputs = st.access_mode == 0;
    const int32_t n = outputs ? st.num_visible_outputs : st.num_visible_comps;
    auto wanted = [&](int32_t k) {
        return k < int32_t(st.outputs.size()) && st.outputs[size_t(k)].apparent_idx >= 0;
    };
    // With outputs, the colour transform counts only if one of the first three outputs is visible.
    bool ycc = uses_colour_transform();
    if (ycc && outputs)
        ycc = wanted(0) || wanted(1) || wanted(2);
    stage_inputs = stage_outputs = block_inputs = block_outputs = n;
    // Each of the first three outputs that is not visible adds a stage input, since the colour
    // transform still needs all three; e.g. with only outputs 0 and 2 visible, n is 2 and
    // stage_inputs is 3.
    if (ycc && outputs)
        for (int32_t k = 0; k < 3; ++k)
            stage_inputs += !wanted(k);
    // Level shifts first, so that a failed query writes nothing.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = outputs ? st.outputs[size_t(i)].from_apparent
                                  : st.comps[size_t(i)].from_apparent;
        const int32_t precision =
            outputs ? st.outputs[size_t(k)].precision : st.comps[size_t(k)].precision;
        const bool is_signed =
            outputs ? st.outputs[size_t(k)].is_signed : st.comps[size_t(k)].is_signed;
        // Unsigned samples are shifted by half their range, e.g. precision 8 gives 128; signed
        // samples and precisions below 1 get no shift.
        const int64_t shift = (is_signed || precision < 1) ? 0 : int64_t(1) << (precision - 1);
        // Only the integer form is limited; float offsets take any shift.
        if (int_offsets && shift > INT32_MAX)
            vn_raise_error("Component level shifts of samples with more than 32 bits cannot be "
                           "given as integers.");
        if (float_offsets)
            float_offsets[i] = float(shift);
        if (int_offsets)
            int_offsets[i] = int32_t(shift);
        if (output_positions)
            output_positions[i] = i;
    }
    // With the colour transform, positions 0 to 2 are kept for its three inputs and all other
    // inputs take positions from 3 upwards.
    int32_t next = ycc ? 3 : 0;
    if (outputs) {
        if (ycc && stage_input_indices)
            for (int32_t k = 0; k < 3; ++k)
                stage_input_indices[k] = k;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t k = st.outputs[size_t(i)].from_apparent;
            // A code-stream component below 3 keeps its own position; e.g. visible outputs from
            // components 0, 2 and 3 take positions 0, 2 and 3, while position 1 was filled with
            // component 1 above.
            const int32_t pos = (ycc && k < 3) ? k : next++;
            if (stage_input_indices)
                stage_input_indices[pos] = k;
            if (input_positions)
                input_positions[i] = pos;
        }
    } else {
        // Here stage_inputs equals n; input i goes to position c when colour-transform component c
        // appears as i, otherwise to the next free position.
        for (int32_t i = 0; i < stage_inputs; ++i) {
            int32_t pos = -1;
            for (int32_t c = 0; ycc && c < 3; ++c)
                if (st.comps[size_t(c)].apparent_idx == i)
                    pos = c;
            if (pos < 0)
                pos = next++;
            if (stage_input_indices)
                stage_input_indices[pos] = i;
            if (input_positions)
                input_positions[i] = pos;
        }
    }
    return true;
}

bool vnu_tile_handle::get_mct_matrix(int32_t stage, int32_t block, float* coefficients) const {
    const vn_tile_state& t = *m_state;
    if (!uses_stage_list(t))
        return false;
    const vn_mct_block* b = find_block(t, stage, block);
    if (!b || b->is_null || b->is_reversible || !b->matrix_params)
        return false;
    // Coefficients are gathered first, so a failed read leaves the caller's array untouched.
    std::vector<float> out;
    for (int32_t o = 0; o < b->num_outputs; ++o) {
        const vn_mct_stage& s = *b->stage;
        if (!s.outputs[size_t(b->output_indices[size_t(o)])].needed)
            continue;
        for (int32_t i = 0; i < b->num_inputs; ++i) {
            if (!b->input_needed[size_t(i)])
                continue;
            float v;
            // Mmatrix_coeffs is read row-major, num_outputs rows of num_inputs, keeping only
            // needed rows and columns; the result is needed outputs by needed inputs, row by row.
            if (!b->matrix_params->get("Mmatrix_coeffs", o * b->num_inputs + i, 0, v, true, false))
                return false;
            out.push_back(v);
        }
    }
    if (coefficients)
        std::copy(out.begin(), out.end(), coefficients);
    return true;
}

namespace {

// Lists the block-relative indices of the outputs their stage marks needed; nothing is written
// when active is null.
void active_outputs_of(const vn_mct_block& b, int32_t* active) {
    if (!active)
        return;
    for (int32_t o = 0, k = 0; o < b.num_outputs; ++o)
        if (b.stage->outputs[size_t(b.output_indices[size_t(o)])].needed)
            active[k++] = o;
}

}  // namespace

bool vnu_tile_handle::get_mct_rxform(int32_t stage, int32_t block, int32_t* coefficients,
                                     int32_t* active_outputs) const {
    const vn_tile_state& t = *m_state;
    if (!uses_stage_list(t))
        return false;
    const vn_mct_block* b = find_block(t, stage, block);
    if (!b || b->is_null || !b->is_reversible || !(b->old_mat_params || b->matrix_params))
        return false;
    // The integer transform takes an m by m+1 array, so m=3 reads 12 coefficients into a row-major
    // result of 3 rows of 4.
    const int32_t m = b->num_needed_inputs;
    std::vector<int32_t> out(size_t(m) * size_t(m + 1));
    for (int32_t r = 0; r < m; ++r)
        for (int32_t j = 0; j <= m; ++j) {
            float v;
            // Old matrix parameters are stored row by row with m+1 per row; otherwise the matrix
            // parameters are read column by column (index j*m + r); each value is rounded.
            const bool ok = b->old_mat_params
                                ? b->old_mat_params->get("Mmatrix_coeffs", r * (m + 1) + j, 0, v,
                                                         true, false)
                                : b->matrix_params->get("Mmatrix_coeffs", j * m + r, 0, v, true,
                                                        false);
            if (!ok)
                return false;
            out[size_t(r) * size_t(m + 1) + size_t(j)] = round_int(v);
        }
    if (coefficients)
        std::copy(out.begin(), out.end(), coefficients);
    active_outputs_of(*b, active_outputs);
    return true;
}

bool vnu_tile_handle::get_mct_dependency(int32_t stage, int32_t block, bool& is_reversible,
                                         float* float_coeffs, float* float_offsets,
                                         int32_t* int_coeffs, int32_t* int_offsets,
                                         int32_t* active_outputs) const {
    const vn_tile_state& t = *m_state;
    if (!uses_stage_list(t))
        return false;
    const vn_mct_block* b = find_block(t, stage, block);
    if (!b || b->is_null || !b->triang_params)
        return false;
    const int32_t m = b->num_needed_inputs;
    // Reversible blocks take m(m+1)/2 - 1 coefficients and irreversible ones m(m-1)/2, e.g. 5 and
    // 3 for m=3; a negative count makes an empty vector and no reads.
    const int64_t count = b->is_reversible ? int64_t(m) * (m + 1) / 2 - 1 : int64_t(m) * (m - 1) / 2;
    std::vector<float> coeffs(size_t(std::max<int64_t>(count, 0)));
    for (int64_t n = 0; n < count; ++n)
        if (!b->triang_params->get("Mtriang_coeffs", int32_t(n), 0, coeffs[size_t(n)], true, false))
            return false;
    // Offsets stay zero when the block has no offset parameters; all reads finish before any
    // output is written.
    std::vector<float> offsets(size_t(m), 0.0f);
    for (int32_t n = 0; n < m && b->offset_params; ++n)
        if (!b->offset_params->get("Mvector_coeffs", n, 0, offsets[size_t(n)]))
            return false;
    is_reversible = b->is_reversible;
    for (size_t n = 0; n < coeffs.size(); ++n) {
        if (float_coeffs)
            float_coeffs[n] = coeffs[n];
        if (int_coeffs)
            int_coeffs[n] = round_int(coeffs[n]);
    }
    for (size_t n = 0; n < offsets.size(); ++n) {
        if (float_offsets)
            float_offsets[n] = offsets[n];
        if (int_offsets)
            int_offsets[n] = round_int(offsets[n]);
    }
    active_outputs_of(*b, active_outputs);
    return true;
}

const vn_kernel_step* vnu_tile_handle::get_mct_dwt(int32_t stage, int32_t block,
                                                   bool& is_reversible, int32_t& num_levels,
                                                   int32_t& canvas_min, int32_t& canvas_lim,
                                                   int32_t& num_steps, bool& symmetric,
                                                   bool& symmetric_extension,
                                                   const float*& coefficients,
                                                   int32_t* active_inputs,
                                                   int32_t* active_outputs) const {
    const vn_tile_state& t = *m_state;
    if (!uses_stage_list(t))
        return nullptr;
    const vn_mct_block* b = find_block(t, stage, block);
    // Only non-null blocks with lifting steps and at least one level describe a transform here.
    if (!b || b->is_null || b->steps.empty() || b->num_levels < 1)
        return nullptr;
    is_reversible = b->is_reversible;
    num_levels = b->num_levels;
    // The origin is a 32-bit unsigned field; the range keeps its low bits.
    canvas_min = int32_t(uint32_t(uint64_t(b->canvas_origin)));
    canvas_lim = int32_t(uint32_t(uint64_t(b->canvas_origin + b->num_inputs)));
    num_steps = int32_t(b->steps.size());
    symmetric = b->symmetric;
    symmetric_extension = b->symmetric_extension;
    // The returned step and coefficient pointers refer to the block's own storage.
    coefficients = b->coefficients.data();
    if (active_inputs)
        for (int32_t i = 0, k = 0; i < b->num_inputs; ++i)
            if (b->input_needed[size_t(i)])
                active_inputs[k++] = i;
    active_outputs_of(*b, active_outputs);
    return b->steps.data();
}
