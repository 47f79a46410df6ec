// NitfBlockReaders.cpp - the block cache, the de-interleave kernels and the
// raw and JPEG block fetches. The cache copy tests every sample against the
// pad pixel exactly, whatever the sample type, so padded images of any type
// keep their background.
#include "nitf/NitfBlockReaders.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXStatusGuard.h"
#include "nitf/NitfImageSegment.h"

namespace Nitf {

namespace {

// The largest block cache a strip may ask for; blocks far larger than the
// image would otherwise size it from file values alone.
constexpr uint64_t kMaxCacheBytes = uint64_t{1} << 30;

// A memcpy of compile-time width W, so each sample copy becomes a fixed-size move.
template <size_t W>
inline void copyElement(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, W);
}

// Where a block lands in the cache and how its stored samples are laid out:
// sample (band k, row i, column j) of the block lies at
// k * bandStep + i * rowStep + j * columnStep samples into it.
struct BlockPlace {
    // Block width and height in pixels.
    uint32_t nppbh, nppbv;
    uint32_t column, row;  // in the cache
    uint32_t stride;       // cache row stride in samples
    // Bands copied: from firstBand up to, but not including, endBand.
    uint16_t firstBand, endBand;
    // Steps are counted in samples, not bytes; deinterleave multiplies them by W.
    size_t bandStep, rowStep, columnStep;
};

// Writes the chosen bands of one block into the cache at (column, row), one band at a time. W is
// the sample width in bytes.
template <size_t W>
void deinterleave(const uint8_t* block, QXISceneBuffer& cache, const BlockPlace& p) {
    const size_t rowBytes = size_t{p.nppbh} * W;
    for (uint16_t k = p.firstBand; k < p.endBand; ++k) {
        uint8_t* out = static_cast<uint8_t*>(cache.getBandData(k)) +
                       (size_t{p.row} * p.stride + p.column) * W;
        const uint8_t* in = block + k * p.bandStep * W;
        // When columns are adjacent in storage, each block row is a single memcpy of nppbh
        // samples. Otherwise samples are picked columnStep apart.
        if (p.columnStep == 1) {
            for (uint32_t i = 0; i < p.nppbv; ++i)
                std::memcpy(out + size_t{i} * p.stride * W, in + i * p.rowStep * W, rowBytes);
            continue;
        }
        for (uint32_t i = 0; i < p.nppbv; ++i) {
            uint8_t* to = out + size_t{i} * p.stride * W;
            const uint8_t* from = in + i * p.rowStep * W;
            for (uint32_t j = 0; j < p.nppbh; ++j)
                copyElement<W>(to + size_t{j} * W, from + j * p.columnStep * W);
        }
    }
}

}  // namespace

// The buffer only grows. m_size records the size asked for, while the storage keeps its largest
// size so later blocks reuse it.
bool ByteBuffer::grow(uint64_t n) noexcept {
    // Past max_size() resize throws length_error, which must not leave here.
    if (n > m_data.max_size()) {
        m_data.clear();
        m_size = 0;
        return false;
    }
    try {
        if (m_data.size() < n) m_data.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        // After a failed grow the whole buffer is freed, so the next grow starts from nothing.
        std::vector<uint8_t>().swap(m_data);
        m_size = 0;
        return false;
    }
    m_size = n;
    // Storage can be empty here only when n is 0.
    return n == 0 || !m_data.empty();
}

// Reverses each whole 2-, 4- or 8-byte sample in place; count is in bytes. Other widths are left
// alone, and a trailing partial sample is not touched. Example: 2-byte samples 12 34 56 78 become
// 34 12 78 56.
void swapSampleBytes(uint8_t* bytes, uint32_t sampleBytes, uint64_t count) noexcept {
    if (sampleBytes != 2 && sampleBytes != 4 && sampleBytes != 8) return;
    for (uint64_t i = 0; i + sampleBytes <= count; i += sampleBytes)
        std::reverse(bytes + i, bytes + i + sampleBytes);
}

RawBlockReader* RawBlockReader::create() { return new (std::nothrow) RawBlockReader(); }
JpegBlockReader* JpegBlockReader::create() { return new (std::nothrow) JpegBlockReader(); }

BlockReader::~BlockReader() = default;

