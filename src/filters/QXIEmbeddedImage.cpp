// QXIEmbeddedImage.cpp - placement of the inner image on the canvas, the strip
// bookkeeping that starts the inner read at the first strip it shows in and
// ends it after the last, and the copy or merge of each inner strip into its
// window of the canvas strip.
#include "filters/QXIEmbeddedImage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"

namespace {

// Offsets are limited at initialisation; this bound only keeps the integer
// arithmetic on them exact at any magnification.
constexpr double kOffsetLimit = 2147483648.0;
constexpr double kPixelLimit = 1099511627776.0;  // 2^40

int64_t offsetAtMag(double offset, double magnification) {
    const double v = std::floor(offset * magnification + 0.5);
    if (!(v > -kPixelLimit)) return static_cast<int64_t>(-kPixelLimit);
    if (!(v < kPixelLimit)) return static_cast<int64_t>(kPixelLimit);
    return static_cast<int64_t>(v);
}

int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Half-open pixel box.
struct Box {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;

    bool empty() const { return left >= right || top >= bottom; }
    void clip(int64_t width, int64_t height) {
        left = std::clamp<int64_t>(left, 0, width);
        right = std::clamp<int64_t>(right, 0, width);
        top = std::clamp<int64_t>(top, 0, height);
        bottom = std::clamp<int64_t>(bottom, 0, height);
    }
};

QXIPixel withAlphaAt(const QXIPixel& pixel, bool maximum) {
    QXIPixel out = addAlphaBand(pixel);
    QXISample& alpha = out.getSample(static_cast<uint16_t>(out.getNumBands() - 1));
    if (maximum)
        alpha.setToMaximum();
    else
        alpha.setToMinimum();
    return out;
}

}  // namespace

QXIEmbeddedImage::QXIEmbeddedImage() = default;
QXIEmbeddedImage::~QXIEmbeddedImage() = default;

QXIEmbeddedImage* QXIEmbeddedImage::create() {
    return new (std::nothrow) QXIEmbeddedImage();
}

QXStatusCode QXIEmbeddedImage::initialize(QXIImageStage* inner, uint32_t canvasWidth,
                                          uint32_t canvasHeight, double xOffset, double yOffset,
                                          const QXIPixel* background, const QXIPixel* noData,
                                          int32_t addAlphaMode) {
    if (!inner || !inner->getPixelProps()) return qxs::kFilterInvalidArgument;
    if (!(std::fabs(xOffset) < kOffsetLimit) || !(std::fabs(yOffset) < kOffsetLimit))
        return qxs::kFilterInvalidArgument;
    if (addAlphaMode < kNoAlpha || addAlphaMode > kAddOpaqueAlpha) return qxs::kFilterInvalidArgument;

    QXStatusCode status = setPreviousStage(inner);
    if (status != qxs::kSuccess) return status;
    m_xOffset = xOffset;
    m_yOffset = yOffset;
    m_addAlphaMode = inner->getPixelProps()->hasAlpha() ? kNoAlpha : addAlphaMode;

    try {
        status = setUpProperties(*inner, background, noData);
    } catch (const QXUtilException& e) {
        status = e.code;
    } catch (const std::bad_alloc&) {
        status = qxs::kOutOfMemory;
    }
    if (status != qxs::kSuccess) return status;
    setDimensions(canvasWidth, canvasHeight);

    if (const QXIGeoCoord* innerGeo = inner->getGeoCoord()) {
        try {
            QXIGeoCoord geo(*innerGeo);
            geo.setXOrigin(innerGeo->getXOrigin() - xOffset * innerGeo->getXResolution());
            geo.setYOrigin(innerGeo->getYOrigin() - yOffset * innerGeo->getYResolution());
            status = setGeoCoord(geo);
        } catch (const QXUtilException& e) {
            status = e.code;
        }
        if (status != qxs::kSuccess) return status;
    } else {
        clearGeoCoord();
    }
    m_fill = getBackgroundPixel() != nullptr;
    return qxs::kSuccess;
}

