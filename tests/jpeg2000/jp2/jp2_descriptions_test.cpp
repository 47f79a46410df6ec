// jp2_descriptions_test.cpp - the JP2 header descriptions (image header,
// bit depths, palette, component mapping, channels, opacity, colour with ICC
// profiles, resolution, data references) over hand-made boxes: what each
// legal box yields, and the message of every illegal field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "jpeg2000/jp2/jp2_data_references.h"
#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_source.h"

using namespace jp2test;

namespace {

// Parses every top-level box of `file` into `h` by its type (no
// completion); answers the error text after the banner, "" when none.
std::string parse_boxes(const bytes& file, jp2_header& h, jp2_data_reference_table* dtbl = nullptr) {
    // The file bytes are wrapped as a seekable test source and opened as a JP2 family. The source
    // lives in this stack frame, so every box is parsed before the function returns.
    vnu_test_source src(file, VNU_SOURCE_CAP_SEEKABLE);
    jp2_family_src family;
    family.open(&src);
    // error_of runs the lambda and yields the text of any error it raises, and strip_banner
    // removes the leading banner. A clean parse therefore yields the empty string, and tests
    // compare against bare messages.
    return strip_banner(error_of([&] {
        jp2_input_box b;
        // Walks sibling boxes at the top level only: open starts at the first box, and open_next
        // advances until no box remains. Sub-boxes such as resc or url are left to the parser of
        // their parent.
        for (bool f = b.open(&family); f; f = b.open_next()) {
            const uint32_t t = b.get_box_type();
            // Dispatch is by four-character code. cdef and opct both go to the same channels
            // parser, which is how a file holding both trips its duplicate check. Unknown types
            // are skipped, and dtbl is skipped when no table is passed.
            if (t == jp2_image_header_4cc)
                h.dims.parse_ihdr_box(b);
            else if (t == jp2_bits_per_component_4cc)
                h.dims.parse_bpcc_box(b);
            else if (t == jp2_palette_4cc)
                h.palette.parse_pclr_box(b);
            else if (t == jp2_component_mapping_4cc)
                h.cmap.parse_cmap_box(b);
            else if (t == jp2_channel_definition_4cc || t == jp2_opacity_4cc)
                h.channels.parse_cdef_or_opct_box(b);
            else if (t == jp2_colour_4cc)
                h.colour.parse_colr_box(b);
            else if (t == jp2_resolution_4cc)
                h.resolution.parse_res_box(b);
            else if (t == jp2_dtbl_4cc && dtbl)
                dtbl->parse_dtbl_box(b);
            b.close();
        }
    }));
}

// Builds an image header box: height before width, each 32-bit big-endian, then a 16-bit component
// count and four single bytes. Those are the depth byte, a byte defaulting to 7, then unk and ipr.
// Rows below show that 10 in the byte after the depth, or 2 in either flag, is rejected.
bytes ihdr(uint32_t h, uint32_t w, uint16_t nc, uint8_t bpc, uint8_t c = 7, uint8_t unk = 0, uint8_t ipr = 0) {
    return box("ihdr", cat({be32(h), be32(w), be16(nc), {bpc, c, unk, ipr}}));
}

// Enumerated colour box: method 1, two zero bytes, then the 32-bit space code. In the tests below,
// 16 yields sRGB and 14 is the Lab case.
bytes colr_enum(uint32_t cs) { return box("colr", cat({{1, 0, 0}, be32(cs)})); }

// Three curves of one entry each plus three XYZ colorants: the full set the tests require of a
// three-colour display profile. The icc_display_without_bxyz row drops bXYZ and is rejected.
std::vector<icc_tag> rgb_matrix_tags() {
    return {{"rTRC", curv(1)}, {"gTRC", curv(1)}, {"bTRC", curv(1)},
            {"rXYZ", xyz()},   {"gXYZ", xyz()},   {"bXYZ", xyz()}};
}

// ICC colour box: the method byte (2 by default, 3 in the lookup-based test), two zero bytes, then
// the profile bytes unchanged.
bytes colr_icc(const bytes& profile, uint8_t meth = 2) { return box("colr", cat({{meth, 0, 0}, profile})); }

// The depth byte holds the depth minus one in its low seven bits and a sign flag in its top bit,
// and 0xFF hands every component's depth to the bpcc box. Traced: 0x87 gives -8, 0x07 gives 8,
// 0x0F gives 16, 0xA5 gives -(0x25+1) = -38, and 0x00 gives 1.
TEST(Jp2Dimensions, BitDepthBytes) {
    struct {
        uint8_t bpc;
        bytes bpcc;
        std::vector<int32_t> depths;
    } rows[] = {
        {0x87, {}, {-8, -8}},
        {0x07, {}, {8, 8}},
        {0xFF, {0x07, 0x0F}, {8, 16}},
        {0xFF, {0xA5, 0x00}, {-38, 1}},
    };
    for (const auto& r : rows) {
        jp2_header h;
        bytes file = ihdr(48, 64, 2, r.bpc);
        // A bpcc box is appended only for rows whose ihdr depth byte is 0xFF; with a fixed depth,
        // both components share it.
        if (!r.bpcc.empty())
            file = cat({file, box("bpcc", r.bpcc)});
        // ASSERT stops a row whose parse failed before the depth queries run on a header that was
        // never filled.
        ASSERT_EQ(parse_boxes(file, h), "");
        EXPECT_EQ(h.dims.get_depth(0), r.depths[0]);
        EXPECT_EQ(h.dims.get_depth(1), r.depths[1]);
        EXPECT_EQ(h.dims.get_height(), 48u);
        EXPECT_EQ(h.dims.get_width(), 64u);
        // Every row keeps the default trailing ihdr bytes, and each expects JP2 compatibility and
        // profile 2 from them.
        EXPECT_TRUE(h.dims.is_jp2_compatible());
        EXPECT_EQ(h.dims.get_profile(), 2);
    }
}

// One negative case: a test name, the complete file bytes, and the exact message expected once the
// banner is stripped.
struct error_row {
    std::string name;
    bytes file;
    std::string message;
};

// gtest prints only the row name for a failing parameter, not the raw bytes.
void PrintTo(const error_row& r, std::ostream* os) { *os << r.name; }

class DescriptionErrors : public ::testing::TestWithParam<error_row> {};

// Every row is parsed with a data reference table attached, so dtbl rows reach their parser; all
// other rows leave the table untouched.
TEST_P(DescriptionErrors, GiveTheirMessage) {
    jp2_header h;
    jp2_data_reference_table dtbl;
    EXPECT_EQ(parse_boxes(GetParam().file, h, &dtbl), GetParam().message);
}

std::vector<error_row> error_rows() {
    // Messages shared by several rows are named once. A row must match its message byte for byte,
    // since the comparison is plain string equality.
    const std::string ihdr_range =
        "Malformed image header box (ihdr) found in JP2-family data source.  The box contains fields "
        "which do not conform to their legal range.";
    const std::string pclr_fields =
        "Malformed palette (pclr) box found in JP2-family data source.  Insufficient or illegal fields "
        "encountered.";
    const std::string cmap_len =
        "Malformed component mapping (cmap) box encountered in JP2-family data source.  The body of "
        "any such box must contain exactly four bytes for each cmap-channel and there must be at least "
        "one cmap-channel.";
    const std::string cdef_assoc =
        "Malformed channel definition (cdef) box found in JP2-family data source.  Missing or invalid "
        "channel association information.";
    const std::string colr_fields =
        "Malformed colour description (colr) box found in JP2-family data source.  Insufficient "
        "fields, or illegal `approx' or `meth' field found in box.";
    const std::string colr_cut =
        "JP2-family data source terminated unexpectedly inside the colour specification (colr) box.";
    const std::string icc_header =
        "Embedded ICC profile in JP2 colour description box does not have a complete header.";
    const std::string icc_cut = "Embedded ICC profile in JP2 colour description box appears to have been truncated!";
    const std::string curv_offset = "Illegal tag offset or length value supplied in the JP2 embedded icc profile.";
    const std::string curv_cut =
        "The `curv' data type used to represent an embedded ICC profile's tone reproduction curve "
        "appears to have been truncated.";
    const std::string res_sub =
        "Malformed capture or display resolution sub-box found in JP2-family data source.  "
        "Insufficient or illegal data fields.";
    const std::string dtbl_entries =
        "Malformed data reference box (dtbl).  Unable to read sufficient correctly formatted data "
        "entry URL boxes.";
    // Takes the tag list by value, so each row edits its own copy and only entry i gets the new
    // offset and size. These are 64-bit so that wrapping inputs such as 0xFFFFFFF0 or 0xFFFFFFFF
    // fit.
    auto tags_with = [](std::vector<icc_tag> tags, size_t i, int64_t off, int64_t size) {
        tags[i].offset = off;
        tags[i].size = size;
        return tags;
    };
    // A well-formed RGB display profile, reused by rows that cut, resize or rewrite parts of it.
    const bytes rgb = icc("mntr", "RGB ", "XYZ ", rgb_matrix_tags());
    // A complete capture resolution sub-box, 72/1 each way with exponents 2, reused by the
    // duplicate and trailing-bytes rows.
    const bytes rsc = box("resc", cat({be16(72), be16(1), be16(72), be16(1), {2, 2}}));
    // Rows are grouped by box. box_lbox states a length independent of the bytes present: 0 means
    // the box runs to the end of the data, and large values claim more bytes than follow, so the
    // parser must notice the shortfall rather than trust the length. Range rows probe just past
    // each limit, such as 16385 components, a 39-bit depth (0x26), 1025 palette entries, or a
    // height of 2^31.
    return {
        {"ihdr_missing_field", box("ihdr", cat({be32(1), be32(1), be16(1), {7, 7, 0}})),
         "Malformed image header box (ihdr) found in JP2-family data source.  Not all fields were present."},
        {"ihdr_too_long", box("ihdr", cat({be32(1), be32(1), be16(1), {7, 7, 0, 0, 9}})),
         "Malformed image header box (ihdr) found in JP2-family data source.  The box appears to be too long."},
        {"ihdr_nc0", ihdr(1, 1, 0, 7), ihdr_range},
        {"ihdr_nc16385", ihdr(1, 1, 16385, 7), ihdr_range},
        {"ihdr_ctype10", ihdr(1, 1, 1, 7, 10), ihdr_range},
        {"ihdr_unk2", ihdr(1, 1, 1, 7, 7, 2), ihdr_range},
        {"ihdr_ipr2", ihdr(1, 1, 1, 7, 7, 0, 2), ihdr_range},
        {"ihdr_39_bits", ihdr(1, 1, 1, 0x26), ihdr_range},
        {"ihdr_height_2p31", ihdr(0x80000000u, 1, 1, 7),
         "Sorry: Cannot process JP2-family data sources whose image header box contains height or width "
         "values larger than 2^{31}-1."},
        {"ihdr_width_2p32m1", ihdr(1, 0xFFFFFFFFu, 1, 7),
         "Sorry: Cannot process JP2-family data sources whose image header box contains height or width "
         "values larger than 2^{31}-1."},
        {"ihdr_twice", cat({ihdr(1, 1, 1, 7), ihdr(1, 1, 1, 7)}),
         "JP2-family data source contains more than one image header (ihdr) box in one header box."},
        {"pclr_twice", cat({box("pclr", cat({be16(1), {1, 7, 9}})), box("pclr", cat({be16(1), {1, 7, 9}}))}),
         "JP2-family data source contains more than one palette (pclr) box in one header box."},
        {"cmap_twice", cat({box("cmap", cat({be16(0), {0, 0}})), box("cmap", cat({be16(0), {0, 0}}))}),
         "JP2-family data source contains more than one component mapping (cmap) box in one header box."},
        {"cdef_and_opct", cat({box("cdef", cat({be16(1), be16(0), be16(0), be16(1)})), box("opct", {0})}),
         "JP2-family data source contains more than one channel definitions (cdef) or opacity (opct) box in one "
         "header box."},
        {"bpcc_short", cat({ihdr(1, 1, 3, 0xFF), box("bpcc", {7, 7})}),
         "Malformed bits per component (bpcc) box found in JP2-family data source.  The box contains "
         "insufficient bit-depth specifiers."},
        {"bpcc_39_bits", cat({ihdr(1, 1, 1, 0xFF), box("bpcc", {0xA6})}),
         "Malformed bits per component (bpcc) box found in JP2-family data source.  The box contains an "
         "illegal bit-depth specifier.  Bit depths may not exceed 38 bits per sample."},
        {"bpcc_too_long", cat({ihdr(1, 1, 1, 0xFF), box("bpcc", {7, 7})}),
         "Malformed bits per component (bpcc) box found in JP2-family data source.  The box appears to be "
         "too long."},
        {"pclr_ne0", box("pclr", cat({be16(0), {1, 7}})), pclr_fields},
        {"pclr_ne1025", box("pclr", cat({be16(1025), {1, 7}})), pclr_fields},
        {"pclr_npc0", box("pclr", cat({be16(1), {0}})), pclr_fields},
        {"pclr_missing_npc", box("pclr", be16(1)), pclr_fields},
        {"pclr_short_depths", box("pclr", cat({be16(1), {3, 7, 7}})),
         "Malformed palette (pclr) box found in JP2-family data source.  The box contains insufficient "
         "bit-depth specifiers."},
        {"pclr_39_bits", box("pclr", cat({be16(1), {1, 0x26}})),
         "Malformed palette (pclr) box found in JP2-family data. source.  The box contains an illegal "
         "bit-depth specifier.  Bit depths may not exceed 38 bits per sample."},
        {"pclr_short_entries", box("pclr", cat({be16(2), {1, 0x0F, 1, 2, 3}})),
         "Malformed palette (pclr) box found in JP2-family data source.  The box contains insufficient "
         "palette entries."},
        {"pclr_stated_1024_entries_present_1", box_lbox(0x7FFFFFFF, "pclr", cat({be16(1024), {1, 7, 9}})),
         "Malformed palette (pclr) box found in JP2-family data source.  The box contains insufficient "
         "palette entries."},
        {"pclr_too_long", box("pclr", cat({be16(1), {1, 7, 9, 9}})),
         "Malformed palette (pclr) box encountered in JP2-family data source.  Box appears to be too long."},
        {"cmap_10_bytes", box("cmap", bytes(10, 0)), cmap_len},
        {"cmap_empty", box("cmap", {}), cmap_len},
        {"cmap_rubber", box_lbox(0, "cmap", bytes(4, 0)), cmap_len},
        {"cmap_mtyp2", box("cmap", cat({be16(0), {2, 0}})),
         "Malformed component mapping (cmap) box encountered in JP2-family data source.  Invalid or "
         "truncated mapping specs."},
        {"cmap_stated_huge_present_4", box_lbox(0x7FFFFFF8, "cmap", cat({be16(0), {1, 0}})),
         "Malformed component mapping (cmap) box encountered in JP2-family data source.  Invalid or "
         "truncated mapping specs."},
        {"cdef_n0", box("cdef", be16(0)),
         "Malformed channel definition (cdef) box found in JP2-family data source.  Missing or invalid "
         "fields."},
        {"cdef_typ3", box("cdef", cat({be16(1), be16(0), be16(3), be16(1)})), cdef_assoc},
        {"cdef_short", box("cdef", cat({be16(2), be16(0), be16(0), be16(1)})), cdef_assoc},
        {"cdef_duplicate", box("cdef", cat({be16(2), be16(0), be16(0), be16(1), be16(1), be16(0), be16(1)})),
         "Malformed channel definition (cdef) box found in JP2-family data source.  The box appears to "
         "provide multiple channels with the same Assoc/Typ values."},
        {"cdef_too_long", box("cdef", cat({be16(1), be16(0), be16(0), be16(1), {0}})),
         "Malformed channel definition (cdef) box found in JP2-family data source.  The box appears to be "
         "too long."},
        {"cdef_colour_beyond_entries", box("cdef", cat({be16(1), be16(0), be16(0), be16(65534)})),
         "Incomplete set of colour channel definitions found in a `jp2_channels' object.  This is likely "
         "due to a malformed channel definitions (cdef) box in the JP2-family data source."},
        {"opct_otyp3", box("opct", {3}),
         "Malformed opacity (opct) box found in JPX data source.  Failed to read valid Otyp field."},
        {"opct_empty", box("opct", {}),
         "Malformed opacity (opct) box found in JPX data source.  Failed to read valid Otyp field."},
        {"opct_missing_nch", box("opct", {2}),
         "Malformed opacity (opct) box found in JPX data source.  Failed to read valid Nch field."},
        {"opct_too_long", box("opct", {0, 1}),
         "Malformed opacity (opct) box found in JPX data source.  The box appears to be too long."},
        {"opct_key_stated_huge", box_lbox(0x7FFFFFF0, "opct", {2, 3, 1, 2, 3}),
         "Malformed opacity (opct) box found in JPX data source.  The box appears to be too long."},
        {"colr_meth0", box("colr", {0, 0, 0}), colr_fields},
        {"colr_meth5", box("colr", {5, 0, 0}), colr_fields},
        {"colr_approx5", box("colr", {1, 0, 5}), colr_fields},
        {"colr_two_bytes", box("colr", {1, 0}), colr_fields},
        {"colr_enum_cut", box("colr", {1, 0, 0, 0, 0}),
         "Malformed colour description (colr) box found in JP2-family data source.  Box appears to "
         "terminate prematurely."},
        {"colr_too_large", box("colr", cat({{1, 0, 0}, be32(16), {0}})),
         "Malformed JP2 colour description (colr) box found in JP2-family data source.  The box appears "
         "to be too large."},
        {"colr_lab_partial_ep", box("colr", cat({{1, 0, 0}, be32(14), be32(100), be32(0)})),
         "JP2-family data source terminated unexpectedly; unable to read all EP parameter fields for "
         "CIELab or CIEJab enumerated colour space."},
        {"colr_icc_cut_box", box_lbox(0x7FFFFFF0, "colr", cat({{2, 0, 0}, rgb})), colr_cut},
        {"colr_vendor_short_uuid", box("colr", cat({{4, 0, 0}, bytes(10, 1)})), colr_cut},
        {"colr_vendor_stated_huge", box_lbox(0x7FFFFFF0, "colr", cat({{4, 0, 0}, bytes(20, 1)})), colr_cut},
        {"icc_128_bytes", colr_icc(bytes(rgb.begin(), rgb.begin() + 128)), icc_header},
        {"icc_size_field_below_132", colr_icc(cat({be32(131), bytes(rgb.begin() + 4, rgb.end())})), icc_header},
        {"icc_3_bytes", colr_icc({0, 0, 0}), icc_header},
        {"icc_size_field_beyond_bytes", colr_icc(cat({be32(uint32_t(rgb.size() + 1)), bytes(rgb.begin() + 4, rgb.end())})),
         icc_cut},
        {"icc_unknown_space", colr_icc(icc("mntr", "ABCD", "XYZ ", {})),
         "Unknown colour space signature found in embedded ICC profile within a JP2-family data source's "
         "colour description (colr) box."},
        {"icc_unknown_pcs", colr_icc(icc("mntr", "RGB ", "Luv ", {})),
         "Unknown PCS signature found in embedded ICC profile within a JP2-family data source's colour "
         "description (colr) box."},
        {"icc_tag_count_2p32m1", colr_icc(icc("mntr", "RGB ", "XYZ ", rgb_matrix_tags(), 0xFFFFFFFF)), icc_cut},
        {"icc_tag_count_one_too_many", colr_icc(icc("mntr", "GRAY", "XYZ ", {{"kTRC", curv(1)}}, 3)), icc_cut},
        {"icc_curve_offset_wraps",
         colr_icc(icc("mntr", "GRAY", "XYZ ", tags_with({{"kTRC", curv(1)}}, 0, 0xFFFFFFF0, 0x20))), curv_offset},
        {"icc_curve_size_2p32m1",
         colr_icc(icc("mntr", "GRAY", "XYZ ", tags_with({{"kTRC", curv(1)}}, 0, 144, 0xFFFFFFFF))), curv_offset},
        {"icc_curve_not_curv", colr_icc(icc("mntr", "GRAY", "XYZ ", {{"kTRC", cat({text("para"), bytes(10, 0)})}})),
         "Did not find a valid `curv' data type in the embedded ICC profile's tone reproduction curve tag."},
        {"icc_curve_count_2p31",
         colr_icc(icc("mntr", "GRAY", "XYZ ",
                      tags_with({{"kTRC", cat({text("curv"), be32(0), be32(0x80000000u)})}}, 0, -1, 12))),
         curv_cut},
        {"icc_curve_count_short", colr_icc(icc("mntr", "GRAY", "XYZ ", {{"kTRC", cat({curv(2), {0}})}})), curv_cut},
        {"icc_colorant_offset_wraps",
         colr_icc(icc("mntr", "RGB ", "XYZ ", tags_with(rgb_matrix_tags(), 3, 0xFFFFFFFC, 20))),
         "Illegal tag offset or length value supplied in JP2 embedded icc profile."},
        {"icc_colorant_short", colr_icc(icc("mntr", "RGB ", "XYZ ", tags_with(rgb_matrix_tags(), 5, -1, 19))),
         "Did not find a valid `XYZ ' data type in the embedded ICC profile's colorant description tag."},
        {"icc_display_without_curve", colr_icc(icc("mntr", "GRAY", "XYZ ", {})),
         "Embedded ICC profile in JP2 colour description box specifies a display profile, but does not "
         "contain a complete set of tone reproduction curves!  This condition is not compatible with any "
         "legal ICC profile."},
        {"icc_display_without_bxyz",
         colr_icc(icc("mntr", "RGB ", "XYZ ",
                      {{"rTRC", curv(1)}, {"gTRC", curv(1)}, {"bTRC", curv(1)}, {"rXYZ", xyz()}, {"gXYZ", xyz()}})),
         "Embedded ICC profile in JP2 colour description box specifies a 3 colour display profile, but "
         "does not contain a complete set of primary colorant specifications."},
        {"res_twice", cat({box("res ", rsc), box("res ", rsc)}),
         "JP2-family data source contains multiple instances of the resolution (res) box within the same "
         "JP2 header box or compositing layer header box!"},
        {"res_unknown_sub_only", box("res ", box("resx", {1})),
         "The JP2 resolution box must contain at least one of the capture or display resolution sub-boxes."},
        {"res_sub_short", box("res ", box("resc", cat({be16(72), be16(1), be16(72), be16(1), {2}}))), res_sub},
        {"res_sub_zero_denominator", box("res ", box("resd", cat({be16(72), be16(0), be16(72), be16(1), {2, 2}}))),
         res_sub},
        {"res_sub_too_long", box("res ", box("resc", cat({be16(72), be16(1), be16(72), be16(1), {2, 2, 0}}))),
         "Malformed capture or display resolution sub-box found in JP2-family data source.  Box appears to be "
         "too long."},
        {"res_too_long", box("res ", cat({rsc, {0, 0, 0}})),
         "Malformed resolution box found in JP2-family data source.  Box appears to be too long."},
        {"dtbl_missing_ndr", box("dtbl", {0}),
         "Malformed data reference box (dtbl) found in JPX data source.  Not all fields were present."},
        {"dtbl_too_few_urls", box("dtbl", cat({be16(2), box("url ", cat({be32(0), text("a.j2c")}))})), dtbl_entries},
        {"dtbl_not_url", box("dtbl", cat({be16(1), box("urx ", cat({be32(0), text("a")}))})), dtbl_entries},
        {"dtbl_url_without_flags", box("dtbl", cat({be16(1), box("url ", {0, 0})})), dtbl_entries},
        {"dtbl_url_rubber", box("dtbl", cat({be16(1), box_lbox(0, "url ", cat({be32(0), text("a")}))})),
         dtbl_entries},
        {"dtbl_url_stated_huge", box_lbox(0x7FFFFFF0, "dtbl", cat({be16(1), box_lbox(0x7FFFFF00, "url ", cat({be32(0), text("a")}))})),
         dtbl_entries},
        {"dtbl_ndr_65535_one_url", box("dtbl", cat({be16(65535), box("url ", cat({be32(0), text("a")}))})),
         dtbl_entries},
        {"dtbl_additional_content",
         box("dtbl", cat({be16(1), box("url ", cat({be32(0), text("a.j2c")})), box("url ", cat({be32(0), text("b")}))})),
         "Malformed data reference box (dtbl).  Box appears to contain additional content beyond the "
         "declared number of data entry URL boxes."},
    };
}

// Each row becomes its own test named after its name field. Names must therefore be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, DescriptionErrors, ::testing::ValuesIn(error_rows()),
                         [](const auto& info) { return info.param.name; });

