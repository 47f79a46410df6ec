// vnu_tile_blocks.h - reads every code-block of one open tile through
// acquire_block (components, resolutions, subbands, blocks in raster order)
// and keeps each block's passes, lengths and bytes, so tests can compare
// what a tile delivers across source kinds, limits and re-openings.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "jpeg2000/codec/tiles/vnu_tile_handles.h"
#include "support/jpeg2000/vnu_test_walk.h"

using vnu_tile_block_key = std::tuple<int, int, int, int, int>;  // comp, res, band, y, x
using vnu_tile_blocks = std::map<vnu_tile_block_key, vnu_walk_block>;

vnu_tile_blocks vnu_read_tile_blocks(vnu_tile_handle tile);

// Blocks with at least one pass, and the bytes they carry.
int64_t vnu_blocks_with_passes(const vnu_tile_blocks& blocks);
int64_t vnu_block_bytes(const vnu_tile_blocks& blocks);

// The first difference between two block sets, or "" when they are equal.
std::string vnu_first_block_difference(const vnu_tile_blocks& a, const vnu_tile_blocks& b);
