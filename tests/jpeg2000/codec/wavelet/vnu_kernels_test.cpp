// vnu_kernels_test.cpp - wavelet kernels: the built-in 5/3 and 9/7 responses
// and gains, biorthogonality of every kernel's responses, exact 5/3 energy
// weights, caching, empty kernels, refusal of hostile step descriptions, and
// the built-in kernels' ATK segments giving exactly the built-in kernels.
#include "jpeg2000/codec/wavelet/vnu_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "jpeg2000/codec/wavelet/vn_kernel_lookup.h"
#include "support/jpeg2000/vnu_test_database.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Banner that every library error text starts with; expected messages are built as kE plus the
// message.
const std::string kE = "Vantle Core Error:\n";

// The returned pointer is read as centred on tap 0 and indexed from first to last, so first can be
// negative; half is fetched but unused. An unknown type gives null and so an empty map.
std::map<int, float> taps_of(const vnu_kernels& k, int type) {
    int32_t half = 0, first = 0, last = 0;
    const float* t = k.get_filter_taps(type, half, first, last);
    std::map<int, float> out;
    if (t)
        for (int i = first; i <= last; ++i)
            out[i] = t[i];
    return out;
}

// A kernel given as steps, each {first, coefficients...}.
struct step_spec {
    int32_t first;
    std::vector<float> coeffs;
    // downshift and rounding default to 0 and matter only for reversible steps.
    int32_t downshift = 0;
    int32_t rounding = 0;
};

// Flattens the specs into vn_kernel_step records ordered {length, first, downshift, rounding},
// with all coefficients concatenated in step order. The one symmetric flag fills both symmetry
// arguments.
void configure(vnu_kernels& k, const std::vector<step_spec>& spec, bool reversible = false,
               bool symmetric = false) {
    std::vector<vn_kernel_step> steps;
    std::vector<float> coeffs;
    for (const auto& s : spec) {
        steps.push_back({int32_t(s.coeffs.size()), s.first, s.downshift, s.rounding});
        coeffs.insert(coeffs.end(), s.coeffs.begin(), s.coeffs.end());
    }
    k.configure(int32_t(steps.size()), steps.data(), coeffs.data(), symmetric, symmetric, reversible);
}

TEST(VnuKernels, W5X3ResponsesAndGains) {
    vnu_kernels k;
    k.configure(VNU_KERNEL_W5X3, true);
    EXPECT_EQ(k.get_kernel_id(), VNU_KERNEL_W5X3);
    // Reversible 5/3 synthesis low-pass is the triangle 0.5, 1, 0.5, and analysis high-pass is its
    // modulated partner -0.5, 1, -0.5.
    EXPECT_EQ(taps_of(k, VNU_SYNTHESIS_LOW), (std::map<int, float>{{-1, 0.5f}, {0, 1}, {1, 0.5f}}));
    EXPECT_EQ(taps_of(k, VNU_SYNTHESIS_HIGH),
              (std::map<int, float>{{-2, -0.125f}, {-1, -0.25f}, {0, 0.75f}, {1, -0.25f}, {2, -0.125f}}));
    EXPECT_EQ(taps_of(k, VNU_ANALYSIS_LOW),
              (std::map<int, float>{{-2, -0.125f}, {-1, 0.25f}, {0, 0.75f}, {1, 0.25f}, {2, -0.125f}}));
    EXPECT_EQ(taps_of(k, VNU_ANALYSIS_HIGH), (std::map<int, float>{{-1, -0.5f}, {0, 1}, {1, -0.5f}}));
    EXPECT_EQ(k.get_low_gain(), 1.0f);
    EXPECT_EQ(k.get_high_gain(), 1.0f);
    // Two steps of 2 coefficients each: the first starts at offset 0 with downshift 1 and rounding
    // 1; the second starts at -1 with downshift 2 and rounding 2.
    EXPECT_EQ(k.get_steps()[0], (vn_kernel_step{2, 0, 1, 1}));
    EXPECT_EQ(k.get_steps()[1], (vn_kernel_step{2, -1, 2, 2}));
    int32_t h, f, l;
    // Filter type 4 lies outside the four responses, so no taps are returned.
    EXPECT_EQ(k.get_filter_taps(4, h, f, l), nullptr);

    vnu_kernels irr;
    irr.configure(VNU_KERNEL_W5X3, false);
    EXPECT_EQ(irr.get_low_gain(), 1.0f);
    // The irreversible 5/3 halves the high gain. Its high-pass synthesis taps are therefore twice
    // the reversible ones and its analysis taps half of them, while the low gain stays 1.
    EXPECT_EQ(irr.get_high_gain(), 0.5f);
    for (auto [i, v] : taps_of(k, VNU_SYNTHESIS_HIGH))
        EXPECT_EQ(taps_of(irr, VNU_SYNTHESIS_HIGH)[i], 2 * v);
    for (auto [i, v] : taps_of(k, VNU_ANALYSIS_HIGH))
        EXPECT_EQ(taps_of(irr, VNU_ANALYSIS_HIGH)[i], v / 2);
}

