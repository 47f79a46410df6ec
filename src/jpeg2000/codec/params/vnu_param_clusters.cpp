// vnu_param_clusters.cpp - tile grid of a SIZ root and the linking of the
// other parameter classes.
#include "jpeg2000/codec/params/vnu_param_clusters.h"

#include <memory>

#include "jpeg2000/codec/params/ads_params.h"
#include "jpeg2000/codec/params/atk_params.h"
#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/params/qcd_params.h"
#include "jpeg2000/codec/params/rgn_params.h"
#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {
// Same rounding as the ceil_div in siz_params.cpp.
int64_t ceil_div(int64_t x, int64_t s) { return x >= 0 ? (x + s - 1) / s : -((-x) / s); }
}  // namespace

// Any missing SIZ attribute is reported as a missing SIZ segment. Because of the && chain, reads
// stop at the first failure.
vnu_tile_grid vnu_get_tile_grid(vnu_params* siz) {
    int32_t size[2], origin[2], tiles[2], tile_origin[2], comps = 0;
    bool ok = siz->get("Scomponents", 0, 0, comps);
    for (int d = 0; d < 2; ++d)
        ok = ok && siz->get("Ssize", 0, d, size[d]) && siz->get("Sorigin", 0, d, origin[d]) &&
             siz->get("Stiles", 0, d, tiles[d]) && siz->get("Stile_origin", 0, d, tile_origin[d]);
    if (!ok)
        vn_raise_error("Code-stream must contain a valid SIZ marker segment, immediately after "
                       "the SOC marker!");
    int64_t count[2];
    for (int d = 0; d < 2; ++d) {
        // Each dimension needs a non-empty image, a first tile that contains the image origin, and
        // a tile size of at least 1. The last check also keeps the division below away from zero.
        const int64_t extent = int64_t(size[d]) - origin[d];
        if (extent < 1 || origin[d] < tile_origin[d] ||
            origin[d] >= int64_t(tile_origin[d]) + tiles[d] || tiles[d] < 1)
            vn_raise_error("Illegal canvas coordinates: the first tile is required to have a "
                           "non-empty intersection with the image on the high resolution grid.");
        // The tile count is ceil((size - tile_origin) / tiles). For example, size 1000, tile
        // origin 0 and tile size 256 give 4.
        count[d] = ceil_div(int64_t(size[d]) - tile_origin[d], tiles[d]);
    }
    // The product is taken in 64 bits, so huge grids are caught rather than overflowing int32_t.
    if (count[0] * count[1] > 65535)
        vn_raise_error("Maximum number of allowable tiles is 65535 for any JPEG2000 code-stream.  "
                       "You have managed to exceed this number!!");
    vnu_tile_grid g;
    g.num_tiles_down = int32_t(count[0]);
    g.num_tiles_across = int32_t(count[1]);
    g.num_tiles = int32_t(count[0] * count[1]);
    g.num_components = comps;
    return g;
}

vnu_tile_grid vnu_link_parameter_clusters(vnu_params* siz) {
    // The grid is validated before any class is linked, so a bad SIZ fails before clusters exist.
    const vnu_tile_grid g = vnu_get_tile_grid(siz);
    // The order is the order in which marker segments are offered.
    vnu_params::link(std::make_unique<mct_params>(), siz, -1, -1, g.num_tiles, 0);
    vnu_params::link(std::make_unique<mcc_params>(), siz, -1, -1, g.num_tiles, 0);
    vnu_params::link(std::make_unique<mco_params>(), siz, -1, -1, g.num_tiles, 0);
    vnu_params::link(std::make_unique<atk_params>(), siz, -1, -1, g.num_tiles, 0);
    // Only COD, QCD and RGN receive the component count. The other classes get 0 for it.
    vnu_params::link(std::make_unique<cod_params>(), siz, -1, -1, g.num_tiles, g.num_components);
    // DFS and CRG (below) are linked with zero tiles and zero components, unlike the other
    // classes, which get the tile count.
    vnu_params::link(std::make_unique<dfs_params>(), siz, -1, -1, 0, 0);
    vnu_params::link(std::make_unique<ads_params>(), siz, -1, -1, g.num_tiles, 0);
    vnu_params::link(std::make_unique<qcd_params>(), siz, -1, -1, g.num_tiles, g.num_components);
    vnu_params::link(std::make_unique<rgn_params>(), siz, -1, -1, g.num_tiles, g.num_components);
    vnu_params::link(std::make_unique<poc_params>(), siz, -1, -1, g.num_tiles, 0);
    vnu_params::link(std::make_unique<org_params>(), siz, -1, -1, g.num_tiles, 0);
    vnu_params::link(std::make_unique<crg_params>(), siz, -1, -1, 0, 0);
    return g;
}
