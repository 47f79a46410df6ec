// TG3PlaneIndex.cpp - the full and partial plane index tables, the memory
// model and the index size estimate.
#include "torvo/TG3PlaneIndex.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "torvo/TG3Container.h"
#include "torvo/TG3HeaderPacket.h"
#include "torvo/TG3PlaneReader.h"
#include "torvo/TG3PlanesetPacket.h"

TG3MSPTable::~TG3MSPTable() = default;

bool TG3MSPTable::validKey(const TG3PlaneKey& key) const noexcept {
    return key.subband < m_info.subbands.size() && key.subblock < subblocksOf(key.subband);
}

// ---- full ---------------------------------------------------------------

TG3FullMSPTable::TG3FullMSPTable(const TG3ImageInfo& info, uint64_t maxEntries)
    : TG3MSPTable(info), m_subbandCount(static_cast<uint32_t>(info.subbands.size())),
      m_maxEntries(maxEntries) {
    m_subblocks.resize(m_subbandCount);
    for (uint32_t k = 0; k < m_subbandCount; ++k) m_subblocks[k] = subblocksOf(k);
}

QXStatusCode TG3FullMSPTable::add(const TG3PlaneKey& key, const TG3MSPEntry& entry) {
    if (!validKey(key)) return qxs::kTorvoBadArgument;
    if (!m_slots) {
        m_slots.reset(new (std::nothrow) std::unique_ptr<Entry*[]>[m_subbandCount]);
        if (!m_slots) return qxs::kTorvoOutOfMemory;
    }
    const bool dense = isDense(key.subband);
    std::unique_ptr<Entry*[]>& slots = m_slots[key.subband];
    if (dense && !slots) {
        slots.reset(new (std::nothrow) Entry*[m_subblocks[key.subband]]());
        if (!slots) return qxs::kTorvoOutOfMemory;
    }
    if (find(key.subband, key.subblock)) return qxs::kSuccess;
    if (m_chunks.empty() || m_chunks.back()->used == kChunkEntries) {
        std::unique_ptr<Chunk> chunk(new (std::nothrow) Chunk);
        if (!chunk) return qxs::kTorvoOutOfMemory;
        try {
            m_chunks.push_back(std::move(chunk));
        } catch (const std::bad_alloc&) {
            return qxs::kTorvoOutOfMemory;
        }
    }
    Chunk& chunk = *m_chunks.back();
    Entry& e = chunk.entries[chunk.used];
    e = Entry{entry.headerPosition, entry.dataPosition, key.band, key.plane};
    if (dense) {
        slots[key.subblock] = &e;
    } else {
        try {
            m_sparse.emplace(sparseKey(key.subband, key.subblock), &e);
        } catch (const std::bad_alloc&) {
            return qxs::kTorvoOutOfMemory;
        }
    }
    ++chunk.used;
    ++m_entryCount;
    return qxs::kSuccess;
}

const TG3FullMSPTable::Entry* TG3FullMSPTable::find(uint8_t subband, uint32_t subblock) const noexcept {
    if (!m_slots || subband >= m_subbandCount || subblock >= m_subblocks[subband]) return nullptr;
    if (!isDense(subband)) {
        const auto it = m_sparse.find(sparseKey(subband, subblock));
        return it == m_sparse.end() ? nullptr : it->second;
    }
    const std::unique_ptr<Entry*[]>& slots = m_slots[subband];
    return slots ? slots[subblock] : nullptr;
}

QXStatusCode TG3FullMSPTable::lookup(const TG3PlaneKey& key, TG3PlaneReader*, bool& found,
                                     TG3PlaneKey& foundKey, uint64_t& headerPosition,
                                     uint64_t& dataPosition) {
    found = false;
    const Entry* e = find(key.subband, key.subblock);
    if (!e) return qxs::kSuccess;
    if (e->band > key.band || (e->band == key.band && e->plane > key.plane)) return qxs::kSuccess;
    found = true;
    foundKey = TG3PlaneKey{key.subblock, e->band, key.subband, e->plane};
    headerPosition = e->headerPosition;
    dataPosition = e->dataPosition;
    return qxs::kSuccess;
}

bool TG3FullMSPTable::contains(uint8_t subband, uint32_t subblock) const {
    return find(subband, subblock) != nullptr;
}