// 256 entries in three unsigned 8-bit tables: table 0 counts up, table 1 counts down, and table 2
// holds e XOR 0x55.
TEST(Jp2Palette, EntriesAreLeftAlignedAndOffset) {
    bytes body = cat({be16(256), {3, 0x07, 0x07, 0x07}});
    for (int e = 0; e < 256; ++e)
        body = cat({body, {uint8_t(e), uint8_t(255 - e), uint8_t(e ^ 0x55)}});
    jp2_header h;
    ASSERT_EQ(parse_boxes(box("pclr", body), h), "");
    ASSERT_EQ(h.palette.get_num_luts(), 3);
    ASSERT_EQ(h.palette.get_num_entries(), 256);
    // An unsigned 8-bit entry is shifted to the top of 32 bits and offset by -2^31. So 255 becomes
    // 0xFF000000 - 0x80000000 = 127 * 2^24, and 0 becomes INT32_MIN.
    EXPECT_EQ(h.palette.get_lut(0)[255], 127 * (1 << 24));
    EXPECT_EQ(h.palette.get_lut(0)[0], INT32_MIN);
    EXPECT_EQ(h.palette.get_lut(1)[0], 127 * (1 << 24));
    // Adding 2^31 back and shifting down by 24 recovers every original byte of table 2.
    for (int e = 0; e < 256; ++e)
        EXPECT_EQ((int64_t(h.palette.get_lut(2)[size_t(e)]) + (int64_t(1) << 31)) >> 24, e ^ 0x55);

    // Wide and signed entries: 64-bit arithmetic, 32 most significant bits kept.
    struct {
        uint64_t raw;
        int32_t depth;
        int32_t stored;
    } rows[] = {
        {0x3FFFFFFFFFull, 38, INT32_MAX},       // largest unsigned 38-bit
        {0, 38, INT32_MIN},                      // smallest unsigned 38-bit
        {0x2000000000ull, -38, INT32_MIN},       // most negative signed 38-bit
        {0xFFFFFFFFull, 32, INT32_MAX},          // unsigned 32-bit top
        {0x80, -8, INT32_MIN},                   // signed 8-bit -128
        {0x7F, -8, 0x7F000000},                  // signed 8-bit 127
        {0xFFF, 12, int32_t(0x7FF00000)},        // unsigned 12-bit top
        {0xF123, 12, int32_t(0x12300000 - 0x80000000u)},  // bits above the depth ignored
        {1, 1, 0},                               // unsigned 1-bit: 2^31 - 2^31
    };
    // store_entry keeps the top 32 bits of a value aligned to its depth. For example, 0x3FFFFFFFFF
    // at 38 bits shifts right by 6 to 0xFFFFFFFF, and minus 2^31 that gives INT32_MAX. Signed 0x80
    // at -8 is -128, which shifted left by 24 is INT32_MIN with no offset.
    for (const auto& r : rows)
        EXPECT_EQ(jp2_palette::store_entry(r.raw, r.depth), r.stored) << std::hex << r.raw << " " << r.depth;
}

