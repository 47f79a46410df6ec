// vn_lifting_variants_test.cpp - the scalar, SSE2 and AVX2 builds of the
// lifting steps and of row interleaving give the same bits: random lines
// with extreme values for the 5/3, 9/7 and generic kernels, every sample
// form, vertical and horizontal steps, in place and not, widths 1 to 40,
// with canary samples around each line that no build may touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jpeg2000/codec/wavelet/vn_lifting.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

// The vector builds checked against the scalar result. A build the running machine cannot select
// is skipped wherever vn_select_simd_variant reports failure.
const vn_simd_variant kVector[] = {vn_simd_variant::sse2, vn_simd_variant::avx2};

// Selects one SIMD build for its own lifetime and restores automatic selection when destroyed. An
// assertion that leaves the scope early therefore still hands later tests the default choice.
class variant_scope {
public:
    // m_ok keeps the result of the selection, and callers skip the build when it is false.
    explicit variant_scope(vn_simd_variant v) : m_ok(vn_select_simd_variant(v)) {}
    ~variant_scope() { vn_select_simd_variant(vn_simd_variant::automatic); }
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// A step as the tree builds it: taps, shift, rounding and coefficients.
struct step_case {
    const char* name;
    int kernel;  // 0 W9X7, 1 W5X3, 2 other
    bool reversible;
    // Stored unchanged in the step's index field; for the 9/7 kernel it also decides fast_form
    // below.
    int index;
    std::vector<float> coefs;
    int downshift = 0;  // reversible steps only
    int rounding = 0;
};

// Builds the vn_lifting_step for a step_case and owns the float and integer arrays the step points
// into. st must not outlive this object. A copy would keep pointers into the original's vectors.
struct built_step {
    explicit built_step(const step_case& c) : f(c.coefs), i(c.coefs.size()) {
        st.index = uint8_t(c.index);
        st.taps = uint8_t(c.coefs.size());
        st.kernel = uint8_t(c.kernel);
        st.reversible = c.reversible;
        int32_t d = c.downshift, r = c.rounding;
        // Irreversible steps get their downshift and rounding from vn_irreversible_shift, which is
        // handed f's data and the tap count. Reversible steps keep the case's own values.
        if (!c.reversible)
            vn_irreversible_shift(f.data(), st.taps, d, r);
        st.downshift = uint8_t(d);
        st.rounding = int16_t(r);
        // Each integer coefficient is its float scaled by 2^d and rounded half up. For
        // w53_predict, -0.5 * 2^1 = -1. For atk_rev_6tap, 0.01171875 * 2^8 = 3 and 0.5859375 * 2^8
        // = 150.
        for (size_t j = 0; j < f.size(); ++j)
            i[j] = int32_t(std::floor(0.5 + std::ldexp(double(f[j]), d)));
        st.float_coefs = f.data();
        st.int_coefs = i.data();
        st.fast_form = c.kernel == 0 && c.index != 1;
    }
    vn_lifting_step st;
    std::vector<float> f;
    std::vector<int32_t> i;
};

// The reversible entries name their downshift and rounding, and the rounding is half of
// 2^downshift in each: 3 and 4, 8 and 128. The exception is atk_rev_1tap, with no shift and no
// rounding.
const std::vector<step_case> kSteps = {
    {"w53_predict", 1, true, 0, {-0.5f, -0.5f}, 1, 1},
    {"w53_update", 1, true, 1, {0.25f, 0.25f}, 2, 2},
    {"w97_0", 0, false, 0, {-1.586134342f, -1.586134342f}},
    {"w97_1", 0, false, 1, {-0.052980118f, -0.052980118f}},
    {"w97_2", 0, false, 2, {0.882911075f, 0.882911075f}},
    {"w97_3", 0, false, 3, {0.443506852f, 0.443506852f}},
    {"w53_irreversible", 1, false, 0, {-0.5f, -0.5f}},
    {"atk_rev_1tap", 2, true, 0, {-1.0f}, 0, 0},
    {"atk_rev_3tap", 2, true, 1, {0.125f, -0.375f, 0.25f}, 3, 4},
    {"atk_rev_4tap", 2, true, 0, {-0.0625f, 0.5625f, 0.5625f, -0.0625f}, 4, 8},
    {"atk_irr_2tap", 2, false, 1, {0.3f, -1.7f}},
    {"atk_irr_3tap", 2, false, 0, {2.5f, -0.75f, 0.01f}},
    {"atk_irr_4tap", 2, false, 2, {-0.2f, 0.7f, 0.7f, -0.2f}},
    {"atk_rev_6tap", 2, true, 1, {0.01171875f, -0.09765625f, 0.5859375f, 0.5859375f, -0.09765625f, 0.01171875f}, 8, 128},
    {"atk_irr_5tap", 2, false, 0, {0.1f, 0.2f, 0.3f, 0.2f, 0.1f}},
};

constexpr int kPad = 48;  // canary samples on either side of each line's room

// Integer samples take the type's minimum, its maximum, 0 and -1 one time in ten each, so every
// build meets the extreme sums. Float samples are 0 one time in ten and otherwise uniform in [-4,
// 4).
template <class T>
T random_sample(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 9);
    if constexpr (std::is_same_v<T, float>) {
        std::uniform_real_distribution<float> d(-4.0f, 4.0f);
        return pick(rng) == 0 ? 0.0f : d(rng);
    } else {
        // The bounds are held as int64_t, so one distribution covers the full int16_t or int32_t
        // range without overflow.
        constexpr int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
        switch (pick(rng)) {
        case 0: return T(lo);
        case 1: return T(hi);
        case 2: return T(0);
        case 3: return T(-1);
        case 4: return T(std::uniform_int_distribution<int64_t>(-300, 300)(rng));
        default: return T(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
        }
    }
}

// One line of `width` samples with room up to the group boundary, sample 0
// 16-byte aligned, canaries on either side.
template <class T>
struct line {
    // room rounds width up to a whole group: 8 samples for 16 bits, 4 for 32, so width 5 of
    // int16_t gives room 8. store keeps 16 spare samples so data can step forward until sample 0
    // is 16-byte aligned. Every sample starts as canary and only the first width get random
    // values.
    line(int32_t width, std::mt19937& rng) : n(width) {
        const int group = sizeof(T) == 2 ? 8 : 4;
        room = (width + group - 1) / group * group;
        store.resize(size_t(room + 2 * kPad + 16));
        for (T& v : store) v = canary();
        data = store.data();
        while (reinterpret_cast<uintptr_t>(data + kPad) % 16) ++data;
        for (int32_t k = 0; k < width; ++k) at(k) = random_sample<T>(rng);
    }
    static T canary() { return T(0x5A5A); }
    T& at(int64_t k) { return data[kPad + k]; }
    T* p() { return data + kPad; }
    std::vector<T> snapshot() const { return store; }
    int32_t n, room;
    std::vector<T> store;
    T* data;
};

// All samples outside [0, room) equal the canary; the width samples equal
// the expectation.
template <class T>
void expect_line(line<T>& l, const std::vector<T>& expected, const std::string& where) {
    const T c = line<T>::canary();
    for (int64_t k = -kPad; k < 0; ++k)
        ASSERT_TRUE(std::memcmp(&l.at(k), &c, sizeof(T)) == 0) << where << " wrote before sample 0 at " << k;
    for (int64_t k = l.room; k < l.room + kPad; ++k)
        ASSERT_TRUE(std::memcmp(&l.at(k), &c, sizeof(T)) == 0) << where << " wrote past its room at " << k;
    for (int32_t k = 0; k < l.n; ++k)
        ASSERT_TRUE(std::memcmp(&l.at(k), &expected[size_t(k)], sizeof(T)) == 0)
            << where << " sample " << k << ": " << double(l.at(k)) << " vs " << double(expected[size_t(k)]);
}

// Sends each sample type to the matching vertical or horizontal entry point. Vertical steps read
// one source line per tap through src, and horizontal steps read the half-row hsrc.
template <class T>
void lift(const vn_lifting_step& st, bool horizontal, const T* const* src, const T* hsrc, const T* in, T* out,
          int32_t n) {
    if constexpr (std::is_same_v<T, int16_t>) {
        horizontal ? vn_lift_horizontal16(st, hsrc, in, out, n) : vn_lift_vertical16(st, src, in, out, n);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        horizontal ? vn_lift_horizontal32(st, hsrc, in, out, n) : vn_lift_vertical32(st, src, in, out, n);
    } else {
        if (horizontal)
            vn_lift_horizontal32(st, reinterpret_cast<const int32_t*>(hsrc), reinterpret_cast<const int32_t*>(in),
                                 reinterpret_cast<int32_t*>(out), n);
        else
            vn_lift_vertical_float(st, src, in, out, n);
    }
}

// For widths 1 to 40, both directions, and in place or not, the scalar build's output on fresh
// random lines is the expectation. Each available vector build then reruns the same input on a
// copy and must match it bit for bit without touching a canary.
template <class T>
void check_form(const step_case& c) {
    built_step b(c);
    const int32_t L = b.st.taps;
    // A fixed seed makes every run draw the same lines.
    std::mt19937 rng(1234);
    for (int32_t width = 1; width <= 40; ++width)
        for (bool horizontal : {false, true})
            for (bool in_place : {false, true}) {
                const std::string where = std::string(c.name) + " width " + std::to_string(width) +
                                          (horizontal ? " horizontal" : " vertical") + (in_place ? " in place" : "");
                // Sources: L lines, or one half-row holding L - 1 extra samples
                // plus room (a horizontal step reads up to the group end).
                std::vector<line<T>> srcs;
                for (int32_t j = 0; j < L; ++j) srcs.emplace_back(width, rng);
                // The half-row is L + 8 samples longer than the width, so a horizontal step
                // reading to the end of its group stays inside.
                line<T> half(width + L + 8, rng);
                line<T> in(width, rng);
                std::vector<const T*> sp;
                for (auto& s : srcs) sp.push_back(s.p());
                std::vector<T> expected;
                {
                    variant_scope scope(vn_simd_variant::scalar);
                    line<T> out = in;
                    // Copying a line copies store but leaves data pointing into the source's
                    // vector. data is therefore rebased at the same offset, or the step would
                    // write into in.
                    out.data = out.store.data() + (in.data - in.store.data());
                    lift<T>(b.st, horizontal, sp.data(), half.p(), in.p(), out.p(), width);
                    expected.assign(out.p(), out.p() + width);
                }
                for (vn_simd_variant v : kVector) {
                    variant_scope scope(v);
                    if (!scope.ok())
                        continue;
                    line<T> x = in;
                    x.data = x.store.data() + (in.data - in.store.data());
                    line<T> y = in;
                    y.data = y.store.data() + (in.data - in.store.data());
                    // The out-of-place target's room is refilled with canaries, so a sample a
                    // build fails to write cannot pass by still holding the copied input.
                    for (int32_t k = 0; k < y.room; ++k) y.at(k) = line<T>::canary();
                    if (in_place) {
                        lift<T>(b.st, horizontal, sp.data(), half.p(), x.p(), x.p(), width);
                        expect_line(x, expected, where + (v == vn_simd_variant::sse2 ? " sse2" : " avx2"));
                    } else {
                        lift<T>(b.st, horizontal, sp.data(), half.p(), x.p(), y.p(), width);
                        expect_line(y, expected, where + (v == vn_simd_variant::sse2 ? " sse2" : " avx2"));
                    }
                }
            }
}

class LiftingVariants : public testing::TestWithParam<step_case> {};

TEST_P(LiftingVariants, SixteenBit) { check_form<int16_t>(GetParam()); }
// 32-bit runs use int32_t for reversible steps and float for irreversible ones; the 16-bit run
// takes every step.
TEST_P(LiftingVariants, ThirtyTwoBit) {
    if (GetParam().reversible)
        check_form<int32_t>(GetParam());
    else
        check_form<float>(GetParam());
}

// Test names come from the step names, so these must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Steps, LiftingVariants, testing::ValuesIn(kSteps),
                         [](const testing::TestParamInfo<step_case>& i) { return std::string(i.param.name); });

