// Decomposition words and the DFS and ADS tables they are rebuilt from:
// invariants of the subband lists, text forms and transposition over every
// single-direction word and many random two-way words, the segment byte
// layouts with their errors, and the rebuilding and checking of "Cdecomp"
// records from the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/ads_params.h"
#include "jpeg2000/codec/params/cod_params.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

using bytes_t = std::vector<uint8_t>;
const std::string kErr = "Vantle Core Error:\n";

std::vector<int16_t> bands_of(int32_t w) {
    int16_t b[VN_MAX_LEVEL_SUBBANDS + 8];
    const int n = cod_params::list_level_subbands(w, b);
    return std::vector<int16_t>(b, b + n);
}

std::string text_of(int32_t w) {
    char buf[32];
    cod_params::decomp_word_to_text(w, buf);
    return buf;
}

int32_t parse(const std::string& t, int* consumed = nullptr) {
    int32_t w = -1;
    const int n = cod_params::parse_decomp_text(t.c_str(), w);
    if (consumed)
        *consumed = n;
    return w;
}

// Every H and V word, and random B words (any bits above the primary code).
std::vector<int32_t> sample_words() {
    std::vector<int32_t> words = {0, 3};
    for (int32_t p : {1, 2})
        for (int32_t sub = 0; sub < 1024; ++sub)
            words.push_back(p | (sub << 2));
    std::mt19937 rng(18);
    for (int i = 0; i < 20000; ++i)
        words.push_back(int32_t((rng() & ~3u) | 3u));
    return words;
}

int16_t transposed(int16_t d) { return int16_t(((uint16_t(d) & 0xFF) << 8) | (uint16_t(d) >> 8)); }

TEST(DecompositionWords, BandsTileTheLevelAndAreDistinct) {
    for (int32_t w : sample_words()) {
        const auto bands = bands_of(w);
        ASSERT_GE(bands.size(), 1u);
        ASSERT_LE(bands.size(), size_t(VN_MAX_LEVEL_SUBBANDS)) << std::hex << w;
        EXPECT_EQ(vn_band_hidx(bands[0]) | vn_band_vidx(bands[0]), 0);
        double area = 0;
        for (int16_t d : bands) {
            ASSERT_LT(vn_band_hidx(d), 1 << vn_band_hsplits(d));
            ASSERT_LT(vn_band_vidx(d), 1 << vn_band_vsplits(d));
            area += std::ldexp(1.0, -(vn_band_hsplits(d) + vn_band_vsplits(d)));
        }
        ASSERT_EQ(area, 1.0) << std::hex << w;
        ASSERT_EQ(std::set<int16_t>(bands.begin(), bands.end()).size(), bands.size()) << w;
    }
}

TEST(DecompositionWords, TextRoundTripsAndTransposeSwapsDescriptors) {
    for (int32_t w : sample_words()) {
        const std::string t = text_of(w);
        int consumed = 0;
        const int32_t back = parse(t, &consumed);
        ASSERT_EQ(consumed, int(t.size())) << t;
        ASSERT_EQ(text_of(back), t);
        ASSERT_EQ(bands_of(back), bands_of(w)) << t;

        ASSERT_EQ(cod_params::swap_decomp_axes(cod_params::swap_decomp_axes(w)), w);
        auto swapped = bands_of(cod_params::swap_decomp_axes(w));
        std::vector<int16_t> expect;
        for (int16_t d : bands_of(w))
            expect.push_back(transposed(d));
        std::sort(swapped.begin(), swapped.end());
        std::sort(expect.begin(), expect.end());
        ASSERT_EQ(swapped, expect) << t;
    }
}

