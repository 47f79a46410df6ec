// embedded_image_test.cpp - an inner test image placed on a canvas, read
// through the read protocol: placement at offsets (fractional, negative, at
// every canvas edge) and magnifications, background around it, strips of any
// height equal to whole-scene reads, the inner reads it causes, no-data
// merging, added alpha bands, geometry and bad initialisation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "filters/QXIEmbeddedImage.h"
#include "filters/QXIMultiResFilter.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "support/TestImageReader.h"
#include "support/Owned.h"

using qxtest::Hook;
using qxtest::TestImageReader;

namespace {

using qxtest::Owned;

constexpr double kBackground = 200.0;

double sampleAt(const QXISceneBuffer& b, uint16_t band, uint32_t c, uint32_t r) {
    const void* p = b.getBandDataAt(c, r, band);
    switch (b.getPixelProps().getSample(band).getDataType()) {
        case QXI_DATATYPE_UINT8: return *static_cast<const uint8_t*>(p);
        case QXI_DATATYPE_UINT16: return *static_cast<const uint16_t*>(p);
        case QXI_DATATYPE_FLOAT32: return *static_cast<const float*>(p);
        default: return -1.0;
    }
}

QXIPixel grayPixel(double value, QXIDataType type = QXI_DATATYPE_UINT8) {
    QXIPixel p(QXI_COLORSPACE_GRAYSCALE, 1, type);
    p.getSample(0).setFromDouble(value);
    return p;
}

struct Placement {
    const char* name;
    uint32_t canvasWidth, canvasHeight;
    uint32_t innerWidth, innerHeight;
    double xOffset, yOffset;
};

// Canvas and inner image at one magnification.
struct Layout {
    int64_t canvasW, canvasH, innerW, innerH, dx, dy;

    Layout(const Placement& p, double m)
        : canvasW(static_cast<int64_t>(std::ceil(p.canvasWidth * m))),
          canvasH(static_cast<int64_t>(std::ceil(p.canvasHeight * m))),
          innerW(static_cast<int64_t>(std::ceil(p.innerWidth * m))),
          innerH(static_cast<int64_t>(std::ceil(p.innerHeight * m))),
          dx(static_cast<int64_t>(std::floor(p.xOffset * m + 0.5))),
          dy(static_cast<int64_t>(std::floor(p.yOffset * m + 0.5))) {}

    bool onInner(int64_t c, int64_t r) const {
        return c - dx >= 0 && c - dx < innerW && r - dy >= 0 && r - dy < innerH;
    }
    double expected(int64_t c, int64_t r) const {
        return onInner(c, r) ? TestImageReader::sampleValue(QXI_DATATYPE_UINT8, 0, c - dx, r - dy)
                             : kBackground;
    }
};

class EmbeddedFixture {
public:
    explicit EmbeddedFixture(const Placement& p, QXIDataType type = QXI_DATATYPE_UINT8) {
        TestImageReader::Options o;
        o.width = p.innerWidth;
        o.height = p.innerHeight;
        o.type = type;
        o.minMagnification = 0.125;
        reader.ptr = TestImageReader::create(o);
        embedded.ptr = QXIEmbeddedImage::create();
        const QXIPixel background = grayPixel(kBackground, type);
        status = embedded->initialize(reader.ptr, p.canvasWidth, p.canvasHeight, p.xOffset, p.yOffset,
                                      &background, nullptr, 0);
    }

    // Reads the scene with the strip height; compares with the layout.
    void readAndCheck(const Placement& p, const QXIScene& scene, int32_t stripHeight) {
        SCOPED_TRACE(testing::Message() << "scene " << scene.getX() << "," << scene.getY() << " "
                                        << scene.getWidth() << "x" << scene.getHeight() << " at "
                                        << scene.getMagnification() << ", strips " << stripHeight);
        ASSERT_EQ(embedded->setStripHeight(stripHeight), 0);
        QXISceneBuffer buffer(*embedded->getPixelProps(), static_cast<uint32_t>(scene.getColumnCount()),
                              static_cast<uint32_t>(scene.getRowCount()));
        ASSERT_EQ(embedded->read(scene, buffer), 0);
        const Layout layout(p, scene.getMagnification());
        for (uint32_t r = 0; r < buffer.getNumRows(); ++r)
            for (uint32_t c = 0; c < buffer.getNumColumns(); ++c)
                ASSERT_EQ(sampleAt(buffer, 0, c, r),
                          layout.expected(scene.getFirstColumn() + c, scene.getFirstRow() + r))
                    << "canvas column " << scene.getFirstColumn() + c << " row " << scene.getFirstRow() + r;
    }

