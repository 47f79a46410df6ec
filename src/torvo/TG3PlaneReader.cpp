// TG3PlaneReader.cpp - plane readers of the three layouts. Every length,
// offset and count read from the file is checked against the payload (or the
// data section) it must lie in before it moves a position or sizes memory.
#include "torvo/TG3PlaneReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "torvo/TG3BandBitSet.h"
#include "torvo/TG3PlaneStore.h"
#include "torvo/TG3PlanesetPacket.h"
#include "torvo/TG3Subblock.h"

namespace {

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

// Bytes from position to limit, 0 when none.
uint64_t bytesLeft(int64_t position, int64_t limit) {
    return position < limit ? static_cast<uint64_t>(limit - position) : 0;
}

}  // namespace

TG3PlaneReader::~TG3PlaneReader() = default;

TG3PartialScanState* TG3PlaneReader::scanState() {
    if (!m_scanState) m_scanState.reset(new (std::nothrow) TG3PartialScanState);
    return m_scanState.get();
}

TG3FilePlaneReader::TG3FilePlaneReader(const TG3ImageInfo& info, const TG3PlanesetPacket& planeset,
                                       QXIOStreamInf* stream, bool ownsStream, bool planeValue,
                                       uint8_t tagWidth, bool keepOpen, uint32_t bufferCount)
    : m_info(info), m_planeset(planeset), m_stream(stream), m_ownsStream(ownsStream),
      m_planeValue(planeValue), m_tagWidth(tagWidth), m_keepOpen(keepOpen),
      m_wideHeaders(planeset.hasWideHeaders()), m_limit(planeset.getPayloadEnd()),
      m_buffers(bufferCount) {}

TG3FilePlaneReader::~TG3FilePlaneReader() {
    if (m_ownsStream && m_stream) closeAndDeleteStream(m_stream);
}

QXStatusCode TG3FilePlaneReader::beginAccess() {
    if (!m_stream) return qxs::kTorvoIOError;
    return m_stream->isOpen() ? qxs::kSuccess : m_stream->open();
}

QXStatusCode TG3FilePlaneReader::endAccess() {
    if (!m_stream || m_keepOpen || !m_stream->isOpen()) return qxs::kSuccess;
    // The buffers keep their bytes: they are the file's, wherever the
    // reopened stream stands.
    return m_stream->close();
}

int64_t TG3FilePlaneReader::getDataStart() const noexcept { return m_planeset.getDataStart(); }

uint64_t TG3FilePlaneReader::payloadBytes() const noexcept {
    return bytesLeft(getDataStart(), m_limit);
}

bool TG3FilePlaneReader::payloadCanCoverPlanes() const noexcept {
    // Runs cover 5 + 7k value bits in 1 + k bytes (the 32-bit form's fourth
    // byte 8 bits): best per byte are 27 bits in 4 and 54 bits in 8.
    const unsigned perByteShift = m_wideHeaders ? 51 : 25;
    const uint64_t bytes = payloadBytes();
    if (bytes >= (uint64_t{1} << (64 - perByteShift))) return true;
    return planesInSet() <= (bytes << perByteShift);
}

uint64_t TG3FilePlaneReader::planesInSet() const noexcept {
    return planesPerSubblock() * m_info.totalSubblocks;
}

void TG3FilePlaneReader::mapSelection(const TG3BandBitSet& selection) {
    m_recordOfBand.assign(m_info.bands, -1);
    int32_t next = 0;
    for (uint16_t b = 0; b < m_info.bands; ++b)
        if (selection.isSet(b)) m_recordOfBand[b] = 32 * next++;
}

// ---- byte sources -------------------------------------------------------

QXStatusCode TG3FilePlaneReader::streamTo(int64_t position) {
    if (m_stream->tell() == position) return qxs::kSuccess;
    return m_stream->seek(position, QXIOSeekBegin) == qxs::kSuccess ? qxs::kSuccess
                                                                    : qxs::kTorvoReadError;
}

