// The code-stream object: main headers of the conformance streams against
// opj_dump's listing (markers, main header end, geometry, comments), errors
// of bad main headers, the tile-count limit, the restrictions table, region
// sizes against opj_decompress, and the reliability sweeps over truncated
// and damaged main headers.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_marker_reader.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// The same capability sets as in the marker tests; here max_read is chosen per call, with kSeq
// often given a small value.
constexpr uint32_t kSeq = VNU_SOURCE_CAP_SEQUENTIAL;
constexpr uint32_t kSeek = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
constexpr uint32_t kMem = kSeek | VNU_SOURCE_CAP_IN_MEMORY;
// The sweeps index kFlags by a counter mod 3, so successive inputs rotate through the three kinds.
const uint32_t kFlags[] = {kSeq, kSeek, kMem};

// Owns a code-stream for the scope of a test.
struct opened {
    vnu_test_source source;
    vnu_codestream cs;
    opened(std::vector<uint8_t> bytes, uint32_t flags, int32_t max_read = 0,
           int64_t ceiling = VN_STRUCTURE_MEMORY_CEILING)
        : source(std::move(bytes), flags, max_read) {
        cs.create(&source, nullptr, ceiling);
    }
    ~opened() { cs.destroy(); }
};

// Creates and destroys a code-stream over bytes inside vnu_error_text and returns its text, "<no
// error>" on success; warnings, when given, receives the warning text, replacing earlier contents,
// which profile_findings_warn_once relies on.
std::string create_error(const std::vector<uint8_t>& bytes, uint32_t flags = kSeq,
                         std::string* warnings = nullptr) {
    return vnu_error_text(
        [&] {
            vnu_test_source src(bytes, flags);
            vnu_codestream cs;
            cs.create(&src);
            cs.destroy();
        },
        warnings);
}

// Big-endian, high byte first, as code-stream fields are stored.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x >> 16);
    put16(v, x);
}

// width and height are written where SIZ holds Xsiz and Ysiz, the far edges of the canvas, so with
// x0 = 3 and width 100 the image is 97 samples wide. Each comps entry is Ssiz, XRsiz, YRsiz: 7 is
// an unsigned 8-bit component, 0x8B a signed 12-bit one.
struct siz_spec {
    uint32_t width = 64, height = 48, x0 = 0, y0 = 0;
    uint32_t tw = 64, th = 48, tx0 = 0, ty0 = 0;
    std::vector<std::array<uint8_t, 3>> comps = {{7, 1, 1}};
    uint16_t rsiz = 2;
};

// Fields go out in SIZ order: Rsiz, the eight 32-bit canvas and tile values, the component count,
// then three bytes per component, giving a 39-byte body for one component.
std::vector<uint8_t> siz_segment(const siz_spec& s) {
    std::vector<uint8_t> b;
    put16(b, s.rsiz);
    for (uint32_t v : {s.width, s.height, s.x0, s.y0, s.tw, s.th, s.tx0, s.ty0})
        put32(b, v);
    put16(b, uint32_t(s.comps.size()));
    for (auto& c : s.comps)
        b.insert(b.end(), c.begin(), c.end());
    return vnu_make_segment(0xFF51, b);
}

