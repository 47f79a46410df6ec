// vn_colour_transform.cpp - scalar, SSE2 and AVX2 loops of the inverse RCT
// and ICT. The scalar loops spell out the vector arithmetic step by step
// (saturation, high-half products, rounding) so that all three agree bit for
// bit; this file is built without floating-point contraction for the same
// reason.
#include "jpeg2000/codec/components/vn_colour_transform.h"

#include <immintrin.h>

#include <algorithm>

#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

// ---- constants ------------------------------------------------------------

// Each factor times 2^16, truncated toward zero.
constexpr vn_ict_table kIctTable = [] {
    // Rows 4 to 7 hold the same values as kCrToR, kCbToB, kCrToG and kCbToG below, each repeated
    // across all eight columns, so that one row loads as a broadcast vector.
    constexpr int16_t values[8] = {19595, 7471, 28551, 18791, 26345, -14942, 18734, -22553};
    vn_ict_table t{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) t.row[r][c] = values[r];
    return t;
}();

constexpr int16_t kCrToR = 26345;   // 1.402 - 1
constexpr int16_t kCbToB = -14942;  // 1.772 - 2
constexpr int16_t kCrToG = 18734;   // 1 - 0.714136
constexpr int16_t kCbToG = -22553;  // -0.344136

// The float ICT uses the factors as the standard prints them, in single
// precision and in the order R, G = (Y - Cb term) - Cr term, B: what other
// decoders compute, so irreversible colour images round as theirs do.
constexpr float kFloatCrToR = 1.402f;
// Each G factor is subtracted in ict32_scalar and in both vector loops, so the magnitudes are
// stored here.
constexpr float kFloatCbToG = 0.34413f;
constexpr float kFloatCrToG = 0.71414f;
constexpr float kFloatCbToB = 1.772f;

// ---- scalar twins ---------------------------------------------------------

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }
// These twins match the SSE2 instructions adds_epi16, subs_epi16 and mulhi_epi16 lane for lane.
// mulhi16 keeps the high 16 bits of the signed 32-bit product, so it floors: for example, (101 *
// 26345) >> 16 = 2660845 >> 16 = 40.
inline int16_t adds16(int16_t a, int16_t b) { return sat16(int32_t{a} + b); }
inline int16_t subs16(int16_t a, int16_t b) { return sat16(int32_t{a} - b); }
inline int16_t mulhi16(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }

// Y, Cb and Cr are overwritten in place by R, G and B. With 16-bit inputs every intermediate fits
// in 32 bits, so only the stores saturate. For example, y=100, cb=10, cr=-6 gives t=1, g=99, R=93,
// B=109.
void rct16_scalar(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        const int32_t t = (int32_t{cb[i]} + cr[i]) >> 2;
        const int32_t g = y[i] - t;
        const int32_t r = cr[i] + g, b = cb[i] + g;
        y[i] = sat16(r);
        cb[i] = sat16(g);
        cr[i] = sat16(b);
    }
}

// The result is R = Y + about 1.402 Cr, built as mulhi(Cr+1, kCrToR) + Cr because the factor is
// stored minus one. For example, Cr=100 gives 40 + 100 = 140 added to Y. For Cb=Cr=100, G is Y +
// (29 - 100) + (-34) = Y - 105, and B = Y + (-23) + 200 = Y + 177.
void ict16_scalar(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        const int16_t yy = y[i], u = cb[i], v = cr[i];
        const int16_t r = adds16(adds16(mulhi16(adds16(v, 1), kCrToR), v), yy);
        const int16_t g =
            adds16(adds16(subs16(mulhi16(adds16(v, 2), kCrToG), v), yy), mulhi16(adds16(u, -2), kCbToG));
        const int16_t b = adds16(adds16(adds16(mulhi16(adds16(u, -2), kCbToB), u), u), yy);
        y[i] = r;
        cb[i] = g;
        cr[i] = b;
    }
}

// floor((cb + cr) / 4) without leaving 32 bits.
inline int32_t quarter_sum(int32_t cb, int32_t cr) { return (cb >> 2) + (cr >> 2) + (((cb & 3) + (cr & 3)) >> 2); }