QXStatusCode TG3FilePlaneReader::readStream(uint8_t* out, uint64_t count, uint64_t& got) {
    got = 0;
    while (got < count) {
        const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(count - got, 1u << 30));
        const uint32_t n = m_stream->read(out + got, chunk);
        got += n;
        if (n < chunk) break;
    }
    return qxs::kSuccess;
}

QXStatusCode TG3FilePlaneReader::fill(TG3ReadAheadBuffer& buf, int64_t position) {
    if (!buf.memory || buf.allocated < buf.capacity) {
        buf.memory.reset(new (std::nothrow) uint8_t[buf.capacity]);
        if (!buf.memory) {
            buf.allocated = 0;
            return qxs::kOutOfMemory;
        }
        buf.allocated = buf.capacity;
    }
    buf.cursor = buf.end = 0;
    buf.position = -1;
    if (streamTo(position) != qxs::kSuccess) return qxs::kTorvoReadError;
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(buf.capacity, bytesLeft(position, m_limit)));
    uint64_t got = 0;
    readStream(buf.memory.get(), want, got);
    buf.end = static_cast<uint32_t>(got);
    buf.position = position + static_cast<int64_t>(got);
    buf.more = got == want && buf.position < m_limit;
    return qxs::kSuccess;
}

QXStatusCode TG3FilePlaneReader::refill(TG3ReadAheadBuffer& buf) {
    if (buf.position < 0 || !buf.memory) return qxs::kTorvoReadError;
    const uint32_t capacity = std::min(buf.capacity, buf.allocated);
    const uint32_t unread = buf.unread();
    if (unread >= capacity) return qxs::kSuccess;
    std::memmove(buf.memory.get(), buf.memory.get() + buf.cursor, unread);
    buf.cursor = 0;
    buf.end = unread;
    if (streamTo(buf.position) != qxs::kSuccess) return qxs::kTorvoReadError;
    const auto want = static_cast<uint32_t>(
        std::min<uint64_t>(capacity - unread, bytesLeft(buf.position, m_limit)));
    uint64_t got = 0;
    readStream(buf.memory.get() + unread, want, got);
    buf.end += static_cast<uint32_t>(got);
    buf.position += static_cast<int64_t>(got);
    buf.more = got == want && buf.position < m_limit;
    return qxs::kSuccess;
}

QXStatusCode TG3FilePlaneReader::positionAt(TG3ReadAheadBuffer* buf, int64_t position) {
    if (position < 0 || position > m_limit) return qxs::kTorvoReadError;
    if (!buf) {
        if (streamTo(position) != qxs::kSuccess) return qxs::kTorvoReadError;
        m_directPosition = position;
        return qxs::kSuccess;
    }
    if (buf->position >= 0) {
        if (position == buf->logicalPosition()) return qxs::kSuccess;
        const int64_t held = buf->position - buf->end;
        if (position >= held && position <= buf->position) {
            buf->cursor = static_cast<uint32_t>(position - held);
            return qxs::kSuccess;
        }
    }
    return fill(*buf, position);
}

int64_t TG3FilePlaneReader::logicalPosition(TG3ReadAheadBuffer* buf) const noexcept {
    return buf ? buf->logicalPosition() : m_directPosition;
}

QXStatusCode TG3FilePlaneReader::readHeader(TG3ReadAheadBuffer* buf, TG3PlaneHeader& header) {
    if (!buf) {
        if (m_directPosition < 0) return qxs::kTorvoReadError;
        uint8_t bytes[TG3PlaneHeader::kMaxBytes];
        const size_t avail = static_cast<size_t>(
            std::min<uint64_t>(TG3PlaneHeader::kMaxBytes, bytesLeft(m_directPosition, m_limit)));
        // Byte by byte, so that no read passes the header's own end.
        size_t have = 0;
        QXStatusCode status = qxs::kTorvoFormatError;
        while (have < avail) {
            if (m_stream->read(bytes + have, 1) != 1) break;
            ++have;
            status = tg3ParsePlaneHeader(bytes, have, m_wideHeaders, header);
            if (status != qxs::kTorvoFormatError) break;
        }
        m_directPosition += static_cast<int64_t>(have);
        return status;
    }
    if (buf->position < 0) return qxs::kTorvoReadError;
    if (buf->unread() < 10 && buf->more) {
        const QXStatusCode status = refill(*buf);
        if (status != qxs::kSuccess) return status;
    }
    const QXStatusCode status =
        tg3ParsePlaneHeader(buf->memory.get() + buf->cursor, buf->unread(), m_wideHeaders, header);
    if (status == qxs::kSuccess) buf->cursor += header.size;
    return status;
}