// SOC, the SIZ segment, then rest; the default rest is a bare SOT code, where reading of the main
// header stops.
std::vector<uint8_t> stream(const siz_spec& s, const std::vector<uint8_t>& rest = {0xFF, 0x90}) {
    std::vector<uint8_t> v = {0xFF, 0x4F};
    const std::vector<uint8_t> siz = siz_segment(s);
    v.insert(v.end(), siz.begin(), siz.end());
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------
// Conformance streams against opj_dump -i.

struct dump_info {
    // markers holds the listing's code, marker offset and total bytes including marker and length
    // field; header_end is the listing's main header end position.
    std::vector<std::array<int64_t, 3>> markers;  // code, position, length
    int64_t header_end = -1;
    std::map<std::string, int64_t> fields;          // x0, y0, x1, y1, tx0, ... , tw, th
    std::vector<std::array<int64_t, 4>> comps;      // dx, dy, prec, sgnd
};

// Lines are tried as marker entries, the header end, "a=b, c=d" pairs, then single prec or sgnd
// lines. A component is collected only in the image section: its dx, dy line starts it, prec and
// sgnd complete it, and it is pushed as dx, dy, prec, sgnd once comp_fields reaches 3.
dump_info parse_dump(const std::string& path) {
    dump_info d;
    std::ifstream f(path);
    std::string line;
    std::array<int64_t, 4> comp{};
    int comp_fields = 0;
    const std::regex marker(R"(type=0x([0-9a-f]+), pos=(\d+), len=(\d+))");
    const std::regex pair(R"((\w+)=(-?\d+), (\w+)=(-?\d+))");
    const std::regex single(R"(^\s*(prec|sgnd)=(\d+))");
    bool in_image = true;
    while (std::getline(f, line)) {
        std::smatch m;
        // Reading starts in the image section; after this heading, dx lines are no longer taken as
        // components.
        if (line.find("Codestream info from main header") != std::string::npos)
            in_image = false;
        if (std::regex_search(line, m, marker)) {
            d.markers.push_back({std::stoll(m[1], nullptr, 16), std::stoll(m[2]), std::stoll(m[3])});
        } else if (line.find("Main header end position=") != std::string::npos) {
            d.header_end = std::stoll(line.substr(line.find('=') + 1));
        } else if (std::regex_search(line, m, pair)) {
            if (m[1] == "dx" && in_image) {
                comp[0] = std::stoll(m[2]);
                comp[1] = std::stoll(m[4]);
                comp_fields = 1;
            } else if (!d.fields.count(m[1]) && m[1] != "dx" && m[1] != "cblkw") {
                d.fields[m[1]] = std::stoll(m[2]);
                d.fields[m[3]] = std::stoll(m[4]);
            }
        } else if (in_image && comp_fields && std::regex_search(line, m, single)) {
            comp[m[1] == "prec" ? 2 : 3] = std::stoll(m[2]);
            if (++comp_fields == 3) {
                d.comps.push_back(comp);
                comp_fields = 0;
            }
        }
    }
    return d;
}

// Names cover p0_01 to p0_16, p1_01 to p1_16 and the listed .j2c streams, kept only when
// vnu_conformance_stream finds the file.
std::vector<std::string> conformance_names() {
    std::vector<std::string> names;
    for (const char* p : {"p0_%02d.j2k", "p1_%02d.j2k"})
        for (int i = 1; i <= 16; ++i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, p, i);
            if (!vnu_conformance_stream(buf).empty())
                names.push_back(buf);
        }
    for (const char* n : {"a1_mono", "a2_colr", "a3_mono", "a4_colr", "a5_mono", "a6_mono_colr",
                          "b1_mono", "b2_mono", "b3_mono", "c1_mono", "c2_mono", "d1_colr",
                          "d2_colr", "e1_colr", "e2_colr", "f1_mono", "f2_mono", "g1_colr",
                          "g2_colr", "g3_colr", "g4_colr"})
        if (!vnu_conformance_stream(std::string(n) + ".j2c").empty())
            names.push_back(std::string(n) + ".j2c");
    return names;
}

TEST(vnu_codestream, conformance_markers_match_the_peer_listing) {
    const std::vector<std::string> names = conformance_names();
    if (names.empty() || vnu_input_fixture("dump").empty())
        GTEST_SKIP() << "conformance data or opj_dump missing";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const dump_info d = parse_dump(vnu_input_fixture("dump/" + name.substr(0, name.find('.')) + ".txt"));
        ASSERT_FALSE(d.markers.empty());
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(vnu_conformance_stream(name));
        std::string warnings;
        std::vector<std::array<int64_t, 3>> ours;
        const std::string err = vnu_error_text(
            [&] {
                // Sequential reads of max_read 100; reading stops at the first SOT, the end of the
                // main header.
                vnu_test_source src(bytes, kSeq, 100);
                vn_compressed_input in(&src);
                vn_marker_reader mr(&in);
                while (mr.read() && mr.get_code() != VN_MARKER_SOT) {
                    // SOC has no length field and counts as 2 bytes; for any other segment the
                    // length field value is get_length() + 2. After a segment the position is past
                    // its body, so subtracting that value and the 2 marker bytes gives the
                    // marker's offset: SOC read at offset 0 leaves the position at 2 and is
                    // recorded at 0 with length 2.
                    const int64_t len = mr.get_code() == VN_MARKER_SOC ? 0 : mr.get_length() + 2;
                    ours.push_back({mr.get_code(), in.get_position() - len - 2, len + 2});
                }
                EXPECT_EQ(mr.get_code(), VN_MARKER_SOT);
                // Reading SOT consumed its marker, length field and 8-byte body, 12 bytes in all,
                // so subtracting 12 gives the SOT offset the listing calls the main header end.
                EXPECT_EQ(in.get_position() - 12, d.header_end);
            },
            &warnings);
        EXPECT_EQ(err, "<no error>");
        EXPECT_EQ(ours, d.markers);
        // Only p0_02.j2k is expected to hold codes in 0xFF30 to 0xFF3F, and its warning must
        // appear once, the first and last match sitting at the same offset.
        const bool ff30 = name == "p0_02.j2k";
        EXPECT_EQ(warnings.find("0xFF30 to 0xFF3F") != std::string::npos, ff30) << warnings;
        if (ff30)
            EXPECT_EQ(warnings.find("0xFF30 to 0xFF3F"), warnings.rfind("0xFF30 to 0xFF3F"));
    }
}

