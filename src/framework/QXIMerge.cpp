// QXIMerge.cpp - merging a source scene buffer into a target: the choice of
// per-pixel tests, the scan that turns them into a run mask (one instantiated
// loop per mode, sample type and pair of tests, so the column loop holds no
// dispatch), and the copy or alpha blend through that mask.
#include "framework/QXIMerge.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "framework/QXIRunMask.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"

namespace {

// The buffer has neither alpha nor a no-data pixel: no test.
struct NoTest {};

// Row start of every band of a buffer, advanced a row at a time.
class BandRows {
public:
    // `bands` of the buffer's bands; false when the tables cannot be allocated.
    bool init(const QXISceneBuffer& buffer, uint16_t bands) {
        count_ = bands;
        rows_.reset(new (std::nothrow) unsigned char*[bands > 0 ? bands : 1]);
        strides_.reset(new (std::nothrow) size_t[bands > 0 ? bands : 1]);
        if (!rows_ || !strides_) return false;
        for (uint16_t i = 0; i < bands; ++i) {
            rows_[i] = static_cast<unsigned char*>(buffer.getBandData(i));
            strides_[i] = size_t{buffer.getRowStride()} * buffer.getBandBytesPerSample(i);
        }
        return true;
    }
    unsigned char* const* rows() const { return rows_.get(); }
    unsigned char* row(uint16_t band) const { return rows_[band]; }
    void advance() {
        for (uint16_t i = 0; i < count_; ++i) rows_[i] += strides_[i];
    }

private:
    uint16_t count_ = 0;
    std::unique_ptr<unsigned char*[]> rows_;
    std::unique_ptr<size_t[]> strides_;
};

// Working rows of one scan, allocated once per merge.
struct ScanRows {
    bool init(uint32_t columns) {
        const size_t n = columns > 0 ? columns : 1;
        sourceLacks.reset(new (std::nothrow) uint8_t[n]);
        targetLacks.reset(new (std::nothrow) uint8_t[n]);
        return sourceLacks && targetLacks;
    }
    std::unique_ptr<uint8_t[]> sourceLacks;
    std::unique_ptr<uint8_t[]> targetLacks;
};

// Walks every row: `unselected` fills a row of flags, non-zero where the
// source does not replace the target, and the maximal stretches of zero
// flags become the row's runs.
template <class Unselected>
QXStatusCode scanRows(const QXISceneBuffer& target, const QXISceneBuffer& source, uint32_t columns,
                      uint32_t rows, QXIRunMask& mask, Unselected unselected) {
    if (columns > static_cast<uint32_t>(INT32_MAX)) return qxs::kIntegerOverflow;
    BandRows targetRows;
    BandRows sourceRows;
    ScanRows work;
    if (!targetRows.init(target, target.getNumBands()) ||
        !sourceRows.init(source, source.getNumBands()) || !work.init(columns)) {
        return qxs::kOutOfMemory;
    }
    QXIRunBuffer runs;
    const int32_t n = static_cast<int32_t>(columns);
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* flags = unselected(targetRows.rows(), sourceRows.rows(), columns, work);
        runs.reset();
        int32_t c = 0;
        while (c < n) {
            while (c < n && flags[c]) ++c;
            if (c == n) break;
            const int32_t start = c;
            while (c < n && !flags[c]) ++c;
            runs.appendRun(start, c - 1);
        }
        mask.setRow(r, runs.toRunList());
        targetRows.advance();
        sourceRows.advance();
    }
    return qxs::kSuccess;
}

