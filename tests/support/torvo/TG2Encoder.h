// TG2Encoder.h - the test encoder for generation-2 Torvo images: a forward
// 9/7 lifting transform (the exact inverse of the decoder's synthesis),
// quantisation against the decoder's reconstruction points, canonical Huffman
// codes with 0xFF stuffing, block markers, zero runs and raw-bit escapes, tile
// grids (regular or irregular), crop and metadata (TG2Embed puts such an
// image in a generation-3/4 container). It also reports the quantised
// coefficients so that tests can run a reference decoder on them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/QXIDataType.h"
#include "framework/QXStatusCode.h"

class QXIOStreamInf;

namespace qxtest::torvo {

// Samples of the image to encode, band-major, row by row.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bands = 1;
    QXIDataType type = QXI_DATATYPE_UINT8;  // stored as IMAGE::DATA_TYPE when not 8-bit
    std::vector<std::vector<double>> planes;

    Image() = default;
    Image(uint32_t w, uint32_t h, uint16_t b, QXIDataType t)
        : width(w), height(h), bands(b), type(t), planes(b, std::vector<double>(size_t{w} * h, 0.0)) {}
    double& at(uint16_t band, uint32_t x, uint32_t y) { return planes[band][size_t{y} * width + x]; }
    double at(uint16_t band, uint32_t x, uint32_t y) const { return planes[band][size_t{y} * width + x]; }
};

struct TG2EncodeOptions {
    uint32_t levels = 3;
    float step = 1.0f;  // quantisation step of every band
    uint32_t blockWidth = 32;
    uint32_t blockHeight = 32;
    uint32_t tileSize = 0;        // 0: one tile per subband, else square tiles of that size
    bool irregularTiles = false;  // four tiles per subband whose spans cross each other's cells
    std::optional<std::array<uint32_t, 4>> crop;  // x0, y0, x1, y1 in the crop level's grid
    uint32_t cropLevel = 0;
    bool writeMetadata = true;  // the metadata block; without it the decoder dithers
    bool noDither = true;       // IMAGE::NO_DITHER in the metadata
    std::vector<std::pair<std::string, std::string>> textTags;  // extra ASCII records
    uint8_t version[3] = {1, 1, 0};
    bool leadingNoOp = true;       // a run of 0 first, so no block starts with a stuffed byte
    bool emptyZeroBlocks = true;   // all-zero blocks as the bare block marker
    bool omitZeroBands = false;    // band position 0 for an all-zero band of a tile
    bool omitZeroSubbands = false; // subband offset 0 when every band is zero
    bool zeroAsSymbol = false;     // isolated zeros as symbol 180 instead of runs
    uint8_t noiseColumn = 0;
    uint8_t noiseRow = 0;
};

// What was written, for reference decoders and coverage checks.
struct TG2EncodeReport {
    std::array<uint64_t, 256> symbolUse{};
    // Per subband index: level dimensions and the quantised values per band.
    std::vector<uint32_t> subbandWidth;
    std::vector<uint32_t> subbandHeight;
    std::vector<std::vector<std::vector<int32_t>>> q;
    uint64_t emptyBlocks = 0;
    uint64_t blocks = 0;
    std::string error;
};

// Encodes the image; false (with report->error when given) for options the
// format cannot hold, such as values beyond 16 bits after quantisation.
bool encodeTG2(const Image& image, const TG2EncodeOptions& options, std::vector<uint8_t>& out,
               TG2EncodeReport* report = nullptr);

// The same, written to a stream at its position: 0, 1 when encoding fails, or
// 50005 on a short write.
QXStatusCode writeTG2File(const Image& image, const TG2EncodeOptions& options, QXIOStreamInf& stream);

// The decoder's scaling of subband (h, v) at a level below the root of a
// tree at rootLevel: the same single-precision chain the decoder uses.
float tg2LeafGain(int32_t rootLevel, int32_t level, int h, int v);

// Forward and inverse lifting of one line in double precision (whole-sample
// symmetric extension); the inverse is the reference decoder's.
void tg2Forward97(std::vector<double>& line);
void tg2Inverse97(std::vector<double>& line);

}  // namespace qxtest::torvo
