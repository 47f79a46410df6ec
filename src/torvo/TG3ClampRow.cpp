// TG3ClampRow.cpp - the clamp-and-narrow kernels. The vector loops clamp
// with compare-and-select (SSE2 has no 32-bit min/max), then narrow by
// sign-extending the low 8 or 16 bits and packing with signed saturation,
// which never saturates such values, so the result is the low bits as a cast
// gives them. Tails shorter than a vector go through the scalar loop.
#include "torvo/TG3ClampRow.h"

#include <immintrin.h>

#include <type_traits>

namespace {

template <class T>
void scalarRow(const int32_t* src, T* dst, uint32_t width, int32_t minimum, int32_t maximum) {
    for (uint32_t x = 0; x < width; ++x) {
        int32_t v = src[x];
        v = v < minimum ? minimum : v;
        v = v > maximum ? maximum : v;
        dst[x] = static_cast<T>(v);
    }
}

inline __m128i clamp128(__m128i v, __m128i lo, __m128i hi) {
    const __m128i below = _mm_cmplt_epi32(v, lo);
    v = _mm_or_si128(_mm_and_si128(below, lo), _mm_andnot_si128(below, v));
    const __m128i above = _mm_cmpgt_epi32(v, hi);
    return _mm_or_si128(_mm_and_si128(above, hi), _mm_andnot_si128(above, v));
}

// Low 16 bits, sign-extended, so that a signed pack keeps them exactly.
inline __m128i low16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }
inline __m128i low8(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 24), 24); }

template <class T>
void sse2Row(const int32_t* src, T* dst, uint32_t width, int32_t minimum, int32_t maximum) {
    const __m128i lo = _mm_set1_epi32(minimum), hi = _mm_set1_epi32(maximum);
    uint32_t x = 0;
    auto load = [&](uint32_t at) {
        return clamp128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)), lo, hi);
    };
    if constexpr (sizeof(T) == 1) {
        for (; x + 16 <= width; x += 16) {
            const __m128i a = _mm_packs_epi32(low8(load(x)), low8(load(x + 4)));
            const __m128i b = _mm_packs_epi32(low8(load(x + 8)), low8(load(x + 12)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packs_epi16(a, b));
        }
    } else if constexpr (sizeof(T) == 2) {
        for (; x + 8 <= width; x += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                             _mm_packs_epi32(low16(load(x)), low16(load(x + 4))));
    } else {
        for (; x + 4 <= width; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), load(x));
    }
    scalarRow(src + x, dst + x, width - x, minimum, maximum);
}

#define TG3_AVX2 __attribute__((target("avx2")))

TG3_AVX2 inline __m256i loadClamped(const int32_t* p, __m256i lo, __m256i hi) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_min_epi32(_mm256_max_epi32(v, lo), hi);
}
TG3_AVX2 inline __m256i low8x8(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 24), 24); }
TG3_AVX2 inline __m256i low16x8(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

template <class T>
TG3_AVX2 void avx2Row(const int32_t* src, T* dst, uint32_t width, int32_t minimum, int32_t maximum) {
    const __m256i lo = _mm256_set1_epi32(minimum), hi = _mm256_set1_epi32(maximum);
    uint32_t x = 0;
    if constexpr (sizeof(T) == 1) {
        // Packs work per 128-bit lane: the final permute puts the four
        // 8-byte groups back in order.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; x + 32 <= width; x += 32) {
            const __m256i a = _mm256_packs_epi32(low8x8(loadClamped(src + x, lo, hi)),
                                                 low8x8(loadClamped(src + x + 8, lo, hi)));
            const __m256i b = _mm256_packs_epi32(low8x8(loadClamped(src + x + 16, lo, hi)),
                                                 low8x8(loadClamped(src + x + 24, lo, hi)));
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(a, b), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
        }
    } else if constexpr (sizeof(T) == 2) {
        for (; x + 16 <= width; x += 16) {
            const __m256i words = _mm256_permute4x64_epi64(
                _mm256_packs_epi32(low16x8(loadClamped(src + x, lo, hi)), low16x8(loadClamped(src + x + 8, lo, hi))),
                0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), words);
        }
    } else {
        for (; x + 8 <= width; x += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), loadClamped(src + x, lo, hi));
    }
    scalarRow(src + x, dst + x, width - x, minimum, maximum);
}

bool cpuHasAvx2() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

}  // namespace

bool tg3ClampKernelAvailable(TG3ClampKernel kernel) noexcept {
    return kernel != TG3ClampKernel::Avx2 || cpuHasAvx2();
}

template <class T>
void tg3ClampRowWith(TG3ClampKernel kernel, const int32_t* src, T* dst, uint32_t width, int32_t minimum,
                     int32_t maximum) noexcept {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    switch (kernel) {
        case TG3ClampKernel::Avx2: avx2Row(src, dst, width, minimum, maximum); return;
        case TG3ClampKernel::Sse2: sse2Row(src, dst, width, minimum, maximum); return;
        default: scalarRow(src, dst, width, minimum, maximum); return;
    }
}

template <class T>
void tg3ClampRow(const int32_t* src, T* dst, uint32_t width, int32_t minimum, int32_t maximum) noexcept {
    if (cpuHasAvx2()) avx2Row(src, dst, width, minimum, maximum);
    else sse2Row(src, dst, width, minimum, maximum);
}

#define TG3_CLAMP_INSTANCES(T)                                                                       \
    template void tg3ClampRowWith<T>(TG3ClampKernel, const int32_t*, T*, uint32_t, int32_t, int32_t) noexcept; \
    template void tg3ClampRow<T>(const int32_t*, T*, uint32_t, int32_t, int32_t) noexcept;
TG3_CLAMP_INSTANCES(uint8_t)
TG3_CLAMP_INSTANCES(int8_t)
TG3_CLAMP_INSTANCES(uint16_t)
TG3_CLAMP_INSTANCES(int16_t)
TG3_CLAMP_INSTANCES(uint32_t)
TG3_CLAMP_INSTANCES(int32_t)
