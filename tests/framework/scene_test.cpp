// Scenes: r(v) = floor(v + 0.5) applied to each end separately, the default
// scene, pixel-rectangle round trips, and scenes whose doubles are not finite
// or whose rounded ends leave the int32 range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/QXIScene.h"

namespace {

struct AxisCase {
    double x;
    double width;
    int32_t first;
    int32_t count;
    int32_t last;
};

class SceneAxis : public ::testing::TestWithParam<AxisCase> {};

TEST_P(SceneAxis, ColumnsAndRowsRoundEachEnd) {
    const AxisCase& c = GetParam();
    const QXIScene columns(c.x, 0.0, c.width, 1.0, 1.0);
    EXPECT_EQ(columns.getFirstColumn(), c.first);
    EXPECT_EQ(columns.getColumnCount(), c.count);
    EXPECT_EQ(columns.getLastColumn(), c.last);
    const QXIScene rows(0.0, c.x, 1.0, c.width, 1.0);
    EXPECT_EQ(rows.getFirstRow(), c.first);
    EXPECT_EQ(rows.getRowCount(), c.count);
    EXPECT_EQ(rows.getLastRow(), c.last);
    const QXIPixelRect rect = columns.toPixelRect();
    EXPECT_EQ(rect.firstColumn, c.first);
    EXPECT_EQ(rect.lastColumn, c.last);
    EXPECT_EQ(columns.checkIntegerViews(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Scene, SceneAxis,
    ::testing::Values(AxisCase{0.4, 10, 0, 10, 9}, AxisCase{0.5, 10, 1, 10, 10},
                      AxisCase{0.2, 0.6, 0, 1, 0},   // r(0.8) = 1
                      AxisCase{2.6, 0.3, 3, 0, 2},   // r(2.9) - r(2.6) = 0
                      AxisCase{-0.6, 1, -1, 1, -1},
                      AxisCase{0.3, 10.4, 0, 11, 10},  // r(10.7) - r(0.3)
                      // Halves go up, also below zero, unlike std::round.
                      AxisCase{-0.5, 1, 0, 1, 0}, AxisCase{-2.5, 2, -2, 2, -1},
                      AxisCase{1.5, 1, 2, 1, 2},
                      // 0.49999999999999994 + 0.5 rounds to 1.0 in double.
                      AxisCase{0.49999999999999994, 1, 1, 1, 1},
                      // The count is never r(width): r(1.0) - r(0.6) = 0 though r(0.4) = 0, and
                      // r(1.6) - r(0.6) = 1 though r(1.0) = 1.
                      AxisCase{0.6, 0.4, 1, 0, 0}, AxisCase{0.6, 1.0, 1, 1, 1},
                      AxisCase{0.4, 0.6, 0, 1, 0}, AxisCase{5, -3, 5, -3, 1},
                      AxisCase{2147483646.0, 1.0, 2147483646, 1, 2147483646}));

TEST(Scene, DefaultScene) {
    const QXIScene s;
    EXPECT_EQ(s.getColumnCount(), 0);
    EXPECT_EQ(s.getRowCount(), 0);
    EXPECT_EQ(s.getLastColumn(), -1);
    EXPECT_EQ(s.getLastRow(), -1);
    EXPECT_EQ(s.getMagnification(), -1.0);
    EXPECT_EQ(s.getRight(), 0.0);
}

TEST(Scene, PixelRectRoundTrip) {
    const QXIScene one(QXIPixelRect{3, 4, 3, 4}, 0.5);
    EXPECT_EQ(one.getX(), 3.0);
    EXPECT_EQ(one.getY(), 4.0);
    EXPECT_EQ(one.getWidth(), 1.0);
    EXPECT_EQ(one.getHeight(), 1.0);
    EXPECT_EQ(one.getMagnification(), 0.5);
    const QXIPixelRect back = one.toPixelRect();
    EXPECT_EQ(back.firstColumn, 3);
    EXPECT_EQ(back.firstRow, 4);
    EXPECT_EQ(back.lastColumn, 3);
    EXPECT_EQ(back.lastRow, 4);

    // last - first + 1 of the whole int32 range does not fit int32.
    const QXIScene whole(QXIPixelRect{INT32_MIN, 0, INT32_MAX, 0}, 1.0);
    EXPECT_EQ(whole.getWidth(), 4294967296.0);
}

struct BadCase {
    const char* name;
    QXIScene scene;
};

class BadScene : public ::testing::TestWithParam<BadCase> {};

// A scene whose integer views cannot be formed answers the scene status, and
// the views themselves stay defined (clamped) instead of converting NaN or
// huge doubles to int32.
TEST_P(BadScene, AnswersTheSceneStatusAndClampsTheViews) {
    const QXIScene& s = GetParam().scene;
    EXPECT_EQ(s.checkIntegerViews(), 50013);
    const QXIPixelRect r = s.toPixelRect();
    (void)r;
    (void)s.getColumnCount();
    (void)s.getRowCount();
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
INSTANTIATE_TEST_SUITE_P(
    Scene, BadScene,
    ::testing::Values(BadCase{"NaNX", QXIScene(kNaN, 0, 1, 1, 1)}, BadCase{"NaNHeight", QXIScene(0, 0, 1, kNaN, 1)},
                      BadCase{"InfWidth", QXIScene(0, 0, kInf, 1, 1)},
                      BadCase{"MinusInfY", QXIScene(0, -kInf, 1, 1, 1)},
                      BadCase{"NaNMagnification", QXIScene(0, 0, 1, 1, kNaN)},
                      BadCase{"EndBeyondInt32", QXIScene(2147483647.0, 0, 1, 1, 1)},
                      BadCase{"FirstBeyondInt32", QXIScene(-2147483649.0, 0, 1, 1, 1)},
                      BadCase{"CountBeyondInt32", QXIScene(-2e9, 0, 4e9, 1, 1)},
                      BadCase{"Huge", QXIScene(1e300, 1e300, 1e300, 1e300, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scene, ClampedViewsOfBadScenes) {
    EXPECT_EQ(QXIScene(kNaN, 0, 1, 1, 1).getFirstColumn(), 0);
    EXPECT_EQ(QXIScene(1e300, 0, 1, 1, 1).getFirstColumn(), INT32_MAX);
    EXPECT_EQ(QXIScene(-1e300, 0, 1, 1, 1).getFirstColumn(), INT32_MIN);
    EXPECT_EQ(QXIScene(-2e9, 0, 4e9, 1, 1).getColumnCount(), INT32_MAX);
    EXPECT_EQ(QXIScene(0, 0, kInf, 1, 1).getLastColumn(), INT32_MAX - 1);
    EXPECT_EQ(QXIScene::roundCoordinate(-2147483648.4), INT32_MIN);
}

}  // namespace
