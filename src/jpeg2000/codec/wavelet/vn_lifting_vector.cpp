// vn_lifting_vector.cpp - SSE2 and AVX2 builds of the lifting steps and row
// interleaving. The loops live in vn_lifting_loops.inc, instantiated here
// once over 128-bit intrinsics and once over 256-bit intrinsics inside an
// AVX2 target region, so both builds share every line of arithmetic. Loads
// and stores are unaligned: horizontal steps read the other half-row from
// any sample.
#include "jpeg2000/codec/wavelet/vn_lifting_vector.h"

#include <immintrin.h>

#include <cstdint>

namespace {

// Rounds a sample count up to a whole number of groups, giving 0 for a count of zero or less; 13
// samples in groups of 8 give 16.
inline int64_t group_end(int32_t count, int64_t group) {
    return count <= 0 ? 0 : (int64_t{count} + group - 1) / group * group;
}

// Selects the 5/3 fast form: kernel 1, reversible, exactly two taps with the same coefficient of
// +1 or -1, and a downshift of at least 1. The coefficients are read only after the taps test
// passes, so a step with fewer taps never has int_coefs[1] read.
inline bool fast53(const vn_lifting_step& st) {
    return st.kernel == 1 && st.reversible && st.taps == 2 && st.int_coefs[0] == st.int_coefs[1] &&
           (st.int_coefs[0] == 1 || st.int_coefs[0] == -1) && st.downshift >= 1;
}

// Selects the 9/7 fast form: kernel 0, irreversible, two taps, and an index below 4, which is the
// length of vn_w97_step_factor and vn_w97_step_bias.
inline bool fast97(const vn_lifting_step& st) {
    return st.kernel == 0 && !st.reversible && st.taps == 2 && st.index < 4;
}

// Gives each 128-bit SSE2 operation the shared loops use a common name, so one source compiles at
// either vector width. n16 and n32 are the lanes per register: 8 samples of 16 bits or 4 of 32
// bits.
struct ops128 {
    using vec = __m128i;
    using vecf = __m128;
    static constexpr int n16 = 8;
    static constexpr int n32 = 4;
    static vec load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void store(void* p, vec v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static vec zero() { return _mm_setzero_si128(); }
    static vec set16(int16_t x) { return _mm_set1_epi16(x); }
    static vec set32(int32_t x) { return _mm_set1_epi32(x); }
    static vec add16(vec a, vec b) { return _mm_add_epi16(a, b); }
    static vec sub16(vec a, vec b) { return _mm_sub_epi16(a, b); }
    static vec add32(vec a, vec b) { return _mm_add_epi32(a, b); }
    static vec sub32(vec a, vec b) { return _mm_sub_epi32(a, b); }
    static vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
    // The count travels in a register, so it may be chosen at run time; arithmetic shifts past the
    // lane width fill every lane with its sign bit.
    static vec srai16(vec a, int n) { return _mm_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    static vec srai32(vec a, int n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    // Keeps the upper 16 bits of each signed 32-bit product of two 16-bit lanes.
    static vec mulhi16(vec a, vec b) { return _mm_mulhi_epi16(a, b); }
    // Multiplies signed 16-bit lanes and adds each adjacent pair of products into one 32-bit lane;
    // a pair's sum can wrap only when all four inputs are -32768.
    static vec madd16(vec a, vec b) { return _mm_madd_epi16(a, b); }
    static vec unpacklo16(vec a, vec b) { return _mm_unpacklo_epi16(a, b); }
    static vec unpackhi16(vec a, vec b) { return _mm_unpackhi_epi16(a, b); }
    // Packs two registers of 32-bit lanes into 16-bit lanes with signed saturation, so 40000
    // becomes 32767 and -40000 becomes -32768.
    static vec packs32(vec a, vec b) { return _mm_packs_epi32(a, b); }
    static vecf loadps(const float* p) { return _mm_loadu_ps(p); }
    static void storeps(float* p, vecf v) { _mm_storeu_ps(p, v); }
    static vecf setps(float x) { return _mm_set1_ps(x); }
    static vecf addps(vecf a, vecf b) { return _mm_add_ps(a, b); }
    static vecf mulps(vecf a, vecf b) { return _mm_mul_ps(a, b); }
    // Writes 16 outputs from 8 samples of each half. Each loaded sample is shifted left by the
    // register-held count, which clears it at 16 or more, and the low and high unpacks give a0 b0
    // ... a3 b3, then a4 b4 ... a7 b7.
    static void interleave16(const int16_t* a, const int16_t* b, int16_t* out, int32_t shift) {
        const vec n = _mm_cvtsi32_si128(shift);
        const vec x = _mm_sll_epi16(load(a), n), y = _mm_sll_epi16(load(b), n);
        store(out, _mm_unpacklo_epi16(x, y));
        store(out + 8, _mm_unpackhi_epi16(x, y));
    }
    // Tail form: reads only 4 samples of each half through a 64-bit load and still writes 8
    // interleaved outputs with one 128-bit store.
    static void interleave16_half(const int16_t* a, const int16_t* b, int16_t* out, int32_t shift) {
        const vec n = _mm_cvtsi32_si128(shift);
        const vec x = _mm_sll_epi16(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(a))), n);
        const vec y = _mm_sll_epi16(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(b))), n);
        store(out, _mm_unpacklo_epi16(x, y));
    }
    // Writes 8 outputs from 4 samples of each half: a0 b0 a1 b1, then a2 b2 a3 b3.
    static void interleave32(const int32_t* a, const int32_t* b, int32_t* out) {
        const vec x = load(a), y = load(b);
        store(out, _mm_unpacklo_epi32(x, y));
        store(out + 4, _mm_unpackhi_epi32(x, y));
    }
    // Tail form for 32-bit samples: takes 2 samples of each half and writes 4 interleaved outputs.
    static void interleave32_half(const int32_t* a, const int32_t* b, int32_t* out) {
        const vec x = _mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(a)));
        const vec y = _mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(b)));
        store(out, _mm_unpacklo_epi32(x, y));
    }
};

}  // namespace

