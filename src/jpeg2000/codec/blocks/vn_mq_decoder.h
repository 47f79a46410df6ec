// vn_mq_decoder.h - reads one codeword segment of a code-block: the MQ
// arithmetic decoder and the raw (bypass) bit reader, with the termination
// checks that expose damaged segments.
//
// While a segment is open its two following bytes are replaced by 0xFF 0xFF,
// so both readers stop there on their own: the MQ decoder sees a marker and
// feeds 1-bits, the raw reader sees 0xFF before a byte above 0x8F and does
// the same. Neither ever reads past those two bytes. The symbol routines are
// inline so that a pass can keep the registers in locals.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/blocks/vn_block_coder_tables.h"

#if defined(__GNUC__)
#define VN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VN_ALWAYS_INLINE inline
#endif

// The registers a pass copies into locals. MQ: A of the standard's decoder
// scaled by 2^16 and C scaled by 2^48, so that C's top 16 bits compare with
// Qe directly; below them C holds up to 40 bits read ahead (ct counts them),
// so that a byte is fetched only every few decisions and the test for it is
// nearly always false. bp points to the byte last fed; markers counts the
// 1-bytes fed at the stop pair. Raw: c holds the byte being read, ct its
// unread bits, bp the next byte.
struct vn_segment_registers {
    uint32_t a = 0;
    int32_t ct = 0;
    uint64_t c = 0;
    const uint8_t* bp = nullptr;
    int32_t markers = 0;
};

// Feeds bytes until more than 32 bits are read ahead. A byte after 0xFF
// brings seven bits (its top bit lands on the 0xFF's last bit, as a carry);
// 0xFF before a byte above 0x8F is a marker: stay on it and feed 1-bits.
inline void vn_mq_fill(vn_segment_registers& r) {
    uint64_t c = r.c;
    int32_t ct = r.ct;
    const uint8_t* bp = r.bp;
    while (ct <= 32) {
        if (bp[0] == 0xFF) {
            if (bp[1] > 0x8F) {
                c += uint64_t(0xFF) << (40 - ct);
                ct += 8;
                ++r.markers;
            } else {
                ++bp;
                c += uint64_t(bp[0]) << (41 - ct);
                ct += 7;
            }
        } else {
            ++bp;
            c += uint64_t(bp[0]) << (40 - ct);
            ct += 8;
        }
    }
    r.c = c;
    r.ct = ct;
    r.bp = bp;
}

// Shifts A and C left by `shift` when more bits are needed than are read
// ahead (a shift is at most 16, so one fill is enough).
VN_ALWAYS_INLINE void vn_mq_renormalise(vn_segment_registers& r, int shift) {
    vn_mq_fill(r);
    r.a <<= shift;
    r.c <<= shift;
    r.ct -= shift;
}