QXStatusCode TG3FilePlaneReader::readBytes(TG3ReadAheadBuffer* buf, uint8_t* out, uint64_t count,
                                           QXStatusCode shortStatus) {
    if (!buf) {
        if (m_directPosition < 0 || count > bytesLeft(m_directPosition, m_limit)) return shortStatus;
        uint64_t got = 0;
        readStream(out, count, got);
        m_directPosition += static_cast<int64_t>(got);
        return got == count ? qxs::kSuccess : shortStatus;
    }
    if (buf->position < 0) return qxs::kTorvoReadError;
    while (count > 0) {
        if (buf->unread() == 0) {
            if (!buf->more) return shortStatus;
            if (count >= buf->capacity) {
                // A long body goes straight from the stream to its record.
                if (count > bytesLeft(buf->position, m_limit)) return shortStatus;
                if (streamTo(buf->position) != qxs::kSuccess) return qxs::kTorvoReadError;
                uint64_t got = 0;
                readStream(out, count, got);
                buf->position += static_cast<int64_t>(got);
                buf->cursor = buf->end = 0;
                buf->more = got == count && buf->position < m_limit;
                return got == count ? qxs::kSuccess : shortStatus;
            }
            const QXStatusCode status = refill(*buf);
            if (status != qxs::kSuccess) return status;
            if (buf->unread() == 0) return shortStatus;
        }
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, buf->unread()));
        std::memcpy(out, buf->memory.get() + buf->cursor, n);
        buf->cursor += n;
        out += n;
        count -= n;
    }
    return qxs::kSuccess;
}

QXStatusCode TG3FilePlaneReader::skipBytes(TG3ReadAheadBuffer* buf, uint64_t count) {
    const int64_t from = logicalPosition(buf);
    if (from < 0) return qxs::kTorvoReadError;
    if (count > bytesLeft(from, m_limit)) return qxs::kTorvoFormatError;
    if (!buf) {
        const int64_t to = from + static_cast<int64_t>(count);
        if (m_stream->seek(to, QXIOSeekBegin) != qxs::kSuccess) return qxs::kTorvoReadError;
        m_directPosition = to;
        return qxs::kSuccess;
    }
    if (count <= buf->unread()) {
        buf->cursor += static_cast<uint32_t>(count);
        return qxs::kSuccess;
    }
    // Past the bytes held: the buffer is empty at the new position and the
    // next read fills it there.
    buf->position = from + static_cast<int64_t>(count);
    buf->cursor = buf->end = 0;
    buf->more = buf->position < m_limit;
    return qxs::kSuccess;
}

QXStatusCode TG3FilePlaneReader::emptyBuffer(TG3ReadAheadBuffer& buf) {
    const int64_t at = buf.logicalPosition();
    buf.cursor = buf.end = 0;
    buf.position = -1;
    if (at < 0) return qxs::kTorvoReadError;
    return m_stream->seek(at, QXIOSeekBegin) == qxs::kSuccess ? qxs::kSuccess
                                                             : qxs::kTorvoReadError;
}