// Calls f with the buffer's test: alpha on its last band when it has alpha,
// else no-data against `noData` when given, else NoTest. A test that would
// read samples of another type than T answers 50016 (or 50018 when the
// no-data pixel lacks a band) instead.
template <class Traits, class F>
QXStatusCode withTest(const QXISceneBuffer& buffer, const QXIPixel* noData, double weight, F&& f) {
    using T = typename Traits::type;
    const QXIPixel& layout = buffer.getPixelProps();
    if (layout.hasAlpha()) {
        const uint16_t bands = layout.getNumBands();
        if (bands == 0 || layout.getSample(static_cast<uint16_t>(bands - 1)).getDataType() != Traits::kType) {
            return qxs::kDataTypeMismatchImpedance;
        }
        const QXIAlphaDescriptor<T> test(layout, Traits::kMin, Traits::kMax, weight);
        return f(test);
    }
    if (noData != nullptr) {
        const QXStatusCode status = QXIPixel::checkBandSelection(layout, *noData);
        if (status != qxs::kSuccess) return status;
        const QXINoDataDescriptor<T> test(layout, *noData);
        return f(test);
    }
    return f(NoTest{});
}

template <class Traits>
QXStatusCode scanTyped(QXIMergeMode mode, double tolerance, double weight,
                       const QXISceneBuffer& target, const QXIPixel* targetNoData,
                       const QXISceneBuffer& source, const QXIPixel* sourceNoData, uint32_t columns,
                       uint32_t rows, QXIRunMask& mask) {
    return withTest<Traits>(source, sourceNoData, weight, [&](const auto& sourceTest) -> QXStatusCode {
        using SourceTest = std::decay_t<decltype(sourceTest)>;
        if constexpr (std::is_same_v<SourceTest, NoTest>) {
            return qxs::kBadParameter;
        } else {
            return withTest<Traits>(target, targetNoData, weight, [&](const auto& targetTest) -> QXStatusCode {
                using TargetTest = std::decay_t<decltype(targetTest)>;
                // The source lacks data: not selected (modes 0 and 1 alike).
                auto sourceLacksData = [&](unsigned char* const*, unsigned char* const* s, uint32_t n,
                                           ScanRows& work) -> const uint8_t* {
                    sourceTest.rowLacksData(s, n, work.sourceLacks.get());
                    return work.sourceLacks.get();
                };
                if constexpr (std::is_same_v<TargetTest, NoTest>) {
                    return scanRows(target, source, columns, rows, mask, sourceLacksData);
                } else {
                    if (mode == QXI_MERGE_EXACT) {
                        return scanRows(target, source, columns, rows, mask, sourceLacksData);
                    }
                    // QXIPixelComparator::sourceReplacesTarget, a row at a time.
                    const double limit = tolerance;
                    return scanRows(target, source, columns, rows, mask,
                                    [&](unsigned char* const* t, unsigned char* const* s, uint32_t n,
                                        ScanRows& work) -> const uint8_t* {
                                        uint8_t* sl = work.sourceLacks.get();
                                        uint8_t* tl = work.targetLacks.get();
                                        sourceTest.rowLacksData(s, n, sl);
                                        targetTest.rowLacksData(t, n, tl);
                                        // Measures only where both sides have data;
                                        // a vectorised pass first finds whether any does.
                                        uint8_t both = 0;
                                        for (uint32_t c = 0; c < n; ++c) both |= !(sl[c] | tl[c]);
                                        for (uint32_t c = 0; both && c < n; ++c) {
                                            if (sl[c] || tl[c]) continue;
                                            sl[c] = !(sourceTest.measure(s, c) > limit ||
                                                      targetTest.measure(t, c) < limit);
                                        }
                                        return sl;
                                    });
                }
            });
        }
    });
}

// The alpha of a sample as a fraction of the type's range, in single
// precision; floats are clamped to [0, 1].
template <class Traits>
float alphaFraction(typename Traits::type alpha) {
    if constexpr (Traits::kIsFloat) {
        const double a = static_cast<double>(alpha);
        return static_cast<float>(a < 0.0 ? 0.0 : (a > 1.0 ? 1.0 : a));
    } else {
        return static_cast<float>((static_cast<double>(alpha) - static_cast<double>(Traits::kMin)) /
                                  (static_cast<double>(Traits::kMax) - static_cast<double>(Traits::kMin)));
    }
}

