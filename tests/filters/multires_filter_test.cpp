// multires_filter_test.cpp - the multi-resolution filter over the test
// reader, through the read protocol: every output pixel against a direct
// evaluation of the kernel at the source position the filter defines, for
// scales up and down, anisotropic scales, inner images of one or many
// magnifications, whole scenes and sub-scenes with strips of any height; the
// read modes; a streaming read that cannot progress; geometry and set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "filters/QXIMultiResFilter.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"
#include "support/TestImageReader.h"
#include "support/Owned.h"

using qxtest::Hook;
using qxtest::TestImageReader;

namespace {

using qxtest::Owned;

double sampleAt(const QXISceneBuffer& b, uint16_t band, uint32_t c, uint32_t r) {
    const void* p = b.getBandDataAt(c, r, band);
    switch (b.getPixelProps().getSample(band).getDataType()) {
        case QXI_DATATYPE_UINT8: return *static_cast<const uint8_t*>(p);
        case QXI_DATATYPE_UINT16: return *static_cast<const uint16_t*>(p);
        case QXI_DATATYPE_FLOAT32: return *static_cast<const float*>(p);
        default: return -1.0;
    }
}

// The inner image at one magnification, its edges repeated outward.
struct Inner {
    QXIDataType type;
    uint16_t band;
    int64_t width;
    int64_t height;
    double at(int64_t c, int64_t r) const {
        c = std::clamp<int64_t>(c, 0, width - 1);
        r = std::clamp<int64_t>(r, 0, height - 1);
        return TestImageReader::sampleValue(type, band, c, r);
    }
};

double cubic(double p, double q, double r, double s, double t) {
    return q + t * ((r - p) + t * (t * (s + (q - p - r)) + (r + (p - q) * 2 - s)));
}

double store(QXIDataType type, double v) {
    if (type == QXI_DATATYPE_FLOAT32) return static_cast<float>(v);
    return std::trunc(std::clamp(v, dataTypeMinimum(type), dataTypeMaximum(type)));
}

// The kernel evaluated directly at source position (x, y).
double kernelAt(QXIResamplerKind kind, const Inner& in, double x, double y) {
    const int64_t d = static_cast<int64_t>(std::floor(x));
    const int64_t l = static_cast<int64_t>(std::floor(y));
    const double fx = x - std::floor(x);
    const double fy = y - std::floor(y);
    if (kind == QXI_RESAMPLER_NEAREST_NEIGHBOR) return in.at(d, l);
    if (kind == QXI_RESAMPLER_BILINEAR) {
        const double top = in.at(d, l) + fx * (in.at(d + 1, l) - in.at(d, l));
        const double bottom = in.at(d, l + 1) + fx * (in.at(d + 1, l + 1) - in.at(d, l + 1));
        return store(in.type, top + fy * (bottom - top));
    }
    double h[4];
    for (int k = 0; k < 4; ++k) {
        const int64_t row = l - 1 + k;
        h[k] = cubic(in.at(d - 1, row), in.at(d, row), in.at(d + 1, row), in.at(d + 2, row), fx);
    }
    const double P = h[0], Q = h[1], R = h[2], S = h[3];
    return store(in.type, Q + fy * (fy * (fy * (S + (Q - P - R)) + (R + (P - Q) * 2 - S)) + (R - P)));
}

struct FilterSetup {
    const char* name;
    uint32_t width, height;            // inner image
    double innerMin, innerMax;         // inner magnification range
    bool anyMagnification;
    int32_t innerStripHeight;
    double scaleX, scaleY;
    QXIResamplerKind kind;
    QXIDataType type;
    std::vector<double> magnifications;  // read at these
};

class Filter {
public:
    explicit Filter(const FilterSetup& s) : setup(s) {
        TestImageReader::Options o;
        o.width = s.width;
        o.height = s.height;
        o.type = s.type;
        o.bands = s.type == QXI_DATATYPE_FLOAT32 ? 2 : 1;
        o.minMagnification = s.innerMin;
        o.maxMagnification = s.innerMax;
        o.anyMagnification = s.anyMagnification;
        reader.ptr = TestImageReader::create(o);
        reader->setStripHeight(s.innerStripHeight);
        filter.ptr = QXIMultiResFilter::create();
        filter->setScale(s.scaleX, s.scaleY);
        status = filter->initialize(reader.ptr, 1.0, 0.125, 1.0);
        if (status == 0) status = filter->setResampler(s.kind);
    }

