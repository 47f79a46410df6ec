// vn_component_source.cpp - the row source of a tile-component for the
// multi-component synthesis engine: the tile-component's wavelet tree.
#include "jpeg2000/codec/vn_codestream_tile.h"
#include "jpeg2000/codec/vn_raise.h"

std::unique_ptr<vn_multi_row_source> vn_create_component_source(vnu_tile_component_handle, vnu_sample_pool&, bool) {
    vn_raise_error("Tile-components cannot be reconstructed: no wavelet synthesis is available.");
}