template <class Traits>
typename Traits::type newAlphaValue(float ao) {
    using T = typename Traits::type;
    const double v = (1.0 - static_cast<double>(ao)) * static_cast<double>(Traits::kMin) +
                     static_cast<double>(ao) * static_cast<double>(Traits::kMax);
    if constexpr (Traits::kIsFloat) {
        return static_cast<T>(v);
    } else {
        const double lo = static_cast<double>(Traits::kMin);
        const double hi = static_cast<double>(Traits::kMax);
        return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
    }
}

template <class Traits>
void blendFloatSampleOver(typename Traits::type s, typename Traits::type& d, float as, float ad,
                          float ao, bool sourcePremultiplied, bool targetPremultiplied) {
    using T = typename Traits::type;
    double t = static_cast<double>(1.0f - as) * static_cast<double>(d);
    if (!targetPremultiplied) t *= static_cast<double>(ad);
    const double o = t + (sourcePremultiplied ? static_cast<double>(s)
                                              : static_cast<double>(as) * static_cast<double>(s));
    d = static_cast<T>(static_cast<float>(o));
    if (!targetPremultiplied && ao > 0.00392f) d = static_cast<T>(static_cast<double>(d) / ao);
}

// Composites the source over the target through the mask (every pixel
// without one).
template <class Traits>
QXStatusCode alphaBlend(QXISceneBuffer& target, const QXIRunMask* mask, const QXISceneBuffer& source) {
    using T = typename Traits::type;
    const QXIPixel& targetLayout = target.getPixelProps();
    const QXIPixel& sourceLayout = source.getPixelProps();
    const uint32_t columns = std::min(target.getNumColumns(), source.getNumColumns());
    const uint32_t rows = std::min(target.getNumRows(), source.getNumRows());
    if (columns > static_cast<uint32_t>(INT32_MAX)) return qxs::kIntegerOverflow;
    const uint16_t colorBands = targetLayout.getNumColorBands();
    const bool sourceAlpha = sourceLayout.hasAlpha() && sourceLayout.getNumBands() > 0;
    const bool targetAlpha = targetLayout.hasAlpha() && targetLayout.getNumBands() > 0;
    const uint16_t sourceAlphaBand = sourceAlpha ? static_cast<uint16_t>(sourceLayout.getNumBands() - 1) : 0;
    const uint16_t targetAlphaBand = targetAlpha ? static_cast<uint16_t>(targetLayout.getNumBands() - 1) : 0;
    // Alpha bands are read as the colour type; another width would overrun.
    if ((sourceAlpha && sourceLayout.getSample(sourceAlphaBand).getDataType() != Traits::kType) ||
        (targetAlpha && targetLayout.getSample(targetAlphaBand).getDataType() != Traits::kType)) {
        return qxs::kDataTypeMismatchImpedance;
    }
    const bool sourcePremultiplied = sourceAlpha && colorSpaceIsPremultiplied(sourceLayout.getColorSpace());
    // A target without alpha counts as weighted by a full alpha already.
    const bool targetPremultiplied = !targetAlpha || colorSpaceIsPremultiplied(targetLayout.getColorSpace());

    BandRows targetRows;
    BandRows sourceRows;
    if (!targetRows.init(target, target.getNumBands()) || !sourceRows.init(source, source.getNumBands())) {
        return qxs::kOutOfMemory;
    }
    const QXIRun whole{0, static_cast<int32_t>(columns) - 1};
    for (uint32_t r = 0; r < rows; ++r, targetRows.advance(), sourceRows.advance()) {
        const QXIRun* run = &whole;
        const QXIRun* end = &whole + 1;
        if (mask != nullptr) {
            const QXIRunList* list = mask->getRow(r);
            if (list == nullptr) continue;
            run = list->findRun(0);
            end = list->end();
        }
        const unsigned char* sourceAlphaRow = sourceAlpha ? sourceRows.row(sourceAlphaBand) : nullptr;
        unsigned char* targetAlphaRow = targetAlpha ? targetRows.row(targetAlphaBand) : nullptr;
        for (; run != end; ++run) {
            const int64_t first = std::max<int64_t>(run->first, 0);
            const int64_t last = std::min<int64_t>(run->last, int64_t{columns} - 1);
            for (int64_t col = first; col <= last; ++col) {
                const uint32_t c = static_cast<uint32_t>(col);
                const T sa = sourceAlphaRow ? qxmerge::loadSample<T>(sourceAlphaRow, c) : Traits::kMax;
                const T da = targetAlphaRow ? qxmerge::loadSample<T>(targetAlphaRow, c) : Traits::kMax;
                const float as = alphaFraction<Traits>(sa);
                const float ad = alphaFraction<Traits>(da);
                const float ao = as + (1.0f - as) * ad;
                const T newAlpha = newAlphaValue<Traits>(ao);
                for (uint16_t b = 0; b < colorBands; ++b) {
                    const T s = qxmerge::loadSample<T>(sourceRows.row(b), c);
                    T d = qxmerge::loadSample<T>(targetRows.row(b), c);
                    if constexpr (Traits::kIsFloat) {
                        blendFloatSampleOver<Traits>(s, d, as, ad, ao, sourcePremultiplied,
                                                     targetPremultiplied);
                    } else {
                        blendSampleOver<T>(s, d, as, ad, ao, sourcePremultiplied, targetPremultiplied,
                                           Traits::kMin, newAlpha);
                    }
                    qxmerge::storeSample<T>(targetRows.row(b), c, d);
                }
                if (targetAlphaRow) qxmerge::storeSample<T>(targetAlphaRow, c, newAlpha);
            }
        }
    }
    return qxs::kSuccess;
}

}  // namespace

