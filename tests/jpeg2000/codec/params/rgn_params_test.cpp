// RGN, POC and CRG segments: fields, every error text, truncation at each
// byte and one extra byte, 2-byte component fields, instances of POC and the
// tile-part rules; ORG takes no segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg2000/codec/params/rgn_params.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

using bytes_t = std::vector<uint8_t>;
const std::string kErr = "Vantle Core Error:\n";

// Message for a segment that ends before a value it needs.
std::string small(const char* kind) {
    return kErr + "Malformed " + kind + " marker segment encountered. Marker segment is too small.";
}
// Message for the bytes left over after the last whole value; n is that count.
std::string not_consumed(const char* kind, int n) {
    return kErr + "Malformed " + kind + " marker segment encountered. The final " +
           std::to_string(n) + " bytes were not consumed!";
}

std::unique_ptr<siz_params> root_of(std::vector<vnu_test_segment> main, uint16_t comps = 3,
                                   std::vector<vnu_test_tile_part> tps = {}) {
    return vnu_read_header_segments(comps, std::move(main), std::move(tps));
}
std::string error_of(std::vector<vnu_test_segment> main, uint16_t comps = 3,
                     std::vector<vnu_test_tile_part> tps = {}) {
    return vnu_error_text([&] { root_of(main, comps, tps); });
}

// Collects every Porder record as its six fields, in the order stored, so a cluster's records can
// be compared with one literal.
std::vector<std::vector<int32_t>> porder(vnu_params* poc) {
    std::vector<std::vector<int32_t>> out;
    for (int32_t r = 0; r < poc->get_num_records("Porder"); ++r) {
        std::vector<int32_t> rec(6);
        for (int f = 0; f < 6; ++f)
            EXPECT_TRUE(poc->get("Porder", r, f, rec[size_t(f)], false));
        out.push_back(rec);
    }
    return out;
}

