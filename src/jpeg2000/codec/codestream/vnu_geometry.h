// vnu_geometry.h - points and rectangles on the JPEG 2000 canvas, vertical
// coordinate first as the size marker orders them. Their clipping works in
// 64 bits (with the code-stream's geometry arithmetic, in vnu_codestream.cpp)
// so that no header value can overflow it.
#pragma once

#include <cstdint>

// Vertical first, as in SIZ.
struct vnu_point {
    int32_t y = 0;
    int32_t x = 0;
    vnu_point() = default;
    vnu_point(int32_t y_, int32_t x_) : y(y_), x(x_) {}
    bool operator==(const vnu_point&) const = default;
};

// Covers pos up to, not including, pos + size in each direction.
struct vnu_rect {
    vnu_point pos;
    vnu_point size;
    vnu_rect() = default;
    vnu_rect(int32_t y, int32_t x, int32_t h, int32_t w) : pos(y, x), size(h, w) {}
    bool operator==(const vnu_rect&) const = default;
    // These two are defined in codestream/vnu_codestream.cpp.
    // Becomes the common part (sizes never negative); returns a copy.
    vnu_rect intersect(const vnu_rect& other);
    // Both non-empty and overlapping; rectangles that only touch do not.
    bool intersects(const vnu_rect& other) const;
};
