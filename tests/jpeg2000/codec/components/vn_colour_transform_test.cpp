// vn_colour_transform_test.cpp - inverse RCT and ICT on every sample form:
// worked values, saturation of the 16-bit RCT, the float ICT's single
// precision, and the scalar, SSE2 and AVX2 builds giving identical bits without
// writing outside their lines' room.
#include "jpeg2000/codec/components/vn_colour_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "jpeg2000/codec/engine/vn_processor_probe.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

// Scalar comes first, because check_variants_agree takes the first build that runs as its
// reference.
const vn_simd_variant kVariants[] = {vn_simd_variant::scalar, vn_simd_variant::sse2, vn_simd_variant::avx2};

const char* variant_name(vn_simd_variant v) {
    switch (v) {
    case vn_simd_variant::scalar: return "scalar";
    case vn_simd_variant::sse2: return "sse2";
    case vn_simd_variant::avx2: return "avx2";
    default: return "automatic";
    }
}

// Selects a variant for its scope; false when this processor lacks it.
class variant_scope {
public:
    // Keeps the selection's result. The destructor restores automatic selection whether or not the
    // selection succeeded.
    explicit variant_scope(vn_simd_variant v) : m_ok(vn_select_simd_variant(v)) {}
    ~variant_scope() { vn_select_simd_variant(vn_simd_variant::automatic); }
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

class ColourVariant : public testing::TestWithParam<vn_simd_variant> {
protected:
    void SetUp() override {
        // m_scope is built with the fixture, before SetUp. An unsupported variant skips the test,
        // and a supported one must then be in force.
        if (!m_scope.ok())
            GTEST_SKIP() << "processor lacks " << variant_name(GetParam());
        ASSERT_EQ(vn_simd_variant_in_force(), GetParam());
    }
    variant_scope m_scope{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Variants, ColourVariant, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<vn_simd_variant>& i) { return variant_name(i.param); });

// Three created lines of one form from one pool.
struct line_triple {
    // The order is required: reserve every line from the pool, allocate the pool's block once,
    // then create each line on it.
    line_triple(int32_t width, bool integers, bool use_16bit) {
        for (vnu_line_buffer& l : lines) l.reserve(pool, width, integers, use_16bit, 0, 0);
        pool.allocate_block();
        for (vnu_line_buffer& l : lines) l.create();
    }
    void transform(int32_t width = -1) { vn_inverse_colour_transform(lines[0], lines[1], lines[2], width); }
    vnu_sample_pool pool;
    vnu_line_buffer lines[3];
};

struct rct_case {
    int32_t y, cb, cr;  // in
    int32_t r, g, b;    // out
};

// G = Y - floor((Cb + Cr) / 4), R = Cr + G, B = Cb + G; the 16-bit form
// computes exactly and saturates only what it stores.
const rct_case kRct16Cases[] = {
    {10, 3, -6, 5, 11, 14},  // the shift rounds -3/4 down to -1
    {0, 0, 0, 0, 0, 0},
    {0, 30000, 30000, 15000, -15000, 15000},  // Cb + Cr must not saturate first
    {30000, -32768, -32768, 13616, 32767, 13616},
    {-32768, 32767, 32767, -16384, -32768, -16384},
    {32767, 32767, -32768, 0, 32767, 32767},
    {-7, -1, -2, -8, -6, -7},
};

// Traced through the formula: for {30000, -32768, -32768}, the sum -65536 gives G = 30000 + 16384
// = 46384, stored as 32767. R and B use the exact G: -32768 + 46384 = 13616.
TEST_P(ColourVariant, Rct16) {
    for (const rct_case& c : kRct16Cases) {
        SCOPED_TRACE(testing::Message() << c.y << "," << c.cb << "," << c.cr);
        line_triple t(3, true, true);
        for (int i = 0; i < 3; ++i) {  // the same sample thrice: every lane
            t.lines[0].samples16()[i] = static_cast<int16_t>(c.y);
            t.lines[1].samples16()[i] = static_cast<int16_t>(c.cb);
            t.lines[2].samples16()[i] = static_cast<int16_t>(c.cr);
        }
        t.transform();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t.lines[0].samples16()[i], c.r);
            EXPECT_EQ(t.lines[1].samples16()[i], c.g);
            EXPECT_EQ(t.lines[2].samples16()[i], c.b);
        }
    }
}

