// TG3OutputConversion.h - the last step of a generation-3/4 decode: signed
// 32-bit rows out of the inverse wavelet transform become the samples of the
// caller's strip buffer, by each buffer band's data type. Integer types are
// clamped to the image's dynamic range and stored in their width; float types
// get the band's scale and offset. The typed loop is chosen once per band and
// row run, never per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "framework/QXStatusCode.h"

class QXISceneBuffer;
class TG3ImageInfo;

class TG3OutputConverter {
public:
    // The image's dynamic range (signed) and its per-band scale and offset
    // pairs (pairCount of each, copied; none for images without them, which
    // then convert floats with scale 1 and offset 0).
    TG3OutputConverter(int32_t minimum, int32_t maximum, const float* scales = nullptr,
                       const float* offsets = nullptr, uint32_t pairCount = 0);
    // The range and pairs of an image's information.
    explicit TG3OutputConverter(const TG3ImageInfo& info);

    // 0 when every band of the buffer has a data type that can be written;
    // 50001 (unsupported data type) otherwise. Meant for the start of a read.
    static QXStatusCode checkBuffer(const QXISceneBuffer& buffer);

    // For each band i of the buffer, writes buffer rows dstRow to dstRow+n-1,
    // columns 0 to width-1, from the rows sourceRows[i], sourceRows[i] +
    // sourceStride, ... of decoded band i. Floats use the scale and offset of
    // the image band that buffer band i holds. 0; 2009 when the rows or
    // columns fall outside the buffer or a source row is missing; 50001 for a
    // band whose data type cannot be written (nothing is written then).
    QXStatusCode convertRows(QXISceneBuffer& buffer, uint32_t n, uint32_t dstRow,
                             const int32_t* const* sourceRows, size_t sourceStride,
                             uint32_t width) const;

    // Row kernels: clamp to [minimum, maximum] and keep the low bits of the
    // destination type; or offset + scale * v in double precision, rounded
    // once to the destination type.
    template <class T>
    static void clampRow(const int32_t* src, T* dst, uint32_t width, int32_t minimum,
                         int32_t maximum) {
        for (uint32_t x = 0; x < width; ++x) {
            int32_t v = src[x];
            v = v < minimum ? minimum : v;
            v = v > maximum ? maximum : v;
            dst[x] = static_cast<T>(v);
        }
    }
    // A result beyond the float range (a file's scale can be anything)
    // becomes an infinity of its sign rather than an undefined conversion.
    template <class T>
    static void scaleRow(const int32_t* src, T* dst, uint32_t width, double scale, double offset) {
        for (uint32_t x = 0; x < width; ++x) {
            const double v = offset + scale * static_cast<double>(src[x]);
            if constexpr (sizeof(T) < sizeof(double)) {
                constexpr double kMax = std::numeric_limits<T>::max();
                if (v > kMax) {
                    dst[x] = std::numeric_limits<T>::infinity();
                    continue;
                }
                if (v < -kMax) {
                    dst[x] = -std::numeric_limits<T>::infinity();
                    continue;
                }
            }
            dst[x] = static_cast<T>(v);
        }
    }

private:
    int32_t minimum_;
    int32_t maximum_;
    std::vector<float> scales_;
    std::vector<float> offsets_;
};
