// TG3MetadataPacket.h - the packet (type 2) that carries one opaque blob, an
// image's classical metadata or its supplementary record, named by keys.
#pragma once

#include <cstdint>
#include <memory>

#include "torvo/TG3Packet.h"

class TG3MetadataPacket : public TG3Packet {
public:
    explicit TG3MetadataPacket(const TG3PacketType& type) : TG3Packet(type) {}

    std::unique_ptr<DBObject> clone() const override;
    // 2001 short read or a blob longer than its payload (nothing is
    // allocated for it), 2012.
    QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t payloadLength) override;
    QXStatusCode write(QXIOBigEndianAdapter& out) override;
    bool equals(const TG3Packet& other) const override;

    uint32_t getLength() const { return m_length; }
    const uint8_t* getData() const { return m_data.get(); }
    // Writing side: replaces the blob; 2012 when memory is short.
    QXStatusCode setData(const uint8_t* data, uint32_t length);

private:
    uint32_t m_length = 0;
    std::unique_ptr<uint8_t[]> m_data;
    int64_t m_payloadPosition = -1;
    int64_t m_payloadLength = -1;
    bool m_read = false;
};
