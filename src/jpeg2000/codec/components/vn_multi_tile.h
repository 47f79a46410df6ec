// vn_multi_tile.h - what a tile's multi-component synthesis engine asks of
// the tile: the blocks of its transform stages (or the single implicit stage
// of a tile without one), the geometry and coding of its components, and a
// row source per code-stream component. The code-stream's tiles answer
// through an adapter; tests answer with hand-made networks and fake rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/wavelet/vnu_kernels.h"
#include "jpeg2000/codec/codestream/vnu_geometry.h"
#include "jpeg2000/codec/engine/vnu_sample_pool.h"


// One block of one stage, as the tile describes it.
struct vn_multi_block_desc {
    int32_t stage_inputs = 0;   // stage inputs in use
    int32_t stage_outputs = 0;  // visible stage outputs
    std::vector<int32_t> input_pos;            // per used block input: its entry in the input collection
    std::vector<int32_t> output_pos;           // per needed block output: its entry in the output collection
    std::vector<float> float_offsets;          // per needed output
    std::vector<int64_t> int_offsets;          // per needed output
    std::vector<int32_t> stage_input_indices;  // stage 0: the code-stream component of each input entry
};

// An inverse wavelet transform across components: its kernel as lifting
// steps, its levels and its range on the component axis; the block's inputs
// and outputs in use by their index in the block.
struct vn_multi_dwt_desc {
    bool reversible = false;
    int32_t levels = 0;
    int64_t range_start = 0, range_end = 0;
    bool symmetric = false, symmetric_extension = false;
    std::vector<vn_kernel_step> steps;
    std::vector<float> coefficients;  // each step's taps in turn
    std::vector<int32_t> active_inputs, active_outputs;
};

// Rows of one code-stream component of the tile, top to bottom.
class vn_multi_row_source {
public:
    virtual ~vn_multi_row_source() = default;
    // Called once the tile's pool holds its block.
    virtual void begin_pulling() = 0;
    // Writes the next row into `line` (the caller's width and form).
    virtual void fetch_line(vnu_line_buffer& line) = 0;
};

class vn_multi_tile {
public:
    virtual ~vn_multi_tile() = default;

    virtual bool uses_colour_transform() = 0;
    virtual bool describe_mct_block(int32_t stage, int32_t block, vn_multi_block_desc& desc) = 0;
    virtual bool get_mct_matrix(int32_t stage, int32_t block, std::vector<float>& coefs) = 0;
    virtual bool get_mct_rxform(int32_t stage, int32_t block, std::vector<int32_t>& coefs,
                                std::vector<int32_t>& active_outputs) = 0;
    virtual bool get_mct_dependency(int32_t stage, int32_t block, bool& reversible, std::vector<float>& float_coefs,
                                    std::vector<float>& float_offsets, std::vector<int32_t>& int_coefs,
                                    std::vector<int64_t>& int_offsets, std::vector<int32_t>& active_outputs) = 0;
    virtual bool get_mct_dwt(int32_t stage, int32_t block, vn_multi_dwt_desc& desc) = 0;

    // Code-stream components (by code-stream index).
    virtual bool component_reversible(int32_t comp) = 0;
    // Bit depth, with the engine's extra internal bits when asked.
    virtual int32_t component_bit_depth(int32_t comp, bool with_extra_bits) = 0;
    // Rows (y) and columns (x) of the component's highest resolution.
    virtual vnu_point component_size(int32_t comp) = 0;
    virtual std::unique_ptr<vn_multi_row_source> create_source(int32_t comp, vnu_sample_pool& pool,
                                                               bool use_16bit) = 0;

    // Output components (by apparent index).
    virtual int32_t num_outputs() = 0;
    virtual vnu_point output_size(int32_t out) = 0;
    virtual int32_t output_bit_depth(int32_t out) = 0;
    virtual bool output_signed(int32_t out) = 0;
};
