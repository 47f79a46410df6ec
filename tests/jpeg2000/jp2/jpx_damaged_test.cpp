// jpx_damaged_test.cpp - hostile JPX files built by hand: broken fragment
// lists, fragments beyond 2^63, failing seeks under a fragment read,
// registration boxes claiming gigabytes or layers beyond 32 bits, an
// instruction set repeated 65535 times, associations nested 10,000 deep and
// regions at the far corner of the 32-bit plane. Each ends in the expected
// message or in a parse bounded in time and memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jpeg2000/jp2/jpx_source.h"
#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_source.h"

using namespace jp2test;

namespace {

const bytes kSig = box("jP  ", be32(0x0D0A870A));

// File type box: brand "jpx ", minor version 0, then a compatibility list naming "jpx " and "jp2
// ". The last WalkErrors row shows this box alone is refused when no reader requirements box
// follows it.
bytes ftyp_jpx() { return box("ftyp", cat({text("jpx "), be32(0), text("jpx jp2 ")})); }

// Image header box with height written before width, a 16-bit component count (3 by default) and
// four fixed trailing bytes.
bytes ihdr(uint32_t h, uint32_t w, uint16_t nc = 3) {
    return box("ihdr", cat({be32(h), be32(w), be16(nc), {7, 7, 0, 0}}));
}

// Header box holding the image header followed by a colour box, 8 x 8 unless sizes are given.
// Height comes first, so jp2h(80, 100) describes an image 100 wide and 80 high.
bytes jp2h(uint32_t h = 8, uint32_t w = 8) {
    return box("jp2h", cat({ihdr(h, w), box("colr", cat({{1, 0, 0}, be32(16)}))}));
}

// A stand-in code-stream: only its bytes matter here.
bytes pattern(size_t n) {
    // Byte i is (i * 7 + 3) mod 256, so byte 0 is 3, byte 1 is 10 and byte 37 is 6. Since 7 is
    // odd, any 256 consecutive bytes all differ, so bytes taken from a wrong offset fail a
    // comparison.
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + 3);
    return b;
}

// One fragment list entry, written by flst as 8 + 4 + 2 = 14 big-endian bytes. fragmented relies
// on that size when it works out where the stored pieces begin.
struct frag {
    uint64_t offset;
    uint32_t length;
    uint16_t dr;
};

// A negative nf writes the true entry count. Any other value is written as the count whatever
// entries follow, which is how a count larger than the list is built. The count is truncated to 16
// bits.
bytes flst(const std::vector<frag>& frags, int nf = -1) {
    bytes b = be16(uint16_t(nf < 0 ? frags.size() : size_t(nf)));
    for (const frag& f : frags)
        b = cat({b, be64(f.offset), be32(f.length), be16(f.dr)});
    return box("flst", b);
}

// A source whose seeks fail once armed.
class failing_seek_source : public vnu_test_source {
public:
    using vnu_test_source::vnu_test_source;
    // While armed, every seek fails without reaching the base source. Unarmed, seeks pass through
    // unchanged, so the same source can be walked normally first and made to fail afterwards.
    bool seek(int64_t offset) override { return !armed && vnu_test_source::seek(offset); }
    bool armed = false;
};

// Members are built in declaration order, so the source exists before family.open takes its
// address. They are destroyed in reverse, so jpx and family go before the source they read.
struct opened {
    std::unique_ptr<vnu_test_source> src;
    jp2_family_src family;
    jpx_source jpx;
    explicit opened(bytes data, uint32_t flags = VNU_SOURCE_CAP_SEEKABLE)
        : src(std::make_unique<vnu_test_source>(std::move(data), flags)) {
        family.open(src.get());
    }
    explicit opened(std::unique_ptr<vnu_test_source> s) : src(std::move(s)) { family.open(src.get()); }
};

// Opens, reads code-stream 0 whole and asks for layer 0; answers the error.
std::string walk(opened& o, bytes* read = nullptr) {
    return strip_banner(error_of([&] {
        ASSERT_EQ(o.jpx.open(&o.family), 1);
        uint32_t n = 0;
        o.jpx.get_num_codestreams(n);
        jpx_codestream_source s = o.jpx.get_codestream(0);
        if (s.exists())
            if (jpx_input_box* box = s.open_stream()) {
                uint8_t buf[512];
                for (int32_t k; (k = box->read(buf, sizeof buf)) > 0;)
                    if (read)
                        read->insert(read->end(), buf, buf + k);
            }
        o.jpx.get_compositing_layer(0);
    }));
}

