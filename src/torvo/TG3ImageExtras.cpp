// TG3ImageExtras.cpp - parsing the supplementary record and its stored pixels.
#include "torvo/TG3ImageExtras.h"

#include <cstring>
#include <new>

#include "framework/QXIOBigEndianAdapter.h"
#include "torvo/TG3ImageInfo.h"

namespace {

// A stored pixel: sample count, sample type, values. Types other than 5-8
// leave the pixel absent.
QXStatusCode readPixel(QXIOBigEndianAdapter& in, QXIColorSpace space, uint16_t bandCount,
                       std::unique_ptr<QXIPixel>& pixel) {
    uint16_t count = 0;
    uint8_t type = 0;
    if (!in.readUint16(count) || !in.readUint8(type)) return qxs::kTorvoReadError;
    if (type < 5 || type > 8) return qxs::kSuccess;
    // Later stages index the image's bands in these pixels.
    if (count != bandCount) return qxs::kTorvoFormatError;
    const auto dataType = static_cast<QXIDataType>(type - 4);
    std::unique_ptr<QXIPixel> made;
    try {
        made = std::make_unique<QXIPixel>(space, count, dataType);
    } catch (...) {
        return qxs::kTorvoOutOfMemory;
    }
    if (made->getNumBands() != count) return qxs::kTorvoOutOfMemory;
    for (uint16_t i = 0; i < count; ++i) {
        QXISample& sample = made->getSample(i);
        if (type <= 6) {
            uint8_t v = 0;
            if (!in.readUint8(v)) return qxs::kTorvoReadError;
            sample.setValue8(v);
        } else {
            uint16_t v = 0;
            if (!in.readUint16(v)) return qxs::kTorvoReadError;
            sample.setValue16(v);
        }
    }
    pixel = std::move(made);
    return qxs::kSuccess;
}

std::unique_ptr<QXIPixel> copyPixel(const std::unique_ptr<QXIPixel>& pixel) {
    if (!pixel) return nullptr;
    try {
        return std::make_unique<QXIPixel>(*pixel);
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kOutOfMemory);
    }
}

}  // namespace

TG3ImageExtras::TG3ImageExtras(const TG3ImageExtras& other) { *this = other; }

TG3ImageExtras& TG3ImageExtras::operator=(const TG3ImageExtras& other) {
    if (this == &other) return *this;
    geoPresent = other.geoPresent;
    std::memcpy(geo, other.geo, sizeof geo);
    valuePresent = other.valuePresent;
    value = other.value;
    noDataPixel = copyPixel(other.noDataPixel);
    backgroundPixel = copyPixel(other.backgroundPixel);
    return *this;
}

void TG3ImageExtras::clear() {
    noDataPixel.reset();
    backgroundPixel.reset();
}

QXStatusCode TG3ImageExtras::read(QXIOStreamInf& stream, uint32_t colorCode, uint16_t bandCount) {
    QXIOBigEndianAdapter in(&stream);
    uint8_t flags = 0;
    if (!in.readUint8(flags)) return qxs::kTorvoReadError;
    if (flags & 0xF0) return qxs::kTorvoFormatError;
    if (flags & kFlagGeo) {
        for (double& v : geo) {
            uint64_t bits = 0;
            if (!in.readUint64(bits)) return qxs::kTorvoReadError;
            std::memcpy(&v, &bits, sizeof v);
        }
        geoPresent = true;
    }
    if (flags & kFlagValue) {
        if (!in.readUint32(value)) return qxs::kTorvoReadError;
        valuePresent = true;
    }
    const QXIColorSpace space = tg3ColorSpaceToQXI(colorCode);
    if (flags & kFlagNoData) {
        noDataPixel.reset();
        const QXStatusCode status = readPixel(in, space, bandCount, noDataPixel);
        if (status != qxs::kSuccess) return status;
    }
    if (flags & kFlagBackground) {
        backgroundPixel.reset();
        const QXStatusCode status = readPixel(in, space, bandCount, backgroundPixel);
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}
