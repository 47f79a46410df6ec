// QXIImage.h - the abstract description of an image: size at full resolution,
// pixel layout, background, no-data and dynamic-range pixels, lookup table,
// geographic position, metadata and magnification range. Every reader, filter
// and image handle of the library is one; QXIImageStage adds reading.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIColorSpace.h"
#include "framework/QXIDataType.h"
#include "framework/QXIReferenceCountedObject.h"
#include "framework/QXStatusCode.h"

class QXIGeoCoord;
class QXIMetadataDatabase;
class QXIPixel;
class QXIPixelLookupTable;
class QXIScene;

class QXIImage : public QXIReferenceCountedObject {
public:
    // Width and height at magnification 1.0.
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    // 50015 outside [min, max] magnification; else the dimensions at it
    // (50115 when they leave the int32 range).
    virtual QXStatusCode getDimsAtMag(double magnification, uint32_t& width,
                                      uint32_t& height) const = 0;
    // The layout of the bands; never null once the stage is initialised.
    virtual const QXIPixel* getPixelProps() const = 0;
    // The following getters answer null when the value is not set. Every
    // returned object stays owned by the image.
    virtual const QXIPixel* getBackgroundPixel() const = 0;
    virtual const QXIPixel* getNoDataPixel() const = 0;
    virtual const QXIPixelLookupTable* getPixelLookupTable() const = 0;
    virtual const QXIPixel* getMinDynamicRange() const = 0;
    virtual const QXIPixel* getMaxDynamicRange() const = 0;
    virtual const QXIGeoCoord* getGeoCoord() const = 0;
    // True when the position was made up from the pixel grid.
    virtual bool hasImplicitGeoCoord() const = 0;
    virtual const QXIMetadataDatabase* getMetadata() const = 0;
    virtual double getMinMagnification() const = 0;
    virtual double getMaxMagnification() const = 0;
    // True when reading a sub-region costs only that sub-region.
    virtual bool isSelective() const = 0;
    // QXIModificationFlags bits that reading the scene implies.
    virtual uint32_t getModifications(const QXIScene& scene) const = 0;

    // From the pixel props (0 / none before they are set).
    uint16_t getNumBands() const;
    QXIColorSpace getColorSpace() const;
    // The data type common to all bands; 0 when they differ or there are none.
    QXIDataType getDataType() const;
    // The pixel that fills areas without data: the background pixel when set,
    // else black (opaque when there is alpha) in the image's layout. Null when
    // memory runs out or the image has no pixel props.
    std::unique_ptr<QXIPixel> createFillPixel() const;

protected:
    QXIImage() = default;
    ~QXIImage() override;
};

