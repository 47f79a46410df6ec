// NitfSegmentReaders.cpp - the segment readers: forwarding to the inner
// reader of a one-block image after checking that it delivers the layout the
// subheader announces (a one-block JPEG from its SOI on), and the raw and
// JPEG block fetches.
#include "nitf/NitfSegmentReaders.h"

#include <new>

#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIOSubStream.h"
#include "framework/QXISceneBuffer.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfJpegMarkerScanner.h"

namespace Nitf {

namespace {

// The inner reader must deliver the subheader's bands and sample types and
// at least NCOLS x NROWS pixels, since strips are forwarded unchanged.
bool innerMatches(const QXIImage& inner, const QXIPixel& pixel, uint32_t width, uint32_t height) {
    // A null pixel description or a different band count fails at once; after that, every band's
    // sample data type must match.
    const QXIPixel* own = inner.getPixelProps();
    if (!own || own->getNumBands() != pixel.getNumBands()) return false;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
        if (own->getSample(b).getDataType() != pixel.getSample(b).getDataType()) return false;
    // A larger inner image passes. Example: an inner 1024 x 1024 image satisfies NCOLS 1000 x
    // NROWS 1000, since only the top-left part is used.
    return inner.getWidth() >= width && inner.getHeight() >= height;
}

}  // namespace

// A failed allocation returns null instead of throwing, so callers must check the result.
RawSimpleReader* RawSimpleReader::create() { return new (std::nothrow) RawSimpleReader(); }
JpegSimpleReader* JpegSimpleReader::create() { return new (std::nothrow) JpegSimpleReader(); }
RawBlockReader* RawBlockReader::create() { return new (std::nothrow) RawBlockReader(); }
JpegBlockReader* JpegBlockReader::create() { return new (std::nothrow) JpegBlockReader(); }

RawSimpleReader::~RawSimpleReader() {
    if (m_inner) m_inner->release();
}

QXStatusCode RawSimpleReader::initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                                         ImageSegment* segment, bool useWorldFile) {
    QXStatusCode status = ImageReader::initialize(std::move(dataStream), file, segment, useWorldFile);
    if (status != 0) return status;
    // A single band keeps the pixel-interleaved default; the image mode only decides the layout
    // when there are two or more bands.
    QXIRawLayout layout = QXIRawPixelInterleaved;
    if (segment->getNumBands() > 1) {
        switch (segment->getImageMode()) {
            case IMODE_PIXEL: layout = QXIRawPixelInterleaved; break;
            case IMODE_ROW: layout = QXIRawBandInterleavedRow; break;
            // One block of band-sequential data is stored as one block by band.
            case IMODE_BLOCK:
            case IMODE_SEQUENTIAL: layout = QXIRawBandSequential; break;
            // Any other image mode with several bands fails here, before an inner reader is made.
            default: return qxs::kFailure;
        }
    }
    // A repeated initialize releases the earlier inner reader before making a new one.
    if (m_inner) m_inner->release();
    m_inner = QXIRawImageReader::create();
    if (!m_inner) return qxs::kOutOfMemory;
    // The data stream stays with this reader's base, so the inner reader is set not to own it.
    m_inner->setOwnsStream(false);
    m_inner->setLayout(layout);
    m_inner->setByteOrder(3);
    status = m_inner->initialize(this->dataStream(), *getPixelProps(), getWidth(), getHeight(), false);
    if (status != 0) return status;
    // Mismatched bands, sample types or a too-small size give kNitfNotValid, and the inner reader
    // is kept until the destructor.
    return innerMatches(*m_inner, *getPixelProps(), getWidth(), getHeight()) ? 0 : qxs::kNitfNotValid;
}

QXStatusCode RawSimpleReader::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    dataStream()->open();
    // A null inner reader, meaning initialize failed or was never called, gives kBadContext
    // instead of a crash.
    return m_inner ? m_inner->beginRead(wanted, scene) : qxs::kBadContext;
}
QXStatusCode RawSimpleReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    dataStream()->open();
    return m_inner ? static_cast<QXIImageStage*>(m_inner)->readStrip(strip, stripScene) : qxs::kBadContext;
}
QXStatusCode RawSimpleReader::endDecode() {
    dataStream()->open();
    return m_inner ? m_inner->endRead() : qxs::kBadContext;
}

JpegSimpleReader::~JpegSimpleReader() {
    // The inner reader goes first: it reads through the JPEG window, which
    // the members' own destruction removes after this body.
    if (m_inner) m_inner->release();
}

