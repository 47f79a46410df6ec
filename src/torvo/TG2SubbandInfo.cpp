// TG2SubbandInfo.cpp - tile records, band headers and block segments of a
// generation-2 subband, and the walk over the tiles a region needs. Every
// position read from the file is checked against the block or band that must
// contain it before anything is sized or read from it.
#include "torvo/TG2SubbandInfo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamInf.h"

namespace {

uint32_t getU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads count bytes from the stream's position into out (8101 when short).
QXStatusCode readBlob(QXIOStreamInf& stream, std::vector<uint8_t>& out, uint64_t count) {
    if (count > UINT32_MAX) return qxs::kTG2ReadError;
    out.resize(static_cast<size_t>(count));
    if (count == 0) return qxs::kSuccess;
    return stream.read(out.data(), static_cast<uint32_t>(count)) == count ? qxs::kSuccess
                                                                          : qxs::kTG2ReadError;
}

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

TG2Band::~TG2Band() = default;
TG2SubbandInfo::~TG2SubbandInfo() = default;

// ---------------------------------------------------------------------------
// FileBand

QXStatusCode FileBand::load(QXIOStreamInf& stream, const TG2Rect& tile) {
    if (stream.seek(m_position, QXIOSeekBegin) != qxs::kSuccess) return qxs::kTG2IOError;
    QXIOBigEndianAdapter in(&stream);
    uint8_t marker[2];
    if (!in.readBytes(marker, 2)) return qxs::kTG2ReadError;
    if (marker[0] != 0xFF || marker[1] != 0xAA) return qxs::kTG2BadMarker;
    if (!in.readBytes(m_counts, 16)) return qxs::kTG2ReadError;
    uint32_t symbolCount = 0;
    for (uint8_t c : m_counts) symbolCount += c;
    // Marker, counts, symbols, step and the two block sizes come first.
    const int64_t fixedEnd = m_position + 2 + 16 + symbolCount + 12;
    if (fixedEnd > m_end) return qxs::kTG2BadMarker;
    QXStatusCode status = readBlob(stream, m_symbols, symbolCount);
    if (status != qxs::kSuccess) return status;
    uint32_t stepBits = 0;
    if (!in.readUint32(stepBits) || !in.readUint32(m_blockWidth) || !in.readUint32(m_blockHeight))
        return qxs::kTG2ReadError;
    std::memcpy(&m_step, &stepBits, sizeof m_step);
    if (m_blockWidth == 0 || m_blockHeight == 0) return qxs::kTG2BlockSizeTooSmall;

    const uint64_t count = ceilDiv(static_cast<uint64_t>(tile.height()), m_blockHeight) *
                           ceilDiv(static_cast<uint64_t>(tile.width()), m_blockWidth);
    if (count > static_cast<uint64_t>(m_end - fixedEnd) / 4) return qxs::kTG2BlockSizeTooLarge;
    std::vector<uint8_t> raw;
    status = readBlob(stream, raw, count * 4);
    if (status != qxs::kSuccess) return status;
    const int64_t dataStart = fixedEnd + static_cast<int64_t>(count) * 4;
    m_blocks.resize(static_cast<size_t>(count));
    int64_t previous = dataStart;
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        const int64_t position = getU32(&raw[i * 4]);
        // Blocks lie inside the band, in order: no block has a negative size.
        if (position < previous || position > m_end) return qxs::kTG2BadMarker;
        m_blocks[i] = previous = position;
    }
    return qxs::kSuccess;
}

int64_t FileBand::getSegmentSize(uint64_t block) const {
    if (block >= m_blocks.size()) return 0;
    const int64_t next = block + 1 < m_blocks.size() ? m_blocks[block + 1] : m_end;
    return next - m_blocks[block];
}

QXStatusCode FileBand::readSegment(uint64_t block, const uint8_t*& bytes, size_t& size) {
    if (block >= m_blocks.size()) return qxs::kTG2ReadError;
    return m_owner.readSegmentBytes(m_blocks[block], getSegmentSize(block), bytes, size);
}

// ---------------------------------------------------------------------------
// TG2SubbandInfo

void TG2SubbandInfo::buildGrid() {
    m_columnBounds.assign(1, 0);
    m_rowBounds.assign(1, 0);
    m_bounds = TG2Rect();
    for (const TG2Rect& t : m_tiles) {
        m_columnBounds.push_back(t.x0);
        m_columnBounds.push_back(t.x1 + 1);
        m_rowBounds.push_back(t.y0);
        m_rowBounds.push_back(t.y1 + 1);
        if (m_bounds.isEmpty()) {
            m_bounds = t;
        } else {
            m_bounds = TG2Rect{std::min(m_bounds.x0, t.x0), std::min(m_bounds.y0, t.y0),
                               std::max(m_bounds.x1, t.x1), std::max(m_bounds.y1, t.y1)};
        }
    }
    for (auto* bounds : {&m_columnBounds, &m_rowBounds}) {
        std::sort(bounds->begin(), bounds->end());
        bounds->erase(std::unique(bounds->begin(), bounds->end()), bounds->end());
    }
    m_tileRow.resize(m_tiles.size());
    m_tileColumn.resize(m_tiles.size());
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        m_tileRow[i] = static_cast<uint32_t>(
            std::lower_bound(m_rowBounds.begin(), m_rowBounds.end(), m_tiles[i].y0) - m_rowBounds.begin());
        m_tileColumn[i] = static_cast<uint32_t>(
            std::lower_bound(m_columnBounds.begin(), m_columnBounds.end(), m_tiles[i].x0) -
            m_columnBounds.begin());
    }
}

