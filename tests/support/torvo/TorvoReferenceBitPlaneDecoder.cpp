// TorvoReferenceBitPlaneDecoder.cpp - the straightforward raster pass per
// plane: each insignificant sample a zero-coding decision (and a sign
// decision when it becomes significant), each significant one a refinement
// decision, coded planes through TG3MQDecoder and raw planes bit by bit.
#include "support/torvo/TorvoReferenceBitPlaneDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "torvo/TG3MQCoder.h"

namespace {

using namespace tg3bp;

// Decisions of a coded plane: the MQ decoder over the band's contexts.
class CodedSource {
public:
    CodedSource(const TG3StoredPlane& plane, TG3MQContext* contexts)
        : mq_(plane.data, plane.data ? plane.length : 0), contexts_(contexts) {}
    inline uint32_t decide(int context) { return mq_.decode(contexts_[context]); }

private:
    TG3MQDecoder mq_;
    TG3MQContext* contexts_;
};

// Decisions of a raw plane: its bits, most significant first. Once the bytes
// are used up every decision is 0, so an exhausted plane adds nothing.
class RawSource {
public:
    explicit RawSource(const TG3StoredPlane& plane)
        : next_(plane.data), end_(plane.data ? plane.data + plane.length : nullptr) {}
    inline uint32_t decide(int /*context*/) {
        if (bitsLeft_ == 0) {
            if (next_ == end_) return 0;
            byte_ = *next_++;
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        return (byte_ >> bitsLeft_) & 1u;
    }

private:
    const uint8_t* next_;
    const uint8_t* end_;
    uint32_t byte_ = 0;
    uint32_t bitsLeft_ = 0;
};

// Marks a newly significant sample in its own word and its neighbours'.
// Diagonal neighbours are marked by coded planes only.
template <bool kDiagonals>
inline void markSignificant(uint16_t* s, size_t stride, bool negative) {
    s[0] |= static_cast<uint16_t>(kSignificant | (negative ? kNegative : 0));
    if (negative) {
        s[-1] |= kRight;
        s[1] |= kLeft;
        s[-static_cast<ptrdiff_t>(stride)] |= kDown;
        s[stride] |= kUp;
    } else {
        s[-1] |= kRight | kRightPositive;
        s[1] |= kLeft | kLeftPositive;
        s[-static_cast<ptrdiff_t>(stride)] |= kDown | kDownPositive;
        s[stride] |= kUp | kUpPositive;
    }
    if constexpr (kDiagonals) {
        s[-static_cast<ptrdiff_t>(stride) - 1] |= kDownRight;
        s[-static_cast<ptrdiff_t>(stride) + 1] |= kDownLeft;
        s[stride - 1] |= kUpRight;
        s[stride + 1] |= kUpLeft;
    }
}

struct Region {
    uint32_t x0, x1, y0, y1;  // inclusive, non-empty
};

// One plane over the region. coef points at the subblock's (0, 0) in the
// band's block; state at the subblock's (0, 0) in the state array.
template <class Source, bool kDiagonals>
void decodePlane(Source source, const uint8_t* zeroCoding, uint32_t bit, const Region& r,
                 uint32_t* coef, size_t coefStride, uint16_t* state, size_t stateStride) {
    for (uint32_t y = r.y0; y <= r.y1; ++y) {
        uint32_t* c = coef + y * coefStride;
        uint16_t* srow = state + y * stateStride;
        for (uint32_t x = r.x0; x <= r.x1; ++x) {
            uint16_t* s = srow + x;
            const uint32_t w = *s;
            if (w & kSignificant) {
                const uint32_t d = source.decide(refinementContext(w));
                *s = static_cast<uint16_t>(w | kRefined);
                c[x] |= (0u - d) & bit;
            } else if (source.decide(zeroCoding[w & 0xFFu])) {
                c[x] |= bit;
                const uint32_t label = kLabels.sign[(w >> 4) & 0xFFu];
                const uint32_t negative = source.decide(static_cast<int>(label & 0x1Fu)) ^ (label >> 7);
                markSignificant<kDiagonals>(s, stateStride, negative != 0);
            }
        }
    }
}

// Sign-magnitude words to two's complement, with the reconstruction offset.
// Magnitudes that do not fit (a plane 0 bit) saturate instead of wrapping.
void finishBand(uint32_t* coef, size_t coefStride, const uint16_t* state, size_t stateStride,
                const Region& r, uint32_t width, uint32_t offsetOdd) {
    const uint32_t offsetEven = offsetOdd ? offsetOdd - 1 : 0;
    for (uint32_t y = r.y0; y <= r.y1; ++y) {
        uint32_t* c = coef + y * coefStride;
        const uint16_t* s = state + y * stateStride;
        for (uint32_t x = r.x0; x <= r.x1; ++x) {
            const uint32_t m = c[x];
            if (m == 0) continue;
            const uint64_t position = uint64_t{y} * width + x;
            const int64_t magnitude = int64_t{m} + ((position & 1) ? offsetOdd : offsetEven);
            int64_t v = (s[x] & kNegative) ? -magnitude : magnitude;
            if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
            if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
            c[x] = static_cast<uint32_t>(static_cast<int32_t>(v));
        }
    }
}

// The coded region clipped to the subblock; false when nothing remains.
bool clipRegion(const TG3SubblockCoding& sb, Region& r) {
    const int64_t x0 = sb.firstColumn < 0 ? 0 : sb.firstColumn;
    const int64_t y0 = sb.firstRow < 0 ? 0 : sb.firstRow;
    const int64_t x1 = sb.lastColumn >= sb.width ? int64_t{sb.width} - 1 : sb.lastColumn;
    const int64_t y1 = sb.lastRow >= sb.height ? int64_t{sb.height} - 1 : sb.lastRow;
    if (x1 < x0 || y1 < y0) return false;
    r = {static_cast<uint32_t>(x0), static_cast<uint32_t>(x1), static_cast<uint32_t>(y0),
         static_cast<uint32_t>(y1)};
    return true;
}

}  // namespace

QXStatusCode referenceBitPlaneDecode(const TG3SubblockCoding& sb, int32_t* const* bandRows, size_t rowStride,
                                     size_t columnOffset, bool reconstruct) {
    const uint32_t width = sb.width;
    const uint32_t height = sb.height;
    if (sb.bandCount == 0 || width == 0 || height == 0) return qxs::kSuccess;
    if (!bandRows || !sb.planes || rowStride < width || columnOffset > rowStride - width)
        return qxs::kTorvoBadArgument;
    for (uint32_t j = 0; j < sb.bandCount; ++j)
        if (!bandRows[j]) return qxs::kTorvoBadArgument;

    // One spare word on every side, so every neighbour of a sample has one.
    const size_t stateStride = size_t{width} + 2;
    const size_t stateWords = stateStride * (size_t{height} + 2);
    Region region{};
    const bool coded = clipRegion(sb, region);
    std::vector<uint16_t> stateWordsOwned(coded ? stateWords : 0);
    const uint8_t* zeroCoding = kLabels.zeroCoding[zeroCodingTableFor(sb.subband)].data();

    for (uint32_t j = 0; j < sb.bandCount; ++j) {
        uint32_t* coef = reinterpret_cast<uint32_t*>(bandRows[j]) + columnOffset;
        for (uint32_t y = 0; y < height; ++y)
            std::memset(coef + y * rowStride, 0, width * sizeof(uint32_t));
        if (!coded) continue;

        const TG3StoredPlane* planes = sb.planes + size_t{j} * kTG3PlanesPerBand;
        int p = 0;
        while (p < kTG3PlanesPerBand && planes[p].kind == TG3PlaneKind::Absent) ++p;
        if (p == kTG3PlanesPerBand) continue;

        std::fill(stateWordsOwned.begin(), stateWordsOwned.end(), uint16_t{0});
        uint16_t* state = stateWordsOwned.data() + stateStride + 1;
        TG3MQContext contexts[kContextCount];
        for (int i = 0; i < kContextCount; ++i) contexts[i].reset(initialState(i));

        for (; p < kTG3PlanesPerBand && planes[p].kind != TG3PlaneKind::Absent; ++p) {
            const uint32_t bit = 1u << (31 - p);
            if (planes[p].kind == TG3PlaneKind::Raw) {
                RawSource source(planes[p]);
                decodePlane<RawSource, false>(source, zeroCoding, bit, region, coef, rowStride,
                                              state, stateStride);
            } else {
                CodedSource source(planes[p], contexts);
                decodePlane<CodedSource, true>(source, zeroCoding, bit, region, coef, rowStride,
                                               state, stateStride);
            }
        }
        // p is now the first plane not decoded.
        const uint32_t offset = (reconstruct && p < kTG3PlanesPerBand) ? (1u << (31 - p)) : 0u;
        finishBand(coef, rowStride, state, stateStride, region, width, offset);
    }
    return qxs::kSuccess;
}