TEST(vnu_codestream, conformance_geometry_and_comments) {
    const std::vector<std::string> names = conformance_names();
    if (names.empty() || vnu_input_fixture("dump").empty())
        GTEST_SKIP() << "conformance data or opj_dump missing";
    for (const std::string& name : names) {
        const dump_info d = parse_dump(vnu_input_fixture("dump/" + name.substr(0, name.find('.')) + ".txt"));
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(vnu_conformance_stream(name));
        std::vector<std::string> comments;
        // Comments are taken straight from the bytes: COM segments whose first two body bytes give
        // Rcom 1, the text being the rest of the body.
        for (const vnu_test_segment& s : vnu_split_codestream(bytes.data(), bytes.size()).main)
            if (s.code == 0xFF64 && s.body.size() > 2 && s.body[0] == 0 && s.body[1] == 1)
                comments.emplace_back(s.body.begin() + 2, s.body.end());
        for (uint32_t flags : kFlags) {
            SCOPED_TRACE(name + " flags " + std::to_string(flags));
            vnu_handler_scope quiet(nullptr, nullptr);
            vnu_text_sink sink;
            vnu_handler_scope warnings(&sink, nullptr);
            // Sequential sources get max_read 77; the others get 0.
            opened o(bytes, flags, flags == kSeq ? 77 : 0);
            vnu_codestream& cs = o.cs;
            EXPECT_EQ(cs.get_first_sot_address(), d.header_end);
            vnu_rect canvas;
            cs.get_dims(-1, canvas);
            auto f = d.fields;
            // vnu_rect takes position then size, rows first: rows from y0 for y1 - y0, columns
            // from x0 for x1 - x0; vnu_point is likewise rows then columns.
            EXPECT_EQ(canvas, vnu_rect(int32_t(f["y0"]), int32_t(f["x0"]), int32_t(f["y1"] - f["y0"]),
                                       int32_t(f["x1"] - f["x0"])));
            int32_t v = 0;
            siz_params* siz = cs.get_siz_params();
            // Index 0 of Stiles and Stile_origin is the vertical value, compared with tdy and ty0,
            // index 1 the horizontal one.
            ASSERT_TRUE(siz->get("Stiles", 0, 0, v));
            EXPECT_EQ(v, f["tdy"]);
            ASSERT_TRUE(siz->get("Stiles", 0, 1, v));
            EXPECT_EQ(v, f["tdx"]);
            ASSERT_TRUE(siz->get("Stile_origin", 0, 0, v));
            EXPECT_EQ(v, f["ty0"]);
            ASSERT_TRUE(siz->get("Stile_origin", 0, 1, v));
            EXPECT_EQ(v, f["tx0"]);
            EXPECT_EQ(cs.get_num_tiles(), vnu_point(int32_t(f["th"]), int32_t(f["tw"])));
            vnu_rect range;
            cs.get_tile_range(range);
            EXPECT_EQ(range, vnu_rect(0, 0, int32_t(f["th"]), int32_t(f["tw"])));
            ASSERT_EQ(cs.get_num_components(), int32_t(d.comps.size()));
            ASSERT_EQ(cs.get_num_components(true), int32_t(d.comps.size()));
            for (int32_t c = 0; c < int32_t(d.comps.size()); ++c) {
                vnu_point sub;
                cs.get_component_subsampling(c, sub);
                // The listing gives dx then dy, so the expected point swaps them into row, column
                // order.
                EXPECT_EQ(sub, vnu_point(int32_t(d.comps[c][1]), int32_t(d.comps[c][0])));
                EXPECT_EQ(cs.get_bit_depth(c), d.comps[c][2]);
                EXPECT_EQ(cs.get_signed(c), d.comps[c][3] != 0);
                EXPECT_EQ(cs.get_bit_depth(c, true), d.comps[c][2]);
            }
            EXPECT_EQ(cs.get_comments(), comments);
        }
    }
}

// ---------------------------------------------------------------------------