QXStatusCode QXISceneBuffer::buildMergeMask(QXIMergeMode mode, double magnification,
                                            double tolerance, bool blend,
                                            const QXISceneBuffer& target,
                                            const QXIPixel* targetNoData,
                                            const QXISceneBuffer& source,
                                            const QXIPixel* sourceNoData, QXIRunMask& mask) {
    const bool modeScans = mode == QXI_MERGE_EXACT || mode == QXI_MERGE_TOLERANT;
    if (!source.getPixelProps().hasAlpha() && sourceNoData == nullptr && modeScans) {
        return qxs::kBadParameter;
    }
    const uint32_t columns = std::min(target.getNumColumns(), source.getNumColumns());
    const uint32_t rows = std::min(target.getNumRows(), source.getNumRows());
    QXStatusCode status = mask.resize(rows);
    if (status != qxs::kSuccess) return status;

    // Lower magnifications average more, so they tolerate more: 1x at 1.0 and
    // above, up to 4x as the magnification falls toward 0.
    double squaredTolerance =
        tolerance * std::sqrt(1.0666666666666667 / (std::min(magnification, 1.0) + 0.06666666666666667));
    status = target.getPixelProps().checkCompatibleIgnoringAlpha(source.getPixelProps());
    if (status != qxs::kSuccess) return status;
    squaredTolerance *= std::min(target.getNumBands(), source.getNumBands());
    const double weight = blend ? 1.0 : 0.5;

    if (!modeScans) return qxs::kBadParameter;
    try {
        switch (target.getPixelProps().getDataType()) {
            case QXI_DATATYPE_UINT8:
                return scanTyped<QXIDataTypeTraits<QXI_DATATYPE_UINT8>>(
                    mode, squaredTolerance, weight, target, targetNoData, source, sourceNoData, columns, rows, mask);
            case QXI_DATATYPE_SINT8:
                return scanTyped<QXIDataTypeTraits<QXI_DATATYPE_SINT8>>(
                    mode, squaredTolerance, weight, target, targetNoData, source, sourceNoData, columns, rows, mask);
            case QXI_DATATYPE_UINT16:
                return scanTyped<QXIDataTypeTraits<QXI_DATATYPE_UINT16>>(
                    mode, squaredTolerance, weight, target, targetNoData, source, sourceNoData, columns, rows, mask);
            case QXI_DATATYPE_SINT16:
                return scanTyped<QXIDataTypeTraits<QXI_DATATYPE_SINT16>>(
                    mode, squaredTolerance, weight, target, targetNoData, source, sourceNoData, columns, rows, mask);
            case QXI_DATATYPE_FLOAT32:
                return scanTyped<QXIDataTypeTraits<QXI_DATATYPE_FLOAT32>>(
                    mode, squaredTolerance, weight, target, targetNoData, source, sourceNoData, columns, rows, mask);
            default:
                return qxs::kBadParameter;
        }
    } catch (const QXUtilException& e) {
        mask.clear();
        return e.code;
    }
}

