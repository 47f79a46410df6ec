// jp2_real_files_test.cpp - the box walker and the header descriptions on
// the conformance JP2 files and on JP2 files the peer encoders make from the
// sample image: the code-stream start and the image header agree with
// opj_dump, and each file's colour, palette and channel descriptions are
// the expected ones.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_source.h"

using namespace jp2test;

namespace {

// main_header_start stays -1 when opj_dump prints no start position; prec and sgnd gain one entry
// per matching line, in output order.
struct dump_info {
    int64_t main_header_start = -1;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int numcomps = 0;
    std::vector<int> prec, sgnd;
};

std::optional<dump_info> opj_dump(const std::string& path) {
    // nullopt when the command cannot run, which the test counts as a failure rather than a skip.
    const auto out = run("opj_dump -i '" + path + "'");
    if (!out)
        return std::nullopt;
    dump_info d;
    std::istringstream in(*out);
    std::string line;
    bool in_image_info = false;
    // Matches one or two integer pairs on a line, as in "x0=0, y0=0"; a line with a non-integer
    // value does not match at all.
    const std::regex kv("^\\s*(\\w+)=(-?\\d+)(?:, (\\w+)=(-?\\d+))?\\s*$");
    while (std::getline(in, line)) {
        // Pairs count only while inside the image-info section; the flag turns off at the
        // code-stream section heading.
        if (line.find("Image info") != std::string::npos)
            in_image_info = true;
        if (line.find("Codestream info") != std::string::npos)
            in_image_info = false;
        if (auto p = line.find("Main header start position="); p != std::string::npos)
            d.main_header_start = std::stoll(line.substr(p + 27));
        std::smatch m;
        if (!in_image_info || !std::regex_match(line, m, kv))
            continue;
        // Groups 1 and 3 are the keys of the first and optional second pair, each value sitting in
        // the group after its key.
        for (int i : {1, 3}) {
            if (!m[size_t(i)].matched)
                continue;
            const std::string k = m[size_t(i)];
            const long long v = std::stoll(m[size_t(i) + 1]);
            if (k == "x0") d.x0 = v;
            else if (k == "y0") d.y0 = v;
            else if (k == "x1") d.x1 = v;
            else if (k == "y1") d.y1 = v;
            else if (k == "numcomps") d.numcomps = int(v);
            else if (k == "prec") d.prec.push_back(int(v));
            else if (k == "sgnd") d.sgnd.push_back(int(v));
        }
    }
    return d;
}

// gdalinfo's colour table: entry -> (r, g, b).
std::vector<std::array<int, 3>> gdal_colour_table(const std::string& path) {
    std::vector<std::array<int, 3>> table;
    const auto out = run("gdalinfo --config GDAL_PAM_ENABLED NO '" + path + "'");
    // An empty table means the tool could not be run.
    if (!out)
        return table;
    std::istringstream in(*out);
    std::string line;
    // Each entry line has an index and four numbers; only the first three numbers are kept and the
    // index is ignored, so table position follows line order.
    const std::regex entry("^\\s*(\\d+): (\\d+),(\\d+),(\\d+),(\\d+)\\s*$");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, entry))
            table.push_back({std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])});
    }
    return table;
}

struct file_row {
    std::string name;
    bool conformance;
    // check receives the parsed header and the file path, the path being needed by palette rows
    // that ask gdalinfo.
    std::function<void(const jp2_header&, const std::string& path)> check;
};

// gtest prints a parameter through PrintTo, so failure messages show the file name instead of the
// struct's bytes.
void PrintTo(const file_row& r, std::ostream* os) { *os << r.name; }

void expect_space(const jp2_header& h, int32_t space, int colours) {
    EXPECT_EQ(h.colour.get_space(), space);
    EXPECT_EQ(h.colour.get_num_colours(), colours);
}

void expect_icc(const jp2_header& h, int32_t space, uint32_t size) {
    EXPECT_EQ(h.colour.get_space(), space);
    ASSERT_NE(h.colour.get_icc_profile(), nullptr);
    EXPECT_EQ(h.colour.get_icc_profile()->get_size(), size);
}

void expect_direct_channels(const jp2_header& h) {
    // Each colour c must come straight from component c with no palette lookup, shown by lut -1.
    for (int c = 0; c < h.channels.get_num_colours(); ++c) {
        int comp, lut, cs;
        EXPECT_TRUE(h.channels.get_colour_mapping(c, comp, lut, cs));
        EXPECT_EQ(comp, c);
        EXPECT_EQ(lut, -1);
    }
}

