// COD and COC segments read into the parameter database: every field, every
// error text, truncation at each byte and one byte too many, 2-byte component
// indices, tile-part and profile rules, kernels taken from ATK objects, and
// the refusals of values that would break later arithmetic or that name
// block coders this codec does not have.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/ads_params.h"
#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/params/siz_params.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_tools.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Reads COD and COC marker segment bodies through a test header reader and checks the attributes
// they produce or the exact error text they raise. cod builds a COD body from its fixed fields
// plus a tail. root_of reads main-header and tile-part segments into a siz_params root, error_of
// keeps only the error text, and iget and bget read one attribute field with a sentinel default.
// The tests cover field decoding, truncation at every length and surplus bytes, component index
// width, tile-part and profile rules, ATK-derived reversibility, DFS tables, a high-throughput
// stream from an external encoder, and a memory budget under forged segments.
const std::string kErr = "Vantle Core Error:\n";
// TruncationAtEveryByteAndOneExtraByte expects this COD-only text for bodies under 5 bytes, and
// the shared COD/COC text below once the common fields are reached.
const std::string kCodSmall = kErr + "Malformed COD marker segment encountered. Marker segment is too small.";
const std::string kCocSmall = kErr + "Malformed COC marker segment encountered. Marker segment is too small.";
const std::string kCommonSmall =
    kErr + "Malformed COD/COC marker segment encountered. Marker segment is too small.";
// The count is the number of bytes left after the last field was parsed.
std::string not_consumed(int n) {
    return kErr + "Malformed COD/COC marker segment encountered. The final " + std::to_string(n) +
           " bytes were not consumed!";
}
const std::string kNoLevels =
    kErr + "Malformed COD/COC marker segment encountered. The number of DWT levels refers to a "
           "DFS or ADS table, but no level count is available from a COD marker segment of "
           "broader scope.";