    Owned<TestImageReader> reader;
    Owned<QXIEmbeddedImage> embedded;
    QXStatusCode status = -1;
};

const Placement kPlacements[] = {
    {"corner overhang", 1000, 1000, 100, 100, 950, 950},
    {"odd tile at the right and bottom edges", 100, 100, 63, 63, 37, 37},
    {"exactly flush with the edges", 101, 77, 33, 29, 68, 48},
    {"clipped at the top left", 120, 90, 50, 40, -10, -7},
    {"fractional offsets", 101, 77, 33, 29, 13.4, 40.6},
    {"starts inside a strip", 64, 64, 20, 20, 5, 21},
    {"larger than the canvas", 40, 30, 100, 100, -20, -30},
};

// Every placement at every magnification, whole canvas and sub-scenes, with
// strips of several heights: the canvas shows the inner image at its offset
// and the background elsewhere, and no edge row or column is lost or moved.
TEST(EmbeddedImageTest, PlacementAtEveryMagnificationAndStripHeight) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        EmbeddedFixture f(p);
        ASSERT_EQ(f.status, 0);
        for (double m : {1.0, 0.5, 0.25, 0.125}) {
            const Layout l(p, m);
            const double w = static_cast<double>(l.canvasW);
            const double h = static_cast<double>(l.canvasH);
            const QXIScene scenes[] = {
                QXIScene(0, 0, w, h, m),
                QXIScene(std::floor(w / 3), std::floor(h / 4), std::ceil(w / 2), std::ceil(h / 2), m),
                QXIScene(w - 1, 0, 1, h, m),  // the last column alone
                QXIScene(0, h - 1, w, 1, m),  // the last row alone
            };
            for (const QXIScene& scene : scenes)
                for (int32_t stripHeight : {1, 7, 16, 64}) {
                    f.readAndCheck(p, scene, stripHeight);
                    if (HasFatalFailure()) return;
                }
        }
    }
}

// At half size a 63-row image at row 65 lands on rows 33-64: its last row
// lies below its geographic box, and a strip of that row alone still gets it.
TEST(EmbeddedImageTest, TheLastRowAtAReducedMagnificationIsNotLost) {
    const Placement p = {"63 rows at 65", 200, 200, 63, 63, 65, 65};
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    QXIPixelRect placed;
    ASSERT_TRUE(f.embedded->getPlacementAtMag(0.5, placed));
    EXPECT_EQ(placed.firstRow, 33);
    EXPECT_EQ(placed.lastRow, 64);
    EXPECT_EQ(placed.lastColumn, 64);
    for (int32_t stripHeight : {1, 16}) {
        f.readAndCheck(p, QXIScene(0, 64, 100, 1, 0.5), stripHeight);
        f.readAndCheck(p, QXIScene(64, 0, 1, 100, 0.5), stripHeight);
    }
    QXISceneBuffer row(*f.embedded->getPixelProps(), 100, 1);
    ASSERT_EQ(f.embedded->read(QXIScene(0, 64, 100, 1, 0.5), row), 0);
    EXPECT_EQ(sampleAt(row, 0, 64, 0), TestImageReader::sampleValue(QXI_DATATYPE_UINT8, 0, 31, 31));
}

