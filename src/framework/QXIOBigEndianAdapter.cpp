// QXIOBigEndianAdapter.cpp - byte order conversion by shifts, so the code is
// the same on any host order.
#include "framework/QXIOBigEndianAdapter.h"

#include <cstddef>

template <typename T>
bool QXIOBigEndianAdapter::readValue(T& value) {
    uint8_t bytes[sizeof(T)];
    if (!readBytes(bytes, sizeof(T))) {
        return false;
    }
    T result = 0;
    for (uint8_t byte : bytes) {
        result = static_cast<T>((static_cast<uint64_t>(result) << 8) | byte);
    }
    value = result;
    return true;
}

template <typename T>
bool QXIOBigEndianAdapter::writeValue(T value) {
    uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (sizeof(T) - 1 - i)));
    }
    return writeBytes(bytes, sizeof(T));
}

bool QXIOBigEndianAdapter::readUint8(uint8_t& value) { return readValue(value); }
bool QXIOBigEndianAdapter::writeUint8(uint8_t value) { return writeValue(value); }
bool QXIOBigEndianAdapter::readUint16(uint16_t& value) { return readValue(value); }
bool QXIOBigEndianAdapter::writeUint16(uint16_t value) { return writeValue(value); }
bool QXIOBigEndianAdapter::readUint32(uint32_t& value) { return readValue(value); }
bool QXIOBigEndianAdapter::writeUint32(uint32_t value) { return writeValue(value); }
bool QXIOBigEndianAdapter::readUint64(uint64_t& value) { return readValue(value); }
bool QXIOBigEndianAdapter::writeUint64(uint64_t value) { return writeValue(value); }

bool QXIOBigEndianAdapter::readBytes(void* buffer, uint32_t count) {
    if (m_stream == nullptr || (buffer == nullptr && count != 0)) {
        return false;
    }
    return m_stream->read(buffer, count) == count;
}

bool QXIOBigEndianAdapter::writeBytes(const void* buffer, uint32_t count) {
    if (m_stream == nullptr || (buffer == nullptr && count != 0)) {
        return false;
    }
    return m_stream->write(buffer, count) == count;
}

bool QXIOBigEndianAdapter::seek(int64_t offset, QXIOSeekOrigin origin) {
    return m_stream != nullptr && m_stream->seek(offset, origin) == qxs::kSuccess;
}

bool QXIOBigEndianAdapter::tell(int64_t& position) {
    position = m_stream != nullptr ? m_stream->tell() : -1;
    return position >= 0;
}
