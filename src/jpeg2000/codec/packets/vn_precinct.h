// vn_precinct.h - a loaded precinct: its code-blocks' states and tag trees
// for every subband of its resolution, its packet counters, and the reading
// of its packets in the tile's sequence.
//
// The code-stream's share of packet reading is here too: the code-block
// object handed to the decoder and an observer of every packet read.
//
// A precinct reference (one 64-bit word per precinct of a resolution) is 0
// before loading, the record's address once loaded (even), 2 x address + 1
// when only the code-stream address of its packets is known, and 3 once its
// packets were consumed and its record dropped. Records come from the
// code-stream's pool (vn_precinct_size_class.h) and go back there.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/packets/vn_block_state.h"
#include "jpeg2000/codec/packets/vn_packet_reader.h"
#include "jpeg2000/codec/packets/vn_precinct_size_class.h"
#include "jpeg2000/codec/tiles/vn_tile_structures.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"

struct vn_tile_state;

inline constexpr uint64_t VN_PRECINCT_CONSUMED = 3;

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

struct vn_precinct_band {
    vn_subband_state* band = nullptr;
    vnu_point first_block;  // block indices of the first block in the subband's grid
    int32_t rows = 0, cols = 0;
    vn_block_state* blocks = nullptr;
};

struct vn_precinct_state {
    vn_resolution_state* res = nullptr;
    vn_tile_state* tile = nullptr;
    vn_precinct_ref* ref = nullptr;
    bool resynchronizing = false;  // a packet of it was corrupt: later ones are skipped
    bool complete = false;         // no further packet will be parsed in sequence
    bool addressable = false;
    bool released = false;         // no code-block of interest is open
    bool counts = true;            // its packets count towards the tile's completion
    bool parked = false;           // on the pool's inactive list
    int32_t layers_to_decode = 0;
    int32_t packets_in_sequence = 0;
    int32_t packets_parsed = 0;    // -1: nothing more can be parsed
    int32_t open_blocks = 0;
    int64_t address = 0;
    int32_t row = 0, col = 0;      // within the resolution's precinct range
    // Arrays inside the record: one entry per subband, then the block
    // states and tag-tree nodes of all subbands.
    int32_t num_bands = 0;
    vn_precinct_band* bands = nullptr;
    vn_packet_band* packet_bands = nullptr;
    vn_block_state* nodes = nullptr;
    int64_t charged = 0;
    vn_precinct_size_class* size_class = nullptr;
    // Inactive list while parked; free list link while in the pool.
    vn_precinct_state* prev_inactive = nullptr;
    vn_precinct_state* next_inactive = nullptr;

    // Makes the record for the reference of precinct (row, col) of `r`.
    static vn_precinct_state* create(vn_resolution_state& r, int32_t row, int32_t col);
    // The loaded record behind a reference, or nullptr.
    static vn_precinct_state* of(vn_precinct_ref ref) {
        return (ref != 0 && (ref & 1) == 0) ? reinterpret_cast<vn_precinct_state*>(ref) : nullptr;
    }
    // Drops the record behind a loaded reference back into the pool; the
    // reference keeps the address (or the consumed mark).
    static void unload(vn_precinct_ref& ref);

    // Reads this precinct's next packet at the tile's read position; `sop`
    // is the SOP state of the tile's packet sequence.
    bool read_packet_in_sequence(vn_sop_state& sop);
    // Reads the packets to decode at the precinct's address (from packet
    // lengths) and puts the input back where it was.
    void load_by_seeking();
    // Counts blocks of interest again for a record taken back into use.
    void recount_blocks();
    // With no block of interest open: stays loaded, is parked or unloaded.
    void release_if_idle();
    // A parked or released record taken back into use.
    void reuse();
    bool block_of_interest(const vn_precinct_band& pb, int32_t i, int32_t j) const;

private:
    void read_packets_by_seeking();
    bool read_packet(vn_sop_state& sop);
    bool resynchronize(vn_sop_state& sop);
    // Tells the packet observer about the packet just read.
    void report_packet(const vn_packet_facts& facts, bool packed, bool by_seeking) const;
};

// The I/O description of packets of the tile.
vn_packet_io vn_packet_io_of(vn_tile_state& t);

// Packet lengths gave the address of precinct (row, col) of `r`: its
// packets will be read by seeking. false when the tile became finished.
bool vn_record_precinct_address(vn_resolution_state& r, int32_t row, int32_t col, int64_t address);

// The unique number of precinct (row, col) of `r` that a caching source
// knows it by: precincts of lower resolutions first, raster order inside a
// resolution, then interleaved over components and tiles.
int64_t vn_precinct_identifier(const vn_resolution_state& r, int32_t row, int32_t col);
