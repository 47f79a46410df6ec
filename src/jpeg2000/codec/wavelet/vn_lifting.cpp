// vn_lifting.cpp - lifting steps on lines (scalar forms of the contract).
#include "jpeg2000/codec/wavelet/vn_lifting.h"

#include <algorithm>
#include <cmath>

#include "jpeg2000/codec/wavelet/vn_lifting_vector.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

// Wrapping 16-bit arithmetic.
inline int16_t w16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
// Going through unsigned types makes the wrap to 32 bits defined.
inline int32_t w32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int16_t sat16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }
// Takes the high half of the 16x16 product with an arithmetic shift. Example: 16384 * 16384 gives
// 4096.
inline int16_t mulhi(int16_t a, int16_t b) { return int16_t((int32_t(a) * int32_t(b)) >> 16); }

}  // namespace

// Halves the largest |coefficient| until it is below 0.499, lowering the shift by one each time.
// Starting at 0.4 means small kernels keep 16. Example: 1.586 becomes 0.793 and then 0.3965,
// giving downshift 14 and rounding 8192. A shift of 16 or of 0 and below gets rounding 32767. The
// loop can end with a shift of -2.
void vn_irreversible_shift(const float* coefs, int32_t taps, int32_t& downshift, int32_t& rounding) {
    double m = 0.4;
    for (int32_t j = 0; j < taps; ++j)
        m = std::max(m, double(std::fabs(coefs[j])));
    int32_t d = 16;
    while (m >= 0.499 && d >= -1) {
        m *= 0.5;
        --d;
    }
    downshift = d;
    rounding = d < 16 && d >= 1 ? 1 << (d - 1) : 32767;
}

// Copies the step's taps into a local array of 255 entries. The tap check above keeps that copy in
// bounds.
void vn_init_lifting_step(vn_lifting_step& step, const vnu_kernels& kernels, int32_t s,
                          int32_t kernel_id, float* float_coefs, int32_t* int_coefs) {
    if (s < 0 || s >= kernels.get_num_steps())
        vn_raise_error("Lifting step index out of range.");
    const vn_kernel_step& ks = kernels.get_steps()[s];
    if (ks.taps > 255 || ks.taps < 0)
        vn_raise_error("Illegal wavelet kernel: lifting steps of more than 255 taps are not "
                       "supported.");
    float coefs[255];
    for (int32_t t = 0; t < ks.taps; ++t)
        coefs[t] = kernels.get_coefficient(s, t);
    vn_init_lifting_step(step, ks, coefs, s, kernels.is_reversible(), kernel_id, float_coefs, int_coefs);
}

void vn_init_lifting_step(vn_lifting_step& step, const vn_kernel_step& ks, const float* coefs, int32_t s,
                          bool reversible, int32_t kernel_id, float* float_coefs, int32_t* int_coefs) {
    if (ks.taps > 255 || ks.taps < 0 || s < 0 || s > 255 || ks.first < -32768 || ks.first > 32767)
        vn_raise_error("Illegal wavelet kernel: lifting steps of more than 255 taps are not "
                       "supported.");
    step = vn_lifting_step{};
    step.index = uint8_t(s);
    step.taps = uint8_t(ks.taps);
    step.first_tap = int16_t(ks.first);
    step.reversible = reversible ? 1 : 0;
    // Kernel codes: 0 for 9/7, 1 for 5/3, 2 for any other kernel.
    step.kernel = uint8_t(kernel_id == VNU_KERNEL_W9X7 ? 0 : kernel_id == VNU_KERNEL_W5X3 ? 1 : 2);
    for (int32_t t = 0; t < ks.taps; ++t) {
        if (!std::isfinite(coefs[t]))
            vn_raise_error("Illegal wavelet kernel: a lifting coefficient is not a finite number.");
        float_coefs[t] = coefs[t];
    }
    int32_t d = ks.downshift, r = ks.rounding;
    // Irreversible steps ignore ks.downshift and ks.rounding and derive both from the coefficients
    // just copied. That is why the copy must come first.
    if (!step.reversible)
        vn_irreversible_shift(float_coefs, ks.taps, d, r);
    // Coefficients that would need a negative shift are refused.
    if (d < 0 || d > 24 || r < -32768 || r > 32767)
        vn_raise_error("Illegal wavelet kernel: a lifting coefficient is too large for the integer "
                       "and fixed-point lifting arithmetic.");
    step.downshift = uint8_t(d);
    step.rounding = int16_t(r);
    for (int32_t t = 0; t < ks.taps; ++t) {
        // Rounds coef * 2^d half up. Example: 5/3 step 0 has -0.5 with d = 1, giving -1. The
        // negated range test below also rejects infinities from ldexp.
        const double c = std::floor(0.5 + std::ldexp(double(float_coefs[t]), d));
        if (!(c >= -2147483648.0 && c < 2147483648.0))
            vn_raise_error("Illegal wavelet kernel: a lifting coefficient is too large for the integer "
                           "and fixed-point lifting arithmetic.");
        int_coefs[t] = int32_t(c);
    }
    step.float_coefs = float_coefs;
    step.int_coefs = int_coefs;
    // The fast form is flagged for 9/7 steps other than step 1.
    step.fast_form = (step.kernel == 0 && s != 1) ? 1 : 0;
}

