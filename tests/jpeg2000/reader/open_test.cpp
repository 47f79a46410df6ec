// open_test.cpp - opening JPEG 2000 images by path and by stream: what the
// conformance JP2 files answer, how the caller's stream is treated, and the
// statuses of missing, foreign, short, unreadable and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "jpeg2000/reader/JPCReader.h"
#include "jpeg2000/reader/Jpeg2000ReaderManager.h"
#include "jpeg2000/reader/Jpeg2000ReaderSource.h"
#include "qxi/qxic.h"
#include "support/ThrowingStream.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

// Expected answers for each conformance file. For a refused file only `status` is checked, and the
// other fields are left at zero.
struct ConformanceCase {
    const char* file;
    uint32_t width, height;
    uint16_t bands;
    int32_t dataType;
    uint32_t colorSpace;
    int32_t status;
};

// file3's chroma is sub-sampled: components of different sizes are refused.
const ConformanceCase kConformance[] = {
    {"file1.jp2", 768, 512, 3, 1, 0x301, 0},  {"file2.jp2", 480, 640, 3, 1, 0xFF01, 0},
    {"file3.jp2", 0, 0, 0, 0, 0, 50926},      {"file4.jp2", 768, 512, 1, 1, 0x101, 0},
    {"file5.jp2", 768, 512, 3, 1, 0x301, 0},  {"file6.jp2", 768, 512, 1, 3, 0x101, 0},
    {"file7.jp2", 480, 640, 3, 3, 0x301, 0},  {"file8.jp2", 700, 400, 1, 1, 0x101, 0},
    {"file9.jp2", 768, 512, 1, 1, 0xFF01, 0},
};

// The function stops at a wrong status or at a refusal. The maximum magnification of 1.0 is
// expected for every accepted file.
void expectImage(const OpenedImage& image, const ConformanceCase& c) {
    ASSERT_EQ(image.status, c.status);
    if (c.status != 0) return;
    const J2KImageReader& r = *image.reader;
    EXPECT_EQ(r.getWidth(), c.width);
    EXPECT_EQ(r.getHeight(), c.height);
    ASSERT_NE(r.getPixelProps(), nullptr);
    EXPECT_EQ(r.getPixelProps()->getNumBands(), c.bands);
    EXPECT_EQ(int32_t(r.getPixelProps()->getDataType()), c.dataType);
    EXPECT_EQ(uint32_t(r.getPixelProps()->getColorSpace()), c.colorSpace);
    EXPECT_DOUBLE_EQ(r.getMaxMagnification(), 1.0);
}

class Jp2Open : public ::testing::Test {
protected:
    void SetUp() override { StatusData::initialize(); }
    void TearDown() override { StatusData::terminate(); }
};

// What a refused conformance file leaves for getLastStatusString.
void expectRefusalText(const ConformanceCase& c) {
    // Only status 50926 has its text checked; no other refusal status has its text checked here.
    if (c.status == 50926) EXPECT_STREQ(getLastStatusString(c.status), "JP2: band sizes/shapes are irregular [50926]");
}

// Each file is opened three ways: by path through the helper, through the C API for refused files,
// and through a caller's stream.
TEST_F(Jp2Open, ConformanceFilesByPathAndByStream) {
    for (const ConformanceCase& c : kConformance) {
        SCOPED_TRACE(c.file);
        const std::string path = conformance_file(c.file);
        {
            OpenedImage image;
            open_path(image, path);
            expectImage(image, c);
            expectRefusalText(c);
        }
        if (c.status != 0) {
            // The handle is preset to a non-null value, so the check below shows that the failed C
            // open itself sets it to null.
            QXIImageHandle handle = reinterpret_cast<QXIImageHandle>(this);
            EXPECT_EQ(qxic_openJP2ImageFile(&handle, path.c_str()), c.status);
            EXPECT_EQ(handle, nullptr);
            expectRefusalText(c);
        }
        bool deleted = false;
        // `deleted` becomes true only when the stream is destroyed, so the reader must never
        // delete a stream the caller owns.
        RecordingStream stream(read_file(path), &deleted);
        ASSERT_EQ(stream.open(), 0);
        {
            OpenedImage image;
            open_stream(image, &stream);
            expectImage(image, c);
            expectRefusalText(c);
            // Closed once the open is over; reopened for every access.
            EXPECT_FALSE(stream.isOpen());
            if (c.status == 0) EXPECT_GE(stream.opens, 2);
        }
        // The stream is still closed and still alive after the image is destroyed.
        EXPECT_FALSE(stream.isOpen());
        EXPECT_FALSE(deleted);
    }
}

