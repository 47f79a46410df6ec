// vnu_tile_dump.cpp - the tile dump of the tile tests.
#include "support/jpeg2000/vnu_tile_dump.h"

#include <sstream>

#include "jpeg2000/codec/tiles/vn_tile_state.h"

namespace {

std::ostream& operator<<(std::ostream& o, const vnu_rect& r) {
    return o << "[" << r.pos.y << "," << r.pos.x << " " << r.size.y << "x" << r.size.x << "]";
}

std::ostream& operator<<(std::ostream& o, const vnu_point& p) {
    return o << "(" << p.y << "," << p.x << ")";
}

void dump_node(std::ostream& o, const vn_node_state& n, bool pos) {
    if (pos)
        o << " dims " << n.dims << " roi " << n.region << " needed " << n.needed;
    o << " branch " << int(n.branch_y) << int(n.branch_x) << " leaf " << n.is_leaf << " desc "
      << n.num_descendant_nodes << "/" << n.num_descendant_leaves << " steps "
      << int(n.num_vert_steps) << "/" << int(n.num_hor_steps) << " gains";
    for (float g : n.gains)
        o << " " << g;
    o << "\n";
}

}  // namespace

std::string vnu_dump_tile(const vn_tile_state& t, bool pos) {
    std::ostringstream o;
    o.precision(9);
    if (pos)
        o << "tile " << t.tnum << " dims " << t.dims << " roi " << t.region << " precincts "
          << t.total_precincts << " needed " << t.packets_needed << "\n";
    o << "layers " << t.num_layers << "/" << t.max_relevant_layers << "/" << t.layers_counted
      << " sop " << t.use_sop << " eph " << t.use_eph << " ycc " << t.use_ycc << " origin "
      << t.coding_origin << " comps " << t.num_components << "\n";
    for (int32_t c = 0; c < t.num_components; ++c) {
        const vn_tile_component_state& tc = t.comps[size_t(c)];
        o << "comp " << c << " sub " << tc.sub_sampling;
        if (pos)
            o << " dims " << tc.dims << " roi " << tc.region;
        o << " levels " << tc.num_levels << "/" << tc.apparent_levels << " rev " << tc.reversible
          << " kernel " << tc.kernel_id << " steps " << tc.kernel_num_steps << " gains "
          << tc.kernel_low_gain << "/" << tc.kernel_high_gain << " support " << tc.low_support_min
          << ".." << tc.low_support_max << "," << tc.high_support_min << ".."
          << tc.high_support_max << " extra " << tc.recommended_extra_bits << " blk "
          << tc.blk_size << " modes " << tc.modes << " visible " << tc.is_visible << "\n";
        for (int32_t i = 0; i <= tc.num_levels; ++i) {
            const vn_resolution_state& r = tc.resolutions[i];
            o << " res " << i << " dwt " << int(r.dwt_level) << " depth " << int(r.vert_depth)
              << "/" << int(r.hor_depth) << " prec " << r.precinct_size << " bands "
              << int(r.num_subbands) << " nodes " << int(r.num_intermediate_nodes);
            if (pos)
                o << " ranges " << r.precinct_indices << " " << r.region_indices << " class "
                  << r.size_class << " refs " << r.num_precinct_refs;
            dump_node(o, r.node, pos);
            for (int j = 0; j < r.num_intermediate_nodes; ++j) {
                o << "  node " << j;
                dump_node(o, r.intermediate_nodes[j], pos);
            }
            for (int j = 0; j < r.num_subbands; ++j) {
                const vn_subband_state& b = r.subbands[j];
                o << "  band " << j << " desc " << b.descriptor << " orient " << int(b.orientation)
                  << " step " << b.step << " exps " << b.num_exponents << " planes "
                  << b.max_bitplanes << "/" << b.max_bitplanes_roi << " rweight " << b.roi_weight
                  << " block " << b.block_origin << b.block_size << " per-precinct "
                  << b.log2_blocks_per_precinct;
                if (pos)
                    o << " blocks " << b.block_indices << " " << b.region_indices;
                dump_node(o, b, pos);
            }
        }
    }
    return o.str();
}
