// TorvoMosaicEncoder.h - the test encoder's composites: one generation-3/4
// Torvo file holding several images. The input is cut into a grid of tiles
// (the last row and column smaller), each stored as an image of the file with
// its geographic position; neighbouring tiles may overlap, one tile may be
// stored at half resolution, and an overview image (the input reduced by a
// factor) may be added and named by a contents packet. Front ends map the
// options --mosaic WxH, --overlap P, --overview and --tile-resolution N onto
// MosaicEncodeOptions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/torvo/TorvoImageEncoder.h"

namespace qxtest::torvo {

struct MosaicEncodeOptions {
    uint32_t tileWidth = 0;   // --mosaic WxH
    uint32_t tileHeight = 0;
    uint32_t overlap = 0;     // --overlap P: pixels shared by neighbouring tiles
    bool overview = false;    // --overview
    uint32_t overviewFactor = 4;
    // --tile-resolution N: tile N (row-major, from 0) is stored at half
    // resolution (2 x 2 means, rounded) with twice the pixel size.
    std::optional<uint32_t> coarseTile;
    // Position of the input's pixel (0, 0) and its pixel size: x0, y0, x
    // resolution, y resolution.
    std::array<double, 4> geo = {0.0, 0.0, 1.0, -1.0};
    // Per image: generation, levels, subblock, ordering, layout, colour,
    // dropped planes (geo and imageId are set per image).
    ImageEncodeOptions image;
};

// One image of the composite and where it came from in the input.
struct MosaicImage {
    uint32_t imageId = 0;
    uint32_t column = 0;  // input pixel of its pixel (0, 0)
    uint32_t row = 0;
    uint32_t width = 0;  // input pixels it covers
    uint32_t height = 0;
    bool coarse = false;  // stored at half resolution
    std::array<double, 4> geo = {};
    EncodedImage encoded;  // its own single-image encoding (expected decodes)
};

struct EncodedMosaic {
    EncodedFile file;
    std::vector<MosaicImage> tiles;       // image ids 1..n, row-major
    std::optional<MosaicImage> overview;  // image id n + 1
};

// "WxH" with both positive; false otherwise.
bool parseMosaicSize(const std::string& text, uint32_t& width, uint32_t& height);

// The tile rectangles (column, row, width, height) of a grid cut: tiles start
// every size - overlap pixels and the last of each row and column ends at the
// input's edge. Empty when the options cannot cut the input.
std::vector<std::array<uint32_t, 4>> mosaicGrid(uint32_t width, uint32_t height, uint32_t tileWidth,
                                                uint32_t tileHeight, uint32_t overlap);

// A part of an image; and an image reduced by an integer factor (means of
// factor x factor blocks, the edge blocks partial, rounded to nearest).
SourceImage cropImage(const SourceImage& image, uint32_t column, uint32_t row, uint32_t width,
                      uint32_t height);
SourceImage reduceImage(const SourceImage& image, uint32_t factor);

// False with a one-line reason for options or images the format cannot hold.
bool encodeMosaic(const SourceImage& image, const MosaicEncodeOptions& options, EncodedMosaic& out,
                  std::string& error);

}  // namespace qxtest::torvo
