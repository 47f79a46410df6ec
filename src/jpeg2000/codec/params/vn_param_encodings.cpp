// vn_param_encodings.cpp - bounded field readers and step-size encoding.
#include "jpeg2000/codec/params/vn_param_encodings.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {
// Reads n big-endian bytes into an unsigned 64-bit value and advances the cursor. On a null cursor
// or a short buffer it throws before reading anything, leaving bp unchanged.
uint64_t read_raw(const uint8_t*& bp, const uint8_t* end, int n) {
    if (!bp || end - bp < n)
        throw vn_segment_overrun{bp};
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | bp[i];
    bp += n;
    return v;
}
}  // namespace

int32_t vn_read_big(const uint8_t*& bp, const uint8_t* end, int n) {
    // n is clamped into 1 to 4, so a 4-byte 0xFFFFFFFF comes back as -1.
    if (n < 1 || n > 4)
        n = n < 1 ? 1 : 4;
    return static_cast<int32_t>(static_cast<uint32_t>(read_raw(bp, end, n)));
}

// The bits are reinterpreted through memcpy, so the bytes are taken as an IEEE pattern rather than
// converted from an integer.
float vn_read_float(const uint8_t*& bp, const uint8_t* end) {
    const uint32_t bits = static_cast<uint32_t>(read_raw(bp, end, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double vn_read_double(const uint8_t*& bp, const uint8_t* end) {
    const uint64_t bits = read_raw(bp, end, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The step is doubled until it is at least 1, counting doublings in the exponent; the fraction
// above 1 is then rounded to 11 bits. For example, 0.375 becomes 1.5 with exponent 2 and mantissa
// 1024.
void vn_encode_step_size(float step, int& exponent, int& mantissa) {
    if (!(step > 0.0f))
        vn_raise_error("Absolute quantization step sizes must be strictly positive.");
    exponent = 0;
    // Beyond 2^-32 the result is clamped anyway; the bound also stops denormals.
    while (step < 1.0f && exponent < 40) {
        step *= 2.0f;
        exponent++;
    }
    const double m = std::floor((double(step) - 1.0) * 2048.0 + 0.5);
    // If rounding reaches 2048, the value is one doubling too big, so the mantissa becomes 0 and
    // the exponent drops by one. A step of 2 or more therefore gives exponent -1, which is clamped
    // below to 0 with mantissa 2047.
    if (m >= 2048.0) {
        mantissa = 0;
        exponent--;
    } else {
        mantissa = static_cast<int>(m);
    }
    if (exponent >= 32) {
        exponent = 31;
        mantissa = 0;
    } else if (exponent < 0) {
        exponent = 0;
        mantissa = 2047;
    }
}

// Both 1 and values that are not powers of two return 0, so callers cannot tell them apart by the
// result.
int vn_log2_exact(int32_t value) {
    for (int n = 0; n <= 30; ++n)
        if (value == (int32_t(1) << n))
            return n;
    return 0;
}

bool vn_fits_float(double value) {
    return std::isfinite(value) && std::fabs(value) <= double(std::numeric_limits<float>::max());
}