// For {kMax, kMax, kMax}, Cb + Cr = 2^32 - 2, whose floored quarter is 1073741823. That gives G =
// 1073741824, and R = kMax + G wraps to -1073741825.
TEST_P(ColourVariant, Rct32) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    // Cb + Cr is exact even where it leaves 32 bits; the stored results wrap.
    const rct_case cases[] = {
        {10, 3, -6, 5, 11, 14},
        {0, kMin, kMin, -1073741824, 1073741824, -1073741824},
        {kMax, kMax, kMax, -1073741825, 1073741824, -1073741825},
        {100000, -70000, 300001, 342501, 42500, -27500},
    };
    for (const rct_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "," << c.cb << "," << c.cr);
        line_triple t(5, true, false);
        for (int i = 0; i < 5; ++i) {
            t.lines[0].samples32()[i] = c.y;
            t.lines[1].samples32()[i] = c.cb;
            t.lines[2].samples32()[i] = c.cr;
        }
        t.transform();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(t.lines[0].samples32()[i], c.r);
            EXPECT_EQ(t.lines[1].samples32()[i], c.g);
            EXPECT_EQ(t.lines[2].samples32()[i], c.b);
        }
    }
}

// The 16-bit ICT on 13-fraction-bit samples: over the nominal range within
// one unit of the rounded 14-bit fixed-point transform and within 1.5 of the
// exact one; saturated beyond it.
TEST_P(ColourVariant, Ict16NearExactAndSaturating) {
    // A fixed seed makes any failure reproducible.
    std::mt19937 rng(7);
    // With 13 fraction bits, -4096 to 4095 spans -0.5 to just under 0.5.
    std::uniform_int_distribution<int> nominal(-4096, 4095);
    constexpr int32_t kWidth = 37;
    line_triple t(kWidth, false, true);
    std::vector<int> y(kWidth), u(kWidth), v(kWidth);
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < kWidth; ++i) {
            y[i] = nominal(rng), u[i] = nominal(rng), v[i] = nominal(rng);
            t.lines[0].samples16()[i] = static_cast<int16_t>(y[i]);
            t.lines[1].samples16()[i] = static_cast<int16_t>(u[i]);
            t.lines[2].samples16()[i] = static_cast<int16_t>(v[i]);
        }
        t.transform();
        for (int i = 0; i < kWidth; ++i) {
            SCOPED_TRACE(testing::Message() << y[i] << "," << u[i] << "," << v[i]);
            const int got[3] = {t.lines[0].samples16()[i], t.lines[1].samples16()[i], t.lines[2].samples16()[i]};
            const double exact[3] = {y[i] + 1.402 * v[i], y[i] - 0.344136 * u[i] - 0.714136 * v[i],
                                     y[i] + 1.772 * u[i]};
            // 22970, 5638, 11700 and 29032 are 1.402, 0.344136, 0.714136 and 1.772 times 16384,
            // rounded. Adding 8192 before the 14-bit shift rounds to nearest.
            const int fixed14[3] = {(y[i] * 16384 + 22970 * v[i] + 8192) >> 14,
                                    (y[i] * 16384 - 5638 * u[i] - 11700 * v[i] + 8192) >> 14,
                                    (y[i] * 16384 + 29032 * u[i] + 8192) >> 14};
            for (int c = 0; c < 3; ++c) {
                ASSERT_LE(std::abs(got[c] - fixed14[c]), 1) << "component " << c;
                ASSERT_LT(std::fabs(got[c] - exact[c]), 1.5) << "component " << c;
            }
        }
    }
    // Far outside the nominal range, R and B must clip to the 16-bit limits in both directions; G
    // is left unchecked.
    line_triple s(1, false, true);
    s.lines[0].samples16()[0] = 32767;
    s.lines[1].samples16()[0] = 32767;
    s.lines[2].samples16()[0] = 32767;
    s.transform();
    EXPECT_EQ(s.lines[0].samples16()[0], 32767);
    EXPECT_EQ(s.lines[2].samples16()[0], 32767);
    s.lines[0].samples16()[0] = -32768;
    s.lines[1].samples16()[0] = -32768;
    s.lines[2].samples16()[0] = -32768;
    s.transform();
    EXPECT_EQ(s.lines[0].samples16()[0], -32768);
    EXPECT_EQ(s.lines[2].samples16()[0], -32768);
}

