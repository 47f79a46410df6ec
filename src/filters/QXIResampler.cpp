// QXIResampler.cpp - argument checks, the row table that hides the source's
// edges and buffer boundaries from the kernels, the per-call column tables,
// and the three kernels instantiated for the eight sample types.
#include "filters/QXIResampler.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "framework/QXIImage.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"

namespace {

template <class T>
inline T load(const unsigned char* row, int32_t column) {
    T v;
    std::memcpy(&v, row + static_cast<size_t>(column) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
inline void store(unsigned char* row, uint32_t column, T v) {
    std::memcpy(row + static_cast<size_t>(column) * sizeof(T), &v, sizeof(T));
}

// Integer types keep the low bits of the value truncated toward zero (through
// 64 bits); floats round to their precision. Callers pass finite values in
// the type's range (bilinear results lie between their inputs, bicubic ones
// are clamped), so no conversion is out of range.
template <class T>
inline T toSample(double v) {
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<int64_t>(v));
    else
        return static_cast<T>(v);
}

template <class T>
std::unique_ptr<T[]> allocateArray(uint64_t count) {
    if (count == 0 || count > std::numeric_limits<size_t>::max() / sizeof(T))
        throw QXUtilException(qxs::kOutOfMemory);
    std::unique_ptr<T[]> p(new (std::nothrow) T[static_cast<size_t>(count)]);
    if (!p) throw QXUtilException(qxs::kOutOfMemory);
    return p;
}

bool boxInside(const QXIPixelRect& box, uint64_t columns, uint64_t rows) {
    return box.firstColumn >= 0 && box.firstRow >= 0 && box.firstColumn <= box.lastColumn &&
           box.firstRow <= box.lastRow && static_cast<uint64_t>(box.lastColumn) < columns &&
           static_cast<uint64_t>(box.lastRow) < rows;
}

QXStatusCode checkBands(const QXISceneBuffer& destination, const QXISceneBuffer& source,
                        QXIDataType type) {
    if (source.getNumBands() < destination.getNumBands()) return qxs::kBandCountMismatch;
    for (uint16_t b = 0; b < destination.getNumBands(); ++b) {
        if (destination.getPixelProps().getSample(b).getDataType() != type ||
            source.getPixelProps().getSample(b).getDataType() != type)
            return qxs::kDataTypeMismatchImpedance;
    }
    return qxs::kSuccess;
}

}  // namespace

// ---------------------------------------------------------------------------
// QXIResampler

QXIResampler::QXIResampler(QXIDataType type, int32_t leadingMargin, int32_t trailingMargin)
    : m_dataType(type), m_leadingMargin(leadingMargin), m_trailingMargin(trailingMargin) {}

QXIResampler::~QXIResampler() = default;

std::unique_ptr<QXIResampler> QXIResampler::create(QXIDataType type, QXIResamplerKind kind) {
    if (kind < QXI_RESAMPLER_NEAREST_NEIGHBOR || kind > QXI_RESAMPLER_BICUBIC) return nullptr;
    std::unique_ptr<QXIResampler> made;
    dispatchDataType(type, [&](auto traits) {
        using T = typename decltype(traits)::type;
        switch (kind) {
            case QXI_RESAMPLER_NEAREST_NEIGHBOR:
                made.reset(new (std::nothrow) NearestNeighbor<T>(type));
                break;
            case QXI_RESAMPLER_BILINEAR:
                made.reset(new (std::nothrow) BiLinear<T>(type));
                break;
            case QXI_RESAMPLER_BICUBIC:
                // The bounds are the type's lowest and highest finite values.
                made.reset(new (std::nothrow) BiCubic<T>(
                    type, static_cast<double>(std::numeric_limits<T>::lowest()),
                    static_cast<double>(std::numeric_limits<T>::max())));
                break;
        }
    });
    return made;
}

QXStatusCode QXIResampler::getSourceScene(QXIScene& out, const QXIImage& source,
                                          const QXIScene& scene) const {
    if (scene.checkIntegerViews() != qxs::kSuccess) return qxs::kInvalidScene;
    const double m = scene.getMagnification();
    uint32_t width = 0;
    uint32_t height = 0;
    const QXStatusCode status = source.getDimsAtMag(m, width, height);
    if (status != qxs::kSuccess) return status;
    double firstColumn = std::floor(scene.getX() + m_leadingMargin);
    double firstRow = std::floor(scene.getY() + m_leadingMargin);
    double endColumn = std::ceil(scene.getRight() + m_trailingMargin);
    double endRow = std::ceil(scene.getBottom() + m_trailingMargin);
    if (firstColumn < 0.0) firstColumn = 0.0;
    if (firstRow < 0.0) firstRow = 0.0;
    if (endColumn > width) endColumn = width;
    if (endRow > height) endRow = height;
    // A scene beyond the source gives an empty scene, never a negative one.
    if (endColumn < firstColumn) endColumn = firstColumn;
    if (endRow < firstRow) endRow = firstRow;
    out = QXIScene(firstColumn, firstRow, endColumn - firstColumn, endRow - firstRow, m);
    return qxs::kSuccess;
}

void QXIResampler::beginRows(const QXIPixelRect& destinationBox, const QXIPixelRect& sourceBox,
                             double xStart, double yStart, double xStep, double yStep) {
    if (destinationBox.firstColumn > destinationBox.lastColumn ||
        destinationBox.firstRow > destinationBox.lastRow ||
        sourceBox.firstColumn > sourceBox.lastColumn || sourceBox.firstRow > sourceBox.lastRow ||
        !std::isfinite(xStart) || !std::isfinite(yStart) || !std::isfinite(xStep) ||
        !std::isfinite(yStep))
        throw QXUtilException(qxs::kInvalidArgument);

    const int64_t outputWidth =
        int64_t{destinationBox.lastColumn} - destinationBox.firstColumn + 1;
    const int64_t sourceWidth = int64_t{sourceBox.lastColumn} - sourceBox.firstColumn + 1;
    if (sourceWidth > std::numeric_limits<int32_t>::max()) throw QXUtilException(qxs::kInvalidArgument);
    const int64_t tableSize =
        int64_t{m_trailingMargin} + sourceBox.lastRow - m_leadingMargin - sourceBox.firstRow + 3;
    const int32_t taps = m_trailingMargin - m_leadingMargin + 1;

    m_rowTable = allocateArray<const unsigned char*>(static_cast<uint64_t>(tableSize));
    m_taps = allocateArray<int32_t>(static_cast<uint64_t>(outputWidth) * taps);
    m_fractions = allocateArray<double>(static_cast<uint64_t>(outputWidth));
    m_tableSize = static_cast<size_t>(tableSize);
    m_tableBase = sourceBox.firstRow + m_leadingMargin - 1;
    m_firstRow = sourceBox.firstRow;
    m_lastRow = sourceBox.lastRow;
    m_outputWidth = static_cast<uint32_t>(outputWidth);
    m_sourceWidth = static_cast<int32_t>(sourceWidth);
    m_xStart = xStart;
    m_xStep = xStep;
    (void)yStart;
    (void)yStep;

    // Positions are floored (the same as truncation from column 0 on), so a
    // position left of the source takes the edge column rather than
    // extrapolating; the clamp in doubles keeps the conversion defined.
    const double lowest = -8.0;
    const double highest = static_cast<double>(sourceWidth) + 8.0;
    for (int64_t i = 0; i < outputWidth; ++i) {
        const double x = xStart + static_cast<double>(i) * xStep;
        double d = std::floor(x);
        double fraction = x - d;
        if (d < lowest) {
            d = lowest;
            fraction = 0.0;
        } else if (d > highest) {
            d = highest;
            fraction = 0.0;
        }
        m_fractions[i] = fraction;
        int32_t* tap = &m_taps[i * taps];
        for (int32_t t = 0; t < taps; ++t) {
            int64_t column = static_cast<int64_t>(d) + m_leadingMargin + t;
            if (column < 0) column = 0;
            if (column > sourceWidth - 1) column = sourceWidth - 1;
            tap[t] = static_cast<int32_t>(column);
        }
    }
}

void QXIResampler::endRows() {
    m_rowTable.reset();
    m_taps.reset();
    m_fractions.reset();
    m_tableSize = 0;
}

void QXIResampler::fillRowTable(const QXISceneBuffer& first, const QXISceneBuffer* second,
                                uint16_t band, const QXIPixelRect& sourceBox) {
    const uint32_t firstRows = first.getNumRows();
    for (size_t k = 0; k < m_tableSize; ++k) {
        int64_t row = int64_t{m_tableBase} + static_cast<int64_t>(k);
        if (row < sourceBox.firstRow) row = sourceBox.firstRow;
        if (row > sourceBox.lastRow) row = sourceBox.lastRow;
        const auto column = static_cast<uint32_t>(sourceBox.firstColumn);
        const void* p = row < firstRows
                            ? first.getBandDataAt(column, static_cast<uint32_t>(row), band)
                            : second->getBandDataAt(column, static_cast<uint32_t>(row - firstRows), band);
        m_rowTable[k] = static_cast<const unsigned char*>(p);
    }
}

QXStatusCode QXIResampler::resampleRows(QXISceneBuffer& destination,
                                        const QXIPixelRect& destinationBox,
                                        const QXISceneBuffer& source, const QXIPixelRect& sourceBox,
                                        double xStart, double yStart, double xStep, double yStep) {
    return resample(destination, destinationBox, source, nullptr, sourceBox, xStart, yStart, xStep,
                    yStep);
}

QXStatusCode QXIResampler::resampleRowsFromTwo(QXISceneBuffer& destination,
                                               const QXIPixelRect& destinationBox,
                                               const QXISceneBuffer& first,
                                               const QXISceneBuffer& second,
                                               const QXIPixelRect& sourceBox, double xStart,
                                               double yStart, double xStep, double yStep) {
    return resample(destination, destinationBox, first, &second, sourceBox, xStart, yStart, xStep,
                    yStep);
}

QXStatusCode QXIResampler::resample(QXISceneBuffer& destination, const QXIPixelRect& destinationBox,
                                    const QXISceneBuffer& first, const QXISceneBuffer* second,
                                    const QXIPixelRect& sourceBox, double xStart, double yStart,
                                    double xStep, double yStep) {
    uint64_t sourceColumns = first.getNumColumns();
    uint64_t sourceRows = first.getNumRows();
    if (second) {
        if (second->getNumColumns() < sourceColumns) sourceColumns = second->getNumColumns();
        sourceRows += second->getNumRows();
    }
    if (!boxInside(destinationBox, destination.getNumColumns(), destination.getNumRows()) ||
        !boxInside(sourceBox, sourceColumns, sourceRows) || !std::isfinite(xStart) ||
        !std::isfinite(yStart) || !std::isfinite(xStep) || !std::isfinite(yStep))
        return qxs::kInvalidArgument;
    QXStatusCode status = checkBands(destination, first, m_dataType);
    if (status == qxs::kSuccess && second) status = checkBands(destination, *second, m_dataType);
    if (status != qxs::kSuccess) return status;

    beginRows(destinationBox, sourceBox, xStart, yStart, xStep, yStep);
    for (uint16_t band = 0; band < destination.getNumBands(); ++band) {
        fillRowTable(first, second, band, sourceBox);
        for (int32_t r = destinationBox.firstRow; r <= destinationBox.lastRow; ++r) {
            const double y =
                yStart + static_cast<double>(int64_t{r} - destinationBox.firstRow) * yStep;
            double l = std::floor(y);
            double fraction = y - l;
            // Rows beyond the table's reach are the edge rows.
            if (l < m_firstRow - 1.0) {
                l = m_firstRow - 1.0;
                fraction = 0.0;
            } else if (l > m_lastRow + 1.0) {
                l = m_lastRow + 1.0;
                fraction = 0.0;
            }
            void* row = destination.getBandDataAt(static_cast<uint32_t>(destinationBox.firstColumn),
                                                  static_cast<uint32_t>(r), band);
            resampleRow(row, static_cast<int32_t>(l), fraction);
        }
    }
    endRows();
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// Kernels

template <class T, class A>
void NearestNeighbor<T, A>::resampleRow(void* destinationRow, int32_t row, double rowFraction) {
    clampRow(row, rowFraction);
    const unsigned char* src = rowAt(row);
    auto* out = static_cast<unsigned char*>(destinationRow);
    const int32_t* tap = m_taps.get();
    for (uint32_t i = 0; i < m_outputWidth; ++i) store<T>(out, i, load<T>(src, tap[i]));
}

template <class T, class A>
void BiLinear<T, A>::resampleRow(void* destinationRow, int32_t row, double rowFraction) {
    clampRow(row, rowFraction);
    const unsigned char* r0 = rowAt(row);
    const unsigned char* r1 = rowAt(row + 1);
    const A f = rowFraction;
    auto* out = static_cast<unsigned char*>(destinationRow);
    const int32_t* tap = m_taps.get();
    const double* fx = m_fractions.get();
    for (uint32_t i = 0; i < m_outputWidth; ++i, tap += 2) {
        const A x = fx[i];
        const A a = static_cast<A>(load<T>(r0, tap[0]));
        const A b = static_cast<A>(load<T>(r0, tap[1]));
        const A c = static_cast<A>(load<T>(r1, tap[0]));
        const A e = static_cast<A>(load<T>(r1, tap[1]));
        const A top = a + x * (b - a);
        const A bottom = c + x * (e - c);
        store<T>(out, i, toSample<T>(top + f * (bottom - top)));
    }
}

namespace {

// Cubic convolution (parameter -1) of four samples at fraction t.
template <class A>
inline A cubic(A p, A q, A r, A s, A t) {
    return q + t * ((r - p) + t * (t * (s + (q - p - r)) + (r + (p - q) * 2 - s)));
}

}  // namespace

template <class T, class A>
void BiCubic<T, A>::resampleRow(void* destinationRow, int32_t row, double rowFraction) {
    clampRow(row, rowFraction);
    const unsigned char* rows[4] = {rowAt(row - 1), rowAt(row), rowAt(row + 1), rowAt(row + 2)};
    const A f = rowFraction;
    auto* out = static_cast<unsigned char*>(destinationRow);
    const int32_t* tap = m_taps.get();
    const double* fx = m_fractions.get();
    for (uint32_t i = 0; i < m_outputWidth; ++i, tap += 4) {
        const A x = fx[i];
        A h[4];
        for (int k = 0; k < 4; ++k) {
            const unsigned char* src = rows[k];
            h[k] = cubic<A>(static_cast<A>(load<T>(src, tap[0])), static_cast<A>(load<T>(src, tap[1])),
                            static_cast<A>(load<T>(src, tap[2])), static_cast<A>(load<T>(src, tap[3])),
                            x);
        }
        const A P = h[0];
        const A Q = h[1];
        const A R = h[2];
        const A S = h[3];
        A v = Q + f * (f * (f * (S + (Q - P - R)) + (R + (P - Q) * 2 - S)) + (R - P));
        if (v > m_maximum) v = m_maximum;
        if (v < m_minimum) v = m_minimum;
        store<T>(out, i, toSample<T>(v));
    }
}

#define QXI_INSTANTIATE_KERNELS(T)      \
    template class NearestNeighbor<T>;  \
    template class BiLinear<T>;         \
    template class BiCubic<T>;

QXI_INSTANTIATE_KERNELS(uint8_t)
QXI_INSTANTIATE_KERNELS(int8_t)
QXI_INSTANTIATE_KERNELS(uint16_t)
QXI_INSTANTIATE_KERNELS(int16_t)
QXI_INSTANTIATE_KERNELS(uint32_t)
QXI_INSTANTIATE_KERNELS(int32_t)
QXI_INSTANTIATE_KERNELS(float)
QXI_INSTANTIATE_KERNELS(double)

#undef QXI_INSTANTIATE_KERNELS
