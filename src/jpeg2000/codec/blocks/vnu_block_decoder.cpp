// vnu_block_decoder.cpp - the coding passes, segment handling, termination
// checks and concealment of the code-block decoder.
//
// Context words: one 32-bit word per column of each stripe of four rows.
// Bits 0-17 hold the significance of the 6x3 neighbourhood (bit 3*(i+1)+j
// for row i = -1..4 of the stripe and column j = 0 left, 1 own, 2 right), so
// a sample's 3x3 window is (word >> 3r) & 0x1FF and its own bit is 4 + 3r.
// Bit 18 is the sign of the sample above row 0, bit 31 that of the sample
// below row 3; for row r, bit 19+3r marks refinement due, 20+3r visited in
// this bit-plane's significance pass, 21+3r the sign. An absent sample (past
// the block's last row, or a border word) has its sign bit set and its
// significance bit clear. A zero word therefore means a column where the
// cleanup pass may use run mode.
#include "jpeg2000/codec/blocks/vnu_block_decoder.h"

#include <algorithm>
#include <cstring>

#include "jpeg2000/codec/blocks/vn_block_coder_tables.h"
#include "jpeg2000/codec/blocks/vn_mq_decoder.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"

using namespace vn_block_coder;

namespace {

constexpr uint32_t kRefineDueMask = 0x12480000u;  // bits 19, 22, 25, 28
constexpr uint32_t kSignificantMask = 0x2490u;    // bits 4, 7, 10, 13
constexpr uint32_t kClearVisited = 0xDB6FFFFFu;   // all but bits 20, 23, 26, 29
constexpr uint32_t kAbsentColumn = 0x49200000u;   // sign bits of rows 0-3

template <int R>
constexpr uint32_t sig_bit() { return 1u << (4 + 3 * R); }
template <int R>
constexpr uint32_t visited_bit() { return 1u << (20 + 3 * R); }
template <int R>
constexpr uint32_t sign_bit() { return 1u << (21 + 3 * R); }

// Everything a pass works on; the segment registers travel separately so
// that each pass can hold them in locals.
struct vn_pass_frame {
    uint32_t* words;    // context word of stripe 0, column 0
    uint32_t* samples;  // row 0, column 0
    uint8_t* contexts;  // the 18 MQ contexts
    int32_t width;
    int32_t stripes;
    int32_t stride;  // context words per stripe: width + 3
};

// Index into the sign-coding table for row R from its column word and the
// words of the columns left and right of it.
template <int R>
VN_ALWAYS_INLINE uint32_t sign_index(uint32_t w, uint32_t left, uint32_t right) {
    constexpr int below_sign = R == 3 ? 31 : 24 + 3 * R;
    return ((w >> (3 * R + 3)) & 1u) | (((left >> (21 + 3 * R)) & 1u) << 1) |
           (((w >> (3 * R + 5)) & 1u) << 2) | (((right >> (21 + 3 * R)) & 1u) << 3) |
           (((w >> (3 * R + 1)) & 1u) << 4) | (((w >> (18 + 3 * R)) & 1u) << 5) |
           (((w >> (3 * R + 7)) & 1u) << 6) | (((w >> below_sign) & 1u) << 7);
}

// Records row R of the column at `cw` (own word in `w`) as significant and
// tells the neighbouring columns and stripes.
template <int R, bool CAUSAL>
VN_ALWAYS_INLINE void set_significant(uint32_t& w, uint32_t* cw, int32_t stride, uint32_t sign) {
    w |= sig_bit<R>() | (sign << (21 + 3 * R));
    cw[-1] |= 1u << (3 * R + 5);
    cw[1] |= 1u << (3 * R + 3);
    if constexpr (R == 0 && !CAUSAL) {
        // The stripe above sees this sample as its row 4.
        cw[-stride - 1] |= 1u << 17;
        cw[-stride] |= (1u << 16) | (sign << 31);
        cw[-stride + 1] |= 1u << 15;
    }
    if constexpr (R == 3) {
        // The stripe below sees it as its row -1.
        cw[stride - 1] |= 1u << 2;
        cw[stride] |= (1u << 1) | (sign << 18);
        cw[stride + 1] |= 1u;
    }
}

// Sign decoding and the new sample's value, for the MQ passes.
template <int R, bool CAUSAL>
VN_ALWAYS_INLINE void mq_new_significant(vn_segment_registers& r, uint8_t* cx, uint32_t& w,
                                         uint32_t* cw, int32_t stride, uint32_t* sample,
                                         uint32_t value) {
    const uint32_t lut = vn_sign_coding_lut[sign_index<R>(w, cw[-1], cw[1])];
    const uint32_t sign = vn_mq_decode(r, cx[lut >> 1]) ^ (lut & 1u);
    *sample = (sign << 31) | value;
    set_significant<R, CAUSAL>(w, cw, stride, sign);
}

template <int R, int ZT, bool CAUSAL>
VN_ALWAYS_INLINE void mq_significance_row(vn_segment_registers& r, uint8_t* cx, uint32_t& w,
                                          uint32_t* cw, int32_t stride, uint32_t* sample,
                                          uint32_t value) {
    if (w & (sig_bit<R>() | sign_bit<R>())) return;  // significant or absent
    const uint32_t window = (w >> (3 * R)) & 0x1EFu;
    if (!window) return;
    if (vn_mq_decode(r, cx[vn_zero_coding_luts[ZT][window]]))
        mq_new_significant<R, CAUSAL>(r, cx, w, cw, stride, sample, value);
    w |= visited_bit<R>();
}

template <int ZT, bool CAUSAL>
void decode_significance(vn_segment_registers& regs, const vn_pass_frame& f, int b) {
    vn_segment_registers r = regs;
    uint8_t* const cx = f.contexts;
    const uint32_t value = 3u << (b - 1);
    const int32_t width = f.width, stride = f.stride;
    for (int32_t s = 0; s < f.stripes; ++s) {
        uint32_t* cw = f.words + s * stride;
        uint32_t* sp = f.samples + s * 4 * width;
        for (int32_t c = 0; c < width; ++c, ++cw, ++sp) {
            uint32_t w = *cw;
            // Nothing to code: no significant neighbour, or all four rows
            // significant already.
            if (w == 0 || (w & kSignificantMask) == kSignificantMask) continue;
            mq_significance_row<0, ZT, CAUSAL>(r, cx, w, cw, stride, sp, value);
            mq_significance_row<1, ZT, CAUSAL>(r, cx, w, cw, stride, sp + width, value);
            mq_significance_row<2, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 2 * width, value);
            mq_significance_row<3, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 3 * width, value);
            *cw = w;
        }
    }
    regs = r;
}

