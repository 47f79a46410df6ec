// vnu_param_clusters.h - builds a code-stream's parameter database around
// its SIZ root: after the SIZ segment has been read and finalised, the tile
// and component counts are derived (in 64 bits) and one head object of every
// other parameter class is linked, in the order in which marker segments are
// offered to the classes.
#pragma once

#include <cstdint>

class vnu_params;

// Tile grid of a finalised SIZ object.
struct vnu_tile_grid {
    int32_t num_tiles_down = 0;
    int32_t num_tiles_across = 0;
    int32_t num_tiles = 0;
    int32_t num_components = 0;
};

// Derives the tile grid; a canvas that leaves the first tile empty or more
// than 65535 tiles is a codec error.
vnu_tile_grid vnu_get_tile_grid(vnu_params* siz_root);

// Links the head of every other class to the finalised SIZ root and returns
// the grid used.
vnu_tile_grid vnu_link_parameter_clusters(vnu_params* siz_root);
