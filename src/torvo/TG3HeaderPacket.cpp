// TG3HeaderPacket.cpp - the header packet's byte layout and its checks.
#include "torvo/TG3HeaderPacket.h"

#include <cstring>
#include <new>

#include "framework/QXIOBigEndianAdapter.h"

namespace {

bool readFloat(QXIOBigEndianAdapter& in, float& value) {
    uint32_t bits = 0;
    if (!in.readUint32(bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool writeFloat(QXIOBigEndianAdapter& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return out.writeUint32(bits);
}

// The decoder works in signed 32-bit coordinates.
constexpr uint32_t kMaxDimension = 0x7FFFFFFFu;

}  // namespace

std::unique_ptr<DBObject> TG3HeaderPacket::clone() const {
    try {
        auto copy = std::make_unique<TG3HeaderPacket>(getType());
        if (m_info) copy->m_info = std::make_unique<TG3ImageInfo>(*m_info);
        copy->m_flags = m_flags;
        return copy;
    } catch (...) {
        return nullptr;
    }
}

void TG3HeaderPacket::setImageInfo(const TG3ImageInfo& info) {
    m_info = std::make_unique<TG3ImageInfo>(info);
}

QXStatusCode TG3HeaderPacket::readCrop(QXIOBigEndianAdapter& in, TG3ImageInfo& info) {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t l = 0;
    if (!in.readUint32(x0) || !in.readUint32(y0) || !in.readUint32(x1) || !in.readUint32(y1) ||
        !in.readUint8(l))
        return qxs::kTorvoReadError;
    // A crop outside the pyramid or deeper than its levels would send every
    // later rectangle computation out of range.
    if (x0 > x1 || y0 > y1 || x1 >= info.width || y1 >= info.height || l > info.levels)
        return qxs::kTorvoCorruptFile;
    info.cropX0 = static_cast<int32_t>(x0);
    info.cropY0 = static_cast<int32_t>(y0);
    info.cropX1 = static_cast<int32_t>(x1);
    info.cropY1 = static_cast<int32_t>(y1);
    info.cropLevels = l;
    info.cropped = l != 0 || x0 != 0 || y0 != 0 || x1 + 1 != info.width || y1 + 1 != info.height;
    return qxs::kSuccess;
}

QXStatusCode TG3HeaderPacket::read(QXIOBigEndianAdapter& in, uint64_t) {
    uint64_t flags = 0;
    if (!in.readUint64(flags)) return qxs::kTorvoReadError;
    if (flags & kFlagsReserved) return qxs::kTorvoBadVersion;
    std::unique_ptr<TG3ImageInfo> info(new (std::nothrow) TG3ImageInfo());
    if (!info) return qxs::kTorvoOutOfMemory;
    info->imageId = getType().getKeyC();

    uint8_t typeByte = 0;
    uint32_t rangeMin = 0, rangeMax = 0;
    uint8_t colorCode = 0, byte32 = 0, transform = 0, byte38 = 0, byte39 = 0;
    if (!in.readUint32(info->width) || !in.readUint32(info->height) ||
        !in.readUint8(info->levels))
        return qxs::kTorvoReadError;
    if (info->width == 0 || info->height == 0 || info->width > kMaxDimension ||
        info->height > kMaxDimension)
        return qxs::kTorvoCorruptFile;
    if (info->levels > TG3ImageInfo::kMaxLevels) return qxs::kTorvoBadLevelCount;
    if (!in.readUint16(info->bands)) return qxs::kTorvoReadError;
    if (info->bands == 0) return qxs::kTorvoCorruptFile;
    if (!in.readUint8(info->fixedByte)) return qxs::kTorvoReadError;
    if (info->fixedByte != TG3ImageInfo::kFixedByte) return qxs::kTorvoCorruptFile;
    if (!in.readUint16(info->subblockSize)) return qxs::kTorvoReadError;
    if (info->subblockSize == 0) return qxs::kTorvoCorruptFile;
    if (!in.readUint8(typeByte) || !in.readUint32(rangeMin) || !in.readUint32(rangeMax) ||
        !in.readUint8(colorCode) || !in.readUint8(byte32) || !in.readUint8(transform) ||
        !in.readUint32(info->field34) || !in.readUint8(byte38) || !in.readUint8(byte39))
        return qxs::kTorvoReadError;
    info->dataType = storesBitCount() ? tg3DataTypeFromBits(typeByte) : typeByte;
    info->rangeMin = static_cast<int32_t>(rangeMin);
    info->rangeMax = static_cast<int32_t>(rangeMax);
    info->colorCode = colorCode;
    info->byte32 = byte32;
    info->colorTransform = transform;
    info->byte38 = byte38;
    info->byte39 = byte39;

    QXStatusCode status = info->buildSubbandTable();
    if (status != qxs::kSuccess) return status;
    if (flags & kFlagCrop) {
        status = readCrop(in, *info);
        if (status != qxs::kSuccess) return status;
    }
    info->planeTag = (flags & kFlagPlaneTag) != 0;
    if (info->planeTag) {
        const bool a = (flags & kFlagTagWidthA) != 0;
        const bool b = (flags & kFlagTagWidthB) != 0;
        info->planeTagWidth = a ? (b ? 4 : 2) : (b ? 1 : 0);
    }
    info->planeValue = (flags & kFlagPlaneValue) != 0;
    if (flags & kFlagForbidden17) return qxs::kTorvoBadVersion;
    if (flags & kFlagScaleOffset) {
        try {
            info->scale.resize(info->bands);
            info->offset.resize(info->bands);
        } catch (const std::bad_alloc&) {
            return qxs::kTorvoOutOfMemory;
        }
        for (uint16_t b = 0; b < info->bands; ++b)
            if (!readFloat(in, info->scale[b]) || !readFloat(in, info->offset[b]))
                return qxs::kTorvoReadError;
    }
    m_info = std::move(info);
    m_flags = flags;
    return qxs::kSuccess;
}

QXStatusCode TG3HeaderPacket::write(QXIOBigEndianAdapter& out) {
    if (!m_info) return qxs::kTorvoBadContext;
    const TG3ImageInfo& info = *m_info;
    uint64_t flags = m_flags & ~(kFlagPlaneValue | kFlagPlaneTag | kFlagTagWidthA |
                                 kFlagTagWidthB | kFlagCrop | kFlagScaleOffset);
    if (info.planeValue) flags |= kFlagPlaneValue;
    if (info.planeTag) {
        flags |= kFlagPlaneTag;
        if (info.planeTagWidth == 2 || info.planeTagWidth == 4) flags |= kFlagTagWidthA;
        if (info.planeTagWidth == 1 || info.planeTagWidth == 4) flags |= kFlagTagWidthB;
    }
    if (info.cropped) flags |= kFlagCrop;
    const bool pairs = info.hasScaleOffset();
    if (pairs) flags |= kFlagScaleOffset;
    m_flags = flags;
    if (flags & kFlagForbidden17) return qxs::kTorvoNotReached;
    const uint32_t typeValue = storesBitCount() ? tg3DataTypeBits(info.dataType) : info.dataType;
    bool ok = out.writeUint64(flags) && out.writeUint32(info.width) &&
              out.writeUint32(info.height) && out.writeUint8(info.levels) &&
              out.writeUint16(info.bands) && out.writeUint8(info.fixedByte) &&
              out.writeUint16(info.subblockSize) &&
              out.writeUint8(static_cast<uint8_t>(typeValue)) &&
              out.writeUint32(static_cast<uint32_t>(info.rangeMin)) &&
              out.writeUint32(static_cast<uint32_t>(info.rangeMax)) &&
              out.writeUint8(static_cast<uint8_t>(info.colorCode)) &&
              out.writeUint8(static_cast<uint8_t>(info.byte32)) &&
              out.writeUint8(static_cast<uint8_t>(info.colorTransform)) &&
              out.writeUint32(info.field34) && out.writeUint8(static_cast<uint8_t>(info.byte38)) &&
              out.writeUint8(static_cast<uint8_t>(info.byte39));
    if (ok && info.cropped)
        ok = out.writeUint32(static_cast<uint32_t>(info.cropX0)) &&
             out.writeUint32(static_cast<uint32_t>(info.cropY0)) &&
             out.writeUint32(static_cast<uint32_t>(info.cropX1)) &&
             out.writeUint32(static_cast<uint32_t>(info.cropY1)) &&
             out.writeUint8(info.cropLevels);
    for (uint16_t b = 0; ok && pairs && b < info.bands; ++b)
        ok = writeFloat(out, info.scale[b]) && writeFloat(out, info.offset[b]);
    return ok ? qxs::kSuccess : qxs::kTorvoWriteError;
}

bool TG3HeaderPacket::equals(const TG3Packet& other) const {
    const auto* that = dynamic_cast<const TG3HeaderPacket*>(&other);
    if (!that || that->getTypeCode() != TG3PacketTypeHeader || that->m_flags != m_flags)
        return false;
    if (!m_info || !that->m_info) return m_info == that->m_info;
    return m_info->equals(*that->m_info);
}
