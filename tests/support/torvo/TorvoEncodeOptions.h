// TorvoEncodeOptions.h - the image mode of the torvo-encode front end:
//   torvo-encode [options] INPUT.pgm|INPUT.ppm OUTPUT
// with --generation 3|4, --levels N, --subblock S, --ordering pipe|simple,
// --layout interleaved|data-first|raster-block, --colour yiq|none,
// --drop-planes K, --geo X0,Y0,XRES,YRES, --residual lowpass|box,
// --raw-planes N and --reference DIR (writes mag-K.pgm|ppm, the exact
// expected decode at magnification 1/2^K for K = 0 .. levels).
// Generation 2 (--generation 2) takes --levels, --step Q, --block B,
// --crop X0,Y0,X1,Y1[,LEVEL], --tag NAME=VALUE and --embed (inside a
// generation-3/4 container). Composites: --mosaic WxH cuts the input into
// tiles, with --overlap P, --overview and --tile-resolution N.
// Generation-3/4 images and tiles that the decoder cannot read are refused.
#pragma once

#include <cstdint>
#include <string>

namespace qxtest::torvo {

// Why the generation-3/4 decoder would refuse every magnification of an image
// of this size and level count, in words; empty when it reads it. It refuses
// a magnification whose size is under three pixels a side, so images one or
// two pixels wide or high, and every magnification once the two deepest
// levels are one pixel wide or high.
std::string undecodableSize(uint32_t width, uint32_t height, uint32_t levels);

// True when the arguments ask for the image mode (a PGM/PPM input or one of
// its own options).
bool isImageEncodeCommand(int argc, char** argv);

// Runs the image mode; 0 on success, otherwise non-zero after one line on
// stderr.
int runImageEncode(int argc, char** argv);

}  // namespace qxtest::torvo
