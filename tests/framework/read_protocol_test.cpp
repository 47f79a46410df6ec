// read_protocol_test.cpp - the strip protocol of image stages, run on the test
// reader: strip plans, fractional scenes, delegates, the order of the request
// checks, empty scenes, failures at every hook, band selection and filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/QXIImageFilter.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/StatusData.h"
#include "support/TestImageReader.h"
#include "support/BufferSamples.h"
#include "support/Owned.h"

using qxtest::CountingInterrupt;
using qxtest::Hook;
using qxtest::RecordingProgress;
using qxtest::TestImageReader;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Owns the first reference of a stage.
using qxtest::Owned;

TestImageReader::Options imageOf(uint32_t width, uint32_t height, uint16_t bands = 1,
                                 QXIDataType type = QXI_DATATYPE_UINT8) {
    TestImageReader::Options o;
    o.width = width;
    o.height = height;
    o.bands = bands;
    o.type = type;
    return o;
}


// Every sample of the scene's columns x rows matches the computed image.
::testing::AssertionResult holdsScene(const QXISceneBuffer& buffer, const QXIScene& scene) {
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
        const QXISample& sample = buffer.getPixelProps().getSample(b);
        for (int32_t r = 0; r < scene.getRowCount(); ++r)
            for (int32_t c = 0; c < scene.getColumnCount(); ++c) {
                const double want = TestImageReader::sampleValue(
                    sample.getDataType(), sample.getBandIndex(), scene.getFirstColumn() + c,
                    scene.getFirstRow() + r);
                const double got = qxtest::sampleAt(buffer, b, c, r);
                if (want != got)
                    return ::testing::AssertionFailure() << "band " << b << " (" << c << ", " << r
                                                         << "): " << got << " != " << want;
            }
    }
    return ::testing::AssertionSuccess();
}

std::vector<const qxtest::HookCall*> strips(const TestImageReader& reader) {
    std::vector<const qxtest::HookCall*> out;
    for (const auto& call : reader.calls())
        if (call.hook == Hook::Strip) out.push_back(&call);
    return out;
}

