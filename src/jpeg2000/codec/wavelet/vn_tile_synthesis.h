// vn_tile_synthesis.h - binds the inverse wavelet tree and the subband
// decoders to a tile-component of the code-stream: the synthesis tree of a
// resolution is built from its decomposition nodes, and each leaf becomes a
// subband decoder that opens the subband's code-blocks through its handle.
#pragma once

#include <cstdint>
#include <memory>

#include "jpeg2000/codec/wavelet/vnu_pull_ifc.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"

class vnu_thread_queue;

struct vnu_synthesis_handle {
    // The tree that delivers the resolution's rows (a subband decoder when
    // the resolution has no levels below it).
    static std::unique_ptr<vnu_pull_ifc_base> create(vnu_resolution_handle resolution, vnu_sample_pool& pool,
                                                     bool use_16bit, float normalisation = 1.0f,
                                                     vnu_thread_entity* env = nullptr,
                                                     vnu_thread_queue* queue = nullptr);
};

struct vnu_decoder_handle {
    static std::unique_ptr<vnu_pull_ifc_base> create(vnu_subband_handle subband, vnu_sample_pool& pool,
                                                     bool use_16bit, float normalisation, int32_t pull_offset,
                                                     vnu_thread_entity* env = nullptr,
                                                     vnu_thread_queue* queue = nullptr);
};
