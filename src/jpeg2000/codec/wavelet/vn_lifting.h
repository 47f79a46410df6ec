// vn_lifting.h - one lifting step of an inverse wavelet transform applied to
// whole lines: filling the step record (vn_lifting_step.h) and its integer
// coefficients, the exact arithmetic of each sample form (16-bit integer and
// fixed point, 32-bit integer and float), the fast forms of the 5/3 and 9/7
// kernels and the boundary rule that picks source lines past either end.
//
// The arithmetic here is the contract that vector builds must reproduce bit
// for bit: 16-bit sums of the 9/7 fast form wrap, generic 16-bit sums use
// 32-bit wrapping products and sums and saturate the shifted sum, and the
// 5/3 sums are exact (they never wrap, whatever the content).
//
// Every loop here runs the build in force (engine/vn_simd_variant.h).
#pragma once

#include <cstdint>

#include "jpeg2000/codec/wavelet/vn_lifting_step.h"
#include "jpeg2000/codec/wavelet/vnu_kernels.h"

// D and R of an irreversible step from its largest coefficient magnitude
// (D is negative when the coefficients cannot be represented).
void vn_irreversible_shift(const float* coefs, int32_t taps, int32_t& downshift, int32_t& rounding);

// Fills step s of a configured kernel; the coefficients are written to the
// caller's arrays (taps entries each). kernel_id is 0, 1 or another value
// for ATK kernels; fast_form follows the 9/7 fast form on 16-bit lines.
void vn_init_lifting_step(vn_lifting_step& step, const vnu_kernels& kernels, int32_t s,
                          int32_t kernel_id, float* float_coefs, int32_t* int_coefs);

// The same from one step record and its `taps` coefficients.
void vn_init_lifting_step(vn_lifting_step& step, const vn_kernel_step& ks, const float* coefs, int32_t s,
                          bool reversible, int32_t kernel_id, float* float_coefs, int32_t* int_coefs);

// Position that a tap at p reads in [k0, k1] by the boundary rule.
int64_t vn_lifting_boundary(int64_t p, int64_t k0, int64_t k1, bool symmetric_extension);

// Applies the step to `count` samples: out = in - (sum over the taps of the
// source lines). `src` holds `taps` lines; in and out may be the same line.
void vn_lift_vertical16(const vn_lifting_step& step, const int16_t* const* src, const int16_t* in,
                        int16_t* out, int32_t count);
// 32-bit lines: integers for reversible steps, floats otherwise.
void vn_lift_vertical32(const vn_lifting_step& step, const int32_t* const* src, const int32_t* in,
                        int32_t* out, int32_t count);
void vn_lift_vertical_float(const vn_lifting_step& step, const float* const* src, const float* in,
                            float* out, int32_t count);

// Horizontal steps: the taps of output n read src[n], src[n + 1], ... (src
// points at the other half-row's sample that tap 0 of output 0 reads, its
// extension already filled). The arithmetic is that of the vertical forms,
// saturation of the generic 16-bit sum included.
void vn_lift_horizontal16(const vn_lifting_step& step, const int16_t* src, const int16_t* in, int16_t* out,
                          int32_t count);
void vn_lift_horizontal32(const vn_lifting_step& step, const int32_t* src, const int32_t* in, int32_t* out,
                          int32_t count);

// Interleaves two half-rows into `width` output samples: out[2m] = a[m],
// out[2m + 1] = b[m]; 16-bit samples are shifted left by `shift` on the way
// (16 or more gives 0). Vector builds write whole groups up to the group
// boundary past the width (8 or 4 samples) and read the halves likewise.
void vn_interleave16(const int16_t* a, const int16_t* b, int16_t* out, int32_t width, int32_t shift);
void vn_interleave32(const int32_t* a, const int32_t* b, int32_t* out, int32_t width);
