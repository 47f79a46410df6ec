// Bounded big-endian readers, the coefficient range check and the step-size
// encoding of quantisation segments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// vn_read_big(bp, end, n) assembles n bytes most significant first and moves bp past them.
TEST(VnParamEncodings, ReadersAssembleBigEndianFieldsAndNeverPassTheEnd) {
    struct read_case {
        std::vector<uint8_t> bytes;
        int n;
        int32_t value;
    };
    // Four bytes fill all 32 bits, so 0xFFFFFFFE comes back as -2; two bytes are not
    // sign-extended, so 0x8000 stays positive.
    const read_case cases[] = {
        {{0x12, 0x34}, 2, 0x1234},
        {{0xAB}, 1, 0xAB},
        {{0x01, 0x02, 0x03}, 3, 0x010203},
        {{0xFF, 0xFF, 0xFF, 0xFE}, 4, -2},
        {{0x80, 0x00}, 2, 0x8000},
    };
    for (const auto& c : cases) {
        const uint8_t* bp = c.bytes.data();
        EXPECT_EQ(vn_read_big(bp, c.bytes.data() + c.bytes.size(), c.n), c.value);
        EXPECT_EQ(bp, c.bytes.data() + c.n);
        // One byte short: the cursor is thrown and left where it was.
        const uint8_t* short_bp = c.bytes.data();
        // The end is placed one byte before the field ends, so the read has to throw.
        try {
            vn_read_big(short_bp, c.bytes.data() + c.n - 1, c.n);
            ADD_FAILURE() << "no overrun";
        } catch (const vn_segment_overrun& o) {
            // The exception's at points to where the failed read started.
            EXPECT_EQ(o.at, c.bytes.data());
            EXPECT_EQ(short_bp, c.bytes.data());
        }
    }
    const uint8_t f[] = {0x3F, 0x80, 0x00, 0x00};
    const uint8_t* bp = f;
    // The four bytes are read big-endian as an IEEE 754 single, so 0x3F800000 gives 1.0f.
    EXPECT_EQ(vn_read_float(bp, f + 4), 1.0f);
    bp = f;
    // An end one byte short throws instead of returning a partial value.
    EXPECT_THROW(vn_read_float(bp, f + 3), vn_segment_overrun);
    const uint8_t d[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    bp = d;
    // Eight bytes read as an IEEE 754 double give 1.0, and the cursor ends exactly after them.
    EXPECT_EQ(vn_read_double(bp, d + 8), 1.0);
    EXPECT_EQ(bp, d + 8);
    bp = d;
    EXPECT_THROW(vn_read_double(bp, d + 7), vn_segment_overrun);
}

// The largest finite float still fits, while -1e39 is beyond the single-precision range of about
// 3.4e38, and NaN and infinity never fit.
TEST(VnParamEncodings, OnlyFiniteSingleRangeCoefficientsFit) {
    EXPECT_TRUE(vn_fits_float(-1.5e38));
    EXPECT_TRUE(vn_fits_float(double(std::numeric_limits<float>::max())));
    EXPECT_FALSE(vn_fits_float(std::nan("")));
    EXPECT_FALSE(vn_fits_float(INFINITY));
    EXPECT_FALSE(vn_fits_float(-1e39));
}

// Every exponent 0 to 31 and mantissa 0 to 2047 builds the step (1 + m / 2048) * 2^-e, and
// encoding has to give back exactly e and m; ASSERT stops at the first of the 65536 pairs that
// fails.
TEST(VnParamEncodings, StepSizeEncodingInvertsEveryExponentAndMantissa) {
    for (int e = 0; e <= 31; ++e)
        for (int m = 0; m <= 2047; ++m) {
            const float step = std::ldexp(1.0f + float(m) / 2048.0f, -e);
            int ge = -1, gm = -1;
            vn_encode_step_size(step, ge, gm);
            ASSERT_EQ(ge, e) << e << " " << m;
            ASSERT_EQ(gm, m) << e << " " << m;
        }
    struct limit_case {
        float step;
        int e, m;
    };
    // Steps of 2 or more, infinity included, clamp to the largest code e = 0, m = 2047; steps too
    // small for e = 31 clamp to e = 31, m = 0.
    const limit_case limits[] = {
        {2.0f, 0, 2047}, {1000.0f, 0, 2047}, {INFINITY, 0, 2047},
        {1e-30f, 31, 0}, {std::numeric_limits<float>::denorm_min(), 31, 0},
        {0.999999f, 0, 0},  // rounds up to the next power of two
    };
    for (const auto& c : limits) {
        int e = -1, m = -1;
        vn_encode_step_size(c.step, e, m);
        EXPECT_EQ(e, c.e) << c.step;
        EXPECT_EQ(m, c.m) << c.step;
    }
    // Zero, negative and NaN steps are refused with the same error.
    for (float bad : {0.0f, -1.0f, std::nanf("")}) {
        int e, m;
        EXPECT_EQ(vnu_error_text([&] { vn_encode_step_size(bad, e, m); }),
                  "Vantle Core Error:\nAbsolute quantization step sizes must be strictly positive.");
    }
}

TEST(VnParamEncodings, Log2ExactAnswersOnlyPowersOfTwo) {
    // Exact powers of two give their exponent, every other value gives 0, so a result of 0 does
    // not tell 1 apart from 48, 0 or a negative input.
    const std::pair<int32_t, int> cases[] = {{64, 6}, {48, 0}, {1, 0}, {2, 1},
                                             {1 << 30, 30}, {0, 0}, {-4, 0}, {INT32_MIN, 0}};
    for (auto [v, n] : cases)
        EXPECT_EQ(vn_log2_exact(v), n) << v;
}

}  // namespace