// Two 38-bit tables, one unsigned (0x25) and one signed (0xA5), each taking five bytes per entry,
// so one entry needs the ten 0xFF bytes. After parsing, the reported depths drop to 32 and -32.
// All-ones becomes INT32_MAX unsigned and -1 signed, since -1 keeps its value when its top 32 bits
// are taken.
TEST(Jp2Palette, WideDepthsAreLimitedAfterParsing) {
    jp2_header h;
    ASSERT_EQ(parse_boxes(box("pclr", cat({be16(1), {2, 0x25, 0xA5}, bytes(10, 0xFF)})), h), "");
    EXPECT_EQ(h.palette.get_depth(0), 32);
    EXPECT_EQ(h.palette.get_depth(1), -32);
    EXPECT_EQ(h.palette.get_lut(0)[0], INT32_MAX);
    EXPECT_EQ(h.palette.get_lut(1)[0], -1);
}

// Two unsigned 12-bit components (0x0B) and a one-entry palette with an unsigned 8-bit table and a
// signed 16-bit table (0x8F), so the entry takes 1 + 2 bytes. The cmap lists three channels as
// component, map type, table. They are component 0 through table 1, component 0 through table 0,
// and component 1 used directly.
TEST(Jp2ComponentMap, ChannelsAndResolution) {
    jp2_header h;
    const bytes file = cat({ihdr(4, 4, 2, 0x0B), box("pclr", cat({be16(1), {2, 0x07, 0x8F}, {1, 0, 2}})),
                            box("cmap", cat({be16(0), {1, 1}, be16(0), {1, 0}, be16(1), {0, 0}}))});
    ASSERT_EQ(parse_boxes(file, h), "");
    // resolve supplies the channel depths. Mapped channels take their table's depth and sign,
    // while the direct channel takes its component's 12 bits and reports table -1.
    h.cmap.resolve(&h.dims, &h.palette);
    ASSERT_EQ(h.cmap.get_num_channels(), 3);
    EXPECT_EQ(h.cmap.get_lut(0), 1);
    EXPECT_EQ(h.cmap.get_bit_depth(0), 16);
    EXPECT_TRUE(h.cmap.get_signed(0));
    EXPECT_EQ(h.cmap.get_bit_depth(1), 8);
    EXPECT_EQ(h.cmap.get_lut(2), -1);
    EXPECT_EQ(h.cmap.get_component(2), 1);
    EXPECT_EQ(h.cmap.get_bit_depth(2), 12);
    // Index 3 is one past the three channels, so verify_channel raises; only the first 60
    // characters of the message are checked.
    EXPECT_EQ(strip_banner(error_of([&] { h.cmap.verify_channel(3); })).substr(0, 60),
              "Attempting to associate a reproduction function (e.g., colou");

    // A map naming a missing component or table, and a map without palette.
    jp2_header bad;
    // The palette has one table yet the cmap asks for table 1. Parsing accepts this, and the fault
    // only surfaces when resolve checks the references.
    ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 1, 7), box("pclr", cat({be16(1), {1, 7}, {0}})),
                               box("cmap", cat({be16(0), {1, 1}}))}),
                          bad),
              "");
    EXPECT_EQ(strip_banner(error_of([&] { bad.cmap.resolve(&bad.dims, &bad.palette); })),
              "JP2-family data source appears to contain an illegal Component Mapping (cmap) box, one of "
              "whose channels refers to a non-existent image component or palette lookup table.");
    jp2_header lone;
    // A cmap with no pclr also parses cleanly, and resolve then rejects it.
    ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 1, 7), box("cmap", cat({be16(0), {0, 0}}))}), lone), "");
    EXPECT_EQ(strip_banner(error_of([&] { lone.cmap.resolve(&lone.dims, &lone.palette); })),
              "JP2-family data source appears to contain a Component Mapping (cmap) box without any matching "
              "Palette (pclr) box.  Palette and Component Mapping boxes must be in one-to-one correspondence.");
}