// The code-stream stored in `pieces` pieces inside a "free" box after the
// fragment table, listed in code-stream order but stored in `order`.
bytes fragmented(const bytes& cs, const std::vector<size_t>& cuts, const std::vector<size_t>& order) {
    // free_start counts two 8-byte box headers (ftbl, flst), the 2-byte count, 14 bytes per entry
    // and the free box header; for cuts {0, 100, 200, 300}, n is 3 and the pieces begin at
    // head.size() + 68. With order {2, 1, 0}, piece 2 lands at free_start, piece 1 at +100 and
    // piece 0 at +200, while the table still lists them 0, 1, 2.
    const bytes head = cat({kSig, ftyp_jpx(), jp2h()});
    const size_t n = cuts.size() - 1;
    const size_t free_start = head.size() + (8 + 8 + 2 + 14 * n) + 8;
    std::vector<uint64_t> where(n);
    bytes stored;
    for (size_t i : order) {
        where[i] = free_start + stored.size();
        stored.insert(stored.end(), cs.begin() + long(cuts[i]), cs.begin() + long(cuts[i + 1]));
    }
    std::vector<frag> frags;
    for (size_t i = 0; i < n; ++i)
        frags.push_back({where[i], uint32_t(cuts[i + 1] - cuts[i]), 0});
    return cat({head, box("ftbl", flst(frags)), box("free", stored)});
}

TEST(JpxDamaged, FragmentListsGiveTheirMessages) {
    // Both a body cut inside its only entry (10 of 14 bytes) and a count of 5 over 2 entries end
    // in this message.
    const std::string premature =
        "Error encountered reading fragment list (flst) box.  Contents of box terminated "
        "prematurely.";
    struct row {
        const char* name;
        bytes ftbl;
        std::string error;
    } rows[] = {
        {"no count", box("ftbl", box("flst", {})),
         "Error encountered reading fragment list (flst) box.  Unable to read the initial fragment "
         "count."},
        {"cut short", box("ftbl", box("flst", cat({be16(1), be64(0), be16(3)}))), premature},
        {"NF above its entries", box("ftbl", flst({{0, 4, 0}, {4, 4, 0}}, 5)), premature},
        {"no list", box("ftbl", box("free", {1, 2, 3})),
         "Fragment table (ftbl) box holds no fragment list (flst) box, so the code-stream it stands "
         "for cannot be found."},
    };
    for (const row& r : rows) {
        // No jp2c box follows, so the fragment table is the only place the code-stream could be.
        opened o(cat({kSig, ftyp_jpx(), jp2h(), r.ftbl}));
        EXPECT_EQ(walk(o), r.error) << r.name;
    }
}

// The first two offsets are at or above 2^63, and the third plus a length of 0xFFFFFFFF runs past
// 2^63 - 1. Each must open without error and yield no bytes at all.
TEST(JpxDamaged, FragmentsBeyondTwoToTheSixtyThreeAreUnreachable) {
    for (uint64_t off : {0xFFFFFFFFFFFFFFF0ull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull}) {
        opened o(cat({kSig, ftyp_jpx(), jp2h(), box("ftbl", flst({{off, 0xFFFFFFFF, 0}}))}));
        bytes got;
        EXPECT_EQ(walk(o, &got), "");
        EXPECT_TRUE(got.empty()) << off;
    }
}

TEST(JpxDamaged, AFailingSeekStopsTheFragmentRead) {
    // Stored in reverse, so in the file each later piece lies before the one preceding it in the
    // code-stream, and reading in order needs backward seeks.
    const bytes cs = pattern(300);
    const bytes file = fragmented(cs, {0, 100, 200, 300}, {2, 1, 0});
    // Seekable source whose seeks fail once the walk is done: nothing read.
    auto src = std::make_unique<failing_seek_source>(file, VNU_SOURCE_CAP_SEEKABLE);
    failing_seek_source* raw = src.get();
    opened o(std::move(src));
    // Opened before arming, so the walk's own seeks succeed.
    ASSERT_EQ(o.jpx.open(&o.family), 1);
    jpx_codestream_source s = o.jpx.get_codestream(0);
    ASSERT_TRUE(s.exists());
    jpx_input_box* box = s.open_stream();
    raw->armed = true;
    uint8_t buf[300];
    // With every seek failing, the read answers 0 bytes rather than bytes from wherever the source
    // last stood.
    EXPECT_EQ(box->read(buf, 300), 0);
    raw->armed = false;
    // After disarming, a seek back to 0 lets the same box read all 300 bytes, matching the
    // code-stream, so a failed read leaves the box usable.
    box->seek(0);
    ASSERT_EQ(box->read(buf, 300), 300);
    EXPECT_TRUE(std::equal(buf, buf + 300, cs.begin()));

    // A sequential source reaches forward fragments only, and never
    // answers bytes from the wrong place.
    for (const auto& order : {std::vector<size_t>{0, 1, 2}, std::vector<size_t>{2, 1, 0}}) {
        // With {0, 1, 2} the pieces lie in file order. With {2, 1, 0}, reaching piece 1 after
        // piece 0 would mean moving backwards, so the read may stop short. Either way, what
        // arrives must be a prefix of the code-stream.
        opened seq(fragmented(cs, {0, 100, 200, 300}, order), VNU_SOURCE_CAP_SEQUENTIAL);
        bytes got;
        EXPECT_EQ(walk(seq, &got), "");
        EXPECT_LE(got.size(), cs.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), cs.begin()));
    }
}

