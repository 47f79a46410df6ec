// Coding style, quantisation and region shift of every conformance
// code-stream's main header, read with inheritance into the parameter
// database, must equal what OpenJPEG's opj_dump reports as the default tile;
// progression changes and registration offsets, which opj_dump does not
// print, are checked against segments decoded by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/params/qcd_params.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_tools.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace fs = std::filesystem;

namespace {

const fs::path kInput = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input";

// Collects every .j2c stream, plus the .j2k streams whose names begin with "p0_" or "p1_". A
// missing directory gives an empty list, which the first test then rejects with its minimum-count
// assertion.
std::vector<fs::path> conformance_streams() {
    std::vector<fs::path> files;
    if (!fs::is_directory(kInput))
        return files;
    for (const auto& e : fs::directory_iterator(kInput)) {
        const std::string name = e.path().filename().string();
        const std::string ext = e.path().extension().string();
        if (ext == ".j2c" ||
            (ext == ".j2k" && (name.rfind("p0_", 0) == 0 || name.rfind("p1_", 0) == 0)))
            files.push_back(e.path());
    }
    // The directory iteration order is unspecified, so the list is sorted to keep runs and failure
    // traces in a stable order.
    std::sort(files.begin(), files.end());
    return files;
}

// The default tile of opj_dump: its own fields and one map per component.
// Lists ("preccintsize", "stepsizes") keep their number pairs in order.
struct dumped_tile {
    // Fields of the default tile itself, keyed by the name left of '='. The values are kept as raw
    // text, so callers choose whether to parse them as a number, as "(a,b)" pairs, or compare them
    // as strings such as "2^6".
    std::map<std::string, std::string> global;
    // One map per "comp ... {" block, in the order opj_dump prints them. The test indexes this
    // vector by component number and first asserts that its size matches the image's component
    // count.
    std::vector<std::map<std::string, std::string>> comps;
};

// Starts at "default tile {" and tracks brace depth. Each line containing "comp " and "{" opens a
// new component map, and the loop ends when depth falls back to zero. If the block is absent, the
// result is empty, so the caller's component-count assertion fails.
dumped_tile parse_default_tile(const std::string& text) {
    dumped_tile t;
    const auto start = text.find("default tile {");
    if (start == std::string::npos)
        return t;
    std::istringstream in(text.substr(start));
    std::string line;
    // Group 1 is the lowercase field name and group 2 is the value with trailing blanks trimmed. A
    // parenthesised qualifier between the name and '=' is dropped, so "  cblkw=2^6" yields the
    // pair ("cblkw", "2^6").
    static const std::regex field(R"(^\s*([a-z]+)(?: \([a-z,]+\))?=(.*?)\s*$)");
    // This consumes the "default tile {" line itself, which is what the starting depth of 1
    // accounts for.
    std::getline(in, line);
    int depth = 1;
    while (depth > 0 && std::getline(in, line)) {
        // This check runs before the '}' check, so a line that opens a component is counted only
        // as an opening.
        if (line.find("comp ") != std::string::npos && line.find('{') != std::string::npos) {
            t.comps.emplace_back();
            ++depth;
            continue;
        }
        if (line.find('}') != std::string::npos) {
            --depth;
            continue;
        }
        std::smatch m;
        if (std::regex_match(line, m, field))
            (depth == 1 ? t.global : t.comps.back())[m[1]] = m[2];
    }
    return t;
}

// Base 0 lets stoll read plain decimal text and also "0x"-prefixed hexadecimal; for example, "0x5"
// and "5" both give 5. Text that is not numeric throws.
long long number(const std::string& v) { return std::stoll(v, nullptr, 0); }

// Returns every signed "(a,b)" group in the order it appears and ignores the text between groups.
// For example, "(15,15) (14,13)" gives {15,15} followed by {14,13}.
std::vector<std::pair<long long, long long>> pairs(const std::string& v) {
    std::vector<std::pair<long long, long long>> out;
    static const std::regex pair(R"(\((-?\d+),(-?\d+)\))");
    for (std::sregex_iterator it(v.begin(), v.end(), pair), stop; it != stop; ++it)
        out.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
    return out;
}

// Computes the floor of the base-2 logarithm by repeated halving: 64 gives 6 and 48 gives 5. Any
// value of 1 or less gives 0. This turns block and precinct sizes into the exponents that opj_dump
// prints.
int log2i(int32_t v) {
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Reads the whole file, splits the code-stream and builds the parameter tree. Any error raised is
// captured as text, so a failure becomes a non-fatal expectation and the returned pointer may be
// null; callers assert on it.
std::unique_ptr<siz_params> read_main_header(const fs::path& file) {
    const auto bytes = vnu_read_file_bytes(file.string());
    std::unique_ptr<siz_params> root;
    const std::string err = vnu_error_text(
        [&] { root = vnu_read_params(vnu_split_codestream(bytes.data(), bytes.size())); });
    EXPECT_EQ(err, "<no error>");
    return root;
}

// For each stream, the global COD fields and the per-component fields are compared with opj_dump's
// default tile. The three flags record whether any stream exercised an ROI shift, derived
// quantisation or explicit precincts, so the test also fails if the data never covers those cases.
TEST(CodingHeaders, DefaultTileOfEveryConformanceStreamMatchesOpjDump) {
    if (!vnu_test_have_tool("opj_dump"))
        GTEST_SKIP() << "opj_dump not installed";
    const auto files = conformance_streams();
    // Requiring at least 30 files stops a wrong or empty directory from letting the test pass
    // without checking anything.
    ASSERT_GE(files.size(), 30u) << kInput;
    bool saw_rgn = false, saw_derived = false, saw_precincts = false;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto root = read_main_header(file);
        ASSERT_TRUE(root);
        const dumped_tile d =
            parse_default_tile(vnu_test_run("opj_dump -i '" + file.string() + "' 2>/dev/null"));
        const vnu_tile_grid g = vnu_get_tile_grid(root.get());
        ASSERT_EQ(d.comps.size(), size_t(g.num_components));
        vnu_params* cod = root->find_cluster("COD");
        auto* qcd = static_cast<qcd_params*>(root->find_cluster("QCD"));
        vnu_params* rgn = root->find_cluster("RGN");
        ASSERT_TRUE(cod && qcd && rgn);

        // Reads field f of record r as an integer. The sentinel -12345, together with the failed
        // expectation, makes a missing attribute visible instead of silently comparing zero.
        auto iget = [](vnu_params* o, const char* name, int r = 0, int f = 0) {
            int32_t v = -12345;
            EXPECT_TRUE(o->get(name, r, f, v)) << name;
            return (long long)v;
        };
        auto bget = [](vnu_params* o, const char* name, int r = 0, int f = 0) {
            bool v = false;
            EXPECT_TRUE(o->get(name, r, f, v)) << name;
            return v;
        };
        // Rebuilds the coding-style byte from three flags: precincts is bit 0, SOP is bit 1 and
        // EPH is bit 2. For example, precincts and EPH without SOP give 1|4 = 5.
        const long long csty = (bget(cod, "Cuse_precincts") ? 1 : 0) |
                               (bget(cod, "Cuse_sop") ? 2 : 0) | (bget(cod, "Cuse_eph") ? 4 : 0);
        EXPECT_EQ(number(d.global.at("csty")), csty);
        EXPECT_EQ(number(d.global.at("prg")), iget(cod, "Corder"));
        EXPECT_EQ(number(d.global.at("numlayers")), iget(cod, "Clayers"));
        EXPECT_EQ(number(d.global.at("mct")), bget(cod, "Cycc") ? 1 : 0);

        for (int c = 0; c < g.num_components; ++c) {
            SCOPED_TRACE("component " + std::to_string(c));
            const auto& dc = d.comps[size_t(c)];
            // This is component c's main-header object. The p0_13 test shows that it takes values
            // from a COC where one exists and otherwise from the COD, which is what opj_dump
            // prints per component.
            vnu_params* co = cod->get_object(-1, c, 0, true);
            const bool precincts = bget(co, "Cuse_precincts");
            saw_precincts = saw_precincts || precincts;
            EXPECT_EQ(number(dc.at("csty")), precincts ? 1 : 0);
            const long long levels = iget(co, "Clevels");
            // opj_dump counts resolutions while the database counts decomposition levels, so, for
            // example, 5 levels must appear as numresolutions 6.
            EXPECT_EQ(number(dc.at("numresolutions")), levels + 1);
            // Field 1 of Cblk is the width and field 0 is the height. opj_dump prints exponents,
            // so a width of 64 must appear as "2^6".
            EXPECT_EQ(dc.at("cblkw"), "2^" + std::to_string(log2i(int32_t(iget(co, "Cblk", 0, 1)))));
            EXPECT_EQ(dc.at("cblkh"), "2^" + std::to_string(log2i(int32_t(iget(co, "Cblk", 0, 0)))));
            EXPECT_EQ(number(dc.at("cblksty")), iget(co, "Cmodes"));
            EXPECT_EQ(number(dc.at("qmfbid")), bget(co, "Creversible") ? 1 : 0);
            const auto prec = pairs(dc.at("preccintsize"));
            ASSERT_EQ(prec.size(), size_t(levels + 1));
            for (int r = 0; r <= levels; ++r) {
                // opj_dump lists resolutions from the lowest, but the Cprecincts records are read
                // in reverse. With 5 levels, resolution 0 is compared with record 5 and resolution
                // 5 with record 0.
                const int rec = int(levels) - r;
                // Without explicit precincts, opj_dump reports exponent 15 in both directions for
                // every resolution.
                const long long w = precincts ? log2i(int32_t(iget(co, "Cprecincts", rec, 1))) : 15;
                const long long h = precincts ? log2i(int32_t(iget(co, "Cprecincts", rec, 0))) : 15;
                EXPECT_EQ(prec[size_t(r)], std::make_pair(w, h)) << "resolution " << r;
            }

            // This is the QCD or QCC object that governs component c in the main header. Its style
            // and guard bits are what opj_dump prints for that component.
            vnu_params* gov = qcd->find_governing_object(-1, c);
            ASSERT_TRUE(gov);
            const bool ranges = gov->get_num_records("Qabs_ranges") > 0;
            bool derived = false;
            gov->get("Qderived", 0, 0, derived, false);
            saw_derived = saw_derived || derived;
            // Absolute ranges map to style 0 and derived steps to style 1; explicit steps for
            // every band map to style 2.
            const long long style = ranges ? 0 : (derived ? 1 : 2);
            EXPECT_EQ(number(dc.at("qntsty")), style);
            EXPECT_EQ(number(dc.at("numgbits")), iget(gov, "Qguard"));
            const auto steps = pairs(dc.at("stepsizes"));
            // Derived quantisation signals only the lowest band, so only one pair is expected.
            // Otherwise there is one pair for the lowest band plus three per level; for example, 5
            // levels give 16.
            ASSERT_EQ(steps.size(), size_t(derived ? 1 : 3 * levels + 1));
            for (size_t b = 0; b < steps.size(); ++b) {
                const auto [m, e] = steps[b];
                if (ranges) {
                    // With ranges, opj_dump prints a zero mantissa and uses the exponent for the
                    // band's range.
                    EXPECT_EQ(m, 0);
                    EXPECT_EQ(e, qcd->get_band_range(-1, c, int32_t(b))) << "band " << b;
                } else {
                    // The step is (1 + m/2048) / 2^e. For example, m = 1024 and e = 8 give 1.5/256
                    // = 0.005859375. For derived quantisation only band 0 is compared.
                    const double expect = (1.0 + double(m) / 2048.0) / std::ldexp(1.0, int(e));
                    EXPECT_EQ(double(qcd->get_band_step(-1, c, int32_t(b))), expect)
                        << "band " << b;
                }
            }
            int32_t shift = 0;
            // The result of get is not checked here, so a component with no Rshift keeps a shift
            // of 0, which must match roishift 0.
            rgn->get_object(-1, c, 0, true)->get("Rshift", 0, 0, shift);
            saw_rgn = saw_rgn || shift != 0;
            EXPECT_EQ(number(dc.at("roishift")), shift);
        }
    }
    // These are coverage checks across all the files together, not checks on any single file.
    EXPECT_TRUE(saw_rgn && saw_derived && saw_precincts);
}

// Values of the segments decoded by hand from the bytes of the files.
TEST(CodingHeaders, P013UsesTwoByteComponentIndices) {
    const fs::path file = kInput / "p0_13.j2k";
    if (!fs::exists(file))
        GTEST_SKIP() << "conformance data missing";
    auto root = read_main_header(file);
    ASSERT_TRUE(root);
    // There are 257 components, more than 256, so the component fields of COC, QCC, RGN and POC
    // are two bytes wide in this stream.
    ASSERT_EQ(vnu_get_tile_grid(root.get()).num_components, 257);
    vnu_params* cod = root->find_cluster("COD");
    int32_t v = -1;
    // COC 0x0002: 64-wide code-blocks where the COD has 32.
    ASSERT_NE(cod->find_object(-1, 2), nullptr);
    EXPECT_TRUE(cod->get_object(-1, 2, 0, true)->get("Cblk", 0, 1, v));
    EXPECT_EQ(v, 64);
    EXPECT_TRUE(cod->get_object(-1, 1, 0, true)->get("Cblk", 0, 1, v));
    EXPECT_EQ(v, 32);
    // QCC 0x0001 (Sqcc 0x60) and 0x0002 (0x40): ranges 9, 10, 10, 11.
    auto* qcd = static_cast<qcd_params*>(root->find_cluster("QCD"));
    for (int c : {1, 2}) {
        ASSERT_NE(qcd->find_object(-1, c), nullptr) << c;
        EXPECT_TRUE(qcd->find_object(-1, c)->get("Qguard", 0, 0, v));
        EXPECT_EQ(v, c == 1 ? 3 : 2);
        EXPECT_EQ(qcd->get_band_range(-1, c, 3), 11);
    }
    // No QCC names component 0, so find_object gives no object of its own for it.
    EXPECT_EQ(qcd->find_object(-1, 0), nullptr);
    // RGN 0x0003: shift 11.
    ASSERT_NE(root->find_cluster("RGN")->find_object(-1, 3), nullptr);
    EXPECT_TRUE(root->find_cluster("RGN")->find_object(-1, 3)->get("Rshift", 0, 0, v));
    EXPECT_EQ(v, 11);
    // POC with 9-byte records: components 0 to 128 in RLCP, then 128 to 257
    // in CPRL, both up to layer 1 and resolution 33.
    const int32_t expect[2][6] = {{0, 0, 1, 33, 128, 1}, {0, 128, 1, 33, 257, 4}};
    vnu_params* poc = root->find_cluster("POC");
    ASSERT_EQ(poc->get_num_records("Porder"), 2);
    for (int r = 0; r < 2; ++r)
        for (int f = 0; f < 6; ++f) {
            ASSERT_TRUE(poc->get("Porder", r, f, v));
            EXPECT_EQ(v, expect[r][f]) << r << "," << f;
        }
}

// Both files are read with the extra true argument to the splitter. Each must yield the same POC,
// CRG and tile-level RGN values.
TEST(CodingHeaders, PocCrgAndTileRgnOfP003AndP015) {
    for (const char* name : {"p0_03.j2k", "p0_15.j2k"}) {
        SCOPED_TRACE(name);
        const fs::path file = kInput / name;
        // GTEST_SKIP ends the whole test, so a missing first file also skips the second.
        if (!fs::exists(file))
            GTEST_SKIP() << "conformance data missing";
        const auto bytes = vnu_read_file_bytes(file.string());
        std::unique_ptr<siz_params> root;
        ASSERT_EQ(vnu_error_text([&] {
                      root = vnu_read_params(vnu_split_codestream(bytes.data(), bytes.size(), true));
                  }),
                  "<no error>");
        // POC 00 00 0008 21 FF 00: resolutions 0 to 33, components 0 to 255,
        // eight layers, LRCP.
        int32_t v = -1;
        // Read in Porder field order, the bytes give resolution start 0, component start 0, layer
        // end 8, resolution end 0x21 = 33, component end 0xFF = 255 and order 0, which is LRCP.
        const int32_t expect[6] = {0, 0, 8, 33, 255, 0};
        vnu_params* poc = root->find_cluster("POC");
        ASSERT_EQ(poc->get_num_records("Porder"), 1);
        for (int f = 0; f < 6; ++f) {
            ASSERT_TRUE(poc->get("Porder", 0, f, v));
            EXPECT_EQ(v, expect[f]) << f;
        }
        // CRG FF90 7F2E: horizontal 0xFF90 / 65536, vertical 0x7F2E / 65536.
        float off[2] = {-1, -1};
        vnu_params* crg = root->find_cluster("CRG");
        ASSERT_TRUE(crg->get("CRGoffset", 0, 0, off[0]));
        ASSERT_TRUE(crg->get("CRGoffset", 0, 1, off[1]));
        // Field 0 holds 0x7F2E and field 1 holds 0xFF90, the reverse of the order the two values
        // appear in the segment bytes.
        EXPECT_EQ(off[0], float(0x7F2E) / 65536.0f);
        EXPECT_EQ(off[1], float(0xFF90) / 65536.0f);
        // RGN 00 00 07 in tile 0: component 0 shifted by 7 there only.
        vnu_params* rgn = root->find_cluster("RGN");
        ASSERT_NE(rgn->find_object(0, 0), nullptr);
        EXPECT_TRUE(rgn->find_object(0, 0)->get("Rshift", 0, 0, v));
        EXPECT_EQ(v, 7);
        // The main-header object for component 0 has no Rshift, so the tile-part RGN applies only
        // to tile 0.
        EXPECT_FALSE(rgn->get_object(-1, 0, 0, true)->get("Rshift", 0, 0, v));
    }
}

}  // namespace