// The chain a mosaic builds for a tile: a tile at twice the canvas's pixel
// size, scaled by a multi-resolution filter and placed at an odd offset.
// Canvas strips of any height and sub-scenes match the direct evaluation.
TEST(EmbeddedImageTest, AScaledTileOnACanvas) {
    TestImageReader::Options o;
    o.width = 45;
    o.height = 37;
    o.minMagnification = 0.125;
    Owned<TestImageReader> reader(TestImageReader::create(o));
    Owned<QXIMultiResFilter> scaled(QXIMultiResFilter::create());
    scaled->setScale(2.0, 2.0);
    ASSERT_EQ(scaled->initialize(reader.ptr, 1.0, 0.125, 1.0), 0);
    ASSERT_EQ(scaled->setResampler(QXI_RESAMPLER_NEAREST_NEIGHBOR), 0);
    Owned<QXIEmbeddedImage> canvas(QXIEmbeddedImage::create());
    const QXIPixel background = grayPixel(kBackground);
    ASSERT_EQ(canvas->initialize(scaled.ptr, 120, 100, 13, 7, &background, nullptr, 0), 0);
    for (double m : {1.0, 0.5, 0.25}) {
        const int64_t dx = static_cast<int64_t>(std::floor(13 * m + 0.5));
        const int64_t dy = static_cast<int64_t>(std::floor(7 * m + 0.5));
        uint32_t tileW = 0, tileH = 0, canvasW = 0, canvasH = 0;
        ASSERT_EQ(scaled->getDimsAtMag(m, tileW, tileH), 0);
        ASSERT_EQ(canvas->getDimsAtMag(m, canvasW, canvasH), 0);
        // Tile pixel (c, r) at m samples the inner image at magnification
        // min(2m, 1), ratio min(2m, 1) / 2m.
        const double sourceMag = std::min(2 * m, 1.0);
        const double ratio = sourceMag / (2 * m);
        const QXIScene scenes[] = {QXIScene(0, 0, canvasW, canvasH, m),
                                   QXIScene(5, 3, canvasW - 9, canvasH / 2.0, m)};
        for (const QXIScene& scene : scenes)
            for (int32_t stripHeight : {1, 6, 16, 40}) {
                SCOPED_TRACE(testing::Message() << "magnification " << m << " strips " << stripHeight);
                ASSERT_EQ(canvas->setStripHeight(stripHeight), 0);
                QXISceneBuffer buffer(*canvas->getPixelProps(), static_cast<uint32_t>(scene.getColumnCount()),
                                      static_cast<uint32_t>(scene.getRowCount()));
                ASSERT_EQ(canvas->read(scene, buffer), 0);
                for (uint32_t r = 0; r < buffer.getNumRows(); ++r)
                    for (uint32_t c = 0; c < buffer.getNumColumns(); ++c) {
                        const int64_t tc = scene.getFirstColumn() + c - dx;
                        const int64_t tr = scene.getFirstRow() + r - dy;
                        double expected = kBackground;
                        if (tc >= 0 && tr >= 0 && tc < tileW && tr < tileH)
                            expected = TestImageReader::sampleValue(
                                QXI_DATATYPE_UINT8, 0, static_cast<int64_t>(std::floor(tc * ratio)),
                                static_cast<int64_t>(std::floor(tr * ratio)));
                        ASSERT_EQ(sampleAt(buffer, 0, c, r), expected) << c << "," << r;
                    }
                EXPECT_EQ(reader->countCalls(Hook::Begin), reader->countCalls(Hook::End));
            }
    }
}

TEST(EmbeddedImageTest, ReadsOnlyTheInnerPartAtItsOffset) {
    const Placement p = kPlacements[0];
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.embedded->setStripHeight(16), 0);
    QXISceneBuffer buffer(*f.embedded->getPixelProps(), 500, 500);
    f.reader->clearCalls();
    ASSERT_EQ(f.embedded->read(QXIScene(0, 0, 500, 500, 0.5), buffer), 0);
    // Rows 0-24 and columns 0-24 of the inner image, no more.
    int32_t rows = 0;
    for (const qxtest::HookCall& call : f.reader->calls()) {
        if (call.hook != Hook::Strip) continue;
        EXPECT_EQ(call.scene.getFirstColumn(), 0);
        EXPECT_EQ(call.scene.getColumnCount(), 25);
        EXPECT_EQ(call.scene.getFirstRow(), rows);
        rows += call.scene.getRowCount();
    }
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(f.reader->countCalls(Hook::Begin), f.reader->countCalls(Hook::End));
    EXPECT_EQ(sampleAt(buffer, 0, 474, 474), kBackground);
    EXPECT_EQ(sampleAt(buffer, 0, 475, 475), TestImageReader::sampleValue(QXI_DATATYPE_UINT8, 0, 0, 0));
    EXPECT_EQ(sampleAt(buffer, 0, 499, 499), TestImageReader::sampleValue(QXI_DATATYPE_UINT8, 0, 24, 24));
}

