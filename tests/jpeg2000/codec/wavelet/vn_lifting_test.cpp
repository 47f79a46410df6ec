// vn_lifting_test.cpp - lifting steps on lines: worked steps, the 9/7 factor
// table and shift derivation, the boundary rule, 5/3 and 9/7 column stacks
// against whole-column references (exact 5/3 even where 16-bit sums would
// wrap), generic ATK steps, and samples past the count left alone.
#include "jpeg2000/codec/wavelet/vn_lifting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

vn_lifting_step int_step(int32_t c, int32_t d, int32_t r, const int32_t* coefs, int kernel = 1) {
    vn_lifting_step s;
    s.taps = 2;
    s.downshift = uint8_t(d);
    s.rounding = int16_t(r);
    s.int_coefs = coefs;
    s.reversible = 1;
    s.kernel = uint8_t(kernel);
    (void)c;
    return s;
}

// Traces two inverse 5/3 steps by hand on constant lines, for each build the machine can run, both
// kernel forms, and 16- and 32-bit lines.
TEST(VnLifting, WorkedFiveThreeSteps) {
    const int32_t plus[2] = {1, 1}, minus[2] = {-1, -1};
    // Each value fills a whole group: vector builds work on 8 samples.
    for (vn_simd_variant variant : {vn_simd_variant::scalar, vn_simd_variant::sse2, vn_simd_variant::avx2})
        for (int kernel : {1, 2}) {  // the 5/3 form and the generic form agree
            // Builds the machine cannot run are skipped, since selecting them returns false.
            if (!vn_select_simd_variant(variant))
                continue;
            alignas(16) int16_t s0[8], s1[8], x[8];
            std::fill(s0, s0 + 8, int16_t(3));
            std::fill(s1, s1 + 8, int16_t(4));
            const int16_t* src[2] = {s0, s1};
            std::fill(x, x + 8, int16_t(10));
            // Update step: 10 - ((3 + 4 + 2) >> 2) = 10 - 2 = 8.
            vn_lift_vertical16(int_step(1, 2, 2, plus, kernel), src, x, x, 1);
            EXPECT_EQ(x[0], 8);
            std::fill(x, x + 8, int16_t(10));
            // Predict step with negative coefficients: the sum is -3 - 4 + 1 = -6, and -6 >> 1 =
            // -3 (arithmetic shift), so 10 - (-3) = 13.
            vn_lift_vertical16(int_step(-1, 1, 1, minus, kernel), src, x, x, 1);
            EXPECT_EQ(x[0], 13);
            // Four 32-bit samples fill one 16-byte group, as eight 16-bit samples do above.
            alignas(16) int32_t t0[4] = {3, 3, 3, 3}, t1[4] = {4, 4, 4, 4}, y[4] = {10, 10, 10, 10};
            const int32_t* src32[2] = {t0, t1};
            vn_lift_vertical32(int_step(1, 2, 2, plus, kernel), src32, y, y, 1);
            EXPECT_EQ(y[0], 8);
        }
    // Restores automatic selection so later tests do not inherit the last build forced here.
    vn_select_simd_variant(vn_simd_variant::automatic);
}

// Pins the fixed-point 9/7 tables and checks that each step's downshift, rounding and integer
// coefficients follow from its float factors.
TEST(VnLifting, NineSevenTablesAndShifts) {
    EXPECT_EQ((std::vector<int16_t>(vn_w97_step_factor, vn_w97_step_factor + 4)),
              (std::vector<int16_t>{27123, -27777, -7674, 29066}));
    EXPECT_EQ((std::vector<int16_t>(vn_w97_step_bias, vn_w97_step_bias + 4)), (std::vector<int16_t>{1, 0, -4, 1}));
    vnu_kernels k;
    k.configure(VNU_KERNEL_W9X7, false);
    // Expected downshift for each of the four irreversible 9/7 steps; the checks below tie
    // rounding and coefficients to it.
    const int expected_d[4] = {14, 16, 15, 16};
    for (int s = 0; s < 4; ++s) {
        float f[2];
        int32_t c[2];
        vn_lifting_step st;
        vn_init_lifting_step(st, k, s, VNU_KERNEL_W9X7, f, c);
        EXPECT_EQ(st.downshift, expected_d[s]) << s;
        // Rounding is half the divisor, 1 << (d - 1), e.g. 8192 for d 14; at d 16 that would be
        // 32768, which does not fit the int16_t rounding field, so 32767 is expected instead.
        EXPECT_EQ(st.rounding, expected_d[s] < 16 ? 1 << (expected_d[s] - 1) : 32767) << s;
        // The integer coefficient is the float factor scaled by 2^d and rounded half up.
        EXPECT_EQ(c[0], int32_t(std::floor(0.5 + std::ldexp(double(f[0]), expected_d[s]))));
        // Every step but the second is expected to take the fast form.
        EXPECT_EQ(st.fast_form, s != 1);
    }
    const float small[1] = {0.3f};
    int32_t d, r;
    // A single factor of 0.3 gets downshift 16 and so the capped rounding 32767.
    vn_irreversible_shift(small, 1, d, r);
    EXPECT_EQ(d, 16);
    EXPECT_EQ(r, 32767);
}