QXStatusCode QXIEmbeddedImage::setUpProperties(const QXIImageStage& inner,
                                               const QXIPixel* background, const QXIPixel* noData) {
    const QXIPixel& props = *inner.getPixelProps();
    QXStatusCode status;
    if (background) {
        status = background->checkCompatible(props, true);
        if (status != qxs::kSuccess) return status;
    } else {
        background = inner.getBackgroundPixel();
    }
    if (noData) {
        status = noData->checkCompatible(props, true);
        if (status != qxs::kSuccess) return status;
    } else {
        noData = inner.getNoDataPixel();
    }
    const QXIPixel* minimum = inner.getMinDynamicRange();
    const QXIPixel* maximum = inner.getMaxDynamicRange();

    if (m_addAlphaMode == kNoAlpha) {
        status = setPixelProps(props);
        if (status == qxs::kSuccess && minimum && maximum) status = setDynamicRange(*minimum, *maximum);
        if (status == qxs::kSuccess) status = setBackgroundPixel(background);
        if (status == qxs::kSuccess) status = setNoDataPixel(noData);
        return status;
    }
    // The added band's range is the type's whole range.
    status = setPixelProps(addAlphaBand(props));
    if (status == qxs::kSuccess && minimum && maximum)
        status = setDynamicRange(withAlphaAt(*minimum, false), withAlphaAt(*maximum, true));
    if (status == qxs::kSuccess && background) {
        const QXIPixel withAlpha = addAlphaBand(*background);
        status = setBackgroundPixel(&withAlpha);
    }
    if (status == qxs::kSuccess && noData) {
        const QXIPixel withAlpha = addAlphaBand(*noData);
        status = setNoDataPixel(&withAlpha);
    }
    return status;
}

QXStatusCode QXIEmbeddedImage::setFillBackground(bool fill) {
    m_fill = fill;
    return qxs::kSuccess;
}

QXStatusCode QXIEmbeddedImage::setMergeOptions(QXIMergeMode mode, double tolerance) {
    m_mergeMode = mode;
    m_tolerance = tolerance;
    return qxs::kSuccess;
}

int32_t QXIEmbeddedImage::getXOffsetAtMag(double magnification) const {
    return clampToInt32(offsetAtMag(m_xOffset, magnification));
}

int32_t QXIEmbeddedImage::getYOffsetAtMag(double magnification) const {
    return clampToInt32(offsetAtMag(m_yOffset, magnification));
}

QXStatusCode QXIEmbeddedImage::getDimsAtMag(double magnification, uint32_t& width,
                                            uint32_t& height) const {
    return computeDimsAtMag(getWidth(), getHeight(), magnification, width, height);
}

bool QXIEmbeddedImage::mapToInner(const QXIScene& canvasScene, QXIScene& innerScene) const {
    const QXIImageStage* inner = getPreviousStage();
    if (!inner || canvasScene.checkIntegerViews() != qxs::kSuccess) return false;
    const double m = canvasScene.getMagnification();
    uint32_t canvasWidth = 0;
    uint32_t canvasHeight = 0;
    uint32_t innerWidth = 0;
    uint32_t innerHeight = 0;
    if (getDimsAtMag(m, canvasWidth, canvasHeight) != qxs::kSuccess ||
        inner->getDimsAtMag(m, innerWidth, innerHeight) != qxs::kSuccess)
        return false;

    Box box{canvasScene.getFirstColumn(), canvasScene.getFirstRow(),
            int64_t{canvasScene.getLastColumn()} + 1, int64_t{canvasScene.getLastRow()} + 1};
    box.clip(canvasWidth, canvasHeight);
    if (box.empty()) return false;
    const int64_t dx = offsetAtMag(m_xOffset, m);
    const int64_t dy = offsetAtMag(m_yOffset, m);
    box = Box{box.left - dx, box.top - dy, box.right - dx, box.bottom - dy};
    box.clip(innerWidth, innerHeight);
    if (box.empty()) return false;
    innerScene = QXIScene(static_cast<double>(box.left), static_cast<double>(box.top),
                          static_cast<double>(box.right - box.left),
                          static_cast<double>(box.bottom - box.top), m);
    return true;
}

bool QXIEmbeddedImage::getPlacementAtMag(double magnification, QXIPixelRect& rect) const {
    const QXIImageStage* inner = getPreviousStage();
    uint32_t canvasWidth = 0;
    uint32_t canvasHeight = 0;
    uint32_t innerWidth = 0;
    uint32_t innerHeight = 0;
    if (!inner || getDimsAtMag(magnification, canvasWidth, canvasHeight) != qxs::kSuccess ||
        inner->getDimsAtMag(magnification, innerWidth, innerHeight) != qxs::kSuccess)
        return false;
    const int64_t dx = offsetAtMag(m_xOffset, magnification);
    const int64_t dy = offsetAtMag(m_yOffset, magnification);
    Box box{dx, dy, dx + innerWidth, dy + innerHeight};
    box.clip(canvasWidth, canvasHeight);
    if (box.empty()) return false;
    rect = QXIPixelRect{static_cast<int32_t>(box.left), static_cast<int32_t>(box.top),
                        static_cast<int32_t>(box.right - 1), static_cast<int32_t>(box.bottom - 1)};
    return true;
}

