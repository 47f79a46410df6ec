// TG3OutputConversion.cpp - band by band conversion of transform output rows
// into a strip buffer. Every sample type is written: the 32-bit integer and
// 64-bit float types are converted like their narrower kin rather than left
// untouched while the read reports success.
#include "torvo/TG3OutputConversion.h"

#include <algorithm>
#include <type_traits>

#include "framework/QXIDataType.h"
#include "framework/QXISceneBuffer.h"
#include "torvo/TG3ClampRow.h"
#include "torvo/TG3ImageInfo.h"

TG3OutputConverter::TG3OutputConverter(int32_t minimum, int32_t maximum, const float* scales,
                                       const float* offsets, uint32_t pairCount)
    : minimum_(minimum), maximum_(maximum) {
    if (scales && offsets && pairCount > 0) {
        scales_.assign(scales, scales + pairCount);
        offsets_.assign(offsets, offsets + pairCount);
    }
}

TG3OutputConverter::TG3OutputConverter(const TG3ImageInfo& info)
    : TG3OutputConverter(info.rangeMin, info.rangeMax, info.scale.data(), info.offset.data(),
                         info.hasScaleOffset()
                             ? static_cast<uint32_t>(std::min(info.scale.size(), info.offset.size()))
                             : 0) {}

QXStatusCode TG3OutputConverter::checkBuffer(const QXISceneBuffer& buffer) {
    const QXIPixel& layout = buffer.getPixelProps();
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i)
        if (!isValidDataType(layout.getSample(i).getDataType())) return qxs::kUnsupportedDataType;
    return qxs::kSuccess;
}

QXStatusCode TG3OutputConverter::convertRows(QXISceneBuffer& buffer, uint32_t n, uint32_t dstRow,
                                             const int32_t* const* sourceRows,
                                             size_t sourceStride, uint32_t width) const {
    if (n == 0) return qxs::kSuccess;
    if (!sourceRows || width > buffer.getNumColumns() || dstRow > buffer.getNumRows() ||
        n > buffer.getNumRows() - dstRow)
        return qxs::kTorvoBadArgument;
    const QXStatusCode check = checkBuffer(buffer);
    if (check != qxs::kSuccess) return check;
    const QXIPixel& layout = buffer.getPixelProps();
    const size_t dstStride = buffer.getRowStride();
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i)
        if (!sourceRows[i]) return qxs::kTorvoBadArgument;

    for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
        const uint16_t imageBand = layout.getSample(i).getBandIndex();
        const bool hasPair = imageBand < scales_.size();
        const double scale = hasPair ? scales_[imageBand] : 1.0;
        const double offset = hasPair ? offsets_[imageBand] : 0.0;
        const int32_t* src = sourceRows[i];
        dispatchDataType(layout.getSample(i).getDataType(), [&](auto traits) {
            using T = typename decltype(traits)::type;
            T* dst = static_cast<T*>(buffer.getBandData(i)) + size_t{dstRow} * dstStride;
            for (uint32_t k = 0; k < n; ++k, dst += dstStride, src += sourceStride) {
                if constexpr (std::is_floating_point_v<T>)
                    scaleRow(src, dst, width, scale, offset);
                else
                    tg3ClampRow(src, dst, width, minimum_, maximum_);
            }
        });
    }
    return qxs::kSuccess;
}
