// TG3ColorRowKernels.cpp - the luma/chroma-to-RGB row in plain C++, SSE2 and
// AVX2. The plain form rounds exact 64-bit Q14 products. The vector forms
// get the same 32-bit results without 64-bit lanes: each 32-bit sample s is
// split into signed 16-bit halves, so that k * s == hi * 65536 + lo with both
// parts exact in 32 bits (madd gives k times each half), and then
// floor((k * s + 8192) / 16384) == 4 * hi + floor((lo + 8192) / 16384),
// taken modulo 2^32 as the plain form's wrap does.
#include "torvo/TG3ColorRowKernels.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QXI_TG3_X86 1
#endif

namespace TG3ColorRowKernels {

namespace {

inline int64_t roundQ14(int64_t v) { return (v + 8192) >> 14; }

inline int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The transform's Q14 constants.
constexpr int32_t kP = 19637, kE = 19309, kD = -22640, kG1 = 24279, kG2 = 11469;

std::atomic<int> g_forced{static_cast<int>(Kernel::Automatic)};

}  // namespace

void yiqToRgbRowScalar(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const int32_t s0 = b0[x], s1 = b1[x], s2 = b2[x];
        if ((s0 | s1 | s2) == 0) continue;
        const int32_t p = wrap(int64_t{s2} + s0 - roundQ14(int64_t{kP} * s1));
        const int32_t c = wrap(int64_t{s0} - p);
        const int32_t e = wrap(int64_t{s1} - roundQ14(int64_t{kE} * c));
        const int32_t d = wrap(int64_t{c} - roundQ14(int64_t{kD} * e));
        const int32_t g = wrap(int64_t{p} - roundQ14(int64_t{kG1} * e - int64_t{kG2} * d));
        b0[x] = wrap(int64_t{d} + g);
        b1[x] = g;
        b2[x] = wrap(int64_t{e} + g);
    }
}

#ifdef QXI_TG3_X86

namespace {

// A constant as the madd operands that multiply the low and the high half.
inline int32_t lowHalf(int32_t k) { return static_cast<int32_t>(static_cast<uint32_t>(k) & 0xFFFFu); }
inline int32_t highHalf(int32_t k) { return static_cast<int32_t>(static_cast<uint32_t>(k) << 16); }

struct Parts4 {
    __m128i hi, lo;
};

inline Parts4 product4(__m128i s, int32_t k) {
    const __m128i lo = _mm_madd_epi16(s, _mm_set1_epi32(lowHalf(k)));
    __m128i hi = _mm_madd_epi16(s, _mm_set1_epi32(highHalf(k)));
    // A negative low half borrowed one from the high half: give it back.
    const __m128i borrow = _mm_srai_epi32(_mm_slli_epi32(s, 16), 31);
    hi = _mm_add_epi32(hi, _mm_and_si128(borrow, _mm_set1_epi32(k)));
    return {hi, lo};
}

inline __m128i round4(const Parts4& v) {
    const __m128i low = _mm_srai_epi32(_mm_add_epi32(v.lo, _mm_set1_epi32(8192)), 14);
    return _mm_add_epi32(_mm_slli_epi32(v.hi, 2), low);
}

__attribute__((target("avx2"))) inline void product8(__m256i s, int32_t k, __m256i& hi, __m256i& lo) {
    lo = _mm256_madd_epi16(s, _mm256_set1_epi32(lowHalf(k)));
    hi = _mm256_madd_epi16(s, _mm256_set1_epi32(highHalf(k)));
    const __m256i borrow = _mm256_srai_epi32(_mm256_slli_epi32(s, 16), 31);
    hi = _mm256_add_epi32(hi, _mm256_and_si256(borrow, _mm256_set1_epi32(k)));
}

__attribute__((target("avx2"))) inline __m256i round8(__m256i hi, __m256i lo) {
    const __m256i low = _mm256_srai_epi32(_mm256_add_epi32(lo, _mm256_set1_epi32(8192)), 14);
    return _mm256_add_epi32(_mm256_slli_epi32(hi, 2), low);
}

}  // namespace

