// The multi-component synthesis engine over table-made tiles: colour
// transform pulls and their hold-back rule, level shifts that cancel,
// stripes of code-stream rows, constant outputs, transform stages of each
// block kind against a direct model, and the network's errors.
#include "jpeg2000/codec/components/vn_multi_synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/jpeg2000/vn_fake_multi_tile.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Builds a reversible fake component whose sample at (row, column) is f(row, column). The default
// of 4 rows by 5 columns is the tile size that most tests below rely on when they loop over rows
// and x.
vn_fake_component rev(int32_t depth, std::function<double(int32_t, int32_t)> f, int32_t rows = 4, int32_t cols = 5) {
    vn_fake_component c;
    c.reversible = true;
    c.depth = depth;
    c.rows = rows;
    c.cols = cols;
    c.value = std::move(f);
    return c;
}

// Same as rev, but the component is marked irreversible, so the engine treats its values as
// normalised fixed-point or float samples rather than integers.
vn_fake_component irr(int32_t depth, std::function<double(int32_t, int32_t)> f, int32_t rows = 4, int32_t cols = 5) {
    vn_fake_component c = rev(depth, std::move(f), rows, cols);
    c.reversible = false;
    return c;
}

// The braces fill the output's members in declaration order: rows, columns, bit-depth, then
// whether the output is signed.
vn_fake_output out(int32_t depth, bool sgn = false, int32_t rows = 4, int32_t cols = 5) {
    return {rows, cols, depth, sgn};
}

// Deterministic sample patterns for any non-negative row and column, kept well inside the centred
// 8-bit range: y_of gives -100..99, cb_of gives -60..59 and cr_of gives -45..44. Example: y_of(0,
// 4) = 52 - 100 = -48.
double y_of(int32_t y, int32_t x) { return (y * 7 + x * 13) % 200 - 100; }
double cb_of(int32_t y, int32_t x) { return (y * 11 + x * 5) % 120 - 60; }
double cr_of(int32_t y, int32_t x) { return (y * 3 + x * 17) % 90 - 45; }

}  // namespace