// With three components and no JP2 boxes, the raw code-stream gets colour space 0x301, the same
// value `file1.jp2` reports through its boxes.
TEST_F(Jp2Open, RawCodestreamColourSpaceFollowsComponentCount) {
    // A raw code-stream cut out of a JP2 file: no colour description.
    jp2_file_info info;
    const bytes file1 = read_file(conformance_file("file1.jp2"));
    read_jp2_file(file1, info);
    ASSERT_GT(info.jp2c_start, 0);
    RecordingStream stream(bytes(file1.begin() + info.jp2c_start, file1.end()));
    ASSERT_EQ(stream.open(), 0);
    OpenedImage image;
    open_stream(image, &stream);
    ASSERT_EQ(image.status, 0);
    EXPECT_EQ(image.reader->getPixelProps()->getColorSpace(), 0x301u);
    EXPECT_EQ(image.reader->getWidth(), 768u);
    // The handle answers exactly what the code-stream reader answers.
    const QXIScene whole(0, 0, 768, 512, 1.0);
    // The handle's modifications for the whole 768 x 512 scene must equal those from the
    // code-stream reader it wraps.
    EXPECT_EQ(image.reader->getModifications(whole),
              image.reader->getCodestreamReader()->getModifications(whole));
}

TEST_F(Jp2Open, RefusedData) {
    const bytes file1 = read_file(conformance_file("file1.jp2"));
    struct Case {
        const char* name;
        bytes data;
        int32_t status;
    };
    // 50952 is expected for data that is neither JP2 nor a raw code-stream. That covers an SOC and
    // SIZ marker pair with nothing valid after it, two bytes, and a JP2 signature cut at 10 of its
    // 12 bytes. Data recognised as JP2 that then lacks a code-stream box, or has its main header
    // cut 20 bytes in, gives the codec status 50905.
    bytes junk(100, 0x41);
    bytes socOnly = {0xFF, 0x4F, 0xFF, 0x52, 0, 0, 0, 0};
    bytes tiny = {0xFF, 0x4F};
    bytes cutSignature(file1.begin(), file1.begin() + 10);
    bytes cutHeader(file1.begin(), file1.begin() + 60);
    jp2_file_info info;
    read_jp2_file(file1, info);
    ASSERT_GT(info.jp2c_start, 0);
    bytes cutMainHeader(file1.begin(), file1.begin() + info.jp2c_start + 20);
    const Case cases[] = {
        {"neither kind", junk, 50952},
        {"SOC without SIZ", socOnly, 50952},
        {"two bytes", tiny, 50952},
        {"signature cut short", cutSignature, 50952},
        {"no code-stream box", cutHeader, 50905},
        {"main header cut short", cutMainHeader, 50905},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream stream(c.data);
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        EXPECT_EQ(image.status, c.status);
        // A refused open must leave the caller's stream closed as well.
        EXPECT_FALSE(stream.isOpen());
    }
}

TEST_F(Jp2Open, StreamFailuresAreReportedNotHidden) {
    const bytes file1 = read_file(conformance_file("file1.jp2"));
    {
        SCOPED_TRACE("first bytes unreadable");
        RecordingStream stream(file1);
        // `failReadsFrom` 0 makes the very first read fail, which must give 50951 rather than a
        // format refusal.
        stream.failReadsFrom = 0;
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        EXPECT_EQ(image.status, 50951);
    }
    {
        SCOPED_TRACE("reopen refused after the first access");
        RecordingStream stream(file1);
        ASSERT_EQ(stream.open(), 0);
        // `failOpensAfter` is set after the test's own open. Once that count is used up, the
        // reader's reopen fails, and 145002 must reach the caller unchanged.
        stream.failOpensAfter = 1;
        OpenedImage image;
        open_stream(image, &stream);
        EXPECT_EQ(image.status, 145002);
    }
}

// A missing file gives 50950 by both routes. A null handle pointer, a null path or a null stream
// gives 52001.
TEST_F(Jp2Open, MissingFileAndNullArguments) {
    OpenedImage image;
    open_path(image, "/nonexistent/dir/none.jp2");
    EXPECT_EQ(image.status, 50950);

    QXIImageHandle handle = reinterpret_cast<QXIImageHandle>(this);
    EXPECT_EQ(qxic_openJP2ImageFile(&handle, "/nonexistent/dir/none.jp2"), 50950);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(qxic_openJP2ImageFile(nullptr, "x"), 52001);
    EXPECT_EQ(qxic_openJP2ImageFile(&handle, nullptr), 52001);
    EXPECT_EQ(qxic_openJP2ImageStream(&handle, nullptr), 52001);
}

