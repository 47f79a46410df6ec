// TG3ImageExtras.h - an image's supplementary record, carried as a metadata
// blob: geo values, a 32-bit value, and the no-data and background pixels.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIPixel.h"
#include "framework/QXStatusCode.h"

class QXIOStreamInf;

class TG3ImageExtras {
public:
    static constexpr uint8_t kFlagGeo = 0x01;
    static constexpr uint8_t kFlagValue = 0x02;
    static constexpr uint8_t kFlagNoData = 0x04;
    static constexpr uint8_t kFlagBackground = 0x08;

    TG3ImageExtras() = default;
    TG3ImageExtras(const TG3ImageExtras& other);
    TG3ImageExtras& operator=(const TG3ImageExtras& other);

    // Parses the blob at the stream position. Pixels take the colour space of
    // the colour code and must have one sample per band of the image. 2001
    // short read, 2005 reserved flag bits or a pixel whose sample count is
    // not the band count, 2012.
    QXStatusCode read(QXIOStreamInf& stream, uint32_t colorCode, uint16_t bandCount);
    // Frees the pixels.
    void clear();

    bool geoPresent = false;
    // x origin, y origin, two further values, x resolution, y resolution.
    double geo[6] = {};
    bool valuePresent = false;
    uint32_t value = 0;
    std::unique_ptr<QXIPixel> noDataPixel;
    std::unique_ptr<QXIPixel> backgroundPixel;
};