TEST(VnuKernels, W9X7GainsAndNormalisedTaps) {
    const double K = 1.230174104914001;
    vnu_kernels k;
    k.configure(VNU_KERNEL_W9X7, false);
    EXPECT_NEAR(k.get_low_gain(), 1 / K, 1e-6);
    EXPECT_NEAR(k.get_high_gain(), K / 2, 1e-6);
    // Analysis low-pass taps are checked as symmetric pairs t[i] and t[-i] for i = 0..4, which
    // makes 9 taps; the high-pass must have 7.
    const double expected[5] = {0.6029490182, 0.2668641184, -0.0782232665, -0.0168641184, 0.0267487574};
    auto t = taps_of(k, VNU_ANALYSIS_LOW);
    ASSERT_EQ(t.size(), 9u);
    for (int i = 0; i <= 4; ++i) {
        EXPECT_NEAR(t[i], expected[i], 1e-6) << i;
        EXPECT_NEAR(t[-i], expected[i], 1e-6) << -i;
    }
    EXPECT_EQ(taps_of(k, VNU_ANALYSIS_HIGH).size(), 7u);
    // A reversible 9/7 is refused, and so is the kernel id 2.
    EXPECT_EQ(vnu_error_text([&] { k.configure(VNU_KERNEL_W9X7, true); }),
              kE + "The W9X7 kernel may not be used for reversible compression!");
    EXPECT_EQ(vnu_error_text([&] { k.configure(2, false); }),
              kE + "Illegal DWT kernel ID used to construct a `vnu_kernels' object.");
}

// Kernels of many shapes, for the properties every kernel must have.
const std::vector<std::pair<const char*, std::function<void(vnu_kernels&)>>>& kernel_zoo() {
    // Built once as a static. Each entry pairs a trace name with a setup that covers built-ins,
    // empty kernels, mixed step lengths, odd first offsets and a reversible three-step kernel.
    static const std::vector<std::pair<const char*, std::function<void(vnu_kernels&)>>> zoo = {
        {"W5X3 reversible", [](vnu_kernels& k) { k.configure(VNU_KERNEL_W5X3, true); }},
        {"W5X3 irreversible", [](vnu_kernels& k) { k.configure(VNU_KERNEL_W5X3, false); }},
        {"W9X7", [](vnu_kernels& k) { k.configure(VNU_KERNEL_W9X7, false); }},
        {"no steps", [](vnu_kernels& k) { configure(k, {}); }},
        {"one empty step", [](vnu_kernels& k) { configure(k, {{0, {}}}); }},
        {"1, 3 and 2 taps",
         [](vnu_kernels& k) { configure(k, {{0, {-0.75f}}, {-1, {0.1f, 0.2f, 0.05f}}, {-1, {0.3f, -0.6f}}}); }},
        {"odd-first 13/7",
         [](vnu_kernels& k) {
             configure(k, {{-1, {0.0625f, -0.5625f, -0.5625f, 0.0625f}}, {-2, {-0.03125f, 0.28125f, 0.28125f, -0.03125f}}});
         }},
        {"three steps, reversible",
         [](vnu_kernels& k) { configure(k, {{0, {-0.5f, -0.5f}, 1, 1}, {-1, {0.25f, 0.25f}, 2, 2}, {0, {0.5f}, 1, 1}}, true); }},
    };
    return zoo;
}

// Taps outside a response count as zero, so the sums below can run over a fixed window.
double tap(const std::map<int, float>& t, int i) {
    auto it = t.find(i);
    return it == t.end() ? 0.0 : it->second;
}