// The 5/3 sums never wrap on any build: s0 = s1 = 32767 and -32768 give the
// exact floor of (r +- 65534) / 2^D.
TEST(LiftingVariantsExact, FiveThreeExtremes) {
    const int32_t plus[2] = {1, 1}, minus[2] = {-1, -1};
    struct c {
        int16_t s0, s1, x;
        bool plus;
        int d;
        int16_t want;
    } cases[] = {
        {32767, 32767, 0, true, 2, int16_t(-16384)},   // (2 + 65534) >> 2 = 16384
        {-32768, -32768, 0, true, 2, int16_t(16384)},  // (2 - 65536) >> 2 = -16384
        {32767, 32767, 0, false, 1, int16_t(32767)},   // (1 - 65534) >> 1 = -32767
        {-32768, -32767, 5, false, 1, int16_t(-32763)},
        {3, 4, 10, true, 2, 8},
        {3, 4, 10, false, 1, 13},
    };
    for (vn_simd_variant v : {vn_simd_variant::scalar, vn_simd_variant::sse2, vn_simd_variant::avx2}) {
        variant_scope scope(v);
        if (!scope.ok())
            continue;
        for (const c& k : cases) {
            vn_lifting_step st;
            st.taps = 2;
            st.kernel = 1;
            st.reversible = 1;
            st.downshift = uint8_t(k.d);
            // The rounding is half of 2^d: 2 for d = 2 and 1 for d = 1.
            st.rounding = int16_t(1 << (k.d - 1));
            st.int_coefs = k.plus ? plus : minus;
            // Eight aligned samples per array let a vector build read a whole group although n is
            // 3. The step runs in place on x.
            alignas(16) int16_t a[8], b[8], x[8];
            std::fill(a, a + 8, k.s0);
            std::fill(b, b + 8, k.s1);
            std::fill(x, x + 8, k.x);
            const int16_t* src[2] = {a, b};
            // Each case takes (c0*s0 + c1*s1 + rounding) >> d from x. In the fourth case the
            // coefficients are -1, so 65535 + 1 = 65536, shifted once gives 32768, and 5 - 32768 =
            // -32763. The sum itself does not fit in 16 bits.
            vn_lift_vertical16(st, src, x, x, 3);
            EXPECT_EQ(x[0], k.want) << int(v) << " " << k.s0 << "," << k.s1;
            EXPECT_EQ(x[2], k.want);
        }
    }
}

