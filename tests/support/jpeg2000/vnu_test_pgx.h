// vnu_test_pgx.h - reading PGX planes (one component per file, "PG ML|LM
// +|- depth width height" then raw samples) as the peer decoders and the
// conformance references write them, for sample-exact comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vnu_pgx_plane {
    int32_t width = 0, height = 0;
    int32_t depth = 0;
    bool is_signed = false;
    std::vector<int32_t> samples;  // row by row, sign applied
};

// False when the file is missing, its header unreadable or its data short.
bool vnu_read_pgx(const std::string& path, vnu_pgx_plane& plane);
