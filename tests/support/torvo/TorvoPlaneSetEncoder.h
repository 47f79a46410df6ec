// TorvoPlaneSetEncoder.h - the test encoder's plane-set layer: writes the
// payload of a plane-set packet (type 4) from the planes of every subblock,
// in either subblock ordering, in the interleaved, data-first or raster-block
// layout, with 32-bit or 64-bit plane headers. Plane bytes are whatever the
// caller gives; the container layer carries the payload as a raw packet.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/torvo/TorvoContainerEncoder.h"
#include "torvo/TG3ImageInfo.h"

namespace qxtest::torvo {

// One plane as stored; an absent plane becomes part of a run.
struct EncPlane {
    bool present = false;
    bool raw = false;
    std::vector<uint8_t> data;
    uint16_t value = 0;  // written when the image's planes carry a value
    uint32_t tag = 0;    // written in the image's tag width
};

// planes[subband][index]: 32 x bands planes of that subblock, band 0 first
// and bit 31 first; an empty vector is a subblock without stored planes.
using SubblockPlanes = std::vector<std::vector<std::vector<EncPlane>>>;

enum class RunSplit {
    None,        // one run per stretch of absent planes
    AtBand,      // runs end at every band boundary
    AtSubblock,  // runs end at every subblock boundary
};

struct PlaneSetOptions {
    uint8_t ordering = 1;  // 1 pipe, 5 SBCP
    uint8_t layout = 0;    // 0 interleaved, 2 data-first, 3 raster blocks
    bool wideHeaders = false;    // 64-bit plane headers (second option byte 1)
    bool paddedHeaders = false;  // every header at its form's full length
    RunSplit runSplit = RunSplit::None;
    uint64_t planesetValue = 0;
    uint32_t blocks = 1;  // raster blocks; subblocks are shared out in stored order
    // The plane-set packet's keys: they fix the origin of 32-bit offsets.
    uint32_t keyA = 0, keyB = 0, keyD = 0;
};

// Empty planes for every subblock of the image.
SubblockPlanes emptyPlanes(const TG3ImageInfo& info);
// (subband, index) of every subblock in the ordering's stored order.
std::vector<std::pair<uint32_t, uint32_t>> storedOrder(const TG3ImageInfo& info, uint8_t ordering);
// One plane header.
std::vector<uint8_t> encodePlaneHeader(bool data, bool raw, uint64_t value, bool wide, bool padded);
// The plane-set payload.
std::vector<uint8_t> encodePlaneSet(const TG3ImageInfo& info, const SubblockPlanes& planes,
                                    const PlaneSetOptions& options);
// The packet carrying a payload, keyed for the image.
RawPacket planeSetPacket(uint32_t imageId, const PlaneSetOptions& options,
                         std::vector<uint8_t> payload);
// The header size a reader takes as the origin of 32-bit data-first offsets.
int64_t planeSetHeaderSize(uint32_t imageId, const PlaneSetOptions& options);

}  // namespace qxtest::torvo