// The float ICT is the standard's printed factors in single precision, in
// one order of operations: R = Y + 1.402 Cr, G = (Y - 0.34413 Cb) -
// 0.71414 Cr, B = Y + 1.772 Cb. Every build gives exactly those floats, which
// lie within a few float steps of the exact transform.
TEST_P(ColourVariant, IctFloatIsThePrintedFactorsInSinglePrecision) {
    // A fixed seed makes any failure reproducible.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> nominal(-0.5f, 0.5f);
    constexpr int32_t kWidth = 29;
    line_triple t(kWidth, false, false);
    std::vector<float> y(kWidth), u(kWidth), v(kWidth);
    for (int round = 0; round < 400; ++round) {
        for (int i = 0; i < kWidth; ++i) {
            y[i] = nominal(rng), u[i] = nominal(rng), v[i] = nominal(rng);
            t.lines[0].samples_float()[i] = y[i];
            t.lines[1].samples_float()[i] = u[i];
            t.lines[2].samples_float()[i] = v[i];
        }
        t.transform();
        for (int i = 0; i < kWidth; ++i) {
            // volatile forces each product and the partial G to be rounded to float on its own.
            // want thus follows one single-precision order, with no fused multiply-add or wider
            // intermediates.
            volatile float cr_r = 1.402f * v[i], cb_g = 0.34413f * u[i], cr_g = 0.71414f * v[i],
                           cb_b = 1.772f * u[i];
            volatile float g0 = y[i] - cb_g;
            const float want[3] = {y[i] + cr_r, g0 - cr_g, y[i] + cb_b};
            const long double exact[3] = {y[i] + 1.402L * v[i], y[i] - 0.34413L * u[i] - 0.71414L * v[i],
                                          y[i] + 1.772L * u[i]};
            SCOPED_TRACE(testing::Message() << y[i] << "," << u[i] << "," << v[i]);
            for (int c = 0; c < 3; ++c) {
                const float got = t.lines[c].samples_float()[i];
                ASSERT_EQ(got, want[c]) << c;
                // Outputs stay below about 1.4 in magnitude, where float steps are near 1.2e-7, so
                // 4e-7 allows a few steps.
                ASSERT_NEAR(static_cast<long double>(got), exact[c], 4e-7L) << c;
            }
        }
    }
}

// The first 32 bytes of each line are set to 0x5a, and a zero width must leave every one
// untouched, for all four sample forms.
TEST_P(ColourVariant, WidthZeroChangesNothing) {
    for (const bool use_16bit : {true, false})
        for (const bool integers : {true, false}) {
            line_triple t(8, integers, use_16bit);
            for (vnu_line_buffer& l : t.lines) {
                uint8_t* p = use_16bit ? reinterpret_cast<uint8_t*>(l.samples16())
                                       : reinterpret_cast<uint8_t*>(l.samples32());
                std::memset(p, 0x5a, 32);
            }
            t.transform(0);
            for (vnu_line_buffer& l : t.lines) {
                const uint8_t* p = use_16bit ? reinterpret_cast<uint8_t*>(l.samples16())
                                             : reinterpret_cast<uint8_t*>(l.samples32());
                for (int i = 0; i < 32; ++i) ASSERT_EQ(p[i], 0x5a) << use_16bit << integers;
            }
        }
    // The raw forms likewise, on null lines.
    vn_inverse_rct16(nullptr, nullptr, nullptr, 0);
    // With a zero width, none of the raw entries may touch its pointers, which is why null is
    // passed.
    vn_inverse_ict16(nullptr, nullptr, nullptr, 0);
    vn_inverse_rct32(nullptr, nullptr, nullptr, 0);
    vn_inverse_ict32(nullptr, nullptr, nullptr, 0);
}

// The vector entries must report true under SSE2 and AVX2 and false under the scalar selection,
// even at width 0.
TEST(ColourTransform, VectorEntriesDeclineOnlyForScalar) {
    int16_t dummy = 0;
    for (vn_simd_variant v : kVariants) {
        variant_scope scope(v);
        if (!scope.ok())
            continue;
        EXPECT_EQ(vn_inverse_rct_simd16(&dummy, &dummy, &dummy, 0), v != vn_simd_variant::scalar);
        EXPECT_EQ(vn_inverse_ict_simd16(&dummy, &dummy, &dummy, 0), v != vn_simd_variant::scalar);
    }
    // Every scope has restored automatic selection, which must pick AVX2 when present and SSE2
    // otherwise.
    EXPECT_EQ(vn_simd_variant_in_force(), vn_has_avx2 ? vn_simd_variant::avx2 : vn_simd_variant::sse2);
}