namespace vn_lifting_sse2 {
namespace {
using V = ops128;
using N = ops128;
#include "jpeg2000/codec/wavelet/vn_lifting_loops.inc"
}  // namespace
}  // namespace vn_lifting_sse2

// Everything up to the matching pop is built for AVX2; callers pick it only
// when the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// The same operations over 256-bit AVX2 registers, with 16 lanes of 16 bits or 8 of 32 bits;
// unlike ops128 it has no half-register interleaves.
struct ops256 {
    using vec = __m256i;
    using vecf = __m256;
    static constexpr int n16 = 16;
    static constexpr int n32 = 8;
    static vec load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void store(void* p, vec v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static vec zero() { return _mm256_setzero_si256(); }
    static vec set16(int16_t x) { return _mm256_set1_epi16(x); }
    static vec set32(int32_t x) { return _mm256_set1_epi32(x); }
    static vec add16(vec a, vec b) { return _mm256_add_epi16(a, b); }
    static vec sub16(vec a, vec b) { return _mm256_sub_epi16(a, b); }
    static vec add32(vec a, vec b) { return _mm256_add_epi32(a, b); }
    static vec sub32(vec a, vec b) { return _mm256_sub_epi32(a, b); }
    static vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
    static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
    // AVX2 shifts still take their count from a 128-bit register.
    static vec srai16(vec a, int n) { return _mm256_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    static vec srai32(vec a, int n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static vec mulhi16(vec a, vec b) { return _mm256_mulhi_epi16(a, b); }
    static vec madd16(vec a, vec b) { return _mm256_madd_epi16(a, b); }
    // Per 128-bit lane, like packs32 below, so the pair stays in order.
    static vec unpacklo16(vec a, vec b) { return _mm256_unpacklo_epi16(a, b); }
    static vec unpackhi16(vec a, vec b) { return _mm256_unpackhi_epi16(a, b); }
    static vec packs32(vec a, vec b) { return _mm256_packs_epi32(a, b); }
    static vecf loadps(const float* p) { return _mm256_loadu_ps(p); }
    static void storeps(float* p, vecf v) { _mm256_storeu_ps(p, v); }
    static vecf setps(float x) { return _mm256_set1_ps(x); }
    static vecf addps(vecf a, vecf b) { return _mm256_add_ps(a, b); }
    static vecf mulps(vecf a, vecf b) { return _mm256_mul_ps(a, b); }
    // The 256-bit unpacks work inside each 128-bit lane: lo pairs a0..a3 with b0..b3 and a8..a11
    // with b8..b11, and hi does the same for a4..a7 and a12..a15. Permute 0x20 joins the two low
    // lanes into outputs 0 to 15 (a0 b0 ... a7 b7), and 0x31 joins the two high lanes into outputs
    // 16 to 31.
    static void interleave16(const int16_t* a, const int16_t* b, int16_t* out, int32_t shift) {
        const __m128i n = _mm_cvtsi32_si128(shift);
        const vec x = _mm256_sll_epi16(load(a), n), y = _mm256_sll_epi16(load(b), n);
        const vec lo = _mm256_unpacklo_epi16(x, y), hi = _mm256_unpackhi_epi16(x, y);
        store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
        store(out + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    // Works as above for 32-bit samples: lo carries pairs 0, 1 and 4, 5, and hi carries pairs 2, 3
    // and 6, 7. So permute 0x20 yields a0 b0 ... a3 b3 and 0x31 yields a4 b4 ... a7 b7.
    static void interleave32(const int32_t* a, const int32_t* b, int32_t* out) {
        const vec x = load(a), y = load(b);
        const vec lo = _mm256_unpacklo_epi32(x, y), hi = _mm256_unpackhi_epi32(x, y);
        store(out, _mm256_permute2x128_si256(lo, hi, 0x20));
        store(out + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
};

}  // namespace

namespace vn_lifting_avx2 {
namespace {
using V = ops256;
using N = ops128;
#include "jpeg2000/codec/wavelet/vn_lifting_loops.inc"
}  // namespace
}  // namespace vn_lifting_avx2

// Exported AVX2 entry points, defined inside the target region so they are themselves built for
// AVX2. Each passes on the loop's answer of whether it handled the step.
bool vn_lift16_avx2(const vn_lifting_step& st, const int16_t* const* src, const int16_t* in, int16_t* out,
                    int32_t count) {
    return vn_lifting_avx2::lift16(st, src, in, out, count);
}
bool vn_lift32_avx2(const vn_lifting_step& st, const int32_t* const* src, const int32_t* in, int32_t* out,
                    int32_t count) {
    return vn_lifting_avx2::lift32(st, src, in, out, count);
}
bool vn_lift_float_avx2(const vn_lifting_step& st, const float* const* src, const float* in, float* out,
                        int32_t count) {
    return vn_lifting_avx2::lift_float(st, src, in, out, count);
}
// Interleaving has no form it declines, so these entry points return nothing.
void vn_interleave16_avx2(const int16_t* a, const int16_t* b, int16_t* out, int32_t width, int32_t shift) {
    vn_lifting_avx2::interleave16(a, b, out, width, shift);
}
void vn_interleave32_avx2(const int32_t* a, const int32_t* b, int32_t* out, int32_t width) {
    vn_lifting_avx2::interleave32(a, b, out, width);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Exported SSE2 entry points, defined after the region ends and so built for the default target,
// each forwarding to the loops instantiated over ops128.
bool vn_lift16_sse2(const vn_lifting_step& st, const int16_t* const* src, const int16_t* in, int16_t* out,
                    int32_t count) {
    return vn_lifting_sse2::lift16(st, src, in, out, count);
}
bool vn_lift32_sse2(const vn_lifting_step& st, const int32_t* const* src, const int32_t* in, int32_t* out,
                    int32_t count) {
    return vn_lifting_sse2::lift32(st, src, in, out, count);
}
bool vn_lift_float_sse2(const vn_lifting_step& st, const float* const* src, const float* in, float* out,
                        int32_t count) {
    return vn_lifting_sse2::lift_float(st, src, in, out, count);
}
void vn_interleave16_sse2(const int16_t* a, const int16_t* b, int16_t* out, int32_t width, int32_t shift) {
    vn_lifting_sse2::interleave16(a, b, out, width, shift);
}
void vn_interleave32_sse2(const int32_t* a, const int32_t* b, int32_t* out, int32_t width) {
    vn_lifting_sse2::interleave32(a, b, out, width);
}
