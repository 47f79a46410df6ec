// QXIOverride.h - the mix-ins that give an image stage its plain state. Each
// feature (metadata, lookup table, delegates, strip height, selectivity,
// magnification range, geographic position, background and no-data pixels,
// pixel props with dynamic range, dimensions) is a state record
// (QXIOverride<Feature>Data) and a class template QXIOverride<Feature><Base>
// that derives from its base stage and from the record and answers that
// feature's virtual operations from the record. Readers stack all of them on
// QXIImageStage; filters stack the ones they need on QXIImageFilter.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIDelegates.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIPixel.h"
#include "framework/QXStatusCode.h"

class QXIImage;

// ---------------------------------------------------------------------------
// State records. Copying setters delete what they replace first, take a null
// pointer as "clear", and answer 8 when the copy cannot be made (the value is
// then unset).

class QXIOverrideMetadataData {
public:
    QXIOverrideMetadataData();
    ~QXIOverrideMetadataData();
    // With a database already present: empties it and merges the argument's
    // records into it (the merge's status). Without: a copy of the argument,
    // or an empty database for null.
    QXStatusCode setMetadata(const QXIMetadataDatabase* database);
    const QXIMetadataDatabase* getMetadata() const { return m_metadata.get(); }
    // For readers that fill their own database; null before setMetadata.
    QXIMetadataDatabase* getMetadataForEdit() { return m_metadata.get(); }

private:
    std::unique_ptr<QXIMetadataDatabase> m_metadata;
};

class QXIOverridePixelLookupTablesData {
public:
    QXIOverridePixelLookupTablesData();
    ~QXIOverridePixelLookupTablesData();
    QXStatusCode setPixelLookupTable(const QXIPixelLookupTable* table);
    const QXIPixelLookupTable* getPixelLookupTable() const { return m_table.get(); }

private:
    std::unique_ptr<QXIPixelLookupTable> m_table;
};

class QXIOverrideDelegatesData {
protected:
    QXIProgressDelegate* m_progressDelegate = nullptr;
    QXIInterruptDelegate* m_interruptDelegate = nullptr;
};

class QXIOverrideStripHeightData {
protected:
    int32_t m_stripHeight = 16;
};

class QXIOverrideIsSelectiveData {
public:
    void setSelective(bool selective) { m_selective = selective; }

protected:
    bool m_selective = true;
};

class QXIOverrideMagnificationData {
public:
    QXStatusCode setMagnification(double minimum, double maximum) {
        m_minMagnification = minimum;
        m_maxMagnification = maximum;
        return qxs::kSuccess;
    }

protected:
    double m_minMagnification = 1.0;
    double m_maxMagnification = 1.0;
};

class QXIOverrideGeoCoordData {
public:
    QXIOverrideGeoCoordData();
    ~QXIOverrideGeoCoordData();
    // Stores a copy; the position is then explicit.
    QXStatusCode setGeoCoord(const QXIGeoCoord& geoCoord);
    // The pixel-grid position of the image: origin (0, height - 1),
    // resolutions 1 and -1, no rotation, no WKT; the position is implicit.
    QXStatusCode setImplicitGeoCoord(const QXIImage& image);
    // No position at all.
    void clearGeoCoord();
    const QXIGeoCoord* getGeoCoord() const { return m_geoCoord.get(); }
    bool hasImplicitGeoCoord() const { return m_implicit; }

private:
    std::unique_ptr<QXIGeoCoord> m_geoCoord;
    bool m_implicit = false;
};

class QXIOverrideBackgroundPixelData {
public:
    QXIOverrideBackgroundPixelData();
    ~QXIOverrideBackgroundPixelData();
    QXStatusCode setBackgroundPixel(const QXIPixel* pixel);
    QXStatusCode setNoDataPixel(const QXIPixel* pixel);
    const QXIPixel* getBackgroundPixel() const { return m_background.get(); }
    const QXIPixel* getNoDataPixel() const { return m_noData.get(); }

private:
    std::unique_ptr<QXIPixel> m_background;
    std::unique_ptr<QXIPixel> m_noData;
};

class QXIOverridePixelPropsData {
public:
    QXIOverridePixelPropsData();
    ~QXIOverridePixelPropsData();
    // Stores a copy, then resets the dynamic range to the types' full range.
    QXStatusCode setPixelProps(const QXIPixel& pixelProps);
    QXStatusCode resetDynamicRange();
    QXStatusCode setDynamicRange(const QXIPixel& minimum, const QXIPixel& maximum);
    // 0 changes nothing; otherwise every sample of the pixel props gets that
    // precision (the dynamic-range pixels are left alone).
    QXStatusCode setSamplePrecision(uint8_t bits);
    const QXIPixel* getPixelProps() const { return m_pixelProps.get(); }
    const QXIPixel* getMinDynamicRange() const { return m_minRange.get(); }
    const QXIPixel* getMaxDynamicRange() const { return m_maxRange.get(); }

private:
    std::unique_ptr<QXIPixel> m_pixelProps;
    std::unique_ptr<QXIPixel> m_minRange;
    std::unique_ptr<QXIPixel> m_maxRange;
};

