// vn_codestream_state.h - the record behind a vnu_codestream handle, shared
// by the code-stream object and the tile machinery that hangs off it: owned
// input, parameters and stores; geometry from SIZ; component tables;
// current restrictions; and the table of tiles with their recycle list.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_marker_reader.h"
#include "jpeg2000/codec/components/vn_mct_stages.h"
#include "jpeg2000/codec/codestream/vn_packed_header_store.h"
#include "jpeg2000/codec/codestream/vn_tlm_store.h"
#include "jpeg2000/codec/codestream/vnu_geometry.h"

struct vn_tile_state;
struct vn_codestream_packets;
class vn_precinct_pool;

inline constexpr int kVnLevelEntries = 33;  // 0 to 32 discarded levels

inline int64_t vn_floor_div(int64_t x, int64_t s) { return x >= 0 ? x / s : -((-x + s - 1) / s); }
inline int64_t vn_ceil_div(int64_t x, int64_t s) { return x >= 0 ? (x + s - 1) / s : -((-x) / s); }

// A rectangle with 64-bit ends, for intermediate results.
struct vn_wide_rect {
    int64_t y0, x0, y1, x1;
    static vn_wide_rect of(const vnu_rect& r) {
        return {r.pos.y, r.pos.x, int64_t(r.pos.y) + r.size.y, int64_t(r.pos.x) + r.size.x};
    }
    vn_wide_rect clip(const vn_wide_rect& o) const {
        vn_wide_rect w{std::max(y0, o.y0), std::max(x0, o.x0), std::min(y1, o.y1), std::min(x1, o.x1)};
        // An empty result stays at the nearer end, so it still fits 32 bits.
        w.y0 = std::min(w.y0, w.y1 < w.y0 ? std::max(w.y1, std::min(y1, o.y1)) : w.y0);
        w.x0 = std::min(w.x0, w.x1 < w.x0 ? std::max(w.x1, std::min(x1, o.x1)) : w.x0);
        w.y1 = std::max(w.y1, w.y0);
        w.x1 = std::max(w.x1, w.x0);
        return w;
    }
    // Only for rectangles inside a 32-bit canvas (or mapped from one).
    vnu_rect narrow() const {
        auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        return vnu_rect(c(y0), c(x0), c(y1 - y0), c(x1 - x0));
    }
};

struct vn_comp_info {
    vnu_point sub_sampling{1, 1};
    // Registration offset as a fraction of the sub-sampling, vertical first.
    float crg_offset[2] = {0.0f, 0.0f};
    int32_t precision = 0;
    bool is_signed = false;
    uint8_t hor_depth[kVnLevelEntries] = {};
    uint8_t vert_depth[kVnLevelEntries] = {};
    int32_t apparent_idx = 0;
    int32_t from_apparent = 0;  // the component bearing the apparent index equal to this entry's
};

struct vn_output_comp_info {
    int32_t precision = 0;
    bool is_signed = false;
    int32_t ref_comp = 0;  // code-stream component whose dimensions it takes
    int32_t apparent_idx = 0;
    int32_t from_apparent = 0;
};

// One entry per tile in raster order.
struct vn_tile_ref {
    vn_tile_state* tile = nullptr;
    bool discarded = false;  // may never be accessed again
    bool unloaded = false;   // dropped from a persistent code-stream; built again on access
    // Tile-part headers whose parameter segments the database already
    // holds: reading them again for an unloaded tile must not add twice.
    int32_t params_parts = 0;
};

// What a tile-part observer is told once a tile-part header has been read.
struct vn_tile_part_info {
    int32_t tile = 0;
    int32_t tpart = 0;        // TPsot
    int32_t num_tparts = 0;   // TNsot
    int64_t sot_address = 0;
    int64_t body_start = 0;
    int64_t body_length = 0;  // -1 when the body runs to the end of the data
};
using vn_tile_part_observer = void (*)(void* context, const vn_tile_part_info& info);