// The analysis responses are filters (convolution form): the sample of a band
// at k is the sum over n of x[n] h[2k - n]. For symmetric kernels this is the
// same as the correlation form.
TEST(VnuKernels, ResponsesAreBiorthogonal) {
    // Checks the perfect-reconstruction conditions for each zoo kernel. The sum over n of h0[-n]
    // g0[n-2s] must be 1 at s = 0 and 0 at every other even shift, likewise for h1 and g1, and the
    // odd-shifted cross terms must vanish. For reversible 5/3 at s = 0 the sum is 0.25*0.5 +
    // 0.75*1 + 0.25*0.5 = 1.
    for (const auto& [name, make] : kernel_zoo()) {
        SCOPED_TRACE(name);
        vnu_kernels k;
        make(k);
        const auto h0 = taps_of(k, VNU_ANALYSIS_LOW), h1 = taps_of(k, VNU_ANALYSIS_HIGH);
        const auto g0 = taps_of(k, VNU_SYNTHESIS_LOW), g1 = taps_of(k, VNU_SYNTHESIS_HIGH);
        ASSERT_FALSE(h0.empty());
        ASSERT_FALSE(g0.empty());
        for (int s = -12; s <= 12; ++s) {
            double ll = 0, hh = 0, lh = 0, hl = 0;
            for (int n = -40; n <= 40; ++n) {
                ll += tap(h0, -n) * tap(g0, n - 2 * s);
                hh += tap(h1, -n) * tap(g1, n - 2 * s);
                lh += tap(h0, -n) * tap(g1, n - 2 * s - 1);
                hl += tap(h1, -n) * tap(g0, n - 2 * s - 1);
            }
            EXPECT_NEAR(ll, s == 0 ? 1.0 : 0.0, 1e-6) << s;
            EXPECT_NEAR(hh, s == 0 ? 1.0 : 0.0, 1e-6) << s;
            EXPECT_NEAR(lh, 0.0, 1e-6) << s;
            EXPECT_NEAR(hl, 0.0, 1e-6) << s;
        }
    }
}

TEST(VnuKernels, FiveThreeEnergyWeightsAreExact) {
    vnu_kernels k;
    k.configure(VNU_KERNEL_W5X3, true);
    const uint8_t high[] = {1}, low_high[] = {0, 1}, mixed[] = {1, 0, 1};
    // 5/3 energy weights are sums of squared synthesis taps. At depth 1 the low-pass gives 0.25 +
    // 1 + 0.25 = 1.5. The single high path {1} at depth 0 gives 2*0.015625 + 2*0.0625 + 0.5625 =
    // 0.71875.
    EXPECT_EQ(k.get_energy_weight(0, 0, nullptr), 1.0);
    EXPECT_EQ(k.get_energy_weight(1, 0, nullptr), 1.5);
    EXPECT_EQ(k.get_energy_weight(2, 0, nullptr), 2.75);
    EXPECT_EQ(k.get_energy_weight(0, 1, high), 0.71875);
    EXPECT_EQ(k.get_energy_weight(1, 1, high), 0.921875);
    // The test expects the path {0, 1} at depth 0 to weigh the same as the path {1} at depth 1.
    EXPECT_EQ(k.get_energy_weight(0, 2, low_high), k.get_energy_weight(1, 1, high));
    for (int m : {0, 1, 3}) {
        const uint8_t* p = m == 1 ? high : mixed;
        vnu_kernels fresh;
        fresh.configure(VNU_KERNEL_W5X3, true);
        // Fresh objects keep cached values out of the comparison. The weights must grow fourfold
        // per two levels, and 32-fold from depth 4 to depth 9.
        EXPECT_EQ(fresh.get_energy_weight(6, m, p), 4 * fresh.get_energy_weight(4, m, p)) << m;
        EXPECT_EQ(fresh.get_energy_weight(9, m, p), 32 * fresh.get_energy_weight(4, m, p)) << m;
    }
    EXPECT_EQ(k.get_stability_gain(0, 0, nullptr), 1.0);
}

