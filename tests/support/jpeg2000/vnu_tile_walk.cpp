// vnu_tile_walk.cpp - the SOT walk of the tile tests.
#include "support/jpeg2000/vnu_tile_walk.h"

namespace {

uint32_t be16(const std::vector<uint8_t>& b, size_t p) { return (uint32_t(b[p]) << 8) | b[p + 1]; }
uint32_t be32(const std::vector<uint8_t>& b, size_t p) { return (be16(b, p) << 16) | be16(b, p + 2); }

}  // namespace

int64_t vnu_first_sot(const std::vector<uint8_t>& b) {
    // Main-header segments after SOC: every marker has a length.
    size_t p = 2;
    while (p + 4 <= b.size()) {
        const uint32_t code = be16(b, p);
        if (code == 0xFF90)
            return int64_t(p);
        if ((code >> 8) != 0xFF)
            return -1;
        if (code >= 0xFF30 && code <= 0xFF3F) {
            p += 2;
            continue;
        }
        p += 2 + be16(b, p + 2);
    }
    return -1;
}

std::vector<vn_tile_part_info> vnu_walk_tile_parts(const std::vector<uint8_t>& b) {
    std::vector<vn_tile_part_info> out;
    int64_t p = vnu_first_sot(b);
    while (p >= 0 && size_t(p) + 12 <= b.size() && be16(b, size_t(p)) == 0xFF90) {
        vn_tile_part_info t;
        t.sot_address = p;
        t.tile = int32_t(be16(b, size_t(p) + 4));
        const uint32_t psot = be32(b, size_t(p) + 6);
        t.tpart = b[size_t(p) + 10];
        t.num_tparts = b[size_t(p) + 11];
        size_t q = size_t(p) + 12;
        while (q + 2 <= b.size() && be16(b, q) != 0xFF93)
            q += 2 + be16(b, q + 2);
        t.body_start = int64_t(q) + 2;
        t.body_length = psot ? int64_t(p) + psot - t.body_start : -1;
        out.push_back(t);
        if (psot == 0)
            break;
        p += psot;
    }
    return out;
}
