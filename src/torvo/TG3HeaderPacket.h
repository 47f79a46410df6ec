// TG3HeaderPacket.h - the packet (type 1) that describes one image: its
// 64-bit flags and the TG3ImageInfo they frame, read with every bound the
// decoder relies on and written back in the same layout.
#pragma once

#include <cstdint>
#include <memory>

#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3Packet.h"

class TG3HeaderPacket : public TG3Packet {
public:
    // Flag bits.
    static constexpr uint64_t kFlagDefault = 1u << 1;
    static constexpr uint64_t kFlagPlaneValue = 1u << 2;
    static constexpr uint64_t kFlagPlaneTag = 1u << 3;
    static constexpr uint64_t kFlagTagWidthA = 1u << 4;
    static constexpr uint64_t kFlagTagWidthB = 1u << 5;
    static constexpr uint64_t kFlagCrop = 1u << 15;
    static constexpr uint64_t kFlagForbidden17 = 1u << 17;
    static constexpr uint64_t kFlagScaleOffset = 1u << 18;
    // Bits that must be clear when read (bit 17 is tested separately).
    static constexpr uint64_t kFlagsReserved = ~uint64_t{0x7FFFF} | 0x7F41u;

    explicit TG3HeaderPacket(const TG3PacketType& type) : TG3Packet(type) {}

    std::unique_ptr<DBObject> clone() const override;
    // 2001 short read, 2006 forbidden flags, 2027 too many levels, 2028
    // impossible geometry (zero or oversized sizes, a crop outside the
    // pyramid), 2020 a subband table that does not fit, 2012.
    QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t payloadLength) override;
    // 2002 short write, 2014 with flag bit 17.
    QXStatusCode write(QXIOBigEndianAdapter& out) override;
    bool equals(const TG3Packet& other) const override;

    const TG3ImageInfo* getImageInfo() const { return m_info.get(); }
    uint64_t getFlags() const { return m_flags; }
    // Writing side: the image to describe (copied) and extra flag bits.
    void setImageInfo(const TG3ImageInfo& info);
    void setFlags(uint64_t flags) { m_flags = flags; }

private:
    // The data type is stored as a bit count when both option bytes are 0.
    bool storesBitCount() const { return getOption1() == 0 && getOption2() == 0; }
    QXStatusCode readCrop(QXIOBigEndianAdapter& in, TG3ImageInfo& info);

    std::unique_ptr<TG3ImageInfo> m_info;
    uint64_t m_flags = kFlagDefault;
};
