// jp2_input_box_test.cpp - the box walker over hand-made byte sequences.
// Every row runs over a seekable source that delivers one byte per read,
// over a non-seekable one (also one byte per read) and over a plain
// seekable one; a row states what the walk sees, or the error it ends with.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_source.h"

using namespace jp2test;

namespace {

// Unpacks a four-character code most significant byte first, so 0x61626364 gives "abcd"; each
// char() keeps only the low eight bits of its shifted value.
std::string type_name(uint32_t t) {
    return std::string{char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
}

// Writes two lowercase hex digits per byte with no separator, so {1, 2, 3} gives "010203" and an
// empty vector gives an empty string; buf holds the two digits plus snprintf's terminating NUL.
std::string hex(const bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02x", v);
        s += buf;
    }
    return s;
}

// Drains the box through a 7-byte buffer and stops at the first read that returns zero or less, so
// a box whose source ends early yields only the bytes that actually arrived.
bytes read_all(jp2_input_box& box) {
    bytes out;
    uint8_t buf[7];
    int32_t n;
    while ((n = box.read(buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    return out;
}

// describe descends only into these three types; every other type, unknown ones included, is
// dumped as raw contents.
bool is_super(uint32_t t) {
    return t == jp2_association_4cc || t == jp2_header_4cc || t == jp2_resolution_4cc;
}

// "type=contents " per box, "type[...] " for a super box, "~" when close
// answers false.
void describe(jp2_input_box& box, std::string& out) {
    const uint32_t t = box.get_box_type();
    out += type_name(t);
    if (is_super(t)) {
        out += "[";
        jp2_input_box sub;
        // Each sub-box is closed at the end of its own describe call before open_next asks for its
        // sibling, and the parent is closed only after the loop, so the parent is never read or
        // closed while a sub-box holds it.
        for (bool f = sub.open(&box); f; f = sub.open_next())
            describe(sub, out);
        out += "]";
    } else {
        out += "=" + hex(read_all(box));
    }
    // Every box is closed after its contents or sub-boxes; a false answer, as for a box whose
    // source ends early, is recorded and the walk goes on.
    if (!box.close())
        out += "~";
    out += " ";
}

// Walks every top-level box into one string; a codec exception ends the walk but keeps the text
// built before it, which is how rows read "good=01 " followed by the error message.
std::string walk(jp2_family_src& family) {
    std::string out;
    try {
        jp2_input_box top;
        for (bool f = top.open(&family); f; f = top.open_next())
            describe(top, out);
    } catch (const vnu_codec_exception& e) {
        out += "!" + strip_banner(e.what());
    }
    return out;
}

// The leading "!" matches the one that walk and run_script put before an exception message, so
// expectations are built by plain concatenation.
const std::string kIllegal = "!Illegal box length field encountered in JP2 file.";
const std::string kSequential =
    "!Non-seekable JP2 sources must be read sequentially.  You are attempting to read from "
    "multiple boxes simultaneously.";

using script_fn = std::function<std::string(jp2_family_src&)>;

// One table entry: the bytes each source serves, the expected walk text, and an optional script
// that replaces the plain walk when non-null.
struct row {
    std::string name;
    bytes data;
    std::string expected;
    // When set, the expectation on the non-seekable source differs.
    std::string expected_sequential;
    script_fn script;
};

// Unlike walk, a thrown exception discards whatever the script had built; the result is only "!"
// plus the message.
std::string run_script(const script_fn& script, jp2_family_src& family) {
    try {
        return script(family);
    } catch (const vnu_codec_exception& e) {
        return "!" + strip_banner(e.what());
    }
}

std::vector<row> walker_rows() {
    std::vector<row> rows;
    // good is nine bytes, an eight-byte header and one contents byte; the header-cut rows and
    // open_at_9 both rely on the next box starting at offset 9.
    const bytes good = box("good", {1});
    // A length field of 0 makes the last box run to the end of the data, so rubr takes all five
    // remaining bytes.
    rows.push_back({"lbox0_top_level_to_end", cat({box("abcd", {1, 2, 3}), box_lbox(0, "rubr", {4, 5, 6, 7, 8})}),
                    "abcd=010203 rubr=0405060708 ", "", nullptr});
    rows.push_back({"xlbox20", cat({box_xl(20, "xlbx", {1, 2, 3, 4}), box("next", {9})}),
                    "xlbx=01020304 next=09 ", "", nullptr});
    // Lengths 2 to 7 are shorter than the eight-byte header itself and must end the walk with the
    // illegal-length error right after good; 0 and 1 are left out because they select rubber and
    // extended length.
    for (uint32_t l = 2; l <= 7; ++l)
        rows.push_back({"lbox" + std::to_string(l), cat({good, box_lbox(l, "bad ", {0, 0, 0, 0, 0, 0, 0, 0})}),
                        "good=01 " + kIllegal, "", nullptr});
    rows.push_back({"xlbox0_rubber", cat({good, box_xl(0, "rubx", {1, 2})}), "good=01 rubx=0102 ", "", nullptr});
    // An extended length of 1 to 15 is below the sixteen-byte extended header and is illegal; 0 is
    // rubber as in the short form, and exactly 16 is the legal empty box of the next row.
    for (uint64_t xl = 1; xl <= 15; ++xl)
        rows.push_back({"xlbox" + std::to_string(xl), cat({good, box_xl(xl, "bad ", bytes(16, 0))}),
                        "good=01 " + kIllegal, "", nullptr});
    rows.push_back({"xlbox16_empty", cat({box_xl(16, "empt", {}), good}), "empt= good=01 ", "", nullptr});
    // All ones is beyond any signed 64-bit length, and the walk rejects it like a too-short one.
    rows.push_back({"xlbox_all_ones", cat({good, box_xl(~uint64_t(0), "huge", {1, 2})}), "good=01 " + kIllegal,
                    "", nullptr});
    // At offset 0 a length of 2^63 - 1 is accepted: both bytes are read and close answers false
    // because the box promised far more than the source holds. At offset 9 the end position 9 +
    // 2^63 - 1 exceeds INT64_MAX and the same header is illegal.
    rows.push_back({"xlbox_2p63m1_at_start", box_xl(INT64_MAX, "huge", {1, 2}), "huge=0102~ ", "", nullptr});
    rows.push_back({"xlbox_2p63m1_past_start", cat({good, box_xl(INT64_MAX, "huge", {1, 2})}),
                    "good=01 " + kIllegal, "", nullptr});
    // A box whose type field is zero is passed over without appearing in the walk, and the walk
    // carries on with the box after it.
    rows.push_back({"type0_box_skipped", cat({good, box_lbox(9, "\0\0\0\0", {2}), box("efgh", {3})}),
                    "good=01 efgh=03 ", "", nullptr});
    rows.push_back({"placeholder_is_ordinary", cat({box("phld", {1, 2, 3}), good}), "phld=010203 good=01 ", "",
                    nullptr});
    // The sub-box claims 12 bytes but its parent holds only 11 contents bytes; the walk clips it
    // to the parent quietly, close still answers true, and next is found where the parent really
    // ends.
    rows.push_back({"sub_box_one_byte_past_parent",
                    cat({box("asoc", box_lbox(8 + 4, "lbl ", {1, 2, 3})), box("next", {4})}),
                    "asoc[lbl =010203 ] next=04 ", "", nullptr});
    // The same clipping holds for a short length far beyond the parent and, in the next row, for
    // an extended length near INT64_MAX.
    rows.push_back({"sub_box_far_past_parent",
                    cat({box("asoc", cat({box_lbox(0x7FFFFFF0, "lbl ", {1, 2, 3})})), box("next", {4})}),
                    "asoc[lbl =010203 ] next=04 ", "", nullptr});
    rows.push_back({"sub_box_xlbox_past_parent",
                    cat({box("asoc", box_xl(uint64_t(INT64_MAX) - 8, "lbl ", {1})), box("next", {4})}),
                    "asoc[lbl =01 ] next=04 ", "", nullptr});
    // A rubber sub-box ends where its parent ends, not at the end of the data, so next is still
    // seen as a top-level box.
    rows.push_back({"rubber_sub_box",
                    cat({box("asoc", cat({box("lbl ", {1}), box_lbox(0, "xml ", {2, 3})})), box("next", {4})}),
                    "asoc[lbl =01 xml =0203 ] next=04 ", "", nullptr});
    // A rubber super box covers the rest of the data, and its sub-boxes are walked inside it as
    // usual.
    rows.push_back({"rubber_super_box", box_lbox(0, "asoc", cat({box("lbl ", {1}), box("xml ", {2})})),
                    "asoc[lbl =01 xml =02 ] ", "", nullptr});
    rows.push_back({"type0_sub_box_skipped",
                    box("asoc", cat({box_lbox(9, "\0\0\0\0", {7}), box("lbl ", {1})})), "asoc[lbl =01 ] ", "",
                    nullptr});
    // An illegal length inside a super box throws out of the recursion, so the text stops at
    // "asoc[" with no closing bracket.
    rows.push_back({"sub_box_illegal_length", box("asoc", box_lbox(3, "lbl ", {1})),
                    "asoc[" + kIllegal, "", nullptr});
    // A header cut anywhere is the end of the walk, never an error.
    const bytes two = cat({good, box_xl(17, "efgh", {5})});
    // two is good plus a seventeen-byte box with a sixteen-byte extended header; keeping 9 + cut
    // bytes for cut 1 to 15 covers every partial length of that header.
    for (size_t cut = 1; cut <= 15; ++cut)
        rows.push_back({"top_header_cut_at_" + std::to_string(cut), bytes(two.begin(), two.begin() + 9 + cut),
                        "good=01 ", "", nullptr});
    // Cutting good's own header to 1 to 7 bytes leaves nothing to report, not even an error.
    for (size_t cut = 1; cut <= 7; ++cut)
        rows.push_back({"first_header_cut_at_" + std::to_string(cut), bytes(good.begin(), good.begin() + cut), "",
                        "", nullptr});
    const bytes sub = box_xl(17, "lbl ", {5});
    // The parent's contents are only a partial sub-box header, so no sub-box opens and the
    // parent's close answers false, yet good after the parent is still reached.
    for (size_t cut = 1; cut <= 15; ++cut)
        rows.push_back({"sub_header_cut_at_" + std::to_string(cut),
                        cat({box("asoc", bytes(sub.begin(), sub.begin() + cut)), good}),
                        "asoc[]~ good=01 ", "", nullptr});
    // The box declares 100 bytes but only three contents bytes exist: all three are returned and
    // close answers false.
    rows.push_back({"source_ends_early", box_lbox(100, "trnc", {1, 2, 3}), "trnc=010203~ ", "", nullptr});

    // Scripted rows.
    rows.push_back({"read_3_of_6_then_next", cat({box("abcd", {1, 2, 3, 4, 5, 6}), box("efgh", {7})}),
                    "3 false efgh", "", [](jp2_family_src& f) {
                        jp2_input_box b;
                        b.open(&f);
                        uint8_t buf[3];
                        // read returns the count delivered, 3 here out of 6 contents bytes.
                        std::string s = std::to_string(b.read(buf, 3));
                        // close answers false with bytes still unread, yet open_next on the same
                        // object still lands on efgh on every source, the non-seekable one
                        // included.
                        s += b.close() ? " true" : " false";
                        s += b.open_next() ? " " + type_name(b.get_box_type()) : " none";
                        return s;
                    }});
    rows.push_back({"read_10_of_6", box("abcd", {1, 2, 3, 4, 5, 6}), "6 true", "", [](jp2_family_src& f) {
                        jp2_input_box b;
                        b.open(&f);
                        uint8_t buf[10];
                        // Asking for 10 bytes of a six-byte box returns 6, and close then answers
                        // true because nothing is left unread.
                        std::string s = std::to_string(b.read(buf, 10));
                        return s + (b.close() ? " true" : " false");
                    }});
    rows.push_back({"seek_past_end", box("abcd", {1, 2, 3, 4, 5, 6}), "true 6 0", "false 0 6",
                    [](jp2_family_src& f) {
                        jp2_input_box b;
                        b.open(&f);
                        // A seek to 2^62 succeeds on seekable sources and stops at the box end,
                        // giving position 6 with none remaining; on the non-seekable source it
                        // fails and leaves position 0 with all 6 bytes remaining, hence the
                        // separate sequential expectation.
                        const bool ok = b.seek(int64_t(1) << 62);
                        std::string s = ok ? "true " : "false ";
                        s += std::to_string(b.get_pos()) + " " + std::to_string(b.get_remaining_bytes());
                        b.close();
                        return s;
                    }});
    rows.push_back({"seek_saturates_with_rubber_box", box_lbox(0, "abcd", {1, 2, 3}), "true 0", "false 3",
                    [](jp2_family_src& f) {
                        jp2_input_box b;
                        b.open(&f);
                        // With no known end, a seek to INT64_MAX still succeeds on seekable
                        // sources and leaves nothing to read; without seeking it fails and the
                        // following read still gets all three bytes.
                        const bool ok = b.seek(INT64_MAX);
                        uint8_t buf[4];
                        return std::string(ok ? "true " : "false ") + std::to_string(b.read(buf, 4));
                    }});
    rows.push_back({"alternate_reads", cat({box("abcd", {1, 2}), box("efgh", {3, 4})}), "01 03 02", kSequential,
                    [](jp2_family_src& f) {
                        jp2_input_box a, b;
                        a.open(&f);
                        // abcd is eight header bytes plus two contents bytes, so the second box's
                        // header starts at file position 10.
                        b.open(&f, jp2_locator(10));
                        uint8_t x = 0, y = 0, z = 0;
                        // Alternating between two open boxes works on seekable sources, giving 01
                        // 03 02, but throws the sequential-read error on the non-seekable one.
                        a.read_u8(x);
                        b.read_u8(y);
                        a.read_u8(z);
                        return hex({x}) + " " + hex({y}) + " " + hex({z});
                    }});
    rows.push_back({"split_words", box("word", {1, 2, 3, 4, 5, 6, 7}), "01020304 0506 false 1", "",
                    [](jp2_family_src& f) {
                        jp2_input_box b;
                        b.open(&f);
                        uint32_t w = 0;
                        uint16_t h = 0, h2 = 0;
                        b.read_u32(w);
                        b.read_u16(h);
                        // Of seven contents bytes the 32-bit and first 16-bit reads take six,
                        // assembled most significant byte first; the second 16-bit read fails with
                        // one byte left and that byte still counts as remaining, so a failed word
                        // read consumes nothing.
                        const bool third = b.read_u16(h2);
                        char buf[64];
                        std::snprintf(buf, sizeof buf, "%08x %04x %s %lld", w, h, third ? "true" : "false",
                                      (long long)b.get_remaining_bytes());
                        return std::string(buf);
                    }});
    rows.push_back({"super_read_after_unread_sub_past_data",
                    box_lbox(60, "asoc", cat({box_lbox(30, "lbl ", {1, 2}), bytes{}})), "0", kSequential,
                    [](jp2_family_src& f) {
                        // The sub-box's declared 30 bytes reach past the 18 bytes that exist;
                        // after it is closed unread, the parent's read is expected to return 0 on
                        // seekable sources and to throw the sequential-read error on the
                        // non-seekable one.
                        jp2_input_box a, s;
                        a.open(&f);
                        s.open(&a);
                        s.close();
                        uint8_t buf[4];
                        return std::to_string(a.read(buf, 4));
                    }});
    rows.push_back({"read_super_while_sub_open", box("asoc", box("lbl ", {1})),
                    "!Illegal attempt to read from a JP2 box which is either not open or else has an open "
                    "sub-box.",
                    "", [](jp2_family_src& f) {
                        jp2_input_box a, s;
                        a.open(&f);
                        s.open(&a);
                        uint8_t b;
                        // Reading the parent while s is still open throws, so the script never
                        // returns "read".
                        a.read(&b, 1);
                        return std::string("read");
                    }});
    rows.push_back({"second_sub_box_while_locked", box("asoc", box("lbl ", {1})),
                    "!Attempting to open a sub-box of a box which is not itself open, or which has already "
                    "been locked by another open sub-box which has not yet been closed.",
                    "", [](jp2_family_src& f) {
                        jp2_input_box a, s, t;
                        a.open(&f);
                        s.open(&a);
                        // A second sub-box on a parent already locked by s throws.
                        t.open(&a);
                        return std::string("opened");
                    }});
    rows.push_back({"open_next_before_open", good,
                    "!You may not use `jp2_input_box::open_next' unless the object has been previously used "
                    "to open and then close a box within the source.",
                    "", [](jp2_family_src&) {
                        jp2_input_box b;
                        // open_next on an object that has never opened and closed a box throws.
                        b.open_next();
                        return std::string("opened");
                    }});
    // Opening at a top-level position walks on as open_next does; quietly,
    // an illegal length is no box rather than an error.
    const auto open_at_9 = [](bool quiet) {
        // Each script opens at offset 9, just past good, and reports the box found with its file
        // position, or "none"; quiet decides whether an illegal length throws or just counts as no
        // box.
        return [quiet](jp2_family_src& f) {
            jp2_input_box b;
            if (!b.open_top_level(&f, 9, quiet))
                return std::string("none");
            return type_name(b.get_box_type()) + " " + std::to_string(b.get_locator().file_pos);
        };
    };
    // The zero-type box at 9 is nine bytes long, so the search moves on to efgh at 9 + 9 = 18.
    rows.push_back({"top_level_type0_passed_over", cat({good, box_lbox(9, "\0\0\0\0", {2}), box("efgh", {3})}),
                    "efgh 18", "", open_at_9(false)});
    // A zero-type rubber box covers the rest of the file, so efgh behind it is never reached.
    rows.push_back({"top_level_type0_rubber_covers_the_rest",
                    cat({good, box_lbox(0, "\0\0\0\0", {}), box("efgh", {3})}), "none", "", open_at_9(false)});
    rows.push_back({"top_level_illegal_length", cat({good, box_lbox(3, "bad ", bytes(8, 0))}), kIllegal, "",
                    open_at_9(false)});
    rows.push_back({"top_level_illegal_length_quietly", cat({good, box_lbox(3, "bad ", bytes(8, 0))}), "none", "",
                    open_at_9(true)});
    rows.push_back({"memory_sub_boxes",
                    cat({box("asoc", cat({box("lbl ", {1}), box_lbox(0, "xml ", {2, 3})})), good}),
                    "11 lbl =01 xml =0203 asoc good", "false", [](jp2_family_src& f) {
                        jp2_input_box a;
                        a.open(&f);
                        // The asoc contents are lbl (8 + 1) and rubber xml (8 + 2), 19 bytes in
                        // all, which the block check expects to begin at position 0; the
                        // non-seekable source fails to load and the row gives "false".
                        if (!a.load_into_memory(1000))
                            return std::string("false");
                        std::string s = std::to_string(a.get_capability_flags()) + " ";
                        int64_t pos;
                        const uint8_t* lim;
                        const uint8_t* block = a.get_memory_block(pos, lim);
                        if (!block || lim - block != 19 || pos != 0)
                            return std::string("bad block");
                        jp2_input_box sub;
                        // Sub-boxes are walked out of the loaded block, the rubber xml ending at
                        // the asoc end; after close, open_next still finds good in the source.
                        for (bool found = sub.open(&a); found; found = sub.open_next())
                            describe(sub, s);
                        s += type_name(a.get_box_type());
                        a.close();
                        a.open_next();
                        return s + " " + type_name(a.get_box_type());
                    }});
    return rows;
}

// max_read caps each read the test source delivers, 1 for the byte-at-a-time kinds and 0 for the
// plain one; sequential picks a row's expected_sequential when that is set.
struct source_kind {
    const char* name;
    uint32_t flags;
    int32_t max_read;
    bool sequential;
};

const source_kind kSources[] = {
    {"seekable_1byte", VNU_SOURCE_CAP_SEEKABLE, 1, false},
    {"sequential_1byte", VNU_SOURCE_CAP_SEQUENTIAL, 1, true},
    {"seekable", VNU_SOURCE_CAP_SEEKABLE, 0, false},
};

class WalkerTable : public ::testing::TestWithParam<row> {};

TEST_P(WalkerTable, EverySourceSeesTheRowsWalk) {
    const row& r = GetParam();
    // Each kind gets a fresh source and family, so no state carries over between kinds, and
    // SCOPED_TRACE names the kind in any failure.
    for (const auto& kind : kSources) {
        SCOPED_TRACE(kind.name);
        vnu_test_source src(r.data, kind.flags, kind.max_read);
        jp2_family_src family;
        family.open(&src);
        const std::string got = r.script ? run_script(r.script, family) : walk(family);
        // An empty expected_sequential means all three kinds share expected.
        const std::string& want =
            (kind.sequential && !r.expected_sequential.empty()) ? r.expected_sequential : r.expected;
        EXPECT_EQ(got, want);
        // Nothing is read beyond the data, however the walk went.
        EXPECT_LE(src.bytes_delivered, int64_t(r.data.size()));
    }
}

// Row names become test names, so each must be unique and use only letters, digits and underscores
// as gtest requires.
INSTANTIATE_TEST_SUITE_P(Rows, WalkerTable, ::testing::ValuesIn(walker_rows()),
                         [](const auto& info) { return info.param.name; });

// A source that has delivered everything it holds answers 0 until more
// arrives, as a growing file does.
class growing_source : public vnu_compressed_source {
public:
    // m_visible is public so a test can grow what read may hand out; read copies up to n bytes but
    // never past m_visible, and returns 0 once it has caught up.
    explicit growing_source(bytes all) : m_all(std::move(all)) {}
    int32_t read(uint8_t* buf, int32_t n) override {
        int32_t k = 0;
        while (k < n && m_pos < m_visible)
            buf[k++] = m_all[m_pos++];
        return k;
    }
    size_t m_visible = 0;

private:
    bytes m_all;
    size_t m_pos = 0;
};

TEST(Jp2InputBox, SplitWordCompletesWhenMoreDataArrives) {
    growing_source src(box("word", {0xA1, 0xB2, 0xC3, 0xD4}));
    src.m_visible = 10;  // header and two bytes
    jp2_family_src family;
    family.open(&src);
    jp2_input_box b;
    ASSERT_TRUE(b.open(&family));
    uint32_t w = 0;
    // With only two contents bytes available the 32-bit read fails without consuming them: four
    // bytes remain and the position stays 0.
    EXPECT_FALSE(b.read_u32(w));
    EXPECT_EQ(b.get_remaining_bytes(), 4);
    EXPECT_EQ(b.get_pos(), 0);
    src.m_visible = 12;
    // Once all twelve bytes are visible the retry completes, assembling the bytes most significant
    // first.
    EXPECT_TRUE(b.read_u32(w));
    EXPECT_EQ(w, 0xA1B2C3D4u);

    // A 2-byte read may not complete a partial 4-byte word.
    growing_source src2(box("word", {1, 2, 3, 4}));
    // Nine visible bytes are the header plus one contents byte, so the 32-bit read stops partway.
    src2.m_visible = 9;
    jp2_family_src family2;
    family2.open(&src2);
    jp2_input_box b2;
    ASSERT_TRUE(b2.open(&family2));
    EXPECT_FALSE(b2.read_u32(w));
    uint16_t h = 0;
    EXPECT_EQ(strip_banner(error_of([&] { b2.read_u16(h); })),
              "Attempting to read a 2-byte word from a JP2 box, after first reading a partial 4-byte word!");
}

TEST(Jp2InputBox, NonSeekableSourceThatDeliversNothingDoesNotHang) {
    // The discard loop meets a source that is empty from the start.
    growing_source empty(box("abcd", {1, 2}));
    jp2_family_src family;
    family.open(&empty);
    jp2_input_box b;
    // m_visible is never raised, so every read returns 0; opening at file position 50 has to
    // discard 50 bytes first and must give up with false rather than spin.
    EXPECT_FALSE(b.open(&family, jp2_locator(50)));
}

TEST(Jp2FamilySrc, OpenRules) {
    // A source offering only seeking is rejected by open, which requires sequential reading.
    struct seek_only : vnu_compressed_source {
        uint32_t get_capability_flags() override { return VNU_SOURCE_CAP_SEEKABLE; }
        int32_t read(uint8_t*, int32_t) override { return 0; }
    } bad;
    jp2_family_src f;
    EXPECT_EQ(strip_banner(error_of([&] { f.open(&bad); })),
              "The `vnu_compressed_source' object supplied to `jp2_family_src::open' must support "
              "sequential reading.");
    // After the failed open the same family object can still be opened with a proper source.
    vnu_test_source src(box("abcd", {}), VNU_SOURCE_CAP_SEEKABLE);
    f.open(&src);
    EXPECT_EQ(f.get_open_count(), 2);
    // The seekable flag given to the test source makes the family report itself seekable.
    EXPECT_TRUE(f.is_seekable());
    // A second open without a close throws.
    EXPECT_EQ(strip_banner(error_of([&] { f.open(&src); })),
              "Attempting to open a `jp2_family_src' object which is already open.");
}

TEST(Jp2InputBox, TransplantTakesOverTheOpenBox) {
    vnu_test_source src(cat({box("asoc", cat({box("lbl ", {1, 2}), box("xml ", {3})}))}), VNU_SOURCE_CAP_SEEKABLE);
    jp2_family_src family;
    family.open(&src);
    jp2_input_box a, donor, taker;
    ASSERT_TRUE(a.open(&family));
    ASSERT_TRUE(donor.open(&a));
    uint8_t x = 0;
    // The donor has consumed one of lbl's two bytes; transplant hands over that read position and
    // the link to asoc, so the taker reads the second byte and open_next finds the sibling xml.
    donor.read_u8(x);
    taker.transplant(donor);
    // The donor is left holding no box.
    EXPECT_FALSE(donor.exists());
    EXPECT_EQ(taker.get_box_type(), jp2_label_4cc);
    EXPECT_TRUE(taker.read_u8(x));
    EXPECT_EQ(x, 2);
    EXPECT_TRUE(taker.close());
    EXPECT_TRUE(taker.open_next());
    EXPECT_EQ(taker.get_box_type(), jp2_xml_4cc);
    // Transplanting now is refused both ways round: taker is open and donor is not.
    EXPECT_EQ(strip_banner(error_of([&] { taker.transplant(donor); })),
              "Attempting to invoke `jp2_input_box::transplant' on a box which is currently open, or "
              "using a donor which is not currently open.");
}

}  // namespace