TEST(VnuKernels, CachedAnswersEqualFreshOnes) {
    // Depths repeat and arrive out of order, and the loop runs two rounds, so the warm object
    // answers many queries after earlier ones. Each answer must match an object that has never
    // been asked anything.
    const uint8_t paths[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 0}};
    for (int id : {VNU_KERNEL_W5X3, VNU_KERNEL_W9X7}) {
        vnu_kernels warm;
        warm.configure(id, id == VNU_KERNEL_W5X3);
        for (int round = 0; round < 2; ++round)
            for (int d : {0, 3, 1, 4, 2, 7, 0})
                for (int m = 0; m <= 3; ++m)
                    for (const auto& p : paths) {
                        vnu_kernels fresh;
                        fresh.configure(id, id == VNU_KERNEL_W5X3);
                        EXPECT_EQ(warm.get_energy_weight(d, m, p), fresh.get_energy_weight(d, m, p));
                        // A second fresh object keeps the stability gain from being computed after
                        // an energy-weight query on the same object.
                        vnu_kernels fresh2;
                        fresh2.configure(id, id == VNU_KERNEL_W5X3);
                        EXPECT_EQ(warm.get_stability_gain(d, m, p), fresh2.get_stability_gain(d, m, p))
                            << id << " " << d << " " << m;
                    }
    }
}

// Zero steps and a single zero-length step must both act as the identity: unit taps, unit gains,
// unit weights.
TEST(VnuKernels, EmptyKernelsConfigure) {
    for (int empty_step = 0; empty_step < 2; ++empty_step) {
        vnu_kernels k;
        if (empty_step)
            configure(k, {{0, {}}});
        else
            configure(k, {});
        // The empty step still counts as a step.
        EXPECT_EQ(k.get_num_steps(), empty_step);
        EXPECT_EQ(k.get_low_gain(), 1.0f);
        EXPECT_EQ(k.get_high_gain(), 1.0f);
        EXPECT_EQ(taps_of(k, VNU_SYNTHESIS_LOW), (std::map<int, float>{{0, 1.0f}}));
        EXPECT_EQ(taps_of(k, VNU_ANALYSIS_HIGH), (std::map<int, float>{{0, 1.0f}}));
        EXPECT_EQ(k.get_energy_weight(3, 0, nullptr), 1.0);
        double lo, hi;
        k.get_stability_gains(2, 0, nullptr, lo, hi);
        EXPECT_EQ(lo, 1.0);
        EXPECT_EQ(hi, 1.0);
    }
}

// Coefficients are stored tap-major: one row per tap position with one column per step,
// zero-padded to the longest step. With 3 steps of lengths 1, 3 and 2, the row for tap 1 is 0,
// 0.2, -0.6.
TEST(VnuKernels, StepsOfDifferentLengthsAreLaidOutByTap) {
    vnu_kernels k;
    configure(k, {{0, {-0.75f}}, {-1, {0.1f, 0.2f, 0.05f}}, {-1, {0.3f, -0.6f}}});
    EXPECT_EQ(k.get_max_step_length(), 3);
    const std::vector<float> layout(k.get_coefficients(), k.get_coefficients() + 9);
    EXPECT_EQ(layout, (std::vector<float>{-0.75f, 0.1f, 0.3f, 0, 0.2f, -0.6f, 0, 0.05f, 0}));
}

TEST(VnuKernels, HostileStepsAreRefused) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct hostile {
        const char* name;
        std::vector<step_spec> steps;
        bool reversible;
        const char* error;  // start of the message after the banner
    };
    const char* kNorm = "Illegal wavelet kernel: the analysis filters of its lifting steps have a DC";
    const char* kLarge = "Illegal wavelet kernel: a lifting coefficient is too large";
    const std::vector<hostile> cases = {
        {"DC gain 0", {{0, {0.0f}}, {0, {-1.0f}}}, false, kNorm},
        {"Nyquist gain 0", {{0, {1.0f}}}, false, kNorm},
        {"infinite coefficient", {{0, {inf, 1}}}, false, "Illegal wavelet kernel: a lifting coefficient is not a finite"},
        {"NaN coefficient", {{0, {nan}}}, false, "Illegal wavelet kernel: a lifting coefficient is not a finite"},
        {"fixed point needs a negative shift", {{0, {33000.0f}}}, false, kLarge},
        {"reversible coefficient beyond 16 bits", {{0, {70000.0f}, 0, 0}}, true, kLarge},
        {"reversible downshift 25", {{0, {-0.5f}, 25, 0}}, true, "Illegal wavelet kernel: reversible lifting steps need"},
        {"reach past 255", {{-300, {0.5f, 0.5f}}}, false, "Illegal wavelet kernel: a lifting step reaches past 255"},
        {"long responses", {{-60, {0.5f}}}, false, "Illegal wavelet kernel: its impulse responses reach more than 100"},
    };
    for (const auto& c : cases) {
        vnu_kernels k;
        const std::string text = vnu_error_text([&] { configure(k, c.steps, c.reversible); });
        // rfind with position 0 tests that the error text starts with the banner plus the expected
        // prefix.
        EXPECT_EQ(text.rfind(kE + c.error, 0), 0u) << c.name << ": " << text;
    }
    // Reversible kernels need no normalisation, so a zero DC gain is no error there.
    vnu_kernels rev;
    // With the reversible flag, the same zero-DC steps are accepted.
    EXPECT_EQ(vnu_error_text([&] { configure(rev, {{0, {0.0f}, 0, 0}, {0, {-1.0f}, 0, 0}}, true); }), "<no error>");
    // Coefficients just inside the fixed-point range are kept.
    EXPECT_EQ(vnu_error_text([&] { configure(rev, {{0, {32000.0f}}, {0, {0.5f}}}); }), "<no error>");
}

