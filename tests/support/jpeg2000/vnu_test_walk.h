// vnu_test_walk.h - walks every code-block of every tile of a code-stream
// through acquire_block (default or resilient mode, optional layer limit),
// recording the tile-part and packet observers' reports and each block's
// passes and bytes, for the packet tests; and the progression model of a
// tile built from its structures and POC records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/packets/vn_tile_packets.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"
#include "support/jpeg2000/vnu_test_progression.h"

struct vn_tile_state;

struct vnu_walk_block {
    int passes = 0, total_passes = 0, missing = 0, kmax = 0;
    std::vector<int32_t> lengths;
    std::vector<uint8_t> bytes;
    bool operator==(const vnu_walk_block& o) const {
        return passes == o.passes && missing == o.missing && lengths == o.lengths && bytes == o.bytes;
    }
};
using vnu_walk_key = std::tuple<int, int, int, int, int, int>;  // tile, comp, res, band, y, x

struct vnu_walk_result {
    std::vector<vn_tile_part_info> tparts;
    std::vector<vn_packet_info> packets;
    std::map<vnu_walk_key, vnu_walk_block> blocks;
    std::map<int, vnu_model_tile> models;  // per tile, from its structures and POC records
    std::string error;                     // "<no error>" when none
};

struct vnu_walk_options {
    uint32_t source_flags = 0;  // beyond sequential
    bool resilient = false;
    int32_t max_layers = 0;     // 0: all
    bool keep_blocks = true;
};

vnu_walk_result vnu_walk_blocks(const std::vector<uint8_t>& bytes, const vnu_walk_options& opt = {});
vnu_model_tile vnu_model_of_tile(vn_tile_state& t);

// Acquires every code-block of an open tile (components, resolutions,
// subbands, blocks in raster order), hands it to `visit` and releases it.
void vnu_visit_tile_blocks(
    vnu_tile_handle tile,
    const std::function<void(int comp, int res, int band, int32_t y, int32_t x, const vnu_code_block& cb)>& visit);

// What the tests keep of a block: passes, lengths and bytes.
vnu_walk_block vnu_walk_block_of(const vnu_code_block& cb);