// quarter_sum floors (cb + cr) / 4 without forming the sum. For cb = cr = INT32_MAX it yields 2 *
// 536870911 + (6 >> 2) = 1073741823. For cb=-1, cr=-2 it yields -1 + -1 + (5 >> 2) = -1, which is
// floor(-3/4).
void rct32_scalar(int32_t* y, int32_t* cb, int32_t* cr, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        // Unsigned arithmetic wraps like the vector lanes do.
        const uint32_t g = static_cast<uint32_t>(y[i]) - static_cast<uint32_t>(quarter_sum(cb[i], cr[i]));
        // Outputs go to the same slots as in rct16_scalar: R into y, G into cb, B into cr.
        const uint32_t r = static_cast<uint32_t>(cr[i]) + g, b = static_cast<uint32_t>(cb[i]) + g;
        y[i] = static_cast<int32_t>(r);
        cb[i] = static_cast<int32_t>(g);
        cr[i] = static_cast<int32_t>(b);
    }
}

// Each output is a separate multiply then add, in the same order as the SSE2 and AVX2 loops, so no
// build can fuse the steps differently.
void ict32_scalar(float* y, float* cb, float* cr, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        const float yy = y[i], u = cb[i], v = cr[i];
        y[i] = yy + kFloatCrToR * v;
        cb[i] = (yy - kFloatCbToG * u) - kFloatCrToG * v;
        cr[i] = yy + kFloatCbToB * u;
    }
}

// ---- SSE2 groups (aligned, 8 x 16 bits or 4 x 32 bits) ------------------

// Where whole groups covering the width end; 64-bit so no width can overflow.
inline int64_t groups_end(int32_t width, int64_t group) {
    // The result is the width rounded up to a whole group. For example, width 10 with groups of 8
    // gives 16, and a width of 0 or less gives 0, so no group runs.
    return width <= 0 ? 0 : (int64_t{width} + group - 1) / group * group;
}

// This is quarter_sum on four lanes: arithmetic shifts floor each quarter, and the low two bits of
// each operand supply the carry. R is returned, while G and B come out through the pointers.
inline __m128i rct_lanes32(__m128i y, __m128i cb, __m128i cr, __m128i* g_out, __m128i* b_out) {
    const __m128i three = _mm_set1_epi32(3);
    const __m128i t = _mm_add_epi32(
        _mm_add_epi32(_mm_srai_epi32(cb, 2), _mm_srai_epi32(cr, 2)),
        _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(cb, three), _mm_and_si128(cr, three)), 2));
    const __m128i g = _mm_sub_epi32(y, t);
    *g_out = g;
    *b_out = _mm_add_epi32(cb, g);
    return _mm_add_epi32(cr, g);
}

// Each half of a group sign-extended to 32-bit lanes, where every step is
// exact.
inline __m128i lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
// Each 16-bit sample is paired with itself in a 32-bit lane, and the arithmetic shift by 16 leaves
// it sign-extended.
inline __m128i hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

