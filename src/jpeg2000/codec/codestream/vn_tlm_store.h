// vn_tlm_store.h - TLM segments of the main header, turned into one list of
// tile-part addresses per tile once the first SOT address is known, so that
// tiles can be reached by seeking. Without TLM segments the lists are
// recorded as tile-part headers are met, so a tile read again later (after
// it was unloaded) seeks straight to the tile-parts already seen.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_packed_header_store.h"

class vn_tlm_store {
public:
    explicit vn_tlm_store(vn_buffer_server* server) : m_charge(server) {}

    void add_segment(const uint8_t* bytes, int32_t length);
    // Builds the address lists from the first SOT address; stops quietly
    // (with a warning) at an illegal tile-part length.
    void build(int64_t first_sot_address, int32_t num_tiles);
    bool is_complete() const { return m_complete; }
    bool has_segments() const { return !m_segments.empty(); }
    // The lists were built from TLM segments (so they hold every tile-part).
    bool has_lists() const { return m_complete && m_from_segments; }
    // Tile-part addresses of a tile, in code-stream order (empty when none).
    const std::vector<int64_t>& addresses(int32_t tile) const;
    // Appends an address found while reading, unless the lists were built.
    void append_address(int32_t tile, int64_t address);

    // Lists are recorded while reading (no TLM segments gave them).
    bool is_recording() const { return m_complete && !m_from_segments; }
    // Records tile-part `tpart` of `tile` at `address` when it is the next
    // one of that tile not yet recorded; `num_tparts` is TNsot (0 unknown),
    // `to_end` says the tile-part runs to the end of the code-stream.
    void record(int32_t tile, int32_t tpart, int32_t num_tparts, int64_t address, bool to_end);
    // Every tile-part of the tile is in its list.
    bool is_tile_complete(int32_t tile) const;

private:
    std::list<vn_stored_segment> m_segments;
    std::vector<std::vector<int64_t>> m_lists;
    std::vector<uint8_t> m_tile_complete;  // recorded lists only
    bool m_complete = false;
    bool m_from_segments = false;
    vn_structure_charge m_charge;
};
