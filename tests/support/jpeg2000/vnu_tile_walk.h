// vnu_tile_walk.h - an independent walk over the tile-parts of a raw
// code-stream by their SOT lengths alone, for comparing with what the
// code-stream object reads, and small editors of SOT fields for making
// damaged streams.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"

// Tile-parts in code-stream order, from the first SOT to the first marker
// that is not SOT; body_length -1 for a Psot of 0.
std::vector<vn_tile_part_info> vnu_walk_tile_parts(const std::vector<uint8_t>& bytes);

// Address of the first SOT marker, or -1.
int64_t vnu_first_sot(const std::vector<uint8_t>& bytes);
