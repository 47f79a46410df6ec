// vnu_test_database.cpp - the test database and the built-in kernels' ATK
// segments.
#include "support/jpeg2000/vnu_test_database.h"

#include <cstring>

#include "jpeg2000/codec/params/vnu_param_clusters.h"

namespace {

// The least of a coding-style class: a tile-specific "Cmct" value.
class cod_standin : public vnu_params {
public:
    cod_standin() : vnu_params("COD", schema_(), true, false, false, false) {}
    std::unique_ptr<vnu_params> make_instance() const override { return std::make_unique<cod_standin>(); }
    bool claims_marker(uint16_t, int32_t, const uint8_t*, int32_t&) const override { return false; }
    bool read_segment(uint16_t, int32_t, const uint8_t*, int32_t) override { return false; }

private:
    // The schema is built once, on first call, and is shared by every instance, including those
    // made through make_instance.
    static const vn_attr_schema& schema_() {
        static const vn_attr_schema s = [] {
            vn_attr_schema x;
            x.declare_attribute("Cmct", "Multi-component transform in use.", "I", 0);
            return x;
        }();
        return s;
    }
};

// The float's bit pattern is copied into an integer with memcpy and written big-endian in four
// bytes.
void put_float(std::vector<uint8_t>& b, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    vnu_put_big(b, bits, 4);
}

}  // namespace

// Writes the low n bytes of v, most significant first: n 2 and v 0x1234 give 0x12 then 0x34; n 0
// writes nothing.
void vnu_put_big(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int s = 8 * (n - 1); s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

vnu_test_database::vnu_test_database(int32_t num_components, int32_t tiles_across)
    : root(std::make_unique<siz_params>()) {
    std::vector<uint8_t> siz;
    vnu_put_big(siz, 0x8040, 2);  // Part-2 capabilities
    // Image 32*tiles_across wide and 64 high at origin 0, tiles 32 wide and 64 high anchored at 0;
    // tiles_across 2 thus gives a 64x64 image split into two tiles side by side.
    for (uint32_t v : {uint32_t(32 * tiles_across), 64u, 0u, 0u, 32u, 64u, 0u, 0u})
        vnu_put_big(siz, v, 4);
    vnu_put_big(siz, uint32_t(num_components), 2);
    for (int32_t c = 0; c < num_components; ++c)
        siz.insert(siz.end(), {7, 1, 1});
    root->dispatch_marker_segment(VN_MARKER_SIZ, int32_t(siz.size()), siz.data(), -1, 0);
    // SIZ is finalised before linking, because the tile count used here comes from the grid it
    // defines.
    root->finalize(true);
    num_tiles = vnu_link_parameter_clusters(root.get()).num_tiles;
    vnu_link_cod_standin(root.get());
}

void vnu_link_cod_standin(vnu_params* root) {
    if (!root->find_cluster("COD"))
        vnu_params::link(std::make_unique<cod_standin>(), root, -1, -1,
                         vnu_get_tile_grid(root).num_tiles, 0);
}

bool vnu_test_database::dispatch(uint16_t code, const std::vector<uint8_t>& body, int32_t tile) {
    return root->dispatch_marker_segment(code, int32_t(body.size()), body.data(), tile, 0);
}

void vnu_test_database::finalize() {
    // The main header (-1) is finalised first, then each tile in index order.
    root->finalize_all(-1, true);
    for (int32_t t = 0; t < num_tiles; ++t)
        root->finalize_all(t, true);
}

std::vector<uint8_t> vnu_atk_w5x3(int index) {
    // Reversible, 16-bit, symmetric with symmetric extension; step 1 (update,
    // downshift 2, rounding 2, half-coefficient 1) before step 0 (predict,
    // downshift 1, rounding 1, half-coefficient -1).
    std::vector<uint8_t> b;
    // The index fills the low byte of the first two-byte field.
    vnu_put_big(b, 0x5900 | uint32_t(index), 2);
    b.push_back(2);
    b.push_back(2);
    vnu_put_big(b, 2, 2);
    b.push_back(1);
    vnu_put_big(b, 1, 2);
    b.push_back(1);
    vnu_put_big(b, 1, 2);
    b.push_back(1);
    vnu_put_big(b, uint16_t(int16_t(-1)), 2);
    return b;
}

std::vector<uint8_t> vnu_atk_w9x7(int index) {
    // Irreversible, single precision, symmetric: scaling value, then delta,
    // gamma, beta and alpha, one half-coefficient each.
    std::vector<uint8_t> b;
    vnu_put_big(b, 0x4A00 | uint32_t(index), 2);
    put_float(b, 1.230174104914001f);
    // The step count, 4, followed by each factor as a one-byte coefficient count of 1 and a
    // four-byte float.
    b.push_back(4);
    for (float f : {0.443506852043971f, 0.882911075530934f, -0.052980118572961f, -1.586134342059924f}) {
        b.push_back(1);
        put_float(b, f);
    }
    return b;
}