TEST_F(Jp2Open, DamagedColourBoxGivesTheCodecsSentence) {
    bytes file = read_file(conformance_file("file1.jp2"));
    // The colour box's method byte: 1 or 2 are the only methods of JP2.
    const char colr[] = {'c', 'o', 'l', 'r'};
    auto at = std::search(file.begin(), file.end(), colr, colr + 4);
    ASSERT_NE(at, file.end());
    // `at[4]` is the first byte after the type "colr", the method byte. Setting it to 9 must make
    // the open fail with 50905, with text that names the file-format support and the box.
    at[4] = 9;
    const std::string path = scratch_dir() + "/bad_colr.jp2";
    write_file(path, file);
    QXIImageHandle handle = nullptr;
    EXPECT_EQ(qxic_openJP2ImageFile(&handle, path.c_str()), 50905);
    EXPECT_EQ(handle, nullptr);
    const std::string text = getLastStatusString(50905);
    EXPECT_NE(text.find("Error in Vantle File Format Support:"), std::string::npos) << text;
    EXPECT_NE(text.find("colr"), std::string::npos) << text;
}

// The C stream open must close the stream after both success and refusal, and must never delete
// it. The test's own `delete` is the only thing that flips `deleted`.
TEST_F(Jp2Open, CApiStreamOpenLeavesTheStreamToTheCaller) {
    struct Case {
        const char* name;
        bytes data;
        int32_t status;
    };
    const bytes good = read_file(conformance_file("file4.jp2"));
    const Case cases[] = {{"good", good, 0}, {"foreign", bytes(64, 0x20), 50952}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool deleted = false;
        auto* stream = new RecordingStream(c.data, &deleted);
        ASSERT_EQ(stream->open(), 0);
        QXIImageHandle handle = reinterpret_cast<QXIImageHandle>(stream);
        EXPECT_EQ(qxic_openJP2ImageStream(&handle, stream), c.status);
        EXPECT_FALSE(stream->isOpen());
        if (c.status == 0) {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(qxic_getNumBands(handle), 1);
            EXPECT_EQ(qxic_closeImage(handle), 0);
        } else {
            EXPECT_EQ(handle, nullptr);
        }
        EXPECT_FALSE(deleted);
        EXPECT_FALSE(stream->isOpen());
        // Every open made during the calls is matched by a close.
        EXPECT_EQ(stream->opens, stream->closes);
        delete stream;
        EXPECT_TRUE(deleted);
    }
}

// A caller's stream that throws on closing as well as on positioning and
// reading: it stays open, so the source's teardown tries to close it again.
TEST_F(Jp2Open, CApiStreamOpenSurvivesAStreamThatThrowsOnClosing) {
    using qxtest::CloseThrowingStream;
    using qxtest::Thrown;
    // A thrown status passes through as itself, an allocation failure becomes `kOutOfMemory`, and
    // any other throw becomes `kJp2Internal`. In every case the handle comes back null.
    struct Case {
        Thrown thrown;
        int32_t status;
    };
    const Case cases[] = {{Thrown::Status, qxtest::kThrownStatus},
                          {Thrown::Allocation, qxs::kOutOfMemory},
                          {Thrown::Other, qxs::kJp2Internal}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.thrown));
        CloseThrowingStream stream(c.thrown);
        ASSERT_EQ(stream.open(), 0);
        QXIImageHandle handle = reinterpret_cast<QXIImageHandle>(&stream);
        EXPECT_EQ(qxic_openJP2ImageStream(&handle, &stream), c.status);
        EXPECT_EQ(handle, nullptr);
    }
}

// The manager can build a second stage over code-stream 0. Releasing it leaves the source's
// code-stream 0 in place for the first reader.
TEST_F(Jp2Open, ASecondReaderOfACodestreamLeavesItToTheFirst) {
    OpenedImage image;
    open_path(image, conformance_file("file5.jp2"));
    ASSERT_EQ(image.status, 0);
    Jpeg2000ReaderManager* manager = image.reader->getManager();
    QXIImageStage* extra = nullptr;
    ASSERT_EQ(manager->createImageStage(0, extra), 0);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->getWidth(), 768u);
    extra->release();
    EXPECT_NE(manager->getSource()->getCodestream(0), nullptr);
    // The preset non-null value shows that the failing call for the absent code-stream 1 resets
    // its out-parameter as well as returning 50954.
    QXIImageStage* none = reinterpret_cast<QXIImageStage*>(this);
    EXPECT_EQ(manager->createImageStage(1, none), 50954);
    EXPECT_EQ(none, nullptr);
}

