// TG3PlaneReader.h - reading a plane set's plane data in its three layouts:
// the index pass that records every subblock's first data plane, the parse
// that reads one subblock's planes into plane records, and (data-first
// only) the forward scan a partial index uses. Reads go through read-ahead
// buffers or straight to the stream, and never past the plane-set payload.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXStatusCode.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3PlaneHeader.h"
#include "torvo/TG3PlaneIndex.h"
#include "torvo/TG3SubblockIter.h"

class QXIOStreamInf;
class TG3BandBitSet;
class TG3FilePlaneStore;
class TG3PlanesetPacket;
struct TG3PlaneRecord;

// File bytes just before `position`: memory[0, end) with the read cursor
// inside; position -1 holds nothing.
struct TG3ReadAheadBuffer {
    static constexpr uint32_t kDefaultCapacity = 4096;
    static constexpr uint32_t kIndexCapacity = 262144;

    std::unique_ptr<uint8_t[]> memory;
    uint32_t allocated = 0;
    uint32_t capacity = kDefaultCapacity;
    uint32_t cursor = 0;
    uint32_t end = 0;
    int64_t position = -1;
    // More bytes may follow: the last fill was not cut short by the payload
    // end or the end of the stream.
    bool more = false;

    int64_t logicalPosition() const noexcept { return position - (end - cursor); }
    uint32_t unread() const noexcept { return end - cursor; }
};

class TG3PlaneReader {
public:
    TG3PlaneReader() = default;
    TG3PlaneReader(const TG3PlaneReader&) = delete;
    TG3PlaneReader& operator=(const TG3PlaneReader&) = delete;
    virtual ~TG3PlaneReader();

    // Reads the planes of one subblock from its first data plane (entry,
    // firstKey) into records: 32 per selected band, in band order.
    virtual QXStatusCode parseSubblock(const TG3MSPEntry& entry, const TG3PlaneKey& firstKey,
                                       const TG3BandBitSet& selection,
                                       TG3PlaneRecord* records) = 0;
    // Walks the whole plane set from dataStart, adding each data plane to
    // the store.
    virtual QXStatusCode indexPlaneSet(TG3FilePlaneStore& store, int64_t dataStart) = 0;
    // From a subblock's first data plane, the first data plane of a later
    // subblock of the same subband row; all zero when there is none.
    virtual QXStatusCode scanToSubblock(const TG3PlaneKey& start, uint64_t headerPosition,
                                        uint64_t dataPosition, uint32_t target,
                                        TG3PlaneKey& key, uint64_t& foundHeader,
                                        uint64_t& foundData) = 0;

    // The reader's partial-scan state, made on first use (null when memory
    // is short).
    TG3PartialScanState* scanState();

private:
    std::unique_ptr<TG3PartialScanState> m_scanState;
};

class TG3FilePlaneReader : public TG3PlaneReader {
public:
    // bufferCount read-ahead buffers of 4096 bytes; the stream is closed and
    // deleted with the reader when owned.
    TG3FilePlaneReader(const TG3ImageInfo& info, const TG3PlanesetPacket& planeset,
                       QXIOStreamInf* stream, bool ownsStream, bool planeValue, uint8_t tagWidth,
                       bool keepOpen, uint32_t bufferCount);
    ~TG3FilePlaneReader() override;

    // Opens the stream when it is closed.
    QXStatusCode beginAccess();
    // Closes the stream unless keep-open is set.
    QXStatusCode endAccess();

    // Stream position of the plane data.
    int64_t getDataStart() const noexcept;
    // Payload bytes from the plane data on: every plane header lies there.
    uint64_t payloadBytes() const noexcept;
    // Whether headers filling the payload could account for every plane of
    // the image. A header of n bytes covers at most one data plane or a run
    // of fewer than 2^25 n (32-bit form) or 2^51 n (64-bit form) planes, so
    // no valid plane set fails this.
    bool payloadCanCoverPlanes() const noexcept;
    uint32_t getBufferCount() const noexcept { return static_cast<uint32_t>(m_buffers.size()); }

protected:
    // Bytes before a plane's data: 16-bit value and tag.
    uint32_t prefixBytes() const noexcept { return (m_planeValue ? 2u : 0u) + m_tagWidth; }
    uint64_t planesPerSubblock() const noexcept { return uint64_t{m_info.bands} * 32; }
    uint64_t planesInSet() const noexcept;
    TG3ReadAheadBuffer* buffer(size_t i) noexcept { return i < m_buffers.size() ? &m_buffers[i] : nullptr; }