template <int R, bool CAUSAL>
VN_ALWAYS_INLINE void raw_significance_row(vn_segment_registers& r, uint32_t& w, uint32_t* cw,
                                           int32_t stride, uint32_t* sample, uint32_t value) {
    if (w & (sig_bit<R>() | sign_bit<R>())) return;
    if (!((w >> (3 * R)) & 0x1EFu)) return;
    if (vn_raw_bit(r)) {
        const uint32_t sign = vn_raw_bit(r);
        *sample = (sign << 31) | value;
        set_significant<R, CAUSAL>(w, cw, stride, sign);
    }
    w |= visited_bit<R>();
}

template <bool CAUSAL>
void decode_significance_bypass(vn_segment_registers& regs, const vn_pass_frame& f, int b) {
    vn_segment_registers r = regs;
    const uint32_t value = 3u << (b - 1);
    const int32_t width = f.width, stride = f.stride;
    for (int32_t s = 0; s < f.stripes; ++s) {
        uint32_t* cw = f.words + s * stride;
        uint32_t* sp = f.samples + s * 4 * width;
        for (int32_t c = 0; c < width; ++c, ++cw, ++sp) {
            uint32_t w = *cw;
            if (w == 0 || (w & kSignificantMask) == kSignificantMask) continue;
            raw_significance_row<0, CAUSAL>(r, w, cw, stride, sp, value);
            raw_significance_row<1, CAUSAL>(r, w, cw, stride, sp + width, value);
            raw_significance_row<2, CAUSAL>(r, w, cw, stride, sp + 2 * width, value);
            raw_significance_row<3, CAUSAL>(r, w, cw, stride, sp + 3 * width, value);
            *cw = w;
        }
    }
    regs = r;
}

