// NitfJpegMarkerScanner.h - finds where each JPEG block of a blocked NITF
// image starts by walking the markers of the concatenated JPEG streams: every
// SOI starts a block, every EOI ends one, and entropy-coded data is skipped
// over its stuffed bytes and restart markers; 0xFF fill bytes before any
// marker are stepped over. The one-block JPEG reader asks it where its stream
// starts. The data is read once, forward, through a sliding window, and never
// beyond the blocked data's length.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"

class QXIOStreamInf;

namespace Nitf {

class BlockOffsetTable;

class JpegMarkerScanner {
public:
    // Scans length bytes of stream from the absolute position start. The
    // stream must be open; its position is moved.
    JpegMarkerScanner(QXIOStreamInf& stream, int64_t start, uint64_t length);
    JpegMarkerScanner(const JpegMarkerScanner&) = delete;
    JpegMarkerScanner& operator=(const JpegMarkerScanner&) = delete;
    ~JpegMarkerScanner();

    // Resets table to blockCount blocks and records each block's SOI, and as
    // end entry the position after the last block's EOI; a block without SOI
    // stays absent. 51222 when the data (after fill bytes) does not start
    // with SOI, a marker is malformed, or the walk would read past the data
    // (data ending inside a scan or a marker segment, too few EOIs); a
    // failing read answers the stream's error, or 51204; 8 when the window
    // or table cannot be made.
    QXStatusCode findBlockOffsets(uint64_t blockCount, BlockOffsetTable& table);

    // Where the data's first SOI marker starts, after any 0xFF fill bytes
    // before it. 51222 when the data does not start with SOI; read failures
    // as for findBlockOffsets.
    QXStatusCode findImageStart(uint64_t& offset);

    static constexpr uint32_t kWindowCapacity = 32768;

private:
    // The byte at index (from start) into value; 51222 at or past the end.
    QXStatusCode byteAt(uint64_t index, uint8_t& value) {
        if (index >= m_windowStart && index - m_windowStart < m_windowLength) {
            value = m_window[index - m_windowStart];
            return qxs::kSuccess;
        }
        return loadAndGet(index, value);
    }
    QXStatusCode loadAndGet(uint64_t index, uint8_t& value);
    // The marker at p: p must stand on 0xFF (else 51222); fill bytes are
    // stepped over, leaving p on the marker's own 0xFF and its code in marker.
    QXStatusCode readMarker(uint64_t& p, uint8_t& marker);
    // Moves p from the first byte of entropy-coded data to the marker that
    // ends it.
    QXStatusCode skipEntropyCodedData(uint64_t& p);

    QXIOStreamInf& m_stream;
    int64_t m_base;
    uint64_t m_length;
    std::unique_ptr<uint8_t[]> m_window;
    uint64_t m_windowStart = 0;
    uint32_t m_windowLength = 0;
};

}  // namespace Nitf