// Widens the scene outward to whole blocks. Example: with 256-pixel blocks and 100 columns from
// 300, c0 = 256 and c1 = (300 + 100 + 255) / 256 * 256 = 512, giving 256 columns. The
// magnification is kept.
QXIScene BlockReader::alignSceneToBlocks(const QXIScene& scene) const {
    const int64_t w = segment()->getBlockWidth(), h = segment()->getBlockHeight();
    const int64_t c0 = scene.getFirstColumn() / w * w, r0 = scene.getFirstRow() / h * h;
    const int64_t c1 = (int64_t{scene.getFirstColumn()} + scene.getColumnCount() + w - 1) / w * w;
    const int64_t r1 = (int64_t{scene.getFirstRow()} + scene.getRowCount() + h - 1) / h * h;
    return QXIScene(static_cast<double>(c0), static_cast<double>(r0), static_cast<double>(c1 - c0),
                    static_cast<double>(r1 - r0), scene.getMagnification());
}

// The cache is reused whenever the aligned scene lies wholly inside the cached one, so strips
// within one block row are fetched once.
bool BlockReader::isSceneCached(const QXIScene& aligned) const {
    if (!m_cachedScene || !m_cache) return false;
    const QXIScene& c = *m_cachedScene;
    return aligned.getFirstColumn() >= c.getFirstColumn() && aligned.getFirstRow() >= c.getFirstRow() &&
           int64_t{aligned.getFirstColumn()} + aligned.getColumnCount() <=
               int64_t{c.getFirstColumn()} + c.getColumnCount() &&
           int64_t{aligned.getFirstRow()} + aligned.getRowCount() <= int64_t{c.getFirstRow()} + c.getRowCount();
}

void BlockReader::dropCache() noexcept {
    m_cache.reset();
    m_cachedScene.reset();
}

// All checks run before the stream is used: a positive block size, a scene inside the image and a
// strip buffer large enough.
QXStatusCode BlockReader::decodeFromBlockCache(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (!segment() || !getPixelProps()) return qxs::kBadContext;
    if (segment()->getBlockWidth() <= 0 || segment()->getBlockHeight() <= 0) return qxs::kNitfNotValid;
    if (stripScene.getFirstColumn() < 0 || stripScene.getFirstRow() < 0 || stripScene.getColumnCount() <= 0 ||
        stripScene.getRowCount() <= 0 ||
        int64_t{stripScene.getFirstColumn()} + stripScene.getColumnCount() > getWidth() ||
        int64_t{stripScene.getFirstRow()} + stripScene.getRowCount() > getHeight())
        return qxs::kSceneOutOfRange;
    if (static_cast<uint32_t>(stripScene.getColumnCount()) > strip.getNumColumns() ||
        static_cast<uint32_t>(stripScene.getRowCount()) > strip.getNumRows())
        return qxs::kSceneBufferSizeMismatch;
    dataStream()->open();
    const QXIScene aligned = alignSceneToBlocks(stripScene);
    if (!isSceneCached(aligned)) {
        dropCache();
        // Example: a 4096 by 4096 aligned scene of 4-byte pixels is 64 MiB, under the 1 GiB cap. A
        // larger one is refused before anything is allocated.
        const uint64_t bytes = uint64_t(aligned.getColumnCount()) * uint64_t(aligned.getRowCount()) *
                               getPixelProps()->getNumBytes();
        if (bytes > kMaxCacheBytes) return qxs::kOutOfMemory;
        // The caller's stream may throw anything; every failed fetch,
        // thrown or answered, must drop the half-filled cache.
        const QXStatusCode status = guardStatus([&] {
            // The cached scene is set first because fetchBlocks finds its blocks through
            // cachedBlocks, which reads it.
            m_cachedScene = std::make_unique<QXIScene>(aligned);
            m_cache = std::make_unique<QXISceneBuffer>(*getPixelProps(),
                                                       static_cast<uint32_t>(aligned.getColumnCount()),
                                                       static_cast<uint32_t>(aligned.getRowCount()));
            return fetchBlocks();
        });
        if (status != qxs::kSuccess) {
            dropCache();
            return status;
        }
    }
    return copyFromBlockCache(stripScene, strip);
}

