// Main headers of real code-streams read into the parameter database as the
// code-stream object will read them: the conformance streams' geometry must
// equal what OpenJPEG's opj_dump reports, and a broadcast-profile header
// written by Grok reads as an unrestricted ISO/IEC 15444-1 stream with one warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_tools.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace fs = std::filesystem;

namespace {

// Directory of the conformance input streams; both conformance tests take their files from it
// through conformance_streams(), which returns an empty list when the directory does not exist.
const fs::path kInput = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input";

// Every "name=value" of opj_dump's image and main-header sections, in order
// of appearance; component fields collect one value per component.
std::map<std::string, std::vector<long long>> dump_fields(const std::string& text) {
    std::map<std::string, std::vector<long long>> f;
    // Fields after the first "default tile" belong to opj_dump's tile section and are cut off; if
    // that text is absent, find gives npos and substr keeps the whole dump.
    const auto end = text.find("default tile");
    const std::string head = text.substr(0, end);
    // The leading \b keeps short names from matching inside longer ones: in "tdx=16" no word
    // boundary falls between 't' and 'd', so only tdx matches, not dx. Values may be negative.
    static const std::regex field(R"(\b(x0|y0|x1|y1|dx|dy|prec|sgnd|tx0|ty0|tdx|tdy|tw|th)=(-?\d+))");
    for (std::sregex_iterator it(head.begin(), head.end(), field), stop; it != stop; ++it)
        f[(*it)[1]].push_back(std::stoll((*it)[2]));
    return f;
}

// Takes every .j2c file, plus the .j2k files whose names begin with "p0_" or "p1_"; rfind(prefix,
// 0) == 0 is a prefix test.
std::vector<fs::path> conformance_streams() {
    std::vector<fs::path> files;
    if (!fs::is_directory(kInput))
        return files;
    for (const auto& e : fs::directory_iterator(kInput)) {
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (ext == ".j2c" || (ext == ".j2k" && (name.rfind("p0_", 0) == 0 || name.rfind("p1_", 0) == 0)))
            files.push_back(e.path());
    }
    // directory_iterator gives no fixed order, so sorting makes the test run the files in the same
    // order every time.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ParamHeaders, ConformanceGeometryMatchesOpjDump) {
    if (!vnu_test_have_tool("opj_dump"))
        GTEST_SKIP() << "opj_dump not installed";
    const auto files = conformance_streams();
    // When the directory is missing, the list is empty and this assertion fails, so the test
    // cannot pass without checking any files.
    ASSERT_GE(files.size(), 30u) << kInput;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto bytes = vnu_read_file_bytes(file.string());
        std::unique_ptr<siz_params> root;
        // vnu_error_text runs the lambda and returns "<no error>" when nothing is raised. ASSERT
        // ends the whole test at the first file that fails to read, not just that iteration.
        ASSERT_EQ(vnu_error_text([&] {
                      root = vnu_read_params(vnu_split_codestream(bytes.data(), bytes.size()));
                  }),
                  "<no error>");
        auto f = dump_fields(vnu_test_run("opj_dump -i '" + file.string() + "' 2>/dev/null"));
        // Exactly one x0 shows that only the image section was captured, so index 0 of each image
        // field is that image's value.
        ASSERT_EQ(f["x0"].size(), 1u);
        // When the attribute is not set, the call records a failure naming it and returns -1,
        // which will not match any dump value.
        auto get = [&](const char* name, int r = 0, int field = 0) {
            int32_t v = -1;
            EXPECT_TRUE(root->get(name, r, field, v)) << name;
            return (long long)v;
        };
        // The parameter database keeps each coordinate pair vertical first: field 0 is y and field
        // 1 is x, so opj_dump's x0 is compared with field 1 of Sorigin.
        EXPECT_EQ(f["x0"][0], get("Sorigin", 0, 1));
        EXPECT_EQ(f["y0"][0], get("Sorigin", 0, 0));
        EXPECT_EQ(f["x1"][0], get("Ssize", 0, 1));
        EXPECT_EQ(f["y1"][0], get("Ssize", 0, 0));
        EXPECT_EQ(f["tx0"][0], get("Stile_origin", 0, 1));
        EXPECT_EQ(f["ty0"][0], get("Stile_origin", 0, 0));
        EXPECT_EQ(f["tdx"][0], get("Stiles", 0, 1));
        EXPECT_EQ(f["tdy"][0], get("Stiles", 0, 0));
        // Tile counts are not stored as attributes; they are derived from the SIZ values by
        // vnu_get_tile_grid and compared with opj_dump's tw and th.
        const vnu_tile_grid g = vnu_get_tile_grid(root.get());
        EXPECT_EQ(f["tw"][0], g.num_tiles_across);
        EXPECT_EQ(f["th"][0], g.num_tiles_down);
        // One prec per component proves each component field has num_components entries, so
        // indexing the dump vectors by c below stays in range.
        ASSERT_EQ(f["prec"].size(), size_t(g.num_components));
        for (int c = 0; c < g.num_components; ++c) {
            EXPECT_EQ(f["dx"][size_t(c)], get("Ssampling", c, 1)) << c;
            EXPECT_EQ(f["dy"][size_t(c)], get("Ssampling", c, 0)) << c;
            EXPECT_EQ(f["prec"][size_t(c)], get("Sprecision", c)) << c;
            bool sgnd = false;
            EXPECT_TRUE(root->get("Ssigned", c, 0, sgnd));
            // Ssigned is read as a bool, while opj_dump prints sgnd as 0 or 1.
            EXPECT_EQ(f["sgnd"][size_t(c)], sgnd ? 1 : 0) << c;
        }
        // Every object prints.
        vnu_text_sink all;
        root->textualize_attributes(all, -1, 65535, false);
        // This only shows that the output includes the SIZ attributes; the format of the rest is
        // not checked.
        EXPECT_NE(all.text.find("Ssize="), std::string::npos);
    }
}

