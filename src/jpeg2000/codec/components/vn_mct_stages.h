// vn_mct_stages.h - the chain of multi-component transform stages that a
// code-stream's MCO, MCC and MCT parameters describe, from the stage that
// takes the code-stream components to the one that yields the output
// components. Building the chain checks the structural rules of the
// multi-component transform; marking works out which code-stream components
// (and which stage inputs on the way) are needed for the output components a
// caller wants, including the inputs reached through wavelet blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/wavelet/vnu_kernels.h"

class vnu_params;
struct vn_mct_block;
struct vn_mct_stage;

// What the stages need of one output component of the code-stream.
struct vn_mct_output_component {
    int32_t precision = 8;
    bool is_signed = false;
    int32_t apparent_idx = -1;  // -1 when hidden from the caller
};

struct vn_mct_output {
    int32_t precision = 0;
    bool is_signed = false;
    int32_t source_component = -1;  // code-stream component giving the dimensions
    int32_t apparent_idx = -1;
    int32_t apparent_to_output = -1;  // in entry a: the output whose apparent index is a
    vn_mct_block* block = nullptr;
    int32_t block_pos = -1;
    int32_t needed_pos = -1;
    bool needed = false;
};

struct vn_mct_block {
    vn_mct_stage* stage = nullptr;
    int32_t num_inputs = 0;
    int32_t num_needed_inputs = 0;
    std::vector<int32_t> input_indices;  // stage inputs
    std::vector<uint8_t> input_needed;
    int32_t num_outputs = 0;
    int32_t num_needed_outputs = 0;
    std::vector<int32_t> output_indices;  // stage outputs

    int32_t kind = -1;  // transform kind of the MCC record; -1 in the main header
    bool is_null = true;
    bool is_reversible = false;
    vnu_params* offset_params = nullptr;   // "Mvector_size"/"Mvector_coeffs"
    vnu_params* matrix_params = nullptr;   // "Mmatrix_size"/"Mmatrix_coeffs"
    vnu_params* old_mat_params = nullptr;  // reversible matrix, legacy organisation
    vnu_params* triang_params = nullptr;   // "Mtriang_size"/"Mtriang_coeffs"

    // Wavelet blocks.
    int32_t num_levels = 0;
    int64_t canvas_origin = 0;  // 32-bit unsigned in the code-stream
    std::vector<vn_kernel_step> steps;
    std::vector<float> coefficients;  // each step's taps in turn
    bool symmetric = false;
    bool symmetric_extension = false;
    int32_t low_first = 0, low_last = 0;    // synthesis low-pass support
    int32_t high_first = 0, high_last = 0;  // synthesis high-pass support
    float low_norm = 1.0f, high_norm = 1.0f;
};

struct vn_mct_stage {
    int32_t num_inputs = 0;
    int32_t num_required_inputs = 0;
    std::vector<int32_t> input_map;  // position among the needed inputs, or -1
    int32_t num_outputs = 0;
    int32_t num_apparent_outputs = 0;
    std::vector<vn_mct_output> outputs;
    std::vector<std::unique_ptr<vn_mct_block>> blocks;
    vn_mct_stage* prev = nullptr;
    vn_mct_stage* next = nullptr;
};

// A stage list and its owner.
class vn_mct_stages {
public:
    bool empty() const { return m_stages.empty(); }
    vn_mct_stage* first() const { return m_stages.empty() ? nullptr : m_stages.front().get(); }
    vn_mct_stage* last() const { return m_stages.empty() ? nullptr : m_stages.back().get(); }
    int32_t size() const { return int32_t(m_stages.size()); }
    vn_mct_stage* append();
    void clear() { m_stages.clear(); }

private:
    std::vector<std::unique_ptr<vn_mct_stage>> m_stages;
};

// Builds the stages of the main header (tile_idx -1) or of a tile, replacing
// what `stages` held, and marks every visible output as needed. Without MCO
// stages or a coding-style object there are no stages. Code-stream
// component c gives the dimensions of outputs derived from it.
void vn_build_mct_stages(vn_mct_stages& stages, vnu_params* root, int32_t tile_idx,
                         int32_t num_codestream_components, int32_t num_output_components,
                         const vn_mct_output_component* output_components);

// Marks the needed outputs, blocks and inputs from the last stage back.
// Without a list, every visible output is needed (those whose apparent index
// is below num_wanted, when num_wanted >= 0); with one, exactly the listed
// apparent indices (num_wanted of them).
void vn_mark_needed_components(vn_mct_stage* last, const vn_mct_output_component* output_components,
                               int32_t num_wanted, const int32_t* wanted);
