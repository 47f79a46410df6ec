// QXIImageReader.cpp - the reader base: initialisation from an image or from
// metadata tags, dimensions and modifications at a magnification, the scene
// estimate and mapping, the reader's read protocol with band selection for
// decoders that always decode every band, and world files.
#include "framework/QXIImageReader.h"

#include <cmath>
#include <limits>
#include <new>

#include "framework/QXIBoundScene.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"
#include "framework/StatusData.h"

namespace {

bool isUsableMagnification(double mag) {
    return std::isfinite(mag) && mag > 0.0;
}

}  // namespace

QXIImageReader::QXIImageReader(bool decoderSelectsBands) : m_decoderSelectsBands(decoderSelectsBands) {}

// ---------------------------------------------------------------------------
// Initialisation

QXStatusCode QXIImageReader::initialize(const QXIImage* image) {
    if (!image) return QXIOverrideMetadataData::setMetadata(nullptr);

    QXStatusCode status = setDimensions(image->getWidth(), image->getHeight());
    if (status != qxs::kSuccess) return status;
    if (const QXIPixel* props = image->getPixelProps()) {
        status = setPixelProps(*props);
        if (status != qxs::kSuccess) return status;
    }
    status = QXIOverrideBackgroundPixelData::setBackgroundPixel(image->getBackgroundPixel());
    if (status != qxs::kSuccess) return status;
    status = QXIOverrideBackgroundPixelData::setNoDataPixel(image->getNoDataPixel());
    if (status != qxs::kSuccess) return status;
    status = QXIOverridePixelLookupTablesData::setPixelLookupTable(image->getPixelLookupTable());
    if (status != qxs::kSuccess) return status;
    const QXIPixel* minimum = image->getMinDynamicRange();
    const QXIPixel* maximum = image->getMaxDynamicRange();
    if (minimum && maximum) {
        status = QXIOverridePixelPropsData::setDynamicRange(*minimum, *maximum);
        if (status != qxs::kSuccess) return status;
    }
    if (image->hasImplicitGeoCoord()) {
        status = setImplicitGeoCoord(*this);
    } else if (const QXIGeoCoord* geo = image->getGeoCoord()) {
        status = QXIOverrideGeoCoordData::setGeoCoord(*geo);
    } else {
        clearGeoCoord();
    }
    if (status != qxs::kSuccess) return status;
    status = setMagnification(image->getMinMagnification(), image->getMaxMagnification());
    if (status != qxs::kSuccess) return status;
    status = QXIOverrideMetadataData::setMetadata(image->getMetadata());
    if (status != qxs::kSuccess) return status;
    QXIMetadataEditor editor(getMetadataForEdit());
    return editor.removeImageTags();
}