// Frees every tile and recycled tile object of the code-stream (defined in
// tiles/vn_tile_state.cpp, with the tile's own lifecycle).
void vn_destroy_all_tiles(struct vn_codestream_state& st);

struct vn_codestream_state {
    // Defined in codestream/vnu_codestream.cpp: they make and end the packet
    // and precinct records this header knows only by name.
    vn_codestream_state();
    ~vn_codestream_state();

    std::unique_ptr<vn_compressed_input> input;
    std::unique_ptr<vn_marker_reader> marker;
    std::unique_ptr<siz_params> siz;
    vn_buffer_server* server = nullptr;
    std::unique_ptr<vn_packed_header_store> ppm;
    std::unique_ptr<vn_tlm_store> tlm;
    std::vector<std::string> comments;
    vn_structure_charge comp_charge;

    int32_t profile = 2;
    int32_t num_components = 0;
    vn_wide_rect canvas{};
    vnu_point tile_origin, tile_size;
    vnu_point num_tiles;
    int64_t first_sot = -1;

    std::vector<vn_comp_info> comps;
    std::vector<vn_output_comp_info> outputs;
    vn_mct_stages stages;  // the main header's, for output dimensions

    int32_t access_mode = 0;
    int32_t num_visible_comps = 0;
    int32_t num_visible_outputs = 0;
    int32_t discard_levels = 0;
    int32_t max_layers = 65535;
    vn_wide_rect region{};

    bool mct_used = false;
    bool resilient = false;
    bool expect_sop = false;
    bool persistent = false;
    bool cached = false;
    bool seekable = false;
    bool in_memory = false;
    bool tiles_accessed = false;
    bool comps_set_up = false;
    bool simulate_parsing = false;
    int32_t num_open_tiles = 0;
    int32_t fewest_dwt_levels = 100;
    const uint32_t* blanked = nullptr;
    int32_t num_blanked = 0;

    // Tiles.
    std::vector<vn_tile_ref> tile_refs;
    vn_structure_charge tile_charge;    // the tile table
    vn_tile_state* active_tile = nullptr;  // the one whose tile-part body the input is in
    vn_tile_state* recycled = nullptr;     // list of objects ready for reuse
    int32_t num_tparts_read = 0;
    int64_t next_tpart_address = 0;        // 0 unset, -1 none
    bool sot_pending = false;              // the marker reader holds an SOT not yet acted on
    // Tile-parts every tile has beyond the count its SOTs announce: -1
    // until settled, then 0, or 1 for encoders that announce one too few.
    int32_t extra_tparts = -1;
    int32_t max_layers_met = 0;            // largest "Clayers" of any tile
    int32_t creation_depth = 0;            // tiles being created inside tile-part reading
    bool recycling = true;
    int64_t num_tiles_recycled = 0;        // tiles built in a reused object
    vn_tile_part_observer observer = nullptr;
    void* observer_context = nullptr;
    // Seekable sources without TLM segments: the address of the next
    // tile-part the forward walk has not parsed yet (-1: none left).
    int64_t tpart_frontier = -1;

    // Closed tiles a persistent code-stream can drop and read again (their
    // tile-parts have recorded addresses, or the source caches headers),
    // oldest first, and the limits past which they are dropped: more than
    // `closed_tile_limit` of them, or more memory in use than
    // `closed_tile_memory_limit` (0: every such tile goes when another tile
    // header is read).
    vn_tile_state* unloadable_head = nullptr;
    vn_tile_state* unloadable_tail = nullptr;
    int32_t num_unloadable = 0;
    int32_t closed_tile_limit = 64;
    int64_t closed_tile_memory_limit = 0;
    int64_t num_tiles_unloaded = 0;

    std::unique_ptr<vn_codestream_packets> packets;  // the decoder's code-block, the packet observer
    std::unique_ptr<vn_precinct_pool> precinct_pool;  // precinct records of every tile
};
