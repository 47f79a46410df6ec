// QXMagnification.h - conversions between magnifications (1.0 full size, 0.5
// half, 2.0 double), resolution levels (level n is magnification 2^-n),
// power-of-two roundings and pixel dimensions, and the rounding shifts that
// move integer coordinates between levels. Powers of two convert exactly.
#pragma once

#include <cstdint>

#include "framework/QXStatusCode.h"

// -log2(magnification), exact for every power of two; +inf for 0, NaN for a
// negative or NaN magnification.
double magToLevel(double magnification);

// floor(0.5 - log2(magnification)): the nearest level, a half rounding towards
// the smaller magnification. A magnification of 0 or below (or NaN) gives
// INT32_MAX, +inf gives INT32_MIN; levels beyond int32 are clamped.
int32_t magToNearestLevel(double magnification);

// 2^-level, exact; 0 or +inf where the double range ends.
double levelToMag(int32_t level);

// 2^-n with n = floor(magToLevel(magnification) + bias): the smallest power
// of two that is at least magnification / 2^bias.
double roundMagToPowerOfTwo(double magnification, double bias);

// A rounded magnification clamped into [minimum, maximum]: the minimum when it
// is below it, the maximum when it is not below the maximum.
double clampMagToRange(double magnification, double minimum, double maximum);

// roundMagToPowerOfTwo clamped into the image's magnification range. A
// template so that any image stage with getMinMagnification and
// getMaxMagnification serves.
template <class Image>
double roundMagToPowerOfTwoInRange(double magnification, const Image* image, double bias) {
    const double rounded = roundMagToPowerOfTwo(magnification, bias);
    if (!image) return rounded;
    return clampMagToRange(rounded, image->getMinMagnification(), image->getMaxMagnification());
}

// ceil(width x magnification) and ceil(height x magnification). 50115 when a
// product exceeds 2147483647 and 50003 for a negative or NaN magnification;
// the outputs are written only on success.
QXStatusCode computeDimsAtMag(uint32_t width, uint32_t height, double magnification,
                              uint32_t& widthAtMag, uint32_t& heightAtMag);

// shift > 0: value / 2^shift with the magnitude rounded up (away from zero).
// shift <= 0: value << -shift, wrapping modulo 2^32 (check
// shiftLeftOverflows first).
int32_t shiftRoundUp(int32_t value, int32_t shift);

// shift > 0: floor(value / 2^shift), also for negative values.
// shift <= 0: value << -shift, wrapping as shiftRoundUp.
int32_t shiftRoundDown(int32_t value, int32_t shift);

// For shift < 0: true when abs(value) >= 2^(31 + shift), that is when
// value << -shift may leave the signed 32-bit range. False for shift >= 0.
bool shiftLeftOverflows(int32_t value, int32_t shift);

// True when frexp's mantissa is exactly 0.5 or 1.0: positive powers of two,
// fractions such as 0.25 included.
bool isPowerOfTwo(double value);
