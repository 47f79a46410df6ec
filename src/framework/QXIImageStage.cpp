// QXIImageStage.cpp - the read protocol shared by every stage: request
// checks, the strip plan, the strip loop over windows of the caller's buffer,
// and the interrupt and progress reports around it.
#include "framework/QXIImageStage.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"

// ---------------------------------------------------------------------------
// QXIStripPlan

QXIStripPlan::QXIStripPlan(const QXIScene& scene, int32_t stripHeight)
    : m_scene(scene), m_stripHeight(stripHeight < 1 ? 1 : stripHeight), m_numStrips(0) {
    const int64_t rows = scene.getRowCount();
    if (rows > 0) m_numStrips = static_cast<int32_t>((rows + m_stripHeight - 1) / m_stripHeight);
}

void QXIStripPlan::getStripScene(QXIScene& strip, int32_t index) const {
    const double top = m_scene.getY() + static_cast<double>(index) * m_stripHeight;
    const double left = m_scene.getBottom() - top;
    const double height = left < m_stripHeight ? left : static_cast<double>(m_stripHeight);
    strip = QXIScene(m_scene.getX(), top, m_scene.getWidth(), height, m_scene.getMagnification());
}

// ---------------------------------------------------------------------------
// QXIImageStage

namespace {

const QXIScene& defaultReadScene() {
    static const QXIScene scene;
    return scene;
}

}  // namespace

QXIImageStage::~QXIImageStage() = default;

QXStatusCode QXIImageStage::checkScene(const QXIPixel& wanted, const QXIScene& scene) const {
    // A magnification that is not a finite positive number never reaches the
    // range comparisons (NaN would pass them).
    const double mag = scene.getMagnification();
    if (!std::isfinite(mag) || !(mag > 0.0)) return qxs::kMagOutOfRange;
    if (mag < getMinMagnification()) return qxs::kMagOutOfRange;
    if (mag > getMaxMagnification()) return qxs::kMagOutOfRange;
    if (!isPowerOfTwo(mag) && !supportsCapability(kQXICapabilityAnyMagnification))
        return qxs::kMagOutOfRange;

    // The integer views below are only meaningful for finite, int32-sized
    // numbers; anything else lies outside every image.
    if (scene.checkIntegerViews() != qxs::kSuccess) return qxs::kSceneOutOfRange;
    if (scene.getFirstColumn() < 0 || scene.getFirstRow() < 0) return qxs::kSceneOutOfRange;

    uint32_t width = 0;
    uint32_t height = 0;
    const QXStatusCode status = getDimsAtMag(mag, width, height);
    if (status != qxs::kSuccess) return status;
    if (int64_t{scene.getLastColumn()} >= int64_t{width} ||
        int64_t{scene.getLastRow()} >= int64_t{height})
        return qxs::kSceneOutOfRange;
    // A negative extent would become a huge unsigned window size.
    if (scene.getColumnCount() < 0 || scene.getRowCount() < 0) return qxs::kInvalidScene;

    const QXIPixel* props = getPixelProps();
    return QXIPixel::checkBandSelection(wanted, props ? *props : QXIPixel());
}

QXStatusCode QXIImageStage::checkRead(const QXISceneBuffer& buffer, const QXIScene& scene) const {
    const QXStatusCode status = checkScene(buffer.getPixelProps(), scene);
    if (status != qxs::kSuccess) return status;
    if (buffer.getNumColumns() < static_cast<uint32_t>(scene.getColumnCount()) ||
        buffer.getNumRows() < static_cast<uint32_t>(scene.getRowCount()))
        return qxs::kSceneBufferSizeMismatch;
    return qxs::kSuccess;
}

QXStatusCode QXIImageStage::read(const QXIScene& scene, QXISceneBuffer& buffer) {
    QXStatusCode status = checkRead(buffer, scene);
    if (status != qxs::kSuccess) return status;
    status = beginRead(buffer.getPixelProps(), scene);
    if (status != qxs::kSuccess) return status;
    try {
        status = readStrips(buffer);
    } catch (const QXUtilException& e) {
        status = e.code;
    } catch (const std::bad_alloc&) {
        status = qxs::kOutOfMemory;
    }
    // endRead runs after a failed strip too; the strip's status wins.
    const QXStatusCode endStatus = endRead();
    return status != qxs::kSuccess ? status : endStatus;
}

