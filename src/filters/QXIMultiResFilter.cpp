// QXIMultiResFilter.cpp - planning of the inner read for a scene, the four
// ways of producing output strips from it, and the filter's geometry. Output
// row positions are computed from the count of rows produced, so the result
// does not depend on how the read is cut into strips.
#include "filters/QXIMultiResFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"

namespace {

constexpr double kInt32Max = 2147483647.0;
// Ratios this close to 1 come from rounding in the magnification arithmetic.
constexpr double kUnitRatioTolerance = 1e-9;
// A pass over the inner image must produce rows or move on; without either
// the strips handed back are inconsistent with the plan.
constexpr QXStatusCode kNoProgress = qxs::kInternal;

bool isPositiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

// floor(v) clamped into [lo, hi] before the conversion.
int32_t floorInto(double v, int32_t lo, int32_t hi) {
    const double f = std::floor(v);
    if (!(f > lo)) return lo;
    if (!(f < hi)) return hi;
    return static_cast<int32_t>(f);
}

QXIPixelRect wholeBox(uint32_t columns, uint32_t rows) {
    return QXIPixelRect{0, 0, static_cast<int32_t>(columns) - 1, static_cast<int32_t>(rows) - 1};
}

}  // namespace

// ---------------------------------------------------------------------------
// QXIMultiResStrip

QXIMultiResStrip::QXIMultiResStrip() = default;
QXIMultiResStrip::~QXIMultiResStrip() = default;

void QXIMultiResStrip::reserve(const QXIPixel& layout, uint32_t columns, uint32_t rows) {
    if (buffer && buffer->getNumColumns() == columns && buffer->getNumRows() == rows) return;
    buffer.reset();
    buffer.reset(new (std::nothrow) QXISceneBuffer(layout, columns, rows));
    if (!buffer) throw QXUtilException(qxs::kOutOfMemory);
}

// ---------------------------------------------------------------------------
// Set-up

QXIMultiResFilter::QXIMultiResFilter() = default;
QXIMultiResFilter::~QXIMultiResFilter() = default;

QXIMultiResFilter* QXIMultiResFilter::create() {
    return new (std::nothrow) QXIMultiResFilter();
}

void QXIMultiResFilter::setScale(double scaleX, double scaleY) {
    m_scaleX = scaleX;
    m_scaleY = scaleY;
}

QXStatusCode QXIMultiResFilter::setResampler(QXIResamplerKind kind) {
    const QXIPixel* props = getPixelProps();
    std::unique_ptr<QXIResampler> made =
        QXIResampler::create(props ? props->getDataType() : QXI_DATATYPE_NONE, kind);
    if (!made) return qxs::kFilterInvalidArgument;
    m_resampler = std::move(made);
    return qxs::kSuccess;
}

QXStatusCode QXIMultiResFilter::initialize(QXIImageStage* inner, double defaultScale,
                                           double minMagnification, double maxMagnification) {
    if (!inner) return qxs::kFilterInvalidArgument;
    QXStatusCode status = setPreviousStage(inner);
    if (status != qxs::kSuccess) return status;
    m_innerStripHeight = inner->getStripHeight();
    status = setStripHeight(m_innerStripHeight);
    if (status != qxs::kSuccess) return status;

    if (m_scaleX == 0.0 || m_scaleY == 0.0) m_scaleX = m_scaleY = defaultScale;
    if (!isPositiveFinite(m_scaleX) || !isPositiveFinite(m_scaleY)) return qxs::kFilterInvalidArgument;
    m_roundingBias = kDefaultRoundingBias;

    const double width = std::ceil(static_cast<double>(inner->getWidth()) * m_scaleX);
    const double height = std::ceil(static_cast<double>(inner->getHeight()) * m_scaleY);
    if (!(width <= kInt32Max) || !(height <= kInt32Max)) return qxs::kIntegerOverflow;
    setDimensions(static_cast<uint32_t>(width), static_cast<uint32_t>(height));

    if (const QXIGeoCoord* innerGeo = inner->getGeoCoord()) {
        try {
            QXIGeoCoord geo(*innerGeo);
            geo.setXResolution(innerGeo->getXResolution() / m_scaleX);
            geo.setXRotation(innerGeo->getXRotation() / m_scaleX);
            geo.setYResolution(innerGeo->getYResolution() / m_scaleY);
            geo.setYRotation(innerGeo->getYRotation() / m_scaleY);
            status = setGeoCoord(geo);
        } catch (const QXUtilException& e) {
            status = e.code;
        }
        if (status != qxs::kSuccess) return status;
    } else {
        clearGeoCoord();
    }

    const double s = std::sqrt(m_scaleX * m_scaleY);
    const double minimum = std::min(minMagnification, s * inner->getMinMagnification());
    const double maximum = std::max(maxMagnification, s * inner->getMaxMagnification());
    // std::min and std::max would let a NaN through on one side.
    if (!isPositiveFinite(minMagnification) || !isPositiveFinite(maxMagnification) ||
        !isPositiveFinite(minimum) || !isPositiveFinite(maximum) || minimum > maximum)
        return qxs::kFilterInvalidArgument;
    setMagnification(minimum, maximum);
    return setResampler(QXI_RESAMPLER_NEAREST_NEIGHBOR);
}