    // Source magnification and ratios as the filter defines them.
    void plan(double m, double& sourceMag, double& rx, double& ry) const {
        const double s = std::sqrt(setup.scaleX * m * setup.scaleY * m);
        sourceMag = setup.anyMagnification
                        ? std::max(std::min(s, setup.innerMax), setup.innerMin)
                        : roundMagToPowerOfTwoInRange(s, reader.ptr, QXIMultiResFilter::kDefaultRoundingBias);
        rx = sourceMag / (setup.scaleX * m);
        ry = sourceMag / (setup.scaleY * m);
    }

    void readAndCheck(const QXIScene& scene, int32_t stripHeight) {
        SCOPED_TRACE(testing::Message() << "scene " << scene.getX() << "," << scene.getY() << " "
                                        << scene.getWidth() << "x" << scene.getHeight() << " at "
                                        << scene.getMagnification() << ", strips " << stripHeight);
        ASSERT_EQ(filter->setStripHeight(stripHeight), 0);
        QXISceneBuffer buffer(*filter->getPixelProps(), static_cast<uint32_t>(scene.getColumnCount()),
                              static_cast<uint32_t>(scene.getRowCount()));
        ASSERT_EQ(filter->read(scene, buffer), 0);
        double sourceMag = 0, rx = 0, ry = 0;
        plan(scene.getMagnification(), sourceMag, rx, ry);
        uint32_t iw = 0, ih = 0;
        ASSERT_EQ(reader->getDimsAtMag(sourceMag, iw, ih), 0);
        for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
            const Inner in{setup.type, b, iw, ih};
            for (uint32_t r = 0; r < buffer.getNumRows(); ++r)
                for (uint32_t c = 0; c < buffer.getNumColumns(); ++c) {
                    const double x = scene.getX() * rx + c * rx;
                    const double y = scene.getY() * ry + r * ry;
                    ASSERT_EQ(sampleAt(buffer, b, c, r), kernelAt(setup.kind, in, x, y))
                        << "band " << b << " output column " << c << " row " << r << " (source " << x
                        << ", " << y << ")";
                }
        }
        EXPECT_EQ(reader->countCalls(Hook::Begin), reader->countCalls(Hook::End));
    }

    FilterSetup setup;
    Owned<TestImageReader> reader;
    Owned<QXIMultiResFilter> filter;
    QXStatusCode status = -1;
};

const FilterSetup kSetups[] = {
    {"scale 1 over levels", 96, 80, 0.125, 1.0, false, 16, 1.0, 1.0, QXI_RESAMPLER_NEAREST_NEIGHBOR,
     QXI_DATATYPE_UINT8, {1.0, 0.5, 0.25}},
    {"scale 2 nearest", 45, 37, 0.125, 1.0, false, 16, 2.0, 2.0, QXI_RESAMPLER_NEAREST_NEIGHBOR,
     QXI_DATATYPE_UINT8, {1.0, 0.5, 0.25}},
    {"scale 4 nearest", 23, 19, 1.0, 1.0, false, 7, 4.0, 4.0, QXI_RESAMPLER_NEAREST_NEIGHBOR,
     QXI_DATATYPE_UINT8, {1.0, 0.5}},
    {"scale 1/2 single level", 90, 70, 1.0, 1.0, false, 16, 0.5, 0.5, QXI_RESAMPLER_NEAREST_NEIGHBOR,
     QXI_DATATYPE_UINT8, {1.0, 0.5, 0.25}},
    {"scale 2 bilinear", 40, 33, 1.0, 1.0, false, 5, 2.0, 2.0, QXI_RESAMPLER_BILINEAR, QXI_DATATYPE_UINT8,
     {1.0, 0.5}},
    {"scale 1/2 bilinear float", 70, 50, 1.0, 1.0, false, 16, 0.5, 0.5, QXI_RESAMPLER_BILINEAR,
     QXI_DATATYPE_FLOAT32, {1.0, 0.25}},
    {"scale 4 bicubic", 20, 15, 1.0, 1.0, false, 4, 4.0, 4.0, QXI_RESAMPLER_BICUBIC, QXI_DATATYPE_UINT8,
     {1.0, 0.5}},
    {"scale 1/4 bicubic", 120, 100, 1.0, 1.0, false, 16, 0.25, 0.25, QXI_RESAMPLER_BICUBIC,
     QXI_DATATYPE_UINT8, {1.0, 0.5}},
    {"anisotropic", 50, 60, 1.0, 1.0, false, 16, 2.0, 0.5, QXI_RESAMPLER_BILINEAR, QXI_DATATYPE_UINT8,
     {1.0, 0.5}},
    {"any magnification", 64, 48, 0.125, 1.0, true, 16, 0.75, 0.75, QXI_RESAMPLER_NEAREST_NEIGHBOR,
     QXI_DATATYPE_UINT8, {1.0, 0.5}},
    {"inner of one strip", 30, 10, 1.0, 1.0, false, 16, 2.0, 2.0, QXI_RESAMPLER_BICUBIC, QXI_DATATYPE_UINT8,
     {1.0}},
};

