// TG3PlaneIndex.h - the index of one image's plane set: where each
// subblock's first data plane lies. TG3FullMSPTable keeps one entry per
// subblock; TG3PartialMSPTable one per subblock row with a presence bitmap,
// finding the other subblocks of a row by scanning forward through the plane
// reader. TG3MemoryModel chooses between them, from the opener's preset, the
// QX_TG3_MEMORY_MODEL variable and the estimate of the full index's size.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "framework/QXStatusCode.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3SubblockIter.h"

class TG3FileSimpleContainer;
class TG3PlaneReader;
class TG3PlanesetPacket;

enum TG3MemoryModel : int32_t {
    TG3MemoryModelFull = 2,
    TG3MemoryModelPartial = 3,
    TG3MemoryModelDefault = 4,
};

// Estimates at or above this many bytes make the Default model partial.
inline constexpr uint64_t kTG3PartialIndexThreshold = uint64_t{1} << 28;

// Header and body (prefix and data) positions of a subblock's first data
// plane.
struct TG3MSPEntry {
    uint64_t headerPosition = 0;
    uint64_t dataPosition = 0;
};

// Where a forward scan of a partial table last stopped; one per plane reader.
struct TG3PartialScanState {
    bool valid = false;
    TG3PlaneKey key;
    uint32_t row = 0;
    uint32_t column = 0;
    uint64_t headerPosition = 0;
    uint64_t dataPosition = 0;
};

class TG3MSPTable {
public:
    explicit TG3MSPTable(const TG3ImageInfo& info) : m_info(info) {}
    TG3MSPTable(const TG3MSPTable&) = delete;
    TG3MSPTable& operator=(const TG3MSPTable&) = delete;
    virtual ~TG3MSPTable();

    // Records the first data plane of a subblock. 2012 when memory is short
    // (the table keeps what it had); 2009 for a key outside the image.
    virtual QXStatusCode add(const TG3PlaneKey& key, const TG3MSPEntry& entry) = 0;
    // The subblock's first recorded data plane when its (band, plane) does
    // not come after the key's.
    virtual QXStatusCode lookup(const TG3PlaneKey& key, TG3PlaneReader* reader, bool& found,
                                TG3PlaneKey& foundKey, uint64_t& headerPosition,
                                uint64_t& dataPosition) = 0;
    // Whether a data plane of the subblock has been added.
    virtual bool contains(uint8_t subband, uint32_t subblock) const = 0;
    // Bytes the table holds.
    virtual uint64_t memoryBytes() const = 0;

protected:
    bool validKey(const TG3PlaneKey& key) const noexcept;
    uint64_t subblocksOf(uint32_t subband) const noexcept {
        const TG3SubbandGeometry& g = m_info.subbands[subband];
        return uint64_t{g.subblockRows} * g.subblockColumns;
    }

    const TG3ImageInfo& m_info;
};

class TG3FullMSPTable final : public TG3MSPTable {
public:
    // maxEntries: the most subblocks the plane set can store (each needs a
    // data plane, so at most its payload bytes). A subband with more
    // subblocks than that keeps its entries in a map instead of one slot per
    // subblock, so a small file declaring a huge image allocates little.
    explicit TG3FullMSPTable(const TG3ImageInfo& info,
                             uint64_t maxEntries = std::numeric_limits<uint64_t>::max());

    QXStatusCode add(const TG3PlaneKey& key, const TG3MSPEntry& entry) override;
    QXStatusCode lookup(const TG3PlaneKey& key, TG3PlaneReader* reader, bool& found,
                        TG3PlaneKey& foundKey, uint64_t& headerPosition,
                        uint64_t& dataPosition) override;
    bool contains(uint8_t subband, uint32_t subblock) const override;
    uint64_t memoryBytes() const override;

    uint64_t getEntryCount() const noexcept { return m_entryCount; }

private:
    struct Entry {
        uint64_t headerPosition;
        uint64_t dataPosition;
        uint16_t band;
        uint8_t plane;
    };
    static constexpr size_t kChunkEntries = 1024;
    // Subbands this small always get slots, whatever the payload.
    static constexpr uint64_t kAlwaysDense = 4096;
    struct Chunk {
        Entry entries[kChunkEntries];
        size_t used = 0;
    };

    const Entry* find(uint8_t subband, uint32_t subblock) const noexcept;
    bool isDense(uint32_t subband) const noexcept {
        return m_subblocks[subband] <= kAlwaysDense || m_subblocks[subband] <= m_maxEntries;
    }
    static uint64_t sparseKey(uint8_t subband, uint32_t subblock) noexcept {
        return (uint64_t{subband} << 32) | subblock;
    }

    uint32_t m_subbandCount;
    uint64_t m_maxEntries;
    std::vector<uint64_t> m_subblocks;
    std::unordered_map<uint64_t, Entry*> m_sparse;
    std::unique_ptr<std::unique_ptr<Entry*[]>[]> m_slots;
    std::vector<std::unique_ptr<Chunk>> m_chunks;
    uint64_t m_entryCount = 0;
};

class TG3PartialMSPTable final : public TG3MSPTable {
public:
    explicit TG3PartialMSPTable(const TG3ImageInfo& info) : TG3MSPTable(info) {}

    QXStatusCode add(const TG3PlaneKey& key, const TG3MSPEntry& entry) override;
    // Scans through the reader from the row's first recorded subblock, or
    // from where the reader's last scan stopped.
    QXStatusCode lookup(const TG3PlaneKey& key, TG3PlaneReader* reader, bool& found,
                        TG3PlaneKey& foundKey, uint64_t& headerPosition,
                        uint64_t& dataPosition) override;
    bool contains(uint8_t subband, uint32_t subblock) const override;
    uint64_t memoryBytes() const override;

private:
    struct Row {
        uint64_t headerPosition = 0;
        uint64_t dataPosition = 0;
        uint16_t column = 0;
        uint16_t band = 0;
        uint8_t plane = 0;
        std::unique_ptr<uint8_t[]> bitmap;
    };

    const Row* rowOf(uint8_t subband, uint32_t row) const noexcept;

    std::vector<std::unique_ptr<std::unique_ptr<Row>[]>> m_rows;
    uint64_t m_rowCount = 0;
    uint64_t m_bitmapBytes = 0;
};

// The model QX_TG3_MEMORY_MODEL asks for ("partia..." partial, "full..."
// full, "default..." default), else the preset.
TG3MemoryModel tg3MemoryModelFromEnvironment(TG3MemoryModel preset);
// Bytes a full index of the plane set is estimated to take.
uint64_t estimateTG3PlaneIndexBytes(const TG3ImageInfo& info, const TG3PlanesetPacket& planeset);
// The estimate for one image of a container; 2010 when its header or plane
// set packet is missing.
QXStatusCode estimateTG3ImageBytes(TG3FileSimpleContainer& container, uint32_t imageId,
                                   uint64_t& estimate);
// Settles a model: Default by the estimate, and Partial only where the plane
// set allows scanning (pipe order, data-first layout, first option byte 0).
TG3MemoryModel tg3SettleMemoryModel(TG3MemoryModel model, const TG3ImageInfo& info,
                                    const TG3PlanesetPacket& planeset);