TEST(DecompositionWords, TextFormsListsAndRepeatRule) {
    const int32_t bhv = parse("B(H:V:-)");
    EXPECT_EQ(bhv, 3 | (1 << 2) | (2 << 12));
    EXPECT_EQ(text_of(bhv), "B(H--:V--:-)");  // an H or V sub-string prints its halves
    EXPECT_EQ(parse("B(-,-,-)"), 3);
    EXPECT_EQ(text_of(3), "B(-:-:-)");
    EXPECT_EQ(text_of(1), "H(-)");
    for (const char* bad : {"B", "B(-:-)", "X(-)", "B(-:-:-", "H(Q)", "B(-:-:-:-)"}) {
        int consumed = -1;
        EXPECT_EQ(parse(bad, &consumed), 0) << bad;
        EXPECT_EQ(consumed, 0) << bad;
    }
    EXPECT_EQ(bands_of(3).size(), 4u);
    EXPECT_EQ(bands_of(1).size(), 2u);
    EXPECT_EQ(bands_of(0).size(), 1u);
    EXPECT_EQ(bands_of(parse("B(BBBBB:BBBBB:BBBBB)")).size(), 49u);
    // Mallat: LL, HL, LH, HH with one split each way.
    EXPECT_EQ(bands_of(3), (std::vector<int16_t>{0x0101, 0x0105, 0x0501, 0x0505}));

    for (const char* ok : {"B(-:-:-)", "H(BBBBB)", "B(HHH:HHH:HHH)", "V(H--)", "B(V--:V--:V--)",
                           "V(VVV)", "H(HHH)", "-()"})
        EXPECT_TRUE(cod_params::decomp_word_can_repeat(parse(ok))) << ok;
    for (const char* bad : {"B(B:B:-)", "V(VV-)", "V(V-B)", "B(H--:V--:H--)"})
        EXPECT_FALSE(cod_params::decomp_word_can_repeat(parse(bad))) << bad;
}

// ---------------------------------------------------------------------------
// Segments

std::unique_ptr<siz_params> root_of(std::vector<vnu_test_segment> main,
                                   std::vector<vnu_test_tile_part> tps = {}) {
    return vnu_read_header_segments(3, std::move(main), std::move(tps));
}

std::string error_of(std::vector<vnu_test_segment> main, std::vector<vnu_test_tile_part> tps = {}) {
    return vnu_error_text([&] { root_of(main, tps); });
}

std::vector<int32_t> records(vnu_params* o, const char* name) {
    std::vector<int32_t> out;
    for (int32_t r = 0, v; r < o->get_num_records(name) && o->get(name, r, 0, v, false, false); ++r)
        out.push_back(v);
    return out;
}

