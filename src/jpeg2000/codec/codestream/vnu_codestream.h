// vnu_codestream.h - the handle through which a JPEG 2000 code-stream is
// read: creation over any compressed source reads the main header into the
// parameter database and keeps the PPM, TLM and comment data; restrictions
// (components, discarded resolution levels, quality layers, region) then
// shape every geometry answer. Tiles are opened elsewhere, on demand.
//
// The codec's layers, one folder each under jpeg2000/codec, in decode order:
//   codestream/  this handle and its record (vn_codestream_state), the
//                compressed input and marker reader, PPM and TLM stores,
//                the buffer server, geometry and messages
//   params/      the parameter database (vnu_params), one class per kind of
//                marker segment (siz_params, cod_params, ...)
//   tiles/       tile records built on demand from tile-part headers, their
//                tile-components, resolutions and subbands, and the handles
//                the engine sees them through
//   packets/     a tile's packet sequence, its precincts (records from a
//                pool) and packet headers: code-blocks get their bytes here
//   blocks/      the code-block object and the block decoder (MQ and raw)
//   wavelet/     subband decoders, dequantisation and the inverse wavelet
//                tree of a tile-component
//   components/  the inverse colour and multi-component transforms that
//                give a tile's output components
//   engine/      the stripe decompressor that drives the rest into the
//                caller's buffers, the sample pool and the thread interface
// Prefixes: vnu_ names the codec's public-facing objects, through which the
// image reader drives the codec and the layers meet (the code-stream and its
// tile handles, the stripe decompressor, the parameter database, messages,
// compressed sources, kernels, code-blocks, the sample pool, ...); vn_ names
// its internal machinery, which nothing in the library outside
// jpeg2000/codec includes. Parameter classes carry their segment's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vnu_geometry.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"

class vnu_compressed_source;
class vnu_thread_entity;
class siz_params;
class vn_compressed_input;
class vn_marker_reader;
class vn_packed_header_store;
class vn_tlm_store;
struct vn_codestream_state;

// The most resolution levels apply_input_restrictions discards: beyond it
// every component is a single sample already.
inline constexpr int32_t VNU_MAX_DISCARD_LEVELS = 32;

class vnu_codestream {
public:
    vnu_codestream() = default;

    // Reads the main header; a bad one is a codec error. The structure
    // ceiling bounds what header values may make the code-stream allocate.
    void create(vnu_compressed_source* source, vnu_thread_entity* env = nullptr,
                int64_t structure_ceiling = VN_STRUCTURE_MEMORY_CEILING);
    void destroy();
    bool exists() const { return m_state != nullptr; }

    void set_persistent_mode();
    void set_resilient_mode(bool expect_sop_everywhere = false);
    siz_params* get_siz_params();

    // first_component, max_components (0 = all), discarded levels, max
    // layers (0 or less = all), region on the canvas or nullptr, access mode
    // (0 output components, 1 code-stream components).
    void apply_input_restrictions(int32_t first_component, int32_t max_components,
                                  int32_t discard_levels, int32_t max_layers,
                                  const vnu_rect* region, int32_t access_mode = 0);
    void apply_input_restrictions(int32_t num_indices, const int32_t* indices,
                                  int32_t discard_levels, int32_t max_layers,
                                  const vnu_rect* region, int32_t access_mode = 0);

    int32_t get_num_components(bool want_output = false);
    int32_t get_bit_depth(int32_t comp_idx, bool want_output = false);
    bool get_signed(int32_t comp_idx, bool want_output = false);
    // The fewest decomposition levels of any tile-component known so far:
    // the main header's, those of the tile-part headers read, and those a
    // scan of the tile-part headers found.
    int32_t get_fewest_dwt_levels();
    // Reads ahead through at most max_tile_parts tile-part headers of a
    // seekable source for the levels their COD and COC segments give,
    // without disturbing the reading of tiles; the source must be readable
    // for the call. Answers whether every tile-part header that can be read
    // was seen.
    bool scan_tile_part_levels(int32_t max_tile_parts = 1 << 16);
    void get_tile_range(vnu_rect& indices);
    void get_tile_region(vnu_point tile_idx, int32_t comp_idx, vnu_rect& region,
                         bool want_output = false);
    void get_component_subsampling(int32_t comp_idx, vnu_point& factors, bool want_output = false);
    void get_dims(int32_t comp_idx, vnu_rect& dims, bool want_output = false);
    void map_region_to_canvas(int32_t comp_idx, const vnu_rect& region, vnu_rect& canvas_region,
                              bool want_output = false);
    // Opens the tile at that index of the tile partition (row, column),
    // reading its tile-part headers as far as needed; close it through the
    // handle. A tile discarded by the restrictions, or closed for good, is a
    // codec error.
    vnu_tile_handle acquire_tile(vnu_point tile_idx, vnu_thread_entity* env = nullptr);
    void set_max_bytes(int64_t max_bytes, bool simulate_parsing = false, bool unused = false);
    void set_blanked_tiles(const uint32_t* tiles, int32_t count);
    void get_blanked_tiles(const uint32_t*& tiles, int32_t& count);

    // What the main header left for later stages and for inspection.
    int32_t get_profile();
    vnu_point get_num_tiles();
    // Address of the first SOT marker; -1 when the header ended with the data.
    int64_t get_first_sot_address();
    const std::vector<std::string>& get_comments();
    vn_packed_header_store* get_ppm_store();
    vn_tlm_store* get_tlm_store();
    vn_buffer_server* get_buffer_server();
    vn_compressed_input* get_input();
    vn_marker_reader* get_marker_reader();
    int32_t get_discard_levels();
    int32_t get_max_layers();

    // The record behind the handle, for the codec's own parts and tests.
    vn_codestream_state* get_internal_state() const { return m_state; }

private:
    vn_codestream_state& state();
    vn_codestream_state* m_state = nullptr;
};
