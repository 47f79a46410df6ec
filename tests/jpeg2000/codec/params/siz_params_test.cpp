// SIZ and CBD segments: profiles, geometry, per-component records, output
// components, finalisation and every malformed form.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Prefix that vnu_error_text puts before every error message, so each expected error below is
// compared as kE followed by the message.
const std::string kE = "Vantle Core Error:\n";

// Defaults give a 64x48 canvas covered by one 64x48 tile at the origin, with one component whose
// record is {precision byte 7, horizontal sub-sampling 1, vertical sub-sampling 1}; tests change
// only the fields a case needs.
struct siz_fields {
    uint16_t rsiz = 0;
    uint32_t x = 64, y = 48, xo = 0, yo = 0, xt = 64, yt = 48, xto = 0, yto = 0;
    std::vector<std::array<uint8_t, 3>> comps{{7, 1, 1}};
    // With -1, siz_body writes comps.size() as the count; any other value is written as it stands,
    // so a case can announce a count that differs from the number of records that follow.
    int32_t csiz = -1;  // else the count written
};

// Appends the low n bytes of v, most significant first; for example v = 0x1234 and n = 2 push 0x12
// then 0x34, and any higher bits of v are dropped.
void put(std::vector<uint8_t>& b, uint32_t v, int n) {
    for (int s = 8 * (n - 1); s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// Lays out the segment body without marker or length: 2-byte Rsiz, the eight 4-byte geometry
// fields in the order x, y, xo, yo, xt, yt, xto, yto, a 2-byte component count, then 3 bytes per
// record; the defaults give 2 + 32 + 2 + 3 = 39 bytes.
std::vector<uint8_t> siz_body(const siz_fields& f) {
    std::vector<uint8_t> b;
    put(b, f.rsiz, 2);
    for (uint32_t v : {f.x, f.y, f.xo, f.yo, f.xt, f.yt, f.xto, f.yto})
        put(b, v, 4);
    put(b, f.csiz >= 0 ? uint32_t(f.csiz) : uint32_t(f.comps.size()), 2);
    for (const auto& c : f.comps)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

// Reads SIZ (and optional further main-header segments), finalises and
// derives the tile grid, as the code-stream does.
std::unique_ptr<siz_params> read_siz(const std::vector<uint8_t>& body,
                                     const std::vector<std::vector<uint8_t>>& cbd = {}) {
    auto root = std::make_unique<siz_params>();
    // Tile -1 and tile-part 0 place the segment in the main header; EXPECT_TRUE records a refusal
    // without stopping, so a later error can still be reported.
    EXPECT_TRUE(root->dispatch_marker_segment(VN_MARKER_SIZ, int32_t(body.size()), body.data(), -1, 0));
    // Finalising the root before linking lets vnu_link_parameter_clusters size the other clusters
    // from the derived tile and component counts.
    root->finalize(true);
    vnu_link_parameter_clusters(root.get());
    // CBD goes in only after linking, and each one is checked for acceptance like the SIZ segment
    // above.
    for (const auto& c : cbd)
        EXPECT_TRUE(root->dispatch_marker_segment(VN_MARKER_CBD, int32_t(c.size()), c.data(), -1, 0));
    // Finalising the main-header objects is where errors that appear only after all segments are
    // in, such as a first tile missing the image, are raised.
    root->finalize_all(-1, true);
    return root;
}

// v starts at -999 so a failed get also fails the caller's equality check; the streamed name,
// record and field show which lookup failed.
int32_t geti(vnu_params* p, const char* name, int32_t r = 0, int32_t f = 0) {
    int32_t v = -999;
    EXPECT_TRUE(p->get(name, r, f, v)) << name << " " << r << " " << f;
    return v;
}

// Boolean attributes are read from field 0 of record r.
bool getb(vnu_params* p, const char* name, int32_t r = 0) {
    bool v = false;
    EXPECT_TRUE(p->get(name, r, 0, v)) << name << " " << r;
    return v;
}

// Each Rsiz value goes through the full read path; vnu_error_text yields "<no error>" when nothing
// is thrown and collects any warning text in warnings.
TEST(SizParams, RsizSelectsProfileExtensionsAndCapabilities) {
    struct rsiz_case {
        uint16_t rsiz;
        int32_t profile, extensions;
        bool cap, warns;
    };
    // Each row gives the Rsiz written and the expected Sprofile, Sextensions and Scap values, plus
    // whether a warning is expected.
    const rsiz_case cases[] = {
        {0x0000, 2, 0, false, false},     {0x0001, 0, 0, false, false},
        {0x0002, 1, 0, false, false},     {0x0003, 4, 0, false, false},
        {0x0004, 5, 0, false, false},     {0x4001, 0, 0, true, false},
        {0x8123, 3, 0x123, false, false}, {0xC000, 3, 0, true, false},
        // Later ISO/IEC 15444-1 profiles read as unrestricted ones, with a warning.
        {0x0005, 2, 0, false, true},      {0x0100, 2, 0, false, true},
        {0x4307, 2, 0, true, true},
    };
    for (const auto& c : cases) {
        siz_fields f;
        f.rsiz = c.rsiz;
        std::unique_ptr<siz_params> root;
        std::string warnings;
        // read_siz runs inside the lambda so any error becomes text instead of ending the test.
        EXPECT_EQ(vnu_error_text([&] { root = read_siz(siz_body(f)); }, &warnings), "<no error>");
        ASSERT_TRUE(root) << c.rsiz;
        EXPECT_EQ(geti(root.get(), "Sprofile"), c.profile) << c.rsiz;
        EXPECT_EQ(geti(root.get(), "Sextensions"), c.extensions) << c.rsiz;
        EXPECT_EQ(getb(root.get(), "Scap"), c.cap) << c.rsiz;
        if (c.warns) {
            // "%x" prints the value in lower case without leading zeros, so 0x0005 becomes "5" and
            // 0x4307 becomes "4307"; 8 bytes hold the at most four digits and the terminating NUL.
            char hex[8];
            std::snprintf(hex, sizeof hex, "%x", c.rsiz);
            EXPECT_EQ(warnings, std::string("Vantle Core Warning:\nThe SIZ marker segment announces "
                                            "a profile (Rsiz = 0x") +
                                    hex +
                                    ") that is not one of the original Part-1 profiles; the "
                                    "code-stream is read as an unrestricted Part-1 code-stream "
                                    "(Profile-2).");
        } else {
            // Rows marked as not warning have to leave the warning text empty.
            EXPECT_EQ(warnings, "");
        }
    }
}

// In Sdims and Stiles the record is the component and field 0 is the vertical size, field 1 the
// horizontal size; the second record byte is the horizontal sub-sampling and the third the
// vertical one.
TEST(SizParams, GeometryAndComponentRecordsAreDerived) {
    siz_fields f;
    f.x = 100;
    f.y = 80;
    f.xo = 1;
    f.xt = 0xFFFFFFFF;  // top bit: the canvas size
    f.yt = 40;
    // 0x8B has the top bit set, so component 1 is signed, and its low seven bits, 11, plus one
    // give precision 12; 0x07 gives an unsigned 8-bit component.
    f.comps = {{0x07, 2, 1}, {0x8B, 1, 3}};
    auto root = read_siz(siz_body(f));
    EXPECT_EQ(geti(root.get(), "Scomponents"), 2);
    EXPECT_EQ(geti(root.get(), "Sdims", 0, 1), 49);  // ceil(100/2) - ceil(1/2)
    EXPECT_EQ(geti(root.get(), "Sdims", 0, 0), 80);
    // Component 1 has horizontal sampling 1, so its width is 100 - 1 = 99: the origin of 1 is
    // taken off at full resolution.
    EXPECT_EQ(geti(root.get(), "Sdims", 1, 1), 99);
    EXPECT_EQ(geti(root.get(), "Sdims", 1, 0), 27);  // ceil(80/3)
    // The tile width takes the canvas width, 100, instead of the value written.
    EXPECT_EQ(geti(root.get(), "Stiles", 0, 1), 100);
    EXPECT_EQ(geti(root.get(), "Stiles", 0, 0), 40);
    EXPECT_EQ(geti(root.get(), "Sprecision", 1), 12);
    EXPECT_TRUE(getb(root.get(), "Ssigned", 1));
    EXPECT_FALSE(getb(root.get(), "Ssigned", 0));
    // Record 5 is past the two components, so the value comes from the last record, component 1.
    EXPECT_EQ(geti(root.get(), "Sprecision", 5), 12);  // the last record stands for more
    const vnu_tile_grid g = vnu_get_tile_grid(root.get());
    EXPECT_EQ(g.num_tiles_across, 1);
    // Tiles 40 high on an 80-high canvas starting at 0 give ceil(80 / 40) = 2 rows; the single
    // tile across covers the whole width.
    EXPECT_EQ(g.num_tiles_down, 2);
    f.xo = 0;
    f.comps = {{7, 2, 1}};
    // With the image origin back at 0, component 0 is ceil(100 / 2) = 50 wide, so the 49 above
    // comes from the origin.
    EXPECT_EQ(geti(read_siz(siz_body(f)).get(), "Sdims", 0, 1), 50);

    // Tile arithmetic near 2^31 is done in 64 bits.
    siz_fields big;
    big.x = big.y = 0x7FFFFFFF;
    // Origins of 0x7FFFFFF0 plus tile sizes of 0x7FFFFFFF sum to more than 2^31 - 1, which would
    // overflow 32-bit signed arithmetic.
    big.xo = big.yo = big.xto = big.yto = 0x7FFFFFF0;
    big.xt = big.yt = 0x7FFFFFFF;
    auto far = read_siz(siz_body(big));
    EXPECT_EQ(vnu_get_tile_grid(far.get()).num_tiles, 1);
    // The image spans 0x7FFFFFFF - 0x7FFFFFF0 = 15 rows.
    EXPECT_EQ(geti(far.get(), "Sdims", 0, 0), 15);
}

// Geometry set through attributes rather than a segment; finalize supplies the rest: one
// component, a single tile as large as the 512x512 canvas at origin 0, and profile 2.
TEST(SizParams, SettingCanvasAndSamplingGivesOneTile) {
    siz_params siz;
    siz.set("Ssize", 0, 0, int32_t(512));
    siz.set("Ssize", 0, 1, int32_t(512));
    siz.set("Sorigin", 0, 0, int32_t(0));
    siz.set("Sorigin", 0, 1, int32_t(0));
    siz.set("Ssampling", 0, 0, int32_t(1));
    siz.set("Ssampling", 0, 1, int32_t(1));
    siz.finalize(true);
    EXPECT_EQ(geti(&siz, "Scomponents"), 1);
    EXPECT_EQ(geti(&siz, "Stiles", 0, 0), 512);
    EXPECT_EQ(geti(&siz, "Stiles", 0, 1), 512);
    EXPECT_EQ(geti(&siz, "Stile_origin", 0, 0), 0);
    EXPECT_EQ(geti(&siz, "Stile_origin", 0, 1), 0);
    EXPECT_EQ(geti(&siz, "Sprofile"), 2);
}

TEST(SizParams, CbdGivesOutputComponentsInEitherForm) {
    // A first byte with its top bit set uses the repeated form, where one depth byte serves every
    // output component; with the top bit clear each component has its own byte. In both, the low
    // 15 bits of the first two bytes give the count, here 3.
    auto repeated = read_siz(siz_body({}), {{0x80, 0x03, 0x87}});
    auto explicit_form = read_siz(siz_body({}), {{0x00, 0x03, 0x87, 0x87, 0x87}});
    for (auto* root : {repeated.get(), explicit_form.get()}) {
        EXPECT_EQ(geti(root, "Mcomponents"), 3);
        for (int c = 0; c < 3; ++c) {
            // Depth byte 0x87 reads like the SIZ records: top bit for signed, low seven bits plus
            // one for precision, so 7 + 1 = 8.
            EXPECT_EQ(geti(root, "Mprecision", c), 8);
            EXPECT_TRUE(getb(root, "Msigned", c));
        }
    }
    auto one_bit = read_siz(siz_body({}), {{0x80, 0x03, 0x00}});
    // Depth byte 0 gives the smallest depth, one unsigned bit.
    EXPECT_EQ(geti(one_bit.get(), "Mprecision", 2), 1);
    EXPECT_FALSE(getb(one_bit.get(), "Msigned", 2));
    auto mixed = read_siz(siz_body({}), {{0x00, 0x02, 0x0F, 0x85}});
    // 0x0F gives 15 + 1 = 16 unsigned bits, and 0x85 gives 5 + 1 = 6 signed bits.
    EXPECT_EQ(geti(mixed.get(), "Mprecision", 0), 16);
    EXPECT_EQ(geti(mixed.get(), "Mprecision", 1), 6);
    EXPECT_TRUE(getb(mixed.get(), "Msigned", 1));
}

TEST(SizParams, EveryMalformedSegmentEndsInItsError) {
    // Builds a SIZ body from the defaults with a single field changed by the given lambda.
    auto with = [](auto change) {
        siz_fields f;
        change(f);
        return siz_body(f);
    };
    // A count of 2 consumes 6 of the 9 record bytes, leaving the 3 that the first case reports.
    auto two_comps_three_records = with([](siz_fields& f) {
        f.comps = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
        f.csiz = 2;
    });
    struct bad_case {
        const char* name;
        std::vector<uint8_t> siz;
        std::vector<std::vector<uint8_t>> cbd;
        std::string text;
    };
    // Shared by the two CBD cases that end before their count or their depth bytes.
    const std::string small_cbd = "Malformed CBD marker segment encountered. Marker segment is too small.";
    // Each case gives a SIZ body, any CBD bodies and the exact message expected after kE; in the
    // component cases, precision byte 38 means 39 bits, CBD byte 0x26 is 38 so also 39 bits,
    // 300x300 samples in 1x1 tiles make 90000 tiles, and CBD count 0x4001 is 16385.
    const bad_case cases[] = {
        {"bytes left over", two_comps_three_records, {},
         "Malformed SIZ marker segment encountered. The final 3 bytes were not consumed!"},
        {"reserved extension bits", with([](siz_fields& f) { f.rsiz = 0xB502; }), {},
         "Malformed SIZ marker segment encountered.  Rsiz sets extension bits 12 or 13, which name no "
         "ISO/IEC 15444-2 feature."},
        {"no components", with([](siz_fields& f) { f.comps.clear(); }), {},
         "Malformed SIZ marker segment encountered.  Illegal number of image components! Must be "
         "in the range 1 to 16384."},
        {"too many components", with([](siz_fields& f) { f.csiz = 16385; }), {},
         "Malformed SIZ marker segment encountered.  Illegal number of image components! Must be "
         "in the range 1 to 16384."},
        {"precision 39", with([](siz_fields& f) { f.comps = {{38, 1, 1}}; }), {},
         "Malformed SIZ marker segment encountered.  Component bit-depths may not exceed 38."},
        {"canvas top bit", with([](siz_fields& f) { f.x = 0x80000040; }), {},
         "Malformed SIZ marker segment encountered.  Canvas, image origin and tile origin "
         "coordinates must be less than 2^31."},
        {"origin top bit", with([](siz_fields& f) { f.yo = 0x80000000; }), {},
         "Malformed SIZ marker segment encountered.  Canvas, image origin and tile origin "
         "coordinates must be less than 2^31."},
        {"tile origin top bit", with([](siz_fields& f) { f.xto = 0xFFFFFFFF; }), {},
         "Malformed SIZ marker segment encountered.  Canvas, image origin and tile origin "
         "coordinates must be less than 2^31."},
        {"empty width", with([](siz_fields& f) { f.xo = 64; }), {},
         "Malformed SIZ marker segment encountered.  The image region on the canvas is empty "
         "(Xsiz must exceed XOsiz and Ysiz must exceed YOsiz)."},
        {"empty height", with([](siz_fields& f) { f.yo = 49; }), {},
         "Malformed SIZ marker segment encountered.  The image region on the canvas is empty "
         "(Xsiz must exceed XOsiz and Ysiz must exceed YOsiz)."},
        {"sub-sampling 0", with([](siz_fields& f) { f.comps = {{7, 0, 1}}; }), {},
         "Image component sub-sampling factors must be strictly positive!"},
        {"tiles beyond 65535", with([](siz_fields& f) { f.xt = f.yt = 1; f.x = 300; f.y = 300; }),
         {},
         "Maximum number of allowable tiles is 65535 for any JPEG2000 code-stream.  You have "
         "managed to exceed this number!!"},
        {"too many output components", siz_body({}), {{0x40, 0x01, 0x07}},
         "Malformed CBD marker segment encountered.  The number of output components may not "
         "exceed 16384."},
        {"output precision 39", siz_body({}), {{0x80, 0x02, 0x26}},
         "Malformed CBD marker segment encountered.  Output component bit-depths may not exceed "
         "38."},
        {"CBD bytes left over", siz_body({}), {{0x80, 0x02, 0x07, 0x07}},
         "Malformed CBD marker segment encountered. The final 1 bytes were not consumed!"},
        {"CBD short", siz_body({}), {{0x00, 0x03, 0x07, 0x07}}, small_cbd},
        {"CBD without count", siz_body({}), {{0x80}}, small_cbd},
        {"second CBD", siz_body({}), {{0x80, 0x01, 0x07}, {0x80, 0x01, 0x07}},
         "Code-stream contains a second CBD marker segment; output component bit-depths may be "
         "given only once."},
    };
    // The first error thrown anywhere in read_siz ends that case, so each body has to fail at the
    // check its message names.
    for (const auto& c : cases)
        EXPECT_EQ(vnu_error_text([&] { read_siz(c.siz, c.cbd); }), kE + c.text) << c.name;

    // Origin outside the first tile: the message lists the values read.
    const std::string outside = vnu_error_text([&] {
        // The first tile covers x from 0 to 32 but the image starts at 32, so the two do not
        // overlap.
        read_siz(with([](siz_fields& f) { f.xo = 32; f.xto = 0; f.xt = 32; }));
    });
    // rfind with start position 0 matches only at the front, so this checks that the message
    // begins with the fixed text followed by the attribute dump.
    EXPECT_EQ(outside.rfind(kE + "Problems trying to finalize SIZ information. Illegal tile origin "
                                 "coordinates.  The first tile must have a non-empty intersection "
                                 "with the image region on the canvas. Available information is as "
                                 "follows:\n\nSprofile=PROFILE2\n", 0),
              0u)
        << outside;
    // The dump lists Stiles with height first, 48 then 32, and the tile origin as read.
    EXPECT_NE(outside.find("Stiles={48,32}\nStile_origin={0,0}\n"), std::string::npos) << outside;

    // A second SIZ would change geometry that other classes were sized from.
    auto root = read_siz(siz_body({}));
    const auto again = siz_body({});
    EXPECT_EQ(vnu_error_text([&] {
                  // Dispatching again on a root already finalised and linked has to be refused
                  // with an error, not read over the old geometry.
                  root->dispatch_marker_segment(VN_MARKER_SIZ, int32_t(again.size()), again.data(), -1, 0);
              }),
              kE + "Code-stream contains a second SIZ marker segment; the image geometry may be "
                   "given only once.");
}

TEST(SizParams, TruncationAtEveryByteAndOneExtraByteAreRefused) {
    // Two components make a 2 + 32 + 2 + 6 = 42-byte body.
    siz_fields f;
    f.comps = {{7, 1, 1}, {0x8F, 2, 2}};
    const auto body = siz_body(f);
    // Every prefix from 0 to 41 bytes, including the empty one, has to report the segment as too
    // small rather than read past it.
    for (size_t n = 0; n < body.size(); ++n) {
        std::vector<uint8_t> part(body.begin(), body.begin() + long(n));
        EXPECT_EQ(vnu_error_text([&] {
                      siz_params siz;
                      // read_segment is called directly, bypassing dispatch, with tile-part 0.
                      siz.read_segment(VN_MARKER_SIZ, int32_t(part.size()), part.data(), 0);
                  }),
                  kE + "Malformed SIZ marker segment encountered. Marker segment is too small.")
            << n;
    }
    auto longer = body;
    longer.push_back(0);
    // One trailing byte beyond a complete body is reported as left over.
    EXPECT_EQ(vnu_error_text([&] {
                  siz_params siz;
                  siz.read_segment(VN_MARKER_SIZ, int32_t(longer.size()), longer.data(), 0);
              }),
              kE + "Malformed SIZ marker segment encountered. The final 1 bytes were not consumed!");
    // CBD in both forms, cut at every byte.
    for (const std::vector<uint8_t>& cbd : {std::vector<uint8_t>{0x00, 0x03, 0x07, 0x87, 0x0F},
                                            std::vector<uint8_t>{0x80, 0x03, 0x07}})
        for (size_t n = 0; n < cbd.size(); ++n) {
            std::vector<uint8_t> part(cbd.begin(), cbd.begin() + long(n));
            EXPECT_EQ(vnu_error_text([&] {
                          siz_params siz;
                          siz.read_segment(VN_MARKER_CBD, int32_t(part.size()), part.data(), 0);
                      }),
                      kE + "Malformed CBD marker segment encountered. Marker segment is too small.")
                << n;
        }
    // Only the first tile-part's header may carry it.
    siz_params siz;
    // With tile-part index 1 the segment is refused with false and no error.
    EXPECT_FALSE(siz.read_segment(VN_MARKER_SIZ, int32_t(body.size()), body.data(), 1));
}

}  // namespace