TEST(VnLifting, BoundaryRule) {
    // Symmetric reflection about the first sample: position 1 in 3..9 lies two before 3 and maps
    // to 3 + 2.
    EXPECT_EQ(vn_lifting_boundary(3 - 2, 3, 9, true), 3 + 2);
    // For both rules, ranges of one to nine samples starting at even and odd positions, and
    // positions up to 40 outside: the result always lies in range, inside positions map to
    // themselves, and with two or more samples parity is kept, so a row's sources stay on the
    // opposite parity.
    for (bool sym : {true, false})
        for (int64_t k0 : {0, 1, 6, 7})
            for (int64_t w = 1; w <= 9; ++w) {
                const int64_t k1 = k0 + w - 1;
                for (int64_t p = k0 - 40; p <= k1 + 40; ++p) {
                    const int64_t q = vn_lifting_boundary(p, k0, k1, sym);
                    ASSERT_GE(q, k0);
                    ASSERT_LE(q, k1);
                    if (p >= k0 && p <= k1) {
                        EXPECT_EQ(q, p);
                    } else if (w > 1) {
                        // A one-sample range cannot keep parity, so only the range bounds are
                        // checked for it.
                        EXPECT_EQ((q - p) & 1, 0) << p << " in " << k0 << ".." << k1;
                        if (!sym)  // the outermost sample of the same parity
                            EXPECT_EQ(q, p < k0 ? k0 + ((k0 ^ p) & 1) : k1 - ((k1 ^ p) & 1));
                    }
                }
            }
}

// Rows k0..k1 of `width` samples lifted with the kernel's steps in reverse
// (synthesis order), sources picked by the boundary rule.
// Rows may be longer than `width`: the vector builds need room up to the
// next group boundary.
template <class T, class F>
void synthesize_rows(std::vector<std::vector<T>>& rows, int64_t k0, const vnu_kernels& k, int32_t id, F lift,
                     int32_t width = -1) {
    // k1 is the last row's index, inclusive.
    const int64_t k1 = k0 + int64_t(rows.size()) - 1;
    // Synthesis undoes analysis, so the steps run from last to first.
    for (int32_t s = k.get_num_steps() - 1; s >= 0; --s) {
        float fc[8];
        int32_t ic[8];
        vn_lifting_step st;
        vn_init_lifting_step(st, k, s, id, fc, ic);
        for (int64_t p = k0; p <= k1; ++p) {
            // Even steps update odd rows and odd steps update even rows; for 5/3 step 1 runs
            // first, on even rows, as in the reference below.
            if (((p & 1) != 0) != ((s & 1) == 0))
                continue;
            std::vector<const T*> src;
            for (int32_t j = 0; j < st.taps; ++j)
                src.push_back(rows[size_t(vn_lifting_boundary((p ^ 1) + 2 * (st.first_tap + j), k0, k1, true) - k0)].data());
            T* x = rows[size_t(p - k0)].data();
            // Without an explicit width the whole row is lifted; the double reference, built
            // without spare room, is called that way.
            lift(st, src.data(), x, width < 0 ? int32_t(rows[0].size()) : width);
        }
    }
}

// Room past a line's width that vector builds may write (a whole group).
constexpr int kRoom = 8;

// Symmetric extension, shared by the 5/3 reference below.
int64_t mirror(int64_t p, int64_t k0, int64_t k1) { return vn_lifting_boundary(p, k0, k1, true); }