TEST(RgnParams, FieldsErrorsAndTruncation) {
    // The main RGN names component 2 with style 0 and shift 0x25 = 37. In tile 1, only the first
    // tile-part's RGN, for component 0, is taken. The second tile-part's RGN, for component 1, is
    // not taken.
    auto r = root_of({{VN_MARKER_RGN, {0x02, 0x00, 0x25}}}, 3,
                     {{1, 0, {{VN_MARKER_RGN, {0x00, 0x00, 0x05}}}},
                      {1, 1, {{VN_MARKER_RGN, {0x01, 0x00, 0x06}}}}});
    vnu_params* rgn = r->find_cluster("RGN");
    int32_t v = -1;
    ASSERT_TRUE(rgn->get_object(-1, 2, 0, true)->get("Rshift", 0, 0, v));
    EXPECT_EQ(v, 37);
    ASSERT_TRUE(rgn->get_object(1, 0, 0, true)->get("Rshift", 0, 0, v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(rgn->get_object(1, 1, 0, true)->get("Rshift", 0, 0, v));  // second tile-part
    // More than 256 components: 2-byte index.
    auto wide = root_of({{VN_MARKER_RGN, {0x01, 0x00, 0x00, 0x09}}}, 257);
    // With 257 components the index takes two bytes, so 0x0100 names component 256.
    ASSERT_NE(wide->find_cluster("RGN")->find_object(-1, 256), nullptr);

    // Only style 0 is accepted; style 1 raises this error.
    EXPECT_EQ(error_of({{VN_MARKER_RGN, {0x00, 0x01, 0x05}}}),
              kErr + "Encountered non-Part1 RGN marker segment!");
    EXPECT_EQ(error_of({{VN_MARKER_RGN, {0x00, 0x00, 0x05, 0x00}}}), not_consumed("RGN", 1));
    EXPECT_EQ(error_of({{VN_MARKER_RGN, {0x00, 0x00}}}), small("RGN"));
    // With 300 components, the three bytes are a two-byte index and the style, with no shift byte.
    EXPECT_EQ(error_of({{VN_MARKER_RGN, {0x00, 0x01, 0x00}}}, 300), small("RGN"));
    EXPECT_EQ(error_of({{VN_MARKER_RGN, {0x00}}}), "<no error>");  // not claimed
}

TEST(PocParams, RecordsErrorsAndTruncation) {
    // Two 7-byte records; CEpoc 0 means 256.
    const bytes_t two = {0, 0, 0, 4, 3, 2, 1, 1, 1, 0, 9, 5, 0, 4};
    auto r = root_of({{VN_MARKER_POC, two}});
    // Each record reads as RSpoc, CSpoc, two-byte LYEpoc, REpoc, CEpoc and Ppoc. The second
    // record's CEpoc is 0, which is stored as 256.
    EXPECT_EQ(porder(r->find_cluster("POC")),
              (std::vector<std::vector<int32_t>>{{0, 0, 4, 3, 2, 1}, {1, 1, 9, 5, 256, 4}}));
    // Thirteen bytes hold one whole record, and the partial second record is reported as 6
    // leftover bytes.
    EXPECT_EQ(error_of({{VN_MARKER_POC, bytes_t(two.begin(), two.end() - 1)}}), not_consumed("POC", 6));
    EXPECT_EQ(error_of({{VN_MARKER_POC, bytes_t(two.begin(), two.begin() + 6)}}), small("POC"));
    for (size_t n = 0; n < 7; ++n)
        EXPECT_EQ(error_of({{VN_MARKER_POC, bytes_t(two.begin(), two.begin() + long(n))}}), small("POC")) << n;
    // From 8 bytes on, the first record is whole, so n - 7 bytes are reported as not consumed
    // rather than too small.
    for (size_t n = 8; n < two.size(); ++n)
        EXPECT_EQ(error_of({{VN_MARKER_POC, bytes_t(two.begin(), two.begin() + long(n))}}),
                  not_consumed("POC", int(n) - 7))
            << n;
    bytes_t extra = two;
    extra.push_back(0);
    EXPECT_EQ(error_of({{VN_MARKER_POC, extra}}), not_consumed("POC", 1));
    // Ppoc 5 lies outside the defined progression orders.
    EXPECT_EQ(error_of({{VN_MARKER_POC, {0, 0, 0, 1, 1, 3, 5}}}),
              kErr + "Malformed POC marker segment encountered. Progression order 5 is not defined!");

    // 9-byte records with 2-byte component fields.
    auto wide = root_of({{VN_MARKER_POC, {0, 0x01, 0x00, 0, 2, 6, 0x01, 0x2C, 2}}}, 300);
    // CSpoc 0x0100 is 256, LYEpoc 0x0002 is 2, REpoc is 6, and CEpoc 0x012C is 300.
    EXPECT_EQ(porder(wide->find_cluster("POC")),
              (std::vector<std::vector<int32_t>>{{0, 256, 2, 6, 300, 2}}));
    // Eight bytes are one short of a 9-byte record.
    EXPECT_EQ(error_of({{VN_MARKER_POC, {0, 0, 0, 0, 1, 1, 0, 1}}}, 300), small("POC"));

    // Tile POCs in any tile-part become successive instances; a second
    // main-header POC is not read.
    const bytes_t one = {0, 0, 0, 1, 1, 1, 0};
    const bytes_t other = {0, 0, 0, 2, 2, 2, 1};
    // The main header keeps only its first POC. Tile 0's two tile-parts each add a POC instance:
    // instance 0 from the first and instance 1 from the second.
    auto inst = root_of({{VN_MARKER_POC, one}, {VN_MARKER_POC, other}}, 3,
                        {{0, 0, {{VN_MARKER_POC, one}}}, {0, 1, {{VN_MARKER_POC, other}}}});
    vnu_params* head = inst->find_cluster("POC");
    EXPECT_EQ(porder(head), (std::vector<std::vector<int32_t>>{{0, 0, 1, 1, 1, 0}}));
    vnu_params* t0 = head->find_object(0, -1, 0);
    vnu_params* t0b = head->find_object(0, -1, 1);
    ASSERT_TRUE(t0 && t0b);
    EXPECT_EQ(porder(t0b), (std::vector<std::vector<int32_t>>{{0, 0, 2, 2, 2, 1}}));
}

TEST(CrgParams, OffsetsErrorsAndTruncation) {
    // Each component has two 16-bit values divided by 65536, and the horizontal one comes first.
    // 0x8000 gives x = 0.5 and 0x4000 gives y = 0.25. The database stores y in field 0.
    auto r = root_of({{VN_MARKER_CRG, {0x80, 0x00, 0x40, 0x00, 0x00, 0x01, 0xFF, 0xFF}}}, 2);
    vnu_params* crg = r->find_cluster("CRG");
    float y = -1, x = -1;
    ASSERT_TRUE(crg->get("CRGoffset", 0, 0, y));
    ASSERT_TRUE(crg->get("CRGoffset", 0, 1, x));
    EXPECT_EQ(y, 0.25f);
    EXPECT_EQ(x, 0.5f);
    ASSERT_TRUE(crg->get("CRGoffset", 1, 0, y));
    ASSERT_TRUE(crg->get("CRGoffset", 1, 1, x));
    // Component 1's values are 0x0001 for x and 0xFFFF for y.
    EXPECT_EQ(y, 65535.0f / 65536.0f);
    EXPECT_EQ(x, 1.0f / 65536.0f);
    const bytes_t body = {0x80, 0x00, 0x40, 0x00, 0x00, 0x01, 0xFF, 0xFF};
    // Every prefix, including the empty body, is too small for two components' four values.
    for (size_t n = 0; n < body.size(); ++n)
        EXPECT_EQ(error_of({{VN_MARKER_CRG, bytes_t(body.begin(), body.begin() + long(n))}}, 2),
                  small("CRG"))
            << n;
    bytes_t extra = body;
    extra.push_back(1);
    EXPECT_EQ(error_of({{VN_MARKER_CRG, extra}}, 2), not_consumed("CRG", 1));
    // Main header only: a CRG in a tile-part header is claimed by no cluster.
    auto tile = root_of({}, 2, {{0, 0, {{VN_MARKER_CRG, body}}}});
    // The tile-part CRG leaves the cluster with no records, and no error is raised.
    EXPECT_EQ(tile->find_cluster("CRG")->get_num_records("CRGoffset"), 0);
}

TEST(OrgParams, TakesNoSegment) {
    // A POC segment is read from the header, and the ORG cluster still gets no value from it.
    auto r = root_of({{VN_MARKER_POC, {0, 0, 0, 1, 1, 1, 0}}});
    vnu_params* org = r->find_cluster("ORG");
    ASSERT_NE(org, nullptr);
    int32_t v;
    EXPECT_FALSE(org->get("ORGtparts", 0, 0, v));
    const uint8_t b[2] = {0, 0};
    int32_t idx = 0;
    // claims_marker returns false for this marker code.
    EXPECT_FALSE(org->claims_marker(0xFF55, 2, b, idx));
}

}  // namespace