// The engine is created with stripes of 2 rows. The first request, for output 1, must pull a
// stripe from all three components, because the inverse colour transform needs all three. Worked
// check at x = 0: Y = -100, Cb = -60, Cr = -45, floor(-105 / 4) = -27, so G = -100 + 27 = -73.
TEST(vn_multi_synthesis, colour_tile_pulls_all_three_and_holds_back_early_rows) {
    auto t = vn_fake_multi_tile::plain({rev(8, y_of), rev(8, cb_of), rev(8, cr_of)}, {out(8), out(8), out(8)}, true);
    // As the tests use it, create takes the tile, a flag forcing 32-bit lines, a flag skipping the
    // colour transform, a flag keeping 16-bit lossy lines, and the stripe height in rows.
    auto e = vn_multi_synthesis::create(t, false, false, false, 2);
    ASSERT_TRUE(e->uses_colour_transform());
    vn_multi_line* g = e->get_output_line(1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(t.rows_fetched, (std::vector<int32_t>{2, 2, 2}));  // one stripe of each
    for (int32_t x = 0; x < 5; ++x) {
        const double gv = y_of(0, x) - std::floor((cb_of(0, x) + cr_of(0, x)) / 4);
        EXPECT_EQ(vn_fake_line_value(g->buf(), x), gv) << x;
    }
    // Output 1 cannot move on until outputs 0 and 2 took row 0.
    EXPECT_EQ(e->get_output_line(1), nullptr);
    // Fetching outputs 0 and 2 consumes row 0 of the shared transform. Red is Cr + G and blue is
    // Cb + G, both computed from the same G row.
    vn_multi_line* r = e->get_output_line(0);
    vn_multi_line* b = e->get_output_line(2);
    ASSERT_TRUE(r && b);
    for (int32_t x = 0; x < 5; ++x) {
        const double gv = y_of(0, x) - std::floor((cb_of(0, x) + cr_of(0, x)) / 4);
        EXPECT_EQ(vn_fake_line_value(r->buf(), x), cr_of(0, x) + gv);
        EXPECT_EQ(vn_fake_line_value(b->buf(), x), cb_of(0, x) + gv);
    }
    // With every output done with row 0, output 1 may now advance to row 1.
    EXPECT_NE(e->get_output_line(1), nullptr);
}

TEST(vn_multi_synthesis, plain_tiles) {
    // Skipping the colour transform delivers the components independently.
    {
        auto t = vn_fake_multi_tile::plain({rev(8, y_of), rev(8, cb_of), rev(8, cr_of)}, {out(8), out(8), out(8)}, true);
        // With the colour transform skipped, only component 2 is asked for, three times. The fetch
        // counts show components are pulled lazily, per requested output.
        auto e = vn_multi_synthesis::create(t, false, true, false, 1);
        EXPECT_FALSE(e->uses_colour_transform());
        for (int32_t row = 0; row < 3; ++row) {
            vn_multi_line* l = e->get_output_line(2);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(vn_fake_line_value(l->buf(), 3), cr_of(row, 3));
        }
        // Expected rows fetched per component: none for components 0 and 1, and three rows for
        // component 2.
        EXPECT_EQ(t.rows_fetched, (std::vector<int32_t>{0, 0, 3}));
    }
    // Unsigned 8 bits: the level shift cancels, the output is the
    // code-stream line itself, centred on zero.
    {
        auto t = vn_fake_multi_tile::plain({rev(8, y_of)}, {out(8)});
        auto e = vn_multi_synthesis::create(t, false, false, false, 1);
        // With no stages and a cancelling level shift, the output entry is the component's own
        // line, so no separate output line is made.
        EXPECT_EQ(e->output_entry(0), &e->component(0).line);
        // An unsigned 8-bit output adds 128 and the reversible component subtracts 128, so the net
        // integer offset is 0.
        EXPECT_EQ(e->output_entry(0)->int_offset, 0);
        vn_multi_line* l = e->get_output_line(0);
        EXPECT_EQ(vn_fake_line_value(l->buf(), 4), y_of(0, 4));
    }
    // Four rows with stripes of 16: four buffers, one pull of four rows;
    // stripe_rows 0 behaves as 1.
    for (int32_t stripe : {16, 0}) {
        // The value y / 16 puts each row's index into the sample, so rows delivered out of order
        // or repeated would fail the check at x = 0.
        auto t = vn_fake_multi_tile::plain({irr(12, [](int32_t y, int32_t) { return y / 16.0; })}, {out(12)});
        auto e = vn_multi_synthesis::create(t, false, false, false, stripe);
        // A 16-row stripe is held to the tile's 4 rows, giving four buffers. A stripe of 0 gets a
        // single buffer, as a stripe of 1 would.
        EXPECT_EQ(e->component(0).num_buffers, stripe ? 4 : 1);
        for (int32_t row = 0; row < 4; ++row) {
            vn_multi_line* l = e->get_output_line(0);
            ASSERT_NE(l, nullptr);
            // The tolerance covers the fixed-point or float storage of irreversible samples.
            EXPECT_NEAR(vn_fake_line_value(l->buf(), 0), row / 16.0, 1e-3);
        }
        // Both stripe settings are expected to leave the same fetch count of 4 for component 0.
        EXPECT_EQ(t.fetch_calls[0], 4);
    }
}

// Fields per case: reversible, bit-depth, extra bits, force32, keep16, and whether 32-bit lines
// are expected. Reversible lines switch to 32 bits once depth plus extra bits grows large (8 + 0
// stays 16, 14 + 3 does not). Irreversible lines stay 16-bit only when keep16 is set. force32
// overrides keep16.
TEST(vn_multi_synthesis, high_precision_components_choose_32_bit_lines) {
    struct case_t {
        bool reversible;
        int32_t depth, extra;
        bool force, keep16, want32;
    };
    const case_t cases[] = {
        {true, 8, 0, false, false, false},  {true, 14, 3, false, false, true}, {false, 14, 3, false, true, false},
        {false, 14, 3, false, false, true}, {true, 8, 0, true, false, true},   {true, 38, 2, false, false, true},
        // Lossy components keep 16-bit fixed point only when the caller asks:
        // its 13 fraction bits miss conformance tolerances even at 8 bits.
        {false, 8, 7, false, false, true},  {false, 8, 7, false, true, false}, {false, 8, 7, true, true, true},
    };
    for (const case_t& c : cases) {
        // A constant of -3 (integer) or -0.25 (normalised) lets one sample check that the chosen
        // line width still carries the value correctly.
        vn_fake_component comp = c.reversible ? rev(c.depth, [](int32_t, int32_t) { return -3; })
                                              : irr(c.depth, [](int32_t, int32_t) { return -0.25; });
        comp.extra_bits = c.extra;
        auto t = vn_fake_multi_tile::plain({comp}, {out(c.depth)});
        auto e = vn_multi_synthesis::create(t, c.force, false, c.keep16, 1);
        EXPECT_EQ(e->line_has_high_precision(0), c.want32) << c.depth;
        vn_multi_line* l = e->get_output_line(0);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->buf().is_16bit(), !c.want32);
        EXPECT_NEAR(vn_fake_line_value(l->buf(), 0), c.reversible ? -3 : -0.25, 1e-3);
        // Index 5 lies past the single output, and the query answers false rather than failing.
        EXPECT_FALSE(e->line_has_high_precision(5));
    }
}