TEST(vnu_codestream, main_header_errors) {
    siz_spec ok;
    // Tile origin 10 lies right of image origin 5, so the first tile does not cover the image
    // origin.
    siz_spec empty_first_tile;
    empty_first_tile.tx0 = 10;
    empty_first_tile.x0 = 5;
    // x0 = 64 equals Xsiz, leaving no columns.
    siz_spec empty_canvas;
    empty_canvas.x0 = 64;
    struct error_case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
        bool seekable_only = false;  // TLM data are kept only for seekable sources
    };
    // Cut at 20 bytes, the stream ends inside the 39-byte SIZ body.
    const std::vector<uint8_t> whole = stream(ok);
    // Both PPM bodies start with Zppm 0, and the TLM body of 3 bytes is below the stated minimum.
    const std::vector<error_case> cases = {
        {"no SOC", {0xFF, 0x51, 0x00, 0x02}, "Code-stream must start with an SOC marker!"},
        {"empty", {}, "Code-stream must start with an SOC marker!"},
        {"COD before SIZ", cat({0xFF, 0x4F}, vnu_make_segment(0xFF52, {0, 0, 0, 1, 0, 5, 4, 4, 0, 0})),
         "Code-stream must contain a valid SIZ marker segment"},
        {"SIZ cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + 20),
         "Code-stream must contain a valid SIZ marker segment"},
        {"tile origin after image origin", stream(empty_first_tile), "first tile"},
        {"empty canvas", stream(empty_canvas), "image region on the canvas is empty"},
        {"garbage in the main header", stream(ok, {0x12, 0x34}), "Main code-stream header appears corrupt!"},
        {"two PPM segments with one index",
         stream(ok, cat(vnu_make_segment(0xFF60, {0, 0, 0, 0, 0}), cat(vnu_make_segment(0xFF60, {0, 1}), {0xFF, 0x90}))),
         "identical Zppt/Zppm indices"},
        {"short TLM", stream(ok, cat(vnu_make_segment(0xFF55, {0, 0, 1}), {0xFF, 0x90})),
         "TLM marker segments must be at least 6 bytes long!", true},
    };
    for (const error_case& c : cases)
        for (uint32_t flags : kFlags) {
            if (c.seekable_only && !(flags & VNU_SOURCE_CAP_SEEKABLE))
                continue;
            SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(flags));
            const std::string err = create_error(c.bytes, flags);
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        }
    // A main header that ends with the data is no error.
    EXPECT_EQ(create_error(stream(ok, {})), "<no error>");
    // A COM segment after SIZ with the data ending there is accepted too.
    EXPECT_EQ(create_error(stream(ok, vnu_make_segment(0xFF64, {0, 1, 'h', 'i'}))), "<no error>");
}

TEST(vnu_codestream, tile_count_limit_in_64_bits) {
    struct tile_case {
        uint32_t width, height, tw, th;
        bool ok;
    };
    // With one-sample tiles and zero origins the tile count is width times height: 255 x 257 =
    // 65535 passes, 256 x 256 = 65536 fails. In the last case ceil(0x7FFFFFFF / 0x10000) = 32768
    // tile columns times 2 rows gives 65536.
    const tile_case cases[] = {
        {65535, 1, 1, 1, true},            // 65535 tiles
        {65536, 1, 1, 1, false},           // 65536
        {255, 257, 1, 1, true},            // 65535 = 255 x 257
        {256, 256, 1, 1, false},           // 65536 = 256 x 256
        {0x7FFFFFFF, 0x7FFFFFFF, 1, 1, false},  // the product overflows 32 bits
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, true},
        {0x7FFFFFFF, 2, 0x10000, 1, false},  // 32768 x 2
    };
    for (const tile_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        siz_spec s;
        s.width = c.width;
        s.height = c.height;
        s.tw = c.tw;
        s.th = c.th;
        const std::string err = create_error(stream(s));
        if (c.ok) {
            EXPECT_EQ(err, "<no error>");
        } else {
            EXPECT_NE(err.find("Maximum number of allowable tiles is 65535"), std::string::npos) << err;
        }
    }
    // Region queries on the largest canvas stay inside it.
    siz_spec big;
    // The canvas runs from 0x7FFFFFF0 to 0x7FFFFFFF, 15 samples each way in one tile, and
    // subsampling of 255 makes one component sample span it all.
    big.width = big.height = big.tw = big.th = 0x7FFFFFFF;
    big.x0 = big.y0 = big.tx0 = big.ty0 = 0x7FFFFFF0;
    big.comps = {{7, 255, 255}};
    opened o(stream(big), kSeq);
    vnu_rect r(0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF), mapped, dims, tile, range;
    // Discards 40 levels within region r; the restrictions table shows levels beyond 32 reported
    // as 32.
    o.cs.apply_input_restrictions(0, 0, 40, 0, &r);
    // One component sample covers the whole canvas; far beyond it, nothing.
    o.cs.map_region_to_canvas(0, vnu_rect(0, 0, 1, 1), mapped);
    EXPECT_EQ(mapped, vnu_rect(0x7FFFFFF0, 0x7FFFFFF0, 15, 15));
    o.cs.map_region_to_canvas(0, r, mapped);
    EXPECT_EQ(mapped.size, vnu_point(0, 0));
    o.cs.get_dims(0, dims);
    // The component's dims are empty, placed at 1, 1.
    EXPECT_EQ(dims, vnu_rect(1, 1, 0, 0));
    o.cs.get_tile_range(range);
    EXPECT_EQ(range, vnu_rect(0, 0, 1, 1));
    o.cs.get_tile_region(vnu_point(0, 0), -1, tile);
    EXPECT_EQ(tile, vnu_rect(0x7FFFFFF0, 0x7FFFFFF0, 15, 15));
    o.cs.get_tile_region(vnu_point(0x7FFFFFFF, 0x7FFFFFFF), 0, tile);
    EXPECT_EQ(tile.size, vnu_point(0, 0));
}

