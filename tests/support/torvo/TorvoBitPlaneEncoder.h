// TorvoBitPlaneEncoder.h - test-only forward bit-plane coder of generation-3/4
// subblocks: coefficient blocks become 32 stored planes per band, coded with
// the MQ encoder or raw, with the same contexts and state updates as the
// library's decoder. Conservative on purpose: every coded plane is terminated
// and never empty, and magnitudes stay below 2^31 so plane 0 never meets the
// sign.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "torvo/TG3BitPlaneDecoder.h"

// The planes of one encoded subblock; coding() is ready for the decoder.
class TorvoCodedSubblock {
public:
    TorvoCodedSubblock() = default;
    TorvoCodedSubblock(const TorvoCodedSubblock&) = delete;
    TorvoCodedSubblock& operator=(const TorvoCodedSubblock&) = delete;
    TorvoCodedSubblock(TorvoCodedSubblock&&) = default;
    TorvoCodedSubblock& operator=(TorvoCodedSubblock&&) = default;

    const TG3SubblockCoding& coding() const { return coding_; }
    // Plane p of band j: its bytes and kind (tests may truncate or change them).
    std::vector<uint8_t>& bytes(uint32_t band, uint32_t plane) { return bytes_[band * 32 + plane]; }
    TG3StoredPlane& plane(uint32_t band, uint32_t plane) { return planes_[band * 32 + plane]; }
    // Points the stored planes at the (possibly edited) byte vectors again.
    void refresh();

private:
    friend class TorvoBitPlaneEncoder;
    TG3SubblockCoding coding_;
    std::vector<std::vector<uint8_t>> bytes_;
    std::vector<TG3StoredPlane> planes_;
};

class TorvoBitPlaneEncoder {
public:
    // Decides per (band, plane) whether a plane is stored raw.
    using RawChoice = std::function<bool(uint32_t band, uint32_t plane)>;

    // Encodes bands[j] (width x height values, row by row; only the coded
    // region of the geometry is coded) down to lastPlane (31 for lossless).
    // A band's planes start at its highest set magnitude bit. Throws
    // std::invalid_argument for a value of magnitude 2^31 or a bad geometry.
    static TorvoCodedSubblock encode(const std::vector<std::vector<int32_t>>& bands,
                                     const TG3SubblockCoding& geometry, uint32_t lastPlane = 31,
                                     const RawChoice& raw = {});

    // The value the decoder gives back for v when planes up to lastPlane are
    // kept and the reconstruction offset applies at position index.
    static int32_t expectedValue(int32_t v, uint32_t lastPlane, uint64_t position,
                                 bool reconstruct = true);
};