TEST(ColourTransform, IctTable) {
    const vn_ict_table* table = vn_init_ict_table();
    // The table must be 16-byte aligned. Each of its 8 rows repeats one factor in all 8 entries,
    // scaled by 65536 and truncated toward zero. For example, 0.299 gives 19595 and 1.772 - 2
    // gives -14942.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 16, 0u);
    const double factors[8] = {0.299, 0.114, 1 - 1 / 1.772, 1 - 1 / 1.402, 1.402 - 1, 1.772 - 2, 1 - 0.714136, -0.344136};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(table->row[r][c], static_cast<int16_t>(std::trunc(factors[r] * 65536))) << r;
}

// Each case misuses the three lines and must raise a codec error whose text starts with the core
// error banner. rfind at position 0 is a prefix test.
TEST(ColourTransform, MisusedLinesAreACodecError) {
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"mixed widths of sample",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer a, b, c;
             a.reserve(pool, 4, true, true, 0, 0);
             // b holds 32-bit samples while a and c hold 16-bit ones.
             b.reserve(pool, 4, true, false, 0, 0);
             c.reserve(pool, 4, true, true, 0, 0);
             pool.allocate_block();
             a.create(), b.create(), c.create();
             vn_inverse_colour_transform(a, b, c);
         }},
        {"integer and fixed point mixed",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer a, b, c;
             a.reserve(pool, 4, false, true, 0, 0);
             b.reserve(pool, 4, false, true, 0, 0);
             // a and b are fixed point while c holds integers.
             c.reserve(pool, 4, true, true, 0, 0);
             pool.allocate_block();
             a.create(), b.create(), c.create();
             vn_inverse_colour_transform(a, b, c);
         }},
        {"line not created",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer a, b, c;
             a.reserve(pool, 4, true, true, 0, 0);
             b.reserve(pool, 4, true, true, 0, 0);
             c.reserve(pool, 4, true, true, 0, 0);
             pool.allocate_block();
             // c is reserved but never created.
             a.create(), b.create();
             vn_inverse_colour_transform(a, b, c);
         }},
        {"width beyond a line",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer a, b, c;
             // a and b hold 9 float samples each, c only 8.
             a.reserve(pool, 9, false, false, 0, 0);
             b.reserve(pool, 9, false, false, 0, 0);
             c.reserve(pool, 8, false, false, 0, 0);
             pool.allocate_block();
             a.create(), b.create(), c.create();
             vn_inverse_colour_transform(a, b, c);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const vnu_codec_exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(kVnuCoreErrorBanner, 0), 0u) << e.what();
        }
    }
}

// ---- the three builds against each other --------------------------------

// A line inside a larger buffer: canaries before sample 0 and after the
// line's room (the next group boundary past the width). Sample 0 is 16-byte
// aligned and, for odd `shift`, not 32-byte aligned, as pool lines may be.
template <typename T>
struct guarded_line {
    // kGroup is the number of samples in 16 bytes: 8 for int16_t, 4 for int32_t or float.
    static constexpr int32_t kGroup = 16 / sizeof(T);
    static constexpr int32_t kGuard = 2 * kGroup;  // 32 bytes each side

    guarded_line(int32_t width, bool shift) : width(width) {
        // room rounds the width up to whole groups. For example, width 5 gives 8 for int16_t and
        // also 8 for float.
        room = (width + kGroup - 1) / kGroup * kGroup;
        // lead places sample 0 either 32 bytes past the 32-byte boundary, or 48 bytes past it when
        // shift is set.
        lead = kGuard + (shift ? kGroup : 0);
        // The extra 64 bytes absorb the alignment offset of up to 31 bytes, so the trailing guard
        // always keeps at least 32 bytes.
        storage.assign(static_cast<size_t>(lead + room + kGuard + 64 / sizeof(T)), T{});
        const uintptr_t addr = reinterpret_cast<uintptr_t>(storage.data());
        // The number of samples from the buffer start to its first 32-byte boundary.
        offset = static_cast<int32_t>(((32 - addr % 32) % 32) / sizeof(T));
        for (size_t i = 0; i < storage.size(); ++i) std::memset(&storage[i], 0xa5, sizeof(T));
    }
    T* samples() { return storage.data() + offset + lead; }
    // Checks every byte before sample 0 and from the end of the room to the end of the buffer.
    // Bytes between the width and the room may be written by the transform.
    bool canaries_intact() const {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(storage.data());
        const size_t s0 = (offset + lead) * sizeof(T), end = (offset + lead + room) * sizeof(T);
        for (size_t i = 0; i < s0; ++i)
            if (bytes[i] != 0xa5)
                return false;
        for (size_t i = end; i < storage.size() * sizeof(T); ++i)
            if (bytes[i] != 0xa5)
                return false;
        return true;
    }