QXIPixel selection(const QXIPixel& source, std::initializer_list<uint16_t> bands) {
    std::vector<uint16_t> list(bands);
    return QXIPixel(source, list.data(), static_cast<uint16_t>(list.size()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Strip plans

TEST(StripPlan, CountsStripsByRowCount) {
    struct Case {
        double y, height;
        int32_t stripHeight, strips;
    } cases[] = {
        {0, 100, 16, 7}, {0, 16, 16, 1}, {0, 17, 16, 2}, {0, 0.4, 16, 0},
        {0.3, 10.4, 4, 3}, {0, 5, 0, 5},  // a height below 1 plans 1-row strips
    };
    for (const Case& c : cases) {
        QXIStripPlan plan(QXIScene(0, c.y, 10, c.height, 1.0), c.stripHeight);
        EXPECT_EQ(c.strips, plan.getNumStrips()) << c.y << " " << c.height << " " << c.stripHeight;
    }
}

TEST(ReadProtocol, HundredRowsInSixteenRowStrips) {
    Owned reader(TestImageReader::create(imageOf(100, 100)));
    RecordingProgress progress;
    reader->setProgressDelegate(&progress);
    QXISceneBuffer buffer(*reader->getPixelProps(), 100, 100);
    const QXIScene scene(0, 0, 100, 100, 1.0);

    ASSERT_EQ(0, reader->read(scene, buffer));

    auto s = strips(*reader);
    ASSERT_EQ(7u, s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const uint32_t rows = i < 6 ? 16 : 4;
        EXPECT_EQ(rows, s[i]->rows);
        EXPECT_EQ(100u, s[i]->columns);
        // The strip is a window straight into the caller's plane: no copy.
        EXPECT_EQ(static_cast<const unsigned char*>(buffer.getBandData(0)) + i * 16 * 100,
                  s[i]->plane0);
    }
    const std::vector<float> expected = {0.0f, 0.0f,  0.16f, 0.32f, 0.48f,
                                         0.64f, 0.8f, 0.96f, 1.0f};
    ASSERT_EQ(expected.size(), progress.fractions.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(expected[i], progress.fractions[i]) << i;
    EXPECT_TRUE(holdsScene(buffer, scene));
    EXPECT_EQ(0, reader->getNumStrips());  // the plan is gone after the read
}

TEST(ReadProtocol, FractionalSceneCutsStripsByRounding) {
    Owned reader(TestImageReader::create(imageOf(20, 20)));
    reader->setStripHeight(4);
    const QXIScene scene(0, 0.3, 10, 10.4, 1.0);
    ASSERT_EQ(11, scene.getRowCount());
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 11);

    ASSERT_EQ(0, reader->read(scene, buffer));

    auto s = strips(*reader);
    ASSERT_EQ(3u, s.size());
    const double heights[] = {4, 4, 2.4};
    const uint32_t rows[] = {4, 4, 3};
    const size_t windowRows[] = {0, 4, 8};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(heights[i], s[i]->scene.getHeight(), 1e-12);
        EXPECT_EQ(rows[i], s[i]->rows);
        EXPECT_EQ(static_cast<const unsigned char*>(buffer.getBandData(0)) + windowRows[i] * 10,
                  s[i]->plane0);
    }
    EXPECT_TRUE(holdsScene(buffer, scene));
}

// Every data type and several band counts arrive intact in the caller's planes.
TEST(ReadProtocol, DeliversEveryDataTypeAndBandCount) {
    const QXIDataType types[] = {QXI_DATATYPE_UINT8,  QXI_DATATYPE_SINT8,  QXI_DATATYPE_UINT16,
                                 QXI_DATATYPE_SINT16, QXI_DATATYPE_UINT32, QXI_DATATYPE_SINT32,
                                 QXI_DATATYPE_FLOAT32, QXI_DATATYPE_FLOAT64};
    for (QXIDataType type : types)
        for (uint16_t bands : {1, 3, 5}) {
            Owned reader(TestImageReader::create(imageOf(23, 37, bands, type)));
            const QXIScene scene(1.6, 2.2, 20.1, 33.3, 1.0);
            QXISceneBuffer buffer(*reader->getPixelProps(), scene.getColumnCount(),
                                  scene.getRowCount());
            ASSERT_EQ(0, reader->read(scene, buffer)) << type << " " << bands;
            EXPECT_TRUE(holdsScene(buffer, scene)) << type << " " << bands;
        }
}

// ---------------------------------------------------------------------------
// Request checks

TEST(ReadProtocol, RequestChecksComeInTheirOrder) {
    Owned reader(TestImageReader::create(imageOf(50, 40, 3)));
    const QXIPixel& props = *reader->getPixelProps();
    const QXIPixel fourBands(QXI_COLORSPACE_MULTISPECTRAL, 4, QXI_DATATYPE_UINT8);
    const QXIPixel wrongType(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    const QXIScene inside(0, 0, 50, 40, 1.0);
    const QXIScene outside(10, 0, 50, 40, 1.0);
    const QXIScene badMag(0, 0, 50, 40, 0.5);
    struct Case {
        const char* what;
        const QXIScene& scene;
        const QXIPixel& layout;
        uint32_t columns, rows;
        QXStatusCode expected;
    } cases[] = {
        // each row carries every later fault as well
        {"magnification", badMag, fourBands, 1, 1, 50015},
        {"scene", outside, fourBands, 1, 1, 50014},
        {"band count", inside, fourBands, 1, 1, 50018},
        {"data type", inside, wrongType, 1, 1, 50016},
        {"buffer size", inside, props, 50, 39, 50027},
        {"columns short", inside, props, 49, 40, 50027},
        {"all good, larger buffer", inside, props, 51, 41, 0},
    };
    for (const Case& c : cases) {
        reader->clearCalls();
        QXISceneBuffer buffer(c.layout, c.columns, c.rows);
        EXPECT_EQ(c.expected, reader->read(c.scene, buffer)) << c.what;
        if (c.expected != 0) EXPECT_TRUE(reader->calls().empty()) << c.what;
    }
}

TEST(ReadProtocol, SceneEdgesAndMagnificationRange) {
    TestImageReader::Options o = imageOf(100, 80);
    Owned reader(TestImageReader::create(o));
    o.anyMagnification = true;
    o.minMagnification = 0.25;
    o.maxMagnification = 2.0;
    Owned anyMag(TestImageReader::create(o));
    const QXIPixel& props = *reader->getPixelProps();
    struct Case {
        QXIScene scene;
        QXStatusCode plain, anyMagnification;
    } cases[] = {
        {{0, 0, 100, 80, 1.0}, 0, 0},
        {{0, 0, 100.4, 80, 1.0}, 0, 0},        // rounds to the last column
        {{0, 0, 100.5, 80, 1.0}, 50014, 50014},  // last column == width
        {{-0.6, 0, 10, 10, 1.0}, 50014, 50014},
        {{0, 0, 10, 10, 0.75}, 50015, 0},      // not a power of two
        {{0, 0, 10, 10, 0.125}, 50015, 50015},
        {{0, 0, 10, 10, 4.0}, 50015, 50015},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.plain, reader->checkScene(props, c.scene)) << c.scene.getWidth() << " "
                                                              << c.scene.getMagnification();
        EXPECT_EQ(c.anyMagnification, anyMag->checkScene(props, c.scene))
            << c.scene.getWidth() << " " << c.scene.getMagnification();
    }
}

// NaN, infinite and huge numbers are refused before any integer view is
// taken, with the protocol's own statuses; nothing is decoded.
TEST(ReadProtocol, NonFiniteAndHugeNumbersAreRefused) {
    TestImageReader::Options o = imageOf(100, 80);
    o.anyMagnification = true;
    o.minMagnification = 0.0;
    o.maxMagnification = kInf;
    Owned reader(TestImageReader::create(o));
    const QXIPixel& props = *reader->getPixelProps();
    struct Case {
        QXIScene scene;
        QXStatusCode expected;
    } cases[] = {
        {{0, 0, 10, 10, kNaN}, 50015},
        {{0, 0, 10, 10, kInf}, 50015},
        {{0, 0, 10, 10, 0.0}, 50015},
        {{0, 0, 10, 10, -1.0}, 50015},
        {{kNaN, 0, 10, 10, 1.0}, 50014},
        {{0, kNaN, 10, 10, 1.0}, 50014},
        {{0, 0, kNaN, 10, 1.0}, 50014},
        {{0, 0, 10, kInf, 1.0}, 50014},
        {{-kInf, 0, 10, 10, 1.0}, 50014},
        {{1e300, 0, 10, 10, 1.0}, 50014},
        {{0, 0, 1e12, 10, 1.0}, 50014},
        {{3e9, 0, -3e9, 10, 1.0}, 50014},
        {{5, 5, -4, 10, 1.0}, 50013},  // a negative extent
    };
    for (const Case& c : cases) {
        reader->clearCalls();
        EXPECT_EQ(c.expected, reader->checkScene(props, c.scene));
        QXISceneBuffer buffer(props, 10, 10);
        EXPECT_EQ(c.expected, reader->read(c.scene, buffer));
        EXPECT_TRUE(reader->calls().empty());
    }
}

// ---------------------------------------------------------------------------
// Empty scenes

TEST(ReadProtocol, ZeroRowSceneDecodesNothingAndAnswersEndRead) {
    Owned reader(TestImageReader::create(imageOf(20, 20)));
    const QXIScene scene(0, 0, 10, 0.4, 1.0);
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 1);
    EXPECT_EQ(0, reader->read(scene, buffer));
    EXPECT_EQ(1u, reader->countCalls(Hook::Begin));
    EXPECT_EQ(0u, reader->countCalls(Hook::Strip));
    EXPECT_EQ(1u, reader->countCalls(Hook::End));

    reader->failAt(Hook::End, 777);
    EXPECT_EQ(777, reader->read(scene, buffer));
}

TEST(ReadProtocol, ZeroColumnSceneEndsReadWith50012) {
    Owned reader(TestImageReader::create(imageOf(20, 20)));
    const QXIScene scene(2.6, 0, 0.3, 5, 1.0);
    ASSERT_EQ(0, scene.getColumnCount());
    QXISceneBuffer buffer(*reader->getPixelProps(), 1, 5);
    EXPECT_EQ(50012, reader->read(scene, buffer));
    EXPECT_EQ(0u, reader->countCalls(Hook::Strip));
    EXPECT_EQ(1u, reader->countCalls(Hook::End));
    EXPECT_EQ(0, reader->getNumStrips());
}

// ---------------------------------------------------------------------------
// Failures at each hook, through a filter too: the status travels back
// unchanged, endRead follows every begun read, and the status detail names
// the failing reader.

class ReadFailure : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, StatusData::initialize()); }
    void TearDown() override { StatusData::terminate(); }

    static std::string lastLine(QXStatusCode code) { return StatusData::formatLastStatusString(code); }
};

