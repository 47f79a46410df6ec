// QXIMerge.h - the merge of a source scene buffer into a target buffer of the
// same scene: the merge modes and the per-pixel tests that decide whether a
// source pixel replaces the target pixel (alpha above a threshold, or a pixel
// that differs from its no-data pixel, weighed with a squared-distance
// tolerance), and the blend of one sample over another. The tests are
// templates over the sample type so that each (mode, type, source test,
// target test) combination gets its own inlined scanner.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "framework/QXIPixel.h"
#include "framework/QXStatusCode.h"

using QXIMergeMode = int32_t;

// The source replaces the target where the source has data.
inline constexpr QXIMergeMode QXI_MERGE_EXACT = 0;
// As exact, except where the source is within the tolerance of lacking data
// and the target clearly has data.
inline constexpr QXIMergeMode QXI_MERGE_TOLERANT = 1;
// Only the mask source's mask decides; alpha and no-data are not tested.
inline constexpr QXIMergeMode QXI_MERGE_MASK_ONLY = 2;

namespace qxmerge {

// Sample `column` of a plane row, whatever the plane's alignment.
template <class T>
inline T loadSample(const unsigned char* row, uint32_t column) {
    T v;
    std::memcpy(&v, row + size_t{column} * sizeof(T), sizeof(T));
    return v;
}

template <class T>
inline void storeSample(unsigned char* row, uint32_t column, T v) {
    std::memcpy(row + size_t{column} * sizeof(T), &v, sizeof(T));
}

}  // namespace qxmerge

// Alpha test on the last band: a pixel lacks data when its alpha is at or
// below the threshold; its measure is (alpha - threshold)^2.
template <class T>
class QXIAlphaDescriptor {
public:
    // threshold = (1 - w) x maximum + w x minimum, truncated toward zero for
    // integer types.
    QXIAlphaDescriptor(const QXIPixel& layout, T minimum, T maximum, double weight)
        : bandCount_(layout.getNumBands()),
          alphaIndex_(layout.getNumBands() > 0 ? static_cast<uint16_t>(layout.getNumBands() - 1) : 0),
          threshold_(static_cast<T>((1.0 - weight) * static_cast<double>(maximum) +
                                    weight * static_cast<double>(minimum))) {}

    uint16_t getNumBands() const { return bandCount_; }
    uint16_t getAlphaIndex() const { return alphaIndex_; }
    T getThreshold() const { return threshold_; }

    bool lacksData(const unsigned char* const* planes, uint32_t column) const {
        return qxmerge::loadSample<T>(planes[alphaIndex_], column) <= threshold_;
    }
    double measure(const unsigned char* const* planes, uint32_t column) const {
        const double d = static_cast<double>(qxmerge::loadSample<T>(planes[alphaIndex_], column)) -
                         static_cast<double>(threshold_);
        return d * d;
    }
    // The lack-of-data test over the first `columns` columns of a row, for scans.
    void rowLacksData(const unsigned char* const* planes, uint32_t columns, uint8_t* lacks) const {
        const unsigned char* alpha = planes[alphaIndex_];
        for (uint32_t c = 0; c < columns; ++c) lacks[c] = qxmerge::loadSample<T>(alpha, c) <= threshold_;
    }

private:
    uint16_t bandCount_;
    uint16_t alphaIndex_;
    T threshold_;
};

// No-data test: value i is the no-data pixel's value for the image band that
// buffer band i holds. The caller checks beforehand that the no-data pixel
// provides those bands in type T (QXIPixel::checkBandSelection).
template <class T>
class QXINoDataDescriptor {
public:
    // Throws QXUtilException(8) when the value array cannot be allocated.
    QXINoDataDescriptor(const QXIPixel& layout, const QXIPixel& noData)
        : count_(layout.getNumBands()) {
        if (count_ == 0) return;
        values_.reset(new (std::nothrow) T[count_]);
        if (!values_) throw QXUtilException(qxs::kOutOfMemory);
        for (uint16_t i = 0; i < count_; ++i) {
            std::memcpy(&values_[i],
                        noData.getSample(layout.getSample(i).getBandIndex()).getValueAddress(),
                        sizeof(T));
        }
    }

