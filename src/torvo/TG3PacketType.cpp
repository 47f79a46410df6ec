// TG3PacketType.cpp - byte layout of the packet header: two descriptor bytes,
// the keys in their widths, optional option bytes, the payload length.
#include "torvo/TG3PacketType.h"

#include <new>

#include "framework/QXIOBigEndianAdapter.h"

namespace {

constexpr uint8_t kOptionBit = 0x40;
constexpr uint8_t kReservedBits = 0xB0;  // bits 7, 5 and 4 of byte 0
constexpr uint8_t kKeyDBit = 0x08;
constexpr uint8_t kKeyCBit = 0x04;
constexpr uint8_t kLength8Bytes = 0x03;

// Widths of keys A and B by their two-bit code.
constexpr uint32_t kKeyWidths[4] = {0, 1, 2, 4};
// Widths of the payload length by its two-bit code.
constexpr uint32_t kLengthWidths[4] = {1, 2, 4, 8};

bool readSized(QXIOBigEndianAdapter& in, uint32_t width, uint64_t& value) {
    value = 0;
    switch (width) {
    case 0:
        return true;
    case 1: {
        uint8_t v = 0;
        if (!in.readUint8(v)) return false;
        value = v;
        return true;
    }
    case 2: {
        uint16_t v = 0;
        if (!in.readUint16(v)) return false;
        value = v;
        return true;
    }
    case 4: {
        uint32_t v = 0;
        if (!in.readUint32(v)) return false;
        value = v;
        return true;
    }
    default:
        return in.readUint64(value);
    }
}

bool writeSized(QXIOBigEndianAdapter& out, uint32_t width, uint32_t value) {
    switch (width) {
    case 0:
        return true;
    case 1:
        return out.writeUint8(static_cast<uint8_t>(value));
    case 2:
        return out.writeUint16(static_cast<uint16_t>(value));
    default:
        return out.writeUint32(value);
    }
}

uint8_t widthCode(uint32_t width) {
    switch (width) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    default: return 3;
    }
}

bool keysDiffer(uint32_t a, uint32_t b) {
    return a != TG3PacketType::kAnyKey && b != TG3PacketType::kAnyKey && a != b;
}

}  // namespace

DBObjectType::~DBObjectType() = default;

uint32_t tg3KeyWidth(uint32_t key) noexcept {
    if (key == 0) return 0;
    if (key <= 0xFF) return 1;
    if (key <= 0xFFFF) return 2;
    return 4;
}

TG3PacketType::TG3PacketType(int32_t typeCode, uint32_t keyA, uint32_t keyB, uint32_t keyC,
                             uint8_t option1, uint8_t option2) noexcept
    : m_typeCode(typeCode), m_option1(option1), m_option2(option2), m_keyA(keyA), m_keyB(keyB),
      m_keyC(keyC) {}

std::unique_ptr<DBObjectType> TG3PacketType::clone() const {
    std::unique_ptr<DBObjectType> copy(new (std::nothrow) TG3PacketType(*this));
    if (!copy) throw QXUtilException(qxs::kOutOfMemory);
    return copy;
}

bool TG3PacketType::matches(const DBObjectType& other) const {
    const auto* that = dynamic_cast<const TG3PacketType*>(&other);
    if (!that) return false;
    if (m_typeCode != kAnyType && that->m_typeCode != kAnyType && m_typeCode != that->m_typeCode)
        return false;
    return !keysDiffer(m_keyA, that->m_keyA) && !keysDiffer(m_keyB, that->m_keyB) &&
           !keysDiffer(m_keyC, that->m_keyC);
}