void yiqToRgbRowSse2(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width) {
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b0 + x));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b1 + x));
        const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b2 + x));
        const __m128i p = _mm_sub_epi32(_mm_add_epi32(s2, s0), round4(product4(s1, kP)));
        const __m128i c = _mm_sub_epi32(s0, p);
        const __m128i e = _mm_sub_epi32(s1, round4(product4(c, kE)));
        const __m128i d = _mm_sub_epi32(c, round4(product4(e, kD)));
        const Parts4 ge = product4(e, kG1), gd = product4(d, kG2);
        const __m128i g =
            _mm_sub_epi32(p, round4({_mm_sub_epi32(ge.hi, gd.hi), _mm_sub_epi32(ge.lo, gd.lo)}));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b0 + x), _mm_add_epi32(d, g));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b1 + x), g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b2 + x), _mm_add_epi32(e, g));
    }
    yiqToRgbRowScalar(b0 + x, b1 + x, b2 + x, width - x);
}

__attribute__((target("avx2"))) void yiqToRgbRowAvx2(int32_t* b0, int32_t* b1, int32_t* b2,
                                                     uint32_t width) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b0 + x));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b1 + x));
        const __m256i s2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b2 + x));
        __m256i hi, lo, hi2, lo2;
        product8(s1, kP, hi, lo);
        const __m256i p = _mm256_sub_epi32(_mm256_add_epi32(s2, s0), round8(hi, lo));
        const __m256i c = _mm256_sub_epi32(s0, p);
        product8(c, kE, hi, lo);
        const __m256i e = _mm256_sub_epi32(s1, round8(hi, lo));
        product8(e, kD, hi, lo);
        const __m256i d = _mm256_sub_epi32(c, round8(hi, lo));
        product8(e, kG1, hi, lo);
        product8(d, kG2, hi2, lo2);
        const __m256i g =
            _mm256_sub_epi32(p, round8(_mm256_sub_epi32(hi, hi2), _mm256_sub_epi32(lo, lo2)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b0 + x), _mm256_add_epi32(d, g));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b1 + x), g);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b2 + x), _mm256_add_epi32(e, g));
    }
    yiqToRgbRowSse2(b0 + x, b1 + x, b2 + x, width - x);
}

bool isAvailable(Kernel kernel) {
    switch (kernel) {
        case Kernel::Avx2: {
            static const bool avx2 = [] {
                __builtin_cpu_init();
                return __builtin_cpu_supports("avx2") != 0;
            }();
            return avx2;
        }
        default: return true;
    }
}

#else  // not x86: the plain form under every name

void yiqToRgbRowSse2(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width) {
    yiqToRgbRowScalar(b0, b1, b2, width);
}
void yiqToRgbRowAvx2(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width) {
    yiqToRgbRowScalar(b0, b1, b2, width);
}
bool isAvailable(Kernel kernel) { return kernel == Kernel::Automatic || kernel == Kernel::Scalar; }

#endif

bool forceKernel(Kernel kernel) {
    if (!isAvailable(kernel)) return false;
    g_forced.store(static_cast<int>(kernel), std::memory_order_relaxed);
    return true;
}

Kernel activeKernel() {
    const Kernel forced = static_cast<Kernel>(g_forced.load(std::memory_order_relaxed));
    if (forced != Kernel::Automatic) return forced;
    if (isAvailable(Kernel::Avx2)) return Kernel::Avx2;
    return isAvailable(Kernel::Sse2) ? Kernel::Sse2 : Kernel::Scalar;
}

void yiqToRgbRow(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width) {
    switch (activeKernel()) {
        case Kernel::Avx2: yiqToRgbRowAvx2(b0, b1, b2, width); break;
        case Kernel::Sse2: yiqToRgbRowSse2(b0, b1, b2, width); break;
        default: yiqToRgbRowScalar(b0, b1, b2, width); break;
    }
}

}  // namespace TG3ColorRowKernels
