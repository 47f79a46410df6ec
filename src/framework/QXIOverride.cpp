// QXIOverride.cpp - the copying setters of the stage state records.
#include "framework/QXIOverride.h"

#include <new>
#include <utility>

#include "framework/QXIImage.h"

namespace {

// Runs a copy that may throw; 8 when memory runs out.
template <class Make>
QXStatusCode guardedCopy(Make&& make) {
    try {
        std::forward<Make>(make)();
        return qxs::kSuccess;
    } catch (const QXUtilException& e) {
        return e.code == qxs::kSuccess ? qxs::kOutOfMemory : e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

template <class T>
QXStatusCode replaceWithCopy(std::unique_ptr<T>& slot, const T* value) {
    slot.reset();
    if (!value) return qxs::kSuccess;
    return guardedCopy([&] { slot = std::make_unique<T>(*value); });
}

}  // namespace

QXIOverrideMetadataData::QXIOverrideMetadataData() = default;
QXIOverrideMetadataData::~QXIOverrideMetadataData() = default;

QXStatusCode QXIOverrideMetadataData::setMetadata(const QXIMetadataDatabase* database) {
    // Emptying our own database first would lose the records to copy.
    if (database && database == m_metadata.get()) return qxs::kSuccess;
    if (m_metadata) {
        QXStatusCode status = m_metadata->removeAll();
        if (status != qxs::kSuccess || !database) return status;
        const QXStatusCode copied = guardedCopy([&] { status = m_metadata->mergeDatabase(*database); });
        return copied != qxs::kSuccess ? copied : status;
    }
    return guardedCopy([&] {
        m_metadata = database ? std::make_unique<QXIMetadataDatabase>(*database)
                              : std::make_unique<QXIMetadataDatabase>();
    });
}

QXIOverridePixelLookupTablesData::QXIOverridePixelLookupTablesData() = default;
QXIOverridePixelLookupTablesData::~QXIOverridePixelLookupTablesData() = default;

QXStatusCode QXIOverridePixelLookupTablesData::setPixelLookupTable(const QXIPixelLookupTable* table) {
    if (table && table == m_table.get()) return qxs::kSuccess;
    return replaceWithCopy(m_table, table);
}

QXIOverrideGeoCoordData::QXIOverrideGeoCoordData() = default;
QXIOverrideGeoCoordData::~QXIOverrideGeoCoordData() = default;

QXStatusCode QXIOverrideGeoCoordData::setGeoCoord(const QXIGeoCoord& geoCoord) {
    if (&geoCoord == m_geoCoord.get()) {
        m_implicit = false;
        return qxs::kSuccess;
    }
    m_implicit = false;
    return replaceWithCopy(m_geoCoord, &geoCoord);
}

void QXIOverrideGeoCoordData::clearGeoCoord() {
    m_geoCoord.reset();
    m_implicit = false;
}

QXStatusCode QXIOverrideGeoCoordData::setImplicitGeoCoord(const QXIImage& image) {
    m_geoCoord.reset();
    m_implicit = true;
    // The pixel grid's top row; an image without rows has its origin at 0
    // rather than at the unsigned wrap-around 4294967295.
    const uint32_t height = image.getHeight();
    const double yOrigin = height > 0 ? static_cast<double>(height - 1u) : 0.0;
    return guardedCopy(
        [&] { m_geoCoord = std::make_unique<QXIGeoCoord>(0.0, yOrigin, 1.0, -1.0, 0.0, 0.0, nullptr); });
}

QXIOverrideBackgroundPixelData::QXIOverrideBackgroundPixelData() = default;
QXIOverrideBackgroundPixelData::~QXIOverrideBackgroundPixelData() = default;

QXStatusCode QXIOverrideBackgroundPixelData::setBackgroundPixel(const QXIPixel* pixel) {
    if (pixel && pixel == m_background.get()) return qxs::kSuccess;
    return replaceWithCopy(m_background, pixel);
}

QXStatusCode QXIOverrideBackgroundPixelData::setNoDataPixel(const QXIPixel* pixel) {
    if (pixel && pixel == m_noData.get()) return qxs::kSuccess;
    return replaceWithCopy(m_noData, pixel);
}

QXIOverridePixelPropsData::QXIOverridePixelPropsData() = default;
QXIOverridePixelPropsData::~QXIOverridePixelPropsData() = default;

QXStatusCode QXIOverridePixelPropsData::setPixelProps(const QXIPixel& pixelProps) {
    if (&pixelProps != m_pixelProps.get()) {
        const QXStatusCode status = replaceWithCopy(m_pixelProps, &pixelProps);
        if (status != qxs::kSuccess) return status;
    }
    return resetDynamicRange();
}

QXStatusCode QXIOverridePixelPropsData::resetDynamicRange() {
    m_minRange.reset();
    m_maxRange.reset();
    if (!m_pixelProps) return qxs::kSuccess;
    return guardedCopy([&] {
        auto minimum = std::make_unique<QXIPixel>(*m_pixelProps);
        auto maximum = std::make_unique<QXIPixel>(*m_pixelProps);
        minimum->setAllToMinimum();
        maximum->setAllToMaximum();
        m_minRange = std::move(minimum);
        m_maxRange = std::move(maximum);
    });
}

QXStatusCode QXIOverridePixelPropsData::setDynamicRange(const QXIPixel& minimum,
                                                        const QXIPixel& maximum) {
    // Copy both before replacing, so the arguments may be our own pixels; a
    // failed copy leaves the range unset.
    std::unique_ptr<QXIPixel> newMinimum;
    std::unique_ptr<QXIPixel> newMaximum;
    const QXStatusCode status = guardedCopy([&] {
        newMinimum = std::make_unique<QXIPixel>(minimum);
        newMaximum = std::make_unique<QXIPixel>(maximum);
    });
    m_minRange = std::move(newMinimum);
    m_maxRange = std::move(newMaximum);
    if (status != qxs::kSuccess) {
        m_minRange.reset();
        m_maxRange.reset();
    }
    return status;
}

QXStatusCode QXIOverridePixelPropsData::setSamplePrecision(uint8_t bits) {
    if (bits == 0 || !m_pixelProps) return qxs::kSuccess;
    for (uint16_t i = 0; i < m_pixelProps->getNumBands(); ++i)
        m_pixelProps->getSample(i).setPrecision(bits);
    return qxs::kSuccess;
}
