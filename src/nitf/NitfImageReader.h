// NitfImageReader.h - the base of the readers of a NITF image segment. It
// presents the segment as an image (dimensions, pixel layout, background,
// no-data pixel, dynamic range, geo position), all fixed at initialisation
// from the image subheader and the file header, and serves blocked images
// through a cache of the last block-aligned scene: strips are widened to whole
// blocks, the concrete reader fetches those blocks once into the cache, and
// strips are copied out of it with the pad pixel taking the background.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIImageReader.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"

class QXFileSpec;
class QXIOStreamInf;
class QXIReferenceCountedObject;

namespace Nitf {

class FileHeader;
class ImageSegment;

// A growable byte buffer for one stored block.
class ByteBuffer {
public:
    // Makes room for n bytes; false when it cannot (the buffer is then empty).
    bool grow(uint64_t n) noexcept;
    uint8_t* data() noexcept { return m_data.empty() ? nullptr : m_data.data(); }
    uint64_t size() const noexcept { return m_size; }

private:
    std::vector<uint8_t> m_data;
    uint64_t m_size = 0;
};

// The file an image segment lies in, as its reader sees it.
struct SegmentFile {
    // Owns the file header and the segment; the reader keeps it alive.
    QXIReferenceCountedObject* owner = nullptr;
    const FileHeader* header = nullptr;
    // Where a world file is looked for; null for a file opened as a stream.
    const QXFileSpec* spec = nullptr;
};

// Reverses the bytes of every sampleBytes-wide sample (2 or 4; 8 as well).
void swapSampleBytes(uint8_t* bytes, uint32_t sampleBytes, uint64_t count) noexcept;

class ImageReader : public QXIGeoImageReader {
public:
    // Takes the data stream; retains the file's owner.
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile);

    const char* getSourceName() const override;
    // Only a JPEG 2000 segment reader takes a blanked-tile list.
    virtual QXStatusCode setBlankedTiles(const uint32_t* tiles, uint32_t count);

    const ImageSegment* getSegment() const noexcept { return m_segment; }
    // Bytes read by block fetches since initialisation (a cached read adds none).
    uint64_t getBlockBytesRead() const noexcept { return m_blockBytesRead; }
    // The cached block-aligned scene, or null.
    const QXIScene* getCachedScene() const noexcept { return m_cachedScene.get(); }

    // The strip widened to whole blocks.
    QXIScene alignSceneToBlocks(const QXIScene& scene) const;
    bool isSceneCached(const QXIScene& aligned) const;

protected:
    explicit ImageReader(bool decoderSelectsBands);
    ~ImageReader() override;

    // The block cache read of the block readers.
    QXStatusCode decodeFromBlockCache(QXISceneBuffer& strip, const QXIScene& stripScene);
    // Fills the cache buffer (zeroed, the cached scene's size) with the blocks
    // of the cached scene.
    virtual QXStatusCode fetchBlocks() = 0;

    // Kernels: the block at block row r, column c of the cached scene from
    // stored bytes in the named order, samples already in host order.
    void copyBandBlock(const uint8_t* block, uint32_t r, uint32_t c, uint16_t band);
    void copyBlockInterleavedByBlock(const uint8_t* block, uint32_t r, uint32_t c);
    void copyBlockInterleavedByPixel(const uint8_t* block, uint32_t r, uint32_t c);
    void copyBlockInterleavedByRow(const uint8_t* block, uint32_t r, uint32_t c);

    // Seeks the data stream and reads count bytes of a block at offset. A
    // block that is not wholly inside the data answers 51204 before anything
    // grows; a short read the stream's error, or 51204 when it has none.
    QXStatusCode readBlockBytes(uint64_t offset, uint64_t count, uint8_t*& bytes);

    QXIOStreamInf* dataStream() const noexcept { return m_dataStream.get(); }
    ImageSegment* segment() const noexcept { return m_segment; }
    ByteBuffer& byteBuffer() noexcept { return m_bytes; }
    QXISceneBuffer* cacheBuffer() noexcept { return m_cache.get(); }
    const QXIScene& cachedScene() const noexcept { return *m_cachedScene; }
    void addBytesRead(uint64_t n) noexcept { m_blockBytesRead += n; }

private:
    QXStatusCode copyFromBlockCache(const QXIScene& scene, QXISceneBuffer& strip);
    void dropCache() noexcept;

    std::unique_ptr<QXIOStreamInf> m_dataStream;
    QXIReferenceCountedObject* m_owner = nullptr;
    ImageSegment* m_segment = nullptr;
    const FileHeader* m_fileHeader = nullptr;
    ByteBuffer m_bytes;
    std::unique_ptr<QXIScene> m_cachedScene;
    std::unique_ptr<QXISceneBuffer> m_cache;
    uint64_t m_blockBytesRead = 0;
};

}  // namespace Nitf
