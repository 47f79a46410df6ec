// TG2Array2D.h - Array2D, the plane container of every generation-2 tree
// node: one zero-initialised plane of width x height values per band, rows
// stride values apart. Allocation failure throws QXUtilException 9014.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "framework/QXStatusCode.h"

template <class T>
class Array2D {
public:
    Array2D() = default;
    Array2D(const Array2D&) = delete;
    Array2D& operator=(const Array2D&) = delete;
    virtual ~Array2D() = default;

    // Planes of the given size, every value 0 (existing planes of the same
    // size are cleared in place).
    void allocate(uint32_t bands, int64_t width, int64_t height) {
        if (width < 0 || height < 0) throw QXUtilException(qxs::kTG2MemAlloc);
        const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        if (count > SIZE_MAX / sizeof(T)) throw QXUtilException(qxs::kTG2MemAlloc);
        if (hasPlanes() && bands == m_bands && width == m_width && height == m_height) {
            for (auto& plane : m_planes)
                for (size_t i = 0; i < count; ++i) plane[i] = T();
            return;
        }
        std::vector<std::unique_ptr<T[]>> planes(bands);
        for (auto& plane : planes) {
            plane.reset(new (std::nothrow) T[count == 0 ? 1 : count]());
            if (!plane) throw QXUtilException(qxs::kTG2MemAlloc);
        }
        m_planes = std::move(planes);
        m_bands = bands;
        m_width = width;
        m_height = height;
    }
    void releasePlanes() {
        m_planes.clear();
        m_bands = 0;
        m_width = m_height = 0;
    }

    bool hasPlanes() const { return !m_planes.empty(); }
    uint32_t getNumBands() const { return m_bands; }
    int64_t getWidth() const { return m_width; }
    int64_t getHeight() const { return m_height; }
    size_t getStride() const { return static_cast<size_t>(m_width); }
    T* plane(uint32_t band) { return m_planes[band].get(); }
    const T* plane(uint32_t band) const { return m_planes[band].get(); }
    T* row(uint32_t band, int64_t r) { return plane(band) + static_cast<size_t>(r) * getStride(); }
    const T* row(uint32_t band, int64_t r) const {
        return plane(band) + static_cast<size_t>(r) * getStride();
    }

private:
    std::vector<std::unique_ptr<T[]>> m_planes;
    uint32_t m_bands = 0;
    int64_t m_width = 0;
    int64_t m_height = 0;
};
