// QXIOBigEndianAdapter.h - reads and writes big-endian 8-, 16-, 32- and 64-bit
// values and raw byte runs on one stream it does not own. Every operation
// answers true only when the whole count of bytes moved; a failed read leaves
// its output meaningless (possibly partly filled).
#pragma once

#include <cstdint>

#include "framework/QXIOStreamInf.h"

class QXIOBigEndianAdapter {
public:
    explicit QXIOBigEndianAdapter(QXIOStreamInf* stream) noexcept : m_stream(stream) {}

    bool readUint8(uint8_t& value);
    bool writeUint8(uint8_t value);
    bool readUint16(uint16_t& value);
    bool writeUint16(uint16_t value);
    bool readUint32(uint32_t& value);
    bool writeUint32(uint32_t value);
    // Also carries IEEE 754 doubles by their bits.
    bool readUint64(uint64_t& value);
    bool writeUint64(uint64_t value);
    // Raw bytes, no reordering; false for a null buffer with a non-zero count.
    bool readBytes(void* buffer, uint32_t count);
    bool writeBytes(const void* buffer, uint32_t count);
    // True when the stream's seek answers 0.
    bool seek(int64_t offset, QXIOSeekOrigin origin);
    // True when the position is not negative; the position is stored anyway.
    bool tell(int64_t& position);

    QXIOStreamInf* stream() const noexcept { return m_stream; }

private:
    template <typename T>
    bool readValue(T& value);
    template <typename T>
    bool writeValue(T value);

    QXIOStreamInf* m_stream;
};