// Maps position p into [k0, k1], and an empty or one-sample range always gives k0. Without
// symmetric extension, a position outside the range goes to the nearest end sample of the same
// parity. Example: k0 = 0, k1 = 9: p = -3 gives 1 and p = 12 gives 8.
int64_t vn_lifting_boundary(int64_t p, int64_t k0, int64_t k1, bool symmetric_extension) {
    if (k1 <= k0)
        return k0;
    if (!symmetric_extension) {
        if (p < k0)
            p = k0 + ((k0 ^ p) & 1);
        if (p > k1)
            p = k1 - ((k1 ^ p) & 1);
        return std::clamp(p, k0, k1);
    }
    // Whole-sample mirroring with period 2(k1 - k0). Example: k0 = 0 and k1 = 4 give period 8.
    // Then p = -1 gives r = 7 and the result 1, and p = 6 gives 2.
    const int64_t period = 2 * (k1 - k0);
    int64_t r = (p - k0) % period;
    if (r < 0)
        r += period;
    return k0 + (r > k1 - k0 ? period - r : r);
}

namespace {

// Zero taps only copy, and do nothing when working in place.
void lift16_scalar(const vn_lifting_step& st, const int16_t* const* src, const int16_t* in, int16_t* out,
                   int32_t count) {
    const int32_t L = st.taps;
    if (L == 0) {
        if (in != out)
            std::copy(in, in + std::max(count, 0), out);
        return;
    }
    const int32_t D = st.downshift;
    if (st.kernel == 1 && st.reversible && L == 2 && st.int_coefs[0] == st.int_coefs[1] &&
        (st.int_coefs[0] == 1 || st.int_coefs[0] == -1) && D >= 1) {
        // 5/3: exact sums, so worst-case content never wraps.
        const int32_t r = 1 << (D - 1);
        const bool plus = st.int_coefs[0] == 1;
        for (int32_t n = 0; n < count; ++n) {
            const int32_t s = int32_t(src[0][n]) + src[1][n];
            out[n] = w16(in[n] - ((plus ? r + s : r - s) >> D));
        }
        return;
    }
    // Each case adds the bias B to the tap sum S and takes mulhi with the factor F, all with
    // 16-bit wrapping. Step 1 instead scales each source separately and rounds with +4 >> 3.
    if (st.kernel == 0 && !st.reversible && L == 2 && st.index < 4) {
        const int16_t F = vn_w97_step_factor[st.index], B = vn_w97_step_bias[st.index];
        for (int32_t n = 0; n < count; ++n) {
            const int16_t s0 = src[0][n], s1 = src[1][n], x = in[n];
            const int16_t S = w16(s0 + s1);
            int16_t y;
            switch (st.index) {
            case 0: y = w16(x + 2 * S - mulhi(w16(S + B), F)); break;
            case 1: y = w16(x - (w16(mulhi(s0, F) - mulhi(w16(-s1), F) + 4) >> 3)); break;
            case 2: y = w16(x - S - mulhi(w16(S + B), F)); break;
            default: y = w16(x - mulhi(w16(S + B), F)); break;
            }
            out[n] = y;
        }
        return;
    }
    // Up to four taps, only the low 16 bits of each integer coefficient are used.
    const int32_t R = st.rounding;
    if (L <= 4) {
        // 16-bit coefficients, 32-bit wrapping products and sums, the
        // shifted sum saturated to 16 bits.
        for (int32_t n = 0; n < count; ++n) {
            int32_t sum = R;
            for (int32_t j = 0; j < L; ++j)
                sum = w32(int64_t(sum) + int64_t(int16_t(st.int_coefs[j])) * src[j][n]);
            out[n] = w16(in[n] - sat16(sum >> D));
        }
        return;
    }
    // Longer steps use the full 32-bit coefficients and do not saturate before the subtraction.
    for (int32_t n = 0; n < count; ++n) {
        int32_t sum = R;
        for (int32_t j = 0; j < L; ++j)
            sum = w32(int64_t(sum) + int64_t(st.int_coefs[j]) * src[j][n]);
        out[n] = w16(in[n] - (sum >> D));
    }
}

// Sums wrap at 32 bits, and so does the final subtraction, done in 64 bits.
void lift32_scalar(const vn_lifting_step& st, const int32_t* const* src, const int32_t* in, int32_t* out,
                   int32_t count) {
    const int32_t L = st.taps, D = st.downshift, R = st.rounding;
    for (int32_t n = 0; n < count; ++n) {
        int32_t sum = R;
        for (int32_t j = 0; j < L; ++j)
            sum = w32(int64_t(sum) + int64_t(st.int_coefs[j]) * src[j][n]);
        out[n] = w32(int64_t(in[n]) - (sum >> D));
    }
}

// With no taps, the short path copies in to out.
void lift_float_scalar(const vn_lifting_step& st, const float* const* src, const float* in, float* out,
                       int32_t count) {
    const int32_t L = st.taps;
    if (L <= 4) {
        // Products summed first, then added: the vector grouping.
        for (int32_t n = 0; n < count; ++n) {
            float sum = 0.0f;
            for (int32_t j = 0; j < L; ++j)
                sum = j ? sum + (-st.float_coefs[j]) * src[j][n] : (-st.float_coefs[j]) * src[j][n];
            out[n] = L ? in[n] + sum : in[n];
        }
        return;
    }
    // Longer steps subtract each product in turn, so the rounding follows tap order.
    for (int32_t n = 0; n < count; ++n) {
        float x = in[n];
        for (int32_t j = 0; j < L; ++j)
            x -= st.float_coefs[j] * src[j][n];
        out[n] = x;
    }
}

}  // namespace

