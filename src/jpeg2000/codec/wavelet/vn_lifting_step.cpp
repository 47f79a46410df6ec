// vn_lifting_step.cpp - the 9/7 fast form's fixed-point factors, rounded from
// the kernel's lifting constants when the library loads.
#include "jpeg2000/codec/wavelet/vn_lifting_step.h"

#include <cmath>

namespace {

constexpr double kAlpha = -1.586134342, kBeta = -0.052980118, kGamma = 0.882911075,
                 kDelta = 0.443506852;

int16_t factor(double x, int bits) { return int16_t(std::floor(0.5 + std::ldexp(x, bits))); }
int16_t bias(int16_t f) { return int16_t(std::floor(0.5 + 32768.0 / f)); }

}  // namespace

const int16_t vn_w97_step_factor[4] = {factor(kAlpha + 2, 16), factor(kBeta, 19), factor(kGamma - 1, 16),
                                       factor(kDelta, 16)};
const int16_t vn_w97_step_bias[4] = {bias(vn_w97_step_factor[0]), 0, bias(vn_w97_step_factor[2]),
                                     bias(vn_w97_step_factor[3])};