// Interleaving with every shift, widths 1 to 70: the same bits everywhere
// and nothing written past the group boundary.
TEST(LiftingVariantsExact, Interleave) {
    std::mt19937 rng(5);
    for (int32_t width = 1; width <= 70; ++width)
        for (int32_t shift : {0, 1, 3, 15, 16}) {
            // a gives the even outputs (ceil(width/2) of them) and b the odd ones. b has one spare
            // sample.
            line<int16_t> a((width + 1) / 2, rng), b(width / 2 + 1, rng);
            line<int32_t> a32((width + 1) / 2, rng), b32(width / 2 + 1, rng);
            std::vector<int16_t> want16;
            std::vector<int32_t> want32;
            for (int32_t n = 0; n < width; ++n) {
                const int16_t v = (n & 1) ? b.at(n / 2) : a.at(n / 2);
                // The 16-bit expectation is the source shifted left with wrap-around in 16 bits,
                // and 0 once the shift reaches 16. With shift 15, the value 3 keeps only its low
                // bit and gives -32768.
                want16.push_back(shift >= 16 ? int16_t(0) : int16_t(uint16_t(uint32_t(uint16_t(v)) << shift)));
                want32.push_back((n & 1) ? b32.at(n / 2) : a32.at(n / 2));
            }
            for (vn_simd_variant v : {vn_simd_variant::scalar, vn_simd_variant::sse2, vn_simd_variant::avx2}) {
                variant_scope scope(v);
                if (!scope.ok())
                    continue;
                // The output line is built at random, then its room is set to canaries so every
                // expected sample has to be written.
                line<int16_t> out(width, rng);
                for (int32_t k = 0; k < out.room; ++k) out.at(k) = line<int16_t>::canary();
                vn_interleave16(a.p(), b.p(), out.p(), width, shift);
                expect_line(out, want16, "interleave16 width " + std::to_string(width));
                // vn_interleave32 takes no shift, so it is checked once per width and build, on
                // the shift-0 pass.
                if (shift == 0) {
                    line<int32_t> o32(width, rng);
                    for (int32_t k = 0; k < o32.room; ++k) o32.at(k) = line<int32_t>::canary();
                    vn_interleave32(a32.p(), b32.p(), o32.p(), width);
                    expect_line(o32, want32, "interleave32 width " + std::to_string(width));
                }
            }
        }
}

}  // namespace
