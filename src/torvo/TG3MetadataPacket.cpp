// TG3MetadataPacket.cpp - a length-prefixed blob.
#include "torvo/TG3MetadataPacket.h"

#include <cstring>
#include <new>

#include "framework/QXIOBigEndianAdapter.h"

std::unique_ptr<DBObject> TG3MetadataPacket::clone() const {
    try {
        auto copy = std::make_unique<TG3MetadataPacket>(getType());
        if (copy->setData(m_data.get(), m_length) != qxs::kSuccess) return nullptr;
        return copy;
    } catch (...) {
        return nullptr;
    }
}

QXStatusCode TG3MetadataPacket::setData(const uint8_t* data, uint32_t length) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length ? length : 1]);
    if (!copy) return qxs::kTorvoOutOfMemory;
    if (length) std::memcpy(copy.get(), data, length);
    m_data = std::move(copy);
    m_length = length;
    return qxs::kSuccess;
}

QXStatusCode TG3MetadataPacket::read(QXIOBigEndianAdapter& in, uint64_t payloadLength) {
    in.tell(m_payloadPosition);
    m_payloadLength = static_cast<int64_t>(payloadLength);
    m_read = true;
    uint64_t payload = 0;
    QXStatusCode status = tg3ResolvePayloadLength(in, payloadLength, payload);
    if (status != qxs::kSuccess) return status;
    uint32_t length = 0;
    if (!in.readUint32(length)) return qxs::kTorvoReadError;
    // The blob must lie inside its packet (and so inside the stream) before
    // anything is allocated for it.
    const int64_t rest = tg3BytesToEnd(in);
    if (rest < 0 || length > static_cast<uint64_t>(rest) || payload < 4 ||
        length > payload - 4)
        return qxs::kTorvoReadError;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[length ? length : 1]);
    if (!data) return qxs::kTorvoOutOfMemory;
    if (!in.readBytes(data.get(), length)) return qxs::kTorvoReadError;
    m_data = std::move(data);
    m_length = length;
    return qxs::kSuccess;
}

QXStatusCode TG3MetadataPacket::write(QXIOBigEndianAdapter& out) {
    return out.writeUint32(m_length) && out.writeBytes(m_data.get(), m_length)
               ? qxs::kSuccess
               : qxs::kTorvoWriteError;
}

bool TG3MetadataPacket::equals(const TG3Packet& other) const {
    const auto* that = dynamic_cast<const TG3MetadataPacket*>(&other);
    return that && that->getTypeCode() == TG3PacketTypeMetadata && that->m_length == m_length &&
           tg3BlobTextEqual(m_data.get(), that->m_data.get(), m_length);
}
