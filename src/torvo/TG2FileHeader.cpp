// TG2FileHeader.cpp - reading the generation-2 header and its marker segments.
#include "torvo/TG2FileHeader.h"

#include <cstring>

#include "framework/QXIOBigEndianAdapter.h"

QXStatusCode checkTG2Version(uint8_t major, uint8_t minor) {
    if (major > 1 || (major == 1 && minor > 1)) return qxs::kTG2UnsupportedVersion;
    return qxs::kSuccess;
}

namespace {

bool readPair(QXIOBigEndianAdapter& in, uint8_t pair[2]) { return in.readBytes(pair, 2); }

bool isMarker(const uint8_t pair[2], uint8_t code) { return pair[0] == 0xFF && pair[1] == code; }

}  // namespace

QXStatusCode TG2FileHeader::read(QXIOBigEndianAdapter& in) {
    char magic[4];
    if (!in.readBytes(magic, 4)) return qxs::kTG2ReadError;
    if (std::memcmp(magic, "trvo", 4) != 0) return qxs::kTG2NotTG2File;
    if (!in.readBytes(version, 3)) return qxs::kTG2ReadError;
    QXStatusCode status = checkTG2Version(version[0], version[1]);
    if (status != qxs::kSuccess) return status;
    if (!in.readUint32(numBands) || !in.readUint32(numLevels) || !in.readUint32(width) ||
        !in.readUint32(height))
        return qxs::kTG2ReadError;
    // The offset table is sized by the level count, so it is bounded first.
    if (numLevels > kTG2MaxLevels || numBands == 0 || numBands > kTG2MaxBands || width == 0 ||
        height == 0 || width > INT32_MAX || height > INT32_MAX)
        return qxs::kTG2BadMarker;
    subbandOffsets.assign(3 * numLevels + 1, 0);
    for (uint32_t& offset : subbandOffsets)
        if (!in.readUint32(offset)) return qxs::kTG2ReadError;

    uint8_t pair[2];
    if (!readPair(in, pair)) return qxs::kTG2ReadError;
    if (isMarker(pair, 0xD0)) {
        if (!in.readUint32(metadataOffset)) return qxs::kTG2ReadError;
        if (!readPair(in, pair)) return qxs::kTG2ReadError;
    }
    if (isMarker(pair, 0xD2)) {
        for (uint32_t& v : crop)
            if (!in.readUint32(v)) return qxs::kTG2ReadError;
        if (!in.readUint32(cropLevel)) return qxs::kTG2ReadError;
        hasCrop = true;
        if (!readPair(in, pair)) return qxs::kTG2ReadError;
    }
    if (isMarker(pair, 0xD3)) {
        int64_t position = -1;
        if (!in.tell(position)) return qxs::kTG2IOError;
        dataStart = position;
    }
    return qxs::kSuccess;
}