TEST(vnu_codestream, profile_findings_warn_once) {
    siz_spec tiled0;
    tiled0.rsiz = 1;  // profile 0
    tiled0.width = tiled0.height = 512;
    tiled0.tw = tiled0.th = 256;
    siz_spec single0 = tiled0;
    single0.tw = single0.th = 512;
    std::string warnings;
    EXPECT_EQ(create_error(stream(tiled0), kSeq, &warnings), "<no error>");
    EXPECT_NE(warnings.find("exactly 128x128"), std::string::npos);
    EXPECT_EQ(warnings.find("exactly 128x128"), warnings.rfind("exactly 128x128"));
    opened o(stream(tiled0), kSeq);
    // After the finding the code-stream reports profile 2, not the 0 given in Rsiz.
    EXPECT_EQ(o.cs.get_profile(), 2);
    // The reused warnings string must come back empty, since one 512x512 tile raises no profile
    // warning.
    EXPECT_EQ(create_error(stream(single0), kSeq, &warnings), "<no error>");
    EXPECT_EQ(warnings, "");
}

TEST(vnu_codestream, byte_limit_below_the_main_header_fails) {
    siz_spec s;
    const std::vector<uint8_t> bytes = stream(s, cat(vnu_make_segment(0xFF64, {0, 1, 'a', 'b', 'c'}),
                                                     {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 20, 0, 1}));
    // 20 bytes end inside the SIZ segment, before the COM and the SOT that closes the main header,
    // so that limit is rejected; 1000 covers the whole stream.
    for (uint32_t flags : kFlags) {
        EXPECT_NE(vnu_error_text([&] {
                      opened o(bytes, flags);
                      o.cs.set_max_bytes(20);
                  }).find("Attempting to impose too small a limit on the number of code-stream bytes. 20 bytes is insufficient"),
                  std::string::npos);
        EXPECT_EQ(vnu_error_text([&] {
                      opened o(bytes, flags);
                      o.cs.set_max_bytes(1000);
                  }),
                  "<no error>");
    }
}

TEST(vnu_codestream, structure_ceiling_bounds_the_header) {
    siz_spec s;
    std::vector<uint8_t> rest;
    // Forty PPM segments of 1000 bytes with distinct Zppm 0 to 39 total about 40000 bytes: over a
    // ceiling of 20000, within 200000.
    for (int i = 0; i < 40; ++i)
        rest = cat(rest, vnu_make_segment(0xFF60, std::vector<uint8_t>(1000, uint8_t(i))));
    rest = cat(rest, {0xFF, 0x90});
    EXPECT_NE(vnu_error_text([&] { opened o(stream(s, rest), kSeq, 0, 20000); }).find("limit"),
              std::string::npos);
    EXPECT_EQ(vnu_error_text([&] { opened o(stream(s, rest), kSeq, 0, 200000); }), "<no error>");
}

// ---------------------------------------------------------------------------
// Restrictions.

