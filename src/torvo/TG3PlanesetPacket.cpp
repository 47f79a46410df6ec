// TG3PlanesetPacket.cpp - reading the fixed fields of a plane-set payload.
#include "torvo/TG3PlanesetPacket.h"

#include <cstdint>
#include <new>

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamInf.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3PacketDB.h"

std::unique_ptr<DBObject> TG3PlanesetPacket::clone() const {
    std::unique_ptr<TG3PlanesetPacket> copy;
    try {
        copy = std::make_unique<TG3PlanesetPacket>(getType());
    } catch (...) {
        return nullptr;
    }
    copy->m_ordering = m_ordering;
    copy->m_layout = m_layout;
    copy->m_value = m_value;
    copy->m_dataStart = m_dataStart;
    copy->m_payloadEnd = m_payloadEnd;
    return copy;
}

QXStatusCode TG3PlanesetPacket::read(QXIOBigEndianAdapter& in, uint64_t payloadLength) {
    if (getOption1() != 0 || getOption2() > 1) return qxs::kTorvoBadVersion;
    uint64_t length = 0;
    if (tg3ResolvePayloadLength(in, payloadLength, length) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    int64_t start = 0;
    if (!in.tell(start)) return qxs::kTorvoReadError;
    // A payload that claims more than the stream holds ends with the stream.
    const int64_t rest = tg3BytesToEnd(in);
    if (rest >= 0 && length > static_cast<uint64_t>(rest)) length = static_cast<uint64_t>(rest);
    // The fixed fields must lie inside the payload, not in the next packet.
    if (length < static_cast<uint64_t>(kPrefixBytes) ||
        length > static_cast<uint64_t>(INT64_MAX - start))
        return qxs::kTorvoReadError;
    uint8_t ordering = 0;
    uint8_t layout = 0;
    uint64_t value = 0;
    if (!in.readUint8(ordering) || !in.readUint8(layout) || !in.readUint64(value))
        return qxs::kTorvoReadError;
    int64_t dataStart = 0;
    if (!in.tell(dataStart)) return qxs::kTorvoReadError;
    m_ordering = ordering;
    m_layout = layout;
    m_value = value;
    m_dataStart = dataStart;
    m_payloadEnd = start + static_cast<int64_t>(length);
    return qxs::kSuccess;
}

QXStatusCode TG3PlanesetPacket::write(QXIOBigEndianAdapter& out) { return writePlaneData(out); }

QXStatusCode TG3PlanesetPacket::writePlaneData(QXIOBigEndianAdapter&) {
    return qxs::kTorvoNotReached;
}

bool TG3PlanesetPacket::equals(const TG3Packet& other) const {
    const auto* p = dynamic_cast<const TG3PlanesetPacket*>(&other);
    return p && p->m_ordering == m_ordering && p->m_layout == m_layout && p->m_value == m_value;
}

QXStatusCode tg3FindPlanesetPacket(TG3FileSimpleContainer& container, uint32_t imageId,
                                   TG3PlanesetLookup& found) {
    found = TG3PlanesetLookup{};
    const TG3PacketType pattern(TG3PacketTypePlaneset, TG3PacketType::kAnyKey,
                                TG3PacketType::kAnyKey, imageId, 255, 255);
    DBObject* object = nullptr;
    const QXStatusCode status = container.findObject(pattern, object);
    if (status != qxs::kSuccess) return status;
    found.packet = dynamic_cast<const TG3PlanesetPacket*>(object);
    return found.packet ? qxs::kSuccess : qxs::kTorvoBadContext;
}