std::vector<file_row> file_rows() {
    return {
        {"file1", true, [](const jp2_header& h, const std::string&) { expect_space(h, JP2_sRGB_SPACE, 3); }},
        {"file2", true,
         [](const jp2_header& h, const std::string&) {
             expect_space(h, JP2_sYCC_SPACE, 3);
             // file2 stores its colours in reverse: colour 0 from channel 2 and colour 2 from
             // channel 0.
             for (int c = 0; c < 3; ++c)
                 EXPECT_EQ(h.channels.get_channel(c, jp2_channels::kColour), 2 - c);
         }},
        {"file3", true, [](const jp2_header& h, const std::string&) { expect_space(h, JP2_sYCC_SPACE, 3); }},
        {"file4", true, [](const jp2_header& h, const std::string&) { expect_space(h, JP2_sLUM_SPACE, 1); }},
        {"file5", true, [](const jp2_header& h, const std::string&) { expect_icc(h, JP2_iccRGB_SPACE, 546); }},
        {"file6", true,
         [](const jp2_header& h, const std::string&) {
             EXPECT_EQ(h.dims.get_num_components(), 1);
             EXPECT_EQ(h.dims.get_depth(0), 12);
             EXPECT_EQ(h.channels.get_bit_depth(0), 12);
             EXPECT_EQ(h.colour.get_num_colours(), 1);
         }},
        {"file7", true, [](const jp2_header& h, const std::string&) { expect_icc(h, JP2_iccRGB_SPACE, 13332); }},
        {"file8", true, [](const jp2_header& h, const std::string&) { expect_icc(h, JP2_iccLUM_SPACE, 414); }},
        {"file9", true,
         [](const jp2_header& h, const std::string& path) {
             // Three 8-bit lookup tables of 256 entries, all fed by component 0, with lut j
             // serving colour j.
             ASSERT_EQ(h.palette.get_num_luts(), 3);
             ASSERT_EQ(h.palette.get_num_entries(), 256);
             ASSERT_EQ(h.cmap.get_num_channels(), 3);
             for (int j = 0; j < 3; ++j) {
                 EXPECT_EQ(h.palette.get_depth(j), 8);
                 EXPECT_EQ(h.cmap.get_component(j), 0);
                 EXPECT_EQ(h.cmap.get_lut(j), j);
                 int comp, lut, cs;
                 EXPECT_TRUE(h.channels.get_colour_mapping(j, comp, lut, cs));
                 EXPECT_EQ(lut, j);
             }
             const auto table = gdal_colour_table(path);
             // Without gdalinfo output the palette values are not compared.
             if (table.empty())
                 return;
             ASSERT_EQ(table.size(), 256u);
             // The comparison expects palette values spread over the signed 32-bit range: adding
             // 2^31 and keeping the top eight bits gives back 0 to 255, so a stored 0 becomes (0 +
             // 2^31) >> 24 = 128.
             for (size_t e = 0; e < 256; ++e)
                 for (int j = 0; j < 3; ++j)
                     EXPECT_EQ((int64_t(h.palette.get_lut(j)[e]) + (int64_t(1) << 31)) >> 24, table[e][size_t(j)])
                         << "entry " << e << " table " << j;
         }},
        {"opj", false,
         [](const jp2_header& h, const std::string&) {
             expect_space(h, JP2_sRGB_SPACE, 3);
             expect_direct_channels(h);
         }},
        {"gdal", false, [](const jp2_header& h, const std::string&) { expect_space(h, JP2_sRGB_SPACE, 3); }},
        {"gdal_geojp2", false, [](const jp2_header& h, const std::string&) { expect_space(h, JP2_sRGB_SPACE, 3); }},
        {"gdal_gmljp2", false, [](const jp2_header& h, const std::string&) { expect_space(h, JP2_sRGB_SPACE, 3); }},
        {"gdal_both", false, [](const jp2_header& h, const std::string&) { expect_space(h, JP2_sRGB_SPACE, 3); }},
        {"gdal_alpha", false,
         [](const jp2_header& h, const std::string&) {
             expect_space(h, JP2_sRGB_SPACE, 3);
             for (int c = 0; c < 3; ++c) {
                 // Every colour channel takes its opacity from component 3.
                 EXPECT_EQ(h.channels.get_channel(c, jp2_channels::kOpacity), 3);
                 int comp, lut, cs;
                 EXPECT_TRUE(h.channels.get_opacity_source(c, comp, lut, cs));
                 EXPECT_EQ(comp, 3);
             }
         }},
        {"gdal_int16", false,
         [](const jp2_header& h, const std::string&) {
             // A signed 16-bit component is expected as depth -16 together with get_signed true.
             EXPECT_EQ(h.dims.get_depth(0), -16);
             EXPECT_TRUE(h.channels.get_signed(0));
         }},
        {"gdal_uint12", false, [](const jp2_header& h, const std::string&) { EXPECT_EQ(h.dims.get_depth(0), 12); }},
        {"gdal_palette", false,
         [](const jp2_header& h, const std::string& path) {
             ASSERT_EQ(h.palette.get_num_luts(), 3);
             ASSERT_EQ(h.cmap.get_num_channels(), 3);
             const auto table = gdal_colour_table(path);
             // Here gdalinfo's table is required and must have exactly as many entries as the
             // palette.
             ASSERT_EQ(table.size(), size_t(h.palette.get_num_entries()));
             for (size_t e = 0; e < table.size(); ++e)
                 for (int j = 0; j < 3; ++j)
                     EXPECT_EQ((int64_t(h.palette.get_lut(j)[e]) + (int64_t(1) << 31)) >> 24, table[e][size_t(j)]);
         }},
    };
}

