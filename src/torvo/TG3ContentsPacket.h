// TG3ContentsPacket.h - the packet (type 6) that carries one 32-bit value
// (with key C 0: the overview image's id) and optionally the table of packet
// headers that lets a reader register every later packet in one read. While
// a database is written, the packet collects the header copies in its memory
// stream and writes them in the second pass.
#pragma once

#include <cstdint>
#include <memory>

#include "torvo/TG3Packet.h"

class DB;
class QXIODynamicMemStream;

class TG3ContentsPacket : public TG3Packet {
public:
    // Registers its memory stream as the database's header-copy stream when
    // a database is given. Throws QXUtilException(8) without memory.
    TG3ContentsPacket(const TG3PacketType& type, DB* database);
    ~TG3ContentsPacket() override;

    std::unique_ptr<DBObject> clone() const override;
    // 2001 short read or a plain payload that is not exactly 4 bytes; 2006
    // for an option byte 1 other than 0 and 1.
    QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t payloadLength) override;
    // With the table: reserves room and answers 2025 first, then writes the
    // value and the collected headers (2002 when they do not fit exactly).
    QXStatusCode write(QXIOBigEndianAdapter& out) override;
    bool equals(const TG3Packet& other) const override;

    uint32_t getValue() const { return m_value; }
    void setValue(uint32_t value) { m_value = value; }
    // The header table as read, or the copies collected while writing.
    QXIODynamicMemStream* getTableStream() const { return m_table.get(); }

private:
    uint32_t m_value = 0xFFFFFFFFu;
    std::unique_ptr<QXIODynamicMemStream> m_table;
    DB* m_database;
    uint64_t m_reserved = 0;
};
