// Jpeg12Idct.cpp - separable 8x8 inverse DCT in 13-bit fixed point (one
// extra bit of precision carried between the passes at 12-bit depth), the
// same arithmetic as the classic "islow" method, so that decoded samples are
// bit-exact with it. Intermediates are 64-bit; the pass-1 store truncates to
// 32 bits as the classic code's int workspace does. Where the processor has
// AVX2, blocks whose dequantised values are small enough for 32-bit
// arithmetic to give the very same results (nearly all of valid data) run
// eight columns or rows at once in 32-bit lanes.
#include "filters/jpeg12/Jpeg12Idct.h"

#include <immintrin.h>

#include <array>

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 1;
constexpr int kRangeMask = 4 * 4096 - 1;

constexpr int64_t kFix0298631336 = 2446;
constexpr int64_t kFix0390180644 = 3196;
constexpr int64_t kFix0541196100 = 4433;
constexpr int64_t kFix0765366865 = 6270;
constexpr int64_t kFix0899976223 = 7373;
constexpr int64_t kFix1175875602 = 9633;
constexpr int64_t kFix1501321110 = 12299;
constexpr int64_t kFix1847759065 = 15137;
constexpr int64_t kFix1961570560 = 16069;
constexpr int64_t kFix2053119869 = 16819;
constexpr int64_t kFix2562915447 = 20995;
constexpr int64_t kFix3072711026 = 25172;

// Post-IDCT limiting table indexed by (value & kRangeMask): values that wrap
// past the legal range land in the saturating parts, as in the classic table.
std::array<uint16_t, kRangeMask + 1> makeRangeTable() {
    std::array<uint16_t, kRangeMask + 1> t{};
    for (int i = 0; i <= kRangeMask; ++i) {
        if (i < 2048) t[i] = static_cast<uint16_t>(i + 2048);
        else if (i < 8192) t[i] = 4095;
        else if (i < 16384 - 2048) t[i] = 0;
        else t[i] = static_cast<uint16_t>(i - (16384 - 2048));
    }
    return t;
}

const std::array<uint16_t, kRangeMask + 1> kRange = makeRangeTable();

inline int64_t descale(int64_t x, int n) { return (x + (int64_t{1} << (n - 1))) >> n; }

// Truncation to the 32-bit workspace (modular, as the classic int store).
inline int32_t toWork(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }

inline uint16_t limit(int64_t x) { return kRange[static_cast<uint32_t>(static_cast<uint64_t>(x)) & kRangeMask]; }

// One 1-D pass shared by both directions; in[k] already dequantised/scaled.
inline void idct1d(const int64_t in[8], int64_t out[8]) {
    int64_t z2 = in[2], z3 = in[6];
    int64_t z1 = (z2 + z3) * kFix0541196100;
    int64_t tmp2 = z1 + z3 * -kFix1847759065;
    int64_t tmp3 = z1 + z2 * kFix0765366865;
    int64_t tmp0 = (in[0] + in[4]) * (int64_t{1} << kConstBits);
    int64_t tmp1 = (in[0] - in[4]) * (int64_t{1} << kConstBits);
    int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    int64_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

    tmp0 = in[7];
    tmp1 = in[5];
    tmp2 = in[3];
    tmp3 = in[1];
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    int64_t z4 = tmp1 + tmp3;
    int64_t z5 = (z3 + z4) * kFix1175875602;
    tmp0 *= kFix0298631336;
    tmp1 *= kFix2053119869;
    tmp2 *= kFix3072711026;
    tmp3 *= kFix1501321110;
    z1 *= -kFix0899976223;
    z2 *= -kFix2562915447;
    z3 *= -kFix1961570560;
    z4 *= -kFix0390180644;
    z3 += z5;
    z4 += z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;

    out[0] = tmp10 + tmp3;
    out[7] = tmp10 - tmp3;
    out[1] = tmp11 + tmp2;
    out[6] = tmp11 - tmp2;
    out[2] = tmp12 + tmp1;
    out[5] = tmp12 - tmp1;
    out[3] = tmp13 + tmp0;
    out[4] = tmp13 - tmp0;
}