TEST(AdsDfsSegments, FieldsErrorsAndTruncation) {
    // DFS index 2, three levels coded 1, 2, 3: B, H, V.
    auto root = root_of({{VN_MARKER_DFS, {0x00, 0x02, 0x03, 0x6C}}});
    vnu_params* dfs = root->find_cluster("DFS")->get_object(-1, -1, 2, true);
    ASSERT_NE(dfs, nullptr);
    EXPECT_EQ(records(dfs, "DSdfs"), (std::vector<int32_t>{3, 1, 2}));
    // Index 128 is not claimed; a DFS in a tile-part header is not taken.
    auto other = root_of({{VN_MARKER_DFS, {0x01, 0x80, 0x01, 0x40}}},
                         {{0, 0, {{VN_MARKER_DFS, {0x00, 0x03, 0x01, 0x40}}}}});
    EXPECT_EQ(other->find_cluster("DFS")->get_object(-1, -1, 3, true), nullptr);
    EXPECT_EQ(other->find_cluster("DFS")->get_num_records("DSdfs"), 0);

    // ADS index 1: five DOads values 1, 2, 3, 1, 2 and three codes X, B, V.
    auto ads_root = root_of({}, {{0, 0, {{VN_MARKER_ADS, {0x01, 0x05, 0x6D, 0x80, 0x03, 0x1C}}}}});
    vnu_params* ads = ads_root->find_cluster("ADS")->get_object(0, -1, 1, true);
    ASSERT_NE(ads, nullptr);
    EXPECT_EQ(records(ads, "DOads"), (std::vector<int32_t>{1, 2, 3, 1, 2}));
    EXPECT_EQ(records(ads, "DSads"), (std::vector<int32_t>{0, 3, 2}));

    const std::string dfs_small = kErr + "Malformed DFS marker segment encountered. Marker segment is too small.";
    const std::string ads_small = kErr + "Malformed ADS marker segment encountered. Marker segment is too small.";
    const bytes_t dfs_body = {0x00, 0x01, 0x05, 0x55, 0x40};
    for (size_t n = 2; n < dfs_body.size(); ++n)
        EXPECT_EQ(error_of({{VN_MARKER_DFS, bytes_t(dfs_body.begin(), dfs_body.begin() + long(n))}}),
                  dfs_small)
            << n;
    bytes_t dfs_extra = dfs_body;
    dfs_extra.push_back(0);
    EXPECT_EQ(error_of({{VN_MARKER_DFS, dfs_extra}}),
              kErr + "Malformed DFS marker segment encountered. The final 1 bytes were not consumed!");

    const bytes_t ads_body = {0x01, 0x05, 0x6D, 0x80, 0x03, 0x1C};
    for (size_t n = 2; n < ads_body.size(); ++n)
        EXPECT_EQ(error_of({}, {{0, 0, {{VN_MARKER_ADS, bytes_t(ads_body.begin(), ads_body.begin() + long(n))}}}}),
                  ads_small)
            << n;
    bytes_t ads_extra = ads_body;
    ads_extra.insert(ads_extra.end(), {1, 2});
    EXPECT_EQ(error_of({}, {{0, 0, {{VN_MARKER_ADS, ads_extra}}}}),
              kErr + "Malformed ADS marker segment encountered. The final 2 bytes were not consumed!");
}

// A database with DFS 1 and ADS 1 and 2 in the main header, and a tile-0
// COD object to rebuild words in.
struct tables {
    std::unique_ptr<siz_params> root;
    vnu_params* dfs(int i) { return root->find_cluster("DFS")->get_object(-1, -1, i, true); }
    vnu_params* ads(int i) { return root->find_cluster("ADS")->get_object(-1, -1, i, true); }
    cod_params* fresh_cod(int t, int c) {
        return static_cast<cod_params*>(root->find_cluster("COD")->get_object(t, c, 0, false));
    }
};

std::vector<std::string> words_of(vnu_params* cod) {
    std::vector<std::string> out;
    for (int32_t v : records(cod, "Cdecomp"))
        out.push_back(text_of(v));
    return out;
}

TEST(AdsDfsSegments, RebuildingWordsFromTables) {
    tables db;
    db.root = root_of({{VN_MARKER_DFS, {0, 1, 3, 0x55}},         // B, B, B
                       {VN_MARKER_DFS, {0, 2, 2, 0x60}},         // B, H
                       {VN_MARKER_DFS, {0, 3, 1, 0x00}},         // X
                       {VN_MARKER_ADS, {1, 1, 0x40, 0}},         // DOads 1
                       {VN_MARKER_ADS, {2, 1, 0x80, 3, 0x6C}},   // DOads 2; B, H, V
                       {VN_MARKER_ADS, {3, 1, 0x80, 1, 0x40}}}); // DOads 2; B
    // All-B DFS without ADS rebuilds Mallat words.
    cod_params* a = db.fresh_cod(0, 0);
    a->rebuild_decomp_from_tables(db.dfs(1), nullptr);
    EXPECT_EQ(records(a, "Cdecomp"), (std::vector<int32_t>{3, 3, 3}));
    cod_params* b = db.fresh_cod(0, 1);
    b->rebuild_decomp_from_tables(db.dfs(2), nullptr);
    EXPECT_EQ(records(b, "Cdecomp"), (std::vector<int32_t>{3, 1}));
    // An ADS with DOads 1 adds nothing to its DFS.
    cod_params* c = db.fresh_cod(0, 2);
    c->rebuild_decomp_from_tables(db.dfs(2), db.ads(1));
    EXPECT_EQ(records(c, "Cdecomp"), (std::vector<int32_t>{3, 1}));
    // DOads 2 splits each primary detail band once, last band first; the
    // stream's last code then repeats for every band until the DFS ends.
    cod_params* d = db.fresh_cod(1, 0);
    d->rebuild_decomp_from_tables(db.dfs(1), db.ads(2));
    EXPECT_EQ(words_of(d), (std::vector<std::string>{"B(V--:H--:B----)", "B(V--:V--:V--)", "B(V--:V--:V--)"}));
    // A level that never splits cannot consume the stream and still ends it.
    cod_params* e = db.fresh_cod(1, 1);
    e->rebuild_decomp_from_tables(db.dfs(3), db.ads(3));
    EXPECT_EQ(words_of(e), (std::vector<std::string>{"-()"}));
}