// At 0.25, 480 x 640 becomes 120 x 160. A magnification of 2.0, above the maximum of 1.0, gives
// 50015.
TEST_F(Jp2Open, CApiHandleAnswersQueries) {
    QXIImageHandle handle = nullptr;
    ASSERT_EQ(qxic_openJP2ImageFile(&handle, conformance_file("file7.jp2").c_str()), 0);
    EXPECT_EQ(qxic_getWidth(handle), 480u);
    EXPECT_EQ(qxic_getHeight(handle), 640u);
    EXPECT_EQ(qxic_getNumBands(handle), 3);
    EXPECT_EQ(qxic_getDataType(handle), 3);
    EXPECT_EQ(qxic_getColorSpace(handle), 0x301);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(qxic_getDimsAtMag(handle, 0.25, &w, &h), 0);
    EXPECT_EQ(w, 120u);
    EXPECT_EQ(h, 160u);
    EXPECT_EQ(qxic_getDimsAtMag(handle, 2.0, &w, &h), 50015);
    EXPECT_EQ(qxic_closeImage(handle), 0);
}

// file4.jp2 (one grey component) cut into its four top-level boxes.
struct File4Boxes {
    bytes signature, ftyp, jp2h, jp2c;
    bytes ihdr, colr;  // the header's two sub-boxes
};

// The offsets are fixed for this file. The signature is bytes 0 to 11, `ftyp` is 24 bytes from 12,
// `jp2h` is 45 bytes from 36, and `jp2c` runs from 81 to the end. Inside `jp2h`, after its 8-byte
// header, come `ihdr` (22 bytes from 44) and `colr` (15 bytes from 66, ending at 81). The two
// checks confirm the box types at bytes 4 to 7.
File4Boxes splitFile4() {
    const bytes file = read_file(conformance_file("file4.jp2"));
    auto part = [&](size_t at, size_t n) { return bytes(file.begin() + long(at), file.begin() + long(at + n)); };
    File4Boxes b{part(0, 12), part(12, 24), part(36, 45), part(81, file.size() - 81), part(44, 22), part(66, 15)};
    EXPECT_EQ(text("jp2h"), bytes(b.jp2h.begin() + 4, b.jp2h.begin() + 8));
    EXPECT_EQ(text("jp2c"), bytes(b.jp2c.begin() + 4, b.jp2c.begin() + 8));
    return b;
}

// The 96 x 64 scene at magnification 1/8, or the decode's status.
int32_t decodeEighth(QXIImageHandle handle, bytes& plane) {
    plane.assign(96 * 64, 0);
    void* bands[] = {plane.data()};
    return qxic_decode(handle, 0, 0, 96, 64, 0.125, bands);
}