QXStatusCode TG3FilePlaneReader::readBody(TG3ReadAheadBuffer* buf, uint64_t length, bool raw,
                                          TG3PlaneRecord& record, int64_t limit) {
    const int64_t at = logicalPosition(buf);
    if (at < 0) return qxs::kTorvoReadError;
    if (length > std::numeric_limits<uint32_t>::max() ||
        saturatingAdd(prefixBytes(), length) > bytesLeft(at, std::min(limit, m_limit)))
        return qxs::kTorvoFormatError;
    uint8_t bytes[4];
    if (m_planeValue) {
        QXStatusCode status = readBytes(buf, bytes, 2, qxs::kTorvoFormatError);
        if (status != qxs::kSuccess) return status;
        record.value = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        record.flags |= TG3PlaneRecord::kValueRead;
    }
    if (m_tagWidth != 0) {
        if (m_tagWidth > 4) return qxs::kTorvoNotReached;
        QXStatusCode status = readBytes(buf, bytes, m_tagWidth, qxs::kTorvoFormatError);
        if (status != qxs::kSuccess) return status;
        uint32_t tag = 0;
        for (uint8_t i = 0; i < m_tagWidth; ++i) tag = (tag << 8) | bytes[i];
        record.tag = tag;
    }
    if (length != 0) {
        record.data = new (std::nothrow) uint8_t[length];
        if (!record.data) return qxs::kTorvoOutOfMemory;
        record.flags |= TG3PlaneRecord::kOwnsData;
        const QXStatusCode status = readBytes(buf, record.data, length, qxs::kTorvoReadError);
        if (status != qxs::kSuccess) return status;
    }
    record.length = static_cast<uint32_t>(length);
    record.flags = static_cast<uint8_t>((record.flags & ~TG3PlaneRecord::kRaw) |
                                        (raw ? TG3PlaneRecord::kRaw : 0) |
                                        TG3PlaneRecord::kPresent);
    return qxs::kSuccess;
}

QXStatusCode TG3FilePlaneReader::skipBody(TG3ReadAheadBuffer* buf, uint64_t length, int64_t limit) {
    const int64_t at = logicalPosition(buf);
    if (at < 0) return qxs::kTorvoReadError;
    const uint64_t body = saturatingAdd(prefixBytes(), length);
    if (body > bytesLeft(at, std::min(limit, m_limit))) return qxs::kTorvoFormatError;
    return skipBytes(buf, body);
}

// ---- interleaved --------------------------------------------------------

QXStatusCode TG3InterleavedPlaneReader::indexPlaneSet(TG3FilePlaneStore& store, int64_t dataStart) {
    TG3PlaneDescIter iter;
    if (!iter.init(m_info, m_planeset.getOrdering())) return qxs::kTorvoBadArgument;
    // The pass reads sequentially through one large buffer of its own.
    TG3ReadAheadBuffer scan;
    scan.capacity = TG3ReadAheadBuffer::kIndexCapacity;
    QXStatusCode status = positionAt(&scan, dataStart);
    if (status != qxs::kSuccess) return status == qxs::kOutOfMemory ? status : qxs::kTorvoReadError;
    iter.first();
    uint64_t planes = 0;
    uint64_t position = static_cast<uint64_t>(dataStart);
    const uint32_t prefix = prefixBytes();
    while (!iter.atEnd()) {
        TG3PlaneHeader header;
        status = readHeader(&scan, header);
        if (status != qxs::kSuccess) return status;
        if (!header.data) {
            iter.skip(header.value);
            planes = saturatingAdd(planes, header.value);
            position += header.size;
            continue;
        }
        // Records hold 32-bit lengths.
        if (header.value > std::numeric_limits<uint32_t>::max()) return qxs::kTorvoFormatError;
        const uint64_t dataPosition = position + header.size;
        status = store.addFirstPlane(iter.key(), TG3MSPEntry{position, dataPosition});
        if (status == qxs::kSuccess) status = skipBody(&scan, header.value, m_limit);
        if (status != qxs::kSuccess) return status;
        position = dataPosition + prefix + header.value;
        ++planes;
        iter.next();
    }
    return planes == planesInSet() ? qxs::kSuccess : qxs::kTorvoReadError;
}

