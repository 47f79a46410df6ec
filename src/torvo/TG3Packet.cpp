// TG3Packet.cpp - the database object base, packet accessors and the
// unknown packet that keeps its bytes as they came.
#include "torvo/TG3Packet.h"

#include <cstring>
#include <new>

#include "framework/QXIOBigEndianAdapter.h"

DBObject::DBObject(const DBObjectType& type) : m_type(type.clone()) {}

DBObject::~DBObject() = default;

bool DBObject::matches(const DBObject& other) const {
    return m_type->matches(*other.m_type);
}

int64_t tg3BytesToEnd(QXIOBigEndianAdapter& in) {
    QXIOStreamInf* stream = in.stream();
    const int64_t here = stream->tell();
    if (here < 0 || stream->seek(0, QXIOSeekEnd) != qxs::kSuccess) return -1;
    const int64_t end = stream->tell();
    if (stream->seek(here, QXIOSeekBegin) != qxs::kSuccess || end < here) return -1;
    return end - here;
}

QXStatusCode tg3ResolvePayloadLength(QXIOBigEndianAdapter& in, uint64_t payloadLength,
                                     uint64_t& resolved) {
    if (payloadLength != TG3PacketType::kToEndOfStream) {
        resolved = payloadLength;
        return qxs::kSuccess;
    }
    const int64_t rest = tg3BytesToEnd(in);
    if (rest < 0) return qxs::kTorvoReadError;
    resolved = static_cast<uint64_t>(rest);
    return qxs::kSuccess;
}

bool tg3BlobTextEqual(const uint8_t* a, const uint8_t* b, uint32_t count) {
    if (count == 0) return true;
    if (!a || !b) return a == b;
    return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                        count) == 0;
}

std::unique_ptr<DBObject> TG3UnknownPacket::clone() const {
    try {
        auto copy = std::make_unique<TG3UnknownPacket>(getType());
        if (copy->setBytes(m_bytes.get(), m_count) != qxs::kSuccess) return nullptr;
        return copy;
    } catch (...) {
        return nullptr;
    }
}

QXStatusCode TG3UnknownPacket::read(QXIOBigEndianAdapter& in, uint64_t payloadLength) {
    uint64_t length = 0;
    QXStatusCode status = tg3ResolvePayloadLength(in, payloadLength, length);
    if (status != qxs::kSuccess) return status;
    // Nothing longer than the stream holds is allocated for.
    const int64_t rest = tg3BytesToEnd(in);
    if (rest < 0 || length > static_cast<uint64_t>(rest)) return qxs::kTorvoReadError;
    if (length > 0xFFFFFFFFu) return qxs::kTorvoOutOfMemory;
    const auto count = static_cast<uint32_t>(length);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count ? count : 1]);
    if (!bytes) return qxs::kTorvoOutOfMemory;
    if (!in.readBytes(bytes.get(), count)) return qxs::kTorvoReadError;
    m_bytes = std::move(bytes);
    m_count = count;
    return qxs::kSuccess;
}

QXStatusCode TG3UnknownPacket::write(QXIOBigEndianAdapter& out) {
    return out.writeBytes(m_bytes.get(), m_count) ? qxs::kSuccess : qxs::kTorvoWriteError;
}

bool TG3UnknownPacket::equals(const TG3Packet& other) const {
    const auto* that = dynamic_cast<const TG3UnknownPacket*>(&other);
    return that && that->getTypeCode() == TG3PacketTypeUnknown && that->m_count == m_count &&
           tg3BlobTextEqual(m_bytes.get(), that->m_bytes.get(), m_count);
}

QXStatusCode TG3UnknownPacket::setBytes(const uint8_t* bytes, uint32_t count) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[count ? count : 1]);
    if (!copy) return qxs::kTorvoOutOfMemory;
    if (count) std::memcpy(copy.get(), bytes, count);
    m_bytes = std::move(copy);
    m_count = count;
    return qxs::kSuccess;
}