    uint16_t getNumBands() const { return count_; }

    // Every band equals its no-data value (an empty descriptor answers true).
    bool isNoData(const unsigned char* const* planes, uint32_t column) const {
        for (uint16_t i = 0; i < count_; ++i) {
            if (qxmerge::loadSample<T>(planes[i], column) != values_[i]) return false;
        }
        return true;
    }
    double squaredDistance(const unsigned char* const* planes, uint32_t column) const {
        double sum = 0.0;
        for (uint16_t i = 0; i < count_; ++i) {
            const double d = static_cast<double>(values_[i]) -
                             static_cast<double>(qxmerge::loadSample<T>(planes[i], column));
            sum += d * d;
        }
        return sum;
    }
    bool lacksData(const unsigned char* const* planes, uint32_t column) const {
        return isNoData(planes, column);
    }
    double measure(const unsigned char* const* planes, uint32_t column) const {
        return squaredDistance(planes, column);
    }
    // The no-data test over the first `columns` columns of a row, band after
    // band, so each pass runs over one contiguous plane row.
    void rowLacksData(const unsigned char* const* planes, uint32_t columns, uint8_t* lacks) const {
        std::memset(lacks, 1, columns);
        for (uint16_t i = 0; i < count_; ++i) {
            const unsigned char* row = planes[i];
            const T value = values_[i];
            for (uint32_t c = 0; c < columns; ++c) lacks[c] &= qxmerge::loadSample<T>(row, c) == value;
        }
    }

private:
    uint16_t count_;
    std::unique_ptr<T[]> values_;
};

// Whether a source pixel replaces a target pixel in the tolerant merge.
template <class SourceTest, class TargetTest>
class QXIPixelComparator {
public:
    QXIPixelComparator(const SourceTest& source, const TargetTest& target, double tolerance)
        : source_(source), target_(target), tolerance_(tolerance) {}

    // The source must have data; it then replaces a target that lacks data,
    // and otherwise wins when it is far from lacking data (measure above the
    // tolerance) or the target is close to lacking it (measure below).
    bool sourceReplacesTarget(const unsigned char* const* targetPlanes,
                              const unsigned char* const* sourcePlanes, uint32_t column) const {
        if (source_.lacksData(sourcePlanes, column)) return false;
        if (target_.lacksData(targetPlanes, column)) return true;
        if (source_.measure(sourcePlanes, column) > tolerance_) return true;
        return target_.measure(targetPlanes, column) < tolerance_;
    }

private:
    const SourceTest& source_;
    const TargetTest& target_;
    double tolerance_;
};

// The blend of one integer source sample S over a target sample D with the
// source, target and result alpha fractions a, b, c:
// o = (source premultiplied ? S : a x S) + (1 - a) x D x (target premultiplied ? 1 : b),
// clamped to [lower, upper] and truncated; then, for a target that is not
// premultiplied and c > 0.00392, D / c truncated (kept inside the type).
template <class T>
void blendSampleOver(T source, T& target, float a, float b, float c, bool sourcePremultiplied,
                     bool targetPremultiplied, T lower, T upper) {
    static_assert(std::numeric_limits<T>::is_integer, "integer samples only");
    double t = static_cast<double>(1.0f - a) * static_cast<double>(target);
    if (!targetPremultiplied) t *= static_cast<double>(b);
    const double o = t + (sourcePremultiplied ? static_cast<double>(source)
                                              : static_cast<double>(a) * static_cast<double>(source));
    if (o < static_cast<double>(lower)) {
        target = lower;
    } else if (o > static_cast<double>(upper)) {
        target = upper;
    } else {
        target = static_cast<T>(o);
    }
    if (!targetPremultiplied && c > 0.00392f) {
        // Unpremultiplying may leave the type's range (a negative minimum
        // divided by a small c); keep it inside instead of converting wildly.
        const double d = std::trunc(static_cast<double>(target) / static_cast<double>(c));
        constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double kHigh = static_cast<double>(std::numeric_limits<T>::max());
        target = static_cast<T>(d < kLow ? kLow : (d > kHigh ? kHigh : d));
    }
}
