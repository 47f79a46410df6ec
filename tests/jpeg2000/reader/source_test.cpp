// source_test.cpp - the reader sources: telling JPEG 2000 data by its first
// bytes, the codec's view of a stream (seeks that report failure), the
// bracket that reopens a stream where it was closed, code-stream opening, and
// JPX files with several or fragmented code-streams by path and by stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/QXIPixel.h"
#include "framework/StatusData.h"
#include "qxi/qxic.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "jpeg2000/reader/Jpeg2000CompressedSource.h"
#include "jpeg2000/reader/Jpeg2000CompressedSourceControl.h"
#include "jpeg2000/reader/Jpeg2000ReaderStreamSource.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

TEST(Jpeg2000Sniff, KindsAndStatuses) {
    // Twelve signature bytes; the cases below follow them with padding, cut the last byte off, or
    // replace it with 0x0B.
    const bytes sig = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    // Each case gives the input bytes, the status the sniff must return and the kind it must leave
    // behind.
    struct Case {
        const char* name;
        bytes data;
        int32_t status;
        Jpeg2000StreamKind kind;
    };
    // Four bytes are enough to call data a code-stream, but three are not: three bytes and empty
    // input both return 50952 and leave the kind at Neither.
    const Case cases[] = {
        {"JP2 signature", cat({sig, bytes(20, 0)}), 0, Jpeg2000StreamJp2Family},
        {"code-stream", cat({bytes{0xFF, 0x4F, 0xFF, 0x51}, bytes(20, 0)}), 0, Jpeg2000StreamCodestream},
        {"code-stream of four bytes", bytes{0xFF, 0x4F, 0xFF, 0x51}, 0, Jpeg2000StreamCodestream},
        {"SOC then another marker", cat({bytes{0xFF, 0x4F, 0xFF, 0x90}, bytes(20, 0)}), 0,
         Jpeg2000StreamNeither},
        {"signature with a wrong byte", cat({bytes(sig.begin(), sig.end() - 1), bytes{0x0B}, bytes(4, 0)}),
         0, Jpeg2000StreamNeither},
        {"too short", bytes{0xFF, 0x4F, 0xFF}, 50952, Jpeg2000StreamNeither},
        {"empty", bytes{}, 50952, Jpeg2000StreamNeither},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream stream(c.data);
        ASSERT_EQ(stream.open(), 0);
        // The kind starts as Codestream rather than Neither, so a sniff that never writes it on
        // short or unknown input cannot pass.
        Jpeg2000StreamKind kind = Jpeg2000StreamCodestream;
        EXPECT_EQ(sniffJpeg2000Stream(stream, kind), c.status);
        EXPECT_EQ(kind, c.kind);
        // After a successful sniff the stream must be back at offset 0, so the caller can read
        // from the first byte again.
        if (c.status == 0) EXPECT_EQ(stream.tell(), 0);
    }
    RecordingStream failing(cat({sig, bytes(20, 0)}));
    ASSERT_EQ(failing.open(), 0);
    // Setting failReadsFrom to 0 makes the very first read fail; a failed read and a failed seek
    // give the same status, 50951.
    failing.failReadsFrom = 0;
    Jpeg2000StreamKind kind;
    EXPECT_EQ(sniffJpeg2000Stream(failing, kind), 50951);
    RecordingStream noSeek(cat({sig, bytes(20, 0)}));
    ASSERT_EQ(noSeek.open(), 0);
    // Here the reads succeed but seeking back to the start fails, and the sniff must report that
    // rather than succeed.
    noSeek.failSeeks = true;
    EXPECT_EQ(sniffJpeg2000Stream(noSeek, kind), 50951);
}

// seek returns the stream's answer as a bool. A refused seek leaves get_pos at the last good
// position, 40 here, and a negative read length reads nothing.
TEST(Jpeg2000CompressedSource, SeekReportsTheStreamsAnswer) {
    RecordingStream stream(bytes(100, 1));
    ASSERT_EQ(stream.open(), 0);
    Jpeg2000CompressedSource source(&stream);
    EXPECT_TRUE(source.seek(40));
    EXPECT_EQ(source.get_pos(), 40);
    stream.failSeeks = true;
    EXPECT_FALSE(source.seek(10));
    EXPECT_EQ(source.get_pos(), 40);
    uint8_t buf[8];
    EXPECT_EQ(source.read(buf, -5), 0);
}

// With the flag false, closeStream really closes the stream and remembers the offset, 37 here, so
// openStream can restore it. The count of 2 opens is the test's own open plus one reopen. After
// failOpensAfter = 2 the next open fails, giving 145002, and getLength then answers -1. With the
// flag true, closeStream leaves the stream open and getLength sees all 100 bytes.
TEST(Jpeg2000CompressedSourceControl, ReopensWhereItClosed) {
    RecordingStream stream(bytes(100, 1));
    ASSERT_EQ(stream.open(), 0);
    Jpeg2000CompressedSourceControl control(&stream, false);
    ASSERT_EQ(stream.seek(37, QXIOSeekBegin), 0);
    EXPECT_EQ(control.closeStream(), 0);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(control.openStream(), 0);
    EXPECT_EQ(stream.tell(), 37);
    EXPECT_EQ(control.openStream(), 0);  // open already: nothing happens
    EXPECT_EQ(stream.opens, 2);
    control.closeStream();
    stream.failOpensAfter = 2;
    EXPECT_EQ(control.openStream(), 145002);
    EXPECT_EQ(control.getLength(), -1);
    Jpeg2000CompressedSourceControl keep(&stream, true);
    stream.failOpensAfter = -1;
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(keep.closeStream(), 0);
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(keep.getLength(), 100);
}