// Uses the conformance stream p0_02.j2k when present, then a hand-built stream whose expected
// split is fully known.
TEST(ParamHeaders, SplitterSkipsLengthlessMarkersAndStopsAtTheFirstTilePart) {
    const auto files = conformance_streams();
    const auto p0_02 = std::find(files.begin(), files.end(), kInput / "p0_02.j2k");
    if (p0_02 == files.end())
        GTEST_SKIP() << "conformance data missing";
    const auto bytes = vnu_read_file_bytes(p0_02->string());
    const auto cs = vnu_split_codestream(bytes.data(), bytes.size(), true);
    ASSERT_FALSE(cs.main.empty());
    // SOC is not kept as a segment, so the first main-header segment must be SIZ.
    EXPECT_EQ(cs.main[0].code, VN_MARKER_SIZ);
    EXPECT_FALSE(cs.tile_parts.empty());
    // Nothing in 0xFF30-0xFF3F shows up as a segment.
    for (const auto& s : cs.main)
        EXPECT_FALSE(s.code >= 0xFF30 && s.code <= 0xFF3F);
    EXPECT_NO_THROW(vnu_read_params(cs));

    // Synthetic: a lengthless marker between segments, a tile-part header
    // with its own segment, and a truncated segment that ends the walk.
    std::vector<uint8_t> siz = {0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 1, 1};
    std::vector<uint8_t> stream = {0xFF, 0x4F};
    // The first SOT gives tile 1 a Psot of 20, which covers this tile-part exactly: 12 bytes of
    // SOT segment, 5 of the MCO segment, and 3 for SOD and its one data byte. The second SOT is
    // for tile 0. The final segment declares length 9 but carries one byte.
    for (const auto& part : {vnu_make_segment(VN_MARKER_SIZ, siz), std::vector<uint8_t>{0xFF, 0x31},
                             vnu_make_segment(VN_MARKER_MCO, {1, 3}),
                             vnu_make_segment(0xFF90, {0, 1, 0, 0, 0, 20, 0, 1}),
                             vnu_make_segment(VN_MARKER_MCO, {0}), std::vector<uint8_t>{0xFF, 0x93, 0xAA},
                             vnu_make_segment(0xFF90, {0, 0, 0, 0, 0, 0, 0, 1}),
                             std::vector<uint8_t>{0xFF, 0x77, 0x00, 0x09, 0x01}})
        stream.insert(stream.end(), part.begin(), part.end());
    const auto synthetic = vnu_split_codestream(stream.data(), stream.size(), true);
    // The main header holds SIZ and the first MCO; the bare 0xFF31 adds nothing.
    ASSERT_EQ(synthetic.main.size(), 2u);
    EXPECT_EQ(synthetic.main[1].body, (std::vector<uint8_t>{1, 3}));
    ASSERT_EQ(synthetic.tile_parts.size(), 2u);
    EXPECT_EQ(synthetic.tile_parts[0].tile_idx, 1);
    EXPECT_EQ(synthetic.tile_parts[0].segments.size(), 1u);
    // The second tile-part keeps no segments, because the truncated segment ends the walk.
    EXPECT_TRUE(synthetic.tile_parts[1].segments.empty());
    auto root = vnu_read_params(synthetic);
    int32_t stages = -1;
    // Tile 1 reads its own MCO, which has zero stages. Tile 0 has no MCO of its own, and its
    // object reports the main header's one stage.
    ASSERT_TRUE(root->find_cluster("MCO")->get_object(1, -1, 0, true)->get("Mnum_stages", 0, 0, stages));
    EXPECT_EQ(stages, 0);
    ASSERT_TRUE(root->find_cluster("MCO")->get_object(0, -1, 0, true)->get("Mnum_stages", 0, 0, stages));
    EXPECT_EQ(stages, 1);
    // A stream that begins with a JP2 box header instead of SOC is rejected by the splitter.
    EXPECT_EQ(vnu_error_text([] {
                  const uint8_t jp2[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
                  vnu_split_codestream(jp2, sizeof jp2);
              }),
              "Vantle Core Error:\nCode-stream must start with an SOC marker!");
    // SOC followed directly by an SOT has no SIZ segment to read.
    EXPECT_EQ(vnu_error_text([] {
                  const uint8_t soc_only[] = {0xFF, 0x4F, 0xFF, 0x90};
                  vnu_read_params(vnu_split_codestream(soc_only, sizeof soc_only));
              }),
              "Vantle Core Error:\nCode-stream must contain a valid SIZ marker segment, "
              "immediately after the SOC marker!");
}

TEST(ParamHeaders, BroadcastProfileReadsAsProfileTwoWithOneWarning) {
    if (!vnu_test_have_tool("grk_compress"))
        GTEST_SKIP() << "grk_compress not installed";
    // The scratch directory is relative to the working directory, so the test writes wherever it
    // is run from.
    const fs::path dir = fs::current_path() / "param_headers_scratch";
    fs::create_directories(dir);
    const fs::path pgm = dir / "ramp.pgm", out = dir / "single.j2k";
    {
        std::ofstream f(pgm, std::ios::binary);
        // Binary PGM header for a 16 by 12 image with 8-bit samples; each sample passes through
        // char, so only the low byte of i * 7 reaches the file.
        f << "P5\n16 12\n255\n";
        for (int i = 0; i < 16 * 12; ++i)
            f.put(char(i * 7));
    }
    // Removing any earlier output keeps a stale file from passing when grk_compress fails to
    // write.
    fs::remove(out);
    vnu_test_run("grk_compress -i '" + pgm.string() + "' -o '" + out.string() + "' -U SINGLE >/dev/null 2>&1");
    const auto bytes = vnu_read_file_bytes(out.string());
    ASSERT_GT(bytes.size(), 8u) << "grk_compress wrote nothing";
    // Rsiz sits at offset 6: two bytes of SOC, two of the SIZ marker and two of Lsiz come first.
    ASSERT_EQ(bytes[6], 0x01);  // Rsiz 0x0100
    ASSERT_EQ(bytes[7], 0x00);
    std::string warnings;
    std::unique_ptr<siz_params> root;
    EXPECT_EQ(vnu_error_text(
                  [&] { root = vnu_read_params(vnu_split_codestream(bytes.data(), bytes.size())); },
                  &warnings),
              "<no error>");
    ASSERT_TRUE(root);
    int32_t profile = -1;
    ASSERT_TRUE(root->get("Sprofile", 0, 0, profile));
    EXPECT_EQ(profile, 2);
    // rfind(..., 0) == 0 checks that the text starts with a warning header. Finding no second
    // header from offset 1 onward limits it to a single warning.
    EXPECT_EQ(warnings.rfind("Vantle Core Warning:\n"), 0u) << warnings;  // exactly one message
    EXPECT_EQ(warnings.find("Vantle Core Warning:\n", 1), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Rsiz = 0x100"), std::string::npos) << warnings;
    // A failed ASSERT returns before this line, so the scratch directory stays behind after a
    // failure.
    fs::remove_all(dir);
}

}  // namespace
