// TG3ContentsPacket.cpp - the contents value and the header table, in both
// directions.
#include "torvo/TG3ContentsPacket.h"

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "torvo/TG3PacketDB.h"

TG3ContentsPacket::TG3ContentsPacket(const TG3PacketType& type, DB* database)
    : TG3Packet(type), m_table(createDynamicMemStream()), m_database(database) {
    if (!m_table) throw QXUtilException(qxs::kOutOfMemory);
    if (m_database) m_database->setHeaderCopyStream(m_table.get());
}

TG3ContentsPacket::~TG3ContentsPacket() {
    if (m_database && m_database->hasHeaderCopyStream() &&
        m_database->getHeaderCopyStream() == m_table.get())
        m_database->setHeaderCopyStream(nullptr);
    m_table->close();
}

std::unique_ptr<DBObject> TG3ContentsPacket::clone() const {
    try {
        auto copy = std::make_unique<TG3ContentsPacket>(getType(), m_database);
        copy->m_value = m_value;
        return copy;
    } catch (...) {
        return nullptr;
    }
}

QXStatusCode TG3ContentsPacket::read(QXIOBigEndianAdapter& in, uint64_t payloadLength) {
    uint64_t length = 0;
    QXStatusCode status = tg3ResolvePayloadLength(in, payloadLength, length);
    if (status != qxs::kSuccess) return status;
    if (!in.readUint32(m_value)) return qxs::kTorvoReadError;
    switch (getOption1()) {
    case 0:
        return length == 4 ? qxs::kSuccess : qxs::kTorvoReadError;
    case 1: {
        const int64_t rest = tg3BytesToEnd(in);
        if (length < 4 || rest < 0 || length - 4 > static_cast<uint64_t>(rest))
            return qxs::kTorvoReadError;
        return copyStreamBytes(m_table.get(), in.stream(), length - 4);
    }
    default:
        return qxs::kTorvoBadVersion;
    }
}

QXStatusCode TG3ContentsPacket::write(QXIOBigEndianAdapter& out) {
    if (getOption1() == 0) return out.writeUint32(m_value) ? qxs::kSuccess : qxs::kTorvoWriteError;
    if (m_reserved == 0) {
        if (!m_database) return qxs::kTorvoBadContext;
        uint64_t reserved = 4;
        for (const DBObjectProxy* proxy : m_database->getEntries()) {
            const auto* type = dynamic_cast<const TG3PacketType*>(&proxy->getType());
            if (type) reserved += static_cast<uint64_t>(type->headerSize());
        }
        if (!out.seek(static_cast<int64_t>(reserved) - 1, QXIOSeekCurrent))
            return qxs::kTorvoIOError;
        if (!out.writeUint8(0)) return qxs::kTorvoWriteError;
        m_reserved = reserved;
        return qxs::kTorvoNeedsRewrite;
    }
    const uint64_t tableSize = m_reserved - 4;
    m_reserved = 0;
    if (!out.writeUint32(m_value) || m_table->length() != tableSize ||
        !out.writeBytes(m_table->data(), m_table->length()))
        return qxs::kTorvoWriteError;
    return qxs::kSuccess;
}

bool TG3ContentsPacket::equals(const TG3Packet& other) const {
    const auto* that = dynamic_cast<const TG3ContentsPacket*>(&other);
    return that && that->getTypeCode() == TG3PacketTypeContents && that->m_value == m_value;
}
