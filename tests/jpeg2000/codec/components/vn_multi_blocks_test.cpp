// Transform blocks and network lines on single lines: coefficient
// quantisation (scale, saturation, non-finite factors), 16-bit sums with the
// largest shifts, 64-bit decorrelation sums that saturate instead of
// wrapping, the reversed last update, and the line conversions that
// saturate offsets instead of wrapping.
#include "jpeg2000/codec/components/vn_multi_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Lines with their memory, made in one pool.
struct line_set {
    vnu_sample_pool pool;
    std::vector<std::unique_ptr<vn_multi_line>> lines;
    vn_multi_line* add(int32_t width, bool integers, bool use16, int32_t precision) {
        lines.push_back(std::make_unique<vn_multi_line>());
        lines.back()->line.reserve(pool, width, integers, use16, 0, 0);
        lines.back()->precision = precision;
        lines.back()->cols = width;
        return lines.back().get();
    }
    void create() {
        pool.allocate_block();
        for (auto& l : lines)
            l->line.create();
    }
};

void set_ints(vn_multi_line& l, std::initializer_list<int64_t> v) {
    int32_t k = 0;
    for (int64_t x : v) {
        if (l.buf().is_16bit())
            l.buf().samples16()[k++] = int16_t(x);
        else
            l.buf().samples32()[k++] = int32_t(x);
    }
}

int64_t at(const vn_multi_line& l, int32_t k) {
    return l.buf().is_16bit() ? l.buf().samples16()[k] : l.buf().samples32()[k];
}

}  // namespace

TEST(vn_multi_blocks, coefficient_quantisation) {
    struct q_case {
        std::vector<float> coefs;
        int32_t shift;
        std::vector<int16_t> out;
    };
    const q_case cases[] = {
        {{1.0f, -0.5f}, 14, {16384, -8192}},            // 1.0 x 2^14 = 16384 > 16383
        {{0.0f, 0.0f}, 31, {0, 0}},                      // the 0.00001 floor ends the doubling
        {{1e-9f, 0.0f}, 31, {2, 0}},                     // tiny factors: S stays at 31
        {{20000.0f, 1.5f}, 0, {20000, 2}},               // already above 16383
        {{40000.0f, -50000.0f}, 0, {32767, -32768}},     // saturated to 16 bits
        {{16383.0f}, 1, {32766}},
    };
    for (const q_case& c : cases) {
        std::vector<int16_t> out(c.coefs.size());
        EXPECT_EQ(vn_quantise_coefficients(c.coefs.data(), int32_t(c.coefs.size()), out.data()), c.shift);
        EXPECT_EQ(out, c.out);
    }
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const float coefs[] = {1.0f, bad};
        int16_t out[2];
        EXPECT_NE(vnu_error_text([&] { vn_quantise_coefficients(coefs, 2, out); }).find("must be finite"),
                  std::string::npos);
    }
    EXPECT_EQ(vn_power_of_two_exponent(1), 0);
    EXPECT_EQ(vn_power_of_two_exponent(int64_t(1) << 40), 40);
    for (int64_t d : {0, -4, 3, 6})
        EXPECT_EQ(vn_power_of_two_exponent(d), -1);
}

TEST(vn_multi_blocks, sixteen_bit_matrix_sums_in_64_bits) {
    // out = ((offset << S) + 2^(S-1) + sum c x in) >> S with S = 31 for tiny
    // coefficients: the 32-bit form overflows; here the sums are exact and
    // the result saturates.
    struct m_case {
        float coef, float_offset;
        int16_t in;
        int16_t want;
    };
    const m_case cases[] = {
        {1e-6f, 0.25f, 4096, 2048},      // the coefficient adds less than half a step
        {1.0f, 0.25f, 4096, 6144},       // S = 14
        {1e-6f, 1e9f, 4096, 32767},      // huge offset saturates
        {1e-6f, -1e9f, 4096, -32768},
        {-1.0f, 0.0f, -32768, 32767},    // negation of the most negative sample
    };
    for (const m_case& c : cases) {
        line_set s;
        vn_multi_line* in = s.add(3, false, true, 13);
        vn_multi_matrix_block b;
        b.num_inputs = 1;
        b.inputs = {in};
        b.num_outputs = 1;
        b.outputs = std::make_unique<vn_multi_line[]>(1);
        b.outputs[0].line.reserve(s.pool, 3, false, true, 0, 0);
        b.outputs[0].float_offset = c.float_offset;
        b.coefs = {c.coef};
        s.create();
        b.outputs[0].line.create();
        set_ints(*in, {c.in, c.in, c.in});
        b.apply();
        EXPECT_EQ(at(b.outputs[0], 2), c.want) << c.coef << " " << c.float_offset;
    }
}

