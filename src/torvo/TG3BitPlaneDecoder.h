// TG3BitPlaneDecoder.h - entropy decoding of one generation-3/4 subblock: its
// stored bit-planes (coded with the MQ coder or raw) become signed 32-bit
// wavelet coefficients in a caller's block. The input is a narrow view of the
// subblock (geometry, coded region, 32 stored planes per band) so that the
// subblock work record and the plane store can hand it over without this code
// knowing them. The context tables are the JPEG 2000 code-block tables, built
// at compile time and shared with the test encoder so both sides model alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"

// How a bit-plane is stored.
enum class TG3PlaneKind : uint8_t {
    Absent = 0,  // not stored: ends the band's planes
    Coded = 1,   // MQ-coded decisions
    Raw = 2,     // decisions as plain bits, most significant first
};

// One stored plane: its bytes (not owned) and kind. A present plane may have
// no bytes.
struct TG3StoredPlane {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    TG3PlaneKind kind = TG3PlaneKind::Absent;
};

inline constexpr int kTG3PlanesPerBand = 32;

// What the decoder needs of a subblock. Plane p of band j is
// planes[j * 32 + p] and carries bit weight 2^(31 - p). The coded region is
// inclusive, in subblock coordinates; first > last makes it empty.
struct TG3SubblockCoding {
    uint8_t subband = 0;
    uint16_t bandCount = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    int32_t firstColumn = 0;
    int32_t lastColumn = -1;
    int32_t firstRow = 0;
    int32_t lastRow = -1;
    const TG3StoredPlane* planes = nullptr;
};