QXStatusCode QXIMultiResFilter::getDimsAtMag(double magnification, uint32_t& width,
                                             uint32_t& height) const {
    if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
        return qxs::kMagOutOfRange;
    return computeDimsAtMag(getWidth(), getHeight(), magnification, width, height);
}

bool QXIMultiResFilter::supportsCapability(int32_t capability) const {
    return capability == kQXICapabilityAnyMagnification || QXIImageFilter::supportsCapability(capability);
}

// ---------------------------------------------------------------------------
// Planning

bool QXIMultiResFilter::planSource(const QXIScene& scene, int32_t& mode, double& ratioX,
                                   double& ratioY, QXIScene& sourceScene) const {
    const QXIImageStage* inner = getPreviousStage();
    if (!inner || !m_resampler || scene.checkIntegerViews() != qxs::kSuccess) return false;
    const double m = scene.getMagnification();
    uint32_t width = 0;
    uint32_t height = 0;
    if (getDimsAtMag(m, width, height) != qxs::kSuccess) return false;
    const int64_t firstColumn = std::max<int64_t>(scene.getFirstColumn(), 0);
    const int64_t firstRow = std::max<int64_t>(scene.getFirstRow(), 0);
    const int64_t lastColumn = std::min<int64_t>(scene.getLastColumn(), int64_t{width} - 1);
    const int64_t lastRow = std::min<int64_t>(scene.getLastRow(), int64_t{height} - 1);
    if (firstColumn > lastColumn || firstRow > lastRow) return false;

    const double mx = m_scaleX * m;
    const double my = m_scaleY * m;
    const double s = std::sqrt(mx * my);
    double sourceMag;
    if (inner->supportsCapability(kQXICapabilityAnyMagnification)) {
        sourceMag = std::max(std::min(s, inner->getMaxMagnification()), inner->getMinMagnification());
    } else {
        sourceMag = roundMagToPowerOfTwoInRange(s, inner, m_roundingBias);
    }
    if (!isPositiveFinite(sourceMag)) return false;
    ratioX = sourceMag / mx;
    ratioY = sourceMag / my;

    uint32_t innerWidth = 0;
    uint32_t innerHeight = 0;
    if (inner->getDimsAtMag(sourceMag, innerWidth, innerHeight) != qxs::kSuccess || innerWidth == 0 ||
        innerHeight == 0)
        return false;
    const int32_t maxColumn = static_cast<int32_t>(innerWidth - 1);
    const int32_t maxRow = static_cast<int32_t>(innerHeight - 1);
    // The box must hold every position the read samples: the scene's own
    // fractional origin and its last column and row as the resampler places
    // them, besides the rounded extent.
    const double firstX = std::min(static_cast<double>(firstColumn), scene.getX()) * ratioX;
    const double firstY = std::min(static_cast<double>(firstRow), scene.getY()) * ratioY;
    const double lastX = scene.getX() * ratioX + static_cast<double>(lastColumn - firstColumn) * ratioX;
    const double lastY = scene.getY() * ratioY + static_cast<double>(lastRow - firstRow) * ratioY;
    QXIPixelRect source;
    source.firstColumn = floorInto(firstX, 0, maxColumn);
    source.firstRow = floorInto(firstY, 0, maxRow);
    source.lastColumn = std::max(
        floorInto(static_cast<double>(lastColumn + 1) * ratioX + 0.5, 1, maxColumn + 1) - 1,
        floorInto(lastX, 0, maxColumn));
    source.lastRow = std::max(
        floorInto(static_cast<double>(lastRow + 1) * ratioY + 0.5, 1, maxRow + 1) - 1,
        floorInto(lastY, 0, maxRow));
    if (source.lastColumn < source.firstColumn) source.lastColumn = source.firstColumn;
    if (source.lastRow < source.firstRow) source.lastRow = source.firstRow;

    const int64_t sourceColumns = int64_t{source.lastColumn} - source.firstColumn + 1;
    const int64_t sourceRows = int64_t{source.lastRow} - source.firstRow + 1;
    // Direct reads skip the resampler, so they are only taken where it would
    // copy: equal sizes alone also hold for small scenes at other ratios.
    const bool unitRatio = std::fabs(ratioX - 1.0) < kUnitRatioTolerance &&
                           std::fabs(ratioY - 1.0) < kUnitRatioTolerance;
    if (inner->getMinMagnification() == inner->getMaxMagnification() && ratioX * ratioY > 16.0 &&
        inner->isSelective())
        mode = kRowByRow;
    else if (unitRatio && sourceColumns == lastColumn - firstColumn + 1 &&
             sourceRows == lastRow - firstRow + 1)
        mode = kDirect;
    else
        mode = kStreaming;
    sourceScene = QXIScene(source, sourceMag);
    return true;
}