// initialize reads what it needs and then closes the stream. Indices outside [0, count) return
// 50954. Opens are counted per code-stream: a second open reuses the same object without touching
// the stream, and only the matching number of closes drops it to nullptr. A later reopen still
// leaves the stream closed.
TEST(Jpeg2000ReaderStreamSource, CodestreamsOpenOnceAndAgainAfterClosing) {
    StatusData::initialize();
    RecordingStream stream(read_file(conformance_file("file1.jp2")));
    ASSERT_EQ(stream.open(), 0);
    Jpeg2000ReaderStreamSource source;
    ASSERT_EQ(source.initialize(&stream, nullptr), 0);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_TRUE(source.isJp2Family());
    ASSERT_EQ(source.getNumCodestreams(), 1);
    EXPECT_EQ(source.openCodestream(1), 50954);
    EXPECT_EQ(source.openCodestream(-1), 50954);
    ASSERT_EQ(source.openCodestream(0), 0);
    vnu_codestream* first = source.getCodestream(0);
    ASSERT_NE(first, nullptr);
    const int opens = stream.opens;
    EXPECT_EQ(source.openCodestream(0), 0);
    EXPECT_EQ(stream.opens, opens);
    EXPECT_EQ(source.getCodestream(0), first);
    // The second user's close leaves it to the first one.
    EXPECT_EQ(source.closeCodestream(0), 0);
    EXPECT_EQ(source.getCodestream(0), first);
    EXPECT_EQ(source.closeCodestream(0), 0);
    EXPECT_EQ(source.getCodestream(0), nullptr);
    ASSERT_EQ(source.openCodestream(0), 0);
    EXPECT_NE(source.getCodestream(0), nullptr);
    EXPECT_FALSE(stream.isOpen());
    StatusData::terminate();
}

class JpxFiles : public ::testing::Test {
protected:
    // make_jpx.py runs once for the whole suite, writing the JPX variants of file1.jp2 into the
    // scratch directory. made records whether that worked.
    static void SetUpTestSuite() {
        dir = scratch_dir() + "/jpx";
        made = run("/usr/bin/python3 '" + std::string(QXI_TEST_SOURCE_DIR) + "/jpeg2000/jp2/make_jpx.py' '" +
                   conformance_file("file1.jp2") + "' '" + dir + "'")
                   .has_value();
    }
    void SetUp() override {
        // StatusData is initialized before the skip because gtest still calls TearDown after a
        // skip in SetUp, and TearDown terminates it.
        StatusData::initialize();
        if (!made) GTEST_SKIP() << "make_jpx.py failed";
    }
    void TearDown() override { StatusData::terminate(); }
    static std::string dir;
    static bool made;
};
std::string JpxFiles::dir;
bool JpxFiles::made = false;

TEST_F(JpxFiles, OpenByPathAndByStream) {
    // Zero in byPath or byStream means that open must succeed; -1 only means it must fail with
    // some nonzero status.
    struct Case {
        const char* file;
        int32_t byPath;
        int32_t byStream;
        int32_t codestreams;
    };
    // Fragments in other files are found only beside a file opened by path.
    const Case cases[] = {
        {"three_jp2c.jpx", 0, 0, 3},     {"frag_same.jpx", 0, 0, 1}, {"frag_merge.jpx", 0, 0, 1},
        {"frag_two.jpx", 0, -1, 1},      {"asoc.jpx", 0, 0, 1},      {"jpch_after.jpx", 0, 0, 1},
        {"refused_dotdot.jpx", -1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        {
            OpenedImage image;
            open_path(image, path);
            if (c.byPath == 0) {
                ASSERT_EQ(image.status, 0);
                EXPECT_EQ(image.reader->getWidth(), 768u);
                EXPECT_EQ(image.reader->getPixelProps()->getColorSpace(), 0x301u);
            } else {
                EXPECT_NE(image.status, 0);
            }
        }
        RecordingStream stream(read_file(path));
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        if (c.byStream == 0)
            EXPECT_EQ(image.status, 0);
        else
            EXPECT_NE(image.status, 0);
        // Whether or not the open by stream succeeds, it must leave the stream closed.
        EXPECT_FALSE(stream.isOpen());
    }
}

TEST_F(JpxFiles, DamagedSecondCodestreamFailsTheOpen) {
    bytes file = read_file(dir + "/three_jp2c.jpx");
    // Find the second code-stream box and break its SIZ marker.
    const uint8_t jp2c[] = {'j', 'p', '2', 'c'};
    // The first match marks the first code-stream box. The search resumes 4 bytes past it so that
    // it finds the next one and not the same one again.
    auto first = std::search(file.begin(), file.end(), jp2c, jp2c + 4);
    ASSERT_NE(first, file.end());
    auto second = std::search(first + 4, file.end(), jp2c, jp2c + 4);
    ASSERT_NE(second, file.end());
    // If the second type field starts at offset n, the box contents begin at n+4, so SOC is at n+4
    // and n+5 and the next marker at n+6 and n+7. Zeroing n+7 turns FF 51 into FF 00.
    second[4 + 3] = 0x00;  // FF 51 becomes FF 00
    RecordingStream stream(file);
    ASSERT_EQ(stream.open(), 0);
    OpenedImage image;
    open_stream(image, &stream);
    EXPECT_EQ(image.status, 50905);
    // The last recorded status text for 50905 must name SIZ, tying the failure to the broken
    // marker in the second code-stream.
    const std::string text = getLastStatusString(50905);
    EXPECT_NE(text.find("SIZ"), std::string::npos) << text;
}

}  // namespace
