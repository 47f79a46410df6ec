// vn_level_scan.h - a look ahead over the tile-part headers of a seekable
// code-stream for the decomposition levels that their COD and COC segments
// give. A tile may code fewer levels than the main header says; a reader
// that announces which resolutions it can deliver must know that at open,
// long before the tile is read. The walk reads headers only, skipping every
// tile-part body by its length, and leaves the code-stream's own reading
// position where it was.
#pragma once

#include <cstdint>

struct vn_codestream_state;
class vnu_compressed_source;

// The fewest decomposition levels the main header gives any component
// (COD, or the component's COC); 100 when it names none.
int32_t vn_main_header_fewest_levels(vn_codestream_state& st);

// Walks at most max_tile_parts tile-part headers from the first SOT marker,
// within the input's byte limit, and lowers st.fewest_dwt_levels to the
// fewest levels a tile-part header's COD or COC gives. Stops quietly at
// anything that is not a well-formed tile-part header: the tile reader
// reports such faults when it gets there. Answers whether the walk reached
// the end of what the code-stream can read (its last tile-part, the end of
// the data or the byte limit), so that no tile-part header escaped it.
bool vn_scan_tile_part_levels(vn_codestream_state& st, vnu_compressed_source& source,
                              int32_t max_tile_parts);