// Copies the strip scene's part of the cache into the strip from the strip's column 0 and row 0,
// each strip band taken from its source band.
QXStatusCode BlockReader::copyFromBlockCache(const QXIScene& scene, QXISceneBuffer& strip) {
    const QXISceneBuffer& cache = *m_cache;
    const uint32_t col0 = static_cast<uint32_t>(scene.getFirstColumn() - m_cachedScene->getFirstColumn());
    const uint32_t row0 = static_cast<uint32_t>(scene.getFirstRow() - m_cachedScene->getFirstRow());
    const uint32_t columns = static_cast<uint32_t>(scene.getColumnCount());
    const uint32_t rows = static_cast<uint32_t>(scene.getRowCount());
    const uint16_t bands = strip.getNumBands();
    const uint16_t imageBands = cache.getNumBands();
    for (uint16_t b = 0; b < bands; ++b) {
        // Every strip band must name a cache band of the same sample width before any byte moves.
        if (strip.getSourceBandIndex(b) >= imageBands) return qxs::kBandCountMismatch;
        if (strip.getBandBytesPerSample(b) != cache.getBandBytesPerSample(strip.getSourceBandIndex(b)))
            return qxs::kBandCountMismatch;
    }

    const QXIPixel* noData = getNoDataPixel();
    // Without a pad pixel each strip row is one memcpy per band.
    if (!noData) {
        for (uint16_t b = 0; b < bands; ++b) {
            const uint16_t src = strip.getSourceBandIndex(b);
            const size_t w = cache.getBandBytesPerSample(src);
            for (uint32_t i = 0; i < rows; ++i)
                std::memcpy(strip.getBandDataAt(0, i, b), cache.getBandDataAt(col0, row0 + i, src), columns * w);
        }
        return qxs::kSuccess;
    }

    // Pixels equal to the pad in every band take the background (or zero).
    const QXIPixel* background = getBackgroundPixel();
    std::vector<const uint8_t*> in(imageBands);
    std::vector<uint8_t*> out(bands);
    for (uint32_t i = 0; i < rows; ++i) {
        for (uint16_t k = 0; k < imageBands; ++k)
            in[k] = static_cast<const uint8_t*>(cache.getBandDataAt(col0, row0 + i, k));
        for (uint16_t b = 0; b < bands; ++b) out[b] = static_cast<uint8_t*>(strip.getBandDataAt(0, i, b));
        for (uint32_t j = 0; j < columns; ++j) {
            bool pad = true;
            // A pixel counts as pad only when every cache band, including bands the strip does not
            // take, equals the pad sample byte for byte.
            for (uint16_t k = 0; k < imageBands && pad; ++k) {
                const uint32_t w = noData->getSample(k).getNumBytes();
                pad = std::memcmp(in[k] + size_t{j} * w, noData->getSample(k).getValueAddress(), w) == 0;
            }
            for (uint16_t b = 0; b < bands; ++b) {
                const uint16_t src = strip.getSourceBandIndex(b);
                const uint32_t w = cache.getBandBytesPerSample(src);
                uint8_t* to = out[b] + size_t{j} * w;
                // A pad pixel takes the background sample of the same source band, or zero bytes
                // when there is no background.
                if (!pad)
                    std::memcpy(to, in[src] + size_t{j} * w, w);
                else if (background)
                    std::memcpy(to, background->getSample(src).getValueAddress(), w);
                else
                    std::memset(to, 0, w);
            }
        }
    }
    return qxs::kSuccess;
}

// Reads count bytes at offset into the reused buffer. On failure bytes stays null; otherwise it
// points into m_bytes and stays valid until the next call.
QXStatusCode BlockReader::readBlockBytes(uint64_t offset, uint64_t count, uint8_t*& bytes) {
    bytes = nullptr;
    const int64_t length = getStreamSize(dataStream());
    // offset is checked first so that length - offset cannot wrap. A range past the end is a read
    // error before anything is allocated.
    if (length < 0 || offset > uint64_t(length) || count > uint64_t(length) - offset) return qxs::kNitfReadError;
    if (!m_bytes.grow(count)) return qxs::kNitfAllocationFailed;
    QXStatusCode status = dataStream()->seek(static_cast<int64_t>(offset), QXIOSeekBegin);
    if (status != qxs::kSuccess) return status;
    uint64_t got = 0;
    while (got < count) {
        // read takes a 32-bit count, so large blocks are read in pieces of at most 1 GiB.
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count - got, 1u << 30));
        const uint32_t n = dataStream()->read(m_bytes.data() + got, want);
        if (n == 0) break;
        got += n;
    }
    // Bytes are counted even when the read falls short.
    m_blockBytesRead += got;
    if (got < count) {
        const int32_t error = dataStream()->getLastError();
        return error != qxs::kSuccess ? error : qxs::kNitfReadError;
    }
    bytes = m_bytes.data();
    return qxs::kSuccess;
}

