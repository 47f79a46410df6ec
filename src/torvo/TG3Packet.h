// TG3Packet.h - the objects the packet database loads: DBObject (a typed
// payload that reads and writes itself), TG3Packet (the base of every packet
// class, keyed by a TG3PacketType) and TG3UnknownPacket, which carries the
// bytes of a type-0 packet unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"
#include "torvo/TG3PacketType.h"

class QXIOBigEndianAdapter;

class DBObject {
public:
    // Keeps a clone of the type; throws QXUtilException(8) when it cannot.
    explicit DBObject(const DBObjectType& type);
    DBObject(const DBObject&) = delete;
    DBObject& operator=(const DBObject&) = delete;
    virtual ~DBObject();

    // The two types match.
    virtual bool matches(const DBObject& other) const;
    // A copy, or null when memory is short.
    virtual std::unique_ptr<DBObject> clone() const = 0;
    // Reads the payload at the stream position.
    virtual QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t payloadLength) = 0;
    // 2025 asks to be written again after every other object.
    virtual QXStatusCode write(QXIOBigEndianAdapter& out) = 0;

    const DBObjectType& getObjectType() const { return *m_type; }

private:
    std::unique_ptr<DBObjectType> m_type;
};

class TG3Packet : public DBObject {
public:
    explicit TG3Packet(const TG3PacketType& type) : DBObject(type) {}

    virtual bool equals(const TG3Packet& other) const = 0;

    const TG3PacketType& getType() const {
        return static_cast<const TG3PacketType&>(getObjectType());
    }
    int32_t getTypeCode() const { return getType().getTypeCode(); }
    uint8_t getOption1() const { return getType().getOption1(); }
    uint8_t getOption2() const { return getType().getOption2(); }
};

class TG3UnknownPacket : public TG3Packet {
public:
    explicit TG3UnknownPacket(const TG3PacketType& type) : TG3Packet(type) {}

    std::unique_ptr<DBObject> clone() const override;
    // An all-ones length takes the rest of the stream. 2001 short read; 2012
    // when the bytes cannot be held.
    QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t payloadLength) override;
    QXStatusCode write(QXIOBigEndianAdapter& out) override;
    bool equals(const TG3Packet& other) const override;

    // Replaces the bytes (writing side); 2012 when memory is short.
    QXStatusCode setBytes(const uint8_t* bytes, uint32_t count);
    const uint8_t* getBytes() const { return m_bytes.get(); }
    uint32_t getCount() const { return m_count; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    uint32_t m_count = 0;
};

// Bytes left from the stream position to the end, or -1 when the stream
// cannot tell; the position is kept.
int64_t tg3BytesToEnd(QXIOBigEndianAdapter& in);
// The payload length to read: the rest of the stream for an all-ones length.
// 2001 when the stream cannot be measured.
QXStatusCode tg3ResolvePayloadLength(QXIOBigEndianAdapter& in, uint64_t payloadLength,
                                     uint64_t& resolved);
// Text comparison of at most count bytes, stopping at the first zero byte.
bool tg3BlobTextEqual(const uint8_t* a, const uint8_t* b, uint32_t count);
