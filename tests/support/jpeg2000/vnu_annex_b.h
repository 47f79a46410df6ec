// vnu_annex_b.h - an independent model of the tile geometry of ISO/IEC
// 15444-1 Annex B for dyadic decompositions: tile-component, resolution and
// subband regions, precinct counts, the code-block size each resolution
// uses, code-block index ranges and code-blocks per precinct, straight from
// the formulas of the standard, for comparison with the code-stream object.
#pragma once

#include <cstdint>
#include <vector>

struct vnu_annex_b_rect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const vnu_annex_b_rect&) const = default;
};

struct vnu_annex_b_band {
    int orientation = 0;  // 0 LL, 1 HL, 2 LH, 3 HH
    vnu_annex_b_rect region;
    int64_t cb_x0 = 0, cb_y0 = 0, cb_x1 = 0, cb_y1 = 0;  // code-block index range, end exclusive
};

struct vnu_annex_b_resolution {
    vnu_annex_b_rect region;
    int ppx = 15, ppy = 15;      // precinct exponents
    int xcb = 6, ycb = 6;        // code-block exponents used in this resolution
    int64_t prec_x0 = 0, prec_y0 = 0, num_prec_x = 0, num_prec_y = 0;
    int log2_blocks_x = 0, log2_blocks_y = 0;  // code-blocks per precinct
    std::vector<vnu_annex_b_band> bands;
};

struct vnu_annex_b_input {
    vnu_annex_b_rect tile;  // on the canvas
    int dx = 1, dy = 1;     // sub-sampling
    int levels = 5;
    int xcb = 6, ycb = 6;   // nominal code-block exponents
    // Precinct exponents per resolution, lowest first; empty for 15.
    std::vector<std::pair<int, int>> precincts;  // (ppx, ppy)
};

// Resolutions 0 (lowest) to levels.
std::vector<vnu_annex_b_resolution> vnu_annex_b_model(const vnu_annex_b_input& in);
