// vnu_test_progression.h - an independent model of the packet progression
// loops of ISO/IEC 15444-1 B.12 (with POC progressions), written from the
// standard's divisibility conditions rather than from precinct positions,
// so that tests can check the codec's sequence of packets against it.
#pragma once

#include <cstdint>
#include <vector>

struct vnu_model_component {
    int sub_x = 1, sub_y = 1;  // XRsiz, YRsiz
    int levels = 0;            // NL
    // Precinct exponents per resolution 0..levels (15 when absent).
    std::vector<int> ppx, ppy;
};

struct vnu_model_poc {
    int first_res = 0, first_comp = 0, end_layer = 0, end_res = 0, end_comp = 0, order = 0;
};

struct vnu_model_tile {
    int64_t tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;  // tile on the canvas
    int layers = 1;
    int order = 0;  // 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
    std::vector<vnu_model_component> comps;
    std::vector<vnu_model_poc> pocs;  // empty: the order above
};

struct vnu_model_packet {
    int layer, res, comp, precinct;
    bool operator==(const vnu_model_packet& o) const {
        return layer == o.layer && res == o.res && comp == o.comp && precinct == o.precinct;
    }
};

// Resolution r of component c: its region and precinct grid.
struct vnu_model_resolution {
    int64_t x0, y0, x1, y1;        // in the resolution's samples
    int64_t prec_x0, prec_y0;      // index of the first precinct (floor(x0 / 2^PPx))
    int64_t prec_cols, prec_rows;  // precincts across and down
};
vnu_model_resolution vnu_model_resolution_of(const vnu_model_tile& t, int c, int r);

// Every packet of the tile in the order the progression(s) send them.
std::vector<vnu_model_packet> vnu_model_progression(const vnu_model_tile& t);
