// vnu_tile_streams.h - hand-made code-streams for the tile tests: a SIZ of
// any size, tiling and components, COD and QCD bodies from a few fields,
// and tile-parts whose SOT fields (Psot included) and header segments the
// test chooses, so that each stream shows one behaviour or one fault.
#pragma once

#include <cstdint>
#include <vector>

struct vnu_siz_spec {
    uint32_t width = 64, height = 64, x0 = 0, y0 = 0;
    uint32_t tile_w = 64, tile_h = 64, tx0 = 0, ty0 = 0;
    // Per component: Ssiz byte (precision - 1, top bit signed), XRsiz, YRsiz.
    std::vector<std::vector<uint8_t>> comps = {{7, 1, 1}};
    uint16_t rsiz = 2;
};

struct vnu_cod_spec {
    int levels = 5;
    int xcb = 4, ycb = 4;  // exponents minus 2, as coded
    bool reversible = true;
    int layers = 1;
    int order = 0;
    bool ycc = false;
    bool sop = false, eph = false;
    int modes = 0;
    std::vector<uint8_t> precincts;  // PPx | PPy << 4, lowest resolution first
};

struct vnu_tpart_spec {
    int tile = 0, tpart = 0, num_tparts = 1;
    std::vector<uint8_t> header;  // marker segments between SOT and SOD
    std::vector<uint8_t> body;
    int64_t psot = -1;            // -1: the true length
    bool sod = true;
};

std::vector<uint8_t> vnu_siz_body(const vnu_siz_spec& s);
std::vector<uint8_t> vnu_cod_body(const vnu_cod_spec& c);
// Reversible ranges of `bands` subbands, all `exponent`.
std::vector<uint8_t> vnu_qcd_reversible_body(int guard, int bands, int exponent);
// Irreversible derived quantisation from one LL step.
std::vector<uint8_t> vnu_qcd_derived_body(int guard, int exponent, int mantissa);
// Appends a marker segment.
void vnu_append_segment(std::vector<uint8_t>& out, uint16_t code, const std::vector<uint8_t>& body);
// SOC, SIZ, the main segments (already encoded), the tile-parts, and EOC
// when asked.
std::vector<uint8_t> vnu_make_stream(const vnu_siz_spec& siz, const std::vector<uint8_t>& main,
                                     const std::vector<vnu_tpart_spec>& tparts, bool eoc = true);