inline void rct16_group_sse2(int16_t* y, int16_t* cb, int16_t* cr) {
    const __m128i vy = _mm_load_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i vu = _mm_load_si128(reinterpret_cast<const __m128i*>(cb));
    const __m128i vv = _mm_load_si128(reinterpret_cast<const __m128i*>(cr));
    __m128i g_lo, b_lo, g_hi, b_hi;
    const __m128i r_lo = rct_lanes32(lo(vy), lo(vu), lo(vv), &g_lo, &b_lo);
    const __m128i r_hi = rct_lanes32(hi(vy), hi(vu), hi(vv), &g_hi, &b_hi);
    // packs_epi32 saturates to 16 bits as sat16 does. Packing the low half before the high half
    // puts the eight samples back in their order.
    _mm_store_si128(reinterpret_cast<__m128i*>(y), _mm_packs_epi32(r_lo, r_hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(cb), _mm_packs_epi32(g_lo, g_hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(cr), _mm_packs_epi32(b_lo, b_hi));
}

inline void ict16_group_sse2(int16_t* y, int16_t* cb, int16_t* cr) {
    const __m128i vy = _mm_load_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i vu = _mm_load_si128(reinterpret_cast<const __m128i*>(cb));
    const __m128i vv = _mm_load_si128(reinterpret_cast<const __m128i*>(cr));
    // Cb - 2 is shared by the G and B products, just as the scalar loop computes adds16(u, -2) the
    // same way for both.
    const __m128i u_m2 = _mm_adds_epi16(vu, _mm_set1_epi16(-2));
    const __m128i r = _mm_adds_epi16(
        _mm_adds_epi16(_mm_mulhi_epi16(_mm_adds_epi16(vv, _mm_set1_epi16(1)), _mm_set1_epi16(kCrToR)), vv), vy);
    __m128i g = _mm_mulhi_epi16(_mm_adds_epi16(vv, _mm_set1_epi16(2)), _mm_set1_epi16(kCrToG));
    g = _mm_adds_epi16(_mm_adds_epi16(_mm_subs_epi16(g, vv), vy), _mm_mulhi_epi16(u_m2, _mm_set1_epi16(kCbToG)));
    __m128i b = _mm_mulhi_epi16(u_m2, _mm_set1_epi16(kCbToB));
    b = _mm_adds_epi16(_mm_adds_epi16(_mm_adds_epi16(b, vu), vu), vy);
    _mm_store_si128(reinterpret_cast<__m128i*>(y), r);
    _mm_store_si128(reinterpret_cast<__m128i*>(cb), g);
    _mm_store_si128(reinterpret_cast<__m128i*>(cr), b);
}

// The 32-bit vector adds and subtracts wrap, which is what rct32_scalar imitates with unsigned
// arithmetic.
inline void rct32_group_sse2(int32_t* y, int32_t* cb, int32_t* cr) {
    __m128i g, b;
    const __m128i r = rct_lanes32(_mm_load_si128(reinterpret_cast<const __m128i*>(y)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(cb)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(cr)), &g, &b);
    _mm_store_si128(reinterpret_cast<__m128i*>(y), r);
    _mm_store_si128(reinterpret_cast<__m128i*>(cb), g);
    _mm_store_si128(reinterpret_cast<__m128i*>(cr), b);
}

// The multiplies and subtractions are separate and in the same order as ict32_scalar, so no fused
// multiply-add can change the low bits.
inline void ict32_group_sse2(float* y, float* cb, float* cr) {
    const __m128 vy = _mm_load_ps(y), vu = _mm_load_ps(cb), vv = _mm_load_ps(cr);
    _mm_store_ps(y, _mm_add_ps(vy, _mm_mul_ps(_mm_set1_ps(kFloatCrToR), vv)));
    _mm_store_ps(cb, _mm_sub_ps(_mm_sub_ps(vy, _mm_mul_ps(_mm_set1_ps(kFloatCbToG), vu)),
                                _mm_mul_ps(_mm_set1_ps(kFloatCrToG), vv)));
    _mm_store_ps(cr, _mm_add_ps(vy, _mm_mul_ps(_mm_set1_ps(kFloatCbToB), vu)));
}

// Aligned loads need sample 0 on a 16-byte boundary. The last group may reach past width into the
// line's padding; for example, a 16-bit width of 10 runs two groups and touches samples 0 to 15.
template <typename T, void (*Group)(T*, T*, T*), int32_t kGroup>
void run_sse2(T* y, T* cb, T* cr, int32_t width) {
    const int64_t end = groups_end(width, kGroup);
    for (int64_t i = 0; i < end; i += kGroup) Group(y + i, cb + i, cr + i);
}

// ---- AVX2 (unaligned 256-bit steps, then at most one SSE2 group) ---------

#define VN_AVX2 __attribute__((target("avx2")))

VN_AVX2 inline __m256i rct_lanes32_avx2(__m256i y, __m256i cb, __m256i cr, __m256i* g_out, __m256i* b_out) {
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i t = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_srai_epi32(cb, 2), _mm256_srai_epi32(cr, 2)),
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_and_si256(cb, three), _mm256_and_si256(cr, three)), 2));
    const __m256i g = _mm256_sub_epi32(y, t);
    *g_out = g;
    *b_out = _mm256_add_epi32(cb, g);
    return _mm256_add_epi32(cr, g);
}

// The lines are only promised 16-byte alignment, so the 256-bit accesses use the unaligned forms.
VN_AVX2 inline __m256i load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
VN_AVX2 inline void store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Per 128-bit lane: the low and high four samples, sign-extended; packing
// the two back restores the order within each lane.
VN_AVX2 inline __m256i lo(__m256i v) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16); }
VN_AVX2 inline __m256i hi(__m256i v) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16); }

