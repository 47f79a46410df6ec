// TorvoImageEncoder.h - test-only writer of complete single-image
// generation-3/4 Torvo files from sample planes (PGM/PPM input, 8 or 16
// bits, any band count): forward wavelet with residual levels, colour
// transform, bit-plane coding with optional dropped planes, plane set in any
// ordering and layout, container. It also gives the exact expected decode at
// every level, computed by the plain reference inverse of the test code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/torvo/TorvoContainerEncoder.h"
#include "support/torvo/TorvoWaveletForward.h"
#include "torvo/TG3ImageInfo.h"

namespace qxtest::torvo {

// Samples of an image: one plane per band, values 0 .. maxValue.
struct SourceImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxValue = 255;
    std::vector<WPlane> planes;
};

// Binary PGM (P5) or PPM (P6), 8 or 16 bits per sample. False with a
// one-line reason on anything else.
bool readPnm(const std::string& path, SourceImage& image, std::string& error);
// Writes planes of one or three bands as P5 / P6 with the given maximum.
bool writePnm(const std::string& path, const std::vector<WPlane>& planes, uint32_t maxValue,
              std::string& error);

// Random smooth-plus-noise test image.
SourceImage makeTestImage(uint32_t width, uint32_t height, uint16_t bands, uint32_t maxValue,
                          uint32_t seed);

struct ImageEncodeOptions {
    uint8_t generation = 4;  // 3 or 4
    uint8_t levels = 3;
    uint16_t subblock = 64;
    uint8_t ordering = 1;  // 1 pipe, 5 simple (subband by subband)
    uint8_t layout = 0;    // 0 interleaved, 2 data-first, 3 raster blocks
    bool colour = true;    // the YIQ transform for three or more bands
    uint32_t dropPlanes = 0;
    std::optional<std::array<double, 4>> geo;  // x0, y0, x resolution, y resolution
    CoarseImage coarse = CoarseImage::LowPass;
    uint32_t rawPlanes = 0;  // the lowest planes of every band stored raw
    uint32_t imageId = 1;
};

struct EncodedImage {
    EncodedFile file;
    TG3ImageInfo info;
    Subbands decoded;  // what a decoder reconstructs, per subband and band
};

// False with a one-line reason for options or images the format cannot
// hold.
bool encodeImage(const SourceImage& image, const ImageEncodeOptions& options, EncodedImage& out,
                 std::string& error);

// The exact decode at pyramid level c (c < 0 enlarges), clamped to the
// image's dynamic range.
std::vector<WPlane> expectedDecode(const EncodedImage& encoded, int32_t c);

}  // namespace qxtest::torvo