// Each output pixel equals the kernel at its source position, for the whole
// image and for sub-scenes at odd positions, whatever the strip height: no
// strip boundary (output or inner) shows in the result.
TEST(MultiResFilterTest, OutputEqualsTheKernelAtEverySourcePosition) {
    for (const FilterSetup& s : kSetups) {
        SCOPED_TRACE(s.name);
        Filter f(s);
        ASSERT_EQ(f.status, 0);
        for (double m : s.magnifications) {
            uint32_t w = 0, h = 0;
            ASSERT_EQ(f.filter->getDimsAtMag(m, w, h), 0);
            const QXIScene scenes[] = {
                QXIScene(0, 0, w, h, m),
                QXIScene(std::floor(w / 3.0) + 1, std::floor(h / 4.0) + 1, std::ceil(w / 2.0),
                         std::ceil(h / 2.0), m),
                QXIScene(0, 1, w - 3, h - 2, m),
                QXIScene(w - 1, h - 1, 1, 1, m),
            };
            for (const QXIScene& scene : scenes)
                for (int32_t stripHeight : {1, 5, 16, 64}) {
                    f.readAndCheck(scene, stripHeight);
                    if (HasFatalFailure()) return;
                }
        }
    }
}

struct ModeCase {
    const char* name;
    FilterSetup setup;
    double magnification;
    int32_t mode;
    bool scaled;
};

TEST(MultiResFilterTest, ReadModesAndScaledFlag) {
    const ModeCase cases[] = {
        {"scale 1 at magnification 1 is direct", kSetups[0], 1.0, QXIMultiResFilter::kDirect, false},
        {"scale 1 at a level is direct but scaled", kSetups[0], 0.5, QXIMultiResFilter::kDirect, true},
        {"scale 2 streams", kSetups[1], 1.0, QXIMultiResFilter::kStreaming, true},
        {"scale 2 at half size is direct", kSetups[1], 0.5, QXIMultiResFilter::kDirect, false},
        {"strong reduction reads row by row", kSetups[3], 0.25, QXIMultiResFilter::kRowByRow, true},
        {"one inner strip", kSetups[10], 1.0, QXIMultiResFilter::kSingleStrip, true},
    };
    for (const ModeCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Filter f(tc.setup);
        ASSERT_EQ(f.status, 0);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(f.filter->getDimsAtMag(tc.magnification, w, h), 0);
        const QXIScene scene(0, 0, w, h, tc.magnification);
        EXPECT_EQ((f.filter->getModifications(scene) & QXI_MODIFICATION_SCALED) != 0, tc.scaled);
        ASSERT_EQ(f.filter->setStripHeight(8), 0);
        QXISceneBuffer buffer(*f.filter->getPixelProps(), w, h);
        ASSERT_EQ(f.filter->read(scene, buffer), 0);
        EXPECT_EQ(f.filter->getMode(), tc.mode);
    }
}