TEST(vnu_codestream, restrictions_table) {
    siz_spec s;
    s.width = 100;
    s.height = 60;
    s.x0 = 3;
    s.y0 = 1;
    s.tw = 40;
    s.th = 40;
    // Canvas rows 1 to 60 and columns 3 to 100. Component 1 is signed 12-bit with horizontal
    // subsampling 2; component 2 has vertical subsampling 3.
    s.comps = {{7, 1, 1}, {0x8B, 2, 1}, {4, 1, 3}};
    opened o(stream(s), kSeq);
    vnu_codestream& cs = o.cs;
    struct restriction_case {
        const char* name;
        bool list;
        int32_t first, count;  // range form
        std::vector<int32_t> indices;
        int32_t discard;
        int32_t mode;
        const char* error;              // nullptr when accepted
        std::vector<int32_t> depths;    // bit depths by apparent index
        vnu_point factors_of_0;         // effective factors of apparent 0
        vnu_rect dims_of_0;
    };
    // For "components 1 and 2", apparent 0 is component 1 with factors (1, 2), rows 1 to 60 (59)
    // and columns ceil(3/2) = 2 to ceil(100/2) = 50 (48). "two levels" gives factors 4 and 4, rows
    // 1 to 15 (14), columns 1 to 25 (24). "list 2, 0" gives factors (3, 1) and rows 1 to 20 (19);
    // "list of outputs" doubles component 1's factors to (2, 4).
    const std::vector<restriction_case> cases = {
        {"all", false, 0, 0, {}, 0, 0, nullptr, {8, 12, 5}, {1, 1}, {1, 3, 59, 97}},
        {"components 1 and 2", false, 1, 2, {}, 0, 1, nullptr, {12, 5}, {1, 2}, {1, 2, 59, 48}},
        {"two levels", false, 0, 0, {}, 2, 1, nullptr, {8, 12, 5}, {4, 4}, {1, 1, 14, 24}},
        {"33 levels as 32", false, 0, 1, {}, 33, 1, nullptr, {8}, {INT32_MAX, INT32_MAX}, {1, 1, 0, 0}},
        {"40 levels as 32", false, 2, 1, {}, 40, 0, nullptr, {5}, {INT32_MAX, INT32_MAX}, {1, 1, 0, 0}},
        {"negative levels", false, 0, 0, {}, -1, 1, "may not be negative", {}, {}, {}},
        {"first out of range", false, 3, 0, {}, 0, 1, "empty or illegal", {}, {}, {}},
        {"first negative (outputs)", false, -1, 0, {}, 0, 0, "output image components", {}, {}, {}},
        {"list 2, 0", true, 0, 0, {2, 0}, 0, 1, nullptr, {5, 8}, {3, 1}, {1, 3, 19, 97}},
        {"list of outputs", true, 0, 0, {1}, 1, 0, nullptr, {12}, {2, 4}, {1, 1, 29, 24}},
        {"list duplicate", true, 0, 0, {1, 1}, 0, 1, "empty or illegal", {}, {}, {}},
        {"list out of range", true, 0, 0, {0, 3}, 0, 1, "empty or illegal", {}, {}, {}},
        {"list too long", true, 0, 0, {0, 1, 2, 0}, 0, 0, "empty or illegal", {}, {}, {}},
        {"empty list", true, 0, 0, {}, 0, 1, "empty or illegal", {}, {}, {}},
    };
    for (const restriction_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string err = vnu_error_text([&] {
            if (c.list)
                cs.apply_input_restrictions(int32_t(c.indices.size()), c.indices.data(), c.discard, 0,
                                            nullptr, c.mode);
            else
                cs.apply_input_restrictions(c.first, c.count, c.discard, 0, nullptr, c.mode);
        });
        if (c.error) {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
            continue;
        }
        ASSERT_EQ(err, "<no error>");
        // Mode 0 is checked through the output-component queries, any other mode through the
        // code-stream component queries.
        const bool out = c.mode == 0;
        ASSERT_EQ(cs.get_num_components(out), int32_t(c.depths.size()));
        for (int32_t i = 0; i < int32_t(c.depths.size()); ++i)
            EXPECT_EQ(cs.get_bit_depth(i, out), c.depths[size_t(i)]) << i;
        // An index just past the visible components gives bit depth 0, and get_signed(-1) gives
        // false.
        EXPECT_EQ(cs.get_bit_depth(int32_t(c.depths.size()), out), 0);
        EXPECT_FALSE(cs.get_signed(-1, out));
        vnu_point f;
        cs.get_component_subsampling(0, f, out);
        EXPECT_EQ(f, c.factors_of_0);
        vnu_rect d;
        cs.get_dims(0, d, out);
        EXPECT_EQ(d, c.dims_of_0);
        // Components beyond the visible ones are errors for get_dims.
        EXPECT_NE(vnu_error_text([&] { cs.get_dims(int32_t(c.depths.size()), d, out); }), "<no error>");
        // -1 asks for the canvas, so -2 is the first negative index that must fail.
        EXPECT_NE(vnu_error_text([&] { cs.get_dims(-2, d, out); }), "<no error>");
    }
}