    int32_t width, room = 0, lead = 0, offset = 0;
    std::vector<T> storage;
};

template <typename T>
T extreme_sample(std::mt19937& rng);

template <>
int16_t extreme_sample<int16_t>(std::mt19937& rng) {
    static const int16_t pool[] = {-32768, -32767, -32766, -4097, -4096, -2, -1, 0, 1, 2, 4095, 4096, 32765, 32766, 32767};
    // Half the samples come from the edge values and the rest from the full random range.
    if (rng() % 2)
        return pool[rng() % std::size(pool)];
    return static_cast<int16_t>(rng());
}

template <>
int32_t extreme_sample<int32_t>(std::mt19937& rng) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    static const int32_t pool[] = {kMin, kMin + 1, kMin + 3, -65536, -3, -2, -1, 0, 1, 2, 3, 65535, kMax - 3, kMax - 1, kMax};
    if (rng() % 2)
        return pool[rng() % std::size(pool)];
    return static_cast<int32_t>(rng());
}

template <>
float extreme_sample<float>(std::mt19937& rng) {
    // The pool includes infinities, denormals and signed zeros. These can produce NaN or
    // negative-zero results, so outputs are compared byte by byte.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    static const float pool[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(), kInf, -kInf, 0.0f, -0.0f, 0.5f, -0.5f,
                                 1e30f, -1e-30f};
    if (rng() % 2)
        return pool[rng() % std::size(pool)];
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
}

template <typename T>
void check_variants_agree(void (*transform)(T*, T*, T*, int32_t), uint32_t seed) {
    // For widths 1 to 40, with eight rounds each, every available build transforms the same inputs
    // in freshly guarded lines. The first build's output is the reference; later builds must match
    // it bit for bit and keep the canaries intact.
    std::mt19937 rng(seed);
    for (int32_t width = 1; width <= 40; ++width)
        for (int round = 0; round < 8; ++round) {
            std::vector<T> in[3];
            for (std::vector<T>& v : in) {
                v.resize(static_cast<size_t>(width));
                for (T& s : v) s = extreme_sample<T>(rng);
            }
            std::vector<T> reference[3];
            bool have_reference = false;
            for (vn_simd_variant variant : kVariants) {
                variant_scope scope(variant);
                if (!scope.ok())
                    continue;
                SCOPED_TRACE(testing::Message() << variant_name(variant) << " width " << width << " round " << round);
                std::vector<guarded_line<T>> lines;
                for (int c = 0; c < 3; ++c) {
                    // Alignment alternates with round and line index, so the three lines mix
                    // 32-byte-aligned starts with starts aligned only to 16 bytes.
                    lines.emplace_back(width, (round + c) % 2 == 1);
                    std::memcpy(lines[c].samples(), in[c].data(), sizeof(T) * static_cast<size_t>(width));
                }
                transform(lines[0].samples(), lines[1].samples(), lines[2].samples(), width);
                for (int c = 0; c < 3; ++c) {
                    ASSERT_TRUE(lines[c].canaries_intact()) << "line " << c;
                    std::vector<T> out(lines[c].samples(), lines[c].samples() + width);
                    if (!have_reference) {
                        reference[c] = out;
                    } else {
                        // memcmp rather than == makes NaN results and the sign of zero count too.
                        ASSERT_EQ(std::memcmp(out.data(), reference[c].data(), sizeof(T) * out.size()), 0)
                            << "line " << c << " differs from the scalar build";
                    }
                }
                have_reference = true;
            }
        }
}

// Each test uses its own seed. The float ICT goes through vn_inverse_ict32.
TEST(ColourTransformVariants, Rct16BitIdentical) { check_variants_agree<int16_t>(vn_inverse_rct16, 1); }
TEST(ColourTransformVariants, Ict16BitIdentical) { check_variants_agree<int16_t>(vn_inverse_ict16, 2); }
TEST(ColourTransformVariants, Rct32BitIdentical) { check_variants_agree<int32_t>(vn_inverse_rct32, 3); }
TEST(ColourTransformVariants, IctFloatBitIdentical) { check_variants_agree<float>(vn_inverse_ict32, 4); }

}  // namespace