TEST(VnuKernels, GainsOfAcceptedKernelsStayFinite) {
    // Many amplifying steps: either refused, or every gain query answers a
    // finite number (normalisation loops halve such numbers until small).
    for (float c : {3.0f, 300.0f, 30000.0f}) {
        for (int n : {2, 8, 40, 200}) {
            std::vector<step_spec> steps;
            // Steps alternate between -c and c, so the steps pile up gain as n grows.
            for (int s = 0; s < n; ++s)
                steps.push_back({0, {(s & 1) ? c : -c}});
            vnu_kernels k;
            const std::string text = vnu_error_text([&] {
                configure(k, steps);
                const uint8_t path[4] = {1, 0, 1, 1};
                for (int d = 0; d <= 5; ++d)
                    for (int m = 0; m <= 4; ++m) {
                        double lo, hi;
                        const double* g = k.get_stability_gains(d, m, path, lo, hi);
                        // An ASSERT inside the lambda returns only from the lambda, ending the
                        // queries for this kernel. The text it leaves is then judged below.
                        ASSERT_TRUE(std::isfinite(lo) && std::isfinite(hi));
                        for (int s = 0; s < n; ++s)
                            ASSERT_TRUE(std::isfinite(g[s]));
                        ASSERT_TRUE(std::isfinite(k.get_stability_gain(d, m, path)));
                        ASSERT_TRUE(std::isfinite(k.get_energy_weight(d, m, path)));
                    }
            });
            // Refusal is accepted only when it carries the illegal-kernel banner; any other error
            // fails the test.
            EXPECT_TRUE(text == "<no error>" || text.rfind(kE + "Illegal wavelet kernel", 0) == 0) << text;
        }
    }
}

// Everything a kernel answers, for exact comparison.
struct kernel_answers {
    // Snapshot of every answer a kernel gives, so that two kernels can be compared field by field
    // with exact equality.
    bool reversible, symmetric, extension;
    std::vector<vn_kernel_step> steps;
    std::vector<float> coefficients;
    float low, high;
    std::map<int, float> taps[4];
    std::vector<double> weights, gains;

    // The coefficient table is read as num_steps times max_step_length floats, which is the
    // tap-major layout. For each depth, count and path, gains collects the single gain, then lo
    // and hi, then one gain per step.
    explicit kernel_answers(vnu_kernels& k)
        : reversible(k.is_reversible()), symmetric(k.is_symmetric()), extension(k.has_symmetric_extension()),
          steps(k.get_steps(), k.get_steps() + k.get_num_steps()),
          coefficients(k.get_coefficients(),
                       k.get_coefficients() + size_t(k.get_num_steps()) * size_t(k.get_max_step_length())),
          low(k.get_low_gain()), high(k.get_high_gain()) {
        for (int t = 0; t < 4; ++t)
            taps[t] = taps_of(k, t);
        const uint8_t paths[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}};
        for (int d = 0; d <= 5; ++d)
            for (int m = 0; m <= 3; ++m)
                for (const auto& p : paths) {
                    weights.push_back(k.get_energy_weight(d, m, p));
                    gains.push_back(k.get_stability_gain(d, m, p));
                    double lo, hi;
                    const double* g = k.get_stability_gains(d, m, p, lo, hi);
                    gains.insert(gains.end(), {lo, hi});
                    gains.insert(gains.end(), g, g + k.get_num_steps());
                }
    }
    // Taps are compared first because they are held in a plain array of maps.
    bool operator==(const kernel_answers& o) const {
        for (int t = 0; t < 4; ++t)
            if (taps[t] != o.taps[t])
                return false;
        return reversible == o.reversible && symmetric == o.symmetric && extension == o.extension &&
               steps == o.steps && coefficients == o.coefficients && low == o.low && high == o.high &&
               weights == o.weights && gains == o.gains;
    }
};