    // Byte sources: a buffer, or the stream itself for null.
    QXStatusCode positionAt(TG3ReadAheadBuffer* buf, int64_t position);
    QXStatusCode readHeader(TG3ReadAheadBuffer* buf, TG3PlaneHeader& header);
    QXStatusCode readBytes(TG3ReadAheadBuffer* buf, uint8_t* out, uint64_t count,
                           QXStatusCode shortStatus);
    QXStatusCode skipBytes(TG3ReadAheadBuffer* buf, uint64_t count);
    int64_t logicalPosition(TG3ReadAheadBuffer* buf) const noexcept;
    // Seeks the stream to the buffer's logical position and empties it.
    QXStatusCode emptyBuffer(TG3ReadAheadBuffer& buf);
    // A data plane's body at the source position: into a record, or passed.
    // 2005 when the body would run past `limit`.
    QXStatusCode readBody(TG3ReadAheadBuffer* buf, uint64_t length, bool raw,
                          TG3PlaneRecord& record, int64_t limit);
    QXStatusCode skipBody(TG3ReadAheadBuffer* buf, uint64_t length, int64_t limit);
    // Record index of each band, or -1 for a band not selected.
    void mapSelection(const TG3BandBitSet& selection);

    const TG3ImageInfo& m_info;
    const TG3PlanesetPacket& m_planeset;
    QXIOStreamInf* m_stream;
    bool m_ownsStream;
    bool m_planeValue;
    uint8_t m_tagWidth;
    bool m_keepOpen;
    bool m_wideHeaders;
    // One past the last payload byte: no read goes beyond it.
    int64_t m_limit;
    std::vector<TG3ReadAheadBuffer> m_buffers;
    std::vector<int32_t> m_recordOfBand;

private:
    QXStatusCode fill(TG3ReadAheadBuffer& buf, int64_t position);
    QXStatusCode refill(TG3ReadAheadBuffer& buf);
    QXStatusCode streamTo(int64_t position);
    QXStatusCode readStream(uint8_t* out, uint64_t count, uint64_t& got);

    int64_t m_directPosition = -1;
};

class TG3InterleavedPlaneReader final : public TG3FilePlaneReader {
public:
    using TG3FilePlaneReader::TG3FilePlaneReader;

    QXStatusCode parseSubblock(const TG3MSPEntry& entry, const TG3PlaneKey& firstKey,
                               const TG3BandBitSet& selection, TG3PlaneRecord* records) override;
    QXStatusCode indexPlaneSet(TG3FilePlaneStore& store, int64_t dataStart) override;
    // 2015: only data-first plane sets are scanned.
    QXStatusCode scanToSubblock(const TG3PlaneKey& start, uint64_t headerPosition,
                                uint64_t dataPosition, uint32_t target, TG3PlaneKey& key,
                                uint64_t& foundHeader, uint64_t& foundData) override;
};

class TG3DataFirstPlaneReader : public TG3FilePlaneReader {
public:
    TG3DataFirstPlaneReader(const TG3ImageInfo& info, const TG3PlanesetPacket& planeset,
                            QXIOStreamInf* stream, bool ownsStream, bool planeValue,
                            uint8_t tagWidth, bool keepOpen, uint32_t bufferCount);

    QXStatusCode parseSubblock(const TG3MSPEntry& entry, const TG3PlaneKey& firstKey,
                               const TG3BandBitSet& selection, TG3PlaneRecord* records) override;
    QXStatusCode indexPlaneSet(TG3FilePlaneStore& store, int64_t dataStart) override;
    QXStatusCode scanToSubblock(const TG3PlaneKey& start, uint64_t headerPosition,
                                uint64_t dataPosition, uint32_t target, TG3PlaneKey& key,
                                uint64_t& foundHeader, uint64_t& foundData) override;

protected:
    // One data-first block at the stream position: offset field, data
    // section, header section. Leaves the stream after the last header read.
    QXStatusCode indexBlock(TG3FilePlaneStore& store, int64_t blockStart);

private:
    std::vector<uint32_t> m_lengths;
    std::vector<uint8_t> m_present;
    std::vector<uint8_t> m_raw;
};

class TG3RasterBlockPlaneReader final : public TG3DataFirstPlaneReader {
public:
    using TG3DataFirstPlaneReader::TG3DataFirstPlaneReader;

    QXStatusCode indexPlaneSet(TG3FilePlaneStore& store, int64_t dataStart) override;
    // 2015: blocks are not scanned.
    QXStatusCode scanToSubblock(const TG3PlaneKey& start, uint64_t headerPosition,
                                uint64_t dataPosition, uint32_t target, TG3PlaneKey& key,
                                uint64_t& foundHeader, uint64_t& foundData) override;
};

// The reader for the plane set's layout, or null for another layout or when
// memory is short. With streamBuffers each subband gets a read-ahead buffer
// (always for raster blocks). Without a reader the stream stays the caller's.
std::unique_ptr<TG3FilePlaneReader> createTG3PlaneReader(const TG3ImageInfo& info,
                                                         const TG3PlanesetPacket& planeset,
                                                         QXIOStreamInf* stream, bool ownsStream,
                                                         bool planeValue, uint8_t tagWidth,
                                                         bool keepOpen, bool streamBuffers);
