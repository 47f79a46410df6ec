// vn_tile_packets.h - a tile's packet sequence: the progression sequencer
// bound to the tile's precinct references, the SOP state between packets,
// reading the rest of the active tile-part, and the code-stream's share of
// packet reading (the code-block object handed to the decoder and an
// observer of every packet for tests and fuzzing).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/packets/vn_packet_reader.h"
#include "jpeg2000/codec/packets/vn_packet_sequencer.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"

struct vn_tile_state;
struct vn_precinct_state;
class vnu_codestream;

// What the packet observer learns of every packet read.
struct vn_packet_info {
    int32_t tile = 0;
    int32_t tile_part = 0;  // tile-parts of the tile read so far, less 1
    int32_t layer = 0, resolution = 0, component = 0;
    int64_t precinct = 0;   // raster index within the resolution's precincts
    int32_t sop_number = -1;
    bool packed_header = false;
    int64_t header_start = -1;  // code-stream address; -1 for packed headers
    // Packed headers: offset of the header in the tile's packed-header
    // data (PPM or PPT bytes of its tile-parts so far, counts excluded).
    int64_t packed_header_start = -1;
    int64_t header_bytes = 0;
    int64_t body_bytes = 0;
    bool eph = false;             // the tile uses EPH after every header
    bool resynchronized = false;  // counted as empty after damage
    bool by_seeking = false;      // read at its address from packet lengths
};
using vn_packet_observer = void (*)(void* context, const vn_packet_info& info);

// The code-stream's part.
struct vn_codestream_packets {
    vnu_code_block block;
    vn_packet_observer observer = nullptr;
    void* observer_context = nullptr;
};

struct vn_tile_packets {
    vn_packet_sequencer seq;
    std::vector<vn_seq_component> comps;
    std::vector<vn_seq_resolution> res;
    std::vector<vn_progression> records;
    int32_t records_available = 0;
    bool has_poc = false;
    vn_sop_state sop;

    void initialize(vn_tile_state& t);
    // Reads the next due packet of the tile; false when none can be read now.
    bool read_next_packet(vn_tile_state& t);

private:
    bool refresh_records(vn_tile_state& t);
};

// The tile's packet state, set up on first use after the tile was
// (re)initialised.
vn_tile_packets& vn_packets_of(vn_tile_state& t);
// Reads every remaining packet of the tile's active tile-part.
void vn_read_remaining_packets(vn_tile_state& t);
// The I/O description of packets of the tile.
vn_packet_io vn_packet_io_of(vn_tile_state& t);

// Test and fuzzing hook: a callback for every packet (none by default).
void vn_set_packet_observer(vnu_codestream& cs, vn_packet_observer observer, void* context);