TEST_F(ReadFailure, EachHookFailingNamesTheSource) {
    struct Case {
        Hook hook;
        int32_t strip;
        size_t strips, ends;  // hook calls the reader sees
    } cases[] = {
        {Hook::Begin, 0, 0, 0},
        {Hook::Strip, 0, 1, 1},
        {Hook::Strip, 2, 3, 1},
        {Hook::Strip, 6, 7, 1},
        {Hook::End, 0, 7, 1},
    };
    for (bool throughFilter : {false, true})
        for (const Case& c : cases) {
            TestImageReader::Options o = imageOf(30, 100);
            o.sourceName = "inner.img";
            Owned reader(TestImageReader::create(o));
            Owned filter(qxtest::createPassThroughFilter(reader.ptr));
            QXIImageStage& stage = throughFilter ? static_cast<QXIImageStage&>(*filter)
                                                 : static_cast<QXIImageStage&>(*reader);
            reader->failAt(c.hook, 4321, c.strip);
            QXISceneBuffer buffer(*reader->getPixelProps(), 30, 100);

            EXPECT_EQ(4321, stage.read(QXIScene(0, 0, 30, 100, 1.0), buffer));

            EXPECT_EQ(c.strips, reader->countCalls(Hook::Strip));
            EXPECT_EQ(c.ends, reader->countCalls(Hook::End));
            EXPECT_EQ(0, reader->getNumStrips());
            EXPECT_EQ(0, stage.getNumStrips());
            EXPECT_NE(std::string::npos, lastLine(4321).find("[4321] (inner.img)"))
                << lastLine(4321);
            StatusData::terminate();
            StatusData::initialize();
        }
}