// One decision in `context` (state * 2 + MPS), which is updated. The choice
// between the sub-intervals is made without branches: decisions of busy
// contexts are close to random and would defeat branch prediction. Whether
// the context moves on is read from the sub-interval choice, not from the
// shift count, to keep the count out of the chain from one decision in a
// context to the next.
template <class Context>
VN_ALWAYS_INLINE uint32_t vn_mq_decode(vn_segment_registers& r, Context& context) {
    const vn_block_coder::vn_mq_transition& t = vn_block_coder::vn_mq_transitions[context];
    const uint32_t qe = t.qe;
    const uint64_t qe_c = uint64_t(qe) << 32;
    const uint32_t a = r.a - qe;
    const bool lower = r.c < qe_c;
    // The MPS results unless exactly one of "C in the lower sub-interval" and
    // "the upper sub-interval is the smaller" holds (conditional exchange).
    const bool mps = lower == (a < qe);
    const uint32_t d = (uint32_t(context) & 1u) ^ (mps ? 0u : 1u);
    // The lower sub-interval (Qe) always needs renormalising, the upper one
    // when it fell below half the range.
    const bool renormalise = lower | !(a >> 31);
#if defined(__GNUC__) && defined(__x86_64__)
    // A conditional move, the shortest chain from one decision to the next;
    // written out because the compiler would branch on it.
    uint32_t next_a = a;
    __asm__("cmpq %[qc], %[c]\n\t"
            "cmovbl %[qe], %[na]"
            : [na] "+r"(next_a)
            : [c] "r"(r.c), [qc] "r"(qe_c), [qe] "r"(qe)
            : "cc");
    r.a = next_a;
#else
    // Masks rather than conditionals, so the compiler cannot branch here.
    const uint32_t lower_mask = 0u - uint32_t(lower);
    r.a = (qe & lower_mask) | (a & ~lower_mask);
#endif
    r.c -= qe_c & ~(uint64_t(0) - uint64_t(lower));
    const uint8_t next = mps ? t.after_mps : t.after_lps;
    context = renormalise ? next : context;
    const int shift = __builtin_clz(r.a);
    if (__builtin_expect(shift > r.ct, 0)) {
        vn_mq_renormalise(r, shift);
    } else {
        r.a <<= shift;
        r.c <<= shift;
        r.ct -= shift;
    }
    return d;
}

// The same decision with branches: faster where decisions are nearly always
// the MPS and so well predicted (the run-mode context), slower where they
// are close to random (most coding of busy blocks).
VN_ALWAYS_INLINE uint32_t vn_mq_decode_predicted(vn_segment_registers& r, uint8_t& context) {
    const vn_block_coder::vn_mq_transition& t = vn_block_coder::vn_mq_transitions[context];
    const uint32_t qe = t.qe;
    const uint32_t a = r.a - qe;
    uint32_t d = context & 1u;
    const uint64_t qe_c = uint64_t(qe) << 32;
    if (r.c < qe_c) {
        if (a < qe) {
            context = t.after_mps;
        } else {
            d ^= 1u;
            context = t.after_lps;
        }
        r.a = qe;
    } else {
        r.c -= qe_c;
        r.a = a;
        if (a & 0x80000000u) return d;
        if (a < qe) {
            d ^= 1u;
            context = t.after_lps;
        } else {
            context = t.after_mps;
        }
    }
    const int shift = __builtin_clz(r.a);
    if (__builtin_expect(shift > r.ct, 0)) vn_mq_fill(r);
    r.a <<= shift;
    r.c <<= shift;
    r.ct -= shift;
    return d;
}

VN_ALWAYS_INLINE uint32_t vn_raw_bit(vn_segment_registers& r) {
    if (r.ct == 0) {
        if (r.c == 0xFF) {
            if (r.bp[0] > 0x8F) {
                // 0xFF before a byte above 0x8F never occurs in a raw
                // segment: it is the stop pair, so stay and deliver 1-bits.
                r.c = 0xFF;
                r.ct = 8;
            } else {
                r.c = *r.bp++;
                r.ct = 7;
            }
        } else {
            r.c = *r.bp++;
            r.ct = 8;
        }
    }
    --r.ct;
    return (r.c >> r.ct) & 1u;
}

class vn_segment_decoder {
public:
    // Opens a segment over `length` bytes at `bytes`; the two bytes after
    // them must be writable and are restored by finish().
    void start(uint8_t* bytes, int32_t length, bool mq);
    // Closes the segment; with `check`, answers whether its termination is
    // the one an encoder writes (otherwise always true).
    bool finish(bool check);
    // Two decisions in a fresh uniform context, first one the high bit.
    uint32_t decode_uniform_pair();

    bool is_mq() const { return m_mq; }
    bool is_active() const { return m_active; }

    vn_segment_registers regs;

private:
    bool check_mq() const;
    bool check_raw();

    uint8_t* m_start = nullptr;
    int32_t m_length = 0;
    uint8_t m_saved[2] = {0, 0};
    bool m_mq = true;
    bool m_active = false;
};
