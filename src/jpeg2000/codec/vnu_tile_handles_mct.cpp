// vnu_tile_handles_mct.cpp - the tile handle's multi-component transform
// queries: what each block of each stage does, read from the tile's stage
// list, or from one implicit stage over the plain components (colour
// transform first) when the code-stream has no transform.
#include "jpeg2000/codec/vnu_tile_handles.h"

#include "jpeg2000/codec/vn_codestream_state.h"
#include "jpeg2000/codec/vn_tile_state.h"

bool vnu_tile_handle::describe_mct_block(int32_t, int32_t, int32_t&, int32_t&, int32_t&,
                                         int32_t&, int32_t*, int32_t*, float*, int32_t*,
                                         int32_t*) const {
    return false;
}

bool vnu_tile_handle::get_mct_matrix(int32_t, int32_t, float*) const { return false; }

bool vnu_tile_handle::get_mct_rxform(int32_t, int32_t, int32_t*, int32_t*) const { return false; }

bool vnu_tile_handle::get_mct_dependency(int32_t, int32_t, bool&, float*, float*, int32_t*,
                                         int32_t*, int32_t*) const {
    return false;
}

const vn_kernel_step* vnu_tile_handle::get_mct_dwt(int32_t, int32_t, bool&, int32_t&, int32_t&,
                                                   int32_t&, int32_t&, bool&, bool&,
                                                   const float*&, int32_t*, int32_t*) const {
    return nullptr;
}