QXStatusCode QXISceneBuffer::mergeThroughMask(const QXIRunMask* mask, const QXISceneBuffer& source,
                                              bool blend) {
    QXStatusCode status = layout_.checkCompatibleIgnoringAlpha(source.layout_);
    if (status != qxs::kSuccess) return status;
    if ((!layout_.hasAlpha() && !source.layout_.hasAlpha()) || !blend) {
        const uint16_t bands = std::min(bandCount_, source.bandCount_);
        for (uint16_t i = 0; i < bands; ++i) {
            status = copyBand(i, source, i, mask);
            if (status != qxs::kSuccess) return status;
        }
        return qxs::kSuccess;
    }
    status = qxs::kUnsupportedDataType;
    dispatchDataType(source.layout_.getDataType(), [&](auto traits) {
        status = alphaBlend<decltype(traits)>(*this, mask, source);
    });
    return status;
}

QXStatusCode QXISceneBuffer::mergeWithMask(QXIMergeMode mode, const QXISceneBuffer& source,
                                           const QXIPixel* sourceNoData,
                                           const QXIPixel* targetNoData,
                                           QXIMaskSource* maskSource, const QXIScene& scene,
                                           double tolerance, bool blend) {
    QXStatusCode status = layout_.checkCompatibleIgnoringAlpha(source.layout_);
    if (status != qxs::kSuccess) return status;
    QXIRunMask sourceMask;
    if (maskSource != nullptr) {
        status = maskSource->buildMask(scene, sourceMask);
        if (status != qxs::kSuccess) return status;
    }
    const QXIRunMask* used = maskSource != nullptr ? &sourceMask : nullptr;
    QXIRunMask mergeMask;
    QXIRunMask combined;
    if (source.layout_.hasAlpha() || sourceNoData != nullptr) {
        if (mode == QXI_MERGE_EXACT || mode == QXI_MERGE_TOLERANT) {
            status = buildMergeMask(mode, scene.getMagnification(), tolerance, blend, *this,
                                    targetNoData, source, sourceNoData, mergeMask);
            if (status != qxs::kSuccess) return status;
            if (maskSource != nullptr) {
                status = combined.intersect(sourceMask, mergeMask);
                if (status != qxs::kSuccess) return status;
                used = &combined;
            } else {
                used = &mergeMask;
            }
        } else if (mode != QXI_MERGE_MASK_ONLY) {
            return qxs::kInvalidArgument;
        }
    }
    return mergeThroughMask(used, source, blend);
}

QXStatusCode QXISceneBuffer::merge(QXIMergeMode mode, const QXISceneBuffer& source,
                                   const QXIPixel* sourceNoData, const QXIPixel* targetNoData,
                                   double magnification, double tolerance, bool blend) {
    const QXIScene scene(0.0, 0.0, source.getNumColumns(), source.getNumRows(), magnification);
    return mergeWithMask(mode, source, sourceNoData, targetNoData, nullptr, scene, tolerance, blend);
}
