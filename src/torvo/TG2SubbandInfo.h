// TG2SubbandInfo.h - the tile grid of one generation-2 subband and the band
// data of its tiles: Huffman table, quantisation step, block layout and the
// positions of the coded blocks. TG2FileSubbandInfo reads them from the
// image's stream, every position checked against the subband block it lies
// in; TG2TileWalker yields the tiles that overlap a region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXStatusCode.h"
#include "torvo/TG2Rect.h"

class QXIOStreamInf;
class TG2DBInfo;
class TG2FileSubbandInfo;

class TG2Band {
public:
    TG2Band() = default;
    TG2Band(const TG2Band&) = delete;
    TG2Band& operator=(const TG2Band&) = delete;
    virtual ~TG2Band();

    virtual bool isEmpty() const = 0;
    // The counts of codes of length 1 to 16.
    virtual const uint8_t* getCodeCounts() const = 0;
    virtual const std::vector<uint8_t>& getSymbols() const = 0;
    virtual float getStep() const = 0;
    virtual void getBlockLayout(uint32_t& blockWidth, uint32_t& blockHeight) const = 0;
    virtual uint64_t getBlockCount() const = 0;
    virtual int64_t getSegmentSize(uint64_t block) const = 0;
    // The block's bytes followed by up to 2 look-ahead bytes; valid until the
    // next read through the same subband. size is what is there: the block's
    // size plus 2, or less at the end of the stream (never less than the
    // block's size).
    virtual QXStatusCode readSegment(uint64_t block, const uint8_t*& bytes, size_t& size) = 0;
};

class FileBand : public TG2Band {
public:
    FileBand(TG2FileSubbandInfo& owner, int64_t position, int64_t end)
        : m_owner(owner), m_position(position), m_end(end) {}

    // Reads the band header at the position for a tile of that size: 8106
    // bad marker or positions outside the band, 8108 a zero block size, 8107
    // more block positions than the band can hold, 8101 short reads.
    QXStatusCode load(QXIOStreamInf& stream, const TG2Rect& tile);

    bool isEmpty() const override { return false; }
    const uint8_t* getCodeCounts() const override { return m_counts; }
    const std::vector<uint8_t>& getSymbols() const override { return m_symbols; }
    float getStep() const override { return m_step; }
    void getBlockLayout(uint32_t& blockWidth, uint32_t& blockHeight) const override {
        blockWidth = m_blockWidth;
        blockHeight = m_blockHeight;
    }
    uint64_t getBlockCount() const override { return m_blocks.size(); }
    int64_t getSegmentSize(uint64_t block) const override;
    QXStatusCode readSegment(uint64_t block, const uint8_t*& bytes, size_t& size) override;

private:
    TG2FileSubbandInfo& m_owner;
    int64_t m_position;
    int64_t m_end;
    uint8_t m_counts[16] = {};
    std::vector<uint8_t> m_symbols;
    float m_step = 0.0f;
    uint32_t m_blockWidth = 0;
    uint32_t m_blockHeight = 0;
    std::vector<int64_t> m_blocks;
};

// The band data of one tile; a band without data is null.
struct TG2BandSet {
    uint32_t tile = 0;
    TG2Rect rect;
    std::vector<std::unique_ptr<TG2Band>> bands;
};

class TG2SubbandInfo {
public:
    TG2SubbandInfo(uint32_t index, TG2DBInfo* description) : m_index(index), m_description(description) {}
    TG2SubbandInfo(const TG2SubbandInfo&) = delete;
    TG2SubbandInfo& operator=(const TG2SubbandInfo&) = delete;
    virtual ~TG2SubbandInfo();

    // The tile whose top-left corner lies in grid cell (row, column).
    virtual bool getTileAt(uint32_t row, uint32_t column, uint32_t& tile) const;
    virtual void getTilePosition(uint32_t tile, uint32_t& row, uint32_t& column) const;
    // A cached set stays the subband's (callerOwns false).
    virtual QXStatusCode loadBandSet(uint32_t tile, TG2BandSet*& set, bool& callerOwns) = 0;

