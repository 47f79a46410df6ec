// TG3TG2Packet.cpp - positions of an embedded generation-2 image.
#include "torvo/TG3TG2Packet.h"

#include "framework/QXIOBigEndianAdapter.h"

std::unique_ptr<DBObject> TG3TG2Packet::clone() const {
    try {
        auto copy = std::make_unique<TG3TG2Packet>(getType());
        copy->m_start = m_start;
        copy->m_end = m_end;
        return copy;
    } catch (...) {
        return nullptr;
    }
}

QXStatusCode TG3TG2Packet::read(QXIOBigEndianAdapter& in, uint64_t payloadLength) {
    int64_t start = 0;
    if (!in.tell(start)) return qxs::kTorvoReadError;
    uint64_t length = 0;
    QXStatusCode status = tg3ResolvePayloadLength(in, payloadLength, length);
    if (status != qxs::kSuccess) return status;
    const int64_t rest = tg3BytesToEnd(in);
    if (rest < 0 || length > static_cast<uint64_t>(rest)) return qxs::kTorvoReadError;
    m_start = start;
    m_end = start + static_cast<int64_t>(length);
    return qxs::kSuccess;
}

QXStatusCode TG3TG2Packet::write(QXIOBigEndianAdapter&) { return qxs::kTorvoNotReached; }

bool TG3TG2Packet::equals(const TG3Packet& other) const {
    const auto* that = dynamic_cast<const TG3TG2Packet*>(&other);
    return that && that->getTypeCode() == TG3PacketTypeTG2 && that->m_start == m_start &&
           that->m_end == m_end;
}