TEST(Jp2Channels, OpacityForms) {
    // cdef: colours 0..2 on channels 0..2, channel 3 opacity of every colour.
    {
        jp2_header h;
        // Each cdef entry is channel, type, association. Type 0 entries are colours tied to
        // colours 1 to 3, and type 1 with association 0 makes channel 3 the opacity of every
        // colour.
        const bytes cdef = box("cdef", cat({be16(4), be16(0), be16(0), be16(1), be16(1), be16(0), be16(2), be16(2),
                                            be16(0), be16(3), be16(3), be16(1), be16(0)}));
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 4, 7), cdef}), h), "");
        h.cmap.resolve(&h.dims, &h.palette);
        h.channels.resolve_component_map(h.cmap, 0);
        h.channels.finalize(3, false);
        for (int c = 0; c < 3; ++c) {
            // Association 0 fans out: each of colours 0..2 reports channel 3 as its opacity and
            // component 3 as the opacity source.
            EXPECT_EQ(h.channels.get_channel(c, jp2_channels::kOpacity), 3);
            int comp, lut, cs;
            EXPECT_TRUE(h.channels.get_opacity_source(c, comp, lut, cs));
            EXPECT_EQ(comp, 3);
        }
        EXPECT_TRUE(h.channels.all_sources_known());
    }
    // opct Otyp 0 on a three-colour space.
    {
        jp2_header h;
        // With Otyp 0 and no cdef, finalize alone places the colours on the first three channels
        // and makes the fourth channel the opacity of each, with four components in the header.
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 4, 7), box("opct", {0})}), h), "");
        h.channels.finalize(3, false);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(h.channels.get_channel(c, jp2_channels::kColour), c);
            EXPECT_EQ(h.channels.get_channel(c, jp2_channels::kOpacity), 3);
        }
    }
    // opct Otyp 2: one key byte per 8-bit colour, and exactly that many.
    for (const auto& [key, message] : std::vector<std::pair<bytes, std::string>>{
             {{10, 20, 30}, ""},
             {{10, 20}, "Malformed opacity (opct) box in JPX data source.  The length of a chroma key "
                        "specification is incompatible with the bit-depths of the colour channels."},
             {{10, 20, 30, 40}, "Malformed opacity (opct) box in JPX data source.  The length of a chroma key "
                                "specification is incompatible with the bit-depths of the colour channels."}}) {
        jp2_header h;
        // Otyp 2 is followed by Nch (3) and the chroma key, and with three 8-bit colours the key
        // must be exactly three bytes. The length check fires only in resolve_component_map, after
        // parsing has accepted every key length.
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 3, 7), box("opct", cat({{2, 3}, key}))}), h), "");
        h.cmap.resolve(&h.dims, &h.palette);
        h.channels.finalize(3, false);
        EXPECT_EQ(strip_banner(error_of([&] { h.channels.resolve_component_map(h.cmap, 0); })), message);
        if (message.empty())
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(h.channels.get_chroma_key(c), key[size_t(c)]);
    }
    // Signed 12-bit key: two bytes, sign-extended.
    {
        jp2_header h;
        // 0x8B gives one signed 12-bit component, so the key takes two bytes. 0x0FFF read as a
        // signed 12-bit value is -1.
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 1, 0x8B), box("opct", {2, 1, 0x0F, 0xFF})}), h), "");
        h.cmap.resolve(&h.dims, &h.palette);
        h.channels.finalize(1, false);
        h.channels.resolve_component_map(h.cmap, 0);
        EXPECT_EQ(h.channels.get_chroma_key(0), -1);
    }
    // Fewer colours than the box describes: a warning, not an error.
    {
        // The cdef names colours 1 and 2, but finalize is told of one colour. The recorder
        // collects the resulting warning, whose text starts with the format warning banner, and no
        // error is raised.
        warning_recorder rec;
        jp2_header h;
        const bytes cdef = box("cdef", cat({be16(2), be16(0), be16(0), be16(1), be16(1), be16(0), be16(2)}));
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 2, 7), cdef}), h), "");
        h.channels.finalize(1, false);
        ASSERT_EQ(rec.warnings.size(), 1u);
        EXPECT_EQ(rec.warnings[0].substr(0, std::string(kVnuFormatWarningBanner).size()), kVnuFormatWarningBanner);
    }
    // A colour without a channel.
    {
        jp2_header h;
        // Channel 0 is colour 2 and channel 1 is the opacity of colour 2. Colour 1 never gets a
        // colour channel, so finalize with two colours fails.
        const bytes cdef = box("cdef", cat({be16(2), be16(0), be16(0), be16(2), be16(1), be16(1), be16(2)}));
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 2, 7), cdef}), h), "");
        EXPECT_EQ(strip_banner(error_of([&] { h.channels.finalize(2, false); })),
                  "Incomplete set of colour channel definitions found in a `jp2_channels' object.  This is "
                  "likely due to a malformed channel definitions (cdef) box in the JP2-family data source.");
    }
}

