// TG3PlaneStore.cpp - building the plane index and fetching subblocks.
#include "torvo/TG3PlaneStore.h"

#include <new>

#include "torvo/TG3PlaneReader.h"
#include "torvo/TG3PlanesetPacket.h"
#include "torvo/TG3Subblock.h"

TG3PlaneStore::~TG3PlaneStore() = default;

QXStatusCode TG3FilePlaneStore::createTables(TG3FilePlaneReader& reader) {
    try {
        m_subblocks.assign(m_info.subbands.size(), 0);
    } catch (const std::bad_alloc&) {
        return qxs::kTorvoOutOfMemory;
    }
    for (size_t k = 0; k < m_subblocks.size(); ++k)
        m_subblocks[k] = uint64_t{m_info.subbands[k].subblockRows} * m_info.subbands[k].subblockColumns;
    // The declared geometry alone must not size the index or the pass: a
    // payload too short to account for every plane is refused up front, and
    // the full table holds no more slots than the payload can fill.
    if (!reader.payloadCanCoverPlanes()) return qxs::kTorvoFormatError;
    try {
        switch (m_model) {
        case TG3MemoryModelFull:
            m_table = std::make_unique<TG3FullMSPTable>(m_info, reader.payloadBytes());
            break;
        case TG3MemoryModelPartial: m_table = std::make_unique<TG3PartialMSPTable>(m_info); break;
        default: return qxs::kTorvoStatusInvalid;
        }
    } catch (...) {
        return qxs::kTorvoOutOfMemory;
    }
    m_lastValid = false;
    QXStatusCode status = reader.beginAccess();
    if (status != qxs::kSuccess) return status;
    status = reader.indexPlaneSet(*this, reader.getDataStart());
    const QXStatusCode ended = reader.endAccess();
    return status != qxs::kSuccess ? status : ended;
}

QXStatusCode TG3FilePlaneStore::addFirstPlane(const TG3PlaneKey& key, const TG3MSPEntry& entry) {
    if (m_lastValid && m_last.subband == key.subband && m_last.subblock == key.subblock)
        return qxs::kSuccess;
    // Parsing reads a subblock's planes from one run of headers: a subblock
    // that comes back later cannot be read whole.
    if (m_table->contains(key.subband, key.subblock)) return qxs::kTorvoFormatError;
    m_last = key;
    m_lastValid = true;
    return m_table->add(key, entry);
}

QXStatusCode TG3FilePlaneStore::fetchSubblock(const TG3PlaneKey& key,
                                              const TG3BandBitSet& selection,
                                              TG3PlaneReader& reader, bool& found,
                                              TG3PlaneRecord* records) {
    found = false;
    const uint32_t count = uint32_t{selection.count()} * 32;
    for (uint32_t i = 0; i < count; ++i) records[i].clear();
    if (!m_table) return qxs::kTorvoBadContext;
    TG3PlaneKey first;
    uint64_t headerPosition = 0, dataPosition = 0;
    QXStatusCode status = m_table->lookup(TG3PlaneKey::lookup(key.subband, key.subblock), &reader,
                                          found, first, headerPosition, dataPosition);
    if (status != qxs::kSuccess || !found) return status;
    return reader.parseSubblock(TG3MSPEntry{headerPosition, dataPosition}, first, selection,
                                records);
}

QXStatusCode TG3FilePlaneStore::hasStoredPlanes(const TG3PlaneKey& key, TG3PlaneReader& reader,
                                                bool& found) {
    found = false;
    if (!m_table) return qxs::kTorvoBadContext;
    TG3PlaneKey first;
    uint64_t headerPosition = 0, dataPosition = 0;
    return m_table->lookup(TG3PlaneKey::lookup(key.subband, key.subblock), &reader, found, first,
                           headerPosition, dataPosition);
}

TG3PlaneStoreClient::TG3PlaneStoreClient(TG3PlaneStore& store, const TG3ImageInfo& info)
    : m_store(store), m_info(info), m_bands(info.bands) {}

TG3PlaneStoreClient::~TG3PlaneStoreClient() = default;

TG3FilePlaneStoreClient::TG3FilePlaneStoreClient(TG3FilePlaneStore& store,
                                                 std::unique_ptr<TG3FilePlaneReader> reader)
    : TG3PlaneStoreClient(store, store.getImageInfo()), m_reader(std::move(reader)) {}

TG3FilePlaneStoreClient::~TG3FilePlaneStoreClient() = default;

QXStatusCode TG3FilePlaneStoreClient::beginAccess() { return m_reader->beginAccess(); }

QXStatusCode TG3FilePlaneStoreClient::endAccess() { return m_reader->endAccess(); }

bool TG3FilePlaneStoreClient::hasStoredPlanes(uint32_t subband, uint32_t first, uint32_t last) {
    if (subband >= m_info.subbands.size()) return false;
    for (uint64_t i = first; i <= last; ++i) {
        bool found = false;
        const TG3PlaneKey key = TG3PlaneKey::lookup(static_cast<uint8_t>(subband),
                                                    static_cast<uint32_t>(i));
        if (fileStore().hasStoredPlanes(key, *m_reader, found) != qxs::kSuccess || found)
            return true;
    }
    return false;
}

QXStatusCode TG3FilePlaneStoreClient::fetchSubblock(uint32_t subband, uint32_t subblock,
                                                    TG3PlaneRecord* records) {
    if (!records || subband >= m_info.subbands.size() ||
        subblock >= fileStore().getSubblockCount(subband))
        return qxs::kTorvoBadArgument;
    bool found = false;
    return fileStore().fetchSubblock(
        TG3PlaneKey::lookup(static_cast<uint8_t>(subband), subblock), m_bands, *m_reader, found,
        records);
}