    uint32_t getIndex() const { return m_index; }
    uint8_t getNoiseColumnOffset() const { return m_noiseColumn; }
    uint8_t getNoiseRowOffset() const { return m_noiseRow; }
    uint32_t getTileCount() const { return static_cast<uint32_t>(m_tiles.size()); }
    const TG2Rect& getTileRect(uint32_t tile) const { return m_tiles[tile]; }
    const TG2Rect& getBoundingBox() const { return m_bounds; }
    const std::vector<int32_t>& getColumnBoundaries() const { return m_columnBounds; }
    const std::vector<int32_t>& getRowBoundaries() const { return m_rowBounds; }

protected:
    // Boundaries, bounding box and each tile's top-left cell.
    void buildGrid();

    uint32_t m_index;
    TG2DBInfo* m_description;
    uint8_t m_noiseColumn = 0;
    uint8_t m_noiseRow = 0;
    std::vector<TG2Rect> m_tiles;
    TG2Rect m_bounds;
    std::vector<int32_t> m_columnBounds;
    std::vector<int32_t> m_rowBounds;
    std::vector<uint32_t> m_tileRow;
    std::vector<uint32_t> m_tileColumn;
};

class TG2FileSubbandInfo : public TG2SubbandInfo {
public:
    TG2FileSubbandInfo(uint32_t index, TG2DBInfo* description, QXIOStreamInf* stream,
                       int64_t streamSize, uint32_t numBands)
        : TG2SubbandInfo(index, description), m_stream(stream), m_streamSize(streamSize),
          m_numBands(numBands) {}

    // Reads the block header and every tile record of a block spanning
    // [blockPosition, blockEnd). 8103 seek, 8101 short read, 8106 bad marker,
    // a tile count the block cannot hold, an inverted tile or a band
    // position outside the block or not before the band that follows it.
    QXStatusCode read(int64_t blockPosition, int64_t blockEnd, bool cache);

    QXStatusCode loadBandSet(uint32_t tile, TG2BandSet*& set, bool& callerOwns) override;

    // size bytes at the position plus up to 2 look-ahead bytes into the
    // segment buffer: 8103 seek, 8101 when fewer than size bytes are there.
    QXStatusCode readSegmentBytes(int64_t position, int64_t size, const uint8_t*& bytes, size_t& got);

private:
    QXStatusCode readTiles(uint32_t count);
    QXStatusCode checkBandOrder();
    // Where the band of a tile ends: the next band with data after it.
    int64_t bandEnd(uint32_t tile, uint32_t band) const;

    QXIOStreamInf* m_stream;
    int64_t m_streamSize;
    uint32_t m_numBands;
    int64_t m_blockPosition = 0;
    int64_t m_blockEnd = 0;
    std::vector<int64_t> m_bandPositions;  // tiles x bands, 0 = no data
    std::vector<int64_t> m_nextData;       // per tile: first band data of a later tile, or the block end
    bool m_caching = false;
    std::vector<std::unique_ptr<TG2BandSet>> m_cache;
    std::vector<uint8_t> m_segment;
};

// Walks the tiles that overlap a region, each once, in the order of their
// top-left grid cells (a tile starting above or left of the region included).
class TG2TileWalker {
public:
    explicit TG2TileWalker(TG2SubbandInfo& info) : m_info(info) {}
    TG2TileWalker(const TG2TileWalker&) = delete;
    TG2TileWalker& operator=(const TG2TileWalker&) = delete;
    ~TG2TileWalker();

    QXStatusCode start(const TG2Rect& region);
    QXStatusCode next();
    // Null at the end.
    TG2BandSet* current() const { return m_current; }

private:
    QXStatusCode load();
    void drop();

    TG2SubbandInfo& m_info;
    std::vector<uint32_t> m_tiles;
    size_t m_at = 0;
    TG2BandSet* m_current = nullptr;
    bool m_owned = false;
};
