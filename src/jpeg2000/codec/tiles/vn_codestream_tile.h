// vn_codestream_tile.h - an open tile of a code-stream seen as the
// multi-component synthesis engine sees tiles: its transform stages through
// the tile handle's queries (or the single implicit stage over the plain
// components when the tile describes none), its tile-components' coding and
// sizes, the output components' geometry under the code-stream's
// restrictions, and a row source per component from the wavelet tree.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/components/vn_multi_tile.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"

// The rows of one tile-component: the synthesis tree of its highest
// resolution in use (or the subband decoder of a component without levels).
// Defined in wavelet/vn_component_source.cpp, beside the tree it wraps.
std::unique_ptr<vn_multi_row_source> vn_create_component_source(vnu_tile_component_handle comp,
                                                                vnu_sample_pool& pool, bool use_16bit);

class vn_codestream_tile : public vn_multi_tile {
public:
    vn_codestream_tile(vnu_codestream cs, vnu_tile_handle tile, vnu_point idx);

    bool uses_colour_transform() override;
    bool describe_mct_block(int32_t stage, int32_t block, vn_multi_block_desc& desc) override;
    bool get_mct_matrix(int32_t stage, int32_t block, std::vector<float>& coefs) override;
    bool get_mct_rxform(int32_t stage, int32_t block, std::vector<int32_t>& coefs,
                        std::vector<int32_t>& active_outputs) override;
    bool get_mct_dependency(int32_t stage, int32_t block, bool& reversible, std::vector<float>& float_coefs,
                            std::vector<float>& float_offsets, std::vector<int32_t>& int_coefs,
                            std::vector<int64_t>& int_offsets, std::vector<int32_t>& active_outputs) override;
    bool get_mct_dwt(int32_t stage, int32_t block, vn_multi_dwt_desc& desc) override;

    bool component_reversible(int32_t comp) override;
    int32_t component_bit_depth(int32_t comp, bool with_extra_bits) override;
    vnu_point component_size(int32_t comp) override;
    std::unique_ptr<vn_multi_row_source> create_source(int32_t comp, vnu_sample_pool& pool, bool use_16bit) override;

    int32_t num_outputs() override;
    vnu_point output_size(int32_t out) override;
    int32_t output_bit_depth(int32_t out) override;
    bool output_signed(int32_t out) override;

private:
    struct counts {
        int32_t stage_inputs = 0, stage_outputs = 0, block_inputs = 0, block_outputs = 0;
    };
    bool query_counts(int32_t stage, int32_t block, counts& c);
    void implicit_stage(vn_multi_block_desc& desc);
    vnu_tile_component_handle component(int32_t comp);

    vnu_codestream m_cs;
    vnu_tile_handle m_tile;
    vnu_point m_idx;
    bool m_implicit = false;  // the tile describes no stage: one null block over the components
};