uint64_t TG3FullMSPTable::memoryBytes() const {
    uint64_t bytes = sizeof(*this) + m_subblocks.capacity() * sizeof(uint64_t);
    if (m_slots) {
        bytes += m_subbandCount * sizeof(std::unique_ptr<Entry*[]>);
        for (uint32_t k = 0; k < m_subbandCount; ++k)
            if (m_slots[k]) bytes += m_subblocks[k] * sizeof(Entry*);
    }
    bytes += m_sparse.bucket_count() * sizeof(void*) +
             m_sparse.size() * (sizeof(uint64_t) + 2 * sizeof(void*));
    bytes += m_chunks.size() * (sizeof(Chunk) + sizeof(std::unique_ptr<Chunk>));
    return bytes;
}

// ---- partial ------------------------------------------------------------

const TG3PartialMSPTable::Row* TG3PartialMSPTable::rowOf(uint8_t subband, uint32_t row) const noexcept {
    if (subband >= m_rows.size() || !m_rows[subband]) return nullptr;
    if (row >= m_info.subbands[subband].subblockRows) return nullptr;
    return m_rows[subband][row].get();
}

QXStatusCode TG3PartialMSPTable::add(const TG3PlaneKey& key, const TG3MSPEntry& entry) {
    if (!validKey(key)) return qxs::kTorvoBadArgument;
    try {
        if (m_rows.empty()) m_rows.resize(m_info.subbands.size());
    } catch (const std::bad_alloc&) {
        return qxs::kTorvoOutOfMemory;
    }
    const TG3SubbandGeometry& g = m_info.subbands[key.subband];
    auto& rows = m_rows[key.subband];
    if (!rows) {
        rows.reset(new (std::nothrow) std::unique_ptr<Row>[g.subblockRows]);
        if (!rows) return qxs::kTorvoOutOfMemory;
    }
    uint32_t row = 0, column = 0;
    m_info.getSubblockPosition(key.subband, key.subblock, row, column);
    std::unique_ptr<Row>& r = rows[row];
    if (!r) {
        const uint32_t bytes = (uint32_t{g.subblockColumns} + 7) / 8;
        std::unique_ptr<Row> made(new (std::nothrow) Row);
        if (!made) return qxs::kTorvoOutOfMemory;
        made->bitmap.reset(new (std::nothrow) uint8_t[bytes]());
        if (!made->bitmap) return qxs::kTorvoOutOfMemory;
        made->headerPosition = entry.headerPosition;
        made->dataPosition = entry.dataPosition;
        made->column = static_cast<uint16_t>(column);
        made->band = key.band;
        made->plane = key.plane;
        r = std::move(made);
        ++m_rowCount;
        m_bitmapBytes += bytes;
    }
    r->bitmap[column >> 3] = static_cast<uint8_t>(r->bitmap[column >> 3] | (1u << (column & 7)));
    return qxs::kSuccess;
}

bool TG3PartialMSPTable::contains(uint8_t subband, uint32_t subblock) const {
    if (subband >= m_info.subbands.size() || subblock >= subblocksOf(subband)) return false;
    uint32_t row = 0, column = 0;
    m_info.getSubblockPosition(subband, subblock, row, column);
    const Row* r = rowOf(subband, row);
    return r && ((r->bitmap[column >> 3] >> (column & 7)) & 1u);
}

QXStatusCode TG3PartialMSPTable::lookup(const TG3PlaneKey& key, TG3PlaneReader* reader,
                                        bool& found, TG3PlaneKey& foundKey,
                                        uint64_t& headerPosition, uint64_t& dataPosition) {
    found = false;
    if (!contains(key.subband, key.subblock)) return qxs::kSuccess;
    uint32_t row = 0, column = 0;
    m_info.getSubblockPosition(key.subband, key.subblock, row, column);
    const Row* r = rowOf(key.subband, row);
    TG3PartialScanState candidate;
    candidate.key = TG3PlaneKey{m_info.getSubblockIndex(key.subband, row, r->column), r->band,
                                key.subband, r->plane};
    candidate.row = row;
    candidate.column = r->column;
    candidate.headerPosition = r->headerPosition;
    candidate.dataPosition = r->dataPosition;
    TG3PartialScanState* state = reader ? reader->scanState() : nullptr;
    if (reader && !state) return qxs::kTorvoOutOfMemory;
    if (state && state->valid && state->key.subband == key.subband && state->row == row &&
        state->column <= column && state->column >= candidate.column)
        candidate = *state;
    TG3PlaneKey at = candidate.key;
    uint64_t hp = candidate.headerPosition;
    uint64_t dp = candidate.dataPosition;
    if (at.subblock != key.subblock) {
        if (!reader) return qxs::kTorvoStatusInvalid;
        const QXStatusCode status = reader->scanToSubblock(candidate.key, candidate.headerPosition,
                                                           candidate.dataPosition, key.subblock,
                                                           at, hp, dp);
        if (status != qxs::kSuccess) return status;
        if (at.subblock == TG3PlaneKey::kEndSubblock) return qxs::kSuccess;
        uint32_t foundRow = 0, foundColumn = 0;
        m_info.getSubblockPosition(key.subband, at.subblock, foundRow, foundColumn);
        *state = TG3PartialScanState{true, at, foundRow, foundColumn, hp, dp};
        if (at.subblock != key.subblock) return qxs::kSuccess;
    }
    if (at.band > key.band || (at.band == key.band && at.plane > key.plane)) return qxs::kSuccess;
    found = true;
    foundKey = at;
    headerPosition = hp;
    dataPosition = dp;
    return qxs::kSuccess;
}

