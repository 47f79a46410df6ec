// J2KCompressedTarget.cpp - writes and overwrites through a framework stream.
#include "jpeg2000/reader/J2KCompressedTarget.h"

#include "framework/QXIOStreamInf.h"

// A negative count fails and zero writes nothing; otherwise success means the stream accepted
// every byte, so a short write reports false.
bool J2KCompressedTarget::write(const uint8_t* buf, int32_t num_bytes) {
    if (num_bytes < 0) return false;
    if (num_bytes == 0) return true;
    return m_stream->write(buf, uint32_t(num_bytes)) == uint32_t(num_bytes);
}

// Steps back num_bytes from the current position and remembers where to come back to; it fails
// when that would land before the stream's start, e.g. asking for 12 bytes at position 10.
bool J2KCompressedTarget::start_overwrite(int64_t num_bytes) {
    const int64_t position = m_stream->tell();
    if (num_bytes < 0 || position < 0 || num_bytes > position) return false;
    if (m_stream->seek(-num_bytes, QXIOSeekCurrent) != 0) return false;
    m_returnPosition = position;
    return true;
}

bool J2KCompressedTarget::end_overwrite() {
    if (m_returnPosition < 0) return false;
    const bool ok = m_stream->seek(m_returnPosition, QXIOSeekBegin) == 0;
    // Cleared even when the seek fails, so a second end_overwrite without a new start_overwrite
    // returns false.
    m_returnPosition = -1;
    return ok;
}
