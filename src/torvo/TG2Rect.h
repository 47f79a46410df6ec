// TG2Rect.h - an inclusive integer rectangle of the generation-2 decoder
// (coefficient regions, tiles, blocks, strips). The empty rectangle is
// 0, 1, -1, 0; widths are 64-bit so that no extent overflows.
#pragma once

#include <algorithm>
#include <cstdint>

struct TG2Rect {
    int32_t x0 = 0;
    int32_t y0 = 1;
    int32_t x1 = -1;
    int32_t y1 = 0;

    bool isEmpty() const { return x1 < x0 || y1 < y0; }
    int64_t width() const { return isEmpty() ? 0 : int64_t{x1} - x0 + 1; }
    int64_t height() const { return isEmpty() ? 0 : int64_t{y1} - y0 + 1; }
    bool overlaps(const TG2Rect& o) const {
        return !isEmpty() && !o.isEmpty() && x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
    }
    bool contains(const TG2Rect& o) const {
        return !o.isEmpty() && o.x0 >= x0 && o.x1 <= x1 && o.y0 >= y0 && o.y1 <= y1;
    }
    bool operator==(const TG2Rect& o) const {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
    // The common part, or the empty rectangle.
    static TG2Rect intersect(const TG2Rect& a, const TG2Rect& b) {
        if (!a.overlaps(b)) return TG2Rect();
        return TG2Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                       std::min(a.y1, b.y1)};
    }
};
