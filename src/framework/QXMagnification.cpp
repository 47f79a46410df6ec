// QXMagnification.cpp - magnification and level arithmetic.
//
// log(m) / log(2) is not exact for every power of two m (the quotient of two
// rounded logarithms can miss the integer by an ulp, and a floor then picks the
// wrong level). So a magnification is split with frexp into 2^e x g, g in
// [1, 2): the integer part of the level comes from the exponent, exactly, and
// only the fraction log2(g) is computed with logarithms.
#include "framework/QXMagnification.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kLn2 = 0.69314718055994530942;
// Beyond these exponents a power of two is 0 or infinite in double.
constexpr int64_t kExponentLimit = 1100;

struct SplitMag {
    int64_t exponent;  // floor(log2(m))
    double fraction;   // log2(m) - exponent, in [0, 1]
};

// m must be finite and > 0 (subnormals included).
SplitMag splitMagnification(double magnification) {
    int e = 0;
    const double mantissa = std::frexp(magnification, &e);  // [0.5, 1)
    const double g = 2.0 * mantissa;                         // [1, 2), exact
    const double fraction = g == 1.0 ? 0.0 : std::log(g) / kLn2;
    return {static_cast<int64_t>(e) - 1, fraction};
}

bool isFinitePositive(double magnification) {
    return std::isfinite(magnification) && magnification > 0.0;
}

// 2^-level for an integral double level, exact within the double range.
double powerOfTwoForLevel(double level) {
    if (std::isnan(level)) return level;
    if (level > static_cast<double>(kExponentLimit)) return 0.0;
    if (level < -static_cast<double>(kExponentLimit)) return std::numeric_limits<double>::infinity();
    return std::ldexp(1.0, -static_cast<int>(level));
}

}  // namespace

double magToLevel(double magnification) {
    if (!isFinitePositive(magnification)) return -(std::log(magnification) / kLn2);
    const SplitMag split = splitMagnification(magnification);
    return -(static_cast<double>(split.exponent) + split.fraction);
}

int32_t magToNearestLevel(double magnification) {
    if (std::isnan(magnification) || magnification <= 0.0) return std::numeric_limits<int32_t>::max();
    if (std::isinf(magnification)) return std::numeric_limits<int32_t>::min();
    const SplitMag split = splitMagnification(magnification);
    // floor(0.5 - e - f) = -e + floor(0.5 - f): 0 for f <= 0.5, -1 above.
    const int64_t level = -split.exponent - (split.fraction <= 0.5 ? 0 : 1);
    return static_cast<int32_t>(level);  // |level| <= 1075
}

double levelToMag(int32_t level) {
    return powerOfTwoForLevel(static_cast<double>(level));
}

double roundMagToPowerOfTwo(double magnification, double bias) {
    if (!isFinitePositive(magnification) || !std::isfinite(bias))
        return powerOfTwoForLevel(std::floor(magToLevel(magnification) + bias));
    const SplitMag split = splitMagnification(magnification);
    // floor(-e - f + bias) = -e + floor(bias - f), keeping the exact integer
    // part out of the rounded sum.
    const double level = -static_cast<double>(split.exponent) + std::floor(bias - split.fraction);
    return powerOfTwoForLevel(level);
}

double clampMagToRange(double magnification, double minimum, double maximum) {
    if (magnification < minimum) return minimum;
    if (magnification < maximum) return magnification;
    return maximum;
}

QXStatusCode computeDimsAtMag(uint32_t width, uint32_t height, double magnification,
                              uint32_t& widthAtMag, uint32_t& heightAtMag) {
    if (!(magnification >= 0.0)) return qxs::kInvalidArgument;
    constexpr double kLimit = 2147483647.0;
    const double scaledWidth = static_cast<double>(width) * magnification;
    const double scaledHeight = static_cast<double>(height) * magnification;
    // "Not <=" also catches 0 x infinity (NaN), which has no dimension either.
    if (!(scaledWidth <= kLimit) || !(scaledHeight <= kLimit)) return qxs::kIntegerOverflow;
    widthAtMag = static_cast<uint32_t>(std::ceil(scaledWidth));
    heightAtMag = static_cast<uint32_t>(std::ceil(scaledHeight));
    return qxs::kSuccess;
}

namespace {

// value x 2^count modulo 2^32, as the C++20 shift of a 32-bit value; counts
// of 32 and more leave nothing.
int32_t shiftLeftWrapping(int32_t value, int64_t count) {
    if (count >= 32) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(value) << count);
}

}  // namespace

int32_t shiftRoundUp(int32_t value, int32_t shift) {
    if (shift <= 0) return shiftLeftWrapping(value, -static_cast<int64_t>(shift));
    if (value == 0) return 0;
    // Work on the magnitude in 64 bits so that INT32_MIN and shifts of 32 or
    // more stay defined.
    const int64_t magnitude = value > 0 ? value : -static_cast<int64_t>(value);
    const int64_t rounded = ((magnitude - 1) >> (shift < 63 ? shift : 63)) + 1;
    return static_cast<int32_t>(value > 0 ? rounded : -rounded);
}

int32_t shiftRoundDown(int32_t value, int32_t shift) {
    if (shift <= 0) return shiftLeftWrapping(value, -static_cast<int64_t>(shift));
    // The arithmetic right shift floors negative values too.
    return static_cast<int32_t>(static_cast<int64_t>(value) >> (shift < 63 ? shift : 63));
}

bool shiftLeftOverflows(int32_t value, int32_t shift) {
    if (shift >= 0) return false;
    const int64_t count = -static_cast<int64_t>(shift);
    const int64_t magnitude = value >= 0 ? value : -static_cast<int64_t>(value);
    // 2^(31 - count) is a fraction from count 32 on: only 0 stays in range.
    if (count >= 31) return magnitude != 0;
    return magnitude >= (int64_t{1} << (31 - count));
}

bool isPowerOfTwo(double value) {
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);
    return mantissa == 0.5 || mantissa == 1.0;
}
