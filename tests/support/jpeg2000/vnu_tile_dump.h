// vnu_tile_dump.h - a text dump of everything a tile holds below itself
// (geometry, partitions, quantisation, kernel description and gains,
// restrictions, visibility), for comparing tiles built in different ways.
#pragma once

#include <string>

struct vn_tile_state;

// With positions false, regions and index ranges are left out, so tiles at
// different places compare by their coding parameters alone.
std::string vnu_dump_tile(const vn_tile_state& t, bool positions = true);
