// QCD and QCC segments: guard bits, reversible ranges and irreversible steps
// of every style, every error text, truncation, component index width,
// tile-part and profile rules, and the band accessors that refuse a band the
// governing segment does not cover.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/qcd_params.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

using bytes_t = std::vector<uint8_t>;
const std::string kErr = "Vantle Core Error:\n";
// Message for a segment that ends before a value it needs; many cases below share it.
const std::string kSmall =
    kErr + "Malformed QCD/QCC marker segment encountered. Marker segment is too small.";

// Builds a header with comps components from the main-header segments, optional tile-parts and an
// Rsiz value, then reads it into the parameter database.
std::unique_ptr<siz_params> root_of(std::vector<vnu_test_segment> main, uint16_t comps = 3,
                                   std::vector<vnu_test_tile_part> tps = {}, uint16_t rsiz = 0) {
    return vnu_read_header_segments(comps, std::move(main), std::move(tps), rsiz);
}
std::string error_of(std::vector<vnu_test_segment> main, uint16_t comps = 3) {
    return vnu_error_text([&] { root_of(main, comps); });
}
// The cast assumes the cluster named "QCD" is a qcd_params object.
qcd_params* qcd_of(const std::unique_ptr<siz_params>& root) {
    return static_cast<qcd_params*>(root->find_cluster("QCD"));
}

