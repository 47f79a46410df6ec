// QXIImage.cpp - the non-virtual queries of an image, all answered from its
// pixel props, and the fill pixel used where an image has no data.
#include "framework/QXIImage.h"

#include <new>

#include "framework/QXIPixel.h"

QXIImage::~QXIImage() = default;

uint16_t QXIImage::getNumBands() const {
    const QXIPixel* props = getPixelProps();
    return props ? props->getNumBands() : 0;
}

QXIColorSpace QXIImage::getColorSpace() const {
    const QXIPixel* props = getPixelProps();
    return props ? props->getColorSpace() : QXI_COLORSPACE_NONE;
}

QXIDataType QXIImage::getDataType() const {
    const QXIPixel* props = getPixelProps();
    return props ? props->getDataType() : QXI_DATATYPE_NONE;
}

std::unique_ptr<QXIPixel> QXIImage::createFillPixel() const {
    try {
        if (const QXIPixel* background = getBackgroundPixel())
            return std::make_unique<QXIPixel>(*background);
        const QXIPixel* props = getPixelProps();
        if (!props) return nullptr;
        auto fill = std::make_unique<QXIPixel>(*props);
        // Black in every model: full ink for the subtractive ones.
        const QXIColorSpace model = colorSpaceWithoutAlpha(fill->getColorSpace());
        if (model == QXI_COLORSPACE_CMY || model == QXI_COLORSPACE_CMYK)
            fill->setAllToMaximum();
        else
            fill->setAllToMinimum();
        // An alpha band makes the fill opaque.
        if (model != fill->getColorSpace() && fill->getNumBands() > 0)
            fill->getSample(static_cast<uint16_t>(fill->getNumBands() - 1)).setToMaximum();
        return fill;
    } catch (const QXUtilException&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