// The cached scene is block-aligned, so these divisions are exact. They give the first block row
// and column, the block rows and columns spanned, and the blocks per image row.
BlockReader::BlockSpan BlockReader::cachedBlocks() const {
    const QXIScene& scene = *m_cachedScene;
    const uint32_t w = uint32_t(segment()->getBlockWidth());
    const uint32_t h = uint32_t(segment()->getBlockHeight());
    return {uint32_t(scene.getFirstRow()) / h, uint32_t(scene.getFirstColumn()) / w,
            uint32_t(scene.getRowCount()) / h, uint32_t(scene.getColumnCount()) / w,
            uint64_t(segment()->getBlocksPerRow())};
}

// Places one block at block row r and column c of the cached span. OneBand leaves bandStep at 0,
// so the block holds only the given band, read from its start.
void BlockReader::copyBlock(const uint8_t* block, uint32_t r, uint32_t c, BlockOrder order,
                            uint16_t band) {
    const uint32_t w = uint32_t(segment()->getBlockWidth());
    const uint32_t h = uint32_t(segment()->getBlockHeight());
    const uint16_t bands = m_cache->getNumBands();
    // The defaults copy every cache band with columnStep 1; each order below sets its own steps.
    BlockPlace p{w, h, c * w, r * h, m_cache->getRowStride(), 0, bands, 0, 0, 1};
    switch (order) {
        case BlockOrder::OneBand:
            p.firstBand = band;
            p.endBand = uint16_t(band + 1);
            p.rowStep = w;
            break;
        // Band planes follow each other: band k starts h * w samples after band k - 1.
        case BlockOrder::ByBlock:
            p.bandStep = size_t{h} * w;
            p.rowStep = w;
            break;
        // Samples are interleaved per pixel. Example: with 3 bands and w 4, band 2, row 1, column
        // 3 lies at 2 + 1 * 12 + 3 * 3 = 23.
        case BlockOrder::ByPixel:
            p.bandStep = 1;
            p.rowStep = size_t{w} * bands;
            p.columnStep = bands;
            break;
        // Each block row holds w samples of each band in turn.
        case BlockOrder::ByRow:
            p.bandStep = w;
            p.rowStep = size_t{w} * bands;
            break;
    }
    // The kernel width follows the pixel's largest sample; any width other than 1, 2 or 4 uses 8.
    switch (m_cache->getPixelProps().getMaxBytesPerSample()) {
        case 1: deinterleave<1>(block, *m_cache, p); break;
        case 2: deinterleave<2>(block, *m_cache, p); break;
        case 4: deinterleave<4>(block, *m_cache, p); break;
        default: deinterleave<8>(block, *m_cache, p); break;
    }
}

QXStatusCode RawBlockReader::fetchBlocks() {
    const ImageSegment& seg = *segment();
    const BlockSpan span = cachedBlocks();
    const uint32_t b = getPixelProps()->getMaxBytesPerSample();
    const uint64_t blocksPerBand = span.blocksPerRow * uint64_t(seg.getBlocksPerColumn());
    const uint16_t bands = getPixelProps()->getNumBands();
    const ImageMode mode = seg.getImageMode();
    // In sequential mode with several bands, each band has its own blocks, blocksPerBand apart in
    // the offset table. Otherwise one stored block holds every band.
    const bool sequential = mode == IMODE_SEQUENTIAL && bands > 1;
    const uint16_t storedBands = sequential ? bands : 1;
    const uint64_t blockBytes = uint64_t(seg.getBlockWidth()) * uint64_t(seg.getBlockHeight()) * b *
                                (sequential ? 1 : bands);
    // A single block has no offset table: it starts the data.
    const bool single = blocksPerBand == 1 && seg.getLayout().blockOffsets.blockCount() == 0;
    const BlockOrder order = sequential || bands == 1 ? BlockOrder::OneBand
                             : mode == IMODE_PIXEL    ? BlockOrder::ByPixel
                             : mode == IMODE_ROW      ? BlockOrder::ByRow
                                                      : BlockOrder::ByBlock;
    for (uint32_t r = 0; r < span.rows; ++r) {
        for (uint32_t c = 0; c < span.columns; ++c) {
            for (uint16_t k = 0; k < storedBands; ++k) {
                const uint64_t index = uint64_t(k) * blocksPerBand + span.index(r, c);
                // Blocks the table marks absent are skipped, and their cache area stays as the
                // buffer was created.
                if (!single && !seg.isBlockPresent(index)) continue;
                // Example: sequential, 3 bands, one 256 by 256 block of 2-byte samples gives
                // blockBytes 131072, so band 2 starts at 262144. A non-sequential single block has
                // k 0 and starts at 0.
                const uint64_t offset = single ? uint64_t(k) * blockBytes : seg.getBlockOffset(index);
                uint8_t* bytes = nullptr;
                const QXStatusCode status = readBlockBytes(offset, blockBytes, bytes);
                if (status != qxs::kSuccess) return status;
                // Each sample's bytes are reversed before the block is placed.
                swapSampleBytes(bytes, b, blockBytes);
                copyBlock(bytes, r, c, order, k);
            }
        }
    }
    return qxs::kSuccess;
}

