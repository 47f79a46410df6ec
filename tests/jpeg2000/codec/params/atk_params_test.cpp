// ATK segments: lifting steps and coefficients of the 5/3 and 9/7 kernels in
// their symmetric and explicit forms, finalisation checks and malformed
// segments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/atk_params.h"
#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Builds ATK marker segment bodies byte by byte, reads them into a parameter database rooted at a
// SIZ object, and checks the lifting steps, coefficients and flags that finalisation derives from
// them. put writes big-endian integers, put_value writes one kernel value in the width chosen by
// the word's coefficient-type bits, and atk lays out a whole segment from a word, a step list and
// a scale. atk_fixture dispatches a fixed SIZ segment, finalises it and links the clusters before
// any ATK segment arrives. steps_of and coeffs_of read Ksteps and Kcoeffs back until the first
// missing record. The tests cover both kernels in compact and explicit forms, tile placement,
// parity-driven empty steps, refused segments and attribute-by-attribute finalisation.
const std::string kE = "Vantle Core Error:\n";

// Writes the n lowest bytes of v, most significant first. For v = 0x1234 and n = 2 it pushes 0x12
// then 0x34; n = 0 writes nothing because s starts at -8.
void put(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int s = 8 * (n - 1); s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// Coefficient type codes sit in the two bits masked by 0x0300. kInt8 is zero, so a word with no
// type ORed in is read as 8-bit.
constexpr uint16_t kInt8 = 0x0000, kInt16 = 0x0100, kSingle = 0x0200, kDouble = 0x0300;
// As atk() uses them: kSym drops the per-step offset byte, and kRev drops the scale and adds a
// downshift byte and a rounding value per step. kParity and kSymExt are only carried in the word
// for the reader.
constexpr uint16_t kSym = 0x0800, kRev = 0x1000, kParity = 0x2000, kSymExt = 0x4000;

// In atk(), ns is written as a signed byte only without kSym, ds as one byte and rs as a typed
// value only with kRev, and coeffs as a count byte followed by typed values.
struct step {
    int ns, ds, rs;
    std::vector<double> coeffs;
};

// Integer types truncate through a signed cast, so -1 becomes 0xFF or 0xFFFF. Floats go out as
// their raw IEEE bits, big-endian, copied with memcpy to avoid aliasing.
void put_value(std::vector<uint8_t>& b, uint16_t word, double v) {
    switch (word & 0x0300) {
    case kInt8: put(b, uint8_t(int8_t(v)), 1); break;
    case kInt16: put(b, uint16_t(int16_t(v)), 2); break;
    case kSingle: {
        float f = float(v);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(b, bits, 4);
        break;
    }
    // After masking with 0x0300 only kDouble is left to reach this case.
    default: {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put(b, bits, 8);
    }
    }
}

// Steps are given in segment order: the highest step first.
std::vector<uint8_t> atk(uint16_t word, const std::vector<step>& steps, double scale = 1.0) {
    std::vector<uint8_t> b;
    put(b, word, 2);
    // Irreversible kernels carry a scale right after the word, stored in the coefficient type.
    if (!(word & kRev))
        put_value(b, word, scale);
    // The step count takes one byte, so at most 255 steps can be written.
    put(b, steps.size(), 1);
    for (const auto& s : steps) {
        if (!(word & kSym))
            put(b, uint8_t(int8_t(s.ns)), 1);
        if (word & kRev) {
            put(b, uint32_t(s.ds), 1);
            // The rounding offset is written in the coefficient type, so a 16-bit kernel spends
            // two bytes on it.
            put_value(b, word, s.rs);
        }
        // Each step's coefficient count is one byte. In symmetric form a step lists one
        // coefficient, and finalisation reads it back as two.
        put(b, s.coeffs.size(), 1);
        for (double c : s.coeffs)
            put_value(b, word, c);
    }
    return b;
}

// Each fixture owns its own database, so segments dispatched in one test never leak into another
// fixture.
struct atk_fixture {
    std::unique_ptr<siz_params> root = std::make_unique<siz_params>();
    atk_fixture() {
        std::vector<uint8_t> siz;
        // The SIZ body follows the standard layout: Rsiz, then image size, image offset, tile size
        // and tile offset as 4-byte values, then a 2-byte component count of 1 and that
        // component's three bytes. The 64x64 image with 32x64 tiles has two tiles, 0 and 1.
        put(siz, 0x8040, 2);
        for (uint32_t v : {64u, 64u, 0u, 0u, 32u, 64u, 0u, 0u})
            put(siz, v, 4);
        put(siz, 1, 2);
        siz.insert(siz.end(), {7, 1, 1});
        // Tile -1 means the main header.
        root->dispatch_marker_segment(VN_MARKER_SIZ, int32_t(siz.size()), siz.data(), -1, 0);
        // SIZ is finalised and the clusters linked before any ATK segment is dispatched to this
        // root.
        root->finalize(true);
        vnu_link_parameter_clusters(root.get());
    }
    // Returns whatever dispatch_marker_segment reports; KernelsLiveInTheirIndexAndTile expects
    // false for kernel index 1 and for a one-byte body.
    bool dispatch(const std::vector<uint8_t>& body, int32_t tile = -1) {
        return root->dispatch_marker_segment(VN_MARKER_ATK, int32_t(body.size()), body.data(), tile, 0);
    }
    // Looks up the ATK object for a tile, with component -1, by its instance index, which is the
    // low bits of the segment word.
    vnu_params* kernel(int index, int32_t tile = -1) {
        return root->find_cluster("ATK")->get_object(tile, -1, index, true);
    }
};

using step_records = std::vector<std::vector<int32_t>>;

// Stops at the first record whose field 0 is missing. Fields 1 to 3 must exist for every record
// found, or the expectation fails.
step_records steps_of(vnu_params* k) {
    step_records out;
    int32_t v;
    for (int32_t r = 0; k->get("Ksteps", r, 0, v, false, false); ++r) {
        std::vector<int32_t> rec{v};
        for (int f = 1; f < 4; ++f) {
            EXPECT_TRUE(k->get("Ksteps", r, f, v, false, false));
            rec.push_back(v);
        }
        out.push_back(rec);
    }
    return out;
}

// Only field 0 of each Kcoeffs record is read, as a float.
std::vector<float> coeffs_of(vnu_params* k) {
    std::vector<float> out;
    float f;
    for (int32_t r = 0; k->get("Kcoeffs", r, 0, f, false, false); ++r)
        out.push_back(f);
    return out;
}

// Kernel index 2, 16-bit values, symmetric, reversible, with symmetric extension.
const uint16_t k53Word = 2 | kInt16 | kSym | kRev | kSymExt;
// Written highest step first. Each step gives one coefficient, with its downshift and rounding
// offset.
const std::vector<step> k53Steps = {{0, 2, 2, {1}}, {0, 1, 1, {-1}}};

TEST(AtkParams, ReversibleFiveThreeReadsToItsLiftingSteps) {
    atk_fixture db;
    ASSERT_TRUE(db.dispatch(atk(k53Word, k53Steps)));
    db.root->finalize_all(-1, true);
    vnu_params* k = db.kernel(2);
    ASSERT_EQ(k->get_instance_idx(), 2);
    // Records come back lowest step first: count, offset, downshift, rounding. The segment's last
    // step (-1, downshift 1) becomes {2, 0, 1, 1}, and the first one becomes {2, -1, 2, 2}.
    EXPECT_EQ(steps_of(k), (step_records{{2, 0, 1, 1}, {2, -1, 2, 2}}));
    // Each value is divided by 2 to the step's downshift: -1 over 2^1 gives -0.5, and 1 over 2^2
    // gives 0.25. Each appears twice because symmetric steps are mirrored.
    EXPECT_EQ(coeffs_of(k), (std::vector<float>{-0.5f, -0.5f, 0.25f, 0.25f}));
    bool b = false;
    ASSERT_TRUE(k->get("Kreversible", 0, 0, b));
    EXPECT_TRUE(b);
    ASSERT_TRUE(k->get("Ksymmetric", 0, 0, b));
    EXPECT_TRUE(b);

    // Written out in full (explicit Ns and both halves) it reads the same.
    atk_fixture full;
    // Index 3, with the offset byte present and both coefficients written, so kSym is absent.
    ASSERT_TRUE(full.dispatch(atk(3 | kInt16 | kRev | kSymExt,
                                  {{-1, 2, 2, {1, 1}}, {0, 1, 1, {-1, -1}}})));
    full.root->finalize_all(-1, true);
    EXPECT_EQ(steps_of(full.kernel(3)), steps_of(k));
    EXPECT_EQ(coeffs_of(full.kernel(3)), coeffs_of(k));
    // 8-bit coefficients give the same kernel too.
    atk_fixture small;
    // The values 1 and -1 fit a signed byte, so kInt8 loses nothing.
    ASSERT_TRUE(small.dispatch(atk(4 | kInt8 | kSym | kRev | kSymExt, k53Steps)));
    small.root->finalize_all(-1, true);
    EXPECT_EQ(coeffs_of(small.kernel(4)), coeffs_of(k));
}

TEST(AtkParams, IrreversibleNineSevenReadsToItsLiftingSteps) {
    const double alpha = -1.586134342059924, beta = -0.052980118572961,
                 gamma = 0.882911075530934, delta = 0.443506852043971, K = 1.230174104914001;
    // The same steps are written with 4-byte and 8-byte values.
    for (uint16_t type : {kSingle, kDouble}) {
        atk_fixture db;
        // Segment order is delta, gamma, beta, alpha; the readback reverses it, and every step has
        // downshift and rounding 0.
        ASSERT_TRUE(db.dispatch(atk(9 | type | kSym | kSymExt,
                                    {{0, 0, 0, {delta}}, {0, 0, 0, {gamma}}, {0, 0, 0, {beta}},
                                     {0, 0, 0, {alpha}}},
                                    K)));
        db.root->finalize_all(-1, true);
        vnu_params* k = db.kernel(9);
        EXPECT_EQ(steps_of(k), (step_records{{2, 0, 0, 0}, {2, -1, 0, 0}, {2, 0, 0, 0}, {2, -1, 0, 0}}));
        // Kcoeffs is read as float, so the doubles are rounded to float before comparing.
        const float a = float(alpha), b = float(beta), g = float(gamma), d = float(delta);
        EXPECT_EQ(coeffs_of(k), (std::vector<float>{a, a, b, b, g, g, d, d}));
        bool rev = true;
        ASSERT_TRUE(k->get("Kreversible", 0, 0, rev));
        EXPECT_FALSE(rev);
    }
}

TEST(AtkParams, KernelsLiveInTheirIndexAndTile) {
    atk_fixture db;
    // Index 1 is refused: dispatch returns false and nothing is stored.
    EXPECT_FALSE(db.dispatch(atk(1 | kInt16 | kSym | kRev | kSymExt, k53Steps)));
    EXPECT_FALSE(db.dispatch({0x00}));
    ASSERT_TRUE(db.dispatch(atk(7 | kInt16 | kSym | kRev | kSymExt, k53Steps)));
    // The explicit form goes to tile 1 under the same index 7.
    ASSERT_TRUE(db.dispatch(atk(7 | kInt16 | kRev | kSymExt, {{-1, 2, 2, {1, 1}}, {0, 1, 1, {-1, -1}}}), 1));
    // The main header and tile 1 are finalised separately, each by its own tile argument.
    db.root->finalize_all(-1, true);
    db.root->finalize_all(1, true);
    bool sym = false;
    ASSERT_TRUE(db.kernel(7)->get("Ksymmetric", 0, 0, sym));
    EXPECT_TRUE(sym);
    EXPECT_EQ(db.kernel(7, 1)->get_tile_idx(), 1);
    ASSERT_TRUE(db.kernel(7, 1)->get("Ksymmetric", 0, 0, sym));
    EXPECT_FALSE(sym);  // as the segment says, though the steps would allow it
    EXPECT_EQ(db.kernel(7, 0)->get_tile_idx(), -1);  // tile 0 inherits the main header's
}

TEST(AtkParams, EmptyStepRecordFromTheParityBit) {
    // No steps, parity bit set: one empty record.
    atk_fixture db;
    // With no steps and kParity set, finalisation reads back a single record of zeros.
    ASSERT_TRUE(db.dispatch(atk(2 | kSingle | kParity, {})));
    db.root->finalize_all(-1, true);
    EXPECT_EQ(steps_of(db.kernel(2)), (step_records{{0, 0, 0, 0}}));
    atk_fixture sym;
    // The same empty kernel marked symmetric fails at finalisation, not at dispatch.
    ASSERT_TRUE(sym.dispatch(atk(2 | kSingle | kParity | kSym | kSymExt, {})));
    EXPECT_EQ(vnu_error_text([&] { sym.root->finalize_all(-1, true); }),
              kE + "Invalid `Ksymmetric' value found while in `atk_params::finalize'.  The lifting "
                   "step alignment and coefficients are not compatible with the whole-sample "
                   "symmetric class of wavelet kernels defined by Part-2 of the JPEG2000 standard.");
    // One step with the parity bit clear shifts it up likewise.
    atk_fixture one;
    // There is no finalize_all call here, so the records below are read straight after dispatch.
    ASSERT_TRUE(one.dispatch(atk(2 | kSingle, {{0, 0, 0, {0.5}}})));
    EXPECT_EQ(steps_of(one.kernel(2)), (step_records{{0, 0, 0, 0}, {1, 0, 0, 0}}));
    EXPECT_EQ(coeffs_of(one.kernel(2)), std::vector<float>{0.5f});
}

TEST(AtkParams, MalformedSegmentsAndKernelsAreRefused) {
    // DC gain check: lifting a constant input with predict taps p and update taps u gives a
    // low-pass output of 1 + 2u(1 + 2p). Only p = -0.5 yields 1.
    const std::string gain = "Reversible lifting steps defined by `Ksteps' and `Kcoeffs' produce a "
                             "low-pass analysis filter whose DC gain is not equal to 1.";
    const std::string non_finite = "Malformed ATK marker segment encountered.  Kernel values must "
                                   "be finite numbers within the range of single-precision floats.";
    struct bad_case {
        const char* name;
        std::vector<uint8_t> body;
        std::string text;
    };
    // In the first case the second step's downshift of 2 gives p = -0.25, so the output is 1 +
    // 2(0.25)(0.5) = 1.25. Downshifts 25 and 255 both exceed the 24 limit, and -1e300 fits a
    // double but not a float.
    const bad_case cases[] = {
        {"DC gain 1.25", atk(k53Word, {{0, 2, 2, {1}}, {0, 2, 1, {-1}}}), gain},
        {"symmetric without SYM extension", atk(2 | kInt16 | kSym | kRev, k53Steps),
         "Malformed ATK marker segment encountered.  Transform kernels identified as whole-sample "
         "symmetric must also use the symmetric boundary extension method."},
        {"reversible floats", atk(2 | kSingle | kRev, {}),
         "Cannot process ATK marker segment describing a reversible transform kernel with "
         "floating-point coefficient values."},
        {"downshift 25", atk(k53Word, {{0, 25, 2, {1}}, {0, 1, 1, {-1}}}),
         "Invalid downshifting value (3'rd field) found while checking supplied `Ksteps' "
         "attributes.  Values must be in the range 0 to 24."},
        {"downshift 255", atk(k53Word, {{0, 255, 2, {1}}, {0, 1, 1, {-1}}}),
         "Invalid downshifting value (3'rd field) found while checking supplied `Ksteps' "
         "attributes.  Values must be in the range 0 to 24."},
        {"NaN coefficient", atk(2 | kSingle | kSym | kSymExt, {{0, 0, 0, {std::nan("")}}}), non_finite},
        {"infinite scale", atk(2 | kDouble, {}, INFINITY), non_finite},
        {"double beyond float", atk(2 | kDouble, {{0, 0, 0, {-1e300}}}), non_finite},
        {"one extra byte",
         [] {
             // A valid 5/3 body plus one trailing zero byte.
             auto b = atk(k53Word, k53Steps);
             b.push_back(0);
             return b;
         }(),
         "Malformed ATK marker segment encountered. The final 1 bytes were not consumed!"},
    };
    // Each case gets a fresh fixture. Dispatch and finalisation share one lambda, so an error from
    // either step is captured.
    for (const auto& c : cases) {
        atk_fixture db;
        EXPECT_EQ(vnu_error_text([&] {
                      db.dispatch(c.body);
                      db.root->finalize_all(-1, true);
                  }),
                  kE + c.text)
            << c.name;
    }
    // Every prefix from 2 bytes up to one byte short of the full body must fail at dispatch with
    // the same size error.
    const auto body = atk(2 | kSingle | kSym | kSymExt, {{0, 0, 0, {0.25}}, {0, 0, 0, {-0.5}}}, 2.0);
    for (size_t len = 2; len < body.size(); ++len) {
        atk_fixture db;
        std::vector<uint8_t> part(body.begin(), body.begin() + long(len));
        EXPECT_EQ(vnu_error_text([&] { db.dispatch(part); }),
                  kE + "Malformed ATK marker segment encountered.  Marker segment is too small.")
            << len;
    }
}

TEST(AtkParams, FinalizeChecksKernelsGivenAttributeByAttribute) {
    struct set_case {
        const char* name;
        std::function<void(atk_params&)> fill;
        std::string text;
    };
    const set_case cases[] = {
        {"steps without reversibility",
         [](atk_params& k) { k.set("Kcoeffs", 0, 0, 0.5f); },
         "You cannot provide custom transform kernel data via `Ksteps' or `Kcoeffs' without also "
         "providing a value for the `Kreversible' attribute."},
        {"incomplete step",
         [](atk_params& k) {
             k.set("Kreversible", 0, 0, false);
             k.set("Ksteps", 0, 0, int32_t(1));
         },
         "Incomplete `Ksteps' record (need 4 fields in each record) found while in "
         "`atk_params::finalize'."},
        {"irreversible rounding",
         [](atk_params& k) {
             k.set("Kreversible", 0, 0, false);
             for (int f = 0; f < 4; ++f)
                 k.set("Ksteps", 0, f, int32_t(f == 3 ? 1 : 0));
         },
         "For irreversible transforms (`Kreversible' = false), the third and fourth fields in "
         "each record of the `Ksteps' attribute must both be 0."},
        {"missing coefficients",
         [](atk_params& k) {
             k.set("Kreversible", 0, 0, false);
             for (int f = 0; f < 4; ++f)
                 k.set("Ksteps", 0, f, int32_t(f == 0 ? 2 : 0));
             k.set("Kcoeffs", 0, 0, 0.5f);
         },
         "Insufficient `Kcoeffs' records found while in `atk_params::finalize'.  The number of "
         "coefficients must be equal to the sum of the lifting step lengths recorded in the "
         "`Ksteps' attribute."},
        {"extra coefficients",
         [](atk_params& k) {
             k.set("Kreversible", 0, 0, false);
             for (int f = 0; f < 4; ++f)
                 k.set("Ksteps", 0, f, int32_t(f == 0 ? 1 : 0));
             k.set("Kcoeffs", 0, 0, 0.5f);
             k.set("Kcoeffs", 1, 0, 0.5f);
         },
         "Too many `Kcoeffs' records found while in `atk_params::finalize'.  The number of "
         "coefficients must be equal to the sum of the lifting step lengths recorded in the "
         "`Ksteps' attribute."},
        {"no kernel", [](atk_params&) {}, "<no error>"},
    };
    // Each case finalises a fresh atk_params on its own. "<no error>" is compared unprefixed
    // because that text means nothing was raised.
    for (const auto& c : cases) {
        atk_params k;
        c.fill(k);
        const std::string text = vnu_error_text([&] { k.finalize(true); });
        EXPECT_EQ(text, c.text == "<no error>" ? c.text : kE + c.text) << c.name;
    }
    // A non-symmetric kernel without extension gets CON and is not symmetric.
    atk_params k;
    // One non-symmetric step of length 1 with its single coefficient, so the record and
    // coefficient counts agree.
    k.set("Kreversible", 0, 0, false);
    for (int f = 0; f < 4; ++f)
        k.set("Ksteps", 0, f, int32_t(f == 0 ? 1 : 0));
    k.set("Kcoeffs", 0, 0, 0.5f);
    k.finalize(true);
    int32_t ext = -1;
    bool sym = true;
    ASSERT_TRUE(k.get("Kextension", 0, 0, ext));
    EXPECT_EQ(ext, VN_ATK_EXT_CON);
    ASSERT_TRUE(k.get("Ksymmetric", 0, 0, sym));
    EXPECT_FALSE(sym);
}

}  // namespace
