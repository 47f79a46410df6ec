// vnu_tile_blocks.cpp - every code-block of one open tile.
#include "support/jpeg2000/vnu_tile_blocks.h"

#include "jpeg2000/codec/vn_block_state.h"
#include "jpeg2000/codec/vn_tile_state.h"
#include "jpeg2000/codec/vnu_code_block.h"

vnu_tile_blocks vnu_read_tile_blocks(vnu_tile_handle tile) {
    vnu_tile_blocks out;
    vn_tile_state& ts = *tile.state();
    for (int32_t c = 0; c < ts.num_components; ++c) {
        vn_tile_component_state& tc = ts.comps[size_t(c)];
        for (int32_t r = 0; r <= tc.num_levels; ++r) {
            vnu_resolution_handle rh(&tc.resolutions[r]);
            const int nb = rh.get_num_subbands();
            for (int b = 0; b < nb; ++b) {
                vnu_subband_handle sb(&tc.resolutions[r].subbands[b]);
                vnu_rect range;
                sb.get_block_range(range);
                for (int32_t y = range.pos.y; y < range.pos.y + range.size.y; ++y)
                    for (int32_t x = range.pos.x; x < range.pos.x + range.size.x; ++x) {
                        vnu_code_block* cb = sb.acquire_block(vnu_point(y, x));
                        vnu_walk_block& d = out[{c, r, b, y, x}];
                        d.passes = cb->num_passes;
                        d.total_passes = cb->block_state ? cb->block_state->passes_total : 0;
                        d.missing = cb->missing_msbs;
                        d.kmax = cb->k_max_prime;
                        d.lengths.assign(cb->pass_lengths, cb->pass_lengths + cb->num_passes);
                        d.bytes.assign(cb->byte_buffer, cb->byte_buffer + cb->num_bytes);
                        sb.release_block(cb);
                    }
            }
        }
    }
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