TEST(JpxDamaged, WalkErrors) {
    const bytes head = cat({kSig, ftyp_jpx()});
    // head carries no jp2h, so each row supplies its own header boxes or none.
    const bytes cs = box("jp2c", pattern(8));
    struct row {
        const char* name;
        bytes rest;
        std::string error;
    } rows[] = {
        {"no code-stream", cat({jp2h(), box("free", {})}),
         "JPX data source appears to contain no codestreams at all."},
        {"no image header anywhere", cat({box("jpch", box("lbl ", text("x"))), cs}),
         "JPX source contains no image header box for a codestream.  The image header (ihdr) box "
         "cannot be found in a codestream header (chdr) box, and does not exist within a default "
         "JP2 header (jp2h) box."},
        {"two jp2h", cat({jp2h(), jp2h(), cs}),
         "JP2-family data source contains more than one top-level JP2 header (jp2h) box."},
        {"layer naming a missing code-stream",
         cat({jp2h(), cs, box("jplh", box("creg", cat({be16(1), be16(1), be16(7), {1, 1, 0, 0}})))}),
         "Encountered a JPX compositing layer box which utilizes a non-existent codestream!"},
        {"JPX ending after its file type", {},
         "Data source supplied to `jpx_source::open' does not contain a correctly positioned reader "
         "requirements box."},
    };
    // The layer row's registration names code-stream 7 in a file holding one code-stream; the last
    // row stops right after the file type box.
    for (const row& r : rows) {
        opened o(cat({head, r.rest}));
        EXPECT_EQ(walk(o), r.error) << r.name;
    }
}

// A parse error inside a colour group unwinds through the open sub-box and
// then its group, never into a group already gone (the sanitizer build).
TEST(JpxDamaged, AnErrorInsideAColourGroupUnwindsThroughOpenBoxes) {
    // The colour box inside the colour group holds only 2 bytes, too few for its fields.
    opened o(cat({kSig, ftyp_jpx(), jp2h(), box("jp2c", pattern(8)),
                  box("jplh", box("cgrp", box("colr", {1, 0})))}));
    EXPECT_EQ(walk(o),
              "Malformed colour description (colr) box found in JP2-family data source.  Insufficient "
              "fields, or illegal `approx' or `meth' field found in box.");
}

TEST(JpxDamaged, RegistrationBoxes) {
    const bytes head = cat({kSig, ftyp_jpx(), jp2h(), box("jp2c", pattern(16))});
    const std::string size_error =
        "Malformed Codestream Registration (creg) box found in JPX data source.  Box size does not "
        "seem to be equal to 4+6k where k must be the number of referenced codestreams.";
    // Claims 4 GiB of entries in a file of a few hundred bytes.
    const uint64_t claimed = 16 + 4 + 6 * 715827882ull;
    const bytes huge = box_xl(claimed, "creg", cat({be16(1), be16(1), be16(0), {1, 1, 0, 0}}));
    // The enclosing jplh box is written with a length field of 0.
    opened a(cat({head, box_lbox(0, "jplh", huge)}));
    EXPECT_EQ(walk(a), size_error);

    // A layer box holding one registration: XS, YS, code-stream 0, then XR, YR fixed at 1, XO, and
    // YO fixed at 0.
    const auto creg = [](uint16_t xs, uint16_t ys, uint8_t xr, uint8_t xo) {
        return box("jplh", box("creg", cat({be16(xs), be16(ys), be16(0), {xr, 1, xo, 0}})));
    };
    opened zero(cat({head, creg(2, 2, 0, 0)}));
    EXPECT_EQ(walk(zero), "Malformed Codestream Registration (creg) box found in JPX data source.  "
                          "Illegal (zero-valued) resolution parameters found for codestream 0.");
    // With XS = 2, an XO of 2 is refused, while the XO of 1 below is accepted.
    opened offset(cat({head, creg(2, 2, 1, 2)}));
    EXPECT_NE(walk(offset).find("Alignment offsets must be strictly less"), std::string::npos);
    opened fine(cat({head, creg(2, 2, 1, 1)}));
    EXPECT_EQ(walk(fine), "");

    // 255 x (2^31 - 1) does not fit 32 bits.
    opened wide(cat({kSig, ftyp_jpx(), jp2h(8, 0x7FFFFFFF), box("jp2c", pattern(16)),
                     creg(1, 1, 255, 0)}));
    // 255 x 2147483647 is about 5.5 x 10^11, far above 2^32 = 4294967296, and the registration is
    // refused.
    EXPECT_EQ(walk(wide),
              "Malformed Codestream Registration (creg) box found in JPX data source.  Insufficient "
              "or illegal fields encountered.");
}