// Enumerated space 16 yields sRGB with three colours. Space 2 parses without error but leaves the
// description uninitialized, so finalize reports it as absent.
TEST(Jp2Colour, EnumeratedAndIcc) {
    {
        jp2_header h;
        ASSERT_EQ(parse_boxes(colr_enum(16), h), "");
        EXPECT_EQ(h.colour.get_space(), JP2_sRGB_SPACE);
        EXPECT_EQ(h.colour.get_num_colours(), 3);
    }
    {
        jp2_header h;
        ASSERT_EQ(parse_boxes(colr_enum(2), h), "");
        EXPECT_FALSE(h.colour.is_initialized());
        EXPECT_EQ(strip_banner(error_of([&] { h.colour.finalize(h.channels); })),
                  "No colour description found in JP2-family data source, or provided for generating a "
                  "JP2-family file!");
    }
    {
        jp2_header h;
        // A grey display profile with a 256-entry kTRC. Its 128-byte header, 4-byte tag count and
        // single 12-byte tag entry put the curve tag at 144, and the reported curve offset lies
        // eight bytes further. The stored size equals the whole profile.
        const bytes gray = icc("mntr", "GRAY", "XYZ ", {{"kTRC", curv(256)}});
        ASSERT_EQ(parse_boxes(colr_icc(gray), h), "");
        EXPECT_EQ(h.colour.get_space(), JP2_iccLUM_SPACE);
        EXPECT_EQ(h.colour.get_num_colours(), 1);
        ASSERT_NE(h.colour.get_icc_profile(), nullptr);
        EXPECT_EQ(h.colour.get_icc_profile()->get_trc_offset(0), 144u + 8u);
        EXPECT_EQ(h.colour.get_icc_profile()->get_size(), gray.size());
    }
    {
        jp2_header h;
        ASSERT_EQ(parse_boxes(colr_icc(icc("mntr", "RGB ", "XYZ ", rgb_matrix_tags())), h), "");
        EXPECT_EQ(h.colour.get_space(), JP2_iccRGB_SPACE);
        EXPECT_FALSE(h.colour.get_icc_profile()->is_lookup_based());
    }
    {
        // An input profile may lack colorants: it is then lookup based.
        jp2_header h;
        auto tags = rgb_matrix_tags();
        tags.pop_back();
        // An input profile (scnr) with Lab as PCS and no bXYZ, under method 3. The space is
        // reported as generic ICC and the profile as lookup based, and copy_from reproduces its
        // bytes exactly.
        ASSERT_EQ(parse_boxes(colr_icc(icc("scnr", "RGB ", "Lab ", tags), 3), h), "");
        EXPECT_EQ(h.colour.get_space(), JP2_iccANY_SPACE);
        EXPECT_TRUE(h.colour.get_icc_profile()->is_lookup_based());
        jp2_colour copy;
        copy.copy_from(h.colour);
        EXPECT_EQ(copy.get_icc_profile()->get_bytes(), h.colour.get_icc_profile()->get_bytes());
    }
    {
        // Vendor colour: UUID and the rest as data.
        jp2_header h;
        // Method 4 reads 16 bytes of UUID, and whatever remains, here three bytes, becomes the
        // vendor data.
        ASSERT_EQ(parse_boxes(box("colr", cat({{4, 0, 0}, bytes(16, 0xAB), {1, 2, 3}})), h), "");
        EXPECT_EQ(h.colour.get_space(), JP2_vendor_SPACE);
        EXPECT_EQ(h.colour.get_vendor_data(), (bytes{1, 2, 3}));
    }
    // Colour counts of the ICC colour-space signatures.
    for (const auto& [space, colours] : std::vector<std::pair<const char*, int>>{
             {"GRAY", 1}, {"CMYK", 4}, {"2CLR", 2}, {"9CLR", 9}, {"ACLR", 10}, {"FCLR", 15}, {"Lab ", 3}}) {
        jp2_header h;
        // The colour count follows the space signature: nCLR for hex digit n, so ACLR is 10 and
        // FCLR is 15, and GRAY gives 1, CMYK 4 and Lab 3. Printer profiles with no tags at all are
        // accepted here.
        ASSERT_EQ(parse_boxes(colr_icc(icc("prtr", space, "Lab ", {})), h), "") << space;
        EXPECT_EQ(h.colour.get_num_colours(), colours) << space;
    }
}