QXStatusCode QXIImageStage::readStrips(QXISceneBuffer& buffer) {
    const int32_t numStrips = getNumStrips();
    const double readY = getReadScene().getY();
    for (int32_t i = 0; i < numStrips; ++i) {
        QXIScene strip;
        getStripScene(strip, i);
        const double windowRow = std::floor(strip.getY() - readY + 0.5);
        const int32_t columns = strip.getColumnCount();
        const int32_t rows = strip.getRowCount();
        if (columns <= 0 || rows <= 0) return qxs::kSceneTooLarge;
        // Rounding of pathological fractions must never move a window outside
        // the caller's buffer.
        if (!(windowRow >= 0.0) || windowRow > static_cast<double>(buffer.getNumRows()) ||
            QXISceneBuffer::checkWindow(buffer.getNumColumns(), buffer.getNumRows(), 0,
                                        static_cast<uint32_t>(windowRow),
                                        static_cast<uint32_t>(columns),
                                        static_cast<uint32_t>(rows)) != qxs::kSuccess)
            return qxs::kSceneBufferSizeMismatch;
        QXISceneBuffer window(buffer, 0, static_cast<uint32_t>(windowRow),
                              static_cast<uint32_t>(columns), static_cast<uint32_t>(rows));
        const QXStatusCode status = readStrip(window, strip);
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIImageStage::beginRead(const QXIPixel& wanted, const QXIScene& scene) {
    QXStatusCode status = checkScene(wanted, scene);
    if (status != qxs::kSuccess) return status;
    m_stripPlan.reset();
    try {
        m_stripPlan = std::make_unique<QXIStripPlan>(scene, getStripHeight());
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    status = beginDecode(wanted, scene);
    if (status == qxs::kSuccess) {
        status = reportProgress(nullptr, false);
        // The decode began: end it so that what it holds is given back.
        if (status != qxs::kSuccess) endDecode();
    }
    if (status != qxs::kSuccess) m_stripPlan.reset();
    return status;
}

QXStatusCode QXIImageStage::readStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    const QXStatusCode status = decodeStrip(strip, stripScene);
    if (status != qxs::kSuccess) return status;
    return reportProgress(&stripScene, false);
}

QXStatusCode QXIImageStage::endRead() {
    QXStatusCode status = endDecode();
    if (status == qxs::kSuccess) status = reportProgress(nullptr, true);
    m_stripPlan.reset();
    return status;
}

QXStatusCode QXIImageStage::reportProgress(const QXIScene* stripScene, bool done) {
    if (QXIInterruptDelegate* interrupt = getInterruptDelegate()) {
        const QXStatusCode status = interrupt->checkInterrupt();
        if (status != qxs::kSuccess) return status;
    }
    QXIProgressDelegate* progress = getProgressDelegate();
    if (!progress) return qxs::kSuccess;
    double fraction = done ? 1.0 : 0.0;
    if (stripScene) {
        const QXIScene& readScene = getReadScene();
        const double height = readScene.getHeight();
        fraction = height > 0.0 ? (stripScene->getY() - readScene.getY()) / height : 0.0;
    }
    return progress->reportProgress(static_cast<float>(fraction));
}

int32_t QXIImageStage::getNumStrips() const {
    return m_stripPlan ? m_stripPlan->getNumStrips() : 0;
}

void QXIImageStage::getStripScene(QXIScene& strip, int32_t index) const {
    if (m_stripPlan)
        m_stripPlan->getStripScene(strip, index);
    else
        strip = defaultReadScene();
}

const QXIScene& QXIImageStage::getReadScene() const {
    return m_stripPlan ? m_stripPlan->getScene() : defaultReadScene();
}

QXStatusCode QXIImageStage::fillWithBackground(const QXIScene& scene, QXISceneBuffer& buffer) const {
    // The scene's counts, kept inside the buffer.
    int64_t columns = scene.checkIntegerViews() == qxs::kSuccess ? scene.getColumnCount() : 0;
    int64_t rows = scene.checkIntegerViews() == qxs::kSuccess ? scene.getRowCount() : 0;
    columns = std::clamp<int64_t>(columns, 0, buffer.getNumColumns());
    rows = std::clamp<int64_t>(rows, 0, buffer.getNumRows());
    QXISceneBuffer window(buffer, 0, 0, static_cast<uint32_t>(columns), static_cast<uint32_t>(rows));
    if (const QXIPixel* background = getBackgroundPixel()) return window.fill(*background);
    if (const QXIPixel* noData = getNoDataPixel()) return window.fill(*noData);
    QXIPixel minimum(window.getPixelProps());
    minimum.setAllToMinimum();
    return window.fill(minimum);
}
