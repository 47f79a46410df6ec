// vn_packed_header_store.h - PPM (main header) and PPT (tile-part header)
// segments kept in index order, and their replay as packet-header bytes to
// a tile's vn_pph_input.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"

class vn_pph_input;

// One PPM, PPT or TLM segment as read: its bytes after the length field,
// the index from its first byte and a read position.
struct vn_stored_segment {
    uint16_t code = 0;
    std::vector<uint8_t> bytes;
    int32_t index = 0;
    size_t pos = 1;
    size_t remaining() const { return bytes.size() - pos; }
};

class vn_packed_header_store {
public:
    // Segments are charged to the server's structure account.
    explicit vn_packed_header_store(vn_buffer_server* server) : m_charge(server) {}

    void add_segment(uint16_t code, const uint8_t* bytes, int32_t length);
    // Moves the next tile-part's Nppm bytes into `to`.
    void transfer_tpart(vn_pph_input& to);
    // Moves every unread byte (PPT data carry no counts).
    void transfer_all(vn_pph_input& to);
    // Discards the next tile-part's data; its count may straddle segments.
    void skip_tpart();
    bool empty() const { return m_segments.empty(); }
    size_t num_segments() const { return m_segments.size(); }

private:
    void drop_used();
    void pop_front();

    std::list<vn_stored_segment> m_segments;
    bool m_last_was_ppm = false;
    vn_structure_charge m_charge;
};
