// vn_packet_reader.h - reading one packet of a precinct: the optional SOP
// marker segment, the header (from the code-stream or from packed headers),
// the optional EPH marker and the body, each code-block taking its part;
// and the search for the next believable SOP marker after a damaged packet.
//
// The caller (the precinct) owns the counters and decides what a result
// means for the tile. Faults inside the packet travel as vn_packet_fault,
// vn_header_exhausted and vn_marker_code and are all caught here: nothing
// leaves but a status or, in the default mode, the codec's error.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/packets/vn_header_in.h"

class vn_input;
class vn_compressed_input;
class vn_buffer_server;
struct vn_block_state;

// The code-blocks of one subband inside a precinct, raster order.
struct vn_packet_band {
    vn_block_state* blocks = nullptr;
    int32_t rows = 0, cols = 0;
};

// Where a packet's parts come from and how strictly they are checked.
struct vn_packet_io {
    vn_compressed_input* input = nullptr;  // the code-stream
    vn_input* packed = nullptr;     // the tile's packed headers, or null
    vn_buffer_server* server = nullptr;
    bool in_place = false;          // bodies stay in the source's memory
    bool use_sop = false, use_eph = false;
    bool resilient = false;
    bool expect_sop = false;        // resilient: every packet has its SOP
};

// What the observer of packets learns about one packet.
struct vn_packet_facts {
    int32_t sop_number = -1;     // -1: no SOP segment
    int64_t header_start = -1;   // code-stream address, or -1 for packed headers
    int64_t packed_header_start = -1;  // offset in the packed-header data
    int64_t header_bytes = 0;    // SOP and EPH excluded
    int64_t body_bytes = 0;
};

enum class vn_packet_status {
    read,            // the packet was read (or counted as empty after resynchronising)
    tile_part_end,   // an SOT marker stands at the read position
    exhausted,       // no more data
    corrupt,         // resilient mode: the caller resynchronises
};

// SOP state a tile carries between packets after resynchronising.
struct vn_sop_state {
    bool pending = false;
    int32_t number = 0;
};

// 0 when two packet sequence numbers agree modulo 65536.
inline int32_t vn_sop_difference(int32_t a, int32_t b) {
    return ((a - b) & 0xFFFF) == 0 ? 0 : a - b;
}

// Reads one packet whose layer is `layer` and whose sequence number is
// `sequence`. `by_seeking`: SOP numbers are not checked.
vn_packet_status vn_read_packet(const vn_packet_io& io, vn_sop_state& sop, vn_packet_band* bands,
                                int32_t num_bands, int32_t layer, int32_t sequence,
                                bool by_seeking, vn_packet_facts* facts);

// Scans for an SOP marker segment that can start the packet `sequence` of
// a tile of `total_packets`. true: an SOP is pending for a later packet
// (the current one counts as read and empty); false: with `sot` set the
// tile-part ended, otherwise the data did.
bool vn_resynchronize(const vn_packet_io& io, vn_sop_state& sop, int32_t sequence,
                      int64_t total_packets, bool& sot);