class RealFiles : public ::testing::TestWithParam<file_row> {};

TEST_P(RealFiles, AgreeWithThePeersAndDescribeTheImage) {
    const file_row& r = GetParam();
    // Conformance files are looked up by name; a peer file is absent when its producing tool is
    // missing, and then the row is skipped.
    const std::string path = r.conformance ? conformance_file(r.name + ".jp2") : peer_fixture(r.name);
    if (path.empty())
        GTEST_SKIP() << "peer tool missing for " << r.name;
    const bytes file = read_file(path);
    ASSERT_FALSE(file.empty()) << path;

    jp2_file_info info;
    // Any exception while reading the file turns into its message, and the empty string means
    // success.
    const std::string err = error_of([&] { read_jp2_file(file, info); });
    ASSERT_EQ(err, "");
    // A valid file starts with the signature box and the file-type box, and at least four
    // top-level boxes are required.
    ASSERT_GE(info.top_level_types.size(), 4u);
    EXPECT_EQ(info.top_level_types[0], "jP  ");
    EXPECT_EQ(info.top_level_types[1], "ftyp");

    // The same walk over a non-seekable source delivering one byte a time.
    jp2_file_info seq;
    ASSERT_EQ(error_of([&] { read_jp2_file(file, seq, VNU_SOURCE_CAP_SEQUENTIAL, 1); }), "");
    // The byte-at-a-time non-seekable read must see the same boxes and the same code-stream start
    // as the seekable one.
    EXPECT_EQ(seq.top_level_types, info.top_level_types);
    EXPECT_EQ(seq.jp2c_start, info.jp2c_start);

    const jp2_header& h = info.header;
    if (auto d = opj_dump(path)) {
        // opj_dump reports the image area by its corners, so width and height are x1 - x0 and y1 -
        // y0.
        EXPECT_EQ(info.jp2c_start, d->main_header_start);
        EXPECT_EQ(int64_t(h.dims.get_width()), d->x1 - d->x0);
        EXPECT_EQ(int64_t(h.dims.get_height()), d->y1 - d->y0);
        ASSERT_EQ(h.dims.get_num_components(), d->numcomps);
        // One precision and one signedness entry per component must exist before they are indexed.
        ASSERT_EQ(d->prec.size(), size_t(d->numcomps));
        ASSERT_EQ(d->sgnd.size(), size_t(d->numcomps));
        for (int c = 0; c < d->numcomps; ++c) {
            EXPECT_EQ(h.dims.get_bit_depth(c), d->prec[size_t(c)]) << "component " << c;
            EXPECT_EQ(h.dims.get_signed(c), d->sgnd[size_t(c)] != 0) << "component " << c;
        }
    } else {
        // A missing or failing opj_dump fails the test instead of skipping it.
        ADD_FAILURE() << "opj_dump failed on " << path;
    }
    EXPECT_TRUE(h.colour.is_initialized());
    // Every channel must report a known source before the row's own check runs.
    EXPECT_TRUE(h.channels.all_sources_known());
    r.check(h, path);
}

// As for the walker table, row names become test names.
INSTANTIATE_TEST_SUITE_P(Files, RealFiles, ::testing::ValuesIn(file_rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