bool TG2SubbandInfo::getTileAt(uint32_t row, uint32_t column, uint32_t& tile) const {
    // A later tile with the same corner takes the cell, as in a dense grid.
    bool found = false;
    for (uint32_t i = 0; i < m_tiles.size(); ++i) {
        if (m_tileRow[i] == row && m_tileColumn[i] == column) {
            tile = i;
            found = true;
        }
    }
    return found;
}

void TG2SubbandInfo::getTilePosition(uint32_t tile, uint32_t& row, uint32_t& column) const {
    row = tile < m_tileRow.size() ? m_tileRow[tile] : 0;
    column = tile < m_tileColumn.size() ? m_tileColumn[tile] : 0;
}

// ---------------------------------------------------------------------------
// TG2FileSubbandInfo

QXStatusCode TG2FileSubbandInfo::read(int64_t blockPosition, int64_t blockEnd, bool cache) {
    m_blockPosition = blockPosition;
    m_blockEnd = blockEnd;
    if (blockPosition < 0 || blockEnd - blockPosition < 8) return qxs::kTG2BadMarker;
    if (m_stream->seek(blockPosition, QXIOSeekBegin) != qxs::kSuccess) return qxs::kTG2IOError;
    QXIOBigEndianAdapter in(m_stream);
    uint8_t marker[2];
    if (!in.readBytes(marker, 2)) return qxs::kTG2ReadError;
    if (marker[0] != 0xFF || marker[1] != 0xAC) return qxs::kTG2BadMarker;
    uint32_t count = 0;
    if (!in.readUint8(m_noiseColumn) || !in.readUint8(m_noiseRow) || !in.readUint32(count))
        return qxs::kTG2ReadError;
    QXStatusCode status = readTiles(count);
    if (status != qxs::kSuccess) return status;
    status = checkBandOrder();
    if (status != qxs::kSuccess) return status;
    buildGrid();
    m_caching = cache;
    if (cache) m_cache.resize(m_tiles.size());
    return qxs::kSuccess;
}

QXStatusCode TG2FileSubbandInfo::readTiles(uint32_t count) {
    const uint64_t recordSize = 4ull * (m_numBands + 4);
    // The records must fit the block, which bounds every allocation below.
    if (count > static_cast<uint64_t>(m_blockEnd - m_blockPosition - 8) / recordSize)
        return qxs::kTG2BadMarker;
    std::vector<uint8_t> raw;
    QXStatusCode status = readBlob(*m_stream, raw, count * recordSize);
    if (status != qxs::kSuccess) return status;
    const int64_t recordsEnd = m_blockPosition + 8 + static_cast<int64_t>(count * recordSize);
    m_tiles.resize(count);
    m_bandPositions.assign(static_cast<size_t>(count) * m_numBands, 0);
    for (uint32_t t = 0; t < count; ++t) {
        const uint8_t* record = &raw[t * recordSize];
        for (uint32_t b = 0; b < m_numBands; ++b) {
            const int64_t position = getU32(record + 4 * b);
            if (position != 0 && (position < recordsEnd || position >= m_blockEnd))
                return qxs::kTG2BadMarker;
            m_bandPositions[size_t{t} * m_numBands + b] = position;
        }
        const uint8_t* r = record + 4 * m_numBands;
        const uint32_t x0 = getU32(r), y0 = getU32(r + 4), x1 = getU32(r + 8), y1 = getU32(r + 12);
        if (x0 > x1 || y0 > y1 || x1 >= INT32_MAX || y1 >= INT32_MAX) return qxs::kTG2BadMarker;
        m_tiles[t] = TG2Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                             static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
    }
    return qxs::kSuccess;
}

QXStatusCode TG2FileSubbandInfo::checkBandOrder() {
    const uint32_t count = getTileCount();
    m_nextData.assign(count, m_blockEnd);
    int64_t later = m_blockEnd;
    for (uint32_t t = count; t-- > 0;) {
        m_nextData[t] = later;
        for (uint32_t b = m_numBands; b-- > 0;) {
            const int64_t position = m_bandPositions[size_t{t} * m_numBands + b];
            if (position != 0) later = position;
        }
    }
    // Each band must end after it starts: positions that go backwards would
    // give negative sizes.
    for (uint32_t t = 0; t < count; ++t)
        for (uint32_t b = 0; b < m_numBands; ++b) {
            const int64_t position = m_bandPositions[size_t{t} * m_numBands + b];
            if (position != 0 && bandEnd(t, b) <= position) return qxs::kTG2BadMarker;
        }
    return qxs::kSuccess;
}

