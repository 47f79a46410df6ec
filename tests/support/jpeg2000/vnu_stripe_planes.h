// vnu_stripe_planes.h - decodes a whole code-stream through the stripe
// decompressor into one plane per output component (16-bit stripes at each
// component's precision and sign), in the default or the resilient reading,
// with levels discarded, so tests can compare with PGX planes of the peers.
#pragma once

#include <cstdint>
#include <vector>

#include "support/jpeg2000/vnu_test_pgx.h"

struct vnu_stripe_options {
    int32_t reduce = 0;     // levels discarded
    int32_t stripe = 7;     // canvas rows per stripe
    bool resilient = false; // as the image reader reads
    bool force_32bit = false;
    bool in_memory = false;   // the source also offers its bytes in memory
};

// Codec errors are raised as the codec raises them; a decode that ends short
// of the whole image raises an error too.
std::vector<vnu_pgx_plane> vnu_decode_planes(const std::vector<uint8_t>& bytes, const vnu_stripe_options& opt);

// Largest absolute difference; -1 when the sizes differ.
int64_t vnu_peak_difference(const vnu_pgx_plane& a, const vnu_pgx_plane& b);
