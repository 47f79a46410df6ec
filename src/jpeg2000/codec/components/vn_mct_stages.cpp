// vn_mct_stages.cpp - building and checking multi-component transform
// stages, and marking the components they need.
#include "jpeg2000/codec/components/vn_mct_stages.h"

#include <algorithm>

#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/wavelet/vn_kernel_lookup.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/params/vnu_params.h"

namespace {

// This bounds every component index that range_reader accepts and, plus one, every block's input
// and output count.
constexpr int32_t kMaxIndex = VN_MAX_MCC_COMPONENT_IDX;

[[noreturn]] void stage_missing(int32_t s) {
    vn_raise_error([&](vnu_message& e) {
        e << "Unable to access the description of stage " << s
          << " (starting from 0) in the multi-component transform for some tile (or in the main "
             "header).  Either the `Mstages' attribute contains insufficient entries, or no "
             "`Mstage_blocks' attribute exists with the instance identifier provided by "
             "`Mstages'.";
    });
}

[[noreturn]] void bad_block_size() {
    vn_raise_error("Multi-component transform blocks must each have a strictly positive number of "
                   "inputs and outputs, as identified by the `Mstage_blocks' parameter attribute.");
}

[[noreturn]] void part2_constraints() {
    vn_raise_error("Multi-component transform does not satisfy the constraints imposed by Part 2 "
                   "of the JPEG2000 standard.  The first transform stage must touch every "
                   "codestream image component (no more and no less), while subsequent stages "
                   "must touch every component produced by the previous stage.");
}

// Hands out the component indices of consecutive (first, last) records.
class range_reader {
public:
    // The reader starts with m_pos past m_last, so the first next() reads record 0. Indices then
    // run from first to last of each record in turn. For example, records (0,2) and (5,5) yield 0,
    // 1, 2, 5, and a fifth call is an error when record 2 is missing.
    range_reader(vnu_params* mcc, const char* attr) : m_mcc(mcc), m_attr(attr) {}
    int32_t next() {
        while (m_pos > m_last) {
            // A record is rejected when either field is absent, first is negative, last is below
            // first, or last exceeds kMaxIndex.
            if (!m_mcc->get(m_attr, m_rec, 0, m_pos, true, false) ||
                !m_mcc->get(m_attr, m_rec, 1, m_last, true, false) || m_pos < 0 ||
                m_last < m_pos || m_last > kMaxIndex)
                vn_raise_error([&](vnu_message& e) {
                    e << "Multi-component transform blocks use more components than the `" << m_attr
                      << "' attribute supplies, or it holds an invalid range of component indices.";
                });
            ++m_rec;
        }
        return m_pos++;
    }

private:
    vnu_params* m_mcc;
    const char* m_attr;
    int32_t m_rec = 0;
    int32_t m_pos = 1;
    int32_t m_last = 0;
};

// Returns the field's value, or fallback when the attribute record or field cannot be read.
int32_t get_or(vnu_params* p, const char* name, int32_t rec, int32_t field, int32_t fallback) {
    int32_t v;
    return p->get(name, rec, field, v) ? v : fallback;
}

// An index of 0 or less means no object, as does the absence of an MCT cluster; both return null.
vnu_params* mct_object(vnu_params* root, int32_t tile, int32_t idx) {
    vnu_params* c = root->find_cluster("MCT");
    return (c && idx > 0) ? c->get_object(tile, -1, idx, true) : nullptr;
}

// Reads the transform of a tile's block k.
void read_transform(vn_mct_block& b, vnu_params* root, vnu_params* mcc, int32_t tile, int32_t k,
                    int32_t cmct) {
    // The code treats the five fields as the kind, coefficient object index, offset object index,
    // a value used as the reversible flag or DWT level count, and the DWT canvas origin.
    int32_t f[5];
    for (int i = 0; i < 5; ++i)
        if (!mcc->get("Mstage_xforms", k, i, f[i]))
            vn_raise_error("Unable to access the `Mstage_xforms' record of a multi-component "
                           "transform block; every block needs one.");
    int32_t kind = f[0];
    const int32_t coeff_idx = f[1], offset_idx = f[2];
    // With Cmct 0, a matrix block with a non-zero f[3] becomes VN_MCC_MAT. The change is written
    // back into the record, so later reads see the new kind, and its reversible coefficients go to
    // old_mat_params.
    if (kind == VN_MCC_MATRIX && f[3] != 0 && cmct == 0) {
        kind = VN_MCC_MAT;
        mcc->set("Mstage_xforms", k, 0, VN_MCC_MAT);
    }
    b.kind = kind;
    if (offset_idx != 0) {
        vnu_params* v = mct_object(root, tile, offset_idx);
        int32_t size;
        // The offset vector must have exactly one entry per block output.
        if (!v || !v->get("Mvector_size", 0, 0, size) || size != b.num_outputs)
            vn_raise_error([&](vnu_message& e) {
                e << "Unable to access the offset parameters identified by an `Mstage_xforms' "
                     "parameter attribute.  Specifically, there should be an `Mvector_size' "
                     "attribute, with instance index "
                  << offset_idx << " and value " << b.num_outputs
                  << ", corresponding to the number of output components produced by the "
                     "multi-component transform block in question.";
            });
        b.offset_params = v;
        b.is_null = false;
    }
    const bool matrix = kind == VN_MCC_MATRIX || kind == VN_MCC_MAT;
    // Only irreversible matrix blocks may have different numbers of inputs and outputs.
    if (!(matrix && f[3] == 0) && b.num_inputs != b.num_outputs)
        vn_raise_error("Except for irreversible matrix-based decorrelation transforms, all "
                       "multi-component transform blocks described by the `Mstage_blocks' and "
                       "`Mstage_xforms' parameter attributes must produce exactly one output "
                       "component for each of their input components.");
    if (kind == VN_MCC_DEPENDENCY) {
        b.is_reversible = f[3] != 0;
        const int64_t n = b.num_outputs;
        // The count is the strictly lower triangle, plus the diagonal after the first entry when
        // reversible. For example, n=4 gives 6, or 6 + 3 = 9 if reversible. 64-bit arithmetic
        // keeps large n from overflowing.
        const int64_t count = n * (n - 1) / 2 + (b.is_reversible ? n - 1 : 0);
        if (coeff_idx != 0) {
            vnu_params* t = mct_object(root, tile, coeff_idx);
            int32_t size;
            if (!t || !t->get("Mtriang_size", 0, 0, size) || size != count)
                vn_raise_error([&](vnu_message& e) {
                    e << "Unable to access the matrix parameters identified by an `Mstage_xforms' "
                         "parameter attribute.  Specifically, there should be an `Mtriang_size' "
                         "attribute, with instance index "
                      << coeff_idx << " and value " << int32_t(std::min<int64_t>(count, INT32_MAX))
                      << ", corresponding to the total number of coefficients in the lower "
                         "triangular matrix which describes the dependency transform in question.  "
                         "For irreversible dependency transforms, the matrix should not contain "
                         "any diagonal entries.  For reversible dependency transforms, however, "
                         "all but the first diagonal entries should also be included, as "
                         "normalization factors for the integer predictors.";
                });
            b.triang_params = t;
            b.is_null = false;
        }
    } else if (matrix) {
        b.is_reversible = f[3] != 0;
        // For example, a reversible 3-by-3 block needs 9 + 3 = 12 coefficients, which is M*(M+1).
        const int64_t count = int64_t(b.num_inputs) * b.num_outputs + (b.is_reversible ? b.num_inputs : 0);
        if (coeff_idx != 0) {
            vnu_params* m = mct_object(root, tile, coeff_idx);
            int32_t size;
            if (!m || !m->get("Mmatrix_size", 0, 0, size) || size != count)
                vn_raise_error([&](vnu_message& e) {
                    e << "Unable to access the matrix parameters identified by an `Mstage_xforms' "
                         "parameter attribute.  Specifically, there should be an `Mmatrix_size' "
                         "attribute, with instance index "
                      << coeff_idx << " and value " << int32_t(std::min<int64_t>(count, INT32_MAX))
                      << ", corresponding to the total number of coefficients required to "
                         "describe the irreversible decorrelation transform or reversible SERM "
                         "transform in question -- note that reversible transforms are described "
                         "by M*(M+1) coefficients, where M is the number of input (or output) "
                         "components.";
                });
            (kind == VN_MCC_MAT && b.is_reversible ? b.old_mat_params : b.matrix_params) = m;
            b.is_null = false;
        }
    } else if (kind == VN_MCC_DWT) {
        // Zero or negative levels leave the block as set so far, with num_levels unchanged;
        // vn_mark_needed_components then treats it one-to-one.
        if (f[3] < 1)
            return;
        if (f[3] > 32)
            vn_raise_error("Malformed MCC marker segment encountered.  Invalid component collection "
                           "dimensions, transform type or number of DWT levels.");
        b.num_levels = f[3];
        // The origin field is read as unsigned 32 bits, so it is never negative: -1 becomes
        // 4294967295.
        b.canvas_origin = int64_t(uint32_t(f[4]));
        // A coefficient index above 1 names an ATK kernel, 1 selects W5X3, and 0 or less selects
        // W9X7.
        const vn_kernel_description d =
            coeff_idx > 1 ? vn_lookup_kernel(VNU_KERNEL_ATK, coeff_idx, root, tile)
                          : vn_lookup_kernel(coeff_idx == 1 ? VNU_KERNEL_W5X3 : VNU_KERNEL_W9X7, 0,
                                             root, tile);
        vnu_kernels kernels;
        vn_configure_kernels(kernels, d);
        b.is_null = false;
        b.is_reversible = d.reversible;
        b.steps = d.steps;
        b.coefficients = d.coefficients;
        b.symmetric = d.symmetric;
        b.symmetric_extension = d.symmetric_extension;
        int32_t half;
        kernels.get_filter_taps(VNU_SYNTHESIS_LOW, half, b.low_first, b.low_last);
        kernels.get_filter_taps(VNU_SYNTHESIS_HIGH, half, b.high_first, b.high_last);
        // Reversible kernels are unscaled; irreversible ones divide by the synthesis gains, with
        // an extra factor of one half on the high band.
        b.low_norm = d.reversible ? 1.0f : 1.0f / kernels.get_low_gain();
        b.high_norm = d.reversible ? 1.0f : 0.5f / kernels.get_high_gain();
    }
}

// Folds p into [v, e) by whole-sample symmetric extension.
int64_t fold(int64_t p, int64_t v, int64_t e) {
    // Mirrors p about both ends without repeating the end samples. For v=0, e=5 the span is 4 and
    // the period 8, so p=-1 folds to 1, p=6 to 2, and p=4 stays 4. A range of one sample or none
    // maps everything to v.
    const int64_t span = e - 1 - v;
    if (span <= 0)
        return v;
    const int64_t period = 2 * span;
    int64_t r = (p - v) % period;
    if (r < 0)
        r += period;
    return v + (r > span ? period - r : r);
}

// Rounds x/2 up for either sign: 3 gives 2 and -3 gives -1.
int64_t ceil_half(int64_t x) { return x >= 0 ? (x + 1) / 2 : -((-x) / 2); }

// The inputs of a wavelet block that its needed outputs depend on.
void mark_dwt_inputs(vn_mct_block& b) {
    // Output k sits at canvas position v + k. Each level sends odd positions to inputs taken from
    // the end backwards, and even positions become the next level's band. For example, v=0 and n=5
    // with one level puts positions 3 and 1 on inputs 4 and 3, and low band positions 2, 1 and 0
    // on inputs 2, 1 and 0.
    const int32_t n = b.num_inputs;
    int64_t v = b.canvas_origin, e = v + n;
    // Marks of the current level, indexed from v; never larger than n.
    std::vector<uint8_t> marks(size_t(n), 0), next;
    // Only the first min(num_outputs, n) outputs seed the marks.
    for (int32_t k = 0; k < b.num_outputs && k < n; ++k)
        marks[size_t(k)] = b.stage->outputs[size_t(b.output_indices[size_t(k)])].needed ? 1 : 0;
    int32_t cursor = n - 1;
    // The loop stops early once a level's band is empty, leaving the remaining levels unvisited.
    for (int32_t level = 0; level < b.num_levels && e - v > 0; ++level) {
        const int64_t nv = ceil_half(v), ne = ceil_half(e);
        std::vector<uint8_t> level_marks(size_t(e - v), 0);
        for (int64_t B = v; B < e; ++B) {
            if (!marks[size_t(B - v)])
                continue;
            // A needed sample depends on even positions within the low synthesis taps and odd
            // positions within the high taps. Each position is folded back into [v, e).
            for (int64_t p = B - b.low_last; p <= B - b.low_first; ++p)
                if (!(p & 1))
                    level_marks[size_t(fold(p, v, e) - v)] = 1;
            for (int64_t p = B - b.high_last; p <= B - b.high_first; ++p)
                if (p & 1)
                    level_marks[size_t(fold(p, v, e) - v)] = 1;
        }
        // High-pass samples of this level take the last free inputs.
        int64_t top = e - 1;
        // High-pass positions are the odd ones, so the walk starts at the highest odd position
        // below e.
        if (!(top & 1))
            --top;
        for (int64_t p = top; p >= v && cursor >= 0; p -= 2, --cursor)
            if (level_marks[size_t(p - v)])
                b.input_needed[size_t(cursor)] = 1;
        // The next level's band is [ceil(v/2), ceil(e/2)), and sample m of it is even position 2m
        // of this level.
        next.assign(size_t(ne - nv), 0);
        for (int64_t m = nv; m < ne; ++m)
            next[size_t(m - nv)] = level_marks[size_t(2 * m - v)];
        marks.swap(next);
        v = nv;
        e = ne;
    }
    // The final low band takes the inputs still left below the cursor, again from the top down.
    for (int64_t p = e - 1; p >= v && cursor >= 0; --p, --cursor)
        if (marks[size_t(p - v)])
            b.input_needed[size_t(cursor)] = 1;
}

}  // namespace