// Scod, progression, layers (2), MC; levels, xcb, ycb, modes, transform.
bytes_t cod(uint8_t scod = 0, uint8_t levels = 5, uint8_t xcb = 4, uint8_t ycb = 4,
            uint8_t modes = 0, uint8_t xform = 1, bytes_t tail = {}) {
    // The fixed fields are progression 2, three layers as the 2-byte value 0x0003, and MC 1;
    // FieldsOfCodAndCoc reads these back as Corder 2, Clayers 3 and Cycc true. The tail holds
    // precinct bytes or surplus.
    bytes_t b = {scod, 2, 0, 3, 1, levels, xcb, ycb, modes, xform};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// The component count defaults to 3, and rsiz is passed through to the reader.
std::unique_ptr<siz_params> root_of(std::vector<vnu_test_segment> main, uint16_t comps = 3,
                                   std::vector<vnu_test_tile_part> tps = {}, uint16_t rsiz = 0) {
    return vnu_read_header_segments(comps, std::move(main), std::move(tps), rsiz);
}

// The root is discarded; only the text raised while reading is returned.
std::string error_of(std::vector<vnu_test_segment> main, uint16_t comps = 3,
                     std::vector<vnu_test_tile_part> tps = {}) {
    return vnu_error_text([&] { root_of(main, comps, tps); });
}

// Returns -12345 when the attribute is missing, and the failing expectation names it.
int32_t iget(vnu_params* o, const char* name, int r = 0, int f = 0) {
    int32_t v = -12345;
    EXPECT_TRUE(o->get(name, r, f, v)) << name;
    return v;
}
bool bget(vnu_params* o, const char* name, int r = 0, int f = 0) {
    bool v = false;
    EXPECT_TRUE(o->get(name, r, f, v)) << name;
    return v;
}

TEST(CodParams, SegmentErrorsAndRefusals) {
    struct row {
        const char* what;
        std::vector<vnu_test_segment> main;
        std::string error;
    };
    const std::string ht_error =
        kErr + "Unsupported code-block coding mode in COD/COC marker segment: high-throughput "
               "(HT) block coding (code-block style flag 0x40) cannot be decoded.";
    const std::string mixed_error =
        kErr + "Unsupported code-block coding mode in COD/COC marker segment: the code-block "
               "style flag 0x80 (mixed HT and Part-1 block coding) cannot be decoded.";
    // Code-block exponents in the segment are offset by 2. Bytes 4 and 5 give 64 wide by 128 high,
    // an area of 8192, which is over 4096. Byte 9 gives 2048, over the 1024 limit.
    auto cblk_error = [](int x, int y) {
        return kErr + "Malformed COD/COC marker segment encountered. Illegal code-block size "
                      "exponents (" +
               std::to_string(x) + " and " + std::to_string(y) +
               "): code-block width and height may not exceed 1024, nor their product 4096.";
    };
    // Scod 0x1F with 1 level needs two precinct bytes, one per resolution. In "three extra bytes"
    // the same two are consumed and 3 of the 5 tail bytes remain. In "1024 x 4 blocks", exponents
    // 8 and 0 give 2^10 by 2^2, whose area of 4096 is allowed. The layer bytes 0x4E, 0x20 give
    // 20000.
    const std::vector<row> rows = {
        {"Scod 0x1F", {{VN_MARKER_COD, cod(0x1F, 1, 4, 4, 0, 1, {0x44, 0x55})}}, "<no error>"},
        {"Scod 0x20", {{VN_MARKER_COD, cod(0x20)}},
         kErr + "Malformed COD marker segment encountered. Invalid \"Scod\" value!"},
        {"progression 5", {{VN_MARKER_COD, {0, 5, 0, 1, 0, 5, 4, 4, 0, 1}}},
         kErr + "Malformed COD marker segment encountered. Progression order 5 is not defined!"},
        {"ends after layers", {{VN_MARKER_COD, {0, 0, 0, 1}}}, kCodSmall},
        {"three extra bytes", {{VN_MARKER_COD, cod(1, 1, 4, 4, 0, 1, {0x44, 0x55, 1, 2, 3})}},
         not_consumed(3)},
        {"32 levels", {{VN_MARKER_COD, cod(0, 32)}}, "<no error>"},
        {"33 levels", {{VN_MARKER_COD, cod(0, 33)}},
         kErr + "Illegal number of DWT levels, 33, found in COD/COC marker segment; legal "
                "code-streams may have no more than 32 DWT levels in any given tile-component."},
        {"1024 x 4 blocks", {{VN_MARKER_COD, cod(0, 5, 8, 0)}}, "<no error>"},
        {"64 x 64 blocks", {{VN_MARKER_COD, cod(0, 5, 4, 4)}}, "<no error>"},
        {"2048 wide", {{VN_MARKER_COD, cod(0, 5, 9, 0)}}, cblk_error(9, 0)},
        {"2048 high", {{VN_MARKER_COD, cod(0, 5, 0, 9)}}, cblk_error(0, 9)},
        {"area 8192", {{VN_MARKER_COD, cod(0, 5, 4, 5)}}, cblk_error(4, 5)},
        {"exponent 255", {{VN_MARKER_COD, cod(0, 5, 255, 255)}}, cblk_error(255, 255)},
        {"all Part-1 modes", {{VN_MARKER_COD, cod(0, 5, 4, 4, 0x3F)}}, "<no error>"},
        {"HT mode", {{VN_MARKER_COD, cod(0, 5, 4, 4, 0x40)}}, ht_error},
        {"HT mixed", {{VN_MARKER_COD, cod(0, 5, 4, 4, 0xC0)}}, ht_error},
        {"mode 0x80", {{VN_MARKER_COD, cod(0, 5, 4, 4, 0x80)}}, mixed_error},
        {"COC mode 0x40", {{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {1, 0, 5, 4, 4, 0x41, 1}}},
         ht_error},
        {"main COD levels from a table", {{VN_MARKER_COD, cod(0, 0x81)}}, kNoLevels},
        {"COC levels from a table before any COD",
         {{VN_MARKER_COC, {0, 0, 0x81, 4, 4, 0, 1}}, {VN_MARKER_COD, cod()}}, kNoLevels},
        {"COC levels from a missing DFS", {{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {0, 0, 0x81, 4, 4, 0, 1}}},
         kErr + "DFS table index encountered while finalizing COD/COD marker segment information "
                "does not refer to accessible DFS (Downsampling Factor Styles) information."},
        {"Scoc 0x02", {{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {0, 2, 5, 4, 4, 0, 1}}},
         kErr + "Malformed COC marker segment. Invalid \"Scoc\" value!"},
        {"COC of index only", {{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {0}}}, "<no error>"},
        {"COC without Scoc", {{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {0, 0}}}, kCommonSmall},
        {"ATK kernel that is missing", {{VN_MARKER_COD, cod(0, 5, 4, 4, 0, 7)}},
         kErr + "Unable to access the `Kreversible' attribute associated with the `Catk' index "
                "found while finalizing a COD/COC marker segment.  The value of the `Catk' index "
                "is 7"},
        {"20000 layers", {{VN_MARKER_COD, {0, 0, 0x4E, 0x20, 0, 5, 4, 4, 0, 0}}}, "<no error>"},
    };
    // Each row is read into a fresh root with 3 components.
    for (const row& r : rows)
        EXPECT_EQ(error_of(r.main), r.error) << r.what;
}

TEST(CodParams, FieldsOfCodAndCoc) {
    // COD: precincts, SOP, EPH and both alignments; RPCL; 3 layers; colour
    // transform; 5 levels; 64x32 blocks; BYPASS|ERTERM; 5/3; six precinct
    // bytes, lowest resolution first.
    const bytes_t precincts = {0x00, 0x11, 0x22, 0x33, 0x44, 0x75};
    auto root = root_of({{VN_MARKER_COD, cod(0x1F, 5, 4, 3, 0x11, 1, precincts)},
                         {VN_MARKER_COC, {2, 0, 2, 2, 2, 0, 0}}});
    vnu_params* c = root->find_cluster("COD");
    EXPECT_TRUE(bget(c, "Cuse_precincts") && bget(c, "Cuse_sop") && bget(c, "Cuse_eph"));
    EXPECT_TRUE(bget(c, "Calign_blk_last", 0, 0) && bget(c, "Calign_blk_last", 0, 1));
    EXPECT_EQ(iget(c, "Corder"), 2);
    EXPECT_EQ(iget(c, "Clayers"), 3);
    EXPECT_TRUE(bget(c, "Cycc"));
    EXPECT_EQ(iget(c, "Cmct"), 0);
    EXPECT_EQ(iget(c, "Clevels"), 5);
    // Field 0 is the height, 2^(3+2) = 32 from ycb 3; field 1 is the width, 2^(4+2) = 64 from xcb
    // 4.
    EXPECT_EQ(iget(c, "Cblk", 0, 0), 32);
    EXPECT_EQ(iget(c, "Cblk", 0, 1), 64);
    EXPECT_EQ(iget(c, "Cmodes"), VN_MODE_BYPASS | VN_MODE_ERTERM);
    EXPECT_TRUE(bget(c, "Creversible"));
    EXPECT_EQ(iget(c, "Ckernels"), 1);
    EXPECT_EQ(iget(c, "Catk"), 0);
    EXPECT_EQ(iget(c, "Cdecomp"), 3);
    // Record 0 is the highest resolution: the last byte, 0x75, is 128 high by 32 wide.
    EXPECT_EQ(iget(c, "Cprecincts", 0, 0), 128);
    EXPECT_EQ(iget(c, "Cprecincts", 0, 1), 32);
    // Record 5 is the lowest resolution, the first byte 0x00, so it is 1 by 1.
    EXPECT_EQ(iget(c, "Cprecincts", 5, 0), 1);
    // Record 3 comes from byte index 5 - 3 = 2, which is 0x22, so its width is 2^2 = 4.
    EXPECT_EQ(iget(c, "Cprecincts", 3, 1), 4);
    // COC for component 2: no precincts, 2 levels, 16x16, 9/7.
    vnu_params* c2 = c->get_object(-1, 2, 0, true);
    ASSERT_NE(c2, c);
    EXPECT_FALSE(bget(c2, "Cuse_precincts"));
    EXPECT_EQ(iget(c2, "Clevels"), 2);
    EXPECT_EQ(iget(c2, "Cblk", 0, 1), 16);
    EXPECT_FALSE(bget(c2, "Creversible"));
    EXPECT_EQ(iget(c2, "Ckernels"), 0);
    EXPECT_EQ(iget(c2, "Corder"), 2);  // component-wide values inherited
    // Component 1 has no COC, so the lookup returns the main COD object itself.
    EXPECT_EQ(c->get_object(-1, 1, 0, true), c);

    // MC byte without the colour transform keeps its array and DWT bits.
    auto mc = root_of({{VN_MARKER_COD, {0, 0, 0, 1, 6, 1, 4, 4, 0, 0}}});
    EXPECT_FALSE(bget(mc->find_cluster("COD"), "Cycc"));
    EXPECT_EQ(iget(mc->find_cluster("COD"), "Cmct"), 6);
}

TEST(CodParams, TruncationAtEveryByteAndOneExtraByte) {
    const bytes_t full = cod(1, 2, 4, 4, 0, 1, {0x55, 0x66, 0x77});
    for (size_t n = 0; n < full.size(); ++n) {
        const bytes_t cut(full.begin(), full.begin() + long(n));
        // Every prefix is tried, including the empty one; from 5 bytes on, the shared COD/COC text
        // replaces the COD-only one.
        EXPECT_EQ(error_of({{VN_MARKER_COD, cut}}), n < 5 ? kCodSmall : kCommonSmall) << n;
    }
    bytes_t extra = full;
    extra.push_back(0);
    EXPECT_EQ(error_of({{VN_MARKER_COD, extra}}), not_consumed(1));

    // One-byte component index 1, Scoc 1 (precincts), 1 level, so two precinct bytes close the
    // body.
    const bytes_t coc = {1, 1, 1, 4, 4, 0, 1, 0x55, 0x66};
    for (size_t n = 2; n < coc.size(); ++n) {
        const bytes_t cut(coc.begin(), coc.begin() + long(n));
        EXPECT_EQ(error_of({{VN_MARKER_COD, cod()}, {VN_MARKER_COC, cut}}),
                  n < 2 ? kCocSmall : kCommonSmall)
            << n;
    }
    bytes_t coc_extra = coc;
    coc_extra.push_back(9);
    EXPECT_EQ(error_of({{VN_MARKER_COD, cod()}, {VN_MARKER_COC, coc_extra}}), not_consumed(1));
    // With 2-byte indices a body of the index alone is too short for Scoc.
    EXPECT_EQ(error_of({{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {0, 1}}}, 300), kCocSmall);
}

TEST(CodParams, ComponentIndexWidthFollowsTheComponentCount) {
    // 300 components: 2-byte index 0x0101 names component 257.
    auto wide = root_of({{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {1, 1, 0, 3, 4, 4, 0, 1}}}, 300);
    // With more than 256 components the index takes two bytes, so the levels byte is 3 rather than
    // 0.
    vnu_params* obj = wide->find_cluster("COD")->find_object(-1, 257);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(iget(obj, "Clevels"), 3);
    // 256 components: one byte, so the same bytes name component 1 with Scoc 1.
    auto narrow = root_of({{VN_MARKER_COD, cod()}, {VN_MARKER_COC, {1, 1, 3, 4, 4, 0, 1, 0x44, 0x44, 0x44, 0x44}}}, 256);
    obj = narrow->find_cluster("COD")->find_object(-1, 1);
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(bget(obj, "Cuse_precincts"));
}

TEST(CodParams, TilePartsAndProfileRules) {
    // A COC in the second tile-part of tile 1 is not taken; in the first it is.
    std::vector<vnu_test_tile_part> tps = {
        {1, 0, {{VN_MARKER_COC, {0, 0, 2, 4, 4, 0, 1}}}},
        {1, 1, {{VN_MARKER_COC, {1, 0, 3, 4, 4, 0, 1}}}},
    };
    // Component 0 is read from tile-part 0 of tile 1, and component 1 only from tile-part 1.
    auto root = root_of({{VN_MARKER_COD, cod()}}, 3, tps);
    vnu_params* c = root->find_cluster("COD");
    ASSERT_NE(c->find_object(1, 0), nullptr);
    EXPECT_EQ(iget(c->find_object(1, 0), "Clevels"), 2);
    int32_t levels = -1;
    // Either tile 1 has no object for component 1, or that object yields no Clevels.
    EXPECT_TRUE(c->find_object(1, 1) == nullptr ||
                !c->find_object(1, 1)->get("Clevels", 0, 0, levels, false));
    // A tile COD in a Profile-0 code-stream warns and is read.
    std::string warnings;
    std::unique_ptr<siz_params> p0;
    // The second argument to vnu_error_text collects warning text separately from errors.
    EXPECT_EQ(vnu_error_text(
                  [&] {
                      // With rsiz 1 the reader applies the Profile-0 rule; the tile COD only
                      // warns, and its single level is still stored.
                      p0 = root_of({{VN_MARKER_COD, cod()}}, 3,
                                   {{2, 0, {{VN_MARKER_COD, cod(0, 1)}}}}, 1);
                  },
                  &warnings),
              "<no error>");
    EXPECT_EQ(warnings,
              "Vantle Core Warning:\nProfile violation detected (code-stream is technically "
              "illegal).  COD/COC marker segments may only appear in the main header of a "
              "Profile-0 code-stream.  You should set \"Sprofile\" to 1 or 2.  Problem detected "
              "in tile 2.");
    EXPECT_EQ(iget(p0->find_cluster("COD")->find_object(2, -1), "Clevels"), 1);
    // A tile COC whose level byte refers to an ADS table inherits the levels.
    auto ads = root_of({{VN_MARKER_COD, cod(0, 4)}}, 3,
                       {{0, 0, {{VN_MARKER_ADS, {1, 1, 0x40, 0}}, {VN_MARKER_COC, {1, 0, 0x81, 4, 4, 0, 1}}}}});
    vnu_params* t0c1 = ads->find_cluster("COD")->find_object(0, 1);
    ASSERT_NE(t0c1, nullptr);
    EXPECT_EQ(iget(t0c1, "Cads"), 1);
    EXPECT_EQ(iget(t0c1, "Clevels"), 4);
}

TEST(CodParams, AtkKernelGivesReversibility) {
    // Index 2: the reversible 5/3 as symmetric 16-bit lifting steps; index 3:
    // an irreversible kernel of the same shape.
    const bytes_t rev53 = {0x59, 0x02, 0x02, 0x02, 0x00, 0x02, 0x01, 0x00,
                           0x01, 0x01, 0x00, 0x01, 0x01, 0xFF, 0xFF};
    const bytes_t irrev = {0x49, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00, 0x01, 0x01, 0xFF, 0xFF};
    std::unique_ptr<siz_params> root;
    ASSERT_EQ(vnu_error_text([&] {
                  root = root_of({{VN_MARKER_ATK, rev53},
                                  {VN_MARKER_ATK, irrev},
                                  {VN_MARKER_COD, cod(0, 3, 4, 4, 0, 2)},
                                  {VN_MARKER_COC, {1, 0, 3, 4, 4, 0, 3}}},
                                 3, {{1, 0, {{VN_MARKER_COC, {2, 0, 3, 4, 4, 0, 0}}}}});
              }),
              "<no error>");
    vnu_params* c = root->find_cluster("COD");
    // The COD transform byte 2 names ATK index 2, and Ckernels then reads -1.
    EXPECT_EQ(iget(c, "Catk"), 2);
    EXPECT_EQ(iget(c, "Ckernels"), -1);
    EXPECT_TRUE(bget(c, "Creversible"));
    vnu_params* c1 = c->find_object(-1, 1);
    // The COC for component 1 names index 3, the irreversible kernel, so reversibility follows
    // that kernel rather than the main COD.
    EXPECT_EQ(iget(c1, "Catk"), 3);
    EXPECT_FALSE(bget(c1, "Creversible"));
    // A tile COC back to the 9/7 clears the inherited ATK index.
    vnu_params* t1c2 = c->find_object(1, 2);
    EXPECT_EQ(iget(t1c2, "Catk"), 0);
    EXPECT_EQ(iget(t1c2, "Ckernels"), 0);
    EXPECT_FALSE(bget(t1c2, "Creversible"));
}

TEST(CodParams, DfsTableSetsEveryLevelsPrimarySplit) {
    // Main COD of 3 levels; COC 1 takes DFS 1 (codes H, V, B in marker form 2, 3, 1).
    auto root = root_of({{VN_MARKER_DFS, {0, 1, 3, 0xB4}},
                         {VN_MARKER_COD, cod(0, 3)},
                         {VN_MARKER_COC, {1, 0, 0x81, 4, 4, 0, 1}}});
    vnu_params* c1 = root->find_cluster("COD")->find_object(-1, 1);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(iget(c1, "Cdfs"), 1);
    EXPECT_EQ(iget(c1, "Clevels"), 3);
    EXPECT_EQ(iget(c1, "Cdecomp", 0), 1);
    EXPECT_EQ(iget(c1, "Cdecomp", 1), 2);
    EXPECT_EQ(iget(c1, "Cdecomp", 2), 3);
    // The main COD's Cdecomp record 7 lies beyond its 3 levels and reads 3.
    EXPECT_EQ(iget(root->find_cluster("COD"), "Cdecomp", 7), 3);
}

}  // namespace