TEST(vnu_codestream, region_mapping_and_tile_ranges) {
    // ISO/IEC 15444-1 Annex B: tiles at tile origin + index x tile size,
    // clipped to the canvas; components at ceil(c / factor).
    siz_spec s;
    s.width = 150;
    s.height = 90;
    s.x0 = 17;
    s.y0 = 5;
    s.tx0 = 10;
    s.ty0 = 2;
    s.tw = 32;
    s.th = 20;
    s.comps = {{7, 3, 2}};  // 3 across, 2 down
    opened o(stream(s), kMem);
    vnu_codestream& cs = o.cs;
    // Tiles across: ceil((150 - 10) / 32) = 5; down: ceil((90 - 2) / 20) = 5.
    EXPECT_EQ(cs.get_num_tiles(), vnu_point(5, 5));
    vnu_rect t;
    cs.get_tile_region(vnu_point(0, 0), -1, t);
    // Tile 0, 0 spans rows 2 to 22 and columns 10 to 42, clipped to the canvas from row 5 and
    // column 17: 17 rows, 25 columns.
    EXPECT_EQ(t, vnu_rect(5, 17, 17, 25));
    cs.get_tile_region(vnu_point(4, 4), -1, t);
    // Tile 4, 4 starts at row 2 + 80 = 82 and column 10 + 128 = 138, clipped at 90 and 150.
    EXPECT_EQ(t, vnu_rect(82, 138, 8, 12));
    cs.get_tile_region(vnu_point(4, 4), 0, t);
    // rows ceil(82/2)=41 .. ceil(90/2)=45, cols ceil(138/3)=46 .. 50
    EXPECT_EQ(t, vnu_rect(41, 46, 4, 4));
    const vnu_rect region(30, 40, 21, 70);  // rows 30..51, cols 40..110
    cs.apply_input_restrictions(0, 0, 0, 0, &region, 1);
    vnu_rect range;
    cs.get_tile_range(range);
    // rows: floor(28/20)=1 .. ceil(49/20)=3; cols: floor(30/32)=0 .. ceil(100/32)=4
    EXPECT_EQ(range, vnu_rect(1, 0, 2, 4));
    vnu_rect d;
    cs.get_dims(0, d);
    // rows 15 .. ceil(51/2)=26, cols ceil(40/3)=14 .. ceil(110/3)=37
    EXPECT_EQ(d, vnu_rect(15, 14, 11, 23));
    vnu_rect back;
    cs.map_region_to_canvas(0, d, back);
    // Mapping back multiplies by the factors: rows 2 x 15 = 30 to 2 x 26 = 52, columns 3 x 14 = 42
    // to 3 x 37 = 111.
    EXPECT_EQ(back, vnu_rect(30, 42, 22, 69));
    cs.map_region_to_canvas(0, vnu_rect(-5, -5, 1000, 1000), back);
    // An oversized region is clipped to the canvas, rows 5 to 90 and columns 17 to 150.
    EXPECT_EQ(back, vnu_rect(5, 17, 85, 133));
    const vnu_rect outside(0, 0, 3, 3);
    cs.apply_input_restrictions(0, 0, 0, 0, &outside, 1);
    cs.get_tile_range(range);
    // A region entirely off the canvas leaves no tiles.
    EXPECT_EQ(range.size, vnu_point(0, 0));
}

TEST(vnu_codestream, dims_match_peer_region_decodes) {
    const std::string manifest = vnu_input_fixture("dims.txt");
    if (manifest.empty())
        GTEST_SKIP() << "peer decodes missing";
    std::ifstream f(manifest);
    std::string name;
    int64_t x0, y0, x1, y1, r, comp, w, h;
    int n = 0;
    // Each manifest line gives a stream name, a region as x0 y0 x1 y1, levels discarded, a
    // component, then the width and height the peer decoder produced; .j2k is tried before .j2c,
    // and at least 10 lines must be checked.
    while (f >> name >> x0 >> y0 >> x1 >> y1 >> r >> comp >> w >> h) {
        SCOPED_TRACE(name + " r" + std::to_string(r) + " comp " + std::to_string(comp));
        std::string path = vnu_conformance_stream(name + ".j2k");
        if (path.empty())
            path = vnu_conformance_stream(name + ".j2c");
        opened o(vnu_read_file_bytes(path), kSeek);
        const vnu_rect region(int32_t(y0), int32_t(x0), int32_t(y1 - y0), int32_t(x1 - x0));
        const int32_t all[] = {0, 1, 2, 3};
        // All output components are requested in list form, taking as many entries of all as the
        // stream has.
        o.cs.apply_input_restrictions(o.cs.get_num_components(true), all, int32_t(r), 0, &region, 0);
        vnu_rect d;
        o.cs.get_dims(int32_t(comp), d, true);
        EXPECT_EQ(d.size, vnu_point(int32_t(h), int32_t(w)));
        ++n;
    }
    EXPECT_GE(n, 10);
}

// ---------------------------------------------------------------------------
// Reliability.

