// vnu_tile_blocks.cpp - every code-block of one open tile.
#include "support/jpeg2000/vnu_tile_blocks.h"

vnu_tile_blocks vnu_read_tile_blocks(vnu_tile_handle tile) {
    vnu_tile_blocks out;
    vnu_visit_tile_blocks(tile, [&](int c, int r, int b, int32_t y, int32_t x, const vnu_code_block& cb) {
        out[{c, r, b, y, x}] = vnu_walk_block_of(cb);
    });
    return out;
}

int64_t vnu_blocks_with_passes(const vnu_tile_blocks& blocks) {
    int64_t n = 0;
    for (const auto& kv : blocks)
        n += kv.second.passes > 0;
    return n;
}

int64_t vnu_block_bytes(const vnu_tile_blocks& blocks) {
    int64_t n = 0;
    for (const auto& kv : blocks)
        n += int64_t(kv.second.bytes.size());
    return n;
}

std::string vnu_first_block_difference(const vnu_tile_blocks& a, const vnu_tile_blocks& b) {
    if (a.size() != b.size())
        return "block counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        const auto& [c, r, band, y, x] = ia->first;
        const std::string where = "comp " + std::to_string(c) + " res " + std::to_string(r) +
                                  " band " + std::to_string(band) + " block " + std::to_string(y) +
                                  "," + std::to_string(x);
        if (ia->first != ib->first)
            return "block keys differ at " + where;
        if (!(ia->second == ib->second))
            return where + ": passes " + std::to_string(ia->second.passes) + " and " +
                   std::to_string(ib->second.passes) + ", bytes " +
                   std::to_string(ia->second.bytes.size()) + " and " +
                   std::to_string(ib->second.bytes.size());
    }
    return "";
}