namespace {

TEST(CodParams, HighThroughputHeaderIsRefusedOnItsMode) {
    // Skips unless the shell finds grk_compress on the path.
    if (vnu_test_run("command -v grk_compress 2>/dev/null").empty())
        GTEST_SKIP() << "grk_compress not installed";
    const std::filesystem::path dir = std::filesystem::current_path() / "cod_params_scratch";
    std::filesystem::create_directories(dir);
    const auto pgm = dir / "ramp.pgm", out = dir / "ht.j2k";
    {
        std::ofstream f(pgm, std::ios::binary);
        f << "P5\n16 12\n255\n";
        // A 16 by 12 ramp; values past 255 wrap when narrowed to char.
        for (int i = 0; i < 16 * 12; ++i)
            f.put(char(i * 5));
    }
    // The old output is removed so a failed encode cannot pass on a stale file; ASSERT_GT then
    // catches an empty result.
    std::filesystem::remove(out);
    // "-M 64" asks the encoder for code-block style 64, the 0x40 flag named in the expected error.
    vnu_test_run("grk_compress -i '" + pgm.string() + "' -o '" + out.string() + "' -M 64 >/dev/null 2>&1");
    const auto bytes = vnu_read_file_bytes(out.string());
    ASSERT_GT(bytes.size(), 8u) << "grk_compress wrote nothing";
    // The whole stream is split into segments and read; the refusal must come from the COD's mode
    // byte.
    EXPECT_EQ(vnu_error_text([&] { vnu_read_params(vnu_split_codestream(bytes.data(), bytes.size())); }),
              "Vantle Core Error:\nUnsupported code-block coding mode in COD/COC marker segment: "
              "high-throughput (HT) block coding (code-block style flag 0x40) cannot be decoded.");
    // This is reached only when the earlier assertion passed, so a failed run leaves the scratch
    // directory in place.
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Main-header COCs for every component, then COD, COC and QCD segments in
// thousands of tiles: each finalisation walks the tile's component objects,
// and every object, record and rebuilt word counts against the budget.
TEST(CodParams, ForgedCocsWithManyTileCodsStayWithinTheBudget) {
    // The loops assume 255 components and 4096 tiles. Each main segment carries 32 levels with 33
    // precinct bytes, one per resolution, to make every object as large as possible.
    auto forged = [](int tile_step) {
        vnu_test_codestream cs;
        cs.main.push_back({VN_MARKER_SIZ, vnu_make_siz_body(256, 256, 4, 4, 255)});
        cs.main.push_back({VN_MARKER_COD, cod(1, 32, 0, 0, 0, 1, bytes_t(33, 0x11))});
        for (int c = 0; c < 255; ++c) {
            bytes_t coc = {uint8_t(c), 1, 32, 0, 0, 0, 1};
            coc.insert(coc.end(), 33, 0x22);
            cs.main.push_back({VN_MARKER_COC, coc});
        }
        // tile_step picks every n-th tile: forged(3) has 1366 tile-parts, and forged(40) has 103
        // (0, 40, ..., 4080).
        for (int t = 0; t < 4096; t += tile_step) {
            vnu_test_tile_part tp{t, 0, {}};
            tp.segments.push_back({VN_MARKER_ADS, {1, 1, 0x80, 1, 0x40}});
            tp.segments.push_back({VN_MARKER_COD, cod(0, 32)});
            // Each tile's COC targets component t % 255 with level byte 0x81, so its levels come
            // from the tile's ADS and COD.
            tp.segments.push_back({VN_MARKER_COC, {uint8_t(t % 255), 0, 0x81, 0, 0, 0, 1}});
            bytes_t qcd(98, 0x48);
            qcd[0] = 0x40;
            // 0xFF5C is the QCD marker code, with a 98-byte body whose first byte is set apart
            // from the rest.
            tp.segments.push_back({0xFF5C, qcd});
            cs.tile_parts.push_back(std::move(tp));
        }
        return cs;
    };
    const std::string refused = "Vantle Core Error:\nThe code-stream's parameter marker segments "
                                "need more memory than the parameter database allows";
    // Every third of 4096 tiles: refused within a 16 MiB budget.
    std::string err = vnu_error_text([&] { vnu_read_params(forged(3), int64_t(16) << 20); });
    // find() == 0 checks that the text starts with the refusal; the suffix gives the budget in
    // MiB.
    EXPECT_EQ(err.find(refused + " (16 MiB)"), 0u) << err;
    // Every 40th: read, each tile giving all 255 components objects in COD
    // and QCD; half the memory it used refuses it.
    const vnu_test_codestream some = forged(40);
    std::unique_ptr<siz_params> root;
    ASSERT_EQ(vnu_error_text([&] { root = vnu_read_params(some); }), "<no error>");
    // 103 tiles times 255 components, with objects in both COD and QCD, is the lower bound on the
    // object count.
    EXPECT_GT(root->get_num_objects(), 103 * 255 * 2);
    const int64_t used = root->get_memory_used();
    EXPECT_LE(used, VN_PARAMS_DEFAULT_BUDGET);
    // Half the memory the successful read used must be refused with the same text.
    err = vnu_error_text([&] { vnu_read_params(some, used / 2); });
    EXPECT_EQ(err.find(refused), 0u) << err;
}

}  // namespace