// Stages are owned through unique_ptr, so the returned pointer stays valid as the vector grows.
// Each new stage is linked to the previous one both ways, so walks can go forward or backward.
vn_mct_stage* vn_mct_stages::append() {
    auto s = std::make_unique<vn_mct_stage>();
    vn_mct_stage* p = s.get();
    if (!m_stages.empty()) {
        p->prev = m_stages.back().get();
        p->prev->next = p;
    }
    m_stages.push_back(std::move(s));
    return p;
}

// Clears the list first and returns with no stages when a cluster or object is missing or the
// stage count is not positive. Otherwise each stage's blocks are read, wired to components and
// checked. The last stage is then sized to the output components and needed components are marked.
void vn_build_mct_stages(vn_mct_stages& stages, vnu_params* root, int32_t tile_idx,
                         int32_t num_codestream_components, int32_t num_output_components,
                         const vn_mct_output_component* output_components) {
    stages.clear();
    vnu_params* mco_cluster = root ? root->find_cluster("MCO") : nullptr;
    vnu_params* mcc_cluster = root ? root->find_cluster("MCC") : nullptr;
    vnu_params* cod_cluster = root ? root->find_cluster("COD") : nullptr;
    if (!mco_cluster || !mcc_cluster || !cod_cluster)
        return;
    vnu_params* mco = mco_cluster->get_object(tile_idx, -1, 0, true);
    vnu_params* cod = cod_cluster->get_object(tile_idx, -1, 0, true);
    int32_t num_stages = 0;
    if (!mco || !cod || !mco->get("Mnum_stages", 0, 0, num_stages) || num_stages <= 0)
        return;
    // When Cmct is absent it counts as 0.
    const int32_t cmct = get_or(cod, "Cmct", 0, 0, 0);
    // A negative tile index means the main header: no block transforms are read there, but every
    // final output must resolve to a source component.
    const bool in_tile = tile_idx >= 0;

    for (int32_t s = 0; s < num_stages; ++s) {
        int32_t mcc_idx = -1, nin0, nout0;
        vnu_params* mcc = nullptr;
        // A missing or negative Mstages entry leaves mcc null, which is reported as a missing
        // stage.
        if (mco->get("Mstages", s, 0, mcc_idx) && mcc_idx >= 0)
            mcc = mcc_cluster->get_object(tile_idx, -1, mcc_idx, true);
        if (!mcc || !mcc->get("Mstage_collections", 0, 0, nin0) ||
            !mcc->get("Mstage_collections", 0, 1, nout0))
            stage_missing(s);
        vn_mct_stage* stage = stages.append();
        // The readers persist across all blocks of the stage, so consecutive blocks draw
        // consecutive indices from the Mstages input and output lists.
        range_reader inputs(mcc, "Mstage_inputs"), outputs(mcc, "Mstage_outputs");
        // Blocks are read until the first Mstage_collections record that cannot be read.
        for (int32_t k = 0;; ++k) {
            int32_t nin, nout;
            if (!mcc->get("Mstage_collections", k, 0, nin) || !mcc->get("Mstage_collections", k, 1, nout))
                break;
            if (nin < 1 || nout < 1)
                bad_block_size();
            if (nin > kMaxIndex + 1 || nout > kMaxIndex + 1)
                vn_raise_error("Multi-component transform blocks may have at most 16384 inputs "
                               "and outputs.");
            auto blk = std::make_unique<vn_mct_block>();
            vn_mct_block& b = *blk;
            b.stage = stage;
            b.num_inputs = nin;
            b.num_outputs = nout;
            b.input_indices.resize(size_t(nin));
            b.input_needed.assign(size_t(nin), 0);
            b.output_indices.resize(size_t(nout));
            for (int32_t& i : b.input_indices) {
                i = inputs.next();
                // A stage's input count is one past its highest index. For example, indices 0, 1
                // and 4 give 5 inputs, which leaves 2 and 3 unused and fails the Part 2 check
                // below.
                stage->num_inputs = std::max(stage->num_inputs, i + 1);
            }
            for (int32_t& o : b.output_indices) {
                o = outputs.next();
                stage->num_outputs = std::max(stage->num_outputs, o + 1);
            }
            if (in_tile)
                read_transform(b, root, mcc, tile_idx, k, cmct);
            stage->blocks.push_back(std::move(blk));
        }
        vn_mct_stage* prev = stage->prev;
        // The previous stage is grown so that every input index of this stage names one of its
        // outputs; the added outputs start with no block.
        if (prev && prev->num_outputs < stage->num_inputs) {
            prev->num_outputs = stage->num_inputs;
            prev->outputs.resize(size_t(prev->num_outputs));
        }
        stage->outputs.resize(size_t(stage->num_outputs));
        std::vector<uint8_t> used(size_t(stage->num_inputs), 0);
        for (const auto& blk : stage->blocks)
            for (int32_t i : blk->input_indices)
                used[size_t(i)] = 1;

        // Each output records its block and position, and no output may belong to two blocks.
        // Source components come from the previous stage's outputs, or for the first stage
        // directly from codestream components below num_codestream_components.
        for (const auto& blk : stage->blocks) {
            vn_mct_block& b = *blk;
            int32_t found = -1;
            for (int32_t k = 0; k < b.num_outputs; ++k) {
                vn_mct_output& out = stage->outputs[size_t(b.output_indices[size_t(k)])];
                if (out.block)
                    vn_raise_error("Multi-component transform stage contains multiple transform "
                                   "blocks which provide different definitions for the same stage "
                                   "output component.");
                out.block = &b;
                out.block_pos = k;
                // Outputs beyond the block's inputs inherit the most recent found source. For a
                // block whose two inputs have sources 7 and -1, with three outputs, the sources
                // become 7, -1 and 7. The backward pass then fills the -1 with the next later
                // source, giving 7, 7, 7.
                int32_t src = found;
                if (k < b.num_inputs) {
                    const int32_t in = b.input_indices[size_t(k)];
                    if (prev)
                        src = in < prev->num_outputs ? prev->outputs[size_t(in)].source_component : -1;
                    else
                        src = in < num_codestream_components ? in : -1;
                    if (src >= 0)
                        found = src;
                }
                out.source_component = src;
            }
            int32_t later = -1;
            for (int32_t k = b.num_outputs - 1; k >= 0; --k) {
                vn_mct_output& out = stage->outputs[size_t(b.output_indices[size_t(k)])];
                if (out.source_component >= 0)
                    later = out.source_component;
                else
                    out.source_component = later;
            }
        }
        const bool all_used = std::all_of(used.begin(), used.end(), [](uint8_t u) { return u != 0; });
        // Every input index must be used. The first stage must read exactly the codestream
        // components, and a later stage must read at least every output of the stage before it.
        if (!all_used || (!prev && stage->num_inputs != num_codestream_components) ||
            (prev && stage->num_inputs < prev->num_outputs))
            part2_constraints();
    }

    // At least one stage exists here, since num_stages is positive and every pass of the loop
    // appends one.
    vn_mct_stage* last = stages.last();
    if (last->num_outputs > num_output_components)
        vn_raise_error("The last stage of the multi-component transform may not produce more output "
                       "components than the number specified in the CBD marker segment (i.e. the "
                       "`Mcomponents' value).");
    // The last stage is forced to exactly the CBD count, and output_components must hold that many
    // entries.
    last->num_outputs = num_output_components;
    last->outputs.resize(size_t(num_output_components));
    for (int32_t k = 0; k < num_output_components; ++k) {
        vn_mct_output& out = last->outputs[size_t(k)];
        out.precision = output_components[k].precision;
        out.is_signed = output_components[k].is_signed;
        if (!in_tile && out.source_component < 0)
            vn_raise_error("Although not strictly illegal, the present Part-2 codestream contains "
                           "insufficient information to determine the dimensions of all image "
                           "components output by the multi-component transform, based on main "
                           "header marker segments.  The fact that this is not illegal is almost "
                           "certainly an oversight in the development of the Part-2 syntax, but "
                           "Vantle cannot work with such codestreams.");
    }
    // Initially every output with a non-negative apparent index is wanted.
    vn_mark_needed_components(last, output_components, -1, nullptr);
}