TEST_F(ReadFailure, OuterReaderNamesLocationLastAndExistingRecordKeepsItsCode) {
    TestImageReader::Options o = imageOf(10, 10);
    o.sourceName = "file.img";
    Owned reader(TestImageReader::create(o));
    reader->failAt(Hook::Begin, 50006);
    pushStatusData(50006);  // a failing site left its own record
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 10);
    EXPECT_EQ(50006, reader->read(QXIScene(0, 0, 10, 10, 1.0), buffer));
    QXStatusCode code = 0;
    ASSERT_EQ(0, getStatusDataCode(code));
    EXPECT_EQ(50006, code);
    EXPECT_EQ(0, popStatusData());
    EXPECT_NE(0, popStatusData());  // no second record was pushed
}

TEST_F(ReadFailure, FirstNonZeroStatusWins) {
    Owned reader(TestImageReader::create(imageOf(10, 40)));
    reader->failAt(Hook::Strip, 11, 1);
    reader->failAt(Hook::End, 22);
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 40);
    EXPECT_EQ(11, reader->read(QXIScene(0, 0, 10, 40, 1.0), buffer));
    EXPECT_EQ(1u, reader->countCalls(Hook::End));
}

TEST(ReadProtocol, SuccessLeavesNoStatusRecord) {
    ASSERT_EQ(0, StatusData::initialize());
    Owned reader(TestImageReader::create(imageOf(10, 10)));
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 10);
    EXPECT_EQ(0, reader->read(QXIScene(0, 0, 10, 10, 1.0), buffer));
    QXStatusCode code = 0;
    EXPECT_EQ(3070, getStatusDataCode(code));
    StatusData::terminate();
}

// ---------------------------------------------------------------------------
// Delegates