TEST(JpxDamaged, LayerSizeFromTwoRegisteredCodestreams) {
    // A is 100 x 80 at XR = YR = 2 with XO = 1, B is 50 x 40 at 4; XS = YS = 2.
    const bytes reg = cat({be16(2), be16(2), be16(0), {2, 2, 1, 0}, be16(1), {4, 4, 0, 0}});
    opened o(cat({kSig, ftyp_jpx(), jp2h(80, 100), box("jpch", ihdr(80, 100)), box("jpch", ihdr(40, 50)),
                  box("jp2c", pattern(8)), box("jp2c", pattern(8)),
                  box("jplh", cat({box("creg", reg), box("cgrp", box("colr", cat({{1, 0, 0}, be32(16)})))}))}));
    ASSERT_EQ(walk(o), "");
    jpx_compositing_layer l = o.jpx.get_compositing_layer(0);
    ASSERT_TRUE(l.exists());
    uint32_t h = 0, w = 0;
    l.get_layer_size(h, w);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 80u);
}

TEST(JpxDamaged, RepeatedInstructionSetsStayBounded) {
    // 1000 instructions, each closing its own frame, repeated 65535 times.
    bytes insts = cat({be16(4), be16(65535), be32(1)});
    for (int i = 0; i < 1000; ++i)
        insts = cat({insts, be32(1), be32(0)});
    opened o(cat({kSig, ftyp_jpx(), jp2h(), box("comp", box("inst", insts)), box("jp2c", pattern(8))}));
    // Created before the walk so that it collects the warnings raised during it.
    warning_recorder warnings;
    ASSERT_EQ(walk(o), "");
    const jpx_composition* c = o.jpx.access_composition();
    EXPECT_LE(c->get_num_instructions(), jpx_composition::kMaxInstructions);
    EXPECT_GE(c->get_num_instructions(), 1000);
    ASSERT_FALSE(warnings.warnings.empty());
    EXPECT_NE(warnings.warnings[0].find("too many compositing instructions"), std::string::npos);
    // Capping the instructions still leaves layer 0 reachable.
    EXPECT_TRUE(o.jpx.get_compositing_layer(0).exists());

    // One whole frame repeated: kept as the frame and a copy shown again.
    bytes frame = cat({be16(4), be16(3), be32(10)});
    for (uint32_t life : {0x80000000u, 0x80000000u, 5u})
        frame = cat({frame, be32(life), be32(0)});
    opened f(cat({kSig, ftyp_jpx(), jp2h(), box("comp", box("inst", frame)), box("jp2c", pattern(8))}));
    ASSERT_EQ(walk(f), "");
    const auto& frames = f.jpx.access_composition()->get_frames();
    // Rather than three copies, the frame is kept once, plus a second entry whose repeat of 2
    // stands for the further showings.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].duration, 50);
    EXPECT_EQ(frames[1].repeat, 2);
    EXPECT_EQ(f.jpx.access_composition()->get_instruction(frames[1], 2).layer_idx, 5);
}