// Stages are visited from last to first, because each earlier stage reads the input_map the later
// stage has just built. The last stage takes apparent indices from output_components; an earlier
// stage's output is needed only if the next stage maps that input.
void vn_mark_needed_components(vn_mct_stage* last, const vn_mct_output_component* output_components,
                               int32_t num_wanted, const int32_t* wanted) {
    for (vn_mct_stage* stage = last; stage; stage = stage->prev) {
        stage->num_apparent_outputs = 0;
        for (vn_mct_output& out : stage->outputs)
            out.apparent_to_output = -1;
        for (int32_t k = 0; k < stage->num_outputs; ++k) {
            vn_mct_output& out = stage->outputs[size_t(k)];
            if (stage == last) {
                out.apparent_idx = output_components[k].apparent_idx;
                if (out.apparent_idx >= 0)
                    stage->num_apparent_outputs++;
                // With no list, a negative num_wanted wants every apparent output, and otherwise
                // apparent indices below num_wanted are wanted. With a list, the index must appear
                // among its first num_wanted entries; a negative count wants nothing.
                if (!wanted)
                    out.needed = out.apparent_idx >= 0 && (num_wanted < 0 || out.apparent_idx < num_wanted);
                else
                    out.needed = out.apparent_idx >= 0 &&
                                 std::find(wanted, wanted + std::max(num_wanted, 0), out.apparent_idx) !=
                                     wanted + std::max(num_wanted, 0);
            } else {
                const vn_mct_stage* nx = stage->next;
                out.needed = k < nx->num_inputs && nx->input_map[size_t(k)] >= 0;
                // Needed outputs of earlier stages get consecutive apparent indices, and unneeded
                // ones get -1.
                out.apparent_idx = out.needed ? stage->num_apparent_outputs++ : -1;
            }
        }
        // This builds the inverse map. For apparent indices 1, -1, 0, -1 on outputs 0 to 3,
        // outputs[1].apparent_to_output becomes 0 and outputs[0].apparent_to_output becomes 2.
        // Indices at or beyond num_outputs are skipped.
        for (vn_mct_output& out : stage->outputs)
            if (out.apparent_idx >= 0 && out.apparent_idx < stage->num_outputs)
                stage->outputs[size_t(out.apparent_idx)].apparent_to_output = int32_t(&out - stage->outputs.data());

        std::vector<uint8_t> needed(size_t(stage->num_inputs), 0);
        for (const auto& blk : stage->blocks) {
            vn_mct_block& b = *blk;
            b.num_needed_outputs = 0;
            int32_t last_needed = -1;
            for (int32_t k = 0; k < b.num_outputs; ++k) {
                vn_mct_output& out = stage->outputs[size_t(b.output_indices[size_t(k)])];
                out.needed_pos = out.needed ? b.num_needed_outputs++ : -1;
                if (out.needed)
                    last_needed = k;
            }
            // Flags are reset first, since mark_dwt_inputs only ever sets them.
            std::fill(b.input_needed.begin(), b.input_needed.end(), 0);
            // Every input is needed when a block has as many needed outputs as inputs, or when it
            // holds a matrix, because each matrix output uses all inputs.
            if (b.num_needed_outputs == b.num_inputs || b.matrix_params || b.old_mat_params) {
                std::fill(b.input_needed.begin(), b.input_needed.end(), 1);
            } else if (b.triang_params) {
                // In a triangular dependency, output k uses inputs 0 to k, so inputs are needed up
                // to the last needed output.
                for (int32_t k = 0; k <= last_needed && k < b.num_inputs; ++k)
                    b.input_needed[size_t(k)] = 1;
            } else if (b.kind == VN_MCC_DWT && b.num_levels > 0) {
                mark_dwt_inputs(b);
            } else {
                // Any other block, including one with no transform or zero DWT levels, is treated
                // one-to-one: input k is needed when output k is.
                for (int32_t k = 0; k < b.num_outputs && k < b.num_inputs; ++k)
                    if (stage->outputs[size_t(b.output_indices[size_t(k)])].needed)
                        b.input_needed[size_t(k)] = 1;
            }
            b.num_needed_inputs = 0;
            for (int32_t k = 0; k < b.num_inputs; ++k)
                if (b.input_needed[size_t(k)]) {
                    b.num_needed_inputs++;
                    needed[size_t(b.input_indices[size_t(k)])] = 1;
                }
        }
        // Needed stage inputs are numbered consecutively and the rest get -1. For example, needed
        // inputs 0, 2 and 3 give the map 0, -1, 1, 2 and three required inputs.
        stage->input_map.assign(size_t(stage->num_inputs), -1);
        stage->num_required_inputs = 0;
        for (int32_t i = 0; i < stage->num_inputs; ++i)
            if (needed[size_t(i)])
                stage->input_map[size_t(i)] = stage->num_required_inputs++;
    }
}
