// vnu_test_database.h - a small parameter database for tests of the
// transform classes: a SIZ root of a given component count and tile grid,
// the linked classes, segment dispatch, and the ATK segments of the built-in
// 5/3 and 9/7 kernels. Where no coding-style class is linked yet, a minimal
// stand-in "COD" cluster with a "Cmct" attribute is linked, so that code
// reading those values by name can be exercised.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/params/siz_params.h"

struct vnu_test_database {
    // `tiles_across` tiles of 32x32 samples in one row over a 64-high canvas.
    explicit vnu_test_database(int32_t num_components = 3, int32_t tiles_across = 1);
    // Dispatches a segment body into the main header (tile -1) or a tile.
    bool dispatch(uint16_t code, const std::vector<uint8_t>& body, int32_t tile = -1);
    // Finalises every object of the main header and of every tile.
    void finalize();
    vnu_params* cluster(const char* name) const { return root->find_cluster(name); }

    std::unique_ptr<siz_params> root;
    int32_t num_tiles = 0;
};

// Links the stand-in "COD" cluster to a linked database that has none.
void vnu_link_cod_standin(vnu_params* root);

// Big-endian bytes of v.
void vnu_put_big(std::vector<uint8_t>& b, uint64_t v, int n);

// ATK bodies of the reversible 5/3 kernel (16-bit symmetric form) and of the
// irreversible 9/7 kernel (single-precision symmetric form, factors equal to
// the built-in kernel's), at the given index.
std::vector<uint8_t> vnu_atk_w5x3(int index = 2);
std::vector<uint8_t> vnu_atk_w9x7(int index = 3);