QXStatusCode QXIImageReader::initializeFromMetadata(const QXIMetadataDatabase& database,
                                                    QXIPixel& pixelProps, bool derivePixelProps,
                                                    bool readGeo) {
    try {
        QXIMetadataAccessor accessor(&database);
        QXStatusCode status = qxs::kSuccess;
        if (derivePixelProps) {
            status = accessor.getPixelProps(pixelProps);
            if (status != qxs::kSuccess) return status;
        }
        QXIPixel minimum(pixelProps);
        QXIPixel maximum(pixelProps);
        if (accessor.getDynamicRange(minimum, maximum) != qxs::kSuccess) {
            minimum.setAllToMinimum();
            maximum.setAllToMaximum();
        }
        if (derivePixelProps) {
            status = setPixelProps(pixelProps);
            if (status != qxs::kSuccess) return status;
        }
        status = QXIOverridePixelPropsData::setDynamicRange(minimum, maximum);
        if (status != qxs::kSuccess) return status;

        QXIPixel background(pixelProps);
        status = accessor.getBackgroundPixel(background) == qxs::kSuccess
                     ? QXIOverrideBackgroundPixelData::setBackgroundPixel(&background)
                     : QXIOverrideBackgroundPixelData::setBackgroundPixel(nullptr);
        if (status != qxs::kSuccess) return status;
        QXIPixel noData(pixelProps);
        status = accessor.getNoDataPixel(noData) == qxs::kSuccess
                     ? QXIOverrideBackgroundPixelData::setNoDataPixel(&noData)
                     : QXIOverrideBackgroundPixelData::setNoDataPixel(nullptr);
        if (status != qxs::kSuccess) return status;

        std::unique_ptr<QXIPixelLookupTable> table;
        status = accessor.getLookupTable(pixelProps, table);
        if (status != qxs::kSuccess) return status;
        status = QXIOverridePixelLookupTablesData::setPixelLookupTable(table.get());
        if (status != qxs::kSuccess) return status;

        if (readGeo) {
            QXIGeoCoord geo;
            bool found = false;
            status = geo.readFromMetadata(database, found);
            if (status != qxs::kSuccess) return status;
            status = found ? QXIOverrideGeoCoordData::setGeoCoord(geo) : setImplicitGeoCoord(*this);
            if (status != qxs::kSuccess) return status;
        }
        QXIMetadataDatabase* own = getMetadataForEdit();
        if (!own) return qxs::kSuccess;
        QXIMetadataEditor editor(own);
        return editor.removeImageTags();
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

// ---------------------------------------------------------------------------
// Queries

QXStatusCode QXIImageReader::getDimsAtMag(double magnification, uint32_t& width,
                                          uint32_t& height) const {
    // NaN would pass both range comparisons.
    if (!isUsableMagnification(magnification) || magnification < m_minMagnification ||
        magnification > m_maxMagnification)
        return qxs::kMagOutOfRange;
    return computeDimsAtMag(m_width, m_height, magnification, width, height);
}

uint32_t QXIImageReader::getModifications(const QXIScene& scene) const {
    const double mag = scene.getMagnification();
    uint32_t flags = 0;
    if (mag != 1.0 && mag >= m_minMagnification && mag <= m_maxMagnification)
        flags |= QXI_MODIFICATION_SCALED;
    uint32_t width = 0;
    uint32_t height = 0;
    if (getDimsAtMag(mag, width, height) == qxs::kSuccess &&
        scene.checkIntegerViews() == qxs::kSuccess &&
        (static_cast<uint32_t>(scene.getColumnCount()) < width ||
         static_cast<uint32_t>(scene.getRowCount()) < height))
        flags |= QXI_MODIFICATION_CROPPED;
    return flags;
}

int64_t QXIImageReader::estimateSceneKilobytes(const QXIScene& scene) const {
    const QXIPixel* props = getPixelProps();
    if (!props || scene.checkIntegerViews() != qxs::kSuccess) return 0;
    const int64_t columns = scene.getColumnCount();
    const int64_t rows = scene.getRowCount();
    if (columns <= 0 || rows <= 0) return 0;
    // Both counts fit 31 bits, so their product fits 62; the bytes per pixel
    // could still push it past 63.
    const __int128 bytes = static_cast<__int128>(columns * rows) * props->getNumBytes();
    const __int128 kilobytes = bytes / 1024;
    return kilobytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                           : static_cast<int64_t>(kilobytes);
}

bool QXIImageReader::mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const {
    QXIBoundScene bound(*this, scene);
    const bool clipped = bound.clipToImage();
    readerScene = bound.getScene();
    return clipped;
}

bool QXIImageReader::needsBandSelection(const QXIPixel& wanted) const {
    const QXIPixel* all = getPixelProps();
    const uint16_t bands = all ? all->getNumBands() : 0;
    if (wanted.getNumBands() != bands) return true;
    for (uint16_t i = 0; i < bands; ++i)
        if (wanted.getSample(i).getBandIndex() != i) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Read protocol

QXStatusCode QXIImageReader::nameSource(QXStatusCode status) const {
    if (status != qxs::kSuccess) setStatusDataLocation(status, getSourceName());
    return status;
}

QXStatusCode QXIImageReader::beginRead(const QXIPixel& wanted, const QXIScene& scene) {
    const QXIPixel* all = getPixelProps();
    if (!m_decoderSelectsBands && all && needsBandSelection(wanted)) {
        // The decoder prepares every band; the wanted ones are still checked
        // here so that no strip asks for a band the image lacks.
        QXStatusCode status = checkScene(wanted, scene);
        if (status == qxs::kSuccess) status = QXIImageStage::beginRead(*all, scene);
        return nameSource(status);
    }
    return nameSource(QXIImageStage::beginRead(wanted, scene));
}

QXStatusCode QXIImageReader::readStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    QXStatusCode status;
    try {
        if (!m_decoderSelectsBands && getPixelProps() && needsBandSelection(strip.getPixelProps()))
            status = readStripThroughAllBands(strip, stripScene);
        else
            status = QXIImageStage::readStrip(strip, stripScene);
    } catch (const QXUtilException& e) {
        status = e.code;
    } catch (const std::bad_alloc&) {
        status = qxs::kOutOfMemory;
    }
    return nameSource(status);
}

QXStatusCode QXIImageReader::readStripThroughAllBands(QXISceneBuffer& strip,
                                                      const QXIScene& stripScene) {
    const QXIPixel& all = *getPixelProps();
    QXStatusCode status = QXIPixel::checkBandSelection(strip.getPixelProps(), all);
    if (status != qxs::kSuccess) return status;
    QXISceneBuffer everything(all, strip.getNumColumns(), strip.getNumRows());
    status = QXIImageStage::readStrip(everything, stripScene);
    if (status != qxs::kSuccess) return status;
    for (uint16_t band = 0; band < strip.getNumBands(); ++band) {
        status = strip.copyBandFrom(band, everything, strip.getSourceBandIndex(band));
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIImageReader::endRead() {
    return nameSource(QXIImageStage::endRead());
}

// ---------------------------------------------------------------------------
// QXIGeoImageReader

QXStatusCode QXIGeoImageReader::initialize(bool useWorldFile) {
    m_useWorldFile = useWorldFile;
    return QXIImageReader::initialize(nullptr);
}

QXStatusCode QXIGeoImageReader::readWorldFile(QXIOStreamInf& stream, bool& read,
                                              bool onlyWhenEnabled) {
    read = false;
    if (!m_useWorldFile && onlyWhenEnabled) return qxs::kSuccess;
    try {
        const QXIGeoCoord* current = getGeoCoord();
        QXIGeoCoord updated = current ? *current : QXIGeoCoord();
        const QXStatusCode status = updated.readWorldFile(stream);
        if (status != qxs::kSuccess) return status;
        read = true;
        return QXIOverrideGeoCoordData::setGeoCoord(updated);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}