TEST(vn_multi_synthesis, constant_outputs_share_a_line) {
    // One code-stream component, three outputs: the two without a source
    // are constant lines of equal width and offset, shared.
    vn_fake_multi_tile t;
    t.comps = {rev(8, y_of)};
    t.outs = {out(8), out(8), out(8)};
    // One stage maps the single component to three outputs, but the block lists only input 0.
    // Outputs 1 and 2 therefore have no source and become constant lines carrying the offset 128.
    vn_fake_stage s;
    s.inputs = 1;
    s.outputs = 3;
    s.stage_input_indices = {0};
    vn_fake_block b;
    b.in_pos = {0};
    b.out_pos = {0, 1, 2};
    b.int_offsets = {128, 128, 128};
    b.float_offsets = {128, 128, 128};
    s.blocks.push_back(b);
    t.stages.push_back(s);
    auto e = vn_multi_synthesis::create(t, false, false, false, 1);
    // Constant outputs with equal width and offset share one entry, so both indices return the
    // same pointer.
    EXPECT_EQ(e->output_entry(1), e->output_entry(2));
    vn_multi_line* l = e->get_output_line(1);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->is_constant);
    // 128 on an unsigned 8-bit output is mid-grey: 0 once centred.
    EXPECT_NEAR(vn_fake_line_value(l->buf(), 2), 0.0, 1e-3);
    // Asking for output 2 again returns the same shared constant line, not a new one.
    EXPECT_EQ(e->get_output_line(2), l);
}

namespace {

// Three reversible components through one block of a stage to three
// unsigned 8-bit outputs with the given offsets.
vn_fake_multi_tile one_block(const vn_fake_block& b, bool reversible_comps = true) {
    // Sample ranges are -30..29, -25..24 and -20..19. The irreversible variants divide by 256 so
    // that values are in normalised units, which the run lambda later scales back by 256.
    vn_fake_multi_tile t;
    auto f0 = [](int32_t y, int32_t x) { return double((y * 31 + x * 7) % 60 - 30); };
    auto f1 = [](int32_t y, int32_t x) { return double((y * 5 + x * 19) % 50 - 25); };
    auto f2 = [](int32_t y, int32_t x) { return double((y * 13 + x * 3) % 40 - 20); };
    if (reversible_comps)
        t.comps = {rev(8, f0), rev(8, f1), rev(8, f2)};
    else
        t.comps = {irr(8, [=](int32_t y, int32_t x) { return f0(y, x) / 256; }),
                   irr(8, [=](int32_t y, int32_t x) { return f1(y, x) / 256; }),
                   irr(8, [=](int32_t y, int32_t x) { return f2(y, x) / 256; })};
    t.outs = {out(8), out(8), out(8)};
    vn_fake_stage s;
    s.inputs = s.outputs = 3;
    s.stage_input_indices = {0, 1, 2};
    s.blocks.push_back(b);
    t.stages.push_back(s);
    return t;
}

}  // namespace

