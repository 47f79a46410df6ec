// TG3TG2Packet.h - the packet (type 7) that holds a whole generation-2 image
// in place: only where its payload starts and ends is recorded.
#pragma once

#include <cstdint>
#include <memory>

#include "torvo/TG3Packet.h"

class TG3TG2Packet : public TG3Packet {
public:
    explicit TG3TG2Packet(const TG3PacketType& type) : TG3Packet(type) {}

    std::unique_ptr<DBObject> clone() const override;
    // Records the payload's bounds; 2001 for a negative position or a payload
    // that does not lie inside the stream.
    QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t payloadLength) override;
    // 2014: embedded images are never written.
    QXStatusCode write(QXIOBigEndianAdapter& out) override;
    bool equals(const TG3Packet& other) const override;

    int64_t getStart() const { return m_start; }
    int64_t getEnd() const { return m_end; }

private:
    int64_t m_start = 0;
    int64_t m_end = 0;
};
