// QXIScene.cpp - rounding of scene coordinates to pixel indices and counts.
#include "framework/QXIScene.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;

// floor(v + 0.5) in double; NaN stays NaN, infinities stay infinite.
double roundHalfUp(double v) { return std::floor(v + 0.5); }

bool fitsInt32(double v) { return v >= kInt32Min && v <= kInt32Max; }

int32_t clampToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= kInt32Min) return std::numeric_limits<int32_t>::min();
    if (v >= kInt32Max) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int32_t clampToInt32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

}  // namespace

QXIScene::QXIScene(double x, double y, double width, double height, double magnification)
    : x_(x), y_(y), width_(width), height_(height), magnification_(magnification) {}

QXIScene::QXIScene(const QXIPixelRect& rect, double magnification)
    : x_(rect.firstColumn),
      y_(rect.firstRow),
      // In 64 bits: last - first + 1 of extreme int32 values does not fit 32.
      width_(static_cast<double>(int64_t{rect.lastColumn} - rect.firstColumn + 1)),
      height_(static_cast<double>(int64_t{rect.lastRow} - rect.firstRow + 1)),
      magnification_(magnification) {}

int32_t QXIScene::roundCoordinate(double v) { return clampToInt32(roundHalfUp(v)); }

int32_t QXIScene::getFirstColumn() const { return roundCoordinate(x_); }
int32_t QXIScene::getFirstRow() const { return roundCoordinate(y_); }

int32_t QXIScene::getColumnCount() const {
    return clampToInt32(int64_t{roundCoordinate(x_ + width_)} - roundCoordinate(x_));
}

int32_t QXIScene::getRowCount() const {
    return clampToInt32(int64_t{roundCoordinate(y_ + height_)} - roundCoordinate(y_));
}

int32_t QXIScene::getLastColumn() const {
    return clampToInt32(int64_t{roundCoordinate(x_ + width_)} - 1);
}

int32_t QXIScene::getLastRow() const {
    return clampToInt32(int64_t{roundCoordinate(y_ + height_)} - 1);
}

QXIPixelRect QXIScene::toPixelRect() const {
    return QXIPixelRect{getFirstColumn(), getFirstRow(), getLastColumn(), getLastRow()};
}

QXStatusCode QXIScene::checkIntegerViews() const {
    if (!std::isfinite(x_) || !std::isfinite(y_) || !std::isfinite(width_) ||
        !std::isfinite(height_) || !std::isfinite(magnification_)) {
        return qxs::kInvalidScene;
    }
    const double first[2] = {roundHalfUp(x_), roundHalfUp(y_)};
    const double end[2] = {roundHalfUp(x_ + width_), roundHalfUp(y_ + height_)};
    for (int axis = 0; axis < 2; ++axis) {
        // end - 1 is the last index, end - first the count; both must fit.
        if (!fitsInt32(first[axis]) || !fitsInt32(end[axis]) || !fitsInt32(end[axis] - 1.0) ||
            !fitsInt32(end[axis] - first[axis])) {
            return qxs::kInvalidScene;
        }
    }
    return qxs::kSuccess;
}