TEST(vn_multi_synthesis, transform_stages_match_a_direct_model) {
    // Rows are taken output by output, in turn, as the stripe decompressor does.
    auto run = [](vn_fake_multi_tile& t, bool force32, auto expect, double tol) {
        // Stripes of 1 row, with the colour transform applied and keep16 off.
        auto e = vn_multi_synthesis::create(t, force32, false, false, 1);
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t k = 0; k < 3; ++k) {
                vn_multi_line* l = e->get_output_line(k);
                ASSERT_NE(l, nullptr) << row << " " << k;
                for (int32_t x = 0; x < 5; ++x) {
                    // Outputs are centred; scale to 8-bit sample units.
                    const double v = l->buf().holds_integers() ? vn_fake_line_value(l->buf(), x)
                                                               : vn_fake_line_value(l->buf(), x) * 256;
                    EXPECT_NEAR(v, expect(t, row, x, k), tol) << row << " " << x << " " << k;
                }
            }
    };
    auto c = [](vn_fake_multi_tile& t, int32_t i, int32_t y, int32_t x) { return t.comps[size_t(i)].value(y, x); };

    // Irreversible matrix with offsets (in sample units, like the stream's).
    vn_fake_block m;
    m.kind = vn_fake_block::matrix;
    m.in_pos = {0, 1, 2};
    m.out_pos = {0, 1, 2};
    // Row-major 3 by 3: output k takes coefficient k*3 + j times component j. The model subtracts
    // 128 from each offset because the unsigned 8-bit outputs are centred. For k = 1 the offset of
    // 100 starts the sum at -28.
    m.matrix_coefs = {1.0f, 0.0f, 1.402f, 1.0f, -0.344136f, -0.714136f, 1.0f, 1.772f, 0.0f};
    m.float_offsets = {128, 100, 128};
    for (bool force32 : {false, true}) {
        auto t = one_block(m);
        run(t, force32,
            [&](vn_fake_multi_tile& tt, int32_t y, int32_t x, int32_t k) {
                double s = m.float_offsets[size_t(k)] - 128;
                for (int32_t j = 0; j < 3; ++j)
                    s += m.matrix_coefs[size_t(k * 3 + j)] * c(tt, j, y, x);
                return s;
            },
            force32 ? 1e-3 : 0.6);
    }

    // Reversible decorrelation (the RCT as three update steps plus a final
    // one), exact.
    vn_fake_block r;
    r.kind = vn_fake_block::rxform;
    r.in_pos = {0, 1, 2};
    r.out_pos = {0, 1, 2};
    r.active = {0, 1, 2};
    // Rows i, columns a (4 steps): step a updates component 2 - (a mod 3).
    r.int_coefs = {2, 0, 1, 1,   // row 0
                   -1, 4, 0, 0,  // row 1
                   1, 1, 1, 1};  // row 2
    // Offsets of 128 cancel the unsigned 8-bit output level, which is why the model returns v[k]
    // with no offset.
    r.int_offsets = {128, 128, 128};
    {
        auto t = one_block(r);
        auto model = [&](vn_fake_multi_tile& tt, int32_t y, int32_t x, int32_t k) {
            int64_t v[3] = {int64_t(c(tt, 0, y, x)), int64_t(c(tt, 1, y, x)), int64_t(c(tt, 2, y, x))};
            for (int a = 0; a <= 3; ++a) {
                const int t3 = 2 - (a % 3);
                int64_t d = r.int_coefs[size_t(t3 * 4 + a)];
                bool reversed = false;
                // Only the last step may carry a negative divisor. Its magnitude is then used, and
                // the result becomes the sum minus the old value instead of the old value minus
                // the sum.
                if (a == 3 && d < 0) {
                    d = -d;
                    reversed = true;
                }
                const int D = __builtin_ctzll(uint64_t(d));
                int64_t acc = d >> 1;
                for (int i = 0; i < 3; ++i)
                    if (i != t3)
                        acc += int64_t(r.int_coefs[size_t(i * 4 + a)]) * v[i];
                v[t3] = reversed ? (acc >> D) - v[t3] : v[t3] - (acc >> D);
            }
            return double(v[k]);
        };
        // Reversible arithmetic has to match exactly, hence the tolerance of 0.
        run(t, false, model, 0.0);
    }

    // Reversible dependency, exact; irreversible dependency within
    // fixed-point rounding.
    vn_fake_block d;
    d.kind = vn_fake_block::dependency;
    d.in_pos = {0, 1, 2};
    d.out_pos = {0, 1, 2};
    d.active = {0, 1, 2};
    d.reversible = true;
    // The strictly lower triangle is stored row by row, with each row's divisor after its
    // multipliers. Row 1 gives v1 += (3 v0 + 1) >> 1, with 1 being half of divisor 2. Row 2 gives
    // v2 += (-v0 + v1 + 2) >> 2.
    d.int_coefs = {3, 2, -1, 1, 4};  // row 1: 3 | 2; row 2: -1 1 | 4
    // A dependency block's own offsets carry the level of unsigned outputs.
    d.dep_int_offsets = {133, 121, 130};
    {
        auto t = one_block(d);
        run(t, false,
            [&](vn_fake_multi_tile& tt, int32_t y, int32_t x, int32_t k) {
                int64_t v[3];
                for (int i = 0; i < 3; ++i)
                    v[i] = int64_t(c(tt, i, y, x)) + d.dep_int_offsets[size_t(i)];
                v[1] += (3 * v[0] + 1) >> 1;
                v[2] += (-v[0] + v[1] + 2) >> 2;
                // The dependency offsets are added to the inputs before the updates, and the
                // output level of 128 is removed afterwards.
                return double(v[k] - 128);
            },
            0.0);
    }
    d.reversible = false;
    // The irreversible form uses float multipliers in the same triangle layout with no divisors.
    // The components are made irreversible and rescaled by 256 in the model.
    d.dep_float_coefs = {0.5f, -0.25f, 0.75f};
    d.dep_float_offsets = {132, 122, 129};
    for (bool force32 : {false, true}) {
        auto t = one_block(d, false);
        run(t, force32,
            [&](vn_fake_multi_tile& tt, int32_t y, int32_t x, int32_t k) {
                double v[3];
                for (int i = 0; i < 3; ++i)
                    v[i] = c(tt, i, y, x) * 256 + d.dep_float_offsets[size_t(i)];
                v[1] += 0.5 * v[0];
                v[2] += -0.25 * v[0] + 0.75 * v[1];
                return v[k] - 128;
            },
            force32 ? 1e-3 : 0.6);
    }
}

