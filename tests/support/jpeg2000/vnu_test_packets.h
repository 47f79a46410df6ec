// vnu_test_packets.h - a small independent packet parser for tests of the
// code-block decoder: it reads single-tile code-streams in layer order with
// the default precinct size (one precinct per resolution), any number of
// layers and wavelet levels, SOP/EPH and any block-coder modes, and hands
// out every code-block's passes and bytes so that they can be decoded
// without the codec's own packet machinery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class vnu_code_block;

struct vnu_test_block {
    int component = 0;
    int resolution = 0;
    int orientation = 0;  // 0 LL, 1 HL, 2 LH, 3 HH
    int x0 = 0, y0 = 0;   // first sample, in the subband's coordinates
    int width = 0, height = 0;
    int k_max = 0;        // magnitude bit-planes of the band without ROI
    int roi_shift = 0;
    int missing_msbs = 0;
    bool included = false;
    // One entry per contribution piece: the layer, the passes it carries,
    // its byte length and the offset of its bytes in `bytes`.
    struct piece {
        int layer;
        int first_pass;
        int passes;
        int32_t length;
        size_t offset;
    };
    std::vector<piece> pieces;
    std::vector<uint8_t> bytes;
    int total_passes() const;
};

struct vnu_test_stream {
    int width = 0, height = 0;  // image area
    int num_components = 0;
    std::vector<int> precision;
    std::vector<bool> is_signed;
    int layers = 0;
    int modes = 0;
    int block_width = 0, block_height = 0;
    int guard_bits = 0;
    bool reversible = true;
    int levels = 0;  // wavelet levels
    // Resolution by resolution, component by component, then HL, LH, HH,
    // each band's blocks in raster order.
    std::vector<vnu_test_block> blocks;
};

// Parses a raw code-stream; false with a reason for what it cannot read.
bool vnu_parse_test_stream(const std::vector<uint8_t>& codestream, vnu_test_stream& out,
                           std::string& error);

// Fills the code-block object with the block's passes of layers below
// `layers` (all when negative), as the packet machinery would.
void vnu_fill_test_block(const vnu_test_stream& stream, const vnu_test_block& block,
                         vnu_code_block& cb, int layers = -1);
