// vn_dequantize.cpp - dequantisation and transfer of decoded code-blocks.
// The fast transfer's scalar twin spells out what the vector builds do: the
// float product is clamped to the 16-bit range (minps/maxps semantics) before
// rounding to nearest-even, so no build ever converts an out-of-range float.
#include "jpeg2000/codec/wavelet/vn_dequantize.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

// Saturates rather than wraps, so a value past the 16-bit range becomes 32767 or -32768.
inline int16_t sat16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// Magnitude shift of reversible words: 31 - K, at least 0; 32 or more
// clears every magnitude (no bit-planes).
inline int32_t rev_shift(int32_t k) { return k >= 31 ? 0 : (k < 0 ? 32 : 31 - k); }

// Turns a sign-magnitude word into a signed integer by shifting its 31-bit magnitude down. A shift
// of 32 or more gives 0, which keeps the 32-bit shift defined. Example: word 0x80000000 | (5 <<
// 20) with shift 20 gives -5.
inline int64_t rev_value(int32_t w, int32_t shift) {
    const uint32_t m = uint32_t(w) & 0x7FFFFFFFu;
    const int64_t q = shift >= 32 ? 0 : int64_t(m >> shift);
    return w < 0 ? -q : q;
}

// Sign-magnitude to two's complement without any shift. The magnitude is at most 2^31 - 1, so its
// negation fits even in 32 bits.
inline int64_t signed_value(int32_t w) {
    const int64_t m = int64_t(uint32_t(w) & 0x7FFFFFFFu);
    return w < 0 ? -m : m;
}

// step / 2^(31 - K) in float.
inline float band_factor(float step, int32_t k) { return std::ldexp(step, std::clamp(k, -300, 300) - 31); }

// The 16-bit fixed-point multiplier, clamped to 32 bits.
int64_t fixed_multiplier(const vn_dequant_params& p) {
    // Builds step * 2^(K + 14): 2^13 for the 13 fraction bits of the 16-bit form, 2^(K - 31) from
    // band_factor, and 2^32 here. Example: step 1 and K = 10 give 2^24.
    float g = p.scaled_step * 8192.0f;
    g = band_factor(g, p.bitplanes);
    g = g * 4294967296.0f;
    // Adding 0.5 before truncation rounds the multiplier. The clamp keeps the integer conversion
    // in range, including when g overflowed to infinity. A NaN would pass through the clamp, so it
    // is caught first and treated as a zero multiplier.
    const double m = double(g) + 0.5;
    if (std::isnan(m))
        return 0;
    return int64_t(std::clamp(m, -2147483648.0, 2147483647.0));
}

// The fast transfer's factor: 13 fraction bits, no 2^32 step.
inline float fast_factor(const vn_dequant_params& p) { return band_factor(p.scaled_step * 8192.0f, p.bitplanes); }

// The comparisons are ordered like minps/maxps: a NaN product fails x < 32767 and becomes 32767,
// as it does in the vector builds. nearbyint then rounds in the current mode, as _mm_cvtps_epi32
// does.
inline int16_t fast_irreversible(int32_t w, float g) {
    // The whole 31-bit word is scaled in float, with no pre-shift. The int32 conversion is exact
    // because the magnitude fits in 31 bits.
    float x = float(int32_t(signed_value(w))) * g;
    x = x < 32767.0f ? x : 32767.0f;
    x = x > -32768.0f ? x : -32768.0f;
    return int16_t(std::nearbyint(x));
}

// Row r of the block starts r * stride words in and lands in lines[r] from sample `column`. Both
// the factor and the shift are worked out once, but each sample uses only the one that
// p.reversible picks.
void fast_scalar(const int32_t* words, int32_t width, int32_t stride, int32_t rows, int16_t* const* lines,
                 int32_t column, const vn_dequant_params& p) {
    const float g = fast_factor(p);
    const int32_t shift = rev_shift(p.bitplanes);
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t* w = words + int64_t(r) * stride;
        int16_t* out = lines[r] + column;
        for (int32_t i = 0; i < width; ++i)
            out[i] = p.reversible ? sat16(rev_value(w[i], shift)) : fast_irreversible(w[i], g);
    }
}