TEST(Jp2Colour, LabDefaultsAndParameters) {
    {
        jp2_header h;
        // Lab code 14 without EP fields: finalize fills defaults that depend on channel precision.
        // At 8 bits this gives ranges 100, 170, 200, offsets 0, 128, 96, and the illuminant
        // constant shown.
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 3, 7), colr_enum(14)}), h), "");
        h.cmap.resolve(&h.dims, &h.palette);
        h.channels.resolve_component_map(h.cmap, 0);
        h.channels.finalize(3, false);
        h.colour.finalize(h.channels);
        EXPECT_EQ(h.colour.get_range(0), 100);
        EXPECT_EQ(h.colour.get_range(1), 170);
        EXPECT_EQ(h.colour.get_range(2), 200);
        EXPECT_EQ(h.colour.get_offset(0), 0);
        EXPECT_EQ(h.colour.get_offset(1), 128);
        EXPECT_EQ(h.colour.get_offset(2), 96);
        EXPECT_EQ(h.colour.get_illuminant(), 0x443530u);
        EXPECT_EQ(h.colour.get_precision(2), 8);
    }
    {
        // One-bit channels: the default offsets take no negative shift.
        jp2_header h;
        // Depth byte 0 gives 1-bit channels. Here finalize runs before resolve_component_map, the
        // reverse of the 8-bit case, and both orders pass.
        ASSERT_EQ(parse_boxes(cat({ihdr(4, 4, 3, 0), colr_enum(14)}), h), "");
        h.cmap.resolve(&h.dims, &h.palette);
        h.channels.finalize(3, false);
        h.channels.resolve_component_map(h.cmap, 0);
        h.colour.finalize(h.channels);
        EXPECT_EQ(h.colour.get_offset(1), 1);
        EXPECT_EQ(h.colour.get_offset(2), 0);
    }
    {
        jp2_header h;
        // Seven EP fields follow code 14: a range and an offset for each of the three channels,
        // then the illuminant. Explicit values replace the defaults, and this illuminant reports a
        // temperature of 6500.
        const bytes ep = cat({be32(100), be32(0), be32(150), be32(64), be32(150), be32(64), be32(0x00443635)});
        ASSERT_EQ(parse_boxes(box("colr", cat({{1, 0, 0}, be32(14), ep})), h), "");
        EXPECT_EQ(h.colour.get_range(1), 150);
        EXPECT_EQ(h.colour.get_offset(2), 64);
        EXPECT_EQ(h.colour.get_temperature(), 6500u);
    }
}