// Each case spoils an otherwise valid one-block reversible tile, and create must fail with text
// containing the given phrase.
TEST(vn_multi_synthesis, network_errors) {
    struct error_case {
        const char* name;
        std::function<void(vn_fake_multi_tile&)> spoil;
        const char* error;
    };
    vn_fake_block r;
    r.kind = vn_fake_block::rxform;
    r.in_pos = {0, 1, 2};
    r.out_pos = {0, 1, 2};
    r.active = {0, 1, 2};
    // The same 3 by 4 update table as in the model test. Entry 11 is row 2, column 3: the last
    // step's divisor.
    r.int_coefs = {2, 0, 1, 1, -1, 4, 0, 0, 1, 1, 1, 1};
    const error_case cases[] = {
        {"reversible block over irreversible samples",
         [](vn_fake_multi_tile& t) {
             // The block stays reversible while every component it reads becomes irreversible.
             for (auto& c : t.comps)
                 c.reversible = false;
         },
         "treated as reversible, where other steps"},
        {"block inputs of different sizes", [](vn_fake_multi_tile& t) { t.comps[1].cols = 7; }, "incompatible dimensions"},
        {"output sizes differ from the block's",
         [](vn_fake_multi_tile& t) { t.outs[2].rows = 9; }, "incompatible dimensions"},
        {"divisor of 3", [](vn_fake_multi_tile& t) { t.stages[0].blocks[0].int_coefs[11] = 3; },
         "The offending divisor is 3."},
        {"matrix of the wrong size",
         [](vn_fake_multi_tile& t) {
             // A 3 by 3 matrix block given only 2 coefficients.
             t.stages[0].blocks[0].kind = vn_fake_block::matrix;
             t.stages[0].blocks[0].matrix_coefs = {1, 2};
         },
         "inconsistent"},
        {"non-finite coefficient",
         [](vn_fake_multi_tile& t) {
             t.stages[0].blocks[0].kind = vn_fake_block::matrix;
             t.stages[0].blocks[0].matrix_coefs.assign(9, NAN);
         },
         "must be finite"},
        {"stage yields fewer outputs than the code-stream has", [](vn_fake_multi_tile& t) { t.outs.push_back(out(8)); },
         "do not yield"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = one_block(r);
        c.spoil(t);
        const std::string err = vnu_error_text([&] { vn_multi_synthesis::create(t, false, false, false, 1); });
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // Precision conflict of a null block between a component and its output.
    auto t = vn_fake_multi_tile::plain({rev(8, y_of)}, {out(10)});
    // With no stages, the 8-bit component feeds the 10-bit output directly, so their precisions
    // conflict.
    const std::string err = vnu_error_text([&] { vn_multi_synthesis::create(t, false, false, false, 1); });
    EXPECT_NE(err.find("different bit-depth (Sprecision)"), std::string::npos) << err;
}

namespace {

// Inverse 5/3 of ISO/IEC 15444-1 Annex F on one signal [i0, i1), with
// whole-sample symmetric extension.
void inverse_53(std::vector<int64_t>& y, int64_t i0, int64_t i1) {
    // A one-sample signal keeps a low sample unchanged and halves a lone high sample at an odd
    // index. Returning here also stops the mirroring loop below from bouncing forever when i0 ==
    // i1 - 1.
    if (i1 - i0 == 1) {
        if (i0 & 1)
            y[0] >>= 1;
        return;
    }
    // Mirrors out-of-range indices about i0 and i1 - 1 until they land inside. For [0, 3), at(-1)
    // and at(3) both read index 1. It reads through y, so after the first swap it sees the updated
    // even samples.
    auto at = [&](int64_t i) {
        while (i < i0 || i >= i1)
            i = i < i0 ? 2 * i0 - i : 2 * (i1 - 1) - i;
        return y[size_t(i - i0)];
    };
    std::vector<int64_t> x(y);
    // Even positions are the low band and take the first lifting step. Their neighbours are odd
    // samples, which this pass leaves untouched.
    for (int64_t n = i0; n < i1; ++n)
        if (!(n & 1))
            x[size_t(n - i0)] = y[size_t(n - i0)] - ((at(n - 1) + at(n + 1) + 2) >> 2);
    y.swap(x);
    std::vector<int64_t> z(y);
    // Odd positions then add half the sum of their updated even neighbours.
    for (int64_t n = i0; n < i1; ++n)
        if (n & 1)
            z[size_t(n - i0)] = y[size_t(n - i0)] + ((at(n - 1) + at(n + 1)) >> 1);
    y.swap(z);
}

// Multi-level inverse: inputs hold the coarsest low band, then the high
// bands from the coarsest level to the finest, each in position order.
std::vector<int64_t> inverse_53_levels(const std::vector<int64_t>& in, int64_t c0, int64_t c1, int32_t levels) {
    // Each level halves the index range with rounding up. Example: origin 3 with 7 components and
    // 2 levels gives [3, 10), then [2, 5), leaving [1, 3) for the low band. That takes 2 low
    // inputs plus 1 and 4 high inputs, 7 in all.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (int32_t l = 0; l < levels; ++l) {
        ranges.push_back({c0, c1});
        c0 = (c0 + 1) >> 1;
        c1 = (c1 + 1) >> 1;
    }
    size_t next = 0;
    std::vector<int64_t> low;
    for (int64_t m = c0; m < c1; ++m)
        low.push_back(in[next++]);
    for (int32_t l = levels - 1; l >= 0; --l) {
        const auto [a, b] = ranges[size_t(l)];
        std::vector<int64_t> y(size_t(b - a));
        size_t li = 0;
        for (int64_t p = a; p < b; ++p)
            y[size_t(p - a)] = (p & 1) ? in[next++] : low[li++];
        inverse_53(y, a, b);
        low = y;
    }
    return low;
}

}  // namespace

TEST(vn_multi_synthesis, wavelet_blocks_invert_the_component_transform) {
    struct dwt_case {
        int32_t n, levels;
        int64_t origin;
    };
    // The cases cover odd and even counts, odd origins, a single component at an odd origin, and
    // more levels than the range can halve.
    const dwt_case cases[] = {{7, 2, 0}, {7, 2, 3}, {8, 3, 1}, {5, 1, 0}, {1, 1, 1}, {6, 4, 5}};
    for (const dwt_case& dc : cases) {
        SCOPED_TRACE(std::to_string(dc.n) + " components, " + std::to_string(dc.levels) + " levels, origin " +
                     std::to_string(dc.origin));
        vn_fake_multi_tile t;
        vn_fake_stage s;
        s.inputs = s.outputs = dc.n;
        vn_fake_block b;
        b.kind = vn_fake_block::dwt;
        vn_multi_dwt_desc& d = b.dwt_desc;
        d.reversible = true;
        d.levels = dc.levels;
        d.range_start = dc.origin;
        d.range_end = dc.origin + dc.n;
        d.symmetric = d.symmetric_extension = true;
        d.steps = {{2, 0, 1, 1}, {2, -1, 2, 2}};
        d.coefficients = {-0.5f, -0.5f, 0.25f, 0.25f};
        for (int32_t i = 0; i < dc.n; ++i) {
            s.stage_input_indices.push_back(i);
            b.in_pos.push_back(i);
            b.out_pos.push_back(i);
            d.active_inputs.push_back(i);
            d.active_outputs.push_back(i);
            b.int_offsets.push_back(128);
            b.float_offsets.push_back(128);
            // 10-bit components with values -200..199 feed 8-bit outputs. The offsets of 128
            // cancel the output level, so integer results are compared directly.
            t.comps.push_back(rev(10, [i](int32_t y, int32_t x) { return double((y * 29 + x * 7 + i * 61) % 400 - 200); }));
            t.outs.push_back(out(8));
        }
        s.blocks.push_back(b);
        t.stages.push_back(s);
        auto e = vn_multi_synthesis::create(t, false, false, false, 1);
        // For each row, all outputs are read first, then each column of component values is run
        // through the reference and compared output by output.
        for (int32_t row = 0; row < 4; ++row) {
            std::vector<std::vector<int64_t>> got(size_t(dc.n));
            for (int32_t k = 0; k < dc.n; ++k) {
                vn_multi_line* l = e->get_output_line(k);
                ASSERT_NE(l, nullptr);
                for (int32_t x = 0; x < 5; ++x)
                    got[size_t(k)].push_back(int64_t(vn_fake_line_value(l->buf(), x)));
            }
            for (int32_t x = 0; x < 5; ++x) {
                std::vector<int64_t> in;
                for (int32_t i = 0; i < dc.n; ++i)
                    in.push_back(int64_t(t.comps[size_t(i)].value(row, x)));
                const auto want = inverse_53_levels(in, dc.origin, dc.origin + dc.n, dc.levels);
                for (int32_t k = 0; k < dc.n; ++k)
                    ASSERT_EQ(got[size_t(k)][size_t(x)], want[size_t(k)]) << "row " << row << " x " << x << " out " << k;
            }
        }
    }
}

TEST(vn_multi_synthesis, wavelet_block_outputs_of_different_depths_fail) {
    vn_fake_multi_tile t;
    vn_fake_stage s;
    s.inputs = s.outputs = 2;
    s.stage_input_indices = {0, 1};
    vn_fake_block b;
    b.kind = vn_fake_block::dwt;
    b.in_pos = b.out_pos = {0, 1};
    b.dwt_desc.levels = 1;
    b.dwt_desc.range_end = 2;
    b.dwt_desc.symmetric = b.dwt_desc.symmetric_extension = true;
    b.dwt_desc.steps = {{2, 0, 0, 0}, {2, -1, 0, 0}};
    b.dwt_desc.coefficients = {-0.5f, -0.5f, 0.25f, 0.25f};
    b.dwt_desc.active_inputs = b.dwt_desc.active_outputs = {0, 1};
    s.blocks.push_back(b);
    t.stages.push_back(s);
    // The components have no value function, because only create is called and it must fail before
    // any sample is read.
    t.comps = {irr(8, nullptr), irr(8, nullptr)};
    // The block's two outputs are 8 and 10 bits deep, which a wavelet block rejects.
    t.outs = {out(8), out(10)};
    const std::string err = vnu_error_text([&] { vn_multi_synthesis::create(t, false, false, false, 1); });
    EXPECT_NE(err.find("Inconsistent bit-depths"), std::string::npos) << err;
}