QXStatusCode TG3InterleavedPlaneReader::parseSubblock(const TG3MSPEntry& entry,
                                                      const TG3PlaneKey& firstKey,
                                                      const TG3BandBitSet& selection,
                                                      TG3PlaneRecord* records) {
    TG3ReadAheadBuffer* buf = buffer(firstKey.subband);
    if (positionAt(buf, static_cast<int64_t>(entry.headerPosition)) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    mapSelection(selection);
    const uint64_t total = planesPerSubblock();
    uint64_t f = firstKey.planeIndex();
    while (f < total) {
        TG3PlaneHeader header;
        QXStatusCode status = readHeader(buf, header);
        if (status != qxs::kSuccess) return status;
        if (!header.data) {
            f = saturatingAdd(f, header.value);
            continue;
        }
        const int32_t base = m_recordOfBand[f / 32];
        status = base >= 0 ? readBody(buf, header.value, header.raw, records[base + f % 32], m_limit)
                           : skipBody(buf, header.value, m_limit);
        if (status != qxs::kSuccess) return status;
        ++f;
    }
    return qxs::kSuccess;
}

QXStatusCode TG3InterleavedPlaneReader::scanToSubblock(const TG3PlaneKey&, uint64_t, uint64_t,
                                                       uint32_t, TG3PlaneKey& key,
                                                       uint64_t& foundHeader, uint64_t& foundData) {
    key = TG3PlaneKey::end();
    foundHeader = foundData = 0;
    return qxs::kTorvoStatusInvalid;
}

// ---- data first ---------------------------------------------------------

TG3DataFirstPlaneReader::TG3DataFirstPlaneReader(const TG3ImageInfo& info,
                                                 const TG3PlanesetPacket& planeset,
                                                 QXIOStreamInf* stream, bool ownsStream,
                                                 bool planeValue, uint8_t tagWidth, bool keepOpen,
                                                 uint32_t bufferCount)
    : TG3FilePlaneReader(info, planeset, stream, ownsStream, planeValue, tagWidth, keepOpen,
                         bufferCount),
      m_lengths(planesPerSubblock()), m_present(planesPerSubblock()), m_raw(planesPerSubblock()) {}

QXStatusCode TG3DataFirstPlaneReader::indexPlaneSet(TG3FilePlaneStore& store, int64_t dataStart) {
    return indexBlock(store, dataStart);
}

QXStatusCode TG3DataFirstPlaneReader::indexBlock(TG3FilePlaneStore& store, int64_t blockStart) {
    TG3PlaneDescIter iter;
    if (!iter.init(m_info, m_planeset.getOrdering())) return qxs::kTorvoBadArgument;
    // The offset field, then the header section it points at, which must
    // lie after the field and inside the payload.
    const uint32_t fieldSize = m_wideHeaders ? 8 : 4;
    if (blockStart < TG3PlanesetPacket::kPrefixBytes || fieldSize > bytesLeft(blockStart, m_limit))
        return qxs::kTorvoReadError;
    if (positionAt(nullptr, blockStart) != qxs::kSuccess) return qxs::kTorvoReadError;
    uint8_t field[8];
    if (readBytes(nullptr, field, fieldSize, qxs::kTorvoReadError) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < fieldSize; ++i) offset = (offset << 8) | field[i];
    const int64_t origin = blockStart - TG3PlanesetPacket::kPrefixBytes;
    const int64_t dataStart = blockStart + fieldSize;
    // header section = origin + offset (- the wide packet header's size).
    const int64_t back = m_wideHeaders ? 0 : m_planeset.headerSizeWithWideLength();
    if (offset > static_cast<uint64_t>(m_limit - origin + back)) return qxs::kTorvoFormatError;
    const int64_t headers = origin + static_cast<int64_t>(offset) - back;
    if (headers < dataStart || headers > m_limit) return qxs::kTorvoFormatError;

    TG3ReadAheadBuffer& buf = m_buffers[0];
    buf.capacity = TG3ReadAheadBuffer::kIndexCapacity;
    QXStatusCode status = positionAt(&buf, headers);
    if (status != qxs::kSuccess) return status;
    store.beginBlock();
    iter.first();
    uint64_t planes = 0;
    uint64_t headerPosition = static_cast<uint64_t>(headers);
    uint64_t dataPosition = static_cast<uint64_t>(dataStart);
    const uint32_t prefix = prefixBytes();
    while (!iter.atEnd()) {
        TG3PlaneHeader header;
        status = readHeader(&buf, header);
        if (status != qxs::kSuccess) break;
        if (header.data) {
            // Bodies stay inside the data section, before the headers.
            const uint64_t body = saturatingAdd(prefix, header.value);
            if (header.value > std::numeric_limits<uint32_t>::max() ||
                body > static_cast<uint64_t>(headers) - dataPosition) {
                status = qxs::kTorvoFormatError;
                break;
            }
            status = store.addFirstPlane(iter.key(), TG3MSPEntry{headerPosition, dataPosition});
            if (status != qxs::kSuccess) break;
            dataPosition += body;
            ++planes;
            iter.next();
        } else {
            iter.skip(header.value);
            planes = saturatingAdd(planes, header.value);
        }
        headerPosition += header.size;
    }
    // Leave the stream where the next block begins.
    const QXStatusCode emptied = emptyBuffer(buf);
    buf.capacity = TG3ReadAheadBuffer::kDefaultCapacity;
    if (status != qxs::kSuccess) return status;
    if (emptied != qxs::kSuccess) return emptied;
    return planes == planesInSet() ? qxs::kSuccess : qxs::kTorvoReadError;
}

QXStatusCode TG3DataFirstPlaneReader::parseSubblock(const TG3MSPEntry& entry,
                                                    const TG3PlaneKey& firstKey,
                                                    const TG3BandBitSet& selection,
                                                    TG3PlaneRecord* records) {
    TG3ReadAheadBuffer* headers = buffer(0);
    if (positionAt(headers, static_cast<int64_t>(entry.headerPosition)) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    const uint64_t total = planesPerSubblock();
    std::fill(m_lengths.begin(), m_lengths.end(), 0);
    std::fill(m_present.begin(), m_present.end(), 0);
    std::fill(m_raw.begin(), m_raw.end(), 0);
    const uint64_t first = firstKey.planeIndex();
    uint64_t f = first;
    uint64_t last = first;
    // The subblock's headers end when its planes are all accounted for,
    // whether by a run or by its last data plane.
    while (f < total) {
        TG3PlaneHeader header;
        const QXStatusCode status = readHeader(headers, header);
        if (status != qxs::kSuccess) return status;
        if (!header.data) {
            f = saturatingAdd(f, header.value);
            continue;
        }
        if (header.value > std::numeric_limits<uint32_t>::max()) return qxs::kTorvoFormatError;
        m_lengths[f] = static_cast<uint32_t>(header.value);
        m_present[f] = 1;
        m_raw[f] = header.raw ? 1 : 0;
        last = ++f;
    }
    TG3ReadAheadBuffer* bodies = buffer(size_t{firstKey.subband} + 1);
    if (positionAt(bodies, static_cast<int64_t>(entry.dataPosition)) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    mapSelection(selection);
    const int64_t limit = static_cast<int64_t>(entry.headerPosition);
    for (uint64_t p = first; p < last; ++p) {
        if (!m_present[p]) continue;
        const int32_t base = m_recordOfBand[p / 32];
        const QXStatusCode status =
            base >= 0 ? readBody(bodies, m_lengths[p], m_raw[p] != 0, records[base + p % 32], limit)
                      : skipBody(bodies, m_lengths[p], limit);
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode TG3DataFirstPlaneReader::scanToSubblock(const TG3PlaneKey& start,
                                                     uint64_t headerPosition,
                                                     uint64_t dataPosition, uint32_t target,
                                                     TG3PlaneKey& key, uint64_t& foundHeader,
                                                     uint64_t& foundData) {
    key = TG3PlaneKey::end();
    foundHeader = foundData = 0;
    const TG3SubbandGeometry& g = m_info.subbands[start.subband];
    uint32_t row = 0, column = 0;
    m_info.getSubblockPosition(start.subband, start.subblock, row, column);
    const uint64_t rowEnd = uint64_t{row} * g.subblockColumns + g.subblockColumns;
    if (target >= rowEnd || target < start.subblock) return qxs::kSuccess;
    TG3ReadAheadBuffer* headers = buffer(0);
    if (positionAt(headers, static_cast<int64_t>(headerPosition)) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    const uint64_t perSubblock = planesPerSubblock();
    const uint32_t prefix = prefixBytes();
    uint64_t subblock = start.subblock;
    uint64_t f = start.planeIndex();
    uint64_t hp = headerPosition;
    uint64_t dp = dataPosition;
    for (;;) {
        if (f >= perSubblock) {
            subblock = saturatingAdd(subblock, f / perSubblock);
            f %= perSubblock;
        }
        if (subblock > target) return qxs::kSuccess;
        TG3PlaneHeader header;
        const QXStatusCode status = readHeader(headers, header);
        if (status != qxs::kSuccess) return status;
        if (header.data && subblock == target) {
            key = TG3PlaneKey{target, static_cast<uint16_t>(f / 32), start.subband,
                              static_cast<uint8_t>(f % 32)};
            foundHeader = hp;
            foundData = dp;
            return qxs::kSuccess;
        }
        hp += header.size;
        if (header.data) {
            dp = saturatingAdd(dp, saturatingAdd(prefix, header.value));
            ++f;
        } else {
            f = saturatingAdd(f, header.value);
        }
    }
}

// ---- raster blocks ------------------------------------------------------

QXStatusCode TG3RasterBlockPlaneReader::indexPlaneSet(TG3FilePlaneStore& store, int64_t dataStart) {
    if (positionAt(nullptr, dataStart) != qxs::kSuccess) return qxs::kTorvoReadError;
    uint8_t field[8];
    if (readBytes(nullptr, field, 8, qxs::kTorvoReadError) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    uint64_t blocks = 0;
    for (uint8_t b : field) blocks = (blocks << 8) | b;
    // Every block holds at least its offset field and one header.
    const uint64_t smallest = (m_wideHeaders ? 8 : 4) + 1;
    if (blocks > bytesLeft(dataStart + 8, m_limit) / smallest) return qxs::kTorvoFormatError;
    for (uint64_t i = 0; i < blocks; ++i) {
        const int64_t at = m_stream->tell();
        if (at < 0) return qxs::kTorvoReadError;
        if (at >= m_limit) return qxs::kTorvoFormatError;
        const QXStatusCode status = indexBlock(store, at);
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode TG3RasterBlockPlaneReader::scanToSubblock(const TG3PlaneKey&, uint64_t, uint64_t,
                                                       uint32_t, TG3PlaneKey& key,
                                                       uint64_t& foundHeader, uint64_t& foundData) {
    key = TG3PlaneKey::end();
    foundHeader = foundData = 0;
    return qxs::kTorvoStatusInvalid;
}

// ---- factory ------------------------------------------------------------

std::unique_ptr<TG3FilePlaneReader> createTG3PlaneReader(const TG3ImageInfo& info,
                                                         const TG3PlanesetPacket& planeset,
                                                         QXIOStreamInf* stream, bool ownsStream,
                                                         bool planeValue, uint8_t tagWidth,
                                                         bool keepOpen, bool streamBuffers) {
    const uint32_t subbands = info.subbandCount;
    try {
        switch (planeset.getLayout()) {
        case TG3PlaneLayoutInterleaved:
            return std::make_unique<TG3InterleavedPlaneReader>(
                info, planeset, stream, ownsStream, planeValue, tagWidth, keepOpen,
                streamBuffers ? subbands : 0);
        case TG3PlaneLayoutDataFirst:
            return std::make_unique<TG3DataFirstPlaneReader>(
                info, planeset, stream, ownsStream, planeValue, tagWidth, keepOpen,
                streamBuffers ? subbands + 1 : 1);
        case TG3PlaneLayoutRasterBlock:
            return std::make_unique<TG3RasterBlockPlaneReader>(
                info, planeset, stream, ownsStream, planeValue, tagWidth, keepOpen, subbands + 1);
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