// Compares 16- and 32-bit 5/3 synthesis with a direct 64-bit rendering of the standard's inverse
// lifting, for column heights 2 to 9 starting at even and odd rows.
TEST(VnLifting, FiveThreeColumnsMatchTheStandardSynthesis) {
    vnu_kernels k;
    k.configure(VNU_KERNEL_W5X3, true);
    std::mt19937 rng(7);
    for (int form = 0; form < 2; ++form)
        for (int64_t k0 : {0, 1})
            for (int h = 2; h <= 9; ++h) {
                const int64_t k1 = k0 + h - 1;
                const int width = 13;
                std::vector<std::vector<int64_t>> y(static_cast<size_t>(h), std::vector<int64_t>(width));
                for (auto& row : y)
                    for (auto& v : row) {
                        // Extremes make 16-bit sums overflow.
                        const int64_t lim = form == 0 ? 32767 : (int64_t(1) << 28);
                        // A third of the samples sit at the extremes: with two neighbours at 32767
                        // the even-row sum 32767 + 32767 + 2 = 65536 would wrap to 0 in 16 bits,
                        // where the exact sum shifted by 2 gives 16384.
                        v = (rng() % 3 == 0) ? ((rng() & 1) ? lim : -lim) : int64_t(rng() % (2 * lim)) - lim;
                    }
                // Reference: ISO/IEC 15444-1 lifting, stored at the line's width.
                auto store = [&](int64_t v) { return form == 0 ? int64_t(int16_t(uint16_t(v))) : int64_t(int32_t(uint32_t(v))); };
                std::vector<std::vector<int64_t>> x = y;
                for (int c = 0; c < width; ++c) {
                    // Reads the current x, so the odd-row pass below sees even rows already
                    // updated.
                    auto at = [&](int64_t p) { return x[size_t(mirror(p, k0, k1) - k0)][size_t(c)]; };
                    // Even rows first: x = y - ((left + right + 2) >> 2); then odd rows add (left
                    // + right) >> 1 of their new even neighbours.
                    for (int64_t p = k0; p <= k1; ++p)
                        if (!(p & 1))
                            x[size_t(p - k0)][size_t(c)] =
                                store(y[size_t(p - k0)][size_t(c)] - ((at(p - 1) + at(p + 1) + 2) >> 2));
                    for (int64_t p = k0; p <= k1; ++p)
                        if (p & 1)
                            x[size_t(p - k0)][size_t(c)] = store(y[size_t(p - k0)][size_t(c)] + ((at(p - 1) + at(p + 1)) >> 1));
                }
                if (form == 0) {
                    // Rows carry kRoom spare samples so vector builds can write up to their group
                    // boundary; only the first width columns are compared.
                    std::vector<std::vector<int16_t>> rows(static_cast<size_t>(h), std::vector<int16_t>(width + kRoom));
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < width; ++c)
                            rows[size_t(r)][size_t(c)] = int16_t(y[size_t(r)][size_t(c)]);
                    synthesize_rows(rows, k0, k, VNU_KERNEL_W5X3,
                                    [](const vn_lifting_step& st, const int16_t* const* s, int16_t* x, int32_t n) {
                                        vn_lift_vertical16(st, s, x, x, n);
                                    }, width);
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < width; ++c)
                            ASSERT_EQ(rows[size_t(r)][size_t(c)], x[size_t(r)][size_t(c)]) << k0 << " " << h << " " << r;
                } else {
                    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(h), std::vector<int32_t>(width + kRoom));
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < width; ++c)
                            rows[size_t(r)][size_t(c)] = int32_t(y[size_t(r)][size_t(c)]);
                    synthesize_rows(rows, k0, k, VNU_KERNEL_W5X3,
                                    [](const vn_lifting_step& st, const int32_t* const* s, int32_t* x, int32_t n) {
                                        vn_lift_vertical32(st, s, x, x, n);
                                    }, width);
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < width; ++c)
                            ASSERT_EQ(rows[size_t(r)][size_t(c)], x[size_t(r)][size_t(c)]) << k0 << " " << h << " " << r;
                }
            }
}

