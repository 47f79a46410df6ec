// TG2FileHeader.h - the opening of a generation-2 Torvo image: magic, version,
// geometry, the subband offset table and the optional metadata, crop and
// data-start markers. Every count that sizes later reads is bounded here.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/QXStatusCode.h"

class QXIOBigEndianAdapter;

// Beyond this many levels every dimension of a 32-bit image is already 1.
inline constexpr uint32_t kTG2MaxLevels = 31;
// Bands a tile record may name; the reader accepts 1, 3 and 4.
inline constexpr uint32_t kTG2MaxBands = 16;

// 8105 for a major version above 1, or major 1 with a minor above 1.
QXStatusCode checkTG2Version(uint8_t major, uint8_t minor);

struct TG2FileHeader {
    uint8_t version[3] = {};
    uint32_t numBands = 0;
    uint32_t numLevels = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> subbandOffsets;  // 3L+1, 0 = no block

    uint32_t metadataOffset = 0;  // 0 = none
    bool hasCrop = false;
    uint32_t crop[4] = {};  // x0, y0, x1, y1 inclusive
    uint32_t cropLevel = 0;
    int64_t dataStart = -1;  // after 0xFF 0xD3, -1 without it

    // From the stream's position (0 for a whole file). 8101 short read, 8104
    // bad magic, 8105 version, 8106 a geometry no image can have.
    QXStatusCode read(QXIOBigEndianAdapter& in);
};