uint32_t QXIEmbeddedImage::getModifications(const QXIScene& scene) const {
    const QXIImageStage* inner = getPreviousStage();
    if (!inner) return QXI_MODIFICATION_UNKNOWN;
    // All boxes at the scene's magnification, half-open.
    const double m = scene.getMagnification();
    const int64_t dx = offsetAtMag(m_xOffset, m);
    const int64_t dy = offsetAtMag(m_yOffset, m);
    uint32_t canvasWidth = 0;
    uint32_t canvasHeight = 0;
    uint32_t innerWidth = 0;
    uint32_t innerHeight = 0;
    if (scene.checkIntegerViews() != qxs::kSuccess ||
        getDimsAtMag(m, canvasWidth, canvasHeight) != qxs::kSuccess ||
        inner->getDimsAtMag(m, innerWidth, innerHeight) != qxs::kSuccess)
        return inner->getModifications(scene);

    const Box canvas{0, 0, canvasWidth, canvasHeight};
    const Box in{dx, dy, dx + innerWidth, dy + innerHeight};
    const Box s{scene.getFirstColumn(), scene.getFirstRow(), int64_t{scene.getLastColumn()} + 1,
                int64_t{scene.getLastRow()} + 1};

    Box query{s.left - dx, s.top - dy, s.right - dx, s.bottom - dy};
    query.clip(innerWidth, innerHeight);
    uint32_t flags = query.empty()
                         ? inner->getModifications(QXIScene(0.0, 0.0, innerWidth, innerHeight, m))
                         : inner->getModifications(QXIScene(
                               static_cast<double>(query.left), static_cast<double>(query.top),
                               static_cast<double>(query.right - query.left),
                               static_cast<double>(query.bottom - query.top), m));

    const bool cropped = (canvas.left > in.left && canvas.left > s.left) ||
                         (canvas.top > in.top && canvas.top > s.top) ||
                         (canvas.right < in.right && canvas.right < s.right) ||
                         (canvas.bottom < in.bottom && canvas.bottom < s.bottom);
    const bool embedded = (canvas.left < in.left && s.left < in.left) ||
                          (canvas.top < in.top && s.top < in.top) ||
                          (canvas.right > in.right && s.right > in.right) ||
                          (canvas.bottom > in.bottom && s.bottom > in.bottom);
    if (cropped) flags |= QXI_MODIFICATION_CROPPED;
    if (embedded) flags |= QXI_MODIFICATION_EMBEDDED;
    return flags;
}

int64_t QXIEmbeddedImage::estimateSceneKilobytes(const QXIScene& scene) const {
    QXIScene innerScene;
    if (!mapToInner(scene, innerScene)) return 0;
    return getPreviousStage()->estimateSceneKilobytes(innerScene);
}

bool QXIEmbeddedImage::mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const {
    QXIScene innerScene;
    if (!mapToInner(scene, innerScene)) return false;
    return QXIImageFilter::mapSceneToReader(innerScene, readerScene);
}

QXStatusCode QXIEmbeddedImage::makeSelection(const QXIPixel& wanted) {
    const QXIImageStage* inner = getPreviousStage();
    const QXIPixel& innerProps = *inner->getPixelProps();
    const bool needed = innerProps.hasAlpha() || wanted.hasAlpha() || inner->getMaskSource() ||
                        (getNoDataPixel() && m_mergeMode != QXI_MERGE_MASK_ONLY);
    if (!needed) return qxs::kSuccess;
    // The wanted image bands the inner image has (an added alpha band it has
    // not), then the inner alpha band when only the inner image has one.
    std::vector<uint16_t> bands;
    for (uint16_t i = 0; i < wanted.getNumBands(); ++i) {
        const uint16_t band = wanted.getSample(i).getBandIndex();
        if (band < innerProps.getNumBands()) bands.push_back(band);
    }
    if (innerProps.hasAlpha() && !wanted.hasAlpha())
        bands.push_back(static_cast<uint16_t>(innerProps.getNumBands() - 1));
    m_selection = std::make_unique<QXIPixel>(innerProps, bands.data(),
                                             static_cast<uint16_t>(bands.size()));
    return qxs::kSuccess;
}