uint32_t QXIMultiResFilter::getModifications(const QXIScene& scene) const {
    const QXIImageStage* inner = getPreviousStage();
    if (!inner) return QXI_MODIFICATION_UNKNOWN;
    int32_t mode = 0;
    double ratioX = 0.0;
    double ratioY = 0.0;
    QXIScene source;
    if (!planSource(scene, mode, ratioX, ratioY, source)) return inner->getModifications(scene);
    // The inner image is asked about what it would read, in its own pixels.
    uint32_t flags = inner->getModifications(source);
    if (mode != kDirect || source.getMagnification() != 1.0) flags |= QXI_MODIFICATION_SCALED;
    return flags;
}

int64_t QXIMultiResFilter::estimateSceneKilobytes(const QXIScene& scene) const {
    int32_t mode = 0;
    double ratioX = 0.0;
    double ratioY = 0.0;
    QXIScene source;
    if (!planSource(scene, mode, ratioX, ratioY, source)) return 0;
    return getPreviousStage()->estimateSceneKilobytes(source);
}

bool QXIMultiResFilter::mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const {
    int32_t mode = 0;
    double ratioX = 0.0;
    double ratioY = 0.0;
    QXIScene source;
    if (!planSource(scene, mode, ratioX, ratioY, source)) return false;
    return QXIImageFilter::mapSceneToReader(source, readerScene);
}

// ---------------------------------------------------------------------------
// Reading

double QXIMultiResFilter::rowPosition() const {
    return static_cast<double>(m_sourceScene.getFirstRow()) + m_yOffset +
           static_cast<double>(m_rowsDone) * m_ratioY;
}

double QXIMultiResFilter::columnStart(const QXIScene& held) const {
    return static_cast<double>(m_sourceScene.getFirstColumn()) + m_xOffset - held.getFirstColumn();
}

QXStatusCode QXIMultiResFilter::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    m_stripA.reset();
    m_stripB.reset();
    m_innerReading = false;
    if (!planSource(scene, m_mode, m_ratioX, m_ratioY, m_sourceScene)) return qxs::kFilterInvalidScene;

    const int32_t leading = m_resampler->getLeadingMargin();
    const int32_t trailing = m_resampler->getTrailingMargin();
    const double rowsPerOutput = std::trunc(m_ratioY) - leading + trailing;
    if (rowsPerOutput < 0.0) return qxs::kBadContext;
    if (rowsPerOutput > m_innerStripHeight)
        m_innerStripHeight = rowsPerOutput < kInt32Max ? static_cast<int32_t>(rowsPerOutput)
                                                       : std::numeric_limits<int32_t>::max();

    m_xOffset = scene.getX() * m_ratioX - m_sourceScene.getFirstColumn();
    m_yOffset = scene.getY() * m_ratioY - m_sourceScene.getFirstRow();
    m_rowsDone = 0;
    m_innerStripIndex = 0;
    m_outputStripIndex = 0;

    QXStatusCode status;
    try {
        status = beginInnerRead(wanted);
    } catch (const QXUtilException& e) {
        status = e.code;
    } catch (const std::bad_alloc&) {
        status = qxs::kOutOfMemory;
    }
    if (status != qxs::kSuccess && m_innerReading) {
        // The read does not begin, so nothing else would end the inner one.
        m_innerReading = false;
        getPreviousStage()->endRead();
    }
    return status;
}