// The three refinement contexts, held in registers for a whole pass.
struct vn_refinement_contexts {
    uint32_t first;       // first refinement, no significant neighbour
    uint32_t neighbours;  // first refinement, some neighbour significant
    uint32_t later;       // later refinements
};

// Refinement of row R. Its magnitude has the midpoint of the plane above,
// bit b, set: a 0 clears it, and the new midpoint is bit b - 1 (`half`).
// A magnitude of at least 4 << b has been refined before.
template <int R, bool RAW>
VN_ALWAYS_INLINE void refinement_row(vn_segment_registers& r, vn_refinement_contexts& cx, uint32_t w,
                                     uint32_t* sample, uint32_t half) {
    if (!(w & (1u << (19 + 3 * R)))) return;
    const uint32_t s = *sample;
    uint32_t bit;
    if constexpr (RAW) {
        bit = vn_raw_bit(r);
    } else {
        if (__builtin_expect((s & 0x7FFFFFFFu) >= (half << 3), 1))
            bit = vn_mq_decode(r, cx.later);
        else if ((w >> (3 * R)) & 0x1EFu)
            bit = vn_mq_decode(r, cx.neighbours);
        else
            bit = vn_mq_decode(r, cx.first);
    }
    *sample = s - half + bit * (half << 1);
}

template <bool RAW>
void refinement_pass(vn_segment_registers& regs, const vn_pass_frame& f, int b) {
    vn_segment_registers r = regs;
    vn_refinement_contexts cx{f.contexts[15], f.contexts[16], f.contexts[17]};
    const uint32_t half = 1u << (b - 1);
    const size_t width = size_t(f.width);
    for (int32_t s = 0; s < f.stripes; ++s) {
        const uint32_t* cw = f.words + s * f.stride;
        const uint32_t* const end = cw + width;
        uint32_t* sp = f.samples + size_t(s) * 4 * width;
        for (; cw < end; ++cw, ++sp) {
            const uint32_t w = *cw;
            if (!(w & kRefineDueMask)) continue;
            refinement_row<0, RAW>(r, cx, w, sp, half);
            refinement_row<1, RAW>(r, cx, w, sp + width, half);
            refinement_row<2, RAW>(r, cx, w, sp + 2 * width, half);
            refinement_row<3, RAW>(r, cx, w, sp + 3 * width, half);
        }
    }
    f.contexts[15] = uint8_t(cx.first);
    f.contexts[16] = uint8_t(cx.neighbours);
    f.contexts[17] = uint8_t(cx.later);
    regs = r;
}

void decode_refinement(vn_segment_registers& regs, const vn_pass_frame& f, int b) {
    refinement_pass<false>(regs, f, b);
}

void decode_refinement_bypass(vn_segment_registers& regs, const vn_pass_frame& f, int b) {
    refinement_pass<true>(regs, f, b);
}

template <int R, int ZT, bool CAUSAL>
VN_ALWAYS_INLINE void cleanup_row(vn_segment_registers& r, uint8_t* cx, uint32_t& w, uint32_t* cw,
                                  int32_t stride, uint32_t* sample, uint32_t value) {
    if (w & (sig_bit<R>() | visited_bit<R>() | sign_bit<R>())) return;
    const uint32_t window = (w >> (3 * R)) & 0x1EFu;
    if (vn_mq_decode(r, cx[vn_zero_coding_luts[ZT][window]]))
        mq_new_significant<R, CAUSAL>(r, cx, w, cw, stride, sample, value);
}

