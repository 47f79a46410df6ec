// vn_multi_line.h - the lines of a tile's multi-component network: each
// holds one row of one component (a code-stream component, an intermediate
// stage component or an output component) in one of the four sample forms,
// with the bookkeeping the engine needs to hand a row to several readers,
// and the conversions between forms. Integer arithmetic on the lines works
// in 64 bits and saturates what it stores, so no offset or precision a
// code-stream declares can make a line wrap.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/codec/engine/vnu_sample_pool.h"

class vn_multi_block;

// Fixed-point lines carry 13 fraction bits: nominal -0.5 .. 0.5 is -4096 ..
// 4096.
constexpr int32_t kVnFixedBits = 13;

// The largest precision a code-stream may declare (SIZ and CBD).
constexpr int32_t kVnMaxPrecision = 38;

// floor(f * 8192 + 0.5) for the fixed-point form, saturated to 32 bits (NaN
// gives 0), so hostile offsets cannot overflow later sums.
int32_t vn_fixed_of(double f);

// 2^n for n in 0 .. 62 as a 64-bit integer; 0 for a negative n.
inline int64_t vn_pow2(int32_t n) { return n < 0 ? 0 : (n > 62 ? (int64_t(1) << 62) : (int64_t(1) << n)); }

inline int16_t vn_sat16(int64_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline int32_t vn_sat32(int64_t v) {
    return int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

class vn_multi_line {
public:
    vn_multi_line() = default;
    vn_multi_line(const vn_multi_line&) = delete;
    vn_multi_line& operator=(const vn_multi_line&) = delete;

    // The buffer the current row lives in: the line's own, or a stripe
    // buffer handed over by a code-stream component.
    vnu_line_buffer& buf() { return m_view ? *m_view : line; }
    const vnu_line_buffer& buf() const { return m_view ? *m_view : line; }
    void show(vnu_line_buffer* view) { m_view = view; }

    bool is_16bit() const { return buf().is_16bit(); }
    bool holds_integers() const { return buf().holds_integers(); }
    int32_t width() const { return buf().width(); }

    // Integer lines get v, float lines f, fixed-point lines f in fixed point.
    void fill_constant(int64_t v, float f);
    // Adds v to integer samples and f (in fixed point for 16-bit lines) to
    // the others; integer results saturate to the line's width.
    void add_offset(int64_t v, float f);
    // This line = src converted to this line's form, plus the offsets.
    void copy_from(const vn_multi_line& src, int64_t v, float f);

    vnu_line_buffer line;
    int32_t rows = 0, cols = 0;
    int32_t row_held = -1;
    int32_t consumers = 0;
    int32_t outstanding = 0;
    bool reversible = false;
    bool irreversible = false;
    bool needs_32bit = false;
    bool is_constant = false;
    int32_t precision = 0;  // 0 while unknown
    int64_t int_offset = 0;
    float float_offset = 0.0f;
    vn_multi_line* bypass_to = nullptr;
    vn_multi_block* producer = nullptr;
    int32_t cs_component = -1;

private:
    vnu_line_buffer* m_view = nullptr;
};

// One column of lines between two stages: entry i is stage component i.
struct vn_multi_collection {
    std::vector<vn_multi_line*> lines;
    int32_t count() const { return int32_t(lines.size()); }
};
