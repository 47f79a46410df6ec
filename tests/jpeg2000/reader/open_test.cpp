// open_test.cpp - opening JPEG 2000 images by path and by stream: what the
// conformance JP2 files answer, how the caller's stream is treated, and the
// statuses of missing, foreign, short, unreadable and damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/StatusData.h"
#include "jpeg2000/J2KImageReader.h"
#include "jpeg2000/JPCReader.h"
#include "jpeg2000/Jpeg2000ReaderManager.h"
#include "jpeg2000/Jpeg2000ReaderSource.h"
#include "qxi/qxic.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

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
    if (c.status == 50926) EXPECT_STREQ(getLastStatusString(c.status), "JP2: band sizes/shapes are irregular [50926]");
}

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
            QXIImageHandle handle = reinterpret_cast<QXIImageHandle>(this);
            EXPECT_EQ(qxic_openJP2ImageFile(&handle, path.c_str()), c.status);
            EXPECT_EQ(handle, nullptr);
            expectRefusalText(c);
        }
        bool deleted = false;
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
        EXPECT_FALSE(stream.isOpen());
        EXPECT_FALSE(deleted);
    }
}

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
        {"no code-stream box", cutHeader, 1},
        {"main header cut short", cutMainHeader, 50905},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream stream(c.data);
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        EXPECT_EQ(image.status, c.status);
        EXPECT_FALSE(stream.isOpen());
    }
}

TEST_F(Jp2Open, StreamFailuresAreReportedNotHidden) {
    const bytes file1 = read_file(conformance_file("file1.jp2"));
    {
        SCOPED_TRACE("first bytes unreadable");
        RecordingStream stream(file1);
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
        stream.failOpensAfter = 1;
        OpenedImage image;
        open_stream(image, &stream);
        EXPECT_EQ(image.status, 145002);
    }
}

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
        EXPECT_EQ(stream->opens, stream->closes);
        delete stream;
        EXPECT_TRUE(deleted);
    }
}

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
    QXIImageStage* none = reinterpret_cast<QXIImageStage*>(this);
    EXPECT_EQ(manager->createImageStage(1, none), 50954);
    EXPECT_EQ(none, nullptr);
}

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

}  // namespace
