// vnu_tile_streams.cpp - encoders of the hand-made tile test streams.
#include "support/jpeg2000/vnu_tile_streams.h"

namespace {

void put(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> vnu_siz_body(const vnu_siz_spec& s) {
    std::vector<uint8_t> b;
    put(b, s.rsiz, 2);
    for (uint32_t v : {s.width, s.height, s.x0, s.y0, s.tile_w, s.tile_h, s.tx0, s.ty0})
        put(b, v, 4);
    put(b, s.comps.size(), 2);
    for (const auto& c : s.comps)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

std::vector<uint8_t> vnu_cod_body(const vnu_cod_spec& c) {
    std::vector<uint8_t> b;
    b.push_back(uint8_t((c.precincts.empty() ? 0 : 1) | (c.sop ? 2 : 0) | (c.eph ? 4 : 0)));
    b.push_back(uint8_t(c.order));
    put(b, uint32_t(c.layers), 2);
    b.push_back(c.ycc ? 1 : 0);
    b.push_back(uint8_t(c.levels));
    b.push_back(uint8_t(c.xcb));
    b.push_back(uint8_t(c.ycb));
    b.push_back(uint8_t(c.modes));
    b.push_back(c.reversible ? 1 : 0);
    b.insert(b.end(), c.precincts.begin(), c.precincts.end());
    return b;
}

std::vector<uint8_t> vnu_qcd_reversible_body(int guard, int bands, int exponent) {
    std::vector<uint8_t> b{uint8_t(guard << 5)};
    for (int i = 0; i < bands; ++i)
        b.push_back(uint8_t(exponent << 3));
    return b;
}

std::vector<uint8_t> vnu_qcd_derived_body(int guard, int exponent, int mantissa) {
    std::vector<uint8_t> b{uint8_t((guard << 5) | 1)};
    put(b, uint32_t((exponent << 11) | mantissa), 2);
    return b;
}

void vnu_append_segment(std::vector<uint8_t>& out, uint16_t code,
                        const std::vector<uint8_t>& body) {
    put(out, code, 2);
    put(out, body.size() + 2, 2);
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> vnu_make_stream(const vnu_siz_spec& siz, const std::vector<uint8_t>& main,
                                     const std::vector<vnu_tpart_spec>& tparts, bool eoc) {
    std::vector<uint8_t> out{0xFF, 0x4F};
    vnu_append_segment(out, 0xFF51, vnu_siz_body(siz));
    out.insert(out.end(), main.begin(), main.end());
    for (const vnu_tpart_spec& t : tparts) {
        const int64_t length = 12 + int64_t(t.header.size()) + (t.sod ? 2 : 0) + int64_t(t.body.size());
        std::vector<uint8_t> sot;
        put(sot, uint32_t(t.tile), 2);
        put(sot, uint64_t(t.psot >= 0 ? t.psot : length), 4);
        sot.push_back(uint8_t(t.tpart));
        sot.push_back(uint8_t(t.num_tparts));
        vnu_append_segment(out, 0xFF90, sot);
        out.insert(out.end(), t.header.begin(), t.header.end());
        if (t.sod)
            put(out, 0xFF93, 2);
        out.insert(out.end(), t.body.begin(), t.body.end());
    }
    if (eoc)
        put(out, 0xFFD9, 2);
    return out;
}