void exercise(const std::vector<uint8_t>& bytes, uint32_t flags) {
    // Short reads on small inputs; long ones would only slow the sweeps.
    vnu_test_source src(bytes, flags, flags == kSeq && bytes.size() < 16384 ? 13 : 0);
    vnu_codestream cs;
    // Creation runs under a 4 MiB structure ceiling; a vnu_codec_exception from creation or any
    // query ends the attempt, and destroy runs either way.
    try {
        cs.create(&src, nullptr, int64_t(4) << 20);
        vnu_rect r, d;
        vnu_point p;
        cs.get_dims(-1, r);
        cs.get_tile_range(d);
        for (int32_t c = 0; c < cs.get_num_components(true); ++c) {
            cs.get_dims(c, d, true);
            cs.get_component_subsampling(c, p, true);
            cs.map_region_to_canvas(c, d, d, true);
            cs.get_tile_region(vnu_point(0, 0), c, d, true);
        }
        cs.get_fewest_dwt_levels();
        // Restricting to component 0 with 3 levels discarded over the canvas region, then querying
        // again, also covers the paths after a restriction.
        cs.apply_input_restrictions(0, 1, 3, 0, &r, 1);
        cs.get_dims(0, d);
    } catch (const vnu_codec_exception&) {
    }
    cs.destroy();
}

std::vector<uint8_t> main_header_of(const std::string& name) {
    const std::string path = vnu_conformance_stream(name);
    if (path.empty())
        return {};
    std::vector<uint8_t> bytes = vnu_read_file_bytes(path);
    opened o(bytes, kSeq);
    // The header is cut after the first SOT's 12 bytes of marker, length and body, the same end
    // the dump test measures.
    bytes.resize(size_t(o.cs.get_first_sot_address() + 12));
    return bytes;
}

// Every prefix of a header up to 16 KB. Beyond that (p1_05 carries 100 KB of
// packed headers) the bytes inside long segment bodies are opaque to the
// reader, so prefixes there are taken around every segment boundary and
// over the first 4 KB and the last 256 bytes, which keeps the sanitizer run short.
std::vector<size_t> prefix_lengths(const std::vector<uint8_t>& h) {
    std::vector<size_t> out;
    const size_t n = h.size();
    // Headers up to 16384 bytes take every length from 0 to n; larger ones start with none taken.
    std::vector<bool> take(n + 1, n <= 16384);
    for (size_t i = 0; i <= n; ++i)
        if (i < 4096 || i + 256 > n)
            take[i] = true;
    // Walks segments from offset 2, just after SOC, marking lengths from 3 before to 6 after each
    // boundary, and stops at a byte other than 0xFF or when fewer than 4 bytes remain. Each step
    // adds 2 marker bytes plus the length field value: a SIZ at 2 with length 41 moves the walk to
    // 45.
    for (size_t at = 2; at + 4 <= n;) {
        for (size_t k = at > 3 ? at - 3 : 0; k <= std::min(n, at + 6); ++k)
            take[k] = true;
        if (h[at] != 0xFF)
            break;
        at += 2 + ((size_t(h[at + 2]) << 8) | h[at + 3]);
    }
    for (size_t i = 0; i <= n; ++i)
        if (take[i])
            out.push_back(i);
    return out;
}

TEST(vnu_codestream, every_prefix_of_a_main_header) {
    vnu_handler_scope quiet(nullptr, nullptr);
    vnu_text_sink sink;
    vnu_handler_scope warnings(&sink, nullptr);
    for (const char* name : {"p0_01.j2k", "p1_05.j2k", "g3_colr.j2c"}) {
        const std::vector<uint8_t> header = main_header_of(name);
        // A missing stream skips the rest of the test, including names not yet reached.
        if (header.empty())
            GTEST_SKIP() << name << " missing";
        // The prefix length mod 3 picks the source kind, so neighbouring lengths meet different
        // kinds.
        for (size_t n : prefix_lengths(header))
            exercise(std::vector<uint8_t>(header.begin(), header.begin() + long(n)),
                     kFlags[n % 3]);
    }
}

TEST(vnu_codestream, seeded_byte_flips) {
    vnu_text_sink sink;
    vnu_handler_scope warnings(&sink, nullptr);
    // A fixed seed makes the 2000 damaged headers the same on every run.
    std::mt19937 rng(20261212);
    std::vector<std::vector<uint8_t>> headers;
    for (const char* name : {"p0_01.j2k", "p1_05.j2k", "g3_colr.j2c"})
        if (std::vector<uint8_t> h = main_header_of(name); !h.empty())
            headers.push_back(std::move(h));
    if (headers.empty())
        GTEST_SKIP() << "conformance data missing";
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> h = headers[size_t(i) % headers.size()];
        // Each copy gets 1 to 4 single-bit flips at random offsets; headers and source kinds
        // rotate with i.
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k)
            h[rng() % h.size()] ^= uint8_t(1u << (rng() % 8));
        exercise(h, kFlags[size_t(i) % 3]);
    }
}

}  // namespace
