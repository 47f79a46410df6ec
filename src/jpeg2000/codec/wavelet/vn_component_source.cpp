// vn_component_source.cpp - the row source of a tile-component for the
// multi-component synthesis engine: the wavelet tree of the
// tile-component's highest resolution in use, whose leaves decode the
// code-blocks.
#include "jpeg2000/codec/tiles/vn_codestream_tile.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/wavelet/vn_tile_synthesis.h"

namespace {

class tree_source : public vn_multi_row_source {
public:
    explicit tree_source(std::unique_ptr<vnu_pull_ifc_base> tree) : m_tree(std::move(tree)) {}
    void begin_pulling() override { m_tree->begin_pulling(nullptr); }
    void fetch_line(vnu_line_buffer& line) override { m_tree->fetch_line(line, nullptr); }

private:
    std::unique_ptr<vnu_pull_ifc_base> m_tree;
};

}  // namespace

std::unique_ptr<vn_multi_row_source> vn_create_component_source(vnu_tile_component_handle comp, vnu_sample_pool& pool,
                                                                bool use_16bit) {
    vnu_resolution_handle res = comp.get_resolution();
    if (!res.exists())
        vn_raise_error("A tile-component has no resolution to reconstruct.");
    return std::make_unique<tree_source>(vnu_synthesis_handle::create(res, pool, use_16bit, 1.0f));
}