TEST(EmbeddedImageTest, AnInnerImageStartingInsideAStripIsReadInTwoParts) {
    const Placement p = kPlacements[5];  // inner rows start at canvas row 21
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.embedded->setStripHeight(16), 0);
    QXISceneBuffer buffer(*f.embedded->getPixelProps(), 64, 64);
    f.reader->clearCalls();
    ASSERT_EQ(f.embedded->read(QXIScene(0, 0, 64, 64, 1.0), buffer), 0);
    std::vector<QXIScene> begins;
    for (const qxtest::HookCall& call : f.reader->calls())
        if (call.hook == Hook::Begin) begins.push_back(call.scene);
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0].getFirstRow(), 0);
    EXPECT_EQ(begins[0].getRowCount(), 11);  // canvas rows 21-31
    EXPECT_EQ(begins[1].getFirstRow(), 11);
    EXPECT_EQ(begins[1].getRowCount(), 9);
    EXPECT_EQ(f.reader->countCalls(Hook::End), 2u);
}

TEST(EmbeddedImageTest, AReadBesideTheInnerImageNeverReadsIt) {
    const Placement p = kPlacements[0];
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    f.reader->clearCalls();
    f.readAndCheck(p, QXIScene(0, 0, 900, 300, 1.0), 64);
    EXPECT_TRUE(f.reader->calls().empty());
}

// Without a background and with filling off the embedded image writes only
// where the inner image is, as the mosaic needs.
TEST(EmbeddedImageTest, WithoutFillTheRestOfTheStripIsLeftAlone) {
    const Placement p = kPlacements[4];
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.embedded->setFillBackground(false), 0);
    QXISceneBuffer buffer(*f.embedded->getPixelProps(), 101, 77);
    buffer.fill(grayPixel(9));
    ASSERT_EQ(f.embedded->read(QXIScene(0, 0, 101, 77, 1.0), buffer), 0);
    const Layout l(p, 1.0);
    for (uint32_t r = 0; r < 77; ++r)
        for (uint32_t c = 0; c < 101; ++c)
            ASSERT_EQ(sampleAt(buffer, 0, c, r), l.onInner(c, r) ? l.expected(c, r) : 9.0) << c << "," << r;
}

// Inner pixels equal to the inner no-data pixel do not cover the canvas.
TEST(EmbeddedImageTest, NoDataPixelsOfTheInnerImageLeaveTheBackground) {
    const Placement p = {"no-data", 80, 60, 50, 40, 10, 5};
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    const QXIPixel noData = grayPixel(0);
    ASSERT_EQ(f.reader->setNoDataPixel(&noData), 0);
    Owned<QXIEmbeddedImage> e(QXIEmbeddedImage::create());
    const QXIPixel background = grayPixel(kBackground);
    ASSERT_EQ(e->initialize(f.reader.ptr, 80, 60, 10, 5, &background, nullptr, 0), 0);
    ASSERT_NE(e->getNoDataPixel(), nullptr);
    QXISceneBuffer buffer(*e->getPixelProps(), 80, 60);
    ASSERT_EQ(e->read(QXIScene(0, 0, 80, 60, 1.0), buffer), 0);
    const Layout l(p, 1.0);
    int holes = 0;
    for (uint32_t r = 0; r < 60; ++r)
        for (uint32_t c = 0; c < 80; ++c) {
            double expected = l.expected(c, r);
            if (l.onInner(c, r) && expected == 0.0) {
                expected = kBackground;
                ++holes;
            }
            ASSERT_EQ(sampleAt(buffer, 0, c, r), expected) << c << "," << r;
        }
    EXPECT_GT(holes, 0);
}

// The merge of an image without alpha into one with alpha makes it opaque
// where it lands; outside, the background's added alpha (its minimum) stays.
struct AlphaCase {
    int32_t mode;
    double alphaOnInner;
};

