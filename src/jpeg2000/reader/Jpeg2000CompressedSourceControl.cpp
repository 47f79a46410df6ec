// Jpeg2000CompressedSourceControl.cpp - reopening and closing a stream around
// each access.
#include "jpeg2000/reader/Jpeg2000CompressedSourceControl.h"

#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"

int64_t Jpeg2000CompressedSourceControl::getLength() {
    if (m_length == -1) {
        if (openStream() == qxs::kSuccess) m_length = getStreamSize(m_stream);
        closeStream();
    }
    return m_length;
}

QXStatusCode Jpeg2000CompressedSourceControl::openStream() {
    if (m_stream->isOpen()) return qxs::kSuccess;
    const QXStatusCode status = m_stream->open();
    if (status != qxs::kSuccess) return status;
    return m_stream->seek(m_position, QXIOSeekBegin);
}

QXStatusCode Jpeg2000CompressedSourceControl::closeStream() {
    if (m_keepOpen || !m_stream->isOpen()) return qxs::kSuccess;
    const int64_t position = m_stream->tell();
    // A stream that cannot tell is reopened at its start.
    m_position = position >= 0 ? position : 0;
    return m_stream->close();
}
