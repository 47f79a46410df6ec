// TG3PacketType.h - the packet header of generation-3/4 Torvo files: its type
// code, keys A-D, option bytes and payload length, read from and written to
// the big-endian byte layout, and matched against lookup patterns in which
// all-ones stands for "any". DBObjectType is the abstract key the packet
// database stores with every entry.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"

class QXIOBigEndianAdapter;

enum TG3PacketTypeCode : int32_t {
    TG3PacketTypeUnknown = 0,
    TG3PacketTypeHeader = 1,
    TG3PacketTypeMetadata = 2,
    TG3PacketTypePlaneset = 4,
    TG3PacketTypeContents = 6,
    TG3PacketTypeTG2 = 7,
};

class DBObjectType {
public:
    DBObjectType() = default;
    DBObjectType(const DBObjectType&) = default;
    DBObjectType& operator=(const DBObjectType&) = default;
    virtual ~DBObjectType();

    // A copy; throws QXUtilException(8) when memory is short.
    virtual std::unique_ptr<DBObjectType> clone() const = 0;
    virtual bool matches(const DBObjectType& other) const = 0;
    // Reads a header at the stream position; hands out the payload length.
    virtual QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t& payloadLength) = 0;
    virtual QXStatusCode patchLength(QXIOBigEndianAdapter& out, int64_t lengthFieldPosition,
                                     uint64_t length) const = 0;
    // Writes the header with a placeholder length to be patched.
    virtual QXStatusCode write(QXIOBigEndianAdapter& out, int64_t& lengthFieldPosition) const = 0;
};

class TG3PacketType : public DBObjectType {
public:
    // Pattern value matching any type code or key.
    static constexpr int32_t kAnyType = -1;
    static constexpr uint32_t kAnyKey = 0xFFFFFFFFu;
    // A payload length of all ones: the payload runs to the end of the stream.
    static constexpr uint64_t kToEndOfStream = ~uint64_t{0};
    // Largest header: 2 + 4 + 4 + 4 + 4 + 2 + 8.
    static constexpr int64_t kMaxHeaderSize = 28;

    TG3PacketType(int32_t typeCode, uint32_t keyA, uint32_t keyB, uint32_t keyC,
                  uint8_t option1, uint8_t option2) noexcept;

    std::unique_ptr<DBObjectType> clone() const override;
    bool matches(const DBObjectType& other) const override;
    // 2001 short read or negative position; 2006 for reserved bits of byte 0,
    // reported after the whole header has been read.
    QXStatusCode read(QXIOBigEndianAdapter& in, uint64_t& payloadLength) override;
    QXStatusCode patchLength(QXIOBigEndianAdapter& out, int64_t lengthFieldPosition,
                             uint64_t length) const override;
    QXStatusCode write(QXIOBigEndianAdapter& out, int64_t& lengthFieldPosition) const override;

    // Size of the header write() produces.
    int64_t headerSize() const noexcept;

    int32_t getTypeCode() const noexcept { return m_typeCode; }
    uint32_t getKeyA() const noexcept { return m_keyA; }
    uint32_t getKeyB() const noexcept { return m_keyB; }
    uint32_t getKeyC() const noexcept { return m_keyC; }
    uint32_t getKeyD() const noexcept { return m_keyD; }
    uint8_t getOption1() const noexcept { return m_option1; }
    uint8_t getOption2() const noexcept { return m_option2; }
    void setKeyD(uint32_t key) noexcept { m_keyD = key; }
    bool isPositionKnown() const noexcept { return m_positionKnown; }
    int64_t getHeaderPosition() const noexcept { return m_headerPosition; }
    // Bytes of the header as read.
    int64_t getHeaderSize() const noexcept { return m_headerSize; }

private:
    int32_t m_typeCode;
    uint8_t m_option1;
    uint8_t m_option2;
    uint32_t m_keyA;
    uint32_t m_keyB;
    uint32_t m_keyC;
    uint32_t m_keyD = 0;
    bool m_positionKnown = false;
    int64_t m_headerPosition = 0;
    int64_t m_headerSize = 0;
};

// Bytes of a key of this value as the writer stores it: 0, 1, 2 or 4.
uint32_t tg3KeyWidth(uint32_t key) noexcept;