template <int ZT, bool CAUSAL>
void decode_cleanup(vn_segment_registers& regs, const vn_pass_frame& f, int b) {
    vn_segment_registers r = regs;
    uint8_t* const cx = f.contexts;
    const uint32_t value = 3u << (b - 1);
    const int32_t width = f.width, stride = f.stride;
    for (int32_t s = 0; s < f.stripes; ++s) {
        uint32_t* cw = f.words + s * stride;
        uint32_t* sp = f.samples + s * 4 * width;
        for (int32_t c = 0; c < width; ++c, ++cw, ++sp) {
            uint32_t w = *cw;
            if (w == 0) {
                // Four run-mode columns at once (the two between are zero
                // when the outer two are) when four MPS decisions of 0 need
                // no renormalisation: they change nothing but A and C.
                if (c + 3 < width && cw[3] == 0 && !(cx[kRunContext] & 1u)) {
                    const uint64_t four = uint64_t(vn_mq_transitions[cx[kRunContext]].qe) * 4;
                    if (r.a >= 0x80000000u + four && (r.c >> 32) >= four) {
                        r.a -= uint32_t(four);
                        r.c -= four << 32;
                        c += 3;
                        cw += 3;
                        sp += 3;
                        continue;
                    }
                }
                // Run mode: one decision for the whole column, then the row
                // of its first significant sample.
                if (!vn_mq_decode_predicted(r, cx[kRunContext])) continue;
                uint8_t uniform = kUniformContext;
                uint32_t row = vn_mq_decode(r, uniform) << 1;
                uniform = kUniformContext;
                row |= vn_mq_decode(r, uniform);
                switch (row) {
                case 0:
                    mq_new_significant<0, CAUSAL>(r, cx, w, cw, stride, sp, value);
                    cleanup_row<1, ZT, CAUSAL>(r, cx, w, cw, stride, sp + width, value);
                    cleanup_row<2, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 2 * width, value);
                    cleanup_row<3, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 3 * width, value);
                    break;
                case 1:
                    mq_new_significant<1, CAUSAL>(r, cx, w, cw, stride, sp + width, value);
                    cleanup_row<2, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 2 * width, value);
                    cleanup_row<3, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 3 * width, value);
                    break;
                case 2:
                    mq_new_significant<2, CAUSAL>(r, cx, w, cw, stride, sp + 2 * width, value);
                    cleanup_row<3, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 3 * width, value);
                    break;
                default:
                    mq_new_significant<3, CAUSAL>(r, cx, w, cw, stride, sp + 3 * width, value);
                    break;
                }
            } else if (((w | (w >> 16)) & kSignificantMask) != kSignificantMask) {
                // Some row neither significant nor visited is left to code.
                cleanup_row<0, ZT, CAUSAL>(r, cx, w, cw, stride, sp, value);
                cleanup_row<1, ZT, CAUSAL>(r, cx, w, cw, stride, sp + width, value);
                cleanup_row<2, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 2 * width, value);
                cleanup_row<3, ZT, CAUSAL>(r, cx, w, cw, stride, sp + 3 * width, value);
            }
            // Significant rows are due for refinement from the next plane on.
            *cw = (w | ((w & kSignificantMask) << 15)) & kClearVisited;
        }
    }
    regs = r;
}

using vn_pass_fn = void (*)(vn_segment_registers&, const vn_pass_frame&, int);

// Pass functions by zero-coding table and CAUSAL.
constexpr vn_pass_fn kSignificancePasses[3][2] = {
    {decode_significance<0, false>, decode_significance<0, true>},
    {decode_significance<1, false>, decode_significance<1, true>},
    {decode_significance<2, false>, decode_significance<2, true>}};