// Spliced copies of file4.jp2 through the C open: what each refusal answers
// and says, and that junk the walk can pass over leaves the image intact.
TEST_F(Jp2Open, RefusalsSayWhatIsWrong) {
    const File4Boxes b = splitFile4();
    const bytes file4 = cat({b.signature, b.ftyp, b.jp2h, b.jp2c});
    // The code-stream box's payload without its 8-byte header is a raw code-stream. In COD, the
    // marker (2 bytes), Lcod (2), Scod (1), progression (1) and layer count (2) come first, so
    // `at[8]` is the transform byte. Setting it to 1 on a one-component image is accepted by the
    // open, and only the decode fails.
    bytes mct = bytes(b.jp2c.begin() + 8, b.jp2c.end());
    // COD's SGcod multiple-component transform byte.
    const uint8_t cod[] = {0xFF, 0x52};
    const auto at = std::search(mct.begin(), mct.end(), cod, cod + 2);
    ASSERT_NE(at, mct.end());
    at[8] = 1;
    auto header = [&](std::initializer_list<bytes> subs) { return box("jp2h", cat(subs)); };
    // The palette has 2 entries, one column of depth byte 7 (8-bit unsigned) and the entries 0 and
    // 255. The matching `cmap` box is left out on purpose.
    const bytes pclr = box("pclr", cat({be16(2), {1, 7, 0, 255}}));
    const std::string noCodestreams = "JPX data source appears to contain no codestreams at all.";
    struct Case {
        const char* name;
        bytes data;
        int32_t openStatus, decodeStatus;
        std::string sentence;  // within the failing status's text
    };
    // Every splice must give `openStatus`; if it opens, its decode must give `decodeStatus`. A
    // successful decode must equal the untouched file's plane. An empty `sentence` is found in any
    // text. Byte 36 in the long sentence is the `jp2h` offset: 12 signature bytes plus 24 `ftyp`
    // bytes.
    const Case cases[] = {
        // A box of type 0 is passed over; without a length it covers the rest.
        {"zero box after the code-stream box", cat({file4, bytes(8, 0)}), 0, 0, ""},
        {"zero box swallowing trailing junk", cat({file4, bytes(8, 0), text("junk")}), 0, 0, ""},
        {"type-0 box with a length before the code-stream box",
         cat({b.signature, b.ftyp, b.jp2h, be32(16), bytes(12, 0), b.jp2c}), 0, 0, ""},
        {"zero box hiding the code-stream box", cat({b.signature, b.ftyp, b.jp2h, bytes(8, 0), b.jp2c}), 50905, 0,
         noCodestreams + ")"},
        {"header box running past the end", cat({b.signature, b.ftyp, be32(1000000), bytes(b.jp2h.begin() + 4, b.jp2h.end()),
                                                  bytes(b.jp2c.begin(), b.jp2c.begin() + 100)}),
         50905, 0,
         noCodestreams + "  The top-level `jp2h' box at byte 36 declares a length of 1000000 bytes, which runs "
                         "past the end of the data."},
        {"illegal box length after the code-stream box", cat({file4, be32(3), text("abcd1234")}), 50905, 0,
         "Illegal box length field encountered in JP2 file."},
        // A signature followed by anything but a file-type box is not JP2.
        {"signature then zeros", cat({b.signature, bytes(40, 0)}), 50952, 0, ""},
        {"signature then an illegal length", cat({b.signature, be32(3), text("ftyp"), bytes(32, 7)}), 50952, 0, ""},
        {"signature then text", cat({b.signature, text("hello world, this is not a box at all")}), 50952, 0, ""},
        // Refused although a peer reads them.
        {"empty ICC profile", cat({b.signature, b.ftyp, header({b.ihdr, box("colr", {2, 0, 0})}), b.jp2c}), 50905, 0,
         "Embedded ICC profile in JP2 colour description box does not have a complete header."},
        {"second image header box", cat({b.signature, b.ftyp, header({b.ihdr, b.ihdr, b.colr}), b.jp2c}), 50905, 0,
         "JP2-family data source contains more than one image header (ihdr) box in one header box."},
        {"palette without component mapping", cat({b.signature, b.ftyp, header({b.ihdr, b.colr, pclr}), b.jp2c}),
         50905, 0, "JPX source contains a codestream with a palette (pclr) box, but no component mapping (cmap) box."},
        {"colour transform on one component", mct, 0, 50905,
         "Illegal colour transform specified when image has insufficient or incompatible colour components."},
    };
    // The reference plane comes from the unmodified `file4.jp2`, decoded the same way as the
    // splices.
    bytes expected;
    {
        QXIImageHandle handle = nullptr;
        ASSERT_EQ(qxic_openJP2ImageFile(&handle, conformance_file("file4.jp2").c_str()), 0);
        ASSERT_EQ(decodeEighth(handle, expected), 0);
        qxic_closeImage(handle);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same scratch file before it is opened.
        const std::string path = scratch_dir() + "/refusal.jp2";
        write_file(path, c.data);
        QXIImageHandle handle = nullptr;
        const int32_t opened = qxic_openJP2ImageFile(&handle, path.c_str());
        EXPECT_EQ(opened, c.openStatus);
        // `failed` ends up as the status of whichever step stopped the case: the open, or else the
        // decode.
        int32_t failed = opened;
        if (opened == 0) {
            bytes plane;
            failed = decodeEighth(handle, plane);
            EXPECT_EQ(failed, c.decodeStatus);
            if (failed == 0) EXPECT_EQ(plane, expected);
            qxic_closeImage(handle);
        }
        if (failed == 50952) EXPECT_STREQ(getLastStatusString(50952), "JP2: not valid JPEG 2000 file [50952]");
        if (failed == 50905) {
            const std::string said = getLastStatusString(50905);
            EXPECT_NE(said.find(c.sentence), std::string::npos) << said;
        }
    }
}

}  // namespace
