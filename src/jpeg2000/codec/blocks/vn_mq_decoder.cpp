// vn_mq_decoder.cpp - opening and closing codeword segments and their
// termination checks.
#include "jpeg2000/codec/blocks/vn_mq_decoder.h"

#include <algorithm>

void vn_segment_decoder::start(uint8_t* bytes, int32_t length, bool mq) {
    m_start = bytes;
    m_length = length;
    m_mq = mq;
    m_active = true;
    uint8_t* end = bytes + length;
    m_saved[0] = end[0];
    m_saved[1] = end[1];
    end[0] = 0xFF;
    end[1] = 0xFF;
    regs = vn_segment_registers{};
    if (mq) {
        // INITDEC: the first byte at the top of C, then one more byte.
        regs.bp = bytes;
        regs.c = uint64_t(bytes[0]) << 48;
        vn_mq_fill(regs);
        regs.c <<= 7;
        regs.ct -= 7;
        regs.a = 0x80000000u;
    } else {
        regs.bp = bytes;
    }
}

uint32_t vn_segment_decoder::decode_uniform_pair() {
    uint8_t context = vn_block_coder::kUniformContext;
    const uint32_t high = vn_mq_decode(regs, context);
    context = vn_block_coder::kUniformContext;
    return (high << 1) | vn_mq_decode(regs, context);
}

bool vn_segment_decoder::check_mq() const {
    // The decoder reads ahead; find where one fetching a byte only when it
    // needs another bit would stand: after the fewest fed bytes (at least the
    // two of the start) that cover the bits shifted out so far. Fed bytes are
    // those up to bp, then `markers` 1-bytes at the stop pair.
    const uint8_t* end = m_start + m_length;
    const int64_t real = regs.bp - m_start + 1;
    auto bits_of = [this](int64_t i) { return i > 0 && m_start[i - 1] == 0xFF ? 7 : 8; };
    int64_t fed = 8 * int64_t(regs.markers);
    for (int64_t i = 0; i < real; ++i) fed += bits_of(i);
    const int64_t used = fed - regs.ct;
    int64_t covered = 0, count = 0;
    while (count < 2 || covered < used) {
        covered += count < real ? bits_of(count) : 8;
        ++count;
    }
    const int64_t ct = covered - used;
    const int64_t last_real = std::min(count, real);
    const int64_t markers = count - last_real;
    // An error-resilient termination leaves that decoder just past the
    // segment's last byte, with one or two synthetic 0xFF bytes fed (two
    // when the next renormalisation would fetch another), and every bit of
    // C that came from a real byte zero: the encoder wrote its lower
    // interval bound itself, without rounding.
    if (m_start + last_real - 1 != end) return false;
    const int64_t synthetic = 1 + markers;
    const int64_t total = synthetic + (ct == 0 ? 1 : 0);
    if (total != 2 && total != 3) return false;
    const int64_t shift = 48 - ct + 8 * synthetic;
    return shift >= 64 || (regs.c >> shift) == 0;
}

bool vn_segment_decoder::check_raw() {
    // Raw terminations pad the last byte with 0101...; a last 0xFF is
    // followed by 0x2A (a stuffed 0, then the pattern).
    const uint8_t* end = m_start + m_length;
    const uint8_t* bp = regs.bp;
    if (regs.ct == 0 && regs.c == 0xFF && bp < end) {
        if (*bp++ != 0x2A) return false;
    } else if (regs.ct > 0) {
        const uint32_t unread = uint32_t(regs.c) & ((1u << regs.ct) - 1u);
        if (unread != (0x55u >> (8 - regs.ct))) return false;
    }
    return bp == end;
}

bool vn_segment_decoder::finish(bool check) {
    bool ok = true;
    if (check) ok = m_mq ? check_mq() : check_raw();
    uint8_t* end = m_start + m_length;
    end[0] = m_saved[0];
    end[1] = m_saved[1];
    m_active = false;
    return ok;
}