QXStatusCode QXIMultiResFilter::beginInnerRead(const QXIPixel& wanted) {
    QXIImageStage* inner = getPreviousStage();
    m_wanted = std::make_unique<QXIPixel>(wanted);
    switch (m_mode) {
        case kDirect: {
            QXStatusCode status = inner->setStripHeight(getStripHeight());
            if (status == qxs::kSuccess) status = inner->beginRead(wanted, m_sourceScene);
            m_innerReading = status == qxs::kSuccess;
            return status;
        }
        case kRowByRow: {
            QXIScene extended;
            const QXIScene row(m_sourceScene.getX(), m_sourceScene.getY(), m_sourceScene.getWidth(),
                               1.0, m_sourceScene.getMagnification());
            const QXStatusCode status = m_resampler->getSourceScene(extended, *inner, row);
            if (status != qxs::kSuccess) return status;
            const int32_t rows = m_resampler->getTrailingMargin() - m_resampler->getLeadingMargin() + 2;
            m_stripA = std::make_unique<QXIMultiResStrip>();
            m_stripA->reserve(wanted, static_cast<uint32_t>(extended.getColumnCount()),
                              static_cast<uint32_t>(rows));
            return qxs::kSuccess;
        }
        default:
            return beginStreaming(wanted);
    }
}

QXStatusCode QXIMultiResFilter::beginStreaming(const QXIPixel& wanted) {
    QXIImageStage* inner = getPreviousStage();
    QXIScene extended;
    QXStatusCode status = m_resampler->getSourceScene(extended, *inner, m_sourceScene);
    if (status == qxs::kSuccess) status = inner->setStripHeight(m_innerStripHeight);
    if (status == qxs::kSuccess) status = inner->beginRead(wanted, extended);
    if (status != qxs::kSuccess) return status;
    m_innerReading = true;

    m_stripA = std::make_unique<QXIMultiResStrip>();
    status = fetchInnerStrip(*m_stripA);
    if (status != qxs::kSuccess) return status;
    if (inner->getNumStrips() == 1) {
        m_mode = kSingleStrip;
        return qxs::kSuccess;
    }
    m_stripB = std::make_unique<QXIMultiResStrip>();
    return fetchInnerStrip(*m_stripB);
}

QXStatusCode QXIMultiResFilter::fetchInnerStrip(QXIMultiResStrip& strip) {
    QXIImageStage* inner = getPreviousStage();
    if (m_innerStripIndex >= inner->getNumStrips()) return kNoProgress;
    inner->getStripScene(strip.scene, m_innerStripIndex++);
    const int32_t columns = strip.scene.getColumnCount();
    const int32_t rows = strip.scene.getRowCount();
    if (columns <= 0 || rows <= 0) return qxs::kSceneTooLarge;
    strip.reserve(*m_wanted, static_cast<uint32_t>(columns), static_cast<uint32_t>(rows));
    return inner->readStrip(*strip.buffer, strip.scene);
}

