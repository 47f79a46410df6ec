// vn_fake_multi_tile.cpp - the table-driven tile of the synthesis tests.
#include "support/jpeg2000/vn_fake_multi_tile.h"

#include <cmath>

namespace {

// Serves a multi-component tile from plain tables: each override reads the stages, blocks,
// components and outputs straight from the public vectors, and the rows of each code-stream
// component come from a fake_source that evaluates that component's value function at (row,
// column). create_source sizes the per-component counters and gives the source references into
// them, so rows_fetched and fetch_calls grow as the synthesis pulls lines. plain builds one stage
// holding one null block that maps input i to output i and carries the level shift as offsets.
// vn_fake_line_value reads a line back with the same scaling the source used to write it.
class fake_source : public vn_multi_row_source {
public:
    fake_source(const vn_fake_component& c, int32_t& rows, int32_t& calls) : m_c(c), m_rows(rows), m_calls(calls) {}
    void begin_pulling() override {}
    void fetch_line(vnu_line_buffer& line) override {
        // The row index is the running count of lines this source has delivered, so rows come out
        // in order from 0 and never rewind; the same counter doubles as rows_fetched.
        const int32_t y = m_rows++;
        m_calls++;
        for (int32_t x = 0; x < line.width(); ++x) {
            // A component without a value function yields zeros.
            const double v = m_c.value ? m_c.value(y, x) : 0.0;
            if (line.holds_integers()) {
                if (line.is_16bit())
                    line.samples16()[x] = int16_t(v);
                else
                    line.samples32()[x] = int32_t(v);
            } else if (line.is_16bit()) {
                // 16-bit fixed-point lines hold the nominal value times 8192, rounded: 0.25
                // becomes 2048. vn_fake_line_value divides by the same factor.
                line.samples16()[x] = int16_t(std::lround(v * 8192.0));
            } else {
                line.samples_float()[x] = float(v);
            }
        }
    }

private:
    // These refer into the tile's comps, rows_fetched and fetch_calls, which must outlive the
    // source and not be reallocated while it is in use.
    const vn_fake_component& m_c;
    int32_t& m_rows;
    int32_t& m_calls;
};

}  // namespace

vn_fake_multi_tile vn_fake_multi_tile::plain(std::vector<vn_fake_component> comps, std::vector<vn_fake_output> outs,
                                             bool colour) {
    vn_fake_multi_tile t;
    t.colour = colour;
    const int32_t n = int32_t(comps.size());
    vn_fake_stage s;
    s.inputs = s.outputs = n;
    vn_fake_block b;
    for (int32_t i = 0; i < n; ++i) {
        s.stage_input_indices.push_back(i);
        b.in_pos.push_back(i);
        b.out_pos.push_back(i);
        // Unsigned outputs get a level shift of 2^(depth-1), so an 8-bit unsigned output gets 128
        // and a signed one gets 0. outs must have at least as many entries as comps.
        const double shift = outs[size_t(i)].is_signed ? 0.0 : std::ldexp(1.0, outs[size_t(i)].depth - 1);
        b.float_offsets.push_back(float(shift));
        b.int_offsets.push_back(int64_t(shift));
    }
    s.blocks.push_back(b);
    t.stages.push_back(s);
    t.comps = std::move(comps);
    t.outs = std::move(outs);
    return t;
}

bool vn_fake_multi_tile::describe_mct_block(int32_t stage, int32_t block, vn_multi_block_desc& d) {
    if (stage < 0 || stage >= int32_t(stages.size()) || block < 0 ||
        block >= int32_t(stages[size_t(stage)].blocks.size()))
        return false;
    const vn_fake_stage& s = stages[size_t(stage)];
    const vn_fake_block& b = s.blocks[size_t(block)];
    d.stage_inputs = s.inputs;
    d.stage_outputs = s.outputs;
    d.stage_input_indices = s.stage_input_indices;
    d.input_pos = b.in_pos;
    d.output_pos = b.out_pos;
    d.float_offsets = b.float_offsets;
    d.int_offsets = b.int_offsets;
    // Offset lists are padded with zeros, or cut, to one entry per output position.
    d.float_offsets.resize(b.out_pos.size(), 0.0f);
    d.int_offsets.resize(b.out_pos.size(), 0);
    return true;
}

// Answers the block only when both indices are in range and its kind matches, so each get_mct_*
// call fails on a block of another kind.
const vn_fake_block* vn_fake_multi_tile::find(int32_t stage, int32_t block, vn_fake_block::kind_t kind) const {
    if (stage < 0 || stage >= int32_t(stages.size()) || block < 0 ||
        block >= int32_t(stages[size_t(stage)].blocks.size()))
        return nullptr;
    const vn_fake_block& b = stages[size_t(stage)].blocks[size_t(block)];
    return b.kind == kind ? &b : nullptr;
}

bool vn_fake_multi_tile::get_mct_matrix(int32_t stage, int32_t block, std::vector<float>& coefs) {
    const vn_fake_block* b = find(stage, block, vn_fake_block::matrix);
    if (b)
        coefs = b->matrix_coefs;
    return b != nullptr;
}

bool vn_fake_multi_tile::get_mct_rxform(int32_t stage, int32_t block, std::vector<int32_t>& coefs,
                                        std::vector<int32_t>& active) {
    const vn_fake_block* b = find(stage, block, vn_fake_block::rxform);
    if (b) {
        coefs = b->int_coefs;
        active = b->active;
    }
    return b != nullptr;
}

bool vn_fake_multi_tile::get_mct_dependency(int32_t stage, int32_t block, bool& reversible, std::vector<float>& fc,
                                            std::vector<float>& fo, std::vector<int32_t>& ic,
                                            std::vector<int64_t>& io, std::vector<int32_t>& active) {
    const vn_fake_block* b = find(stage, block, vn_fake_block::dependency);
    if (!b)
        return false;
    reversible = b->reversible;
    fc = b->dep_float_coefs;
    fo = b->dep_float_offsets;
    ic = b->int_coefs;
    io = b->dep_int_offsets;
    active = b->active;
    return true;
}

std::unique_ptr<vn_multi_row_source> vn_fake_multi_tile::create_source(int32_t comp, vnu_sample_pool&, bool) {
    // resize only grows the counters; once they match comps, later calls keep earlier counts and
    // do not reallocate, so references held by earlier sources stay valid.
    rows_fetched.resize(comps.size(), 0);
    fetch_calls.resize(comps.size(), 0);
    return std::make_unique<fake_source>(comps[size_t(comp)], rows_fetched[size_t(comp)], fetch_calls[size_t(comp)]);
}

// Mirrors fake_source: integer lines as they are, 16-bit fixed point divided by 8192, floats
// unchanged.
double vn_fake_line_value(const vnu_line_buffer& line, int32_t k) {
    if (line.holds_integers())
        return line.is_16bit() ? line.samples16()[k] : line.samples32()[k];
    if (line.is_16bit())
        return line.samples16()[k] / 8192.0;
    return line.samples_float()[k];
}