TEST(Jp2Resolution, SubBoxes) {
    {
        jp2_header h;
        // resc fields are vertical numerator and denominator, horizontal numerator and
        // denominator, then the vertical and horizontal exponents, so 72/1 x 10^2 = 7200 each way
        // with aspect 1. With no display box, the display resolution reads 0 but its aspect ratio
        // still reads 1.
        ASSERT_EQ(parse_boxes(box("res ", box("resc", cat({be16(72), be16(1), be16(72), be16(1), {2, 2}}))), h), "");
        h.resolution.finalize();
        EXPECT_FLOAT_EQ(h.resolution.get_vertical_resolution(false), 7200.0f);
        EXPECT_FLOAT_EQ(h.resolution.get_aspect_ratio(false), 1.0f);
        EXPECT_FLOAT_EQ(h.resolution.get_aspect_ratio(true), 1.0f);
        EXPECT_EQ(h.resolution.get_vertical_resolution(true), 0.0f);
    }
    {
        jp2_header h;
        // 0xFD is exponent -3 as a signed byte, giving vertical 5 x 10^-3 and horizontal 10 x
        // 10^0. The expected values repeat multiplication by 0.1f in long double and are compared
        // exactly. Aspect is horizontal over vertical, and the capture aspect falls back to the
        // display one.
        ASSERT_EQ(parse_boxes(box("res ", box("resd", cat({be16(5), be16(1), be16(10), be16(1), {0xFD, 0}}))), h), "");
        const long double tenth = 0.1f;
        const float v = float(5.0L * tenth * tenth * tenth);
        EXPECT_EQ(h.resolution.get_vertical_resolution(true), v);
        EXPECT_EQ(h.resolution.get_aspect_ratio(true), float(10.0L / (5.0L * tenth * tenth * tenth)));
        EXPECT_EQ(h.resolution.get_aspect_ratio(false), h.resolution.get_aspect_ratio(true));
    }
}