// 9/7 synthesis on float and 16-bit fixed-point lines against a double reference using the same
// float factors: float within 1e-3 plus a relative 1e-5, fixed point within 4 units.
TEST(VnLifting, NineSevenColumnsMatchADoubleSynthesis) {
    vnu_kernels k;
    k.configure(VNU_KERNEL_W9X7, false);
    std::mt19937 rng(9);
    for (int64_t k0 : {0, 1})
        for (int h = 2; h <= 9; ++h) {
            const int width = 9;
            std::vector<std::vector<double>> ref(static_cast<size_t>(h), std::vector<double>(width));
            for (auto& row : ref)
                for (auto& v : row)
                    v = double(int(rng() % 2048) - 1024);
            std::vector<std::vector<float>> f(static_cast<size_t>(h), std::vector<float>(width + kRoom));
            std::vector<std::vector<int16_t>> q(static_cast<size_t>(h), std::vector<int16_t>(width + kRoom));
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < width; ++c) {
                    f[size_t(r)][size_t(c)] = float(ref[size_t(r)][size_t(c)]);
                    q[size_t(r)][size_t(c)] = int16_t(ref[size_t(r)][size_t(c)]);
                }
            synthesize_rows(ref, k0, k, VNU_KERNEL_W9X7,
                            [](const vn_lifting_step& st, const double* const* s, double* x, int32_t n) {
                                // The reference subtracts the weighted sum with no rounding or
                                // shift, the float meaning of each step.
                                for (int32_t i = 0; i < n; ++i)
                                    for (int32_t j = 0; j < st.taps; ++j)
                                        x[i] -= double(st.float_coefs[j]) * s[j][i];
                            });
            synthesize_rows(f, k0, k, VNU_KERNEL_W9X7,
                            [](const vn_lifting_step& st, const float* const* s, float* x, int32_t n) {
                                vn_lift_vertical_float(st, s, x, x, n);
                            }, width);
            synthesize_rows(q, k0, k, VNU_KERNEL_W9X7,
                            [](const vn_lifting_step& st, const int16_t* const* s, int16_t* x, int32_t n) {
                                vn_lift_vertical16(st, s, x, x, n);
                            }, width);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < width; ++c) {
                    const double want = ref[size_t(r)][size_t(c)];
                    EXPECT_NEAR(f[size_t(r)][size_t(c)], want, 1e-3 + 1e-5 * std::fabs(want));
                    EXPECT_NEAR(q[size_t(r)][size_t(c)], want, 4.0) << k0 << " " << h << " " << r;
                }
        }
}

TEST(VnLifting, GenericStepsAndUntouchedSamples) {
    // An ATK step of 3 and one of 5 taps against their integer definition.
    // The scalar build touches nothing past the count; vector builds may
    // write up to the group boundary and nothing beyond.
    for (vn_simd_variant variant : {vn_simd_variant::scalar, vn_simd_variant::sse2, vn_simd_variant::avx2})
    for (int32_t taps : {3, 5}) {
        if (!vn_select_simd_variant(variant))
            continue;
        // The step uses the first 3 or 5 coefficients; with downshift 3 and rounding 4 each sample
        // becomes x - ((4 + sum of c times s) >> 3).
        const int32_t coefs[5] = {-3, 7, 2, -1, 5};
        vn_lifting_step st;
        st.taps = uint8_t(taps);
        st.downshift = 3;
        st.rounding = 4;
        st.int_coefs = coefs;
        st.reversible = 1;
        st.kernel = 2;
        std::mt19937 rng{uint32_t(taps)};
        for (int width = 1; width <= 40; ++width) {
            const int pad = 16;
            // Writable span: exactly the width for the scalar build, or the width rounded up to a
            // group of 8 for vector builds, e.g. 13 becomes 16.
            const int room = variant == vn_simd_variant::scalar ? width : (width + 7) / 8 * 8;
            std::vector<std::vector<int16_t>> s(5, std::vector<int16_t>(size_t(width + kRoom)));
            for (auto& line : s)
                for (auto& v : line)
                    v = int16_t(int(rng() % 8192) - 4096);
            // Sixteen guard samples on each side, filled with a fixed pattern, reveal any write
            // outside the span.
            std::vector<int16_t> x(size_t(width + 2 * pad), int16_t(0x5A5A));
            for (int i = 0; i < width; ++i)
                x[size_t(pad + i)] = int16_t(int(rng() % 8192) - 4096);
            const std::vector<int16_t> before = x;
            const int16_t* src[5] = {s[0].data(), s[1].data(), s[2].data(), s[3].data(), s[4].data()};
            vn_lift_vertical16(st, src, x.data() + pad, x.data() + pad, width);
            for (int i = 0; i < pad; ++i)
                EXPECT_EQ(x[size_t(i)], int16_t(0x5A5A));
            // From the end of the writable span to the end of the right guard nothing may change.
            for (int i = pad + room; i < 2 * pad + width; ++i)
                EXPECT_EQ(x[size_t(i)], int16_t(0x5A5A)) << i;
            for (int i = 0; i < width; ++i) {
                int64_t sum = 4;
                for (int j = 0; j < taps; ++j)
                    sum += int64_t(coefs[j]) * s[size_t(j)][size_t(i)];
                // The expected value is formed in 64 bits, then truncated to 16; e.g. three taps
                // over sources 1, 1, 1 give 4 - 3 + 7 + 2 = 10, and 10 >> 3 = 1, so x drops by 1.
                EXPECT_EQ(x[size_t(pad + i)], int16_t(before[size_t(pad + i)] - (sum >> 3)));
            }
        }
    }
    // Restores automatic selection for later tests.
    vn_select_simd_variant(vn_simd_variant::automatic);
}

}  // namespace