// Largest input magnitude for which no output of idct1d (nor the rounding
// added to it) leaves 32 bits: the largest sum of absolute multipliers of an
// output over the eight inputs is 61214. Only pass 1 needs the bound: its
// outputs are shifted by 12 and kept whole. Pass 2 is exact modulo 2^32,
// and its outputs shifted by 17 are used modulo 2^14 only (the range
// limit), which a wrap by 2^32 (2^15 after the shift) leaves alone.
constexpr int64_t kSafeInput = 35000;

__attribute__((target("avx2"))) inline __m256i mulConst(__m256i x, int32_t k) {
    return _mm256_mullo_epi32(x, _mm256_set1_epi32(k));
}

// idct1d on eight lanes of 32 bits, the operations in the same order.
__attribute__((target("avx2"))) inline void idct1dAvx2(const __m256i in[8], __m256i out[8]) {
    __m256i z2 = in[2], z3 = in[6];
    __m256i z1 = mulConst(_mm256_add_epi32(z2, z3), kFix0541196100);
    __m256i tmp2 = _mm256_add_epi32(z1, mulConst(z3, -kFix1847759065));
    __m256i tmp3 = _mm256_add_epi32(z1, mulConst(z2, kFix0765366865));
    __m256i tmp0 = _mm256_slli_epi32(_mm256_add_epi32(in[0], in[4]), kConstBits);
    __m256i tmp1 = _mm256_slli_epi32(_mm256_sub_epi32(in[0], in[4]), kConstBits);
    const __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
    const __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);

    tmp0 = in[7];
    tmp1 = in[5];
    tmp2 = in[3];
    tmp3 = in[1];
    z1 = _mm256_add_epi32(tmp0, tmp3);
    z2 = _mm256_add_epi32(tmp1, tmp2);
    z3 = _mm256_add_epi32(tmp0, tmp2);
    __m256i z4 = _mm256_add_epi32(tmp1, tmp3);
    const __m256i z5 = mulConst(_mm256_add_epi32(z3, z4), kFix1175875602);
    tmp0 = mulConst(tmp0, kFix0298631336);
    tmp1 = mulConst(tmp1, kFix2053119869);
    tmp2 = mulConst(tmp2, kFix3072711026);
    tmp3 = mulConst(tmp3, kFix1501321110);
    z1 = mulConst(z1, -kFix0899976223);
    z2 = mulConst(z2, -kFix2562915447);
    z3 = mulConst(z3, -kFix1961570560);
    z4 = mulConst(z4, -kFix0390180644);
    z3 = _mm256_add_epi32(z3, z5);
    z4 = _mm256_add_epi32(z4, z5);
    tmp0 = _mm256_add_epi32(tmp0, _mm256_add_epi32(z1, z3));
    tmp1 = _mm256_add_epi32(tmp1, _mm256_add_epi32(z2, z4));
    tmp2 = _mm256_add_epi32(tmp2, _mm256_add_epi32(z2, z3));
    tmp3 = _mm256_add_epi32(tmp3, _mm256_add_epi32(z1, z4));

    out[0] = _mm256_add_epi32(tmp10, tmp3);
    out[7] = _mm256_sub_epi32(tmp10, tmp3);
    out[1] = _mm256_add_epi32(tmp11, tmp2);
    out[6] = _mm256_sub_epi32(tmp11, tmp2);
    out[2] = _mm256_add_epi32(tmp12, tmp1);
    out[5] = _mm256_sub_epi32(tmp12, tmp1);
    out[3] = _mm256_add_epi32(tmp13, tmp0);
    out[4] = _mm256_sub_epi32(tmp13, tmp0);
}