TEST(ReadProtocol, InterruptAfterSecondStripEndsTheRead) {
    Owned reader(TestImageReader::create(imageOf(10, 64)));
    CountingInterrupt interrupt;
    interrupt.stopOnCall = 3;  // begin, strip 0, strip 1
    interrupt.status = 50099;
    reader->setInterruptDelegate(&interrupt);
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 64);
    EXPECT_EQ(50099, reader->read(QXIScene(0, 0, 10, 64, 1.0), buffer));
    EXPECT_EQ(2u, reader->countCalls(Hook::Strip));
    EXPECT_EQ(1u, reader->countCalls(Hook::End));
    EXPECT_EQ(0, reader->getNumStrips());
}

// A delegate that stops the read right after beginDecode still gets the
// decode ended, so nothing the decode began is left behind.
TEST(ReadProtocol, DelegateStoppingAtBeginStillEndsTheDecode) {
    Owned reader(TestImageReader::create(imageOf(10, 10)));
    RecordingProgress progress;
    progress.failOnCall = 1;
    progress.failStatus = 60001;
    reader->setProgressDelegate(&progress);
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 10);
    EXPECT_EQ(60001, reader->read(QXIScene(0, 0, 10, 10, 1.0), buffer));
    EXPECT_EQ(1u, reader->countCalls(Hook::Begin));
    EXPECT_EQ(0u, reader->countCalls(Hook::Strip));
    EXPECT_EQ(1u, reader->countCalls(Hook::End));
    EXPECT_EQ(0, reader->getNumStrips());
}

TEST(ReadProtocol, ProgressFailureMidReadIsReturned) {
    Owned reader(TestImageReader::create(imageOf(10, 64)));
    RecordingProgress progress;
    progress.failOnCall = 3;  // 0.0 at begin, strip 0, strip 1 fails
    progress.failStatus = 60002;
    reader->setProgressDelegate(&progress);
    QXISceneBuffer buffer(*reader->getPixelProps(), 10, 64);
    EXPECT_EQ(60002, reader->read(QXIScene(0, 0, 10, 64, 1.0), buffer));
    EXPECT_EQ(2u, reader->countCalls(Hook::Strip));
    EXPECT_EQ(1u, reader->countCalls(Hook::End));
}

// ---------------------------------------------------------------------------
// Band selection

TEST(ReadProtocol, ReaderWithoutBandSelectionDecodesAllBandsAndPicks) {
    TestImageReader::Options o = imageOf(12, 20, 3);
    o.selectsBands = false;
    Owned reader(TestImageReader::create(o));
    const QXIPixel wanted = selection(*reader->getPixelProps(), {2, 0});
    const QXIScene scene(0, 0, 12, 20, 1.0);
    QXISceneBuffer buffer(wanted, 12, 20);

    ASSERT_EQ(0, reader->read(scene, buffer));

    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), reader->calls().front().bands);
    for (const auto* strip : strips(*reader))
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), strip->bands);
    EXPECT_TRUE(holdsScene(buffer, scene));  // buffer band 0 holds image band 2
    EXPECT_EQ(TestImageReader::sampleValue(QXI_DATATYPE_UINT8, 2, 5, 7), qxtest::sampleAt(buffer, 0, 5, 7));
}

TEST(ReadProtocol, ReaderWithBandSelectionDecodesStraightIntoTheCallersPlanes) {
    Owned reader(TestImageReader::create(imageOf(12, 20, 3)));
    const QXIPixel wanted = selection(*reader->getPixelProps(), {2, 0});
    const QXIScene scene(0, 0, 12, 20, 1.0);
    QXISceneBuffer buffer(wanted, 12, 20);

    ASSERT_EQ(0, reader->read(scene, buffer));

    const auto s = strips(*reader);
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ((std::vector<uint16_t>{2, 0}), s[0]->bands);
    EXPECT_EQ(buffer.getBandData(0), s[0]->plane0);
    EXPECT_TRUE(holdsScene(buffer, scene));
}