// Steps of 16 samples run while a whole 16 fits below end, and a leftover 8 goes to one SSE2
// group. For example, width 20 gives end 24: one AVX2 step covers samples 0 to 15, then the SSE2
// group covers 16 to 23.
VN_AVX2 void rct16_avx2(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    const int64_t end = groups_end(width, 8);
    int64_t i = 0;
    for (; i + 16 <= end; i += 16) {
        const __m256i vy = load256(y + i), vu = load256(cb + i), vv = load256(cr + i);
        __m256i g_lo, b_lo, g_hi, b_hi;
        const __m256i r_lo = rct_lanes32_avx2(lo(vy), lo(vu), lo(vv), &g_lo, &b_lo);
        const __m256i r_hi = rct_lanes32_avx2(hi(vy), hi(vu), hi(vv), &g_hi, &b_hi);
        store256(y + i, _mm256_packs_epi32(r_lo, r_hi));
        store256(cb + i, _mm256_packs_epi32(g_lo, g_hi));
        store256(cr + i, _mm256_packs_epi32(b_lo, b_hi));
    }
    // i is a multiple of 16 samples here, that is 32 bytes, so the aligned SSE2 load keeps sample
    // 0's alignment.
    if (i < end)
        rct16_group_sse2(y + i, cb + i, cr + i);
}

// This is ict16_group_sse2 widened to 16 lanes, with the same saturating steps in the same order,
// so results match the other paths bit for bit.
VN_AVX2 void ict16_avx2(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    const int64_t end = groups_end(width, 8);
    int64_t i = 0;
    for (; i + 16 <= end; i += 16) {
        const __m256i vy = load256(y + i), vu = load256(cb + i), vv = load256(cr + i);
        const __m256i u_m2 = _mm256_adds_epi16(vu, _mm256_set1_epi16(-2));
        const __m256i r = _mm256_adds_epi16(
            _mm256_adds_epi16(_mm256_mulhi_epi16(_mm256_adds_epi16(vv, _mm256_set1_epi16(1)), _mm256_set1_epi16(kCrToR)),
                              vv),
            vy);
        __m256i g = _mm256_mulhi_epi16(_mm256_adds_epi16(vv, _mm256_set1_epi16(2)), _mm256_set1_epi16(kCrToG));
        g = _mm256_adds_epi16(_mm256_adds_epi16(_mm256_subs_epi16(g, vv), vy),
                              _mm256_mulhi_epi16(u_m2, _mm256_set1_epi16(kCbToG)));
        __m256i b = _mm256_mulhi_epi16(u_m2, _mm256_set1_epi16(kCbToB));
        b = _mm256_adds_epi16(_mm256_adds_epi16(_mm256_adds_epi16(b, vu), vu), vy);
        store256(y + i, r);
        store256(cb + i, g);
        store256(cr + i, b);
    }
    if (i < end)
        ict16_group_sse2(y + i, cb + i, cr + i);
}

// Groups are 4 samples here. For example, width 5 gives end 8 and one AVX2 step with nothing left
// over, while width 3 gives end 4, no AVX2 step, and one SSE2 group.
VN_AVX2 void rct32_avx2(int32_t* y, int32_t* cb, int32_t* cr, int32_t width) {
    const int64_t end = groups_end(width, 4);
    int64_t i = 0;
    for (; i + 8 <= end; i += 8) {
        __m256i g, b;
        const __m256i r = rct_lanes32_avx2(load256(y + i), load256(cb + i), load256(cr + i), &g, &b);
        store256(y + i, r);
        store256(cb + i, g);
        store256(cr + i, b);
    }
    if (i < end)
        rct32_group_sse2(y + i, cb + i, cr + i);
}

// The float operations keep the scalar order: R from Cr, then G with the Cb term subtracted before
// the Cr term, then B from Cb.
VN_AVX2 void ict32_avx2(float* y, float* cb, float* cr, int32_t width) {
    const int64_t end = groups_end(width, 4);
    int64_t i = 0;
    for (; i + 8 <= end; i += 8) {
        const __m256 vy = _mm256_loadu_ps(y + i), vu = _mm256_loadu_ps(cb + i), vv = _mm256_loadu_ps(cr + i);
        _mm256_storeu_ps(y + i, _mm256_add_ps(vy, _mm256_mul_ps(_mm256_set1_ps(kFloatCrToR), vv)));
        _mm256_storeu_ps(cb + i, _mm256_sub_ps(_mm256_sub_ps(vy, _mm256_mul_ps(_mm256_set1_ps(kFloatCbToG), vu)),
                                               _mm256_mul_ps(_mm256_set1_ps(kFloatCrToG), vv)));
        _mm256_storeu_ps(cr + i, _mm256_add_ps(vy, _mm256_mul_ps(_mm256_set1_ps(kFloatCbToB), vu)));
    }
    if (i < end)
        ict32_group_sse2(y + i, cb + i, cr + i);
}

