// TG3PlaneStore.h - the stored planes of one image as the decoder sees them.
// TG3FilePlaneStore holds the image's plane index, built once by an index
// pass over the plane set; each decoder gets a TG3FilePlaneStoreClient with
// a plane reader (and stream duplicate) of its own, through which it fetches
// one subblock's planes at a time into plane records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXStatusCode.h"
#include "torvo/TG3BandBitSet.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3PlaneIndex.h"
#include "torvo/TG3SubblockIter.h"

class TG3FilePlaneReader;
class TG3PlaneReader;
struct TG3PlaneRecord;

class TG3PlaneStore {
public:
    explicit TG3PlaneStore(const TG3ImageInfo& info) : m_info(info) {}
    TG3PlaneStore(const TG3PlaneStore&) = delete;
    TG3PlaneStore& operator=(const TG3PlaneStore&) = delete;
    virtual ~TG3PlaneStore();

    const TG3ImageInfo& getImageInfo() const noexcept { return m_info; }

protected:
    const TG3ImageInfo& m_info;
};

class TG3FilePlaneStore final : public TG3PlaneStore {
public:
    TG3FilePlaneStore(const TG3ImageInfo& info, TG3MemoryModel model)
        : TG3PlaneStore(info), m_model(model) {}

    // Makes the index table for the model (2015 for a model that is neither
    // full nor partial) and fills it with the reader's index pass.
    QXStatusCode createTables(TG3FilePlaneReader& reader);
    // The index pass's add: only a subblock's first data plane reaches the
    // table. A subblock met again after other subblocks (its planes split
    // over raster blocks) answers 2005.
    QXStatusCode addFirstPlane(const TG3PlaneKey& key, const TG3MSPEntry& entry);
    // A new raster block begins: no subblock is open.
    void beginBlock() noexcept { m_lastValid = false; }
    // Reads one subblock's planes (key: subband and subblock) into records,
    // 32 per selected band; found is false, with empty records, for a
    // subblock without stored planes.
    QXStatusCode fetchSubblock(const TG3PlaneKey& key, const TG3BandBitSet& selection,
                               TG3PlaneReader& reader, bool& found, TG3PlaneRecord* records);
    QXStatusCode hasStoredPlanes(const TG3PlaneKey& key, TG3PlaneReader& reader, bool& found);

    TG3MSPTable* getTable() const noexcept { return m_table.get(); }
    TG3MemoryModel getModel() const noexcept { return m_model; }
    uint64_t getSubblockCount(uint32_t subband) const noexcept {
        return subband < m_subblocks.size() ? m_subblocks[subband] : 0;
    }

private:
    std::unique_ptr<TG3MSPTable> m_table;
    std::vector<uint64_t> m_subblocks;
    bool m_lastValid = false;
    TG3PlaneKey m_last;
    TG3MemoryModel m_model;
};

class TG3PlaneStoreClient {
public:
    // The band selection starts with every band of the image.
    TG3PlaneStoreClient(TG3PlaneStore& store, const TG3ImageInfo& info);
    TG3PlaneStoreClient(const TG3PlaneStoreClient&) = delete;
    TG3PlaneStoreClient& operator=(const TG3PlaneStoreClient&) = delete;
    virtual ~TG3PlaneStoreClient();

    // Whether any subblock first..last of the subband has stored planes (or
    // cannot be looked up).
    virtual bool hasStoredPlanes(uint32_t subband, uint32_t first, uint32_t last) = 0;
    virtual bool planesChanged() = 0;
    // Fills 32 records per selected band (records holds that many). 2009
    // for a subblock the image does not have.
    virtual QXStatusCode fetchSubblock(uint32_t subband, uint32_t subblock,
                                       TG3PlaneRecord* records) = 0;

    QXStatusCode readSubblockPlanes(uint32_t subband, uint32_t subblock, TG3PlaneRecord* records) {
        return fetchSubblock(subband, subblock, records);
    }
    TG3BandBitSet& getBandSelection() noexcept { return m_bands; }
    const TG3ImageInfo& getImageInfo() const noexcept { return m_info; }

protected:
    TG3PlaneStore& m_store;
    const TG3ImageInfo& m_info;
    TG3BandBitSet m_bands;
};

class TG3FilePlaneStoreClient final : public TG3PlaneStoreClient {
public:
    TG3FilePlaneStoreClient(TG3FilePlaneStore& store, std::unique_ptr<TG3FilePlaneReader> reader);
    ~TG3FilePlaneStoreClient() override;

    bool hasStoredPlanes(uint32_t subband, uint32_t first, uint32_t last) override;
    bool planesChanged() override { return false; }
    QXStatusCode fetchSubblock(uint32_t subband, uint32_t subblock,
                               TG3PlaneRecord* records) override;

    QXStatusCode beginAccess();
    QXStatusCode endAccess();
    TG3FilePlaneReader& getReader() noexcept { return *m_reader; }

private:
    TG3FilePlaneStore& fileStore() noexcept { return static_cast<TG3FilePlaneStore&>(m_store); }

    std::unique_ptr<TG3FilePlaneReader> m_reader;
};