TEST(JpxDamaged, DeepAssociationsAreCutAndDestroyedIteratively) {
    // Each association: a label, then the next association.
    const int depth = 10000;
    const bytes label = box("lbl ", text("d"));
    const bytes inner = label;
    bytes file = cat({kSig, ftyp_jpx(), jp2h()});
    for (int i = depth; i > 0; --i) {
        // Level i's length covers its own 8-byte header and label plus every deeper level and the
        // innermost label. With the 9-byte label, level 1 is 8 + 9 + 9 = 26 bytes, and each outer
        // level adds 17.
        const bytes hdr = cat({be32(uint32_t((8 + label.size()) * size_t(i) + inner.size())),
                               text("asoc"), label});
        file.insert(file.end(), hdr.begin(), hdr.end());
    }
    file = cat({file, inner, box("jp2c", pattern(8))});
    warning_recorder warnings;
    {
        // Scoped so that the source, and with it the parsed tree, is destroyed before the warnings
        // are checked.
        opened o(file);
        EXPECT_EQ(walk(o), "");
        // Levels are counted by following the first child down from the root. The parse must stop
        // between kMaxDepth and kMaxDepth + 1 levels, far short of 10,000, and warn.
        int levels = 0;
        for (jpx_metanode* n = o.jpx.access_metadata()->get_root(); n->get_num_children() > 0;
             n = n->get_child(0))
            ++levels;
        EXPECT_LE(levels, jpx_metanode::kMaxDepth + 1);
        EXPECT_GE(levels, jpx_metanode::kMaxDepth);
    }
    EXPECT_FALSE(warnings.warnings.empty());

    // A tree built 100,000 deep in memory is destroyed without deep recursion.
    jpx_metadata_manager m;
    // The chain is destroyed when m leaves scope at the end of the test; finishing is the only
    // check.
    jpx_metanode* n = m.get_root();
    for (int i = 0; i < 100000; ++i)
        n = n->add_child();
}

TEST(JpxDamaged, MetadataBoxes) {
    const auto with = [](const bytes& b) {
        return cat({kSig, ftyp_jpx(), jp2h(), b, box("jp2c", pattern(8))});
    };
    // Six bytes is not a whole number of 4-byte entries.
    opened bad_nlst(with(box("nlst", bytes(6))));
    EXPECT_EQ(walk(bad_nlst),
              "Malformed Number List (`nlst') box found in JPX data source.  Box body does not "
              "contain a whole (non-zero) number of 32-bit integers.");
    // A number list claiming 4 GiB holds what is present only.
    opened big_nlst(cat({kSig, ftyp_jpx(), jp2h(), box("jp2c", pattern(8)),
                         box_xl(16 + 0x100000000ull, "nlst", cat({be32(0x01000002), be32(0x01000002)}))}));
    // The extended header claims a body of 2^32 bytes while 8 are present. The walk succeeds, and
    // the two identical entries give one list naming code-stream 2 only.
    EXPECT_EQ(walk(big_nlst), "");
    const auto& lists = big_nlst.jpx.access_metadata()->get_number_lists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->get_codestreams(), std::vector<int32_t>{2});

    opened bad_roid(with(box("roid", cat({{1, 2, 0, 0}, be32(0), be32(0), be32(1), be32(1)}))));
    EXPECT_EQ(walk(bad_roid), "Malformed ROI Descriptions (`roid') box encountered in JPX data source.");

    // Regions at the far corner: indexed in a handful of levels.
    bytes regions = {3};
    // Three regions all starting at 0xFFFFFFF0 in both axes. The two with typ 0 are 0x20 wide and
    // 0xFFFFFFFF high, running past 2^32, and the one with typ 1 is 1 x 1. The second roid box
    // holds one 16 x 16 region at the same corner.
    for (uint8_t typ : {0, 1, 0})
        regions = cat({regions, {0, typ, 0}, be32(0xFFFFFFF0), be32(0xFFFFFFF0),
                       be32(typ ? 1 : 0x20), be32(typ ? 1 : 0xFFFFFFFF)});
    opened corner(with(cat({box("roid", regions), box("roid", cat({{1, 0, 0, 0}, be32(0xFFFFFFF0),
                                                                  be32(0xFFFFFFF0), be32(16), be32(16)}))})));
    EXPECT_EQ(walk(corner), "");
    jpx_metadata_manager* m = corner.jpx.access_metadata();
    int found = 0;
    // Each of the 32 scale indices may hold at most 12 levels, and the nodes across all of them
    // must total 2.
    for (int s = 0; s < 32; ++s) {
        EXPECT_LE(m->get_roi_levels(s), 12) << s;
        found += int(m->get_roi_nodes(s).size());
    }
    EXPECT_EQ(found, 2);
    EXPECT_EQ(jpx_metadata_manager::roi_scale(100), 4);
}

}  // namespace