TEST(EmbeddedImageTest, AddedAlphaBand) {
    const Placement p = {"alpha", 60, 50, 30, 20, 12, 17};
    for (const AlphaCase& tc : {AlphaCase{1, 255.0}, AlphaCase{2, 255.0}}) {
        SCOPED_TRACE(tc.mode);
        EmbeddedFixture f(p);
        Owned<QXIEmbeddedImage> e(QXIEmbeddedImage::create());
        const QXIPixel background = grayPixel(kBackground);
        ASSERT_EQ(e->initialize(f.reader.ptr, 60, 50, 12, 17, &background, nullptr, tc.mode), 0);
        ASSERT_EQ(e->getNumBands(), 2);
        ASSERT_TRUE(e->getPixelProps()->hasAlpha());
        EXPECT_EQ(e->getAddAlphaMode(), tc.mode);
        ASSERT_EQ(e->setStripHeight(8), 0);
        QXISceneBuffer buffer(*e->getPixelProps(), 60, 50);
        ASSERT_EQ(e->read(QXIScene(0, 0, 60, 50, 1.0), buffer), 0);
        const Layout l(p, 1.0);
        for (uint32_t r = 0; r < 50; ++r)
            for (uint32_t c = 0; c < 60; ++c) {
                ASSERT_EQ(sampleAt(buffer, 0, c, r), l.expected(c, r)) << c << "," << r;
                ASSERT_EQ(sampleAt(buffer, 1, c, r), l.onInner(c, r) ? tc.alphaOnInner : 0.0) << c << "," << r;
            }
    }
}

TEST(EmbeddedImageTest, AnInnerImageWithAlphaGetsNoSecondAlphaBand) {
    TestImageReader::Options o;
    o.width = 10;
    o.height = 10;
    o.bands = 2;
    o.colorSpace = QXI_COLORSPACE_GRAYSCALE | QXI_COLORSPACE_ALPHA_FLAG;
    Owned<TestImageReader> reader(TestImageReader::create(o));
    ASSERT_NE(reader.ptr, nullptr);
    Owned<QXIEmbeddedImage> e(QXIEmbeddedImage::create());
    ASSERT_EQ(e->initialize(reader.ptr, 20, 20, 5, 5, nullptr, nullptr, 2), 0);
    EXPECT_EQ(e->getNumBands(), 2);
    EXPECT_EQ(e->getAddAlphaMode(), 0);
    EXPECT_FALSE(e->getFillBackground());
    QXISceneBuffer buffer(*e->getPixelProps(), 20, 20);
    EXPECT_EQ(e->read(QXIScene(0, 0, 20, 20, 1.0), buffer), 0);
}

TEST(EmbeddedImageTest, GeometryOfTheCanvas) {
    const Placement p = {"geometry", 300, 200, 100, 80, 10, 20};
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.embedded->getWidth(), 300u);
    EXPECT_EQ(f.embedded->getHeight(), 200u);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(f.embedded->getDimsAtMag(0.25, w, h), 0);
    EXPECT_EQ(w, 75u);
    EXPECT_EQ(h, 50u);
    const QXIGeoCoord* geo = f.embedded->getGeoCoord();
    ASSERT_NE(geo, nullptr);
    // The test reader sits at (500000, 4200000) with 2.5 m pixels.
    EXPECT_DOUBLE_EQ(geo->getXOrigin(), 500000.0 - 10 * 2.5);
    EXPECT_DOUBLE_EQ(geo->getYOrigin(), 4200000.0 + 20 * 2.5);
    EXPECT_DOUBLE_EQ(geo->getXResolution(), 2.5);
    EXPECT_EQ(f.embedded->getXOffsetAtMag(0.5), 5);
    EXPECT_EQ(f.embedded->getYOffsetAtMag(0.125), 3);  // floor(2.5 + 0.5)

    QXIScene inner;
    ASSERT_TRUE(f.embedded->mapToInner(QXIScene(0, 0, 300, 200, 1.0), inner));
    EXPECT_EQ(inner.toPixelRect().firstColumn, 0);
    EXPECT_EQ(inner.getColumnCount(), 100);
    EXPECT_EQ(inner.getRowCount(), 80);
    EXPECT_FALSE(f.embedded->mapToInner(QXIScene(0, 0, 10, 200, 1.0), inner));
    ASSERT_TRUE(f.embedded->mapToInner(QXIScene(105, 95, 100, 100, 1.0), inner));
    EXPECT_EQ(inner.getFirstColumn(), 95);
    EXPECT_EQ(inner.getFirstRow(), 75);
    EXPECT_EQ(inner.getColumnCount(), 5);
    EXPECT_EQ(inner.getRowCount(), 5);

    QXIPixelRect placed;
    ASSERT_TRUE(f.embedded->getPlacementAtMag(0.5, placed));
    EXPECT_EQ(placed.firstColumn, 5);
    EXPECT_EQ(placed.lastColumn, 54);
    EXPECT_EQ(placed.firstRow, 10);
    EXPECT_EQ(placed.lastRow, 49);

    EXPECT_EQ(f.embedded->estimateSceneKilobytes(QXIScene(0, 0, 10, 10, 1.0)), 0);
    EXPECT_EQ(f.embedded->getModifications(QXIScene(10, 20, 100, 80, 1.0)) & QXI_MODIFICATION_EMBEDDED, 0u);
    EXPECT_NE(f.embedded->getModifications(QXIScene(0, 0, 300, 200, 1.0)) & QXI_MODIFICATION_EMBEDDED, 0u);
}