__attribute__((target("avx2"))) inline void transpose8x8(__m256i r[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Unsigned, so that an absolute value of 2^31 counts as large.
__attribute__((target("avx2"))) inline int32_t maxAbs(const __m256i v[8]) {
    __m256i m = _mm256_abs_epi32(v[0]);
    for (int i = 1; i < 8; ++i) m = _mm256_max_epu32(m, _mm256_abs_epi32(v[i]));
    __m128i h = _mm_max_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epu32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_max_epu32(h, _mm_shuffle_epi32(h, 0xB1));
    return _mm_cvtsi128_si32(h);
}

// Answers false, having written nothing, when pass 1 of the block is not
// provably safe in 32 bits.
__attribute__((target("avx2"))) bool inverseDctAvx2(const int16_t* coef, const Jpeg12QuantTable& quant,
                                                    uint16_t* out, std::ptrdiff_t stride) {
    __m256i c[8], o[8];
    for (int r = 0; r < 8; ++r)
        c[r] = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + r * 8)));
    // 16-bit coefficients times 16-bit quantisers cannot overflow 32 bits.
    for (int r = 0; r < 8; ++r)
        c[r] = _mm256_mullo_epi32(c[r], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quant.q + r * 8)));
    if (static_cast<uint32_t>(maxAbs(c)) > kSafeInput) return false;
    idct1dAvx2(c, o);
    const __m256i round1 = _mm256_set1_epi32(1 << (kConstBits - kPass1Bits - 1));
    for (int r = 0; r < 8; ++r) o[r] = _mm256_srai_epi32(_mm256_add_epi32(o[r], round1), kConstBits - kPass1Bits);
    transpose8x8(o);
    idct1dAvx2(o, c);
    constexpr int kShift2 = kConstBits + kPass1Bits + 3;
    const __m256i round2 = _mm256_set1_epi32(1 << (kShift2 - 1));
    const __m256i center = _mm256_set1_epi32(2048), wrap = _mm256_set1_epi32(kRangeMask);
    const __m256i maxSample = _mm256_set1_epi32(4095), zeroFrom = _mm256_set1_epi32(10240);
    for (int i = 0; i < 8; ++i) {
        // The range table as arithmetic: j = (x + 2048) mod 16384 is the
        // sample below 4096, saturates to 4095 below 10240, else 0.
        const __m256i x = _mm256_srai_epi32(_mm256_add_epi32(c[i], round2), kShift2);
        const __m256i j = _mm256_and_si256(_mm256_add_epi32(x, center), wrap);
        c[i] = _mm256_and_si256(_mm256_min_epi32(j, maxSample), _mm256_cmpgt_epi32(zeroFrom, j));
    }
    transpose8x8(c);
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_packus_epi32(_mm256_castsi256_si128(c[r]), _mm256_extracti128_si256(c[r], 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * stride), row);
    }
    return true;
}

}  // namespace

void jpeg12InverseDct(const int16_t* coef, const Jpeg12QuantTable& quant, uint16_t* out, std::ptrdiff_t stride) {
    if (jpeg12CpuHasAvx2() && inverseDctAvx2(coef, quant, out, stride)) return;
    int32_t ws[64];
    for (int col = 0; col < 8; ++col) {
        bool acZero = true;
        for (int r = 1; r < 8; ++r) acZero = acZero && coef[r * 8 + col] == 0;
        if (acZero) {
            int32_t dc = toWork((int64_t{coef[col]} * quant.q[col]) * (int64_t{1} << kPass1Bits));
            for (int r = 0; r < 8; ++r) ws[r * 8 + col] = dc;
            continue;
        }
        int64_t in[8], o[8];
        for (int r = 0; r < 8; ++r) in[r] = int64_t{coef[r * 8 + col]} * quant.q[r * 8 + col];
        idct1d(in, o);
        for (int r = 0; r < 8; ++r) ws[r * 8 + col] = toWork(descale(o[r], kConstBits - kPass1Bits));
    }
    for (int row = 0; row < 8; ++row) {
        const int32_t* w = ws + row * 8;
        uint16_t* dst = out + row * stride;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            uint16_t v = limit(descale(w[0], kPass1Bits + 3));
            for (int c = 0; c < 8; ++c) dst[c] = v;
            continue;
        }
        int64_t in[8], o[8];
        for (int c = 0; c < 8; ++c) in[c] = w[c];
        idct1d(in, o);
        for (int c = 0; c < 8; ++c) dst[c] = limit(descale(o[c], kConstBits + kPass1Bits + 3));
    }
}

void jpeg12InverseDctDcOnly(const int16_t* coef, const Jpeg12QuantTable& quant, uint16_t* out, std::ptrdiff_t stride) {
    // Both passes reduce to their all-zero-AC shortcuts.
    const int32_t dc = toWork((int64_t{coef[0]} * quant.q[0]) * (int64_t{1} << kPass1Bits));
    const uint16_t v = limit(descale(dc, kPass1Bits + 3));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[r * stride + c] = v;
}

bool jpeg12CpuHasAvx2() noexcept {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