TEST(Jp2Resolution, ExtremeExponentsSaturate) {
    // 65535 x 10^127 is far beyond single precision: infinity, never an
    // out-of-range conversion.
    jp2_header h;
    // Vertical 65535 x 10^127 overflows a float to infinity while horizontal 1 x 10^-128 is tiny,
    // so horizontal over vertical gives 0.
    ASSERT_EQ(parse_boxes(box("res ", box("resc", cat({be16(65535), be16(1), be16(1), be16(1), {0x7F, 0x80}}))), h),
              "");
    EXPECT_TRUE(std::isinf(h.resolution.get_vertical_resolution(false)));
    EXPECT_EQ(h.resolution.get_aspect_ratio(false), 0.0f);
    // A resolution that underflows single precision counts as absent.
    jp2_header t;
    // The vertical 10^-128 underflows, so the display sub-box is dropped, and with no other
    // sub-box the res box fails.
    EXPECT_EQ(parse_boxes(box("res ", box("resd", cat({be16(1), be16(1), be16(1), be16(1), {0x80, 0x7F}}))), t),
              "The JP2 resolution box must contain at least one of the capture or display resolution sub-boxes.");
}

TEST(Jp2DataReferences, Urls) {
    jp2_header h;
    jp2_data_reference_table t;
    // Before any parse the table has no entries, so even index 0 yields null.
    EXPECT_EQ(t.get_url(0), nullptr);
    const bytes file = box("dtbl", cat({be16(2), box("url ", cat({be32(0), text("a.j2c"), {0}})),
                                        box("url ", cat({be32(0), text("b.j2c")}))}));
    // The first URL carries a terminating zero and the second does not; both read back alike.
    ASSERT_EQ(parse_boxes(file, h, &t), "");
    EXPECT_STREQ(t.get_url(1), "a.j2c");
    EXPECT_STREQ(t.get_url(2), "b.j2c");
    // URLs are numbered from 1. After parsing, index 0 gives the empty string, while indices past
    // the count or below zero give null.
    EXPECT_STREQ(t.get_url(0), "");
    EXPECT_EQ(t.get_url(3), nullptr);
    EXPECT_EQ(t.get_url(-1), nullptr);
}

}  // namespace