QXStatusCode QXIMultiResFilter::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    (void)stripScene;
    ++m_outputStripIndex;
    if (strip.getNumColumns() == 0 || strip.getNumRows() == 0) return qxs::kSceneTooLarge;
    try {
        switch (m_mode) {
            case kDirect: return decodeDirect(strip);
            case kRowByRow: return decodeRowByRow(strip);
            case kSingleStrip: return decodeSingleStrip(strip);
            default: return decodeStreaming(strip);
        }
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

QXStatusCode QXIMultiResFilter::decodeDirect(QXISceneBuffer& strip) {
    QXIImageStage* inner = getPreviousStage();
    QXIScene innerStrip;
    inner->getStripScene(innerStrip, m_innerStripIndex++);
    // Only strips of the same size line up; an inner stage that kept another
    // strip height is refused rather than read into the wrong rows.
    if (innerStrip.getColumnCount() != static_cast<int32_t>(strip.getNumColumns()) ||
        innerStrip.getRowCount() != static_cast<int32_t>(strip.getNumRows()))
        return qxs::kSceneBufferSizeMismatch;
    return inner->readStrip(strip, innerStrip);
}

QXStatusCode QXIMultiResFilter::decodeRowByRow(QXISceneBuffer& strip) {
    QXIImageStage* inner = getPreviousStage();
    uint32_t innerWidth = 0;
    uint32_t innerHeight = 0;
    const double sourceMag = m_sourceScene.getMagnification();
    QXStatusCode status = inner->getDimsAtMag(sourceMag, innerWidth, innerHeight);
    if (status != qxs::kSuccess) return status;
    const QXIPixelRect destination = wholeBox(strip.getNumColumns(), 1);
    for (uint32_t i = 0; i < strip.getNumRows(); ++i) {
        const double position = rowPosition();
        // Rows past the source's end read its last row.
        const double row = std::min(position, static_cast<double>(innerHeight) - 1.0);
        QXIScene extended;
        status = m_resampler->getSourceScene(
            extended, *inner,
            QXIScene(m_sourceScene.getX(), row, m_sourceScene.getWidth(), 1.0, sourceMag));
        if (status != qxs::kSuccess) return status;
        const int32_t columns = extended.getColumnCount();
        const int32_t rows = extended.getRowCount();
        QXISceneBuffer& source = *m_stripA->buffer;
        if (columns <= 0 || rows <= 0 || static_cast<uint32_t>(columns) > source.getNumColumns() ||
            static_cast<uint32_t>(rows) > source.getNumRows())
            return kNoProgress;
        m_stripA->scene = extended;
        status = inner->read(extended, source);
        if (status != qxs::kSuccess) return status;
        QXISceneBuffer outRow(strip, 0, i, strip.getNumColumns(), 1);
        status = m_resampler->resampleRows(
            outRow, destination, source, wholeBox(static_cast<uint32_t>(columns), static_cast<uint32_t>(rows)),
            columnStart(extended), position - extended.getFirstRow(), m_ratioX, m_ratioY);
        if (status != qxs::kSuccess) return status;
        ++m_rowsDone;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMultiResFilter::decodeSingleStrip(QXISceneBuffer& strip) {
    const QXIMultiResStrip& a = *m_stripA;
    const QXStatusCode status = m_resampler->resampleRows(
        strip, wholeBox(strip.getNumColumns(), strip.getNumRows()), *a.buffer,
        wholeBox(a.buffer->getNumColumns(), a.buffer->getNumRows()),
        columnStart(a.scene), rowPosition() - a.scene.getFirstRow(), m_ratioX, m_ratioY);
    if (status == qxs::kSuccess) m_rowsDone += strip.getNumRows();
    return status;
}

QXStatusCode QXIMultiResFilter::decodeStreaming(QXISceneBuffer& strip) {
    QXIImageStage* inner = getPreviousStage();
    const int32_t leading = m_resampler->getLeadingMargin();
    const int32_t trailing = m_resampler->getTrailingMargin();
    const int64_t stripRows = strip.getNumRows();
    int64_t done = 0;
    while (done < stripRows) {
        QXIMultiResStrip& a = *m_stripA;
        QXIMultiResStrip& b = *m_stripB;
        const bool allRead = m_innerStripIndex >= inner->getNumStrips();
        const int64_t bRows = b.buffer->getNumRows();
        int64_t last = stripRows - 1;
        // Once every inner strip is in, the rest of the strip comes from what
        // is held (rows past the source's end repeat its last row).
        if (!allRead) {
            double limit = static_cast<double>(b.scene.getFirstRow()) + static_cast<double>(bRows);
            if (bRows == inner->getStripHeight()) limit -= trailing;
            const double n = std::ceil((limit - rowPosition()) / m_ratioY);
            if (n < static_cast<double>(stripRows - done)) last = done + static_cast<int64_t>(std::max(n, 0.0)) - 1;
        }
        int64_t produced = 0;
        if (last >= done) {
            const QXIPixelRect destination{0, static_cast<int32_t>(done),
                                           static_cast<int32_t>(strip.getNumColumns()) - 1,
                                           static_cast<int32_t>(last)};
            const QXIPixelRect source = wholeBox(a.buffer->getNumColumns(),
                                                 a.buffer->getNumRows() + b.buffer->getNumRows());
            const QXStatusCode status = m_resampler->resampleRowsFromTwo(
                strip, destination, *a.buffer, *b.buffer, source,
                columnStart(a.scene), rowPosition() - a.scene.getFirstRow(), m_ratioX, m_ratioY);
            if (status != qxs::kSuccess) return status;
            produced = last - done + 1;
            done += produced;
            m_rowsDone += produced;
        }
        bool fetched = false;
        // A is done with once the next row's first kernel row lies in B.
        if (!allRead && rowPosition() >= static_cast<double>(b.scene.getFirstRow()) - leading) {
            std::swap(m_stripA, m_stripB);
            const QXStatusCode status = fetchInnerStrip(*m_stripB);
            if (status != qxs::kSuccess) return status;
            fetched = true;
        }
        if (produced == 0 && !fetched) return kNoProgress;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMultiResFilter::endDecode() {
    m_stripA.reset();
    m_stripB.reset();
    m_wanted.reset();
    if (!m_innerReading) return qxs::kSuccess;
    m_innerReading = false;
    return getPreviousStage()->endRead();
}
