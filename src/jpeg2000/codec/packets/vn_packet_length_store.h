// vn_packet_length_store.h - packet lengths from PLT segments, condensed to
// one length per precinct as they are read, from which precinct addresses
// follow for random access into a tile-part body.
//
// The coding parameters it depends on arrive as plain values (taken from
// the tile's COD and POC objects by the caller), so the store works before
// and independently of those classes.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"

// What the store needs of a tile's coding parameters; -1 when missing.
struct vn_packet_sequencing {
    int32_t layers = -1;
    int32_t order = -1;       // 0 LRCP, 1 RLCP, ...
    bool has_poc_order = false;
};

class vn_packet_length_store {
public:
    vn_packet_length_store() = default;
    ~vn_packet_length_store() { reset(); }
    vn_packet_length_store(const vn_packet_length_store&) = delete;
    vn_packet_length_store& operator=(const vn_packet_length_store&) = delete;

    // Makes the store active over a buffer server.
    void activate(vn_buffer_server* server) {
        reset();
        m_server = server;
    }
    bool is_active() const { return m_server != nullptr; }

    // Segment bytes after the length field.
    void add_segment(const uint8_t* bytes, int32_t length, const vn_packet_sequencing& seq);
    void start_tpart(int64_t body_address, int64_t body_length, const vn_packet_sequencing& seq,
                     bool packed_headers, bool runs_to_end);
    // Address of the next precinct; -1 when the body has none left; 0 when
    // the store is inactive.
    int64_t next_precinct_address();
    // Returns every buffer and makes the store inactive.
    void reset();

    int64_t get_num_precincts_stored() const { return m_num_lengths; }

private:
    void push_length(int64_t length);
    int64_t pop_length();
    bool unassigned_bytes_left() const;

    vn_buffer_server* m_server = nullptr;
    vn_code_buffer* m_head = nullptr;
    int m_read_pos = 0;
    vn_code_buffer* m_tail = nullptr;
    int m_write_pos = 0;
    int64_t m_num_lengths = 0;
    int64_t m_next_address = 0;
    int64_t m_bytes_left = 0;
    bool m_runs_to_end = false;
    int32_t m_layers = 0;
    int32_t m_packets_missing = 0;
    int64_t m_running_total = 0;
    int32_t m_expected_index = 0;
    bool m_used = false;
};
