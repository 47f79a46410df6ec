// jp2_damaged_test.cpp - damaged copies of one small GDAL JP2 file (a
// paletted image), made at test time: every illegal field value of the
// header boxes, ICC profiles with tag tables and offsets near 2^32, and the
// JP2 header cut at every byte. Each copy gives its exact error text or a
// clean reading, with no allocation larger than the file would explain.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>

#include "jpeg2000/jp2/jp2_data_references.h"
#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_source.h"

using namespace jp2test;

// The largest single allocation while `g_watch` is set.
static std::atomic<bool> g_watch{false};
// Holds the largest size requested from operator new while g_watch is set; each test resets it to
// 0 just before the read it measures.
static std::atomic<size_t> g_largest{0};

// Replaces the global allocator so every allocation in the process can be measured. The default
// array form forwards here, so array allocations are counted too.
void* operator new(size_t n) {
    if (g_watch.load(std::memory_order_relaxed) && n > g_largest.load(std::memory_order_relaxed))
        g_largest.store(n, std::memory_order_relaxed);
    // A zero-byte request is turned into a 1-byte malloc, so a distinct non-null pointer comes
    // back as operator new requires; exhausted memory throws bad_alloc.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Both delete forms release with free, matching the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// One sub-box of the JP2 header: its four-character type and its body without the 8-byte box
// header.
struct sub_box {
    std::string type;
    bytes contents;
};

// A file cut into three parts, so that join() can rebuild it after a mutation has changed only the
// header's sub-boxes.
struct jp2_parts {
    bytes before;  // top-level boxes ahead of the JP2 header
    std::vector<sub_box> header;
    bytes after;  // top-level boxes behind it
};

// Reads a big-endian 32-bit value with no bounds check; callers first make sure at+4 is inside the
// buffer.
uint32_t get32(const bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Splits a file with plain 8-byte box headers around its JP2 header box.
bool split(const bytes& file, jp2_parts& parts) {
    // Walks top-level boxes by their declared lengths. For example, a 12-byte first box moves the
    // walk to offset 12.
    size_t at = 0;
    while (at + 8 <= file.size()) {
        const uint32_t len = get32(file, at);
        const std::string type(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
        // A length below 8 rejects the file, so boxes with extended (1) or to-end-of-file (0)
        // lengths cannot be split; neither can a box that runs past the file.
        if (len < 8 || at + len > file.size())
            return false;
        // Only the first jp2h is split; anything after it, even another jp2h, goes into after
        // unchanged.
        if (type == "jp2h") {
            parts.before.assign(file.begin(), file.begin() + long(at));
            parts.after.assign(file.begin() + long(at + len), file.end());
            // The walk stops once fewer than 8 header bytes remain. The round-trip check in the
            // tests would fail if any bytes were dropped this way.
            for (size_t s = at + 8; s + 8 <= at + len;) {
                const uint32_t sl = get32(file, s);
                // A sub-box must fit inside the jp2h body, not merely inside the file.
                if (sl < 8 || s + sl > at + len)
                    return false;
                parts.header.push_back({std::string(file.begin() + long(s) + 4, file.begin() + long(s) + 8),
                                        bytes(file.begin() + long(s) + 8, file.begin() + long(s + sl))});
                s += sl;
            }
            return true;
        }
        at += len;
    }
    // A file without a jp2h box cannot be split.
    return false;
}

// Rewraps each sub-box from its current contents, so a mutation that grows or shrinks a body needs
// no separate length edit.
bytes header_contents(const jp2_parts& p) {
    bytes out;
    for (const auto& s : p.header)
        out = cat({out, box(s.type.c_str(), s.contents)});
    return out;
}

// Reassembles before, a fresh jp2h around the current sub-boxes, and after; for an unchanged split
// this must equal the input byte for byte.
bytes join(const jp2_parts& p) { return cat({p.before, box("jp2h", header_contents(p)), p.after}); }

// Returns the first sub-box of that type, or null when there is none.
sub_box* find(jp2_parts& p, const std::string& type) {
    for (auto& s : p.header)
        if (s.type == type)
            return &s;
    return nullptr;
}

// Overwrites two bytes big-endian in place; the buffer must already reach at+2, since nothing is
// appended.
void put16(bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void put32(bytes& b, size_t at, uint32_t v) {
    put16(b, at, uint16_t(v >> 16));
    put16(b, at + 2, uint16_t(v));
}

// Reads the file as the reader would: every top-level box, the JP2 header
// into its descriptions, a data reference box when there is one.
std::string read_damaged(const bytes& file, uint32_t flags = VNU_SOURCE_CAP_SEEKABLE, int32_t max_read = 0) {
    // Any error raised during the whole read becomes the returned text after strip_banner; tests
    // compare it exactly against the expected message.
    return strip_banner(error_of([&] {
        jp2_file_info info;
        // The full file read runs first, with the caller's source flags and read size, so header
        // errors surface here.
        read_jp2_file(file, info, flags, max_read);
        // A second, always seekable pass visits only top-level boxes, because data reference
        // tables are parsed separately below.
        vnu_test_source src(file, VNU_SOURCE_CAP_SEEKABLE);
        jp2_family_src family;
        family.open(&src);
        jp2_input_box b;
        // Each box is closed before open_next, which moves on to the following top-level box.
        for (bool f = b.open(&family); f; f = b.open_next()) {
            if (b.get_box_type() == jp2_dtbl_4cc) {
                jp2_data_reference_table t;
                t.parse_dtbl_box(b);
            }
            b.close();
        }
    }));
}

const std::string kIhdrRange =
    "Malformed image header box (ihdr) found in JP2-family data source.  The box contains fields which do "
    "not conform to their legal range.";
const std::string kIhdrSize =
    "Sorry: Cannot process JP2-family data sources whose image header box contains height or width values "
    "larger than 2^{31}-1.";
const std::string kIhdrShort =
    "Malformed image header box (ihdr) found in JP2-family data source.  Not all fields were present.";
const std::string kPclrFields =
    "Malformed palette (pclr) box found in JP2-family data source.  Insufficient or illegal fields "
    "encountered.";
const std::string kPclrEntries =
    "Malformed palette (pclr) box found in JP2-family data source.  The box contains insufficient palette "
    "entries.";
const std::string kPclrDepths =
    "Malformed palette (pclr) box found in JP2-family data source.  The box contains insufficient bit-depth "
    "specifiers.";
const std::string kCmapLength =
    "Malformed component mapping (cmap) box encountered in JP2-family data source.  The body of any such box "
    "must contain exactly four bytes for each cmap-channel and there must be at least one cmap-channel.";
const std::string kCmapSpecs =
    "Malformed component mapping (cmap) box encountered in JP2-family data source.  Invalid or truncated "
    "mapping specs.";
const std::string kCmapRefs =
    "JP2-family data source appears to contain an illegal Component Mapping (cmap) box, one of whose channels "
    "refers to a non-existent image component or palette lookup table.";
const std::string kCdefFields =
    "Malformed channel definition (cdef) box found in JP2-family data source.  Missing or invalid fields.";
const std::string kCdefAssoc =
    "Malformed channel definition (cdef) box found in JP2-family data source.  Missing or invalid channel "
    "association information.";
const std::string kIncomplete =
    "Incomplete set of colour channel definitions found in a `jp2_channels' object.  This is likely due to a "
    "malformed channel definitions (cdef) box in the JP2-family data source.";
const std::string kColrFields =
    "Malformed colour description (colr) box found in JP2-family data source.  Insufficient fields, or "
    "illegal `approx' or `meth' field found in box.";
const std::string kColrPremature =
    "Malformed colour description (colr) box found in JP2-family data source.  Box appears to terminate "
    "prematurely.";
const std::string kNoColour =
    "No colour description found in JP2-family data source, or provided for generating a JP2-family file!";
const std::string kIccCut = "Embedded ICC profile in JP2 colour description box appears to have been truncated!";
const std::string kIccHeader = "Embedded ICC profile in JP2 colour description box does not have a complete header.";
const std::string kCurvOffset = "Illegal tag offset or length value supplied in the JP2 embedded icc profile.";
const std::string kXyzOffset = "Illegal tag offset or length value supplied in JP2 embedded icc profile.";
const std::string kCurvCut =
    "The `curv' data type used to represent an embedded ICC profile's tone reproduction curve appears to "
    "have been truncated.";
const std::string kResSub =
    "Malformed capture or display resolution sub-box found in JP2-family data source.  Insufficient or "
    "illegal data fields.";
const std::string kDtblEntries =
    "Malformed data reference box (dtbl).  Unable to read sufficient correctly formatted data entry URL "
    "boxes.";

using mutation = std::function<void(jp2_parts&)>;

// One damaged-file case: the test name, the edit applied to the split file, and the exact message
// the read must give (empty for a reading that succeeds).
struct damage {
    std::string name;
    mutation mutate;
    std::string message;
};

// Lets gtest print a case by its name rather than dumping the struct, which holds a std::function.
void PrintTo(const damage& d, std::ostream* os) { *os << d.name; }

// Edits the body of the first sub-box of the given type. If that box is missing, the ASSERT fails
// the test and leaves the lambda before f runs.
mutation on(const char* type, std::function<void(bytes&)> f) {
    return [type, f](jp2_parts& p) {
        sub_box* s = find(p, type);
        ASSERT_NE(s, nullptr) << type;
        f(s->contents);
    };
}

// Appends a new sub-box after all existing ones in the JP2 header.
mutation insert(const char* type, bytes contents) {
    return [type, contents](jp2_parts& p) { p.header.push_back({type, contents}); };
}

mutation with_colr(bytes colr_contents) {
    return on("colr", [colr_contents](bytes& c) { c = colr_contents; });
}

// Builds a colr body with method 2 (restricted ICC), precedence 0 and approximation 0, followed by
// the profile bytes.
bytes icc_colr(const bytes& profile) { return cat({{2, 0, 0}, profile}); }

// Returns a copy of the tags with one tag's offset and size replaced. The values are 64-bit, so
// numbers near 2^32 reach icc() unchanged.
std::vector<icc_tag> tags_with(std::vector<icc_tag> tags, size_t i, int64_t off, int64_t size) {
    tags[i].offset = off;
    tags[i].size = size;
    return tags;
}

// Three tone curves and three colorant XYZ tags, the tag set of a matrix-based RGB display
// profile; icc_valid expects it to read cleanly.
std::vector<icc_tag> rgb_tags() {
    return {{"rTRC", curv(1)}, {"gTRC", curv(1)}, {"bTRC", curv(1)},
            {"rXYZ", xyz()},   {"gXYZ", xyz()},   {"bXYZ", xyz()}};
}

std::vector<damage> damages() {
    // A three-channel cdef body: N=3, then (channel, type, association) triples (0,0,1), (1,0,2)
    // and (2,0,3). cdef_short drops its last byte and cdef_long appends one.
    const bytes cdef3 = cat({be16(3), be16(0), be16(0), be16(1), be16(1), be16(0), be16(2), be16(2), be16(0), be16(3)});
    // A capture resolution sub-box: vertical and horizontal numerator and denominator, then both
    // exponent bytes. res_twice wraps it twice.
    const bytes resc = box("resc", cat({be16(72), be16(1), be16(72), be16(1), {2, 2}}));
    return {
        {"ihdr_nc0", on("ihdr", [](bytes& c) { put16(c, 8, 0); }), kIhdrRange},
        {"ihdr_nc16385", on("ihdr", [](bytes& c) { put16(c, 8, 16385); }), kIhdrRange},
        {"ihdr_ctype10", on("ihdr", [](bytes& c) { c[11] = 10; }), kIhdrRange},
        {"ihdr_unkc2", on("ihdr", [](bytes& c) { c[12] = 2; }), kIhdrRange},
        {"ihdr_ipr2", on("ihdr", [](bytes& c) { c[13] = 2; }), kIhdrRange},
        {"ihdr_bpc_39_bits", on("ihdr", [](bytes& c) { c[10] = 0x26; }), kIhdrRange},
        {"ihdr_height_2p31", on("ihdr", [](bytes& c) { put32(c, 0, 0x80000000u); }), kIhdrSize},
        {"ihdr_width_2p32m1", on("ihdr", [](bytes& c) { put32(c, 4, 0xFFFFFFFFu); }), kIhdrSize},
        {"ihdr_short", on("ihdr", [](bytes& c) { c.pop_back(); }), kIhdrShort},
        {"ihdr_long", on("ihdr", [](bytes& c) { c.push_back(0); }),
         "Malformed image header box (ihdr) found in JP2-family data source.  The box appears to be too long."},
        {"bpcc_missing_byte",
         [](jp2_parts& p) {
             // A depth byte of 0xFF in ihdr makes depths come from a bpcc box. The bpcc is
             // inserted at index 1, directly after ihdr, which a JP2 header always has first.
             find(p, "ihdr")->contents[10] = 0xFF;
             p.header.insert(p.header.begin() + 1, {"bpcc", {}});
         },
         "Malformed bits per component (bpcc) box found in JP2-family data source.  The box contains "
         "insufficient bit-depth specifiers."},
        {"bpcc_39_bits",
         [](jp2_parts& p) {
             find(p, "ihdr")->contents[10] = 0xFF;
             // 0xA6 is the signed flag 0x80 plus 0x26, and 0x26+1 gives the 39-bit depth the
             // expected message rejects.
             p.header.insert(p.header.begin() + 1, {"bpcc", {0xA6}});
         },
         "Malformed bits per component (bpcc) box found in JP2-family data source.  The box contains an illegal "
         "bit-depth specifier.  Bit depths may not exceed 38 bits per sample."},
        {"bpcc_long",
         [](jp2_parts& p) {
             find(p, "ihdr")->contents[10] = 0xFF;
             p.header.insert(p.header.begin() + 1, {"bpcc", {7, 7}});
         },
         "Malformed bits per component (bpcc) box found in JP2-family data source.  The box appears to be too "
         "long."},
        {"ihdr_depth_unknown_without_bpcc", on("ihdr", [](bytes& c) { c[10] = 0xFF; }),
         "Incomplete or invalid dimensional information provided when initializing a `jp2_dimensions' object."},
        {"pclr_ne0", on("pclr", [](bytes& c) { put16(c, 0, 0); }), kPclrFields},
        {"pclr_ne1025", on("pclr", [](bytes& c) { put16(c, 0, 1025); }), kPclrFields},
        {"pclr_ne1024", on("pclr", [](bytes& c) { put16(c, 0, 1024); }), kPclrEntries},
        {"pclr_npc0", on("pclr", [](bytes& c) { c[2] = 0; }), kPclrFields},
        {"pclr_npc255", on("pclr", [](bytes& c) { c = cat({be16(1), {255}, bytes(255, 7), bytes(10, 1)}); }),
         kPclrEntries},
        {"pclr_depth_39_bits", on("pclr", [](bytes& c) { c[3] = 0x26; }),
         "Malformed palette (pclr) box found in JP2-family data. source.  The box contains an illegal bit-depth "
         "specifier.  Bit depths may not exceed 38 bits per sample."},
        {"pclr_depth_38_bits", on("pclr", [](bytes& c) { c[3] = 0x25; }), kPclrEntries},
        {"pclr_only_counts", on("pclr", [](bytes& c) { c.resize(4); }), kPclrDepths},
        {"pclr_short", on("pclr", [](bytes& c) { c.pop_back(); }), kPclrEntries},
        {"pclr_long", on("pclr", [](bytes& c) { c.push_back(0); }),
         "Malformed palette (pclr) box encountered in JP2-family data source.  Box appears to be too long."},
        {"pclr_removed",
         [](jp2_parts& p) {
             // Removes every pclr so the file's cmap has no palette to map through.
             std::erase_if(p.header, [](const sub_box& s) { return s.type == "pclr"; });
         },
         "JP2-family data source appears to contain a Component Mapping (cmap) box without any matching Palette "
         "(pclr) box.  Palette and Component Mapping boxes must be in one-to-one correspondence."},
        {"cmap_mtyp2", on("cmap", [](bytes& c) { c[2] = 2; }), kCmapSpecs},
        {"cmap_10_bytes", on("cmap", [](bytes& c) { c.resize(10); }), kCmapLength},
        {"cmap_empty", on("cmap", [](bytes& c) { c.clear(); }), kCmapLength},
        {"cmap_lut3", on("cmap", [](bytes& c) { c[3] = 3; }), kCmapRefs},
        {"cmap_component1", on("cmap", [](bytes& c) { put16(c, 4, 1); }), kCmapRefs},
        {"cdef_n0", insert("cdef", be16(0)), kCdefFields},
        {"cdef_typ3", insert("cdef", cat({be16(1), be16(0), be16(3), be16(1)})), kCdefAssoc},
        {"cdef_short", insert("cdef", bytes(cdef3.begin(), cdef3.end() - 1)), kCdefAssoc},
        {"cdef_duplicate", insert("cdef", cat({be16(2), be16(0), be16(0), be16(1), be16(1), be16(0), be16(1)})),
         "Malformed channel definition (cdef) box found in JP2-family data source.  The box appears to provide "
         "multiple channels with the same Assoc/Typ values."},
        {"cdef_long", insert("cdef", cat({cdef3, {0}})),
         "Malformed channel definition (cdef) box found in JP2-family data source.  The box appears to be too "
         "long."},
        {"cdef_asoc_65534", insert("cdef", cat({be16(1), be16(0), be16(0), be16(65534)})), kIncomplete},
        {"cdef_missing_colour", insert("cdef", cat({be16(2), be16(0), be16(0), be16(1), be16(1), be16(0), be16(3)})),
         kIncomplete},
        {"cdef_channel_beyond_map", insert("cdef", cat({be16(1), be16(9), be16(0), be16(0)})), ""},
        {"opct_otyp3", insert("opct", {3}),
         "Malformed opacity (opct) box found in JPX data source.  Failed to read valid Otyp field."},
        {"opct_missing_nch", insert("opct", {2}),
         "Malformed opacity (opct) box found in JPX data source.  Failed to read valid Nch field."},
        {"opct_long", insert("opct", {0, 0}),
         "Malformed opacity (opct) box found in JPX data source.  The box appears to be too long."},
        {"opct_key_short", insert("opct", {2, 3, 1, 2}),
         "Malformed opacity (opct) box in JPX data source.  The length of a chroma key specification is "
         "incompatible with the bit-depths of the colour channels."},
        {"opct_key_long", insert("opct", {2, 3, 1, 2, 3, 4}),
         "Malformed opacity (opct) box in JPX data source.  The length of a chroma key specification is "
         "incompatible with the bit-depths of the colour channels."},
        {"opct_nch_mismatch", insert("opct", {2, 2, 1, 2}),
         "Malformed opacity (opct) box encountered in a JPX file indicates a different number of colour "
         "channels to that associated with the specified colour space."},
        {"colr_meth0", on("colr", [](bytes& c) { c[0] = 0; }), kColrFields},
        {"colr_meth5", on("colr", [](bytes& c) { c[0] = 5; }), kColrFields},
        {"colr_approx5", on("colr", [](bytes& c) { c[2] = 5; }), kColrFields},
        {"colr_enum_cut", on("colr", [](bytes& c) { c.resize(5); }), kColrPremature},
        {"colr_enum_2", on("colr", [](bytes& c) { put32(c, 3, 2); }), kNoColour},
        {"colr_long", on("colr", [](bytes& c) { c.push_back(0); }),
         "Malformed JP2 colour description (colr) box found in JP2-family data source.  The box appears to be "
         "too large."},
        {"colr_lab_partial_ep", with_colr(cat({{1, 0, 0}, be32(14), be32(100)})),
         "JP2-family data source terminated unexpectedly; unable to read all EP parameter fields for CIELab or "
         "CIEJab enumerated colour space."},
        {"colr_vendor_short", with_colr(cat({{4, 0, 0}, bytes(15, 0)})),
         "JP2-family data source terminated unexpectedly inside the colour specification (colr) box."},
        {"icc_valid", with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ", rgb_tags()))), ""},
        {"icc_header_only", with_colr(icc_colr(bytes(131, 0))), kIccHeader},
        {"icc_tag_count_2p32m1", with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ", rgb_tags(), 0xFFFFFFFF))), kIccCut},
        {"icc_tag_count_2p30", with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ", rgb_tags(), 0x40000000))), kIccCut},
        {"icc_trc_offset_near_2p32",
         with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ", tags_with(rgb_tags(), 0, 0xFFFFFFF8, 14)))), kCurvOffset},
        {"icc_trc_size_near_2p32",
         with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ", tags_with(rgb_tags(), 1, 204, 0xFFFFFFF0)))), kCurvOffset},
        {"icc_xyz_offset_near_2p32",
         with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ", tags_with(rgb_tags(), 4, 0xFFFFFFF0, 20)))), kXyzOffset},
        {"icc_curv_count_2p31",
         with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ",
                                {{"rTRC", cat({text("curv"), be32(0), be32(0x80000000u)})},
                                 {"gTRC", curv(1)}, {"bTRC", curv(1)}, {"rXYZ", xyz()}, {"gXYZ", xyz()},
                                 {"bXYZ", xyz()}}))),
         kCurvCut},
        {"icc_curv_count_2p31m1",
         with_colr(icc_colr(icc("mntr", "RGB ", "XYZ ",
                                {{"rTRC", cat({text("curv"), be32(0), be32(0x7FFFFFFFu)})},
                                 {"gTRC", curv(1)}, {"bTRC", curv(1)}, {"rXYZ", xyz()}, {"gXYZ", xyz()},
                                 {"bXYZ", xyz()}}))),
         kCurvCut},
        {"res_zero_field", insert("res ", box("resc", cat({be16(0), be16(1), be16(72), be16(1), {2, 2}}))), kResSub},
        {"res_short_sub", insert("res ", box("resd", cat({be16(1), be16(1), be16(72)}))), kResSub},
        {"res_no_known_sub", insert("res ", box("resq", {1})),
         "The JP2 resolution box must contain at least one of the capture or display resolution sub-boxes."},
        {"res_twice",
         [resc](jp2_parts& p) {
             // Two identical res boxes in the same JP2 header, which is the duplication the
             // message names.
             p.header.push_back({"res ", resc});
             p.header.push_back({"res ", resc});
         },
         "JP2-family data source contains multiple instances of the resolution (res) box within the same JP2 "
         "header box or compositing layer header box!"},
        {"res_sub_past_parent", insert("res ", box_lbox(8 + 20, "resc", cat({be16(72), be16(1), be16(72), be16(1), {2, 2}}))),
         ""},
        {"dtbl_missing_url", [](jp2_parts& p) { p.after = cat({p.after, box("dtbl", cat({be16(2), box("url ", cat({be32(0), text("a")}))}))}); },
         kDtblEntries},
        {"dtbl_extra_content", [](jp2_parts& p) { p.after = cat({p.after, box("dtbl", cat({be16(0), {1}}))}); },
         "Malformed data reference box (dtbl).  Box appears to contain additional content beyond the declared "
         "number of data entry URL boxes."},
        {"dtbl_no_ndr", [](jp2_parts& p) { p.after = cat({p.after, box("dtbl", {})}); },
         "Malformed data reference box (dtbl) found in JPX data source.  Not all fields were present."},
    };
}

const bytes& base_file() {
    // The fixture is read once per process; an empty path yields an empty buffer, and then every
    // test in this file skips.
    static const bytes file = [] {
        const std::string path = peer_fixture("gdal_palette");
        return path.empty() ? bytes{} : read_file(path);
    }();
    return file;
}

class DamagedHeader : public ::testing::TestWithParam<damage> {};

TEST_P(DamagedHeader, GivesItsMessage) {
    jp2_parts parts;
    if (base_file().empty())
        GTEST_SKIP() << "GDAL not available";
    // Splitting and then rejoining must reproduce the fixture exactly, so the only difference in
    // the damaged file is the mutation itself.
    ASSERT_TRUE(split(base_file(), parts));
    ASSERT_EQ(join(parts), base_file());
    GetParam().mutate(parts);
    const bytes file = join(parts);
    // The allocation watch covers only the seekable read; the sequential re-read below is not
    // measured.
    g_largest = 0;
    g_watch = true;
    const std::string got = read_damaged(file);
    g_watch = false;
    // The limit allows max(64 KiB, 4 x file size). A 2000-byte file gets 65536, so only an
    // allocation sized by a stated length that goes beyond the data can exceed it.
    EXPECT_EQ(got, GetParam().message);
    // Nothing allocated was sized by a stated length beyond the data.
    EXPECT_LE(g_largest.load(), std::max<size_t>(64 * 1024, 4 * file.size()));
    // The same over a non-seekable source delivering a byte at a time.
    EXPECT_EQ(read_damaged(file, VNU_SOURCE_CAP_SEQUENTIAL, 1).substr(0, got.size()), got);
}

// Test names come straight from the damage names, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, DamagedHeader, ::testing::ValuesIn(damages()),
                         [](const auto& info) { return info.param.name; });

// Every message a cut JP2 header may give: a box that ends early inside
// its fields, or a header that lost its later boxes.
const std::set<std::string> kCutMessages = {
    "",
    kIhdrShort,
    kPclrFields,
    kPclrDepths,
    kPclrEntries,
    kCmapLength,
    kCmapSpecs,
    kColrFields,
    kColrPremature,
    kNoColour,
    "Incomplete or invalid dimensional information provided when initializing a `jp2_dimensions' object.",
    "JP2-family data source appears to contain a Component Mapping (cmap) box without any matching Palette "
    "(pclr) box.  Palette and Component Mapping boxes must be in one-to-one correspondence.",
};

// Cuts the JP2 header body at every byte count, from empty to whole, and reads each result both
// ways.
TEST(DamagedHeader, CutAtEveryByte) {
    jp2_parts parts;
    if (base_file().empty())
        GTEST_SKIP() << "GDAL not available";
    ASSERT_TRUE(split(base_file(), parts));
    const bytes contents = header_contents(parts);
    std::set<std::string> seen;
    // The bound is inclusive: at cut == contents.size(), shortened is the original file again and
    // must read cleanly.
    for (size_t cut = 0; cut <= contents.size(); ++cut) {
        SCOPED_TRACE(cut);
        const bytes head(contents.begin(), contents.begin() + long(cut));
        // The JP2 header shortened (its sub-boxes then run past it) ...
        const bytes shortened = cat({parts.before, box("jp2h", head), parts.after});
        // ... and the file itself ending inside the header.
        const bytes truncated = cat({parts.before, box_lbox(uint32_t(contents.size() + 8), "jp2h", head)});
        // shortened gives jp2h the right length for the shorter body, so its last sub-box runs
        // past jp2h. truncated keeps the full declared length but ends the file early: with 100
        // body bytes and a cut at 40, it declares 108 bytes and carries 48.
        for (const bytes* file : {&shortened, &truncated}) {
            g_largest = 0;
            g_watch = true;
            const std::string got = read_damaged(*file);
            g_watch = false;
            // Any cut may fail only with one of the listed messages, or read cleanly.
            EXPECT_TRUE(kCutMessages.count(got)) << got;
            EXPECT_LE(g_largest.load(), std::max<size_t>(64 * 1024, 4 * file->size()));
            // Distinct messages are collected so the final check can show that the cuts land
            // inside several different boxes.
            seen.insert(got);
        }
    }
    // The cuts reach into every box of the header.
    EXPECT_GE(seen.size(), 6u);
}

}  // namespace
