// Jpeg2000CompressedSource.cpp - stream reads and seeks for the codec.
#include "jpeg2000/reader/Jpeg2000CompressedSource.h"

#include "framework/QXIOStreamInf.h"

int32_t Jpeg2000CompressedSource::read(uint8_t* buf, int32_t num_bytes) {
    // Zero or negative requests return 0 before reaching the stream, so the cast to uint32_t below
    // only ever sees positive counts.
    if (num_bytes <= 0) return 0;
    return int32_t(m_stream->read(buf, uint32_t(num_bytes)));
}

bool Jpeg2000CompressedSource::seek(int64_t offset) {
    return m_stream->seek(offset, QXIOSeekBegin) == qxs::kSuccess;
}

// The position comes straight from the stream's tell, counted from its first byte, which matches
// what seek takes.
int64_t Jpeg2000CompressedSource::get_pos() { return m_stream->tell(); }
