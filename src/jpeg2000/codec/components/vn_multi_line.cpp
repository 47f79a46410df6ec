// vn_multi_line.cpp - filling, offsetting and converting network lines.
#include "jpeg2000/codec/components/vn_multi_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Arithmetic shift of a 64-bit value by any amount, rounding to nearest on
// the way down; shifts are bounded so that they are always defined.
int64_t shift_round(int64_t v, int32_t n) {
    // Non-positive n means a left shift by -n, capped at 40 bits; clamping v to INT64_MAX >> n
    // first keeps the product in range, so n = -3 multiplies by 8 after limiting v to INT64_MAX /
    // 8.
    if (n <= 0) {
        n = std::min(-n, 40);
        const int64_t lim = INT64_MAX >> n;
        v = std::clamp(v, -lim, lim);
        return v * (int64_t(1) << n);
    }
    // Shifts above 62 give 0 instead of shifting past the word.
    if (n > 62)
        return 0;
    // Adding half of 2^n before the arithmetic shift rounds to nearest with ties upward: 5 at n =
    // 1 gives 3, and -5 gives -2.
    return (v + (int64_t(1) << (n - 1))) >> n;
}

template <class T>
void fill(T* p, int32_t w, T value) {
    std::fill(p, p + w, value);
}

}  // namespace

// Converts to fixed point with 13 fraction bits (times 8192), rounding half up and saturating to
// the int32 range; 0.5 gives 4096 and -0.25 gives -2048, while NaN maps to 0.
int32_t vn_fixed_of(double f) {
    if (std::isnan(f))
        return 0;
    const double v = std::floor(f * 8192.0 + 0.5);
    if (v <= double(INT32_MIN))
        return INT32_MIN;
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(v);
}

void vn_multi_line::fill_constant(int64_t v, float f) {
    vnu_line_buffer& b = buf();
    const int32_t w = b.width();
    if (b.is_16bit()) {
        // 16-bit lines holding integers take v; otherwise they hold fixed point, so f is converted
        // first and then saturated to 16 bits.
        const int16_t value = b.holds_integers() ? vn_sat16(v) : vn_sat16(vn_fixed_of(f));
        if (value == 0)
            std::memset(b.samples16(), 0, size_t(w) * 2);
        else
            fill(b.samples16(), w, value);
    } else if (b.holds_integers()) {
        fill(b.samples32(), w, vn_sat32(v));
    } else {
        fill(b.samples_float(), w, f);
    }
}

void vn_multi_line::add_offset(int64_t v, float f) {
    vnu_line_buffer& b = buf();
    const int32_t w = b.width();
    if (b.is_16bit()) {
        const int64_t add = b.holds_integers() ? v : vn_fixed_of(f);
        // A zero offset leaves the line untouched; otherwise each sum is formed in 64 bits and
        // saturated, so 32767 + 1 stays 32767.
        if (add == 0)
            return;
        int16_t* p = b.samples16();
        for (int32_t k = 0; k < w; ++k)
            p[k] = vn_sat16(int64_t(p[k]) + add);
    } else if (b.holds_integers()) {
        if (v == 0)
            return;
        int32_t* p = b.samples32();
        for (int32_t k = 0; k < w; ++k)
            p[k] = vn_sat32(int64_t(p[k]) + v);
    } else {
        if (f == 0.0f)
            return;
        float* p = b.samples_float();
        for (int32_t k = 0; k < w; ++k)
            p[k] += f;
    }
}

void vn_multi_line::copy_from(const vn_multi_line& src, int64_t v, float f) {
    vnu_line_buffer& d = buf();
    const vnu_line_buffer& s = src.buf();
    // Only the overlap of the two widths is written; samples past the shorter line keep their
    // values.
    const int32_t w = std::min(d.width(), s.width());
    const bool s_int = s.holds_integers();
    const bool s_16 = s.is_16bit();
    auto sample = [&](int32_t k) -> int64_t { return s_16 ? s.samples16()[k] : s.samples32()[k]; };
    if (d.holds_integers()) {
        // Integer destinations take integers; other sources are rounded to
        // the destination's precision (only mixed-up networks get here).
        auto value = [&](int32_t k) -> int64_t {
            if (s_int)
                return sample(k) + v;
            // A 16-bit non-integer source holds fixed point with kVnFixedBits fraction bits, so it
            // is shifted, with rounding, to this line's precision fraction bits.
            if (s_16)
                return shift_round(sample(k), kVnFixedBits - precision) + v;
            // Float sources are scaled by 2^precision and rounded; the clamp keeps the conversion
            // to int64 defined, and NaN becomes 0.
            const double x = std::floor(double(s.samples_float()[k]) * double(vn_pow2(precision)) + 0.5);
            return (std::isnan(x) ? 0 : int64_t(std::clamp(x, -9.0e15, 9.0e15))) + v;
        };
        if (d.is_16bit()) {
            int16_t* p = d.samples16();
            for (int32_t k = 0; k < w; ++k)
                p[k] = vn_sat16(value(k));
        } else {
            int32_t* p = d.samples32();
            for (int32_t k = 0; k < w; ++k)
                p[k] = vn_sat32(value(k));
        }
        return;
    }
    if (!d.is_16bit()) {
        float* p = d.samples_float();
        if (s_int) {
            // Integer sources are read as having precision fraction bits, so each is divided by
            // 2^precision before f is added.
            const float scale = 1.0f / float(vn_pow2(precision));
            for (int32_t k = 0; k < w; ++k)
                p[k] = float(sample(k)) * scale + f;
        } else if (s_16) {
            for (int32_t k = 0; k < w; ++k)
                p[k] = float(sample(k)) * (1.0f / 8192.0f) + f;
        } else if (src.precision == precision) {
            const float* q = s.samples_float();
            for (int32_t k = 0; k < w; ++k)
                p[k] = q[k] + f;
        } else {
            // Float sources of another precision are rescaled by 2^(src.precision - precision).
            const float scale = float(std::ldexp(1.0, src.precision - precision));
            const float* q = s.samples_float();
            for (int32_t k = 0; k < w; ++k)
                p[k] = q[k] * scale + f;
        }
        return;
    }
    // 16-bit fixed point.
    int16_t* p = d.samples16();
    const int64_t c = vn_fixed_of(f);
    if (!s_16) {
        const float* q = s.samples_float();
        for (int32_t k = 0; k < w; ++k)
            p[k] = vn_sat16(int64_t(vn_fixed_of(q[k])) + c);
        return;
    }
    // Integer sources count as having kVnFixedBits fraction bits; the difference from this line's
    // precision picks a multiply, a plain copy or a rounding divide.
    const int32_t k0 = s_int ? kVnFixedBits : src.precision;
    const int32_t shift = k0 - precision;
    const int16_t* q = s.samples16();
    if (shift == 0) {
        for (int32_t k = 0; k < w; ++k)
            p[k] = vn_sat16(int64_t(q[k]) + c);
    } else if (shift > 0) {
        const int32_t n = std::min(shift, 40);
        for (int32_t k = 0; k < w; ++k)
            p[k] = vn_sat16(int64_t(q[k]) * (int64_t(1) << n) + c);
    } else {
        // The offset c is scaled up by 2^n before the rounding shift so that it comes out
        // unchanged in the result; shifts beyond 40 leave only the saturated offset.
        const int32_t n = -shift;
        for (int32_t k = 0; k < w; ++k)
            p[k] = n > 40 ? vn_sat16(c) : vn_sat16(shift_round(int64_t(q[k]) + c * (int64_t(1) << n), n));
    }
}