QXStatusCode JpegSimpleReader::initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                                          ImageSegment* segment, bool useWorldFile) {
    QXStatusCode status = ImageReader::initialize(std::move(dataStream), file, segment, useWorldFile);
    if (status != 0) return status;
    if (m_inner) m_inner->release();
    // Clearing the pointer now means that if a later step fails, the decode calls answer
    // kBadContext and no stale reader is used.
    m_inner = nullptr;

    // The JPEG decoders want SOI as the first two bytes; the segment may put
    // fill bytes before it, as the blocked data may before each block.
    QXIOStreamInf* data = this->dataStream();
    const int64_t length = getStreamSize(data);
    // A negative size means the stream could not report its size.
    if (length < 0) return qxs::kNitfReadError;
    uint64_t start = 0;
    // Example: data starting FF FF FF D8 gives start 2, the position of the SOI marker's own 0xFF.
    // The scanner is a temporary, so its window is freed before the sub-stream is made.
    if ((status = JpegMarkerScanner(*data, 0, uint64_t(length)).findImageStart(start)) != 0) return status;
    m_jpegStream.reset(new (std::nothrow) QXIOSubStream());
    if (!m_jpegStream) return qxs::kOutOfMemory;
    if ((status = m_jpegStream->initialize(data, int64_t(start), length, false)) != 0) return status;

    m_inner = JpegImageReader::create();
    if (!m_inner) return qxs::kOutOfMemory;
    m_inner->setRGBHint();
    status = m_inner->initialize(m_jpegStream.get(), false);
    if (status != 0) return status;
    // A JPEG whose bands, sample types or size do not match the subheader is reported as
    // kNitfJpegParse.
    return innerMatches(*m_inner, *getPixelProps(), getWidth(), getHeight()) ? 0 : qxs::kNitfJpegParse;
}

QXStatusCode JpegSimpleReader::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    dataStream()->open();
    return m_inner ? m_inner->beginRead(wanted, scene) : qxs::kBadContext;
}
QXStatusCode JpegSimpleReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    dataStream()->open();
    return m_inner ? static_cast<QXIImageStage*>(m_inner)->readStrip(strip, stripScene) : qxs::kBadContext;
}
QXStatusCode JpegSimpleReader::endDecode() {
    dataStream()->open();
    return m_inner ? m_inner->endRead() : qxs::kBadContext;
}

QXStatusCode RawBlockReader::fetchBlocks() {
    const ImageSegment& seg = *segment();
    const QXIScene& scene = cachedScene();
    const uint32_t w = uint32_t(seg.getBlockWidth()), h = uint32_t(seg.getBlockHeight());
    // Integer division maps scene pixels to whole blocks. Example: first column 512 and 1024
    // columns with w 256 give firstC 2 and cols 4, so the scene is expected to lie on block edges.
    const uint32_t firstC = uint32_t(scene.getFirstColumn()) / w, firstR = uint32_t(scene.getFirstRow()) / h;
    const uint32_t cols = uint32_t(scene.getColumnCount()) / w, rows = uint32_t(scene.getRowCount()) / h;
    const uint32_t b = getPixelProps()->getMaxBytesPerSample();
    const uint64_t nbpr = uint64_t(seg.getBlocksPerRow()), nbpc = uint64_t(seg.getBlocksPerColumn());
    const uint16_t bands = getPixelProps()->getNumBands();
    const ImageMode mode = seg.getImageMode();
    const bool sequential = mode == IMODE_SEQUENTIAL && bands > 1;
    // Example: a 64 x 64 block with 2-byte samples and 3 bands is 24576 bytes when interleaved, or
    // 8192 bytes per band block when band-sequential.
    const uint64_t blockBytes = uint64_t(w) * h * b * (sequential ? 1 : bands);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            for (uint16_t k = 0; k < (sequential ? bands : 1); ++k) {
                // In band-sequential data, all blocks of band k follow the blocks of lower bands.
                // Example: nbpr 4, nbpc 3, k 1, block row 2, column 1 gives 12 + 8 + 1 = 21.
                const uint64_t index = uint64_t(k) * nbpr * nbpc + (uint64_t(firstR) + r) * nbpr + firstC + c;
                // A single block has no offset table: it starts the data.
                const bool single = nbpr * nbpc == 1 && seg.getLayout().blockOffsets.blockCount() == 0;
                // Absent blocks are skipped, and their part of the cache is left unwritten.
                if (!single && !seg.isBlockPresent(index)) continue;
                // With no offset table, band k of the single block starts k x blockBytes into the
                // data.
                const uint64_t offset = single ? uint64_t(k) * blockBytes : seg.getBlockOffset(index);
                uint8_t* bytes = nullptr;
                const QXStatusCode status = readBlockBytes(offset, blockBytes, bytes);
                if (status != 0) return status;
                swapSampleBytes(bytes, b, blockBytes);
                // Band-sequential or single-band blocks are copied one band at a time; IMODE_BLOCK
                // and any other remaining mode go to the last branch.
                if (sequential || bands == 1)
                    copyBandBlock(bytes, r, c, k);
                else if (mode == IMODE_PIXEL)
                    copyBlockInterleavedByPixel(bytes, r, c);
                else if (mode == IMODE_ROW)
                    copyBlockInterleavedByRow(bytes, r, c);
                else
                    copyBlockInterleavedByBlock(bytes, r, c);
            }
        }
    }
    return 0;
}

