// jp2_output_box_test.cpp - the box writer: header forms, buffering until
// the length is known, the size and rubber rules, and a GML association box
// of a GDAL file written back byte for byte.
#include <gtest/gtest.h>

#include "jpeg2000/jp2/jp2_output_box.h"
#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_test_source.h"

using namespace jp2test;

namespace {

TEST(Jp2OutputBox, AssociationReachesTheTargetWhenClosed) {
    memory_target target;
    jp2_family_tgt tgt;
    tgt.open(&target);
    jp2_output_box asoc, sub;
    asoc.open(&tgt, jp2_association_4cc);
    // The sub-box is opened on the asoc box rather than the target, so its bytes are held by asoc
    // until asoc's own length is known.
    sub.open(&asoc, jp2_label_4cc);
    const bytes label = text("gml.data.xyz");
    ASSERT_EQ(label.size(), 12u);
    EXPECT_TRUE(sub.write(label.data(), 12));
    EXPECT_TRUE(sub.close());
    // open_next on the closed sub-box object starts its next sibling under the same parent.
    sub.open_next(jp2_xml_4cc);
    const bytes xml = text("<a>abcdefghijklmnopqrstuvw</a>");
    ASSERT_EQ(xml.size(), 30u);
    EXPECT_TRUE(sub.write(xml.data(), 30));
    EXPECT_TRUE(sub.close());
    // No bytes have reached the target yet, since the asoc length is unknown while it is open.
    EXPECT_EQ(target.writes, 0);
    EXPECT_TRUE(asoc.close());
    // 66 = 8 for the asoc header + 20 (8 + 12) for lbl + 38 (8 + 30) for xml, every header in the
    // eight-byte form.
    EXPECT_EQ(target.data, cat({box_lbox(66, "asoc", {}), box_lbox(20, "lbl ", label), box_lbox(38, "xml ", xml)}));
    EXPECT_EQ(tgt.get_bytes_written(), 66);
}

TEST(Jp2OutputBox, HeaderFormsAtTheFourGigabyteEdge) {
    // declared is the contents size given to set_target_size; header is what the target must hold
    // straight after that call.
    struct {
        int64_t declared;
        bytes header;
    } rows[] = {
        {(int64_t(1) << 32) - 9, cat({be32(0xFFFFFFFFu), text("jp2c")})},
        {(int64_t(1) << 32) - 8, cat({be32(1), text("jp2c"), be64((uint64_t(1) << 32) + 8)})},
        {int64_t(1) << 40, cat({be32(1), text("jp2c"), be64((uint64_t(1) << 40) + 16)})},
    };
    for (const auto& r : rows) {
        memory_target target;
        jp2_family_tgt tgt;
        tgt.open(&target);
        jp2_output_box b;
        b.open(&tgt, jp2_codestream_4cc);
        // Contents of 2^32 - 9 plus the 8-byte header give 2^32 - 1, the largest short length; one
        // byte more no longer fits, so the extended form is used with its 16-byte header counted
        // in: 2^32 - 8 + 16 = 2^32 + 8.
        b.set_target_size(r.declared);
        // With the size known the header is written at once, and the following write goes straight
        // through to the target instead of being buffered.
        EXPECT_EQ(target.data, r.header);
        const uint8_t x[3] = {1, 2, 3};
        EXPECT_TRUE(b.write(x, 3));
        EXPECT_EQ(target.data.size(), r.header.size() + 3);
    }
}

TEST(Jp2OutputBox, SizeErrors) {
    memory_target target;
    jp2_family_tgt tgt;
    tgt.open(&target);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    {
        jp2_output_box b;
        b.open(&tgt, jp2_xml_4cc);
        // A declared size of 4 makes a five-byte write throw.
        b.set_target_size(4);
        EXPECT_EQ(strip_banner(error_of([&] { b.write(five, 5); })),
                  "Attempting to write more bytes to a JP2 output box than the number which was specified via a "
                  "previous call to `jp2_output_box::set_target_size'.");
    }
    {
        jp2_output_box b;
        b.open(&tgt, jp2_xml_4cc);
        b.set_target_size(10);
        b.write(five, 5);
        b.write(five, 1);
        // Six of ten declared bytes are written, so close throws.
        EXPECT_EQ(strip_banner(error_of([&] { b.close(); })),
                  "Attempting to close an output JP2 box whose length was defined ahead of time, having written "
                  "less bytes than indicated by that length value.");
    }
    {
        jp2_output_box b;
        b.open(&tgt, jp2_xml_4cc);
        b.write(five, 5);
        // A size below the five bytes already written throws; the exact size 5 is then accepted,
        // after which a second declaration or a switch to rubber length throws, and close succeeds
        // with the count matched.
        EXPECT_EQ(strip_banner(error_of([&] { b.set_target_size(4); })),
                  "Attempting to set the target size of a JP2 box to which a larger number of bytes has already "
                  "been written.");
        b.set_target_size(5);
        EXPECT_EQ(strip_banner(error_of([&] { b.set_target_size(5); })),
                  "Attempting to set the target size of a JP2 box whose content length is already known, or is "
                  "to be written at the end.");
        EXPECT_EQ(strip_banner(error_of([&] { b.set_rubber_length(); })),
                  "Attempting to set a rubber length for a JP2 box whose total length has already been declared, "
                  "or is to be written at the end.");
        EXPECT_TRUE(b.close());
    }
    jp2_output_box never;
    // An object that was never opened cannot use open_next.
    EXPECT_EQ(strip_banner(error_of([&] { never.open_next(jp2_xml_4cc); })),
              "You cannot call `jp2_output_box::open_next' on a box which has never been opened either as a "
              "sub-box of another box or as a top-level box within a valid `jp2_family_tgt' object.");
}

TEST(Jp2OutputBox, RubberBoxes) {
    memory_target target;
    jp2_family_tgt tgt;
    tgt.open(&target);
    jp2_output_box asoc, sub;
    asoc.open(&tgt, jp2_association_4cc);
    sub.open(&asoc, jp2_label_4cc);
    sub.write_u32(0x01020304);
    sub.close();
    // A rubber sub-box makes its container rubber and releases the buffer.
    sub.open_next(jp2_xml_4cc, true);
    // The asoc header now carries length 0, lbl is complete at 8 + 4 = 12 bytes, and the rubber
    // xml header follows; the two bytes written later go straight after it, giving 8 + 12 + 8 + 2
    // = 30.
    EXPECT_EQ(target.data, cat({box_lbox(0, "asoc", {}), box_lbox(12, "lbl ", {1, 2, 3, 4}), box_lbox(0, "xml ", {})}));
    sub.write_u16(0x0506);
    sub.close();
    asoc.close();
    EXPECT_EQ(target.data.size(), 8u + 12u + 8u + 2u);
    jp2_output_box next;
    // Any further top-level box after a rubber one throws.
    EXPECT_EQ(strip_banner(error_of([&] { next.open(&tgt, jp2_xml_4cc); })),
              "Attempting to open a `jp2_output_box' to write to a `jp2_family_tgt' object which already "
              "contains a rubber length box.  Any rubber length box must be the last box in the data stream.");
}

TEST(Jp2OutputBox, HeaderLastAndOverwrite) {
    memory_target target;
    jp2_family_tgt tgt;
    tgt.open(&target);
    jp2_output_box b;
    b.open(&tgt, jp2_codestream_4cc);
    // write_header_last puts an extended header on the target at once, with a placeholder length
    // compared here against INT64_MAX + 16.
    b.write_header_last();
    EXPECT_EQ(target.data, cat({be32(1), text("jp2c"), be64(uint64_t(INT64_MAX) + 16)}));
    b.write_u32(0xAABBCCDD);
    // Overwrite the first two contents bytes, then carry on at the end.
    EXPECT_TRUE(b.start_overwrite(4));
    // start_overwrite counts back from the end of what has been written: with four bytes written,
    // going back 4 reaches offset 0, so 1122 replaces AABB and the contents become 11 22 CC DD.
    b.write_u16(0x1122);
    EXPECT_TRUE(b.end_overwrite());
    // After end_overwrite writing resumes at the end, and close rewrites the header with the real
    // length 16 + 5 = 21.
    b.write_u8(0xEE);
    EXPECT_TRUE(b.close());
    EXPECT_EQ(target.data, cat({be32(1), text("jp2c"), be64(16 + 5), {0x11, 0x22, 0xCC, 0xDD, 0xEE}}));

    memory_target plain;
    // This target refuses overwriting, so write_header_last throws and c stays buffered.
    plain.overwrite_allowed = false;
    jp2_family_tgt tgt2;
    tgt2.open(&plain);
    jp2_output_box c;
    c.open(&tgt2, jp2_codestream_4cc);
    EXPECT_EQ(strip_banner(error_of([&] { c.write_header_last(); })),
              "You cannot use `jp2_output_box::write_header_last' unless this is a top level box and the "
              "underlying `jp2_family_tgt' object represents a file.");
    // While buffered, an overwrite rewrites the buffer.
    c.write_u32(0x01020304);
    // Going back 3 from four written bytes reaches offset 1, so the 9 replaces the 02; a second
    // start_overwrite while one is active answers false.
    EXPECT_TRUE(c.start_overwrite(3));
    EXPECT_FALSE(c.start_overwrite(1));
    c.write_u8(9);
    EXPECT_EQ(strip_banner(error_of([&] { c.set_target_size(10); })),
              "Attempting to set the target size of a JP2 box which is currently inside a rewrite section.");
    EXPECT_TRUE(c.close());
    // The box reaches the target on close with an eight-byte header, 8 + 4 = 12 bytes in all.
    EXPECT_EQ(plain.data, box("jp2c", {1, 9, 3, 4}));
}

// Copies an input box into an already open output box: asoc boxes are rebuilt sub-box by sub-box
// with the same types, any other box's contents are copied in 333-byte chunks; a failed ASSERT
// here returns from copy_box only, not from the test.
void copy_box(jp2_input_box& in, jp2_output_box& out) {
    if (in.get_box_type() == jp2_association_4cc) {
        jp2_input_box sub;
        jp2_output_box osub;
        for (bool f = sub.open(&in); f; f = sub.open_next()) {
            // osub is reopened on out for each sub-box once the previous one has been closed.
            osub.open(&out, sub.get_box_type());
            copy_box(sub, osub);
            ASSERT_TRUE(osub.close());
            sub.close();
        }
        return;
    }
    uint8_t buf[333];
    int32_t n;
    while ((n = in.read(buf, sizeof buf)) > 0)
        ASSERT_TRUE(out.write(buf, n));
}

TEST(Jp2OutputBox, GmlAssociationWrittenBackByteIdentical) {
    const std::string path = peer_fixture("gdal_gmljp2");
    if (path.empty())
        GTEST_SKIP() << "gdal_translate not available";
    const bytes file = read_file(path);
    vnu_test_source src(file, VNU_SOURCE_CAP_SEEKABLE);
    jp2_family_src family;
    family.open(&src);
    jp2_input_box top;
    int found = 0;
    for (bool f = top.open(&family); f; f = top.open_next()) {
        if (top.get_box_type() != jp2_association_4cc) {
            top.close();
            continue;
        }
        // Each asoc box is read twice: first its leading sub-box as a label, then, after seek(0)
        // rewinds to the start of its contents, the whole box is copied when that label is
        // gml.data.
        const int64_t start = top.get_locator().file_pos;
        const int64_t length = top.get_box_length();
        std::string label;
        {
            jp2_input_box lbl;
            ASSERT_TRUE(lbl.open(&top));
            char c;
            // The label ends at a NUL byte or when the label box runs out.
            while (lbl.read(reinterpret_cast<uint8_t*>(&c), 1) == 1 && c)
                label += c;
            lbl.close();
        }
        ASSERT_TRUE(top.seek(0));
        if (label == "gml.data") {
            ++found;
            memory_target target;
            jp2_family_tgt tgt;
            tgt.open(&target);
            jp2_output_box out;
            out.open(&tgt, jp2_association_4cc);
            copy_box(top, out);
            ASSERT_TRUE(out.close());
            // start and length come from the input box, so the copy must match the file slice
            // exactly, header included.
            ASSERT_LE(size_t(start + length), file.size());
            EXPECT_EQ(target.data, bytes(file.begin() + start, file.begin() + start + length));
        }
        top.close();
    }
    // Exactly one association box with that label is expected in the fixture.
    EXPECT_EQ(found, 1);
}

}  // namespace
