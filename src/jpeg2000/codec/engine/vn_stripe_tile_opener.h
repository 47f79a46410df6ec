// vn_stripe_tile_opener.h - how the stripe decompressor opens and closes
// the tiles of a code-stream: opening yields the tile's number and its
// multi-component synthesis engine, closing releases both. The code-stream's
// own opener acquires tiles and builds engines over them; tests supply
// openers whose engines deliver known rows.
#pragma once

#include <cstdint>
#include <memory>

#include "jpeg2000/codec/components/vn_multi_synthesis.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"

struct vn_stripe_open_tile {
    int32_t tile_number = -1;
    std::unique_ptr<vn_multi_synthesis_base> engine;
    void* handle = nullptr;  // the opener's own record of the tile
};

class vn_stripe_tile_opener {
public:
    virtual ~vn_stripe_tile_opener() = default;
    // Opens the tile at `idx` (tile-grid coordinates, rows first).
    virtual void open(vnu_point idx, bool force_32bit, bool keep_16bit, int32_t stripe_rows,
                      vn_stripe_open_tile& tile) = 0;
    // Drops the engine and closes the tile.
    virtual void close(vn_stripe_open_tile& tile) = 0;
};

// The opener over a code-stream's own tiles.
std::unique_ptr<vn_stripe_tile_opener> vn_make_codestream_tile_opener(vnu_codestream codestream);