class QXIOverrideDimensionsData {
public:
    QXStatusCode setDimensions(uint32_t width, uint32_t height) {
        m_width = width;
        m_height = height;
        return qxs::kSuccess;
    }

protected:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

// ---------------------------------------------------------------------------
// Mix-ins. Each constructs its base, then its record; destruction frees the
// record's values, then the base.

template <class Base>
class QXIOverrideMetadata : public Base, public QXIOverrideMetadataData {
public:
    using Base::Base;
    const QXIMetadataDatabase* getMetadata() const override {
        return QXIOverrideMetadataData::getMetadata();
    }
    QXStatusCode setMetadata(const QXIMetadataDatabase* database) override {
        return QXIOverrideMetadataData::setMetadata(database);
    }
};

template <class Base>
class QXIOverridePixelLookupTables : public Base, public QXIOverridePixelLookupTablesData {
public:
    using Base::Base;
    const QXIPixelLookupTable* getPixelLookupTable() const override {
        return QXIOverridePixelLookupTablesData::getPixelLookupTable();
    }
    QXStatusCode setPixelLookupTable(const QXIPixelLookupTable* table) override {
        return QXIOverridePixelLookupTablesData::setPixelLookupTable(table);
    }
};

template <class Base>
class QXIOverrideDelegates : public Base, public QXIOverrideDelegatesData {
public:
    using Base::Base;
    void setProgressDelegate(QXIProgressDelegate* delegate) override { m_progressDelegate = delegate; }
    QXIProgressDelegate* getProgressDelegate() const override { return m_progressDelegate; }
    void setInterruptDelegate(QXIInterruptDelegate* delegate) override {
        m_interruptDelegate = delegate;
    }
    QXIInterruptDelegate* getInterruptDelegate() const override { return m_interruptDelegate; }
};

template <class Base>
class QXIOverrideStripHeight : public Base, public QXIOverrideStripHeightData {
public:
    using Base::Base;
    int32_t getStripHeight() const override { return m_stripHeight; }
    QXStatusCode setStripHeight(int32_t rows) override {
        m_stripHeight = rows;
        return qxs::kSuccess;
    }
};

template <class Base>
class QXIOverrideIsSelective : public Base, public QXIOverrideIsSelectiveData {
public:
    using Base::Base;
    bool isSelective() const override { return m_selective; }
};

template <class Base>
class QXIOverrideMagnification : public Base, public QXIOverrideMagnificationData {
public:
    using Base::Base;
    double getMinMagnification() const override { return m_minMagnification; }
    double getMaxMagnification() const override { return m_maxMagnification; }
};

template <class Base>
class QXIOverrideGeoCoord : public Base, public QXIOverrideGeoCoordData {
public:
    using Base::Base;
    const QXIGeoCoord* getGeoCoord() const override { return QXIOverrideGeoCoordData::getGeoCoord(); }
    bool hasImplicitGeoCoord() const override {
        return QXIOverrideGeoCoordData::hasImplicitGeoCoord();
    }
    QXStatusCode setGeoCoord(const QXIGeoCoord& geoCoord) override {
        return QXIOverrideGeoCoordData::setGeoCoord(geoCoord);
    }
};

template <class Base>
class QXIOverrideBackgroundPixel : public Base, public QXIOverrideBackgroundPixelData {
public:
    using Base::Base;
    const QXIPixel* getBackgroundPixel() const override {
        return QXIOverrideBackgroundPixelData::getBackgroundPixel();
    }
    const QXIPixel* getNoDataPixel() const override {
        return QXIOverrideBackgroundPixelData::getNoDataPixel();
    }
    QXStatusCode setBackgroundPixel(const QXIPixel* pixel) override {
        return QXIOverrideBackgroundPixelData::setBackgroundPixel(pixel);
    }
    QXStatusCode setNoDataPixel(const QXIPixel* pixel) override {
        return QXIOverrideBackgroundPixelData::setNoDataPixel(pixel);
    }
};

template <class Base>
class QXIOverridePixelProps : public Base, public QXIOverridePixelPropsData {
public:
    using Base::Base;
    const QXIPixel* getPixelProps() const override { return QXIOverridePixelPropsData::getPixelProps(); }
    const QXIPixel* getMinDynamicRange() const override {
        return QXIOverridePixelPropsData::getMinDynamicRange();
    }
    const QXIPixel* getMaxDynamicRange() const override {
        return QXIOverridePixelPropsData::getMaxDynamicRange();
    }
    QXStatusCode setDynamicRange(const QXIPixel& minimum, const QXIPixel& maximum) override {
        return QXIOverridePixelPropsData::setDynamicRange(minimum, maximum);
    }
    QXStatusCode setSamplePrecision(uint8_t bits) override {
        return QXIOverridePixelPropsData::setSamplePrecision(bits);
    }
};

template <class Base>
class QXIOverrideDimensions : public Base, public QXIOverrideDimensionsData {
public:
    using Base::Base;
    uint32_t getWidth() const override { return m_width; }
    uint32_t getHeight() const override { return m_height; }
};