// Each vector form returns false for a step it does not handle. Those steps, and the scalar
// variant, fall through to lift16_scalar.
void vn_lift_vertical16(const vn_lifting_step& st, const int16_t* const* src, const int16_t* in, int16_t* out,
                        int32_t count) {
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::avx2:
        if (vn_lift16_avx2(st, src, in, out, count))
            return;
        break;
    case vn_simd_variant::sse2:
        if (vn_lift16_sse2(st, src, in, out, count))
            return;
        break;
    default: break;
    }
    lift16_scalar(st, src, in, out, count);
}

void vn_lift_vertical32(const vn_lifting_step& st, const int32_t* const* src, const int32_t* in, int32_t* out,
                        int32_t count) {
    // Irreversible 32-bit lines hold floats, so their bits are reinterpreted and the float lifting
    // is used.
    if (!st.reversible) {
        vn_lift_vertical_float(st, reinterpret_cast<const float* const*>(src), reinterpret_cast<const float*>(in),
                               reinterpret_cast<float*>(out), count);
        return;
    }
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::avx2:
        if (vn_lift32_avx2(st, src, in, out, count))
            return;
        break;
    case vn_simd_variant::sse2:
        if (vn_lift32_sse2(st, src, in, out, count))
            return;
        break;
    default: break;
    }
    lift32_scalar(st, src, in, out, count);
}

void vn_lift_vertical_float(const vn_lifting_step& st, const float* const* src, const float* in, float* out,
                            int32_t count) {
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::avx2:
        if (vn_lift_float_avx2(st, src, in, out, count))
            return;
        break;
    case vn_simd_variant::sse2:
        if (vn_lift_float_sse2(st, src, in, out, count))
            return;
        break;
    default: break;
    }
    lift_float_scalar(st, src, in, out, count);
}

namespace {
// Tap j of a horizontal step reads source sample n + j for output n.
template <class T>
struct tap_pointers {
    // Pointer j is src + j, so tap j reads source sample n + j. Steps have at most 255 taps, so
    // 256 slots are enough.
    tap_pointers(const T* first, int32_t taps) {
        for (int32_t j = 0; j < taps; ++j)
            p[j] = first + j;
    }
    const T* p[256];
};
}  // namespace

void vn_lift_horizontal16(const vn_lifting_step& st, const int16_t* src, const int16_t* in, int16_t* out,
                          int32_t count) {
    const tap_pointers<int16_t> t(src, st.taps);
    vn_lift_vertical16(st, t.p, in, out, count);
}

void vn_lift_horizontal32(const vn_lifting_step& st, const int32_t* src, const int32_t* in, int32_t* out,
                          int32_t count) {
    const tap_pointers<int32_t> t(src, st.taps);
    vn_lift_vertical32(st, t.p, in, out, count);
}

// Even outputs come from a and odd ones from b, each shifted left with 16-bit wrapping. Example:
// width 5 gives a0, b0, a1, b1, a2. Shifts are clamped to 0 to 16, and 16 clears every sample.
void vn_interleave16(const int16_t* a, const int16_t* b, int16_t* out, int32_t width, int32_t shift) {
    if (width <= 0)
        return;
    shift = std::clamp(shift, 0, 16);
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::avx2: vn_interleave16_avx2(a, b, out, width, shift); return;
    case vn_simd_variant::sse2: vn_interleave16_sse2(a, b, out, width, shift); return;
    default: break;
    }
    for (int32_t n = 0; n < width; ++n) {
        const int32_t v = (n & 1) ? b[n >> 1] : a[n >> 1];
        out[n] = shift >= 16 ? int16_t(0) : w16(int32_t(uint32_t(v) << shift));
    }
}

// Same even/odd order as vn_interleave16, with no shift.
void vn_interleave32(const int32_t* a, const int32_t* b, int32_t* out, int32_t width) {
    if (width <= 0)
        return;
    switch (vn_simd_variant_in_force()) {
    case vn_simd_variant::avx2: vn_interleave32_avx2(a, b, out, width); return;
    case vn_simd_variant::sse2: vn_interleave32_sse2(a, b, out, width); return;
    default: break;
    }
    for (int32_t n = 0; n < width; ++n)
        out[n] = (n & 1) ? b[n >> 1] : a[n >> 1];
}