TEST(vn_multi_blocks, decorrelation_updates) {
    struct rx_case {
        const char* name;
        std::vector<int32_t> coefs;  // 2 rows of 3
        std::vector<int64_t> in0, in1;
        bool use16;
    };
    // n = 2: steps a = 0 (t = 1), 1 (t = 0), 2 (t = 1, last).
    const rx_case cases[] = {
        // Divisor 4 rounds with 2 and shifts by 2: out1 -= (2 + 3 x out0) >> 2.
        {"divisor 4", {1, 2, 0, 4, 1, 1}, {5, -7}, {10, 10}, true},
        // Last divisor -1: out1 = (sum) - out1.
        {"reversed last step", {1, 1, 1, 1, 1, -1}, {3, 4}, {10, 20}, true},
        // Coefficients of 2^30 on 32-bit lines: the sums leave 32 bits and
        // saturate rather than wrap.
        {"huge coefficients", {1 << 30, 1, 0, 1, 1 << 30, 1}, {2000000000, -2000000000}, {2000000000, 2000000000}, false},
    };
    for (const rx_case& c : cases) {
        SCOPED_TRACE(c.name);
        line_set s;
        vn_multi_line* a = s.add(2, true, c.use16, 8);
        vn_multi_line* b = s.add(2, true, c.use16, 8);
        vn_multi_rxform_block blk;
        blk.num_inputs = blk.num_outputs = 2;
        blk.inputs = {a, b};
        blk.outputs = std::make_unique<vn_multi_line[]>(2);
        for (int i = 0; i < 2; ++i)
            blk.outputs[i].line.reserve(s.pool, 2, true, c.use16, 0, 0);
        blk.coefs = c.coefs;
        s.create();
        blk.outputs[0].line.create();
        blk.outputs[1].line.create();
        set_ints(*a, {c.in0[0], c.in0[1]});
        set_ints(*b, {c.in1[0], c.in1[1]});
        blk.apply();
        // Direct model in 128-bit arithmetic with 32-bit clamping per step.
        for (int32_t x = 0; x < 2; ++x) {
            __int128 v[2] = {c.in0[size_t(x)], c.in1[size_t(x)]};
            for (int a_ = 0; a_ <= 2; ++a_) {
                const int t = 1 - (a_ % 2);
                int64_t d = c.coefs[size_t(t * 3 + a_)];
                bool rev = false;
                if (a_ == 2 && d < 0) {
                    d = -d;
                    rev = true;
                }
                const int D = __builtin_ctzll(uint64_t(d));
                __int128 acc = (d >> 1) + __int128(c.coefs[size_t((1 - t) * 3 + a_)]) * v[1 - t];
                v[t] = rev ? (acc >> D) - v[t] : v[t] - (acc >> D);
                v[t] = std::clamp<__int128>(v[t], INT32_MIN, INT32_MAX);
            }
            const int64_t lo = c.use16 ? -32768 : INT32_MIN, hi = c.use16 ? 32767 : INT32_MAX;
            EXPECT_EQ(at(blk.outputs[0], x), int64_t(std::clamp<__int128>(v[0], lo, hi))) << x;
            EXPECT_EQ(at(blk.outputs[1], x), int64_t(std::clamp<__int128>(v[1], lo, hi))) << x;
        }
    }
}

TEST(vn_multi_blocks, line_offsets_and_conversions_saturate) {
    struct conv_case {
        const char* name;
        bool d_int, d16;
        int32_t d_prec;
        bool s_int, s16;
        int32_t s_prec;
        int64_t s_value, v;
        float f;
        double want;
    };
    const conv_case cases[] = {
        {"16-bit integer offset saturates", true, true, 8, true, true, 8, 32000, 1000, 0, 32767},
        {"32-bit integer offset of 2^37", true, false, 38, true, false, 38, 5, int64_t(1) << 37, 0, INT32_MAX},
        {"integer to fixed point", false, true, 8, true, true, 8, 100, 0, 0.0f, 100 << 5},
        {"fixed point with a float offset", false, true, 8, false, true, 8, 100, 0, 0.5f, 100 + 4096},
        {"fixed point offset past 16 bits", false, true, 8, false, true, 8, 30000, 0, 1e6f, 32767},
        {"integer of 20 bits to fixed point", false, true, 20, true, true, 20, 1000, 0, 0.0f, 8},
        {"integer to float", false, false, 8, true, false, 8, 64, 0, 0.25f, 0.5},
        {"fixed point to integer", true, false, 8, false, true, 8, 4096, 0, 0, 128},
    };
    for (const conv_case& c : cases) {
        SCOPED_TRACE(c.name);
        line_set s;
        vn_multi_line* src = s.add(4, c.s_int, c.s16, c.s_prec);
        vn_multi_line* dst = s.add(4, c.d_int, c.d16, c.d_prec);
        s.create();
        set_ints(*src, {c.s_value, c.s_value, c.s_value, c.s_value});
        dst->copy_from(*src, c.v, c.f);
        if (!c.d_int && !c.d16)
            EXPECT_FLOAT_EQ(dst->buf().samples_float()[3], float(c.want));
        else
            EXPECT_EQ(at(*dst, 3), int64_t(c.want));
    }
    // add_offset on a 16-bit integer line saturates at both ends.
    line_set s;
    vn_multi_line* l = s.add(2, true, true, 16);
    s.create();
    set_ints(*l, {32000, -32000});
    l->add_offset(1000, 0);
    EXPECT_EQ(at(*l, 0), 32767);
    l->add_offset(-70000, 0);
    EXPECT_EQ(at(*l, 0), -32768);
    EXPECT_EQ(at(*l, 1), -32768);
    EXPECT_EQ(vn_fixed_of(std::nan("")), 0);
    EXPECT_EQ(vn_fixed_of(1e30), INT32_MAX);
}