QXStatusCode QXIEmbeddedImage::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    m_readScene = scene;
    m_selection.reset();
    m_innerReading = false;
    m_reading = mapToInner(scene, m_innerScene) && m_innerScene.getColumnCount() > 0 &&
                m_innerScene.getRowCount() > 0;
    if (!m_reading) return qxs::kSuccess;

    try {
        const QXStatusCode status = makeSelection(wanted);
        if (status != qxs::kSuccess) return status;
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }

    const int64_t h = std::max<int32_t>(getStripHeight(), 1);
    int64_t start = offsetAtMag(m_yOffset, scene.getMagnification()) - scene.getFirstRow();
    int64_t end = start + m_innerScene.getRowCount();
    if (start < 0) {
        start = 0;
        end = m_innerScene.getRowCount();
    }
    m_firstStrip = start / h;
    m_lastStrip = end / h - (end % h == 0 ? 1 : 0);
    return qxs::kSuccess;
}

QXStatusCode QXIEmbeddedImage::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (m_fill) {
        const QXStatusCode status = fillWithBackground(stripScene, strip);
        if (status != qxs::kSuccess) return status;
    }
    if (!m_reading) return qxs::kSuccess;
    try {
        return decodeInnerStrip(strip, stripScene);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

QXStatusCode QXIEmbeddedImage::decodeInnerStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    const int64_t f = m_firstStrip--;
    const int64_t l = m_lastStrip--;
    if (f >= 1 || l < 0) return qxs::kSuccess;

    QXIImageStage* inner = getPreviousStage();
    const QXIPixel& readProps = m_selection ? *m_selection : strip.getPixelProps();
    const double m = stripScene.getMagnification();
    const int32_t h = std::max<int32_t>(getStripHeight(), 1);
    QXIScene s;
    if (!mapToInner(stripScene, s)) return qxs::kInvalidScene;

    // The window of the strip the inner part lands in. Both were clipped to
    // the canvas, so it lies inside the strip; a buffer smaller than its
    // strip is refused rather than written past.
    const int64_t column = s.getFirstColumn() + offsetAtMag(m_xOffset, m) - stripScene.getFirstColumn();
    const int64_t row = s.getFirstRow() + offsetAtMag(m_yOffset, m) - stripScene.getFirstRow();
    const int64_t columns = s.getColumnCount();
    const int64_t rows = s.getRowCount();
    if (column < 0 || row < 0 || column + columns > strip.getNumColumns() ||
        row + rows > strip.getNumRows())
        return qxs::kSceneBufferSizeMismatch;

    QXStatusCode status;
    if (f == 0) {
        status = inner->beginRead(readProps, rows == h ? m_innerScene : s);
        if (status != qxs::kSuccess) return status;
        m_innerReading = true;
    }

    QXISceneBuffer window(strip, static_cast<uint32_t>(column), static_cast<uint32_t>(row),
                          static_cast<uint32_t>(columns), static_cast<uint32_t>(rows));
    status = readInto(window, s);
    if (status != qxs::kSuccess) return status;

    if (m_addAlphaMode == kAddOpaqueAlpha && strip.getPixelProps().hasAlpha()) {
        QXIPixel opaque(strip.getPixelProps());
        opaque.setAllToMaximum();
        window.fillBand(opaque, static_cast<uint16_t>(window.getNumBands() - 1));
    }

    if (l == 0) {
        m_innerReading = false;
        return inner->endRead();
    }
    if (f == 0 && rows < h) {
        // The inner image began inside this strip: read the rest in strips
        // that line up with the canvas strips.
        m_innerReading = false;
        status = inner->endRead();
        if (status != qxs::kSuccess) return status;
        const QXIScene rest(m_innerScene.getX(), m_innerScene.getY() + static_cast<double>(rows),
                            m_innerScene.getWidth(), m_innerScene.getHeight() - static_cast<double>(rows),
                            m);
        status = inner->beginRead(readProps, rest);
        if (status != qxs::kSuccess) return status;
        m_innerReading = true;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIEmbeddedImage::readInto(QXISceneBuffer& window, const QXIScene& innerStrip) {
    QXIImageStage* inner = getPreviousStage();
    if (!m_selection) return inner->readStrip(window, innerStrip);
    QXISceneBuffer temporary(*m_selection, window.getNumColumns(), window.getNumRows());
    const QXStatusCode status = inner->readStrip(temporary, innerStrip);
    if (status != qxs::kSuccess) return status;
    return window.mergeWithMask(m_mergeMode, temporary, inner->getNoDataPixel(), getNoDataPixel(),
                                inner->getMaskSource(), innerStrip, m_tolerance, true);
}

QXStatusCode QXIEmbeddedImage::endDecode() {
    m_selection.reset();
    if (!m_innerReading) return qxs::kSuccess;
    m_innerReading = false;
    return getPreviousStage()->endRead();
}