// ATK segments describing 5/3 under index 2 and 9/7 under index 3 go into a test database. Kernels
// configured from them, looked up with tile -1 and with tile 1, must answer exactly as the
// built-ins do, except that their id is the ATK id.
TEST(VnuKernels, AtkSegmentsOfTheBuiltInKernelsEqualThem) {
    vnu_test_database db(1, 2);
    ASSERT_TRUE(db.dispatch(VN_MARKER_ATK, vnu_atk_w5x3(2)));
    ASSERT_TRUE(db.dispatch(VN_MARKER_ATK, vnu_atk_w9x7(3)));
    db.finalize();
    for (int id : {VNU_KERNEL_W5X3, VNU_KERNEL_W9X7}) {
        SCOPED_TRACE(id);
        vnu_kernels builtin;
        builtin.configure(id, id == VNU_KERNEL_W5X3);
        const kernel_answers expected(builtin);
        for (int32_t tile : {-1, 1}) {
            vnu_kernels from_atk;
            vn_configure_kernels(from_atk, vn_lookup_kernel(VNU_KERNEL_ATK, id == VNU_KERNEL_W5X3 ? 2 : 3,
                                                            db.root.get(), tile));
            EXPECT_EQ(from_atk.get_kernel_id(), VNU_KERNEL_ATK);
            EXPECT_TRUE(kernel_answers(from_atk) == expected);
        }
        vnu_kernels looked_up;
        // Looking up a built-in id needs no database and must also reproduce the built-in answers.
        vn_configure_kernels(looked_up, vn_lookup_kernel(id, 0, nullptr, -1));
        EXPECT_TRUE(kernel_answers(looked_up) == expected);
    }
}

TEST(VnuKernels, LookupOfBuiltInsAndMissingKernels) {
    const vn_kernel_description d = vn_lookup_kernel(VNU_KERNEL_W5X3, 0, nullptr, -1);
    EXPECT_TRUE(d.reversible);
    EXPECT_TRUE(d.symmetric && d.symmetric_extension);
    // 5/3 lifting is -0.5 at offset 0 then 0.25 at offset -1. 9/7 has four two-tap steps with no
    // downshift or rounding.
    EXPECT_EQ(d.steps, (std::vector<vn_kernel_step>{{2, 0, 1, 1}, {2, -1, 2, 2}}));
    EXPECT_EQ(d.coefficients, (std::vector<float>{-0.5f, -0.5f, 0.25f, 0.25f}));
    const vn_kernel_description n = vn_lookup_kernel(VNU_KERNEL_W9X7, 0, nullptr, -1);
    EXPECT_FALSE(n.reversible);
    EXPECT_EQ(n.steps, (std::vector<vn_kernel_step>{{2, 0, 0, 0}, {2, -1, 0, 0}, {2, 0, 0, 0}, {2, -1, 0, 0}}));

    vnu_test_database db(1, 2);
    // This ATK segment is dispatched with the extra argument 1. The test expects index 5 to
    // resolve only for tile 1 and not for tile 0 or -1, and index 1 to be missing even for tile 1.
    ASSERT_TRUE(db.dispatch(VN_MARKER_ATK, vnu_atk_w5x3(5), 1));
    db.finalize();
    const std::string missing =
        kE + "Unable to find ATK marker segment referenced from within an COD/COC or MCC marker segment.";
    EXPECT_EQ(vnu_error_text([&] { vn_lookup_kernel(VNU_KERNEL_ATK, 5, db.root.get(), 0); }), missing);
    EXPECT_EQ(vnu_error_text([&] { vn_lookup_kernel(VNU_KERNEL_ATK, 5, db.root.get(), -1); }), missing);
    EXPECT_EQ(vnu_error_text([&] { vn_lookup_kernel(VNU_KERNEL_ATK, 1, db.root.get(), 1); }), missing);
    EXPECT_EQ(vn_lookup_kernel(VNU_KERNEL_ATK, 5, db.root.get(), 1).steps.size(), 2u);
    // The kernel id 7 is refused before any ATK lookup.
    EXPECT_EQ(vnu_error_text([&] { vn_lookup_kernel(7, 0, db.root.get(), 1); }),
              kE + "Illegal DWT kernel ID used to construct a `vnu_kernels' object.");
}

}  // namespace
