// vnu_test_walk.cpp - every block of every tile through acquire_block.
#include "support/jpeg2000/vnu_test_walk.h"

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/packets/vn_block_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/params/vnu_params.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Observers append tile-part and packet information, in arrival order, to the vnu_walk_result
// passed as ctx.
void on_tpart(void* ctx, const vn_tile_part_info& i) { static_cast<vnu_walk_result*>(ctx)->tparts.push_back(i); }
void on_packet(void* ctx, const vn_packet_info& i) { static_cast<vnu_walk_result*>(ctx)->packets.push_back(i); }

}  // namespace

// Builds the progression model from a tile's state: the extent from position plus size in 64 bits,
// the layer count, the Corder field, and each component's subsampling, levels and precinct
// exponents.
vnu_model_tile vnu_model_of_tile(vn_tile_state& t) {
    vnu_model_tile m;
    m.tx0 = t.dims.pos.x;
    m.ty0 = t.dims.pos.y;
    m.tx1 = int64_t(t.dims.pos.x) + t.dims.size.x;
    m.ty1 = int64_t(t.dims.pos.y) + t.dims.size.y;
    m.layers = t.num_layers;
    int32_t order = 0;
    t.cod_object()->get("Corder", 0, 0, order);
    m.order = order;
    for (int32_t c = 0; c < t.num_components; ++c) {
        const vn_tile_component_state& tc = t.comps[size_t(c)];
        vnu_model_component k;
        k.sub_x = tc.sub_sampling.x;
        k.sub_y = tc.sub_sampling.y;
        k.levels = tc.num_levels;
        for (int32_t r = 0; r <= tc.num_levels; ++r) {
            // The precinct sizes are powers of two, so the trailing-zero count is the exponent: 64
            // gives 6.
            k.ppx.push_back(__builtin_ctz(uint32_t(tc.resolutions[r].precinct_size.x)));
            k.ppy.push_back(__builtin_ctz(uint32_t(tc.resolutions[r].precinct_size.y)));
        }
        m.comps.push_back(k);
    }
    // Main-header progressions, then the tile's own.
    if (vnu_params* head = t.cs->siz->find_cluster("POC"))
        for (vnu_params* obj : {head->find_object(-1, -1, 0), head->find_object(t.tnum, -1, 0)})
            for (vnu_params* inst = obj; inst; inst = inst->get_next_instance())
                for (int32_t r = 0;; ++r) {
                    int32_t f[6];
                    bool ok = true;
                    // A record is kept only if all six fields read; the first incomplete record
                    // ends this instance.
                    for (int k = 0; k < 6 && ok; ++k) ok = inst->get("Porder", r, k, f[k], false, false);
                    if (!ok) break;
                    m.pocs.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
                }
    return m;
}

// Walks components, resolutions and subbands, then the block range in raster order; each block is
// released before the next is acquired, so the visitor must not keep a reference to cb.
void vnu_visit_tile_blocks(
    vnu_tile_handle tile,
    const std::function<void(int comp, int res, int band, int32_t y, int32_t x, const vnu_code_block& cb)>& visit) {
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
                        visit(c, r, b, y, x, *cb);
                        sb.release_block(cb);
                    }
            }
        }
    }
}

// Copies the pass count, lengths and bytes so they outlive the block's release; total_passes is 0
// when there is no block_state.
vnu_walk_block vnu_walk_block_of(const vnu_code_block& cb) {
    vnu_walk_block d;
    d.passes = cb.num_passes;
    d.total_passes = cb.block_state ? cb.block_state->passes_total : 0;
    d.missing = cb.missing_msbs;
    d.kmax = cb.k_max_prime;
    d.lengths.assign(cb.pass_lengths, cb.pass_lengths + cb.num_passes);
    d.bytes.assign(cb.byte_buffer, cb.byte_buffer + cb.num_bytes);
    return d;
}

// The whole decode runs inside vnu_error_text, so a codec error becomes w.error while everything
// recorded before it stays in w.
vnu_walk_result vnu_walk_blocks(const std::vector<uint8_t>& bytes, const vnu_walk_options& opt) {
    const uint32_t flags = opt.source_flags;
    const bool resilient = opt.resilient;
    const bool keep_blocks = opt.keep_blocks;
    vnu_walk_result w;
    w.error = vnu_error_text([&] {
        vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL | flags);
        vnu_codestream cs;
        cs.create(&src);
        // The closer is declared after src, so it destroys the code-stream on any exit, including
        // a throw, before the source goes away.
        struct closer {
            vnu_codestream& c;
            ~closer() { c.destroy(); }
        } close_cs{cs};
        if (resilient) cs.set_resilient_mode();
        // The layer limit applies only when max_layers is positive.
        if (opt.max_layers > 0) cs.apply_input_restrictions(0, 0, 0, opt.max_layers, nullptr);
        vn_set_tile_part_observer(cs, on_tpart, &w);
        vn_set_packet_observer(cs, on_packet, &w);
        const vnu_point n = cs.get_num_tiles();
        for (int32_t ty = 0; ty < n.y; ++ty)
            for (int32_t tx = 0; tx < n.x; ++tx) {
                vnu_tile_handle t = cs.acquire_tile(vnu_point(ty, tx));
                vn_tile_state& ts = *t.state();
                // Every block is acquired whether or not it is kept; only the copy depends on
                // keep_blocks.
                vnu_visit_tile_blocks(t, [&](int c, int r, int b, int32_t y, int32_t x, const vnu_code_block& cb) {
                    if (keep_blocks)
                        w.blocks[{ts.tnum, c, r, b, y, x}] = vnu_walk_block_of(cb);
                });
                // Every tile-part header (and POC segment) has been read now.
                w.models[ts.tnum] = vnu_model_of_tile(ts);
                // The tile is closed only after its model is taken.
                t.close();
            }
    });
    return w;
}