#undef VN_AVX2

// Leaving the inner block destroys e, and its destructor throws (the handler's exception or
// vnu_codec_exception). The block makes that destruction happen before the unreachable marker.
[[noreturn]] void transform_error(const char* text) {
    {
        vnu_error e(kVnuCoreErrorBanner);
        e << text;
    }
    __builtin_unreachable();
}

}  // namespace

// The table is built at compile time, so every call returns the same address.
const vn_ict_table* vn_init_ict_table() { return &kIctTable; }

// The scalar variant returns false with no lines touched, AVX2 takes the AVX2 loop, and any other
// variant takes the SSE2 loop.
bool vn_inverse_rct_simd16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::scalar: return false;
    case vn_simd_variant::avx2: rct16_avx2(y, cb, cr, width); return true;
    default: run_sse2<int16_t, rct16_group_sse2, 8>(y, cb, cr, width); return true;
    }
}

bool vn_inverse_ict_simd16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::scalar: return false;
    case vn_simd_variant::avx2: ict16_avx2(y, cb, cr, width); return true;
    default: run_sse2<int16_t, ict16_group_sse2, 8>(y, cb, cr, width); return true;
    }
}

// The scalar loop runs only when the vector form reports that the scalar variant is in force.
void vn_inverse_rct16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    if (!vn_inverse_rct_simd16(y, cb, cr, width))
        rct16_scalar(y, cb, cr, width);
}

void vn_inverse_ict16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width) {
    if (!vn_inverse_ict_simd16(y, cb, cr, width))
        ict16_scalar(y, cb, cr, width);
}

// The 32-bit forms have no separate vector entry point and dispatch here directly.
void vn_inverse_rct32(int32_t* y, int32_t* cb, int32_t* cr, int32_t width) {
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::scalar: rct32_scalar(y, cb, cr, width); break;
    case vn_simd_variant::avx2: rct32_avx2(y, cb, cr, width); break;
    default: run_sse2<int32_t, rct32_group_sse2, 4>(y, cb, cr, width); break;
    }
}

void vn_inverse_ict32(float* y, float* cb, float* cr, int32_t width) {
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::scalar: ict32_scalar(y, cb, cr, width); break;
    case vn_simd_variant::avx2: ict32_avx2(y, cb, cr, width); break;
    default: run_sse2<float, ict32_group_sse2, 4>(y, cb, cr, width); break;
    }
}

void vn_inverse_colour_transform(vnu_line_buffer& line_y, vnu_line_buffer& line_cb, vnu_line_buffer& line_cr,
                                 int32_t width) {
    // The width is settled before the checks, so a defaulted width is checked against all three
    // lines too.
    if (width < 0)
        width = line_y.width();
    // A line matches if it has line_y's bit depth and integer-or-float form and has samples
    // allocated. For line_y itself the call checks only the allocation.
    const auto same_form = [&](const vnu_line_buffer& l) {
        return l.is_16bit() == line_y.is_16bit() && l.holds_integers() == line_y.holds_integers() &&
               (l.samples16() || l.samples32());
    };
    if (!same_form(line_y) || !same_form(line_cb) || !same_form(line_cr))
        transform_error("The inverse colour transform needs three created lines of the same sample form.");
    // This keeps every loop within the samples each line holds, apart from the group padding the
    // layout provides.
    if (width > line_y.width() || width > line_cb.width() || width > line_cr.width())
        transform_error("The inverse colour transform was asked for more samples than its lines hold.");
    // Zero width returns only after the checks, so mismatched lines are an error even when nothing
    // would be transformed.
    if (width == 0)
        return;
    // 16-bit integer lines take the RCT16 path and other 16-bit lines the fixed-point ICT. 32-bit
    // integer lines take RCT32, and the rest are float and take the float ICT.
    if (line_y.is_16bit()) {
        if (line_y.holds_integers())
            vn_inverse_rct16(line_y.samples16(), line_cb.samples16(), line_cr.samples16(), width);
        else
            vn_inverse_ict16(line_y.samples16(), line_cb.samples16(), line_cr.samples16(), width);
    } else if (line_y.holds_integers()) {
        vn_inverse_rct32(line_y.samples32(), line_cb.samples32(), line_cr.samples32(), width);
    } else {
        vn_inverse_ict32(line_y.samples_float(), line_cb.samples_float(), line_cr.samples_float(), width);
    }
}
