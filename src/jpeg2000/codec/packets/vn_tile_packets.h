// vn_tile_packets.h - a tile's packet sequence: the progression sequencer
// bound to the tile's precinct references, the SOP state between packets,
// and reading the rest of the active tile-part. The code-stream's share of
// packet reading (the code-block object handed to the decoder and an
// observer of every packet for tests and fuzzing) is in vn_precinct.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/packets/vn_packet_reader.h"
#include "jpeg2000/codec/packets/vn_packet_sequencer.h"
#include "jpeg2000/codec/packets/vn_precinct.h"

struct vn_tile_state;
class vnu_codestream;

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

// Test and fuzzing hook: a callback for every packet (none by default).
// Defined in codestream/vnu_codestream.cpp: it reaches the record through
// the handle.
void vn_set_packet_observer(vnu_codestream& cs, vn_packet_observer observer, void* context);