constexpr vn_pass_fn kCleanupPasses[3][2] = {{decode_cleanup<0, false>, decode_cleanup<0, true>},
                                             {decode_cleanup<1, false>, decode_cleanup<1, true>},
                                             {decode_cleanup<2, false>, decode_cleanup<2, true>}};

void reset_contexts(uint8_t* cx) {
    std::memset(cx, 0, kNumContexts);
    cx[0] = 2 * 4;
    cx[kRunContext] = 2 * 3;
}

// Largest block the coding style allows: sides of at most 1024 samples,
// at most 4096 samples in all.
constexpr int32_t kMaxBlockSide = 1024;
constexpr int32_t kMaxBlockArea = 4096;

// Coding passes beyond this cannot be decoded: the lowest plane would fall
// below bit 1, leaving no room for the midpoint bit.
constexpr int64_t kMaxPassesWithoutMissing = 88;

void report_corruption(vnu_code_block* block) {
    if (block->corrupted_warning_issued) return;
    block->corrupted_warning_issued = true;
    vnu_warning w(kVnuCoreWarningBanner);
    w << "One or more corrupted block bit-streams detected.\n";
}

}  // namespace

void vn_block_decoder::decode_block(vnu_code_block* block) {
    const int32_t height = block->size.y, width = block->size.x;
    if (height <= 0 || width <= 0) return;
    if (height > kMaxBlockSide || width > kMaxBlockSide ||
        int64_t(height) * width > kMaxBlockArea) {
        vnu_error e(kVnuCoreErrorBanner);
        e << "Code-block dimensions exceed the largest the coding style allows.\n";
    }
    const int32_t stripes = (height + 3) >> 2;
    const int32_t stride = width + 3;
    const int32_t num_samples = stripes * 4 * width;
    const int32_t num_words = stride * (stripes + 2) + 1;
    block->reserve_samples(std::max(num_samples, 4096));
    block->reserve_contexts(std::max(num_words, 1600));
    if (!block->byte_buffer) block->reserve_bytes(0);

    uint32_t* const samples = reinterpret_cast<uint32_t*>(block->sample_buffer);
    uint32_t* const words = reinterpret_cast<uint32_t*>(block->context_buffer);
    const int32_t modes = block->modes;
    const bool causal = (modes & VNU_CMODE_CAUSAL) != 0;
    const int zt = zero_coding_table(block->orientation & 3);
    const vn_pass_fn significance = kSignificancePasses[zt][causal];
    const vn_pass_fn cleanup = kCleanupPasses[zt][causal];
    const vn_pass_fn significance_raw =
        causal ? decode_significance_bypass<true> : decode_significance_bypass<false>;
    const bool erterm_check = block->resilient && (modes & VNU_CMODE_ERTERM);
    const bool segmark_check = block->resilient && (modes & VNU_CMODE_SEGMARK);
    // Bytes the segments may cover: those the object holds, never more than
    // its buffer.
    const int64_t bytes_held =
        std::min<int64_t>(block->num_bytes, std::max<int32_t>(block->max_bytes, 0));

    uint8_t contexts[kNumContexts];
    vn_segment_decoder segment;
    vn_pass_frame frame{words + stride + 1, samples, contexts, width, stripes, stride};

    for (;;) {
        // Step back to a clean block.
        std::memset(samples, 0, size_t(num_samples) * sizeof(uint32_t));
        std::memset(words + stride, 0, size_t(stride * stripes + 2) * sizeof(uint32_t));
        if (height & 3) {
            static constexpr uint32_t kMissingRows[4] = {0, 0x49000000u, 0x48000000u, 0x40000000u};
            uint32_t* last = words + stripes * stride + 1;
            for (int32_t c = 0; c < width; ++c) last[c] = kMissingRows[height & 3];
        }
        for (int32_t s = 0; s < stripes; ++s) {
            uint32_t* guard = words + (s + 1) * stride + 1 + width;
            guard[0] = guard[1] = guard[2] = kAbsentColumn;
        }

        const int64_t k = block->k_max_prime, missing = block->missing_msbs;
        if (missing < 0) {
            vnu_error e(kVnuCoreErrorBanner);
            e << "Negative count of missing code-block bit-planes.\n";
        }
        const int64_t total = 3 * (k - missing) - 2;
        if (total <= 0) return;
        int64_t present = std::min<int64_t>(block->num_passes, total);
        present = std::min(present, kMaxPassesWithoutMissing - 3 * missing);
        if (present <= 0) return;
        if (present > block->max_passes || !block->pass_lengths) {
            vnu_error e(kVnuCoreErrorBanner);
            e << "Code-block pass count exceeds its pass table.\n";
        }
        const int32_t passes = int32_t(present);
        const int first_bit = int(30 - missing);

        reset_contexts(contexts);
        int64_t offset = 0;
        int32_t seg_first = 0, seg_last = -1;
        bool truncated = false, seg_raw = false;
        int32_t kept = -1;  // passes to keep when damage is found

        for (int32_t n = 0; n < passes; ++n) {
            const int type = n == 0 ? 2 : (n - 1) % 3;  // 0 significance, 1 refinement, 2 cleanup
            const int b = first_bit - (n + 2) / 3;
            if (!segment.is_active()) {
                seg_first = n;
                seg_raw = (modes & VNU_CMODE_BYPASS) && n >= 10 && type != 2;
                int64_t last;
                if (modes & VNU_CMODE_RESTART)
                    last = n;
                else if (modes & VNU_CMODE_BYPASS)
                    last = n <= 9 ? 9 : (type == 0 ? n + 1 : n);
                else
                    last = total - 1;
                truncated = false;
                if (last > passes - 1) {
                    last = passes - 1;
                    truncated = passes < total;
                }
                seg_last = int32_t(last);
                int64_t bytes = 0;
                bool bad = false;
                for (int32_t p = seg_first; p <= seg_last; ++p) {
                    if (block->pass_lengths[p] < 0) bad = true;
                    bytes += block->pass_lengths[p];
                }
                if (bad || offset + bytes > bytes_held) {
                    // Lengths running past the bytes held: damaged upstream.
                    kept = seg_first;
                    break;
                }
                segment.start(block->byte_buffer + offset, int32_t(bytes), !seg_raw);
                offset += bytes;
            }
            if (n > 0 && (modes & VNU_CMODE_RESET)) reset_contexts(contexts);

            if (type == 2)
                cleanup(segment.regs, frame, b);
            else if (type == 0)
                (seg_raw ? significance_raw : significance)(segment.regs, frame, b);
            else
                (seg_raw ? decode_refinement_bypass : decode_refinement)(segment.regs, frame, b);

            if (type == 2 && (modes & VNU_CMODE_SEGMARK)) {
                const uint32_t high = segment.decode_uniform_pair();
                const uint32_t symbol = (high << 2) | segment.decode_uniform_pair();
                if (segmark_check && symbol != 0xA) {
                    kept = n < 3 ? 0 : n - 2;
                    if (erterm_check) kept = std::max(kept, seg_first);
                    segment.finish(false);
                    break;
                }
            }
            if (n == seg_last) {
                if (!segment.finish(erterm_check && !truncated)) {
                    kept = seg_first;
                    const int32_t plane_first = n - type;
                    if (segmark_check && plane_first - 1 >= seg_first) kept = plane_first;
                    break;
                }
            }
        }
        if (segment.is_active()) segment.finish(false);
        if (kept < 0) return;

        // Damaged: decode again with only the passes before the damage. Each
        // round keeps fewer passes, so this ends.
        kept = std::min(kept, passes - 1);
        report_corruption(block);
        block->num_passes = kept;
    }
}

vnu_block_decoder_handle::vnu_block_decoder_handle() : m_decoder(new vn_block_decoder) {}

vnu_block_decoder_handle::~vnu_block_decoder_handle() { delete m_decoder; }