// Direct reads hand the caller's strips to the inner image unchanged.
TEST(MultiResFilterTest, DirectReadsUseTheCallersStrips) {
    Filter f(kSetups[0]);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.filter->setStripHeight(10), 0);
    QXISceneBuffer buffer(*f.filter->getPixelProps(), 96, 80);
    f.reader->clearCalls();
    ASSERT_EQ(f.filter->read(QXIScene(0, 0, 96, 80, 1.0), buffer), 0);
    size_t strips = 0;
    for (const qxtest::HookCall& call : f.reader->calls()) {
        if (call.hook != Hook::Strip) continue;
        EXPECT_EQ(call.plane0, buffer.getBandDataAt(0, static_cast<uint32_t>(10 * strips), 0));
        ++strips;
    }
    EXPECT_EQ(strips, 8u);
}

// Row by row, each output row reads only the rows its kernel needs.
TEST(MultiResFilterTest, RowByRowReadsAFewRowsPerOutputRow) {
    FilterSetup s = kSetups[3];
    s.kind = QXI_RESAMPLER_BILINEAR;
    Filter f(s);
    ASSERT_EQ(f.status, 0);
    f.reader->clearCalls();
    f.readAndCheck(QXIScene(0, 0, 12, 9, 0.25), 4);
    EXPECT_EQ(f.filter->getMode(), QXIMultiResFilter::kRowByRow);
    EXPECT_EQ(f.reader->countCalls(Hook::Begin), 9u);
    for (const qxtest::HookCall& call : f.reader->calls())
        if (call.hook == Hook::Begin) {
            EXPECT_LE(call.scene.getRowCount(), 3);
        }
}

// An inner stage that keeps one-row strips whatever it is told cannot feed a
// bicubic kernel two strips at a time: the read ends with a status instead of
// looping.
class OneRowStrips : public QXIImageFilter {
public:
    int32_t getStripHeight() const override { return 1; }
    QXStatusCode setStripHeight(int32_t) override { return 0; }
};

TEST(MultiResFilterTest, AStreamingReadThatCannotProgressFails) {
    TestImageReader::Options o;
    o.width = 20;
    o.height = 20;
    Owned<TestImageReader> reader(TestImageReader::create(o));
    Owned<OneRowStrips> pinned(new OneRowStrips);
    pinned->setPreviousStage(reader.ptr);
    Owned<QXIMultiResFilter> filter(QXIMultiResFilter::create());
    filter->setScale(2.0, 2.0);
    ASSERT_EQ(filter->initialize(pinned.ptr, 1.0, 1.0, 1.0), 0);
    ASSERT_EQ(filter->setResampler(QXI_RESAMPLER_BICUBIC), 0);
    QXISceneBuffer buffer(*filter->getPixelProps(), 40, 40);
    EXPECT_EQ(filter->read(QXIScene(0, 0, 40, 40, 1.0), buffer), qxs::kInternal);
    EXPECT_EQ(reader->countCalls(Hook::Begin), reader->countCalls(Hook::End));
}