TEST(ReadProtocol, WantedBandOutsideImageIsRefusedEvenWithoutBandSelection) {
    TestImageReader::Options o = imageOf(12, 20, 3);
    o.selectsBands = false;
    Owned reader(TestImageReader::create(o));
    const QXIPixel four(QXI_COLORSPACE_MULTISPECTRAL, 4, QXI_DATATYPE_UINT8);
    EXPECT_EQ(50018, reader->beginRead(four, QXIScene(0, 0, 12, 20, 1.0)));
    EXPECT_TRUE(reader->calls().empty());
}

// ---------------------------------------------------------------------------
// Filters

TEST(FilterReadProtocol, ForwardsStripHeightAndDelegates) {
    Owned reader(TestImageReader::create(imageOf(40, 150)));
    Owned filter(qxtest::createPassThroughFilter(reader.ptr));
    RecordingProgress progress;
    CountingInterrupt interrupt;
    filter->setProgressDelegate(&progress);
    filter->setInterruptDelegate(&interrupt);
    ASSERT_EQ(0, filter->setStripHeight(64));

    EXPECT_EQ(64, reader->getStripHeight());
    EXPECT_EQ(&progress, reader->getProgressDelegate());
    EXPECT_EQ(&interrupt, reader->getInterruptDelegate());

    const QXIScene scene(0, 0, 40, 150, 1.0);
    QXISceneBuffer buffer(*filter->getPixelProps(), 40, 150);
    ASSERT_EQ(0, filter->read(scene, buffer));

    const auto s = strips(*reader);
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(64u, s[0]->rows);
    EXPECT_EQ(22u, s[2]->rows);
    EXPECT_TRUE(holdsScene(buffer, scene));
    // Each level reports once, the reader first: 0.0 twice at the start and
    // 1.0 twice at the end; the interrupt delegate is asked by both levels.
    ASSERT_EQ(10u, progress.fractions.size());
    EXPECT_EQ(0.0f, progress.fractions[0]);
    EXPECT_EQ(0.0f, progress.fractions[1]);
    EXPECT_FLOAT_EQ(64.0f / 150.0f, progress.fractions[4]);
    EXPECT_FLOAT_EQ(64.0f / 150.0f, progress.fractions[5]);
    EXPECT_EQ(1.0f, progress.fractions[8]);
    EXPECT_EQ(1.0f, progress.fractions[9]);
    EXPECT_EQ(10, interrupt.calls);
}

TEST(FilterReadProtocol, AnswersFromThePreviousStage) {
    Owned reader(TestImageReader::create(imageOf(640, 480, 3)));
    Owned filter(qxtest::createPassThroughFilter(reader.ptr));
    EXPECT_EQ(640u, filter->getWidth());
    EXPECT_EQ(480u, filter->getHeight());
    EXPECT_EQ(reader->getPixelProps(), filter->getPixelProps());
    EXPECT_EQ(reader->getGeoCoord(), filter->getGeoCoord());
    EXPECT_EQ(reader->getMetadata(), filter->getMetadata());
    EXPECT_EQ(1u, filter->getModifications(QXIScene(0, 0, 640, 480, 1.0)));
    EXPECT_EQ(5u, filter->getModifications(QXIScene(10, 10, 100, 100, 1.0)));
}

TEST(FilterReadProtocol, FilterWithoutPreviousStageIsHarmless) {
    Owned filter(qxtest::createPassThroughFilter(nullptr));
    EXPECT_EQ(1u, filter->getModifications(QXIScene(0, 0, 1, 1, 1.0)));
    EXPECT_EQ(0u, filter->getWidth());
    EXPECT_EQ(nullptr, filter->getPixelProps());
    const QXIPixel gray(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8);
    QXISceneBuffer buffer(gray, 1, 1);
    EXPECT_NE(0, filter->read(QXIScene(0, 0, 1, 1, 1.0), buffer));
}

TEST(FilterReadProtocol, FilterHoldsOneReferenceToItsPreviousStage) {
    TestImageReader* reader = TestImageReader::create(imageOf(4, 4));
    QXIImageFilter* filter = qxtest::createPassThroughFilter(reader);
    EXPECT_EQ(2, reader->getReferenceCount());
    EXPECT_EQ(1, reader->release());  // the filter keeps it alive
    EXPECT_EQ(4u, filter->getWidth());
    filter->release();  // releases the reader too (LeakSanitizer would tell)
}