TEST(QcdParams, StylesAndValues) {
    // Style byte 0x40 gives 2 guard bits (0x40 >> 5) and style 0. Each following byte then holds a
    // range exponent in its top 5 bits: 0x48 >> 3 = 9 and 0x50 >> 3 = 10. The main QCD serves all
    // components, so component 2 has band 1 = 10.
    auto r = root_of({{VN_MARKER_QCD, {0x40, 0x48, 0x50}}});
    qcd_params* q = qcd_of(r);
    int32_t v = -1;
    ASSERT_TRUE(q->get("Qguard", 0, 0, v));
    EXPECT_EQ(v, 2);
    EXPECT_EQ(q->get_band_range(-1, 0, 0), 9);
    EXPECT_EQ(q->get_band_range(-1, 2, 1), 10);

    // Expounded: exponent in the top 5 bits, 11-bit mantissa.
    auto s = root_of({{VN_MARKER_QCD, {0x22, 0x88, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xF8, 0x01}}});
    // 0x22 means 1 guard bit and style 2. Each 16-bit step gives 2^-exponent * (1 + mantissa /
    // 2048). 0x8800 has exponent 17, 0x0000 gives 1.0, 0x07FF has mantissa 2047, and 0xF801 has
    // exponent 31 and mantissa 1.
    q = qcd_of(s);
    ASSERT_TRUE(q->get("Qguard", 0, 0, v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(q->get_band_step(-1, 0, 0), std::ldexp(1.0f, -17));
    EXPECT_EQ(q->get_band_step(-1, 0, 1), 1.0f);
    EXPECT_EQ(q->get_band_step(-1, 0, 2), 1.0f + 2047.0f / 2048.0f);
    EXPECT_EQ(q->get_band_step(-1, 0, 3), std::ldexp(1.0f + 1.0f / 2048.0f, -31));
    bool derived = true;
    ASSERT_TRUE(q->get("Qderived", 0, 0, derived));
    EXPECT_FALSE(derived);

    // Derived: every band answers the one recorded step.
    auto d = root_of({{VN_MARKER_QCD, {0x21, 0x48, 0x00}}});
    EXPECT_EQ(qcd_of(d)->get_band_step(-1, 1, 9), std::ldexp(1.0f, -9));
}

TEST(QcdParams, ErrorsTruncationAndExtraBytes) {
    struct row {
        const char* what;
        bytes_t body;
        std::string error;
    };
    // A body too short for its first value is "too small", while leftover bytes after whole values
    // are "not consumed". Style values above 2 are undefined; 0xFF has style 31. 0xE0 is legal: 7
    // guard bits with one range byte.
    const std::vector<row> rows = {
        {"empty", {}, kSmall},
        {"style byte only", {0x22}, kSmall},
        {"style 0, byte only", {0x00}, kSmall},
        {"one byte of a step", {0x22, 0x88}, kSmall},
        {"odd byte after steps", {0x22, 0x88, 0x00, 0x01},
         kErr + "Malformed QCD/QCC marker segment encountered. The final 1 bytes were not consumed!"},
        {"style 3", {0x03, 0x00, 0x00},
         kErr + "Undefined style byte found in QCD/QCC marker segment!"},
        {"style 31", {0xFF, 0x00}, kErr + "Undefined style byte found in QCD/QCC marker segment!"},
        {"guard bits 7, ranges", {0xE0, 0xFF}, "<no error>"},
    };
    for (const row& r : rows)
        EXPECT_EQ(error_of({{VN_MARKER_QCD, r.body}}), r.error) << r.what;
    // A QCC cut at each byte after its index, then one byte too many.
    const bytes_t qcc = {0x01, 0x22, 0x88, 0x00, 0x40, 0x00};
    // The QCC body starts with a one-byte component index, since there are 3 components. n = 2 or
    // 3 leaves no whole step, giving "too small". n = 4 holds one step. n = 5 leaves one odd byte,
    // giving "not consumed". The valid main QCD keeps any error on the QCC.
    for (size_t n = 2; n < qcc.size(); ++n) {
        const bytes_t cut(qcc.begin(), qcc.begin() + long(n));
        const bool whole_steps = n >= 4 && (n - 2) % 2 == 0;
        EXPECT_EQ(error_of({{VN_MARKER_QCD, {0x00, 0x40}}, {VN_MARKER_QCC, cut}}),
                  whole_steps ? "<no error>"
                  : n < 4     ? kSmall
                              : kErr + "Malformed QCD/QCC marker segment encountered. The final 1 "
                                       "bytes were not consumed!")
            << n;
    }
}

TEST(QcdParams, ComponentIndicesTilePartsAndProfile) {
    // 300 components: QCC 0x00 0x03 names component 3.
    auto wide = root_of({{VN_MARKER_QCD, {0x00, 0x40}}, {VN_MARKER_QCC, {0x00, 0x03, 0x00, 0x58}}}, 300);
    EXPECT_NE(qcd_of(wide)->find_object(-1, 3), nullptr);
    // Component 3's range is 0x58 >> 3 = 11. Component 0 falls back to the main QCD's 0x40 >> 3 =
    // 8.
    EXPECT_EQ(qcd_of(wide)->get_band_range(-1, 3, 0), 11);
    EXPECT_EQ(qcd_of(wide)->get_band_range(-1, 0, 0), 8);
    // With 300 components, the two bytes are the whole component index, and the style byte is
    // missing.
    EXPECT_EQ(error_of({{VN_MARKER_QCD, {0x00, 0x40}}, {VN_MARKER_QCC, {0x00, 0x03}}}, 300), kSmall);

    // A QCC in the second tile-part is not taken.
    auto tp = root_of({{VN_MARKER_QCD, {0x00, 0x40}}}, 3,
                      {{0, 0, {{VN_MARKER_QCC, {0x01, 0x00, 0x50}}}},
                       {0, 1, {{VN_MARKER_QCC, {0x02, 0x00, 0x60}}}}});
    // Component 1 gets 0x50 >> 3 = 10 from tile 0's first tile-part. The QCC for component 2 comes
    // in the second tile-part, so component 2 stays at the main value of 8.
    EXPECT_EQ(qcd_of(tp)->get_band_range(0, 1, 0), 10);
    EXPECT_EQ(qcd_of(tp)->get_band_range(0, 2, 0), 8);

    std::string warnings;
    EXPECT_EQ(vnu_error_text(
                  [&] {
                      // Rsiz 1 with a QCD in tile 3's header breaks the profile rule. This gives a
                      // warning naming the tile, not an error.
                      root_of({{VN_MARKER_QCD, {0x00, 0x40}}}, 3,
                              {{3, 0, {{VN_MARKER_QCD, {0x00, 0x40}}}}}, 1);
                  },
                  &warnings),
              "<no error>");
    EXPECT_EQ(warnings,
              "Vantle Core Warning:\nProfile violation detected (code-stream is technically "
              "illegal).  QCD/QCC marker segments may only appear in the main header of a "
              "Profile-0 code-stream.  You should set \"Sprofile\" to 1 or 2.  Problem detected "
              "in tile 3.");
}

TEST(QcdParams, BandAccessorsRefuseMissingBands) {
    // Main QCD expounded with two steps; component 1 reversible by QCC;
    // tile 2 gives component 0 ranges and leaves component 2 to the QCD.
    auto r = root_of({{VN_MARKER_QCD, {0x22, 0x88, 0x00, 0x80, 0x00}},
                      {VN_MARKER_QCC, {0x01, 0x00, 0x48, 0x50, 0x58}}},
                     3, {{2, 0, {{VN_MARKER_QCC, {0x00, 0x00, 0x60}}}}});
    // Main steps are 0x8800 and 0x8000, which give 2^-17 and 2^-16 for bands 0 and 1 only.
    // Component 1 has ranges 9, 10 and 11. Tile 2 gives component 0 a range of 0x60 >> 3 = 12.
    qcd_params* q = qcd_of(r);
    // Builds the exact message expected when the governing segment cannot supply the band. held
    // says why.
    auto missing = [](int t, int c, int b, const char* what, const char* held) {
        return kErr + "Malformed QCD/QCC marker segment information: no " + what +
               " is available for subband " + std::to_string(b) + " of tile " + std::to_string(t) +
               ", component " + std::to_string(c) +
               " (-1 meaning all); the governing QCD/QCC marker segment " + held + ".";
    };
    EXPECT_EQ(vnu_error_text([&] { q->get_band_step(-1, 0, 2); }),
              missing(-1, 0, 2, "quantization step size", "holds too few values"));
    EXPECT_EQ(vnu_error_text([&] { q->get_band_step(-1, 1, 0); }),
              missing(-1, 1, 0, "quantization step size", "holds reversible ranges instead"));
    EXPECT_EQ(vnu_error_text([&] { q->get_band_range(-1, 0, 0); }),
              missing(-1, 0, 0, "reversible range exponent", "holds step sizes instead"));
    // The tile's QCC replaces the whole quantisation of component 0 there.
    EXPECT_EQ(vnu_error_text([&] { q->get_band_step(2, 0, 0); }),
              missing(2, 0, 0, "quantization step size", "holds reversible ranges instead"));
    EXPECT_EQ(q->get_band_range(2, 0, 0), 12);
    // Component 2 in tile 2 has no tile QCC, so it uses the main QCD: band 1 is 0x8000, and
    // exponent 16 gives 1/65536.
    EXPECT_EQ(q->get_band_step(2, 2, 1), 1.0f / 65536.0f);
    // Extra values stay legal: component 1 has three ranges for one band.
    EXPECT_EQ(q->get_band_range(-1, 1, 0), 9);
    // Three ranges cover bands 0 to 2 only, so band 3 is refused.
    EXPECT_EQ(vnu_error_text([&] { q->get_band_range(-1, 1, 3); }),
              missing(-1, 1, 3, "reversible range exponent", "holds too few values"));

    // With no QCD at all, no segment governs component 0.
    auto none = root_of({});
    EXPECT_EQ(vnu_error_text([&] { qcd_of(none)->get_band_range(-1, 0, 0); }),
              missing(-1, 0, 0, "reversible range exponent", "is missing"));
}

}  // namespace
