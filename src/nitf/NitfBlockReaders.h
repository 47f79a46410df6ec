// NitfBlockReaders.h - the readers of a blocked NITF image segment, which read
// the blocks themselves. BlockReader serves strips through a cache of the last
// block-aligned scene: strips are widened to whole blocks, the concrete reader
// fetches those blocks once into the cache, and strips are copied out of it
// with the pad pixel taking the background. RawBlockReader fetches
// uncompressed blocks by seek and read (also one block larger than the image),
// JpegBlockReader decodes each JPEG block through a JPEG reader of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/JpegImageReader.h"
#include "framework/QXIOSubStream.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "nitf/NitfImageReader.h"

namespace Nitf {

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

// Reverses the bytes of every sampleBytes-wide sample (2 or 4; 8 as well).
void swapSampleBytes(uint8_t* bytes, uint32_t sampleBytes, uint64_t count) noexcept;

class BlockReader : public ImageReader {
public:
    // Bytes read by block fetches since initialisation (a cached read adds none).
    uint64_t getBlockBytesRead() const noexcept { return m_blockBytesRead; }
    // The cached block-aligned scene, or null.
    const QXIScene* getCachedScene() const noexcept { return m_cachedScene.get(); }

    // The strip widened to whole blocks.
    QXIScene alignSceneToBlocks(const QXIScene& scene) const;
    bool isSceneCached(const QXIScene& aligned) const;

    QXStatusCode beginDecode(const QXIPixel&, const QXIScene&) override { return qxs::kSuccess; }
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override {
        return decodeFromBlockCache(strip, stripScene);
    }
    QXStatusCode endDecode() override { return qxs::kSuccess; }

protected:
    BlockReader() : ImageReader(false) {}
    ~BlockReader() override;

    // The block cache read.
    QXStatusCode decodeFromBlockCache(QXISceneBuffer& strip, const QXIScene& stripScene);
    // Fills the cache buffer (zeroed, the cached scene's size) with the blocks
    // of the cached scene.
    virtual QXStatusCode fetchBlocks() = 0;

    // The blocks of the cached scene: the image's block row and column of the
    // first and how many rows and columns of blocks follow.
    struct BlockSpan {
        uint32_t firstRow, firstColumn, rows, columns;
        uint64_t blocksPerRow;
        // The image's block number of block (r, c) of the span.
        uint64_t index(uint32_t r, uint32_t c) const {
            return (uint64_t{firstRow} + r) * blocksPerRow + firstColumn + c;
        }
    };
    BlockSpan cachedBlocks() const;

    // How a stored block holds its samples: one band's only, or every band
    // interleaved by block, by pixel or by row.
    enum class BlockOrder { OneBand, ByBlock, ByPixel, ByRow };
    // Kernel: the block at row r, column c of the span into the cache, from
    // stored bytes in the given order, samples already in host order; band
    // names the band of a one-band block.
    void copyBlock(const uint8_t* block, uint32_t r, uint32_t c, BlockOrder order,
                   uint16_t band = 0);

    // Seeks the data stream and reads count bytes of a block at offset. A
    // block that is not wholly inside the data answers 51204 before anything
    // grows; a short read the stream's error, or 51204 when it has none.
    QXStatusCode readBlockBytes(uint64_t offset, uint64_t count, uint8_t*& bytes);

    void addBytesRead(uint64_t n) noexcept { m_blockBytesRead += n; }

private:
    QXStatusCode copyFromBlockCache(const QXIScene& scene, QXISceneBuffer& strip);
    void dropCache() noexcept;

    ByteBuffer m_bytes;
    std::unique_ptr<QXIScene> m_cachedScene;
    std::unique_ptr<QXISceneBuffer> m_cache;
    uint64_t m_blockBytesRead = 0;
};

// Uncompressed blocks (also one block larger than the image).
class RawBlockReader : public BlockReader {
public:
    static RawBlockReader* create();

protected:
    RawBlockReader() = default;
    QXStatusCode fetchBlocks() override;
};

// JPEG blocks, each decoded whole by its own JPEG reader.
class JpegBlockReader : public BlockReader {
public:
    static JpegBlockReader* create();

protected:
    JpegBlockReader() = default;
    ~JpegBlockReader() override;
    QXStatusCode fetchBlocks() override;

private:
    QXStatusCode fetchBlock(uint64_t index, uint32_t r, uint32_t c);

    JpegImageReader* m_block = nullptr;
    std::unique_ptr<QXIOSubStream> m_blockStream;
};

}  // namespace Nitf
