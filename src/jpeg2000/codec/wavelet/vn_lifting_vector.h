// vn_lifting_vector.h - the SSE2 and AVX2 builds of the lifting steps and of
// row interleaving. Each answers whether it handled the request (a step
// whose form has no vector loop answers false and the caller runs the scalar
// twin); both builds give the scalar twins' bits. vn_lifting.cpp picks a
// build once per call; the AVX2 build may only run when vn_has_avx2.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/wavelet/vn_lifting_step.h"

bool vn_lift16_sse2(const vn_lifting_step& st, const int16_t* const* src, const int16_t* in, int16_t* out,
                    int32_t count);
bool vn_lift32_sse2(const vn_lifting_step& st, const int32_t* const* src, const int32_t* in, int32_t* out,
                    int32_t count);
bool vn_lift_float_sse2(const vn_lifting_step& st, const float* const* src, const float* in, float* out,
                        int32_t count);
void vn_interleave16_sse2(const int16_t* a, const int16_t* b, int16_t* out, int32_t width, int32_t shift);
void vn_interleave32_sse2(const int32_t* a, const int32_t* b, int32_t* out, int32_t width);

bool vn_lift16_avx2(const vn_lifting_step& st, const int16_t* const* src, const int16_t* in, int16_t* out,
                    int32_t count);
bool vn_lift32_avx2(const vn_lifting_step& st, const int32_t* const* src, const int32_t* in, int32_t* out,
                    int32_t count);
bool vn_lift_float_avx2(const vn_lifting_step& st, const float* const* src, const float* in, float* out,
                        int32_t count);
void vn_interleave16_avx2(const int16_t* a, const int16_t* b, int16_t* out, int32_t width, int32_t shift);
void vn_interleave32_avx2(const int32_t* a, const int32_t* b, int32_t* out, int32_t width);
