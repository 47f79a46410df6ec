// vn_fake_multi_tile.h - a tile for multi-component synthesis tests: the
// test writes its stages, blocks and components as plain tables, and the
// component rows come from functions of (row, column), so expected outputs
// can be computed directly. Counts the rows each source delivered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "jpeg2000/codec/components/vn_multi_tile.h"

struct vn_fake_block {
    enum kind_t { null_block, matrix, rxform, dependency, dwt } kind = null_block;
    std::vector<int32_t> in_pos, out_pos;
    std::vector<float> float_offsets;
    std::vector<int64_t> int_offsets;
    std::vector<float> matrix_coefs;   // matrix
    std::vector<int32_t> int_coefs;    // rxform, reversible dependency
    std::vector<int32_t> active;       // rxform, dependency
    bool reversible = false;           // dependency
    std::vector<float> dep_float_coefs, dep_float_offsets;
    std::vector<int64_t> dep_int_offsets;
    vn_multi_dwt_desc dwt_desc;  // dwt
};

struct vn_fake_stage {
    int32_t inputs = 0, outputs = 0;
    std::vector<int32_t> stage_input_indices;
    std::vector<vn_fake_block> blocks;
};

struct vn_fake_component {
    bool reversible = true;
    int32_t depth = 8;
    int32_t extra_bits = 0;
    int32_t rows = 4, cols = 5;
    // Reversible components: the centred integer sample; irreversible ones:
    // the nominal value in -0.5 .. 0.5.
    std::function<double(int32_t, int32_t)> value;
};

struct vn_fake_output {
    int32_t rows = 4, cols = 5, depth = 8;
    bool is_signed = false;
};

class vn_fake_multi_tile : public vn_multi_tile {
public:
    bool colour = false;
    std::vector<vn_fake_stage> stages;
    std::vector<vn_fake_component> comps;
    std::vector<vn_fake_output> outs;
    std::vector<int32_t> rows_fetched;  // per code-stream component
    std::vector<int32_t> fetch_calls;   // per code-stream component: stripes pulled

    // A tile without transform: one null block carrying the level shift,
    // the colour components first when `colour`.
    static vn_fake_multi_tile plain(std::vector<vn_fake_component> comps, std::vector<vn_fake_output> outs,
                                    bool colour = false);

    bool uses_colour_transform() override { return colour; }
    bool describe_mct_block(int32_t stage, int32_t block, vn_multi_block_desc& desc) override;
    bool get_mct_matrix(int32_t stage, int32_t block, std::vector<float>& coefs) override;
    bool get_mct_rxform(int32_t stage, int32_t block, std::vector<int32_t>& coefs,
                        std::vector<int32_t>& active_outputs) override;
    bool get_mct_dependency(int32_t stage, int32_t block, bool& reversible, std::vector<float>& float_coefs,
                            std::vector<float>& float_offsets, std::vector<int32_t>& int_coefs,
                            std::vector<int64_t>& int_offsets, std::vector<int32_t>& active_outputs) override;
    bool get_mct_dwt(int32_t stage, int32_t block, vn_multi_dwt_desc& desc) override {
        const vn_fake_block* b = find(stage, block, vn_fake_block::dwt);
        if (b)
            desc = b->dwt_desc;
        return b != nullptr;
    }
    bool component_reversible(int32_t comp) override { return comps[size_t(comp)].reversible; }
    int32_t component_bit_depth(int32_t comp, bool extra) override {
        return comps[size_t(comp)].depth + (extra ? comps[size_t(comp)].extra_bits : 0);
    }
    vnu_point component_size(int32_t comp) override {
        return vnu_point(comps[size_t(comp)].rows, comps[size_t(comp)].cols);
    }
    std::unique_ptr<vn_multi_row_source> create_source(int32_t comp, vnu_sample_pool& pool, bool use_16bit) override;
    int32_t num_outputs() override { return int32_t(outs.size()); }
    vnu_point output_size(int32_t out) override { return vnu_point(outs[size_t(out)].rows, outs[size_t(out)].cols); }
    int32_t output_bit_depth(int32_t out) override { return outs[size_t(out)].depth; }
    bool output_signed(int32_t out) override { return outs[size_t(out)].is_signed; }

private:
    const vn_fake_block* find(int32_t stage, int32_t block, vn_fake_block::kind_t kind) const;
};

// Sample k of a line as a number: integers as they are, fixed point and
// float as nominal values.
double vn_fake_line_value(const vnu_line_buffer& line, int32_t k);