// Bits of a sample's state word.
namespace tg3bp {
inline constexpr uint16_t kDownRight = 1u << 0;
inline constexpr uint16_t kDownLeft = 1u << 1;
inline constexpr uint16_t kUpRight = 1u << 2;
inline constexpr uint16_t kUpLeft = 1u << 3;
inline constexpr uint16_t kRight = 1u << 4;
inline constexpr uint16_t kLeft = 1u << 5;
inline constexpr uint16_t kUp = 1u << 6;
inline constexpr uint16_t kDown = 1u << 7;
inline constexpr uint16_t kRightPositive = 1u << 8;
inline constexpr uint16_t kLeftPositive = 1u << 9;
inline constexpr uint16_t kUpPositive = 1u << 10;
inline constexpr uint16_t kDownPositive = 1u << 11;
inline constexpr uint16_t kRefined = 1u << 12;
inline constexpr uint16_t kSignificant = 1u << 13;
// The sample's own sign, kept beside its state so that the coefficient word
// holds all 32 magnitude bits.
inline constexpr uint16_t kNegative = 1u << 14;

// Contexts, numbered as in JPEG 2000: 0-8 zero coding, 9-13 sign, 14-16
// refinement.
inline constexpr int kContextCount = 17;
inline constexpr int kFirstSignContext = 9;
inline constexpr int kFirstRefinementContext = 14;

// Which zero-coding table a subband uses: subband 0 and slots 1 and 3 the
// LL/LH table, slot 2 the HL table, slot 4 the HH table.
enum ZeroCodingTable : uint8_t { kTableLLLH = 0, kTableHL = 1, kTableHH = 2 };

constexpr ZeroCodingTable zeroCodingTableFor(uint32_t subband) {
    if (subband == 0) return kTableLLLH;
    const uint32_t slot = (subband - 1) % 4 + 1;
    return slot == 2 ? kTableHL : (slot == 4 ? kTableHH : kTableLLLH);
}

// Table D.1 of the standard for one neighbourhood (bits 0-7 of a word).
constexpr uint8_t zeroCodingLabel(ZeroCodingTable table, uint32_t bits) {
    const int h = ((bits >> 4) & 1) + ((bits >> 5) & 1);
    const int v = ((bits >> 6) & 1) + ((bits >> 7) & 1);
    const int d = (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) + ((bits >> 3) & 1);
    if (table == kTableHH) {
        const int hv = h + v;
        if (d >= 3) return 8;
        if (d == 2) return hv >= 1 ? 7 : 6;
        if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
        return hv >= 2 ? 2 : (hv == 1 ? 1 : 0);
    }
    int p = h;  // the primary direction
    int s = v;
    if (table == kTableHL) {
        p = v;
        s = h;
    }
    if (p == 2) return 8;
    if (p == 1) return s >= 1 ? 7 : (d >= 1 ? 6 : 5);
    if (s == 2) return 4;
    if (s == 1) return 3;
    return d >= 2 ? 2 : (d == 1 ? 1 : 0);
}

// Table D.3 for bits 4-11 of a word: the context in bits 0-4, the XOR bit in
// bit 7.
constexpr uint8_t signLabel(uint32_t bits4to11) {
    const uint32_t w = bits4to11 << 4;
    auto contribution = [w](uint16_t sig, uint16_t pos) {
        if (!(w & sig)) return 0;
        return (w & pos) ? 1 : -1;
    };
    auto limit = [](int v) { return v > 1 ? 1 : (v < -1 ? -1 : v); };
    const int h = limit(contribution(kRight, kRightPositive) + contribution(kLeft, kLeftPositive));
    const int v = limit(contribution(kUp, kUpPositive) + contribution(kDown, kDownPositive));
    int context = 0;
    int flip = 0;
    if (h == 1) {
        context = 12 + v;  // v = 1: 13, 0: 12, -1: 11
    } else if (h == 0) {
        context = v == 0 ? 9 : 10;
        flip = v == -1 ? 1 : 0;
    } else {
        context = 12 - v;  // v = 1: 11, 0: 12, -1: 13
        flip = 1;
    }
    return static_cast<uint8_t>(context | (flip << 7));
}

struct LabelTables {
    std::array<std::array<uint8_t, 256>, 3> zeroCoding{};
    std::array<uint8_t, 256> sign{};
};

constexpr LabelTables makeLabelTables() {
    LabelTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        t.zeroCoding[kTableLLLH][i] = zeroCodingLabel(kTableLLLH, i);
        t.zeroCoding[kTableHL][i] = zeroCodingLabel(kTableHL, i);
        t.zeroCoding[kTableHH][i] = zeroCodingLabel(kTableHH, i);
        t.sign[i] = signLabel(i);
    }
    return t;
}

inline constexpr LabelTables kLabels = makeLabelTables();

// Table D.4.
constexpr int refinementContext(uint32_t word) {
    if (word & kRefined) return 16;
    return (word & 0xFFu) ? 15 : 14;
}

// Initial MQ state of each context: 4 for context 0, 0 for the others.
constexpr uint8_t initialState(int context) { return context == 0 ? 4 : 0; }
}  // namespace tg3bp

// Decodes subblocks one after another, keeping its sample-state scratch
// between calls. One decoder per thread; the tables are constant.
class TG3BitPlaneDecoder {
public:
    TG3BitPlaneDecoder() = default;
    TG3BitPlaneDecoder(const TG3BitPlaneDecoder&) = delete;
    TG3BitPlaneDecoder& operator=(const TG3BitPlaneDecoder&) = delete;

    // Writes band j's coefficients to bandRows[j]: coefficient (x, y) is at
    // bandRows[j][y * rowStride + columnOffset + x], for the subblock's width
    // and height. With reconstruct set, values of bands whose lower planes
    // are missing move away from zero by the position-dependent offset.
    // 0; 2009 for a missing pointer or a stride narrower than the subblock;
    // 2012 when the sample-state array cannot be allocated.
    QXStatusCode decode(const TG3SubblockCoding& subblock, int32_t* const* bandRows,
                        size_t rowStride, size_t columnOffset, bool reconstruct);

private:
    QXStatusCode reserveState(size_t words);

    std::unique_ptr<uint16_t[]> state_;
    size_t capacity_ = 0;
};