TEST(EmbeddedImageTest, CroppedWhenTheInnerImageReachesBeyondTheCanvas) {
    EmbeddedFixture f(kPlacements[6]);
    ASSERT_EQ(f.status, 0);
    const uint32_t flags = f.embedded->getModifications(QXIScene(-5, -5, 50, 40, 1.0));
    EXPECT_NE(flags & QXI_MODIFICATION_CROPPED, 0u);
}

TEST(EmbeddedImageTest, BadInitialisationIsRefused) {
    TestImageReader::Options o;
    Owned<TestImageReader> reader(TestImageReader::create(o));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QXIImageStage* inner;
        double x, y;
        int32_t mode;
        QXStatusCode expected;
    };
    const Case cases[] = {
        {nullptr, 0, 0, 0, qxs::kFilterInvalidArgument},
        {reader.ptr, nan, 0, 0, qxs::kFilterInvalidArgument},
        {reader.ptr, 0, inf, 0, qxs::kFilterInvalidArgument},
        {reader.ptr, 3e9, 0, 0, qxs::kFilterInvalidArgument},
        {reader.ptr, 0, 0, 3, qxs::kFilterInvalidArgument},
    };
    for (const Case& tc : cases) {
        Owned<QXIEmbeddedImage> e(QXIEmbeddedImage::create());
        EXPECT_EQ(e->initialize(tc.inner, 100, 100, tc.x, tc.y, nullptr, nullptr, tc.mode), tc.expected);
    }
    QXIPixel rgb(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8);
    Owned<QXIEmbeddedImage> e(QXIEmbeddedImage::create());
    EXPECT_EQ(e->initialize(reader.ptr, 100, 100, 0, 0, &rgb, nullptr, 0), qxs::kBandCountMismatch);
    const QXIPixel wrongType = grayPixel(0, QXI_DATATYPE_UINT16);
    Owned<QXIEmbeddedImage> e2(QXIEmbeddedImage::create());
    EXPECT_EQ(e2->initialize(reader.ptr, 100, 100, 0, 0, nullptr, &wrongType, 0),
              qxs::kDataTypeMismatchImpedance);
}

// A failing inner strip fails the read, and the inner read is still ended.
TEST(EmbeddedImageTest, AnInnerFailureIsPassedOnAndTheInnerReadEnded) {
    const Placement p = {"failing", 64, 80, 20, 40, 5, 21};
    EmbeddedFixture f(p);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.embedded->setStripHeight(16), 0);
    f.reader->failAt(Hook::Strip, 4242, 1);
    QXISceneBuffer buffer(*f.embedded->getPixelProps(), 64, 80);
    f.reader->clearCalls();
    EXPECT_EQ(f.embedded->read(QXIScene(0, 0, 64, 80, 1.0), buffer), 4242);
    EXPECT_EQ(f.reader->countCalls(Hook::Begin), f.reader->countCalls(Hook::End));
}

}  // namespace