uint64_t TG3PartialMSPTable::memoryBytes() const {
    uint64_t bytes = sizeof(*this) + m_rows.capacity() * sizeof(m_rows[0]);
    for (size_t k = 0; k < m_rows.size(); ++k)
        if (m_rows[k]) bytes += uint64_t{m_info.subbands[k].subblockRows} * sizeof(std::unique_ptr<Row>);
    return bytes + m_rowCount * sizeof(Row) + m_bitmapBytes;
}

// ---- memory model -------------------------------------------------------

TG3MemoryModel tg3MemoryModelFromEnvironment(TG3MemoryModel preset) {
    const char* value = std::getenv("QX_TG3_MEMORY_MODEL");
    if (!value) return preset;
    if (std::strncmp(value, "partia", 6) == 0) return TG3MemoryModelPartial;
    if (std::strncmp(value, "full", 4) == 0) return TG3MemoryModelFull;
    if (std::strncmp(value, "default", 7) == 0) return TG3MemoryModelDefault;
    return preset;
}

uint64_t estimateTG3PlaneIndexBytes(const TG3ImageInfo& info, const TG3PlanesetPacket& planeset) {
    const uint64_t planes = uint64_t{info.fixedByte} * info.totalSubblocks * info.bands;
    const double bands = info.bands ? info.bands : 1;
    const double x = static_cast<double>(static_cast<int64_t>(planes)) * 8.0 +
                     static_cast<double>(static_cast<int64_t>(planeset.getPlanesetValue())) * 3.4 /
                         bands;
    // Out-of-range doubles have no integer value: clamp before truncating.
    constexpr double kTop = 9.2e18;
    const double clamped = std::isnan(x) ? 0.0 : (x < 0.0 ? 0.0 : (x > kTop ? kTop : x));
    return static_cast<uint64_t>(static_cast<int64_t>(clamped)) + 11814;
}

QXStatusCode estimateTG3ImageBytes(TG3FileSimpleContainer& container, uint32_t imageId,
                                   uint64_t& estimate) {
    estimate = 0;
    DBObject* object = nullptr;
    const TG3PacketType header(TG3PacketTypeHeader, TG3PacketType::kAnyKey, TG3PacketType::kAnyKey,
                               imageId, 255, 255);
    QXStatusCode status = container.findObject(header, object);
    if (status != qxs::kSuccess) return status;
    const auto* headerPacket = dynamic_cast<const TG3HeaderPacket*>(object);
    if (!headerPacket || !headerPacket->getImageInfo()) return qxs::kTorvoBadContext;
    TG3PlanesetLookup planeset;
    status = tg3FindPlanesetPacket(container, imageId, planeset);
    if (status != qxs::kSuccess) return status;
    estimate = estimateTG3PlaneIndexBytes(*headerPacket->getImageInfo(), *planeset.packet);
    return qxs::kSuccess;
}

TG3MemoryModel tg3SettleMemoryModel(TG3MemoryModel model, const TG3ImageInfo& info,
                                    const TG3PlanesetPacket& planeset) {
    if (model == TG3MemoryModelDefault)
        model = estimateTG3PlaneIndexBytes(info, planeset) >= kTG3PartialIndexThreshold
                    ? TG3MemoryModelPartial
                    : TG3MemoryModelFull;
    if (model == TG3MemoryModelPartial &&
        !(planeset.getOrdering() == TG3SubblockOrderingPipe &&
          planeset.getLayout() == TG3PlaneLayoutDataFirst && planeset.getOption1() == 0))
        model = TG3MemoryModelFull;
    return model;
}
