// TG3PlanesetPacket.h - the plane-set packet (type 4) of a generation-3/4
// image: how its subblocks are ordered, how its plane data is laid out, the
// value that enters the plane-index estimate, and where in the stream the
// plane data begins and the payload ends. The planes themselves stay in the
// file; the plane readers index and read them there.
#pragma once

#include <cstdint>
#include <memory>

#include "torvo/TG3Packet.h"

class TG3FileSimpleContainer;

enum TG3SubblockOrdering : uint32_t {
    TG3SubblockOrderingNone = 0,
    TG3SubblockOrderingPipe = 1,
    TG3SubblockOrderingSBCP = 5,
};

enum TG3PlaneLayout : uint32_t {
    TG3PlaneLayoutInterleaved = 0,
    TG3PlaneLayoutDataFirst = 2,
    TG3PlaneLayoutRasterBlock = 3,
    TG3PlaneLayoutNone = 5,
};

class TG3PlanesetPacket : public TG3Packet {
public:
    // Ordering, layout and value before the plane data.
    static constexpr int64_t kPrefixBytes = 10;

    explicit TG3PlanesetPacket(const TG3PacketType& type) : TG3Packet(type) {}

    std::unique_ptr<DBObject> clone() const override;
    // 2006 for option bytes other than (0, 0|1); 2001 for a payload shorter
    // than its fixed fields, a short read or a failing position query.
    QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t payloadLength) override;
    // A plane set cannot be written: 2014.
    QXStatusCode write(QXIOBigEndianAdapter& out) override;
    bool equals(const TG3Packet& other) const override;
    // The plane-data step of writing; always 2014.
    virtual QXStatusCode writePlaneData(QXIOBigEndianAdapter& out);

    uint32_t getOrdering() const noexcept { return m_ordering; }
    uint32_t getLayout() const noexcept { return m_layout; }
    uint64_t getPlanesetValue() const noexcept { return m_value; }
    // Stream position of payload offset 10.
    int64_t getDataStart() const noexcept { return m_dataStart; }
    // Stream position one past the payload's last byte.
    int64_t getPayloadEnd() const noexcept { return m_payloadEnd; }
    // Plane headers use the 64-bit form.
    bool hasWideHeaders() const noexcept { return getOption2() == 1; }
    // Bytes of this packet's header written with an 8-byte length: the
    // origin of the 32-bit data-first offset.
    int64_t headerSizeWithWideLength() const noexcept { return getType().headerSize(); }

    // The payload end never lies beyond the data actually present.
    void clampPayloadEnd(int64_t end) noexcept {
        if (end >= 0 && end < m_payloadEnd) m_payloadEnd = end;
    }

private:
    uint32_t m_ordering = TG3SubblockOrderingNone;
    uint32_t m_layout = TG3PlaneLayoutNone;
    uint64_t m_value = 0;
    int64_t m_dataStart = 0;
    int64_t m_payloadEnd = 0;
};

// An image's plane-set packet, owned by the container's database.
struct TG3PlanesetLookup {
    const TG3PlanesetPacket* packet = nullptr;
};

// Finds and loads the plane-set packet (type 4, key C = imageId) inside the
// caller's container access. 2010 when there is none or more than one; the
// packet's read status.
QXStatusCode tg3FindPlanesetPacket(TG3FileSimpleContainer& container, uint32_t imageId,
                                   TG3PlanesetLookup& found);