TEST(AdsDfsSegments, TablesCheckedAgainstWords) {
    tables db;
    db.root = root_of({{VN_MARKER_DFS, {0, 1, 2, 0x50}}},  // B, B
                      {{0, 0, {{VN_MARKER_ADS, {1, 1, 0x40, 0}}}}});
    cod_params* a = db.fresh_cod(0, 0);
    a->set("Cdecomp", 0, 0, parse("B(-:-:-)"));
    a->set("Cdecomp", 1, 0, parse("H(-)"));
    EXPECT_EQ(vnu_error_text([&] { a->check_dfs_table(1); }),
              kErr + "Incompatible `DSdfs' and `Cdecomp' values seem to have been created.  "
                     "Should not be possible.");
    // The first user fills the ADS table, a different second one is refused.
    cod_params* b = db.fresh_cod(0, 1);
    b->set("Cdecomp", 0, 0, parse("B(H--:H--:H--)"));
    EXPECT_EQ(vnu_error_text([&] { b->check_ads_table(1); }), "<no error>");
    vnu_params* ads = db.root->find_cluster("ADS")->get_object(0, -1, 1, true);
    EXPECT_EQ(records(ads, "Ddecomp"), (std::vector<int32_t>{parse("B(H--:H--:H--)")}));
    cod_params* c = db.fresh_cod(0, 2);
    c->set("Cdecomp", 0, 0, parse("B(V--:V--:V--)"));
    EXPECT_NE(vnu_error_text([&] { c->check_ads_table(1); })
                  .find("Unacceptable interaction between ADS (Arbitrary Decomposition Style) and "
                        "DFS"),
              std::string::npos);
    // A terminal word that cannot repeat.
    tables db2;
    db2.root = root_of({}, {{0, 0, {{VN_MARKER_ADS, {1, 1, 0x40, 0}}}}});
    cod_params* d = db2.fresh_cod(0, 0);
    d->set("Cdecomp", 0, 0, parse("B(B----:B----:-)"));
    const std::string err = vnu_error_text([&] { d->check_ads_table(1); });
    EXPECT_EQ(err.rfind(kErr + "Encountered invalid terminal `Cdecomp' attribute value, "
                               "\"B(B----:B----:-)\".  Terminal splitting styles must have",
                        0),
              0u)
        << err;
}

TEST(AdsDfsSegments, TextDumpPrintsWordsInTextForm) {
    tables db;
    db.root = root_of({{VN_MARKER_COD, {0, 0, 0, 1, 0, 2, 4, 4, 0, 1}}});
    vnu_params* ads = db.root->find_cluster("ADS")->get_object(-1, -1, 5, false);
    ads->set("Ddecomp", 0, 0, parse("V(H--)"));
    vnu_text_sink out;
    db.root->textualize_attributes(out, -1, 3, false);
    EXPECT_NE(out.text.find("Ddecomp:I5=V(H--)"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Cdecomp=B(-:-:-)"), std::string::npos) << out.text;
}

}  // namespace