TEST(MultiResFilterTest, GeometryFromTheScale) {
    FilterSetup s = kSetups[1];
    s.scaleX = 0.0;  // not set: the default scale serves both axes
    s.scaleY = 3.0;
    TestImageReader::Options o;
    o.width = 45;
    o.height = 37;
    o.minMagnification = 0.125;
    Owned<TestImageReader> reader(TestImageReader::create(o));
    Owned<QXIMultiResFilter> filter(QXIMultiResFilter::create());
    filter->setScale(s.scaleX, s.scaleY);
    ASSERT_EQ(filter->initialize(reader.ptr, 2.0, 0.25, 1.0), 0);
    EXPECT_EQ(filter->getScaleX(), 2.0);
    EXPECT_EQ(filter->getScaleY(), 2.0);
    EXPECT_EQ(filter->getWidth(), 90u);
    EXPECT_EQ(filter->getHeight(), 74u);
    EXPECT_EQ(filter->getMinMagnification(), 0.25);
    EXPECT_EQ(filter->getMaxMagnification(), 2.0);
    EXPECT_EQ(filter->getMagnificationRoundingBias(), QXIMultiResFilter::kDefaultRoundingBias);
    EXPECT_TRUE(filter->supportsCapability(kQXICapabilityAnyMagnification));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(filter->getDimsAtMag(4.0, w, h), qxs::kMagOutOfRange);
    ASSERT_EQ(filter->getDimsAtMag(0.75, w, h), 0);
    EXPECT_EQ(w, 68u);
    const QXIGeoCoord* geo = filter->getGeoCoord();
    ASSERT_NE(geo, nullptr);
    EXPECT_DOUBLE_EQ(geo->getXResolution(), 2.5 / 2.0);
    EXPECT_DOUBLE_EQ(geo->getYResolution(), -2.5 / 2.0);
    EXPECT_DOUBLE_EQ(geo->getXRotation(), 0.125 / 2.0);
    EXPECT_DOUBLE_EQ(geo->getXOrigin(), 500000.0);
    EXPECT_EQ(filter->getPixelProps(), reader->getPixelProps());
    // A magnification that is not a power of two is accepted.
    QXISceneBuffer buffer(*filter->getPixelProps(), 68, 56);
    EXPECT_EQ(filter->read(QXIScene(0, 0, 68, 56, 0.75), buffer), 0);
}

TEST(MultiResFilterTest, BadSetUpIsRefused) {
    TestImageReader::Options o;
    Owned<TestImageReader> reader(TestImageReader::create(o));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QXIImageStage* inner;
        double scaleX, scaleY, defaultScale, minimum, maximum;
        QXStatusCode expected;
    };
    const Case cases[] = {
        {nullptr, 1, 1, 1, 1, 1, qxs::kFilterInvalidArgument},
        {reader.ptr, -1, 1, 1, 1, 1, qxs::kFilterInvalidArgument},
        {reader.ptr, nan, 1, 1, 1, 1, qxs::kFilterInvalidArgument},
        {reader.ptr, 0, 0, 0, 1, 1, qxs::kFilterInvalidArgument},
        {reader.ptr, 1e300, 1, 1, 1, 1, qxs::kIntegerOverflow},
        {reader.ptr, 1e8, 1, 1, 1, 1, qxs::kIntegerOverflow},
        {reader.ptr, 1, 1, 1, nan, 1, qxs::kFilterInvalidArgument},
        {reader.ptr, 1, 1, 1, 1, -1, qxs::kFilterInvalidArgument},
    };
    for (const Case& tc : cases) {
        Owned<QXIMultiResFilter> filter(QXIMultiResFilter::create());
        filter->setScale(tc.scaleX, tc.scaleY);
        EXPECT_EQ(filter->initialize(tc.inner, tc.defaultScale, tc.minimum, tc.maximum), tc.expected);
    }
    Owned<QXIMultiResFilter> filter(QXIMultiResFilter::create());
    ASSERT_EQ(filter->initialize(reader.ptr, 1.0, 1.0, 1.0), 0);
    EXPECT_EQ(filter->setResampler(static_cast<QXIResamplerKind>(7)), qxs::kFilterInvalidArgument);
    EXPECT_NE(filter->getResampler(), nullptr);
}

// A failing inner strip fails the read; the inner read is ended.
TEST(MultiResFilterTest, InnerFailuresArePassedOn) {
    for (int32_t failingStrip : {0, 1, 2}) {
        SCOPED_TRACE(failingStrip);
        Filter f(kSetups[1]);
        ASSERT_EQ(f.status, 0);
        f.reader->failAt(Hook::Strip, 4711, failingStrip);
        QXISceneBuffer buffer(*f.filter->getPixelProps(), 90, 74);
        EXPECT_EQ(f.filter->read(QXIScene(0, 0, 90, 74, 1.0), buffer), 4711);
        EXPECT_EQ(f.reader->countCalls(Hook::Begin), f.reader->countCalls(Hook::End));
    }
}

}  // namespace
