// TG3BitPlaneDecoder.cpp - the bit-plane loop of generation-3/4 subblock
// decoding: per band, one raster pass per plane over the coded region, each
// insignificant sample a zero-coding decision (and a sign decision when it
// becomes significant), each significant one a refinement decision. Coded
// planes run the MQ decoder with its registers as locals of the plane loop
// and one table entry per context state (Qe, MPS and both successors); runs
// of samples with no significant neighbour take the most probable symbol
// several at a time while no renormalisation is due, and the other samples
// branch only on becoming significant. Raw planes draw plain bits.
#include "torvo/TG3BitPlaneDecoder.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "torvo/TG3MQCoder.h"

namespace {

using namespace tg3bp;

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

// The same for coded planes, without a branch on the sign.
inline void markSignificantCoded(uint16_t* s, size_t stride, uint32_t negative) {
    const auto up = static_cast<ptrdiff_t>(stride);
    const uint32_t positive = (negative ^ 1u) * 0xFFFFu;
    s[0] |= static_cast<uint16_t>(kSignificant | (negative << 14));
    s[-1] |= static_cast<uint16_t>(kRight | (kRightPositive & positive));
    s[1] |= static_cast<uint16_t>(kLeft | (kLeftPositive & positive));
    s[-up] |= static_cast<uint16_t>(kDown | (kDownPositive & positive));
    s[up] |= static_cast<uint16_t>(kUp | (kUpPositive & positive));
    s[-up - 1] |= kDownRight;
    s[-up + 1] |= kDownLeft;
    s[up - 1] |= kUpRight;
    s[up + 1] |= kUpLeft;
}

struct Region {
    uint32_t x0, x1, y0, y1;  // inclusive, non-empty
};

static_assert(kLabels.zeroCoding[kTableLLLH][0] == 0 && kLabels.zeroCoding[kTableHL][0] == 0 &&
                  kLabels.zeroCoding[kTableHH][0] == 0,
              "a sample with no significant neighbour codes in context 0");

// The context of a sample's next decision from bits 0-7, 12 and 13 of its
// state word (moved to bits 0-9): zero coding while insignificant, refinement
// once significant. One table per zero-coding table.
struct DecisionContexts {
    uint8_t table[3][1024];
};

constexpr DecisionContexts makeDecisionContexts() {
    DecisionContexts t{};
    for (int z = 0; z < 3; ++z)
        for (uint32_t i = 0; i < 1024; ++i) {
            const uint32_t word = (i & 0xFFu) | ((i & 0x300u) << 4);
            t.table[z][i] = (word & kSignificant) ? static_cast<uint8_t>(refinementContext(word))
                                                  : kLabels.zeroCoding[z][i & 0xFFu];
        }
    return t;
}

inline constexpr DecisionContexts kDecisionContexts = makeDecisionContexts();

#define TG3_ALWAYS_INLINE __attribute__((always_inline))

// One coded plane. The MQ decoder is written out here, not called through an
// object, so that A, C, CT and the byte pointer stay in registers across the
// whole plane; its arithmetic is that of TG3MQDecoder, decision for decision.
// cx holds each context's word (tg3MQContextWord). kSkewed suits planes
// where few samples are significant yet: most decisions are then MPS in
// skewed contexts, and an early return for them beats selecting both
// sub-intervals' updates. Returns how many samples became significant.
template <bool kSkewed>
uint32_t decodeCodedPlane(const TG3StoredPlane& plane, uint32_t* cx, const uint8_t* contextOf, uint32_t bit,
                          const Region& r, uint32_t* coef, size_t coefStride, uint16_t* state,
                          size_t stateStride) {
    uint32_t newlySignificant = 0;
    const uint8_t* next = plane.data;
    const uint8_t* const end = plane.data ? plane.data + plane.length : plane.data;
    uint32_t last = 0;
    uint32_t a = 0x8000;
    uint32_t c = 0;
    int32_t ct = 0;

    // Past the plane's bytes: 0xFF after a non-0xFF byte, 0x7F after 0xFF.
    auto fetch = [&]() TG3_ALWAYS_INLINE -> uint32_t {
        if (next < end) return *next++;
        return last == 0xFFu ? 0x7Fu : 0xFFu;
    };
    // A byte after 0xFF adds its top bit as a carry and seven bits.
    auto byteIn = [&]() TG3_ALWAYS_INLINE {
        const uint32_t afterFF = last == 0xFFu ? 1u : 0u;
        const uint32_t b = fetch();
        last = b;
        c += b << (8 + afterFF);
        ct = static_cast<int32_t>(8 - afterFF);
    };
    // RENORMD for a shift of n bits once the current byte is used up.
    auto shiftAcrossBytes = [&](int32_t n) {
        while (n > 0) {
            if (ct == 0) byteIn();
            const int32_t k = n < ct ? n : ct;
            a <<= k;
            c <<= k;
            ct -= k;
            n -= k;
        }
    };
    // One decision, without a branch on its outcome (in the dense planes of a
    // lossless image close to a coin toss): both sub-intervals' updates are
    // selected, and a shift of zero (an MPS with A still normalised) leaves
    // A, C and the context as they are.
    auto decide = [&](uint32_t& context) TG3_ALWAYS_INLINE -> uint32_t {
        const uint32_t word = context;
        const uint32_t qe = word & 0xFFFFu;
        const uint32_t mps = (word >> 16) & 1u;
        a -= qe;
        if constexpr (kSkewed) {
            if ((c >> 16) >= qe && (a & 0x8000u)) {
                c -= qe << 16;
                return mps;
            }
        }
        // Masks rather than conditionals, so that the compiler cannot turn
        // the selection back into a branch.
        const uint32_t lower = (c >> 16) < qe ? 1u : 0u;
        const uint32_t inLower = 0u - lower;
        // In the lower sub-interval the exchange decides: an LPS unless
        // A < Qe; in the upper one, an LPS only when A < Qe.
        const uint32_t lps = lower ^ (a < qe ? 1u : 0u);
        c -= (qe << 16) & ~inLower;
        a = (qe & inLower) | (a & ~inLower);
        // 0 < A < 0x10000 here, so the count needs no zero check.
        const int32_t n = __builtin_clz(a) - 16;
        const uint32_t following = kTG3MQNextWords.word[word >> 24][lps];
        const uint32_t shifts = (a >> 15) ^ 1u;  // n > 0
        context = word ^ ((word ^ following) & (0u - shifts));
        if (n <= ct) {
            a <<= n;
            c <<= n;
            ct -= n;
        } else {
            shiftAcrossBytes(n);
        }
        return mps ^ lps;
    };
    {
        const uint32_t b0 = fetch();
        last = b0;
        c = b0 << 16;
        byteIn();
        c <<= 7;
        ct -= 7;
    }

    for (uint32_t y = r.y0; y <= r.y1; ++y) {
        uint32_t* crow = coef + y * coefStride;
        uint16_t* srow = state + y * stateStride;
        for (uint32_t x = r.x0; x <= r.x1; ++x) {
            uint16_t* s = srow + x;
            const uint32_t w = *s;
            if (w == 0) {
                // No significant neighbour: context 0. While its MPS is 0 and
                // no renormalisation is due, a decision moves A and C alone,
                // so the zero words that follow go the same way in a tight loop.
                const uint32_t qe = cx[0] & 0xFFFFu;
                if (!(cx[0] & 0x10000u) && (c >> 16) >= qe && ((a - qe) & 0x8000u)) {
                    a -= qe;
                    c -= qe << 16;
                    while (x < r.x1 && srow[x + 1] == 0 && (c >> 16) >= qe && ((a - qe) & 0x8000u)) {
                        ++x;
                        a -= qe;
                        c -= qe << 16;
                    }
                    continue;
                }
            }
            // One context lookup for both kinds of decision, and one branch:
            // on a sample that becomes significant.
            const uint32_t significant = (w >> 13) & 1u;
            const uint32_t d = decide(cx[contextOf[(w & 0xFFu) | ((w >> 4) & 0x300u)]]);
            crow[x] |= (0u - d) & bit;
            *s = static_cast<uint16_t>(w | (significant << 12));
            if (d & (significant ^ 1u)) {
                const uint32_t label = kLabels.sign[(w >> 4) & 0xFFu];
                markSignificantCoded(s, stateStride, decide(cx[label & 0x1Fu]) ^ (label >> 7));
                ++newlySignificant;
            }
        }
    }
    return newlySignificant;
}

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

QXStatusCode TG3BitPlaneDecoder::reserveState(size_t words) {
    if (words <= capacity_) return qxs::kSuccess;
    state_.reset();
    capacity_ = 0;
    uint16_t* p = new (std::nothrow) uint16_t[words];
    if (!p) return qxs::kTorvoOutOfMemory;
    state_.reset(p);
    capacity_ = words;
    return qxs::kSuccess;
}

QXStatusCode TG3BitPlaneDecoder::decode(const TG3SubblockCoding& sb, int32_t* const* bandRows,
                                        size_t rowStride, size_t columnOffset, bool reconstruct) {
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
    if (coded) {
        const QXStatusCode status = reserveState(stateWords);
        if (status != qxs::kSuccess) return status;
    }
    const uint8_t* zeroCoding = kLabels.zeroCoding[zeroCodingTableFor(sb.subband)].data();
    const uint8_t* decisionContexts = kDecisionContexts.table[zeroCodingTableFor(sb.subband)];

    for (uint32_t j = 0; j < sb.bandCount; ++j) {
        uint32_t* coef = reinterpret_cast<uint32_t*>(bandRows[j]) + columnOffset;
        for (uint32_t y = 0; y < height; ++y)
            std::memset(coef + y * rowStride, 0, width * sizeof(uint32_t));
        if (!coded) continue;

        const TG3StoredPlane* planes = sb.planes + size_t{j} * kTG3PlanesPerBand;
        int p = 0;
        while (p < kTG3PlanesPerBand && planes[p].kind == TG3PlaneKind::Absent) ++p;
        if (p == kTG3PlanesPerBand) continue;

        std::memset(state_.get(), 0, stateWords * sizeof(uint16_t));
        uint16_t* state = state_.get() + stateStride + 1;
        uint32_t contexts[kContextCount];
        for (int i = 0; i < kContextCount; ++i) contexts[i] = tg3MQContextWord(2u * initialState(i));

        // While under one sample in eight is significant, decisions are
        // mostly predictable MPS; past that, mostly coin tosses.
        uint64_t significant = 0;
        const uint64_t sparseBelow =
            (uint64_t{region.x1 - region.x0 + 1} * (region.y1 - region.y0 + 1) + 7) / 8;
        for (; p < kTG3PlanesPerBand && planes[p].kind != TG3PlaneKind::Absent; ++p) {
            const uint32_t bit = 1u << (31 - p);
            if (planes[p].kind == TG3PlaneKind::Raw) {
                RawSource source(planes[p]);
                decodePlane<RawSource, false>(source, zeroCoding, bit, region, coef, rowStride,
                                              state, stateStride);
            } else if (significant < sparseBelow) {
                significant += decodeCodedPlane<true>(planes[p], contexts, decisionContexts, bit, region, coef,
                                                      rowStride, state, stateStride);
            } else {
                significant += decodeCodedPlane<false>(planes[p], contexts, decisionContexts, bit, region, coef,
                                                       rowStride, state, stateStride);
            }
        }
        // p is now the first plane not decoded.
        const uint32_t offset = (reconstruct && p < kTG3PlanesPerBand) ? (1u << (31 - p)) : 0u;
        finishBand(coef, rowStride, state, stateStride, region, width, offset);
    }
    return qxs::kSuccess;
}
