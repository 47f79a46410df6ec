// box_tree_test.cpp - the kept copy of a JP2 file's top-level metadata boxes:
// which boxes are kept, in what shape, how associations nest (and where the
// nesting stops), and that writing a kept box gives its bytes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jpeg2000/reader/JPXBox.h"
#include "jpeg2000/reader/JPXList.h"
#include "jpeg2000/reader/Jpeg2000ReaderStreamSource.h"
#include "jpeg2000/jp2/jp2_output_box.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

// A JP2 file cut from file1.jp2 (signature, file type, header and
// code-stream) with `extra` top-level boxes placed before the code-stream.
bytes jp2With(const bytes& extra) {
    const bytes file = read_file(conformance_file("file1.jp2"));
    jp2_file_info info;
    read_jp2_file(file, info);
    // jp2c_start is taken as the first byte inside the code-stream box, so the 8 bytes before it
    // are that box's length and type; the extra boxes go in just ahead of that header, after the
    // JP2 header box.
    const size_t jp2cBox = size_t(info.jp2c_start) - 8;
    bytes out(file.begin(), file.begin() + jp2cBox);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), file.begin() + jp2cBox, file.end());
    return out;
}

// The file's own metadata boxes (file1.jp2 carries two XML boxes).
uint32_t ownBoxes();

// Wraps the test bytes in a stream and hands that stream to a reader source. The stream is opened
// before initialize() reads it. status keeps initialize's answer and stays -1 only if initialize
// is never reached.
struct Source {
    explicit Source(const bytes& data) : stream(data) {
        EXPECT_EQ(stream.open(), 0);
        status = source.initialize(&stream, nullptr);
    }
    RecordingStream stream;
    Jpeg2000ReaderStreamSource source;
    int32_t status = -1;
};

// Counted once, from the file with nothing added, so each test can check just the boxes it
// inserts: its first added box sits at index ownBoxes().
uint32_t ownBoxes() {
    static const uint32_t n = [] {
        Source s(jp2With({}));
        return s.source.getNumMetadataBoxes();
    }();
    return n;
}

// Serialises a kept box through a jp2_family_tgt into memory. The target is closed before its
// bytes are returned.
bytes written(const JPXBox& box) {
    memory_target target;
    jp2_family_tgt tgt;
    tgt.open(&target);
    box.write(&tgt, nullptr);
    tgt.close();
    return target.data;
}

TEST(JpxBoxTree, KeepsTheFiveKindsInFileOrder) {
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const bytes xml = box("xml ", text("<a/>"));
    const bytes uuid = box("uuid", cat({bytes(id, id + 16), text("data")}));
    const bytes res = box("res ", box("resc", bytes(10, 0)));
    const bytes nlst = box("nlst", cat({be32(7), be32(0x01000002)}));
    const bytes label = box("lbl ", {});
    Source s(jp2With(cat({xml, res, uuid, nlst, label})));
    ASSERT_EQ(s.status, 0);
    const uint32_t b = ownBoxes();
    // Five boxes go in but the res box is not kept, hence b + 4. The rest keep their file order,
    // so xml, uuid, nlst and lbl land at b to b + 3.
    ASSERT_EQ(s.source.getNumMetadataBoxes(), b + 4);
    EXPECT_EQ(s.source.getMetadataBox(b)->getType(), JPXBoxTypeXML);
    EXPECT_EQ(s.source.getMetadataBox(b + 1)->getType(), JPXBoxTypeUUID);
    const auto* numbers = static_cast<const JPXBoxNList*>(s.source.getMetadataBox(b + 2));
    ASSERT_EQ(numbers->getType(), JPXBoxTypeNList);
    // The nlst body is two big-endian 32-bit numbers, so the count is 2 and the values come back
    // as written.
    ASSERT_EQ(numbers->getCount(), 2u);
    EXPECT_EQ(numbers->getNumber(0), 7u);
    EXPECT_EQ(numbers->getNumber(1), 0x01000002u);
    const auto* empty = static_cast<const JPXBoxLabel*>(s.source.getMetadataBox(b + 3));
    EXPECT_STREQ(empty->getText(), "");
    // Re-written boxes are the file's boxes.
    EXPECT_EQ(written(*s.source.getMetadataBox(b)), xml);
    EXPECT_EQ(written(*s.source.getMetadataBox(b + 1)), uuid);
    EXPECT_EQ(written(*s.source.getMetadataBox(b + 2)), nlst);
}

TEST(JpxBoxTree, AssociationsNestAndRewriteInOrder) {
    const bytes inner = box("asoc", cat({box("lbl ", text("inner")), box("xml ", text("<x/>"))}));
    const bytes outer = box("asoc", cat({box("lbl ", text("gml.data")), box("res ", {}), inner}));
    Source s(jp2With(outer));
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.source.getNumMetadataBoxes(), ownBoxes() + 1);
    const auto* assoc = static_cast<const JPXBoxAssoc*>(s.source.getMetadataBox(ownBoxes()));
    ASSERT_EQ(assoc->getType(), JPXBoxTypeAssoc);
    ASSERT_NE(assoc->getFirstChild(), nullptr);
    EXPECT_STREQ(static_cast<const JPXBoxLabel*>(assoc->getFirstChild())->getText(), "gml.data");
    ASSERT_EQ(assoc->getChildCount(), 1u);  // the res box is not kept
    EXPECT_EQ(assoc->getChild(0)->getType(), JPXBoxTypeAssoc);
    // The rewrite drops the res box. What remains is the outer label followed by the inner
    // association, byte for byte as it was in the file.
    const bytes expected =
        box("asoc", cat({box("lbl ", text("gml.data")), inner}));
    EXPECT_EQ(written(*assoc), expected);
}

TEST(JpxBoxTree, DeepNestingIsCutNotFollowed) {
    bytes nested = box("lbl ", text("leaf"));
    const int depth = 200;
    // Each pass wraps the previous box in a new asoc, giving 200 levels of association above the
    // single label.
    for (int i = 0; i < depth; ++i) nested = box("asoc", nested);
    Source s(jp2With(nested));
    ASSERT_EQ(s.status, 0);
    ASSERT_EQ(s.source.getNumMetadataBoxes(), ownBoxes() + 1);
    int levels = 0;
    const JPXBox* at = s.source.getMetadataBox(ownBoxes());
    // Follows first children for as long as they are associations. The count is the number of
    // association levels actually kept.
    while (at && at->getType() == JPXBoxTypeAssoc) {
        ++levels;
        at = static_cast<const JPXBoxAssoc*>(at)->getFirstChild();
    }
    // Kept nesting stops at kMaxAssociationDepth + 1 levels. The deepest kept association has no
    // first child, so the leaf label is never reached.
    EXPECT_EQ(levels, Jpeg2000ReaderSource::kMaxAssociationDepth + 1);
    EXPECT_EQ(at, nullptr);
}

// Items are stored as JPXList::Item and read back through getPointer<int>. Appending 1000 entries
// makes the list grow many times, and each pointer must come back whole.
TEST(JpxList, KeepsWholePointers) {
    JPXList list;
    std::vector<std::unique_ptr<int>> owned;
    for (int i = 0; i < 1000; ++i) {
        owned.push_back(std::make_unique<int>(i));
        ASSERT_EQ(list.append(reinterpret_cast<JPXList::Item>(owned.back().get())), 0);
    }
    ASSERT_EQ(list.getCount(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(*list.getPointer<int>(i), int(i));
    // Reading one index past the end answers 0 rather than an item.
    EXPECT_EQ(list.get(1000), 0u);
}

}  // namespace