// Four words to signed values (two's complement) in 32-bit lanes.
inline __m128i signed4(__m128i w, __m128i* mag) {
    // sign is all ones for negative words. (m ^ sign) - sign negates m only in those lanes.
    // Example: 0x80000003 gives m = 3, 3 ^ -1 = -4, and -4 - (-1) = -3.
    const __m128i sign = _mm_srai_epi32(w, 31);
    const __m128i m = _mm_and_si128(w, _mm_set1_epi32(0x7FFFFFFF));
    *mag = m;
    return _mm_sub_epi32(_mm_xor_si128(m, sign), sign);
}

// _mm_srl_epi32 clears a lane when the count is above 31, which matches rev_value returning 0 for
// shifts of 32 or more. A negative word whose magnitude shifts to 0 comes out as 0.
inline __m128i rev4(__m128i w, __m128i count) {
    const __m128i sign = _mm_srai_epi32(w, 31);
    const __m128i q = _mm_srl_epi32(_mm_and_si128(w, _mm_set1_epi32(0x7FFFFFFF)), count);
    return _mm_sub_epi32(_mm_xor_si128(q, sign), sign);
}

// Converts to float, scales, clamps with min/max, then converts with the MXCSR rounding mode. This
// is the same order of steps as fast_irreversible.
inline __m128i irr4(__m128i w, __m128 g) {
    __m128i m;
    const __m128i v = signed4(w, &m);
    __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(v), g);
    x = _mm_min_ps(x, _mm_set1_ps(32767.0f));
    x = _mm_max_ps(x, _mm_set1_ps(-32768.0f));
    return _mm_cvtps_epi32(x);
}

// Handles eight words per iteration. Widths of 32 and 64 are multiples of 8, so there is no tail.
// _mm_packs_epi32 saturates to 16 bits, which does the work of sat16 in the reversible case.
void fast_sse2(const int32_t* words, int32_t width, int32_t stride, int32_t rows, int16_t* const* lines,
               int32_t column, const vn_dequant_params& p) {
    const __m128 g = _mm_set1_ps(fast_factor(p));
    const __m128i count = _mm_cvtsi32_si128(rev_shift(p.bitplanes));
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t* w = words + int64_t(r) * stride;
        int16_t* out = lines[r] + column;
        for (int32_t i = 0; i < width; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 4));
            const __m128i o = p.reversible ? _mm_packs_epi32(rev4(a, count), rev4(b, count))
                                           : _mm_packs_epi32(irr4(a, g), irr4(b, g));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), o);
        }
    }
}

// Everything up to the matching pop is built for AVX2; callers pick it only
// when the processor has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// The 256-bit form of rev4. _mm256_srl_epi32 also clears lanes when the count is above 31.
inline __m256i rev8(__m256i w, __m128i count) {
    const __m256i sign = _mm256_srai_epi32(w, 31);
    const __m256i q = _mm256_srl_epi32(_mm256_and_si256(w, _mm256_set1_epi32(0x7FFFFFFF)), count);
    return _mm256_sub_epi32(_mm256_xor_si256(q, sign), sign);
}

// The 256-bit form of irr4, with signed4 written inline.
inline __m256i irr8(__m256i w, __m256 g) {
    const __m256i sign = _mm256_srai_epi32(w, 31);
    const __m256i m = _mm256_and_si256(w, _mm256_set1_epi32(0x7FFFFFFF));
    const __m256i v = _mm256_sub_epi32(_mm256_xor_si256(m, sign), sign);
    __m256 x = _mm256_mul_ps(_mm256_cvtepi32_ps(v), g);
    x = _mm256_min_ps(x, _mm256_set1_ps(32767.0f));
    x = _mm256_max_ps(x, _mm256_set1_ps(-32768.0f));
    return _mm256_cvtps_epi32(x);
}

// Handles sixteen words per iteration, and both allowed widths are multiples of 16.
void fast_avx2(const int32_t* words, int32_t width, int32_t stride, int32_t rows, int16_t* const* lines,
               int32_t column, const vn_dequant_params& p) {
    const __m256 g = _mm256_set1_ps(fast_factor(p));
    const __m128i count = _mm_cvtsi32_si128(rev_shift(p.bitplanes));
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t* w = words + int64_t(r) * stride;
        int16_t* out = lines[r] + column;
        for (int32_t i = 0; i < width; i += 16) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i + 8));
            const __m256i o = p.reversible ? _mm256_packs_epi32(rev8(a, count), rev8(b, count))
                                           : _mm256_packs_epi32(irr8(a, g), irr8(b, g));
            // Packing works per 128-bit lane; put the quarters back in order.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(o, 0xD8));
        }
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

