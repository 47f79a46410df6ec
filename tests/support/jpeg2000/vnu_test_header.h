// vnu_test_header.h - test support that splits a raw code-stream into its
// marker segments and reads them into a parameter database the way the
// code-stream object does: the SIZ segment right after SOC, SIZ
// finalisation, linking of the other classes, the rest of the main header up
// to the first SOT, and optionally the headers of the tile-parts that follow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/siz_params.h"

struct vnu_test_segment {
    uint16_t code = 0;
    std::vector<uint8_t> body;  // bytes after the length field
};

struct vnu_test_tile_part {
    int32_t tile_idx = 0;
    int32_t tpart_idx = 0;
    std::vector<vnu_test_segment> segments;
};

struct vnu_test_codestream {
    std::vector<vnu_test_segment> main;  // SOC to the first SOT, without SOC
    std::vector<vnu_test_tile_part> tile_parts;
};

// Splits from SOC on. Markers 0xFF30-0xFF3F carry no length and are skipped;
// a truncated segment or a broken length ends the walk quietly. A stream
// that does not start with SOC is a codec error.
vnu_test_codestream vnu_split_codestream(const uint8_t* data, size_t size,
                                         bool with_tile_parts = false);

// Reads a split code-stream into a new database (codec errors throw).
std::unique_ptr<siz_params> vnu_read_params(const vnu_test_codestream& cs,
                                            int64_t budget = VN_PARAMS_DEFAULT_BUDGET);

// Builds a marker segment (marker, length, body) as bytes.
std::vector<uint8_t> vnu_make_segment(uint16_t code, const std::vector<uint8_t>& body);

// A SIZ body: an image of width x height on a grid of tiles of tile_w x
// tile_h, num_comps components of 8 unsigned bits without sub-sampling.
std::vector<uint8_t> vnu_make_siz_body(uint32_t width, uint32_t height, uint32_t tile_w,
                                       uint32_t tile_h, uint16_t num_comps, uint16_t rsiz = 0);

// Reads a 64x64 image of four 32x32 tiles whose main header holds SIZ
// followed by `main`, then the given tile-part headers.
std::unique_ptr<siz_params> vnu_read_header_segments(uint16_t num_comps,
                                                     std::vector<vnu_test_segment> main,
                                                     std::vector<vnu_test_tile_part> tile_parts = {},
                                                     uint16_t rsiz = 0);

std::vector<uint8_t> vnu_read_file_bytes(const std::string& path);
