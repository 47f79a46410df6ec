// QXIScene.h - a scene: a rectangle of fractional position and size in the
// pixel grid of one magnification, and its integer views. Both ends of each
// axis are rounded separately with r(v) = floor(v + 0.5) (halves go up, also
// for negative values), so a count is r(x + width) - r(x), never r(width).
#pragma once

#include <cstdint>

#include "framework/QXStatusCode.h"

// First and last column and row, all inclusive.
struct QXIPixelRect {
    int32_t firstColumn = 0;
    int32_t firstRow = 0;
    int32_t lastColumn = -1;
    int32_t lastRow = -1;
};

class QXIScene {
public:
    // (0, 0, 0, 0, -1.0): magnification -1.0 marks the absence of a scene.
    QXIScene() = default;
    QXIScene(double x, double y, double width, double height, double magnification);
    QXIScene(const QXIPixelRect& rect, double magnification);

    double getX() const { return x_; }
    double getY() const { return y_; }
    double getWidth() const { return width_; }
    double getHeight() const { return height_; }
    double getMagnification() const { return magnification_; }
    double getRight() const { return x_ + width_; }
    double getBottom() const { return y_ + height_; }

    // Integer views. A value that is not finite or whose rounding leaves the
    // int32 range is clamped (NaN reads as 0) so that no conversion is
    // undefined; checkIntegerViews tells the caller beforehand.
    int32_t getFirstColumn() const;
    int32_t getFirstRow() const;
    int32_t getColumnCount() const;
    int32_t getRowCount() const;
    int32_t getLastColumn() const;
    int32_t getLastRow() const;
    QXIPixelRect toPixelRect() const;

    // 50013 when a field is NaN or infinite, or when a rounded end, count or
    // last index does not fit int32; 0 otherwise.
    QXStatusCode checkIntegerViews() const;

    // r(v) = floor(v + 0.5) clamped into int32 (NaN -> 0).
    static int32_t roundCoordinate(double v);

private:
    double x_ = 0.0;
    double y_ = 0.0;
    double width_ = 0.0;
    double height_ = 0.0;
    double magnification_ = -1.0;
};