// With K = 31 every magnitude bit is used and the shift is 0. Any larger K needs bits that the
// words do not have.
void vn_check_reversible_precision(const vn_dequant_params& p) {
    if (p.reversible && p.bitplanes > 31)
        vn_raise_error("Insufficient implementation precision available for true reversible processing!");
}

// Nothing to do unless the shift is positive.
void vn_undo_roi_shift(int32_t* words, int64_t count, int32_t bitplanes, int32_t shift) {
    if (shift <= 0)
        return;
    // Magnitude bits 30 down to 31 - K mark the foreground.
    uint32_t mask = 0;
    // K of 1 to 30 gives a mask of magnitude bits 30 down to 31 - K; for K = 4 that is 0x78000000.
    // K of 31 or more covers the whole magnitude. K of 0 or less leaves the mask empty, so every
    // non-zero word counts as background.
    if (bitplanes >= 31)
        mask = 0x7FFFFFFFu;
    else if (bitplanes > 0)
        mask = 0x7FFFFFFFu & ~((uint32_t(1) << (31 - bitplanes)) - 1);
    // Example: K = 4 and shift 7. Magnitude 0x00100000 has no bit in the mask, so it moves up to
    // 0x08000000. Zero words and foreground words are left as they are.
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t w = uint32_t(words[i]);
        const uint32_t m = w & 0x7FFFFFFFu;
        if (m == 0 || (m & mask) != 0)
            continue;
        // A non-zero magnitude shifted by 32 or more always exceeds 31 bits, so it saturates
        // directly. This also keeps the 64-bit shift below 64 for shifts up to 255.
        const uint64_t up = shift >= 32 ? uint64_t(0x7FFFFFFFu) : std::min<uint64_t>(uint64_t(m) << shift, 0x7FFFFFFFu);
        // The shifted magnitude is put back together with the word's original sign bit.
        words[i] = int32_t(uint32_t(up) | (w & 0x80000000u));
    }
}

// The reversible path shifts each word and saturates it, like the fast transfer.
void vn_dequantize_row16(const int32_t* words, int16_t* out, int32_t n, const vn_dequant_params& p) {
    if (p.reversible) {
        const int32_t shift = rev_shift(p.bitplanes);
        for (int32_t i = 0; i < n; ++i)
            out[i] = sat16(rev_value(words[i], shift));
        return;
    }
    // Irreversible path: the 31-bit value drops 16 bits with rounding (+0x8000), is multiplied by
    // the multiplier into at most 46 bits, then drops 16 more bits with rounding. Example: step 1,
    // K = 10, magnitude 2^21 (which is 1.0) gives 32 * 2^24, and >> 16 gives 8192, which is 1.0
    // with 13 fraction bits.
    const int64_t m = fixed_multiplier(p);
    for (int32_t i = 0; i < n; ++i) {
        const int64_t v = signed_value(words[i]);
        out[i] = sat16((((v + 0x8000) >> 16) * m + 0x8000) >> 16);
    }
}

// Every word goes through the reversible shift with K from p. The int32 cast is exact because
// magnitudes fit in 31 bits.
void vn_dequantize_row32(const int32_t* words, int32_t* out, int32_t n, const vn_dequant_params& p) {
    const int32_t shift = rev_shift(p.bitplanes);
    for (int32_t i = 0; i < n; ++i)
        out[i] = int32_t(rev_value(words[i], shift));
}

// f = scaled_step * 2^(K - 31). Example: K = 10, magnitude 2^21 and step 0.5 give 0.5.
void vn_dequantize_row_float(const int32_t* words, float* out, int32_t n, const vn_dequant_params& p) {
    const float f = band_factor(p.scaled_step, p.bitplanes);
    for (int32_t i = 0; i < n; ++i)
        out[i] = f * float(signed_value(words[i]));
}

// Checking the width first means no variant ever runs past the 8- or 16-word chunks.
bool vn_dequantize_block_fast16(const int32_t* words, int32_t width, int32_t stride, int32_t rows,
                                int16_t* const* lines, int32_t column, const vn_dequant_params& p) {
    if (width != 32 && width != 64)
        return false;
    // Any variant other than scalar or AVX2, SSE2 included, uses the SSE2 build.
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::scalar: fast_scalar(words, width, stride, rows, lines, column, p); break;
    case vn_simd_variant::avx2: fast_avx2(words, width, stride, rows, lines, column, p); break;
    default: fast_sse2(words, width, stride, rows, lines, column, p); break;
    }
    return true;
}