JpegBlockReader::~JpegBlockReader() {
    if (m_block) m_block->release();
    m_blockStream.reset();
}

QXStatusCode JpegBlockReader::fetchBlocks() {
    const ImageSegment& seg = *segment();
    const QXIScene& scene = cachedScene();
    const uint32_t w = uint32_t(seg.getBlockWidth()), h = uint32_t(seg.getBlockHeight());
    const uint32_t firstC = uint32_t(scene.getFirstColumn()) / w, firstR = uint32_t(scene.getFirstRow()) / h;
    const uint32_t cols = uint32_t(scene.getColumnCount()) / w, rows = uint32_t(scene.getRowCount()) / h;
    const uint64_t nbpr = uint64_t(seg.getBlocksPerRow());
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            // The index has no band term, since each JPEG block holds all bands in one stream.
            const uint64_t index = (uint64_t(firstR) + r) * nbpr + firstC + c;
            if (!seg.isBlockPresent(index)) continue;
            const QXStatusCode status = fetchBlock(index, r, c);
            if (status != 0) return status;
        }
    }
    return 0;
}

QXStatusCode JpegBlockReader::fetchBlock(uint64_t index, uint32_t r, uint32_t c) {
    const ImageSegment& seg = *segment();
    const uint64_t offset = seg.getBlockOffset(index);
    uint64_t end = 0;
    // A block spans from its offset to the next recorded offset, or to the table's end entry. A
    // missing or non-increasing end gives kNitfJpegParse.
    if (!seg.findNextBlockOffset(index, end) || end <= offset) return qxs::kNitfJpegParse;

    // The old sub-stream is freed before the new one is allocated.
    m_blockStream.reset();
    m_blockStream.reset(new (std::nothrow) QXIOSubStream());
    if (!m_blockStream) return qxs::kOutOfMemory;
    QXStatusCode status = m_blockStream->initialize(dataStream(), int64_t(offset), int64_t(end), false);
    if (status != 0) return status;
    if ((status = m_blockStream->open()) != 0) return status;

    // Each block gets a new JPEG reader over its own sub-stream.
    if (m_block) m_block->release();
    m_block = JpegImageReader::create();
    if (!m_block) return qxs::kOutOfMemory;
    m_block->setRGBHint();
    if ((status = m_block->initialize(m_blockStream.get(), false)) != 0) return status;

    // Only a block of the announced size, bands and sample type fits the cache.
    const uint32_t w = uint32_t(seg.getBlockWidth()), h = uint32_t(seg.getBlockHeight());
    const QXIPixel& pixel = *getPixelProps();
    // Unlike the one-block case, each block must decode to exactly w x h, because it fills one
    // fixed cache cell.
    if (m_block->getWidth() != w || m_block->getHeight() != h ||
        !innerMatches(*m_block, pixel, w, h))
        return qxs::kNitfJpegParse;

    // The buffer takes the whole block at its own pixel layout, so its bands can be copied
    // directly.
    QXISceneBuffer decoded(pixel, w, h);
    const QXIScene blockScene(0.0, 0.0, double(w), double(h), 1.0);
    if ((status = m_block->read(blockScene, decoded)) != 0) return status;
    // The count is the block's compressed span in the file, not its decoded size.
    addBytesRead(uint64_t(end - offset));
    // Each decoded band is copied into the cache cell at block row r and column c.
    for (uint16_t k = 0; k < pixel.getNumBands(); ++k)
        copyBandBlock(static_cast<const uint8_t*>(decoded.getBandData(k)), r, c, k);
    return 0;
}

}  // namespace Nitf
