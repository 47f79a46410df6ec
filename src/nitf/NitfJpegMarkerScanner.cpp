// NitfJpegMarkerScanner.cpp - the windowed marker walk over blocked JPEG data,
// and the start of one JPEG stream: both step over 0xFF fill bytes before a
// marker, which the JPEG syntax allows anywhere a marker may stand.
#include "nitf/NitfJpegMarkerScanner.h"

#include "framework/QXIOStreamInf.h"
#include "nitf/NitfBlockOffsetTable.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Nitf {
namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
// Bytes kept before a requested index when the window moves: the walk looks
// back at most three bytes.
constexpr uint64_t kWindowMargin = 10;

// Markers without a length field: TEM, RST0..RST7, SOI, EOI.
bool isStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

}  // namespace

JpegMarkerScanner::JpegMarkerScanner(QXIOStreamInf& stream, int64_t start, uint64_t length)
    : m_stream(stream), m_base(start), m_length(length) {}

JpegMarkerScanner::~JpegMarkerScanner() = default;

QXStatusCode JpegMarkerScanner::loadAndGet(uint64_t index, uint8_t& value) {
    if (index >= m_length)
        return qxs::kNitfJpegParse;
    if (!m_window) {
        m_window.reset(new (std::nothrow) uint8_t[kWindowCapacity]);
        if (!m_window)
            return qxs::kOutOfMemory;
    }
    const uint64_t start = index > kWindowMargin ? index - kWindowMargin : 0;
    const uint32_t want = uint32_t(std::min<uint64_t>(kWindowCapacity, m_length - start));
    // Forget the old window first: a failed read must not leave stale bytes.
    m_windowStart = start;
    m_windowLength = 0;
    QXStatusCode status = m_stream.seek(m_base + int64_t(start), QXIOSeekBegin);
    if (status != qxs::kSuccess)
        return status;
    const uint32_t got = m_stream.read(m_window.get(), want);
    m_windowLength = got;
    if (index - start >= got) {
        if (m_stream.isEOF())
            return qxs::kNitfReadError;
        const int32_t error = m_stream.getLastError();
        return error != qxs::kSuccess ? error : qxs::kNitfReadError;
    }
    value = m_window[index - start];
    return qxs::kSuccess;
}

QXStatusCode JpegMarkerScanner::skipEntropyCodedData(uint64_t& p) {
    for (;;) {
        uint8_t byte = 0;
        QXStatusCode status = byteAt(p, byte);
        if (status != qxs::kSuccess)
            return status;
        if (byte != 0xFF) {
            // Jump to the next FF inside the loaded window.
            const uint8_t* from = m_window.get() + (p - m_windowStart);
            const size_t left = m_windowLength - size_t(p - m_windowStart);
            const void* ff = std::memchr(from, 0xFF, left);
            p += ff != nullptr ? uint64_t(static_cast<const uint8_t*>(ff) - from) : left;
            continue;
        }
        uint8_t next = 0;
        if ((status = byteAt(p + 1, next)) != qxs::kSuccess)
            return status;
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
            p += 2;  // stuffed byte or restart marker: still in the scan
        else if (next == 0xFF)
            p += 1;  // fill byte: the marker may start at the next FF
        else
            return qxs::kSuccess;
    }
}

QXStatusCode JpegMarkerScanner::readMarker(uint64_t& p, uint8_t& marker) {
    uint8_t byte = 0;
    QXStatusCode status = byteAt(p, byte);
    if (status != qxs::kSuccess)
        return status;
    if (byte != 0xFF)
        return qxs::kNitfJpegParse;
    for (;;) {
        if ((status = byteAt(p + 1, marker)) != qxs::kSuccess)
            return status;
        if (marker != 0xFF)
            return qxs::kSuccess;
        ++p;  // a fill byte: the marker starts at the next 0xFF
    }
}

QXStatusCode JpegMarkerScanner::findImageStart(uint64_t& offset) {
    uint64_t p = 0;
    uint8_t marker = 0;
    const QXStatusCode status = readMarker(p, marker);
    if (status != qxs::kSuccess)
        return status;
    if (marker != kSoi)
        return qxs::kNitfJpegParse;
    offset = p;
    return qxs::kSuccess;
}

QXStatusCode JpegMarkerScanner::findBlockOffsets(uint64_t blockCount, BlockOffsetTable& table) {
    table.clear();
    uint64_t first = 0;
    QXStatusCode status = findImageStart(first);
    if (status != qxs::kSuccess)
        return status;
    // Every block takes at least an SOI and an EOI.
    if (blockCount > m_length / 4)
        return qxs::kNitfJpegParse;
    BlockOffsetTable offsets;
    if ((status = offsets.reset(blockCount)) != qxs::kSuccess)
        return status;

    uint64_t p = 0;
    for (uint64_t block = 0; block < blockCount;) {
        uint8_t marker = 0;
        if ((status = readMarker(p, marker)) != qxs::kSuccess)
            return status;
        p += 2;
        if (!isStandalone(marker)) {
            uint8_t hi = 0, lo = 0;
            if ((status = byteAt(p, hi)) != qxs::kSuccess || (status = byteAt(p + 1, lo)) != qxs::kSuccess)
                return status;
            const uint32_t segmentLength = uint32_t(hi) << 8 | lo;
            if (segmentLength < 2)
                return qxs::kNitfJpegParse;
            p += segmentLength;
        }
        if (marker == kSoi) {
            offsets.set(block, p - 2);
        } else if (marker == kEoi) {
            ++block;
        } else if (marker == kSos) {
            if ((status = skipEntropyCodedData(p)) != qxs::kSuccess)
                return status;
        }
    }
    offsets.set(blockCount, p);
    table = std::move(offsets);
    return qxs::kSuccess;
}

}  // namespace Nitf
