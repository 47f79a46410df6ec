// vn_param_encodings.h - bounded big-endian field readers for marker-segment
// bodies, and the step-size encoding of quantisation segments.
//
// A reader never passes the end of a body: when fewer bytes remain than it
// needs, it throws vn_segment_overrun and reads nothing. Each parameter class
// catches that around its whole parse and reports its own "too small" error.
#pragma once

#include <cstdint>

// Thrown by the readers; `at` is the cursor where the read would have begun.
struct vn_segment_overrun {
    const uint8_t* at;
};

// n (1 to 4) bytes as a big-endian unsigned number in a signed word (a
// 4-byte value with its top bit set comes out negative).
int32_t vn_read_big(const uint8_t*& bp, const uint8_t* end, int n);
// The bit patterns of big-endian IEEE single and double values.
float vn_read_float(const uint8_t*& bp, const uint8_t* end);
double vn_read_double(const uint8_t*& bp, const uint8_t* end);

// Exponent 0..31 and mantissa 0..2047 with step ~ 2^-e * (1 + m/2048).
// A step that is not strictly positive is a codec error.
void vn_encode_step_size(float step, int& exponent, int& mantissa);

// n when value is 2^n for n in 0..30, otherwise 0.
int vn_log2_exact(int32_t value);

// Whether a coefficient read from a segment is a finite value that a 32-bit
// float can hold (NaN, infinities and larger doubles are malformed data).
bool vn_fits_float(double value);
