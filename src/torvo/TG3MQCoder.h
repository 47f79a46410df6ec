// TG3MQCoder.h - the MQ arithmetic decoder under generation-3/4 bit-plane
// decoding: the 47-state probability table of the JPEG 2000 coder, the
// per-context state and an inline decoder that restarts on one coded plane's
// own bytes. Everything is header-inline so that the context-modelling loop
// keeps the registers in locals; the decoder never reads past its plane and
// continues on 1-bits once the bytes run out, so a short or empty plane still
// yields defined decisions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// One state of the probability estimator: Qe, successors after an MPS and an
// LPS, and whether an LPS flips the MPS sense.
struct TG3MQState {
    uint16_t qe;
    uint8_t nextMps;
    uint8_t nextLps;
    uint8_t switchMps;
};

inline constexpr int kTG3MQStateCount = 47;

inline constexpr TG3MQState kTG3MQStates[kTG3MQStateCount] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// The estimator with the MPS sense folded into the state: entry 2 * s + mps.
// A decision then needs one lookup for Qe, its MPS and both successors,
// whose own MPS sense already includes the switch.
struct TG3MQTransition {
    uint32_t qe;
    uint32_t mps;
    uint8_t next[2];  // after an MPS, after an LPS
    uint8_t unused[6];
};

inline constexpr int kTG3MQTransitionCount = 2 * kTG3MQStateCount;

struct TG3MQTransitionTable {
    TG3MQTransition entry[kTG3MQTransitionCount];
};

constexpr TG3MQTransitionTable makeTG3MQTransitions() {
    TG3MQTransitionTable t{};
    for (int s = 0; s < kTG3MQStateCount; ++s)
        for (uint32_t mps = 0; mps < 2; ++mps) {
            TG3MQTransition& e = t.entry[2 * s + mps];
            e.qe = kTG3MQStates[s].qe;
            e.mps = mps;
            e.next[0] = static_cast<uint8_t>(2 * kTG3MQStates[s].nextMps + mps);
            e.next[1] = static_cast<uint8_t>(2 * kTG3MQStates[s].nextLps + (mps ^ kTG3MQStates[s].switchMps));
        }
    return t;
}

inline constexpr TG3MQTransitionTable kTG3MQTransitions = makeTG3MQTransitions();

// A context as one word for a decoder that keeps its contexts in a small
// array: Qe in bits 0-15, the MPS in bit 16 and the transition entry in bits
// 24-31, so that the common MPS decision needs a single load.
inline constexpr uint32_t tg3MQContextWord(uint32_t entry) {
    return kTG3MQTransitions.entry[entry].qe | (kTG3MQTransitions.entry[entry].mps << 16) | (entry << 24);
}

// For each entry, the context words that follow an MPS and an LPS.
struct TG3MQNextWords {
    uint32_t word[kTG3MQTransitionCount][2];
};

constexpr TG3MQNextWords makeTG3MQNextWords() {
    TG3MQNextWords t{};
    for (int e = 0; e < kTG3MQTransitionCount; ++e)
        for (int lps = 0; lps < 2; ++lps) t.word[e][lps] = tg3MQContextWord(kTG3MQTransitions.entry[e].next[lps]);
    return t;
}

inline constexpr TG3MQNextWords kTG3MQNextWords = makeTG3MQNextWords();

// A context: its Qe beside the state index and MPS sense, so that a decision
// reads Qe without a table lookup.
struct TG3MQContext {
    uint16_t qe = kTG3MQStates[0].qe;
    uint8_t state = 0;
    uint8_t mps = 0;

    constexpr void reset(uint8_t initialState) {
        state = initialState;
        mps = 0;
        qe = kTG3MQStates[initialState].qe;
    }
    constexpr void toState(uint8_t next) {
        state = next;
        qe = kTG3MQStates[next].qe;
    }
};

// The decoder of one coded plane. Registers follow the software conventions
// of the standard (C holds the code register with its high half compared with
// Qe; CT counts the bits left before the next byte). No byte is a marker: a
// byte after 0xFF always contributes its top bit as a carry and seven bits.
// Past the last byte it feeds 0xFF after a non-0xFF byte and 0x7F after 0xFF,
// that is, 1-bits forever.
class TG3MQDecoder {
public:
    TG3MQDecoder(const uint8_t* data, size_t length) : next_(data), end_(data + length) {
        const uint32_t b0 = fetch();
        last_ = b0;
        c_ = b0 << 16;
        byteIn();
        c_ <<= 7;
        ct_ -= 7;
        a_ = 0x8000;
    }

    // DECODE of the standard: one decision in the context, which moves on.
    inline uint32_t decode(TG3MQContext& cx) {
        const uint32_t qe = cx.qe;
        a_ -= qe;
        uint32_t d;
        if ((c_ >> 16) < qe) {
            // LPS exchange: the sub-interval order decides which symbol it is.
            if (a_ < qe) {
                d = cx.mps;
                cx.toState(kTG3MQStates[cx.state].nextMps);
            } else {
                d = cx.mps ^ 1u;
                if (kTG3MQStates[cx.state].switchMps) cx.mps ^= 1u;
                cx.toState(kTG3MQStates[cx.state].nextLps);
            }
            a_ = qe;
            renormalize();
        } else {
            c_ -= qe << 16;
            if (a_ & 0x8000u) return cx.mps;
            if (a_ < qe) {
                d = cx.mps ^ 1u;
                if (kTG3MQStates[cx.state].switchMps) cx.mps ^= 1u;
                cx.toState(kTG3MQStates[cx.state].nextLps);
            } else {
                d = cx.mps;
                cx.toState(kTG3MQStates[cx.state].nextMps);
            }
            renormalize();
        }
        return d;
    }

    // Bytes of the plane consumed so far (never more than its length).
    size_t consumed(const uint8_t* begin) const { return static_cast<size_t>(next_ - begin); }

private:
    // The next byte of the plane, or the filler once the plane is used up.
    inline uint32_t fetch() {
        if (next_ < end_) return *next_++;
        return last_ == 0xFFu ? 0x7Fu : 0xFFu;
    }

    inline void byteIn() {
        const bool afterFF = last_ == 0xFFu;
        const uint32_t b = fetch();
        last_ = b;
        if (afterFF) {
            c_ += b << 9;
            ct_ = 7;
        } else {
            c_ += b << 8;
            ct_ = 8;
        }
    }

    // RENORMD, several bits at a time: shift until A >= 0x8000, fetching a
    // byte whenever the bits of the current one are used up.
    inline void renormalize() {
        int32_t n = std::countl_zero(a_) - 16;  // 0 < a_ < 0x8000 here
        while (n > 0) {
            if (ct_ == 0) byteIn();
            const int32_t k = n < ct_ ? n : ct_;
            a_ <<= k;
            c_ <<= k;
            ct_ -= k;
            n -= k;
        }
    }

    const uint8_t* next_;
    const uint8_t* end_;
    uint32_t a_ = 0;
    uint32_t c_ = 0;
    uint32_t last_ = 0;
    int32_t ct_ = 0;
};