int64_t TG2FileSubbandInfo::bandEnd(uint32_t tile, uint32_t band) const {
    for (uint32_t b = band + 1; b < m_numBands; ++b) {
        const int64_t position = m_bandPositions[size_t{tile} * m_numBands + b];
        if (position != 0) return position;
    }
    return m_nextData[tile];
}

QXStatusCode TG2FileSubbandInfo::loadBandSet(uint32_t tile, TG2BandSet*& set, bool& callerOwns) {
    set = nullptr;
    callerOwns = false;
    if (tile >= getTileCount()) return qxs::kTG2ReadError;
    if (m_caching && m_cache[tile]) {
        set = m_cache[tile].get();
        return qxs::kSuccess;
    }
    std::unique_ptr<TG2BandSet> made(new (std::nothrow) TG2BandSet());
    if (!made) return qxs::kTG2MemAlloc;
    made->tile = tile;
    made->rect = m_tiles[tile];
    made->bands.resize(m_numBands);
    for (uint32_t b = 0; b < m_numBands; ++b) {
        const int64_t position = m_bandPositions[size_t{tile} * m_numBands + b];
        if (position == 0) continue;
        std::unique_ptr<FileBand> band(new (std::nothrow) FileBand(*this, position, bandEnd(tile, b)));
        if (!band) return qxs::kTG2MemAlloc;
        const QXStatusCode status = band->load(*m_stream, made->rect);
        if (status != qxs::kSuccess) return status;
        made->bands[b] = std::move(band);
    }
    if (m_caching) {
        m_cache[tile] = std::move(made);
        set = m_cache[tile].get();
        return qxs::kSuccess;
    }
    set = made.release();
    callerOwns = true;
    return qxs::kSuccess;
}

QXStatusCode TG2FileSubbandInfo::readSegmentBytes(int64_t position, int64_t size,
                                                  const uint8_t*& bytes, size_t& got) {
    bytes = nullptr;
    got = 0;
    if (size < 0 || position < 0 || size > INT32_MAX - 2) return qxs::kTG2ReadError;
    // The last block of a stream has no look-ahead bytes after it; what is
    // missing counts as a marker when the block is decoded.
    const int64_t available = m_streamSize - position;
    if (available < size) return qxs::kTG2ReadError;
    const int64_t wanted = std::min<int64_t>(size + 2, available);
    if (m_stream->seek(position, QXIOSeekBegin) != qxs::kSuccess) return qxs::kTG2IOError;
    if (m_segment.size() < static_cast<size_t>(wanted)) m_segment.resize(static_cast<size_t>(wanted));
    if (wanted > 0 && m_stream->read(m_segment.data(), static_cast<uint32_t>(wanted)) != wanted)
        return qxs::kTG2ReadError;
    bytes = m_segment.data();
    got = static_cast<size_t>(wanted);
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// TG2TileWalker

TG2TileWalker::~TG2TileWalker() { drop(); }

void TG2TileWalker::drop() {
    if (m_owned) delete m_current;
    m_current = nullptr;
    m_owned = false;
}

QXStatusCode TG2TileWalker::start(const TG2Rect& region) {
    drop();
    m_tiles.clear();
    m_at = 0;
    if (region.isEmpty() || !region.overlaps(m_info.getBoundingBox())) return qxs::kSuccess;
    for (uint32_t t = 0; t < m_info.getTileCount(); ++t)
        if (m_info.getTileRect(t).overlaps(region)) m_tiles.push_back(t);
    std::stable_sort(m_tiles.begin(), m_tiles.end(), [this](uint32_t a, uint32_t b) {
        uint32_t ra, ca, rb, cb;
        m_info.getTilePosition(a, ra, ca);
        m_info.getTilePosition(b, rb, cb);
        return ra != rb ? ra < rb : ca < cb;
    });
    return load();
}

QXStatusCode TG2TileWalker::next() {
    drop();
    if (m_at < m_tiles.size()) ++m_at;
    return load();
}

QXStatusCode TG2TileWalker::load() {
    if (m_at >= m_tiles.size()) return qxs::kSuccess;
    TG2BandSet* set = nullptr;
    bool owns = false;
    const QXStatusCode status = m_info.loadBandSet(m_tiles[m_at], set, owns);
    if (status != qxs::kSuccess) {
        m_at = m_tiles.size();
        return status;
    }
    m_current = set;
    m_owned = owns;
    return qxs::kSuccess;
}
