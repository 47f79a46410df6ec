// bound_scene_test.cpp - scenes tied to an image: every mode of setScene,
// translation, the inside test and clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/QXIBoundScene.h"
#include "support/TestImageReader.h"

using qxtest::TestImageReader;

namespace {

void expectScene(const QXIScene& s, double x, double y, double w, double h, double mag) {
    EXPECT_DOUBLE_EQ(x, s.getX());
    EXPECT_DOUBLE_EQ(y, s.getY());
    EXPECT_DOUBLE_EQ(w, s.getWidth());
    EXPECT_DOUBLE_EQ(h, s.getHeight());
    EXPECT_DOUBLE_EQ(mag, s.getMagnification());
}

class BoundScene : public ::testing::Test {
protected:
    void SetUp() override {
        TestImageReader::Options o;
        o.width = 100;
        o.height = 80;
        o.minMagnification = 0.25;
        o.maxMagnification = 1.0;
        image = TestImageReader::create(o);
        ASSERT_NE(nullptr, image);
    }
    void TearDown() override { image->release(); }

    TestImageReader* image = nullptr;
};

TEST_F(BoundScene, DefaultIsTheWholeImage) {
    QXIBoundScene bound(*image);
    expectScene(bound.getScene(), 0, 0, 100, 80, 1.0);
    EXPECT_TRUE(bound.isInsideImage());
}

TEST_F(BoundScene, EveryMode) {
    struct Case {
        QXIScene given;
        int32_t mode;
        QXStatusCode status;
        QXIScene stored;
    } cases[] = {
        // 1: as given, even far outside
        {{500, -3, 7, 7, 1.0}, 1, 0, {500, -3, 7, 7, 1.0}},
        // 2: must lie inside
        {{0, 0, 100, 80, 1.0}, 2, 0, {0, 0, 100, 80, 1.0}},
        {{0, 0, 100.5, 80, 1.0}, 2, 50013, {0, 0, 100.5, 80, 1.0}},
        {{0, 0, 50, 40, 0.5}, 2, 0, {0, 0, 50, 40, 0.5}},
        {{0, 0, 10, 10, 2.0}, 2, 50013, {0, 0, 10, 10, 2.0}},   // beyond the range
        {{-0.1, 0, 10, 10, 1.0}, 2, 50013, {-0.1, 0, 10, 10, 1.0}},
        // 3: clipped to the image
        {{90, 70, 20, 20, 1.0}, 3, 0, {90, 70, 10, 10, 1.0}},
        {{-5, -5, 10, 10, 0.5}, 3, 0, {0, 0, 5, 5, 0.5}},
        {{100, 0, 5, 5, 1.0}, 3, 50013, {100, 0, 5, 5, 1.0}},
        {{0, 0, 10, 10, 4.0}, 3, 50013, {0, 0, 10, 10, 4.0}},  // no dimensions there
        // anything else
        {{1, 2, 3, 4, 1.0}, 5, 2, {1, 2, 3, 4, 1.0}},
        {{1, 2, 3, 4, 1.0}, 0, 2, {1, 2, 3, 4, 1.0}},
    };
    for (const Case& c : cases) {
        QXIBoundScene bound(*image);
        EXPECT_EQ(c.status, bound.setScene(c.given, c.mode)) << c.given.getX() << " mode " << c.mode;
        expectScene(bound.getScene(), c.stored.getX(), c.stored.getY(), c.stored.getWidth(),
                    c.stored.getHeight(), c.stored.getMagnification());
    }
}

TEST_F(BoundScene, TranslateAppliesTheMode) {
    QXIBoundScene bound(*image, QXIScene(80, 60, 10, 10, 1.0));
    EXPECT_EQ(0, bound.translate(5, 5, 3));
    expectScene(bound.getScene(), 85, 65, 10, 10, 1.0);
    EXPECT_EQ(0, bound.translate(10, 10, 3));
    expectScene(bound.getScene(), 95, 75, 5, 5, 1.0);
    EXPECT_EQ(50013, bound.translate(10, 0, 2));
    expectScene(bound.getScene(), 105, 75, 5, 5, 1.0);
}

TEST_F(BoundScene, ClipToScene) {
    struct Case {
        QXIScene other;
        bool clipped;
        QXIScene result;
    } cases[] = {
        {{5, 5, 10, 10, 0.5}, true, {5, 5, 5, 5, 1.0}},  // own magnification kept
        {{10, 0, 5, 5, 1.0}, false, {0, 0, 10, 10, 1.0}},   // touches only: zero width
        {{10 - 1e-9, 0, 5, 5, 1.0}, false, {0, 0, 10, 10, 1.0}},
        {{10 - 1e-6, 0, 5, 5, 1.0}, true, {10 - 1e-6, 0, 1e-6, 5, 1.0}},
        {{20, 20, 5, 5, 1.0}, false, {0, 0, 10, 10, 1.0}},
    };
    for (const Case& c : cases) {
        QXIBoundScene bound(*image, QXIScene(0, 0, 10, 10, 1.0));
        EXPECT_EQ(c.clipped, bound.clipToScene(c.other)) << c.other.getX();
        const QXIScene& s = bound.getScene();
        EXPECT_NEAR(c.result.getX(), s.getX(), 1e-12);
        EXPECT_NEAR(c.result.getWidth(), s.getWidth(), 1e-12);
        EXPECT_NEAR(c.result.getHeight(), s.getHeight(), 1e-12);
        EXPECT_EQ(1.0, s.getMagnification());
    }
}

TEST_F(BoundScene, NaNNeverCountsAsInsideOrClips) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const QXIScene& s : {QXIScene(nan, 0, 10, 10, 1.0), QXIScene(0, 0, nan, 10, 1.0),
                              QXIScene(0, 0, 10, 10, nan)}) {
        QXIBoundScene bound(*image, s);
        EXPECT_FALSE(bound.isInsideImage());
        EXPECT_FALSE(bound.clipToImage());
        // The other scene's magnification plays no part in clipToScene.
        if (std::isnan(s.getMagnification())) continue;
        QXIBoundScene whole(*image);
        EXPECT_FALSE(whole.clipToScene(s));
        expectScene(whole.getScene(), 0, 0, 100, 80, 1.0);
    }
}

}  // namespace
