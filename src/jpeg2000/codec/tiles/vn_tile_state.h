// vn_tile_state.h - the code-stream's record of one tile: created the first
// time the tile is reached, initialised from its first tile-part header and
// its coding parameters, opened and closed by the decoder, fed further
// tile-parts, and finally released, recycled for another tile or destroyed.
// Tile-part headers are read here, in whatever order the code-stream holds
// them (interleaved, reached through TLM addresses, or not at all).
#pragma once

#include <cstdint>
#include <memory>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/components/vn_mct_stages.h"
#include "jpeg2000/codec/packets/vn_packet_length_store.h"
#include "jpeg2000/codec/tiles/vn_tile_structures.h"
#include "jpeg2000/codec/codestream/vnu_geometry.h"

struct vn_codestream_state;
struct vn_tile_ref;
struct vn_tile_packets;
class vn_packed_header_store;
class vn_pph_input;
class vnu_params;

// Ends a tile's packet state (defined in packets/vn_tile_packets.cpp, where
// the type is complete).
struct vn_tile_packets_deleter {
    void operator()(vn_tile_packets* p) const;
};

struct vn_tile_state {
    vn_tile_state() = default;
    ~vn_tile_state();
    vn_tile_state(const vn_tile_state&) = delete;
    vn_tile_state& operator=(const vn_tile_state&) = delete;

    void construct(vn_codestream_state* cs, vn_tile_ref* ref, int32_t row, int32_t col,
                   const vnu_rect& region);
    // Reads the first tile-part header unless the caller already did.
    void initialize(bool header_read = false, bool found = true);
    void reinitialize(vn_tile_ref* ref, int32_t row, int32_t col, const vnu_rect& region);
    // True when this tile became the active tile with a new tile-part;
    // false when no further tile-part of it can be found.
    bool read_tile_part_header();
    // Leaves the input after the active tile-part's body (defined in
    // packets/vn_tile_packets.cpp: it drives the packet reader).
    void read_remaining_packets();
    void open();
    void close();
    // True when the call released the tile.
    bool finish();
    void release();
    void apply_restrictions();
    // Persistent code-streams: puts a closed tile that can be read again on
    // the code-stream's unloadable list, takes any other tile off it.
    void update_unloadable();
    // Drops the tile (which must be on the unloadable list); its slot is
    // left empty so the next access builds it again from its tile-parts.
    void unload();

    // The tile's own parameter objects (the most specific that answer).
    vnu_params* cod_object(int32_t comp = -1) const;
    vnu_params* find_object(const char* cluster, int32_t comp = -1) const;

    vn_codestream_state* cs = nullptr;
    int32_t tnum = -1;  // -1 while on the recycle list
    vnu_point t_idx;
    vn_tile_ref* ref = nullptr;
    int32_t tlm_cursor = -1;  // next TLM address of this tile to seek to
    vn_tile_state* next_recycled = nullptr;
    vn_tile_state* unload_next = nullptr;
    vn_tile_state* unload_prev = nullptr;
    bool on_unloadable = false;

    std::unique_ptr<vn_packed_header_store> ppt_store;
    std::unique_ptr<vn_pph_input> packed_headers;
    vn_packet_length_store plt_store;
    std::unique_ptr<vn_tile_packets, vn_tile_packets_deleter> packets;  // set up on first packet access

    bool is_typical = false;
    bool is_structure_typical = false;
    int32_t num_components = 0;
    int32_t num_layers = 0;
    int32_t max_relevant_layers = 0;  // layers to decode
    int32_t layers_counted = 0;       // layers counted per precinct for completion
    int64_t total_precincts = 0;
    int64_t packets_needed = 0;
    int64_t packets_counted = 0;
    vnu_rect dims;    // on the canvas
    vnu_rect region;  // region of interest
    vnu_point coding_origin;
    vn_mct_stages mct_stages;
    std::unique_ptr<vn_tile_component_state[]> comps;
    vn_structure_charge charge;  // bytes accounted to the tile's structures

    bool use_sop = false;
    bool use_eph = false;
    bool use_ycc = false;
    bool empty = false;
    bool is_open = false;
    bool closed = false;
    bool initialized = false;
    bool is_addressable = false;
    bool finished = false;

    int32_t num_tparts = 0;  // expected; 0 until an SOT says
    int32_t tparts_read = 0;
    bool resync_pending = false;
    int32_t resync_sequence = 0;
    int32_t sequence_idx = 0;
    int64_t tpart_body_start = 0;
    int64_t tpart_body_length = 0;

private:
    void leave_unloadable();
    void reset_identity(vn_tile_ref* ref, int32_t row, int32_t col, const vnu_rect& region);
    void start_input();
    void read_parameters();
    void set_typical_flags(bool was_typical, bool was_structure_typical);
    void account_memory();
    void destroy_structures();
};

// Filling the tile's structures, defined in vn_tile_builder.cpp.
// Builds every tile-component of the tile (records allocated and charged).
void vn_build_tile_components(vn_tile_state& tile);
// Recomputes the geometry (and, unless quant_same, the quantisation) of a
// recycled tile of the same structure.
void vn_rebuild_tile_geometry(vn_tile_state& tile, bool quant_same);
// Maps the code-stream's current restrictions onto the tile.
void vn_apply_tile_restrictions(vn_tile_state& tile);

// Creates (or recycles) the tile at tile index (row, col), or gives it the
// discarded mark; answers the tile or nullptr when discarded.
vn_tile_state* vn_create_tile(vn_codestream_state& st, int32_t row, int32_t col);

// Drops closed tiles of the unloadable list, those outside the current
// region first, until the code-stream is within its closed-tile limits.
// The active tile and the tiles being read (`keep`, `also_keep`) stay.
void vn_unload_closed_tiles(vn_codestream_state& st, const vn_tile_state* keep,
                            const vn_tile_state* also_keep = nullptr);

// Profile change of a finding; warns once.
void vn_profile_warning(vn_codestream_state& st, const char* text, int32_t new_profile);

// Drops every loaded precinct of a tile (defined in packets/vn_precinct.cpp:
// the records go back to the precinct pool).
void vn_unload_tile_precincts(vn_tile_state& tile);

class vnu_codestream;
// The three hooks below are defined in codestream/vnu_codestream.cpp: they
// reach the record through the handle.
// Test and fuzzing hooks, not part of the reader's interface: a callback
// for every tile-part header read (none by default), and whether released
// tiles are kept for reuse (on by default).
void vn_set_tile_part_observer(vnu_codestream& cs, vn_tile_part_observer observer, void* context);
void vn_set_tile_recycling(vnu_codestream& cs, bool enabled);
// Test hook: the closed-tile limits of a persistent code-stream (count and
// memory in use; by default 64 tiles and 0 bytes).
void vn_set_closed_tile_limits(vnu_codestream& cs, int32_t max_tiles, int64_t max_memory);