QXStatusCode TG3PacketType::read(QXIOBigEndianAdapter& in, uint64_t& payloadLength) {
    m_positionKnown = true;
    if (!in.tell(m_headerPosition)) return qxs::kTorvoReadError;
    uint8_t byte0 = 0;
    uint8_t byte1 = 0;
    if (!in.readUint8(byte0) || !in.readUint8(byte1)) return qxs::kTorvoReadError;
    m_typeCode = byte0 & 0x0F;
    uint64_t value = 0;
    if (!readSized(in, kKeyWidths[byte1 >> 6], value)) return qxs::kTorvoReadError;
    m_keyA = static_cast<uint32_t>(value);
    if (!readSized(in, kKeyWidths[(byte1 >> 4) & 3], value)) return qxs::kTorvoReadError;
    m_keyB = static_cast<uint32_t>(value);
    if (!readSized(in, (byte1 & kKeyDBit) ? 4 : 0, value)) return qxs::kTorvoReadError;
    m_keyD = static_cast<uint32_t>(value);
    if (!readSized(in, (byte1 & kKeyCBit) ? 4 : 0, value)) return qxs::kTorvoReadError;
    m_keyC = static_cast<uint32_t>(value);
    m_option1 = 0;
    m_option2 = 0;
    if ((byte0 & kOptionBit) && (!in.readUint8(m_option1) || !in.readUint8(m_option2)))
        return qxs::kTorvoReadError;
    if (!readSized(in, kLengthWidths[byte1 & 3], payloadLength)) return qxs::kTorvoReadError;
    int64_t end = 0;
    if (!in.tell(end)) return qxs::kTorvoReadError;
    m_headerSize = end - m_headerPosition;
    return (byte0 & kReservedBits) ? qxs::kTorvoBadVersion : qxs::kSuccess;
}

int64_t TG3PacketType::headerSize() const noexcept {
    int64_t size = 2 + tg3KeyWidth(m_keyA) + tg3KeyWidth(m_keyB) + 8;
    if (m_keyC != 0) size += 4;
    if (m_keyD != 0) size += 4;
    if (m_option1 != 0 || m_option2 != 0) size += 2;
    return size;
}

QXStatusCode TG3PacketType::write(QXIOBigEndianAdapter& out, int64_t& lengthFieldPosition) const {
    const bool options = m_option1 != 0 || m_option2 != 0;
    const uint32_t widthA = tg3KeyWidth(m_keyA);
    const uint32_t widthB = tg3KeyWidth(m_keyB);
    const auto byte0 = static_cast<uint8_t>((m_typeCode & 0x0F) | (options ? kOptionBit : 0));
    const auto byte1 = static_cast<uint8_t>((widthCode(widthA) << 6) | (widthCode(widthB) << 4) |
                                            (m_keyD ? kKeyDBit : 0) | (m_keyC ? kKeyCBit : 0) |
                                            kLength8Bytes);
    bool ok = out.writeUint8(byte0) && out.writeUint8(byte1) && writeSized(out, widthA, m_keyA) &&
              writeSized(out, widthB, m_keyB) && writeSized(out, m_keyD ? 4 : 0, m_keyD) &&
              writeSized(out, m_keyC ? 4 : 0, m_keyC);
    if (ok && options) ok = out.writeUint8(m_option1) && out.writeUint8(m_option2);
    if (!ok || !out.tell(lengthFieldPosition)) return qxs::kTorvoWriteError;
    // Placeholder until the payload has been written.
    return out.writeUint64(0xFFFFFFFFull) ? qxs::kSuccess : qxs::kTorvoWriteError;
}

QXStatusCode TG3PacketType::patchLength(QXIOBigEndianAdapter& out, int64_t lengthFieldPosition,
                                        uint64_t length) const {
    int64_t here = 0;
    if (!out.tell(here)) return qxs::kTorvoIOError;
    QXIOStreamInf* stream = out.stream();
    QXStatusCode status = stream->seek(lengthFieldPosition, QXIOSeekBegin);
    if (status != qxs::kSuccess) return status;
    if (!out.writeUint64(length)) return qxs::kTorvoWriteError;
    return stream->seek(here, QXIOSeekBegin);
}
