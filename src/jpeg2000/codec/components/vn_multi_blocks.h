// vn_multi_blocks.h - the transform blocks of a tile's multi-component
// network: each turns the rows of some lines of one collection into the rows
// of its own output lines in the next. Kinds: null (outputs copy inputs; the
// engine handles those itself), irreversible matrix, reversible
// decorrelation, dependency (reversible or not) and the inverse wavelet
// transform across components.
//
// Sums are formed in 64 bits and stored with saturation; quantised
// coefficients come from finite factors only (a NaN or infinite factor is a
// codec error), so no declared coefficient can make a loop run away, a
// shift exceed the word or a sum wrap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/wavelet/vn_lifting.h"
#include "jpeg2000/codec/components/vn_multi_line.h"
#include "jpeg2000/codec/components/vn_multi_tile.h"

class vn_multi_block {
public:
    virtual ~vn_multi_block() = default;

    // Links the block into the network: its inputs from `in` by the
    // description's positions, its outputs into `out`.
    virtual void initialise(int32_t stage, int32_t block, vn_multi_tile& tile, const vn_multi_block_desc& desc,
                            vn_multi_collection& in, vn_multi_collection& out);
    virtual void normalise() {}
    virtual bool propagate_precision(bool inputs_lack, bool outputs_lack) {
        (void)inputs_lack;
        (void)outputs_lack;
        return false;
    }
    // One row of every output from the held input rows.
    virtual void apply() {}

    bool is_null = true;
    int32_t num_outputs = 0;
    std::unique_ptr<vn_multi_line[]> outputs;
    int32_t num_inputs = 0;
    std::vector<vn_multi_line*> inputs;  // null = absent
    int32_t input_cursor = 0;
    int32_t outstanding = 0;

protected:
    void make_outputs(int32_t n, const vn_multi_block_desc& desc, vn_multi_collection& out);
    void take_inputs(int32_t n, const vn_multi_block_desc& desc, vn_multi_collection& in);
    // Every present input and every output gets 32-bit lines.
    void widen_all();
};

// Irreversible matrix: out_k = offset_k + sum_j w(k, j) in_j.
class vn_multi_matrix_block : public vn_multi_block {
public:
    void initialise(int32_t stage, int32_t block, vn_multi_tile& tile, const vn_multi_block_desc& desc,
                    vn_multi_collection& in, vn_multi_collection& out) override;
    void normalise() override;
    void apply() override;

    // Direct set-up for tests and for the engine: coefficients row by row
    // (num_outputs rows of num_inputs).
    std::vector<float> coefs;
    std::vector<int16_t> coefs16;
    int32_t shift = -1;  // S; -1 until quantised

private:
    void quantise();
};

// Reversible decorrelation: n + 1 lifting-like update steps with integer
// coefficients, n rows of n + 1.
class vn_multi_rxform_block : public vn_multi_block {
public:
    void initialise(int32_t stage, int32_t block, vn_multi_tile& tile, const vn_multi_block_desc& desc,
                    vn_multi_collection& in, vn_multi_collection& out) override;
    void apply() override;

    std::vector<int32_t> coefs;
};

// Dependency (prediction) transform over a lower-triangular matrix.
class vn_multi_dependency_block : public vn_multi_block {
public:
    void initialise(int32_t stage, int32_t block, vn_multi_tile& tile, const vn_multi_block_desc& desc,
                    vn_multi_collection& in, vn_multi_collection& out) override;
    void normalise() override;
    void apply() override;

    bool reversible = false;
    // n x n, row by row.
    std::vector<int32_t> int_matrix;
    std::vector<int64_t> int_offsets;
    std::vector<float> float_matrix;
    std::vector<float> float_offsets;
    std::vector<int16_t> coefs16;
    int32_t shift = -1;

private:
    void quantise();
};

// Inverse wavelet transform across the component axis. Level l works on
// the positions of its range; position p of level l is the block output at
// position p << l of the finest range, so every level lifts the output lines
// in place. Inputs feed the coarsest level's low positions, then every
// level's high positions from the coarsest to the finest.
class vn_multi_dwt_block : public vn_multi_block {
public:
    void initialise(int32_t stage, int32_t block, vn_multi_tile& tile, const vn_multi_block_desc& desc,
                    vn_multi_collection& in, vn_multi_collection& out) override;
    bool propagate_precision(bool inputs_lack, bool outputs_lack) override;
    void normalise() override;
    void apply() override;

    struct level {
        int64_t first = 0, end = 0;  // positions [first, end) of this level
        double low_gain = 1.0, high_gain = 1.0;
    };
    struct slot {
        int32_t level = 0;
        int64_t position = 0;  // on its level
        vn_multi_line* input = nullptr;
    };

    bool reversible = false;
    bool symmetric_extension = false;
    int64_t origin = 0;
    std::vector<level> levels;  // finest first
    std::vector<slot> slots;    // one per block input
    std::vector<vn_lifting_step> steps;
    std::vector<float> float_coefs;
    std::vector<int32_t> int_coefs;

private:
    vn_multi_line& line_at(int32_t lv, int64_t p) { return outputs[p * (int64_t(1) << lv) - origin]; }
    void lift_level(int32_t lv);
};

// 2^D for a positive power of two d (D >= 0), else -1.
int32_t vn_power_of_two_exponent(int64_t d);

// S and the 16-bit coefficients for the largest magnitude M of `coefs`
// (zero entries stay zero): doublings until M x 2^S > 16383, 0 when M is
// already above it, M at least 0.00001. A non-finite factor is a codec error.
int32_t vn_quantise_coefficients(const float* coefs, int32_t count, int16_t* out);