JpegBlockReader::~JpegBlockReader() {
    // The decoder is released before the sub-stream it read from is destroyed.
    if (m_block) m_block->release();
    m_blockStream.reset();
}

QXStatusCode JpegBlockReader::fetchBlocks() {
    const ImageSegment& seg = *segment();
    const BlockSpan span = cachedBlocks();
    for (uint32_t r = 0; r < span.rows; ++r) {
        for (uint32_t c = 0; c < span.columns; ++c) {
            const uint64_t index = span.index(r, c);
            // Only blocks present in the table are decoded, each into its own buffer before it is
            // copied into the cache.
            if (!seg.isBlockPresent(index)) continue;
            const QXStatusCode status = fetchBlock(index, r, c);
            if (status != qxs::kSuccess) return status;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode JpegBlockReader::fetchBlock(uint64_t index, uint32_t r, uint32_t c) {
    const ImageSegment& seg = *segment();
    // A block's compressed bytes run from its offset to the next present entry, end entry
    // included. An end not after the offset is a parse error.
    const uint64_t offset = seg.getBlockOffset(index);
    uint64_t end = 0;
    if (!seg.findNextBlockOffset(index, end) || end <= offset) return qxs::kNitfJpegParse;

    // One sub-stream and one decoder are kept and replaced for each block.
    m_blockStream.reset();
    m_blockStream.reset(new (std::nothrow) QXIOSubStream());
    if (!m_blockStream) return qxs::kOutOfMemory;
    QXStatusCode status = m_blockStream->initialize(dataStream(), int64_t(offset), int64_t(end), false);
    if (status != qxs::kSuccess) return status;
    if ((status = m_blockStream->open()) != qxs::kSuccess) return status;

    if (m_block) m_block->release();
    m_block = JpegImageReader::create();
    if (!m_block) return qxs::kOutOfMemory;
    m_block->setRGBHint();
    if ((status = m_block->initialize(m_blockStream.get(), false)) != qxs::kSuccess) return status;

    // Only a block of the announced size, bands and sample type fits the cache.
    const uint32_t w = uint32_t(seg.getBlockWidth()), h = uint32_t(seg.getBlockHeight());
    const QXIPixel& pixel = *getPixelProps();
    if (m_block->getWidth() != w || m_block->getHeight() != h ||
        !innerMatches(*m_block, pixel, w, h))
        return qxs::kNitfJpegParse;

    // The block is decoded as its own w by h scene, then copied into the cache one band at a time
    // as OneBand planes.
    QXISceneBuffer decoded(pixel, w, h);
    const QXIScene blockScene(0.0, 0.0, double(w), double(h), 1.0);
    if ((status = m_block->read(blockScene, decoded)) != qxs::kSuccess) return status;
    // The compressed size is counted only after a successful decode.
    addBytesRead(uint64_t(end - offset));
    for (uint16_t k = 0; k < pixel.getNumBands(); ++k)
        copyBlock(static_cast<const uint8_t*>(decoded.getBandData(k)), r, c, BlockOrder::OneBand,
                  k);
    return qxs::kSuccess;
}

}  // namespace Nitf
