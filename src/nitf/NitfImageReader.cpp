// NitfImageReader.cpp - initialisation of a NITF segment reader from the
// subheader and file header, the block cache and the de-interleave kernels.
// The cache copy tests every sample against the pad pixel exactly, whatever
// the sample type, so padded images of any type keep their background.
#include "nitf/NitfImageReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/QXFileSpec.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIReferenceCountedObject.h"
#include "framework/QXSampleArithmetic.h"
#include "nitf/NitfFileHeader.h"
#include "nitf/NitfImageSegment.h"

namespace Nitf {

namespace {

// The largest block cache a strip may ask for; blocks far larger than the
// image would otherwise size it from file values alone.
constexpr uint64_t kMaxCacheBytes = uint64_t{1} << 30;

template <size_t W>
inline void copyElement(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, W);
}

// Block geometry in the cache: where block (r, c) lands and how much of it.
struct BlockPlace {
    uint32_t nppbh, nppbv;
    uint32_t column, row;  // in the cache
    uint16_t bands;
    uint32_t stride;       // cache row stride in samples
};

template <size_t W>
void deinterleave(const uint8_t* block, QXISceneBuffer& cache, const BlockPlace& p, int mode,
                  int band) {
    const uint32_t rowElems = p.nppbh;
    for (uint16_t k = 0; k < p.bands; ++k) {
        if (band >= 0 && k != band) continue;
        uint8_t* plane = static_cast<uint8_t*>(cache.getBandData(k));
        for (uint32_t i = 0; i < p.nppbv; ++i) {
            uint8_t* out = plane + (size_t{p.row + i} * p.stride + p.column) * W;
            switch (mode) {
                case 0:  // one band's block
                    std::memcpy(out, block + size_t{i} * rowElems * W, size_t{rowElems} * W);
                    break;
                case 1:  // by block
                    std::memcpy(out, block + (size_t{k} * p.nppbv + i) * rowElems * W,
                                size_t{rowElems} * W);
                    break;
                case 2: {  // by pixel
                    const uint8_t* in = block + (size_t{i} * rowElems * p.bands + k) * W;
                    const size_t step = size_t{p.bands} * W;
                    for (uint32_t j = 0; j < rowElems; ++j) copyElement<W>(out + size_t{j} * W, in + j * step);
                    break;
                }
                default:  // by row
                    std::memcpy(out, block + (size_t{i} * p.bands + k) * rowElems * W,
                                size_t{rowElems} * W);
                    break;
            }
        }
    }
}

void dispatch(const uint8_t* block, QXISceneBuffer& cache, const BlockPlace& p, int mode, int band) {
    switch (cache.getPixelProps().getMaxBytesPerSample()) {
        case 1: deinterleave<1>(block, cache, p, mode, band); break;
        case 2: deinterleave<2>(block, cache, p, mode, band); break;
        case 4: deinterleave<4>(block, cache, p, mode, band); break;
        default: deinterleave<8>(block, cache, p, mode, band); break;
    }
}

}  // namespace

bool ByteBuffer::grow(uint64_t n) noexcept {
    if (n > SIZE_MAX) {
        m_data.clear();
        m_size = 0;
        return false;
    }
    try {
        if (m_data.size() < n) m_data.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(m_data);
        m_size = 0;
        return false;
    }
    m_size = n;
    return n == 0 || !m_data.empty();
}

void swapSampleBytes(uint8_t* bytes, uint32_t sampleBytes, uint64_t count) noexcept {
    if (sampleBytes != 2 && sampleBytes != 4 && sampleBytes != 8) return;
    for (uint64_t i = 0; i + sampleBytes <= count; i += sampleBytes)
        std::reverse(bytes + i, bytes + i + sampleBytes);
}

ImageReader::ImageReader(bool decoderSelectsBands) : QXIGeoImageReader(decoderSelectsBands) {}

ImageReader::~ImageReader() {
    m_cache.reset();
    m_cachedScene.reset();
    m_dataStream.reset();
    if (m_owner) m_owner->release();
}

const char* ImageReader::getSourceName() const {
    return m_dataStream ? m_dataStream->getURI() : nullptr;
}

QXStatusCode ImageReader::setBlankedTiles(const uint32_t*, uint32_t) { return qxs::kFailure; }

QXStatusCode ImageReader::initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                                     ImageSegment* segment, bool useWorldFile) {
    if (!dataStream || !file.owner || !segment || !segment->getPixelProps()) return qxs::kBadParameter;
    m_dataStream = std::move(dataStream);
    file.owner->retain();
    m_owner = file.owner;
    m_segment = segment;
    m_fileHeader = file.header;

    QXStatusCode status = QXIGeoImageReader::initialize(useWorldFile);
    if (status != 0) return status;
    const QXIPixel& pixel = *segment->getPixelProps();
    if ((status = setPixelProps(pixel)) != 0) return status;
    if ((status = setDimensions(static_cast<uint32_t>(segment->getNumColumns()),
                                static_cast<uint32_t>(segment->getNumRows()))) != 0)
        return status;
    if ((status = setImplicitGeoCoord(*this)) != 0) return status;

    // Background from FBKGC (black in 02.00 files), for RGB and grey only.
    const QXIDataType type = pixel.getDataType();
    const uint8_t* fbkgc = m_fileHeader ? m_fileHeader->getBackgroundColor() : nullptr;
    const bool rgb = pixel.getColorSpace() == QXI_COLORSPACE_RGB && pixel.getNumBands() == 3;
    const bool grey = pixel.getNumBands() == 1;
    if (fbkgc && (rgb || grey) && (type == QXI_DATATYPE_UINT8 || type == QXI_DATATYPE_UINT16)) {
        QXIPixel background(pixel);
        for (uint16_t b = 0; b < background.getNumBands(); ++b) {
            if (type == QXI_DATATYPE_UINT8)
                background.getSample(b).setValue8(fbkgc[b]);
            else
                background.getSample(b).setValue16(static_cast<uint16_t>(fbkgc[b] * 256));
        }
        if ((status = setBackgroundPixel(&background)) != 0) return status;
    }

    // The pad value is stored big-endian; a shorter one is zero-extended and
    // a longer one keeps its low-order bytes.
    const std::vector<uint8_t>& pad = segment->getLayout().padPixel;
    if (!pad.empty()) {
        QXIPixel noData(pixel);
        for (uint16_t b = 0; b < noData.getNumBands(); ++b) {
            QXISample& sample = noData.getSample(b);
            const uint32_t n = sample.getNumBytes();
            uint64_t value = 0;
            for (size_t i = pad.size() > n ? pad.size() - n : 0; i < pad.size(); ++i)
                value = (value << 8) | pad[i];
            uint8_t bytes[8] = {};
            switch (n) {
                case 1: bytes[0] = static_cast<uint8_t>(value); break;
                case 2: { const uint16_t v = static_cast<uint16_t>(value); std::memcpy(bytes, &v, 2); break; }
                case 4: { const uint32_t v = static_cast<uint32_t>(value); std::memcpy(bytes, &v, 4); break; }
                default: std::memcpy(bytes, &value, 8); break;
            }
            sample.setValueBytes(bytes);
        }
        if ((status = setNoDataPixel(&noData)) != 0) return status;
    }

    if (type == QXI_DATATYPE_UINT16 && segment->getABPP() > 0 && segment->getABPP() < 16) {
        QXIPixel minimum(pixel), maximum(pixel);
        minimum.setAllToMinimum();
        for (uint16_t b = 0; b < maximum.getNumBands(); ++b)
            maximum.getSample(b).setValue16(static_cast<uint16_t>((1u << segment->getABPP()) - 1));
        if ((status = setDynamicRange(minimum, maximum)) != 0) return status;
    }

    QXIGeoCoord geo(*getGeoCoord());
    if ((status = segment->computeGeoCoord(geo)) != 0) return status;
    if ((status = setGeoCoord(geo)) != 0) return status;

    if (useWorldFile && file.spec) {
        QXIGeoCoord world(*getGeoCoord());
        bool found = false;
        if ((status = world.readWorldFileFor(*file.spec, true, found)) != 0) return status;
        if (found && (status = setGeoCoord(world)) != 0) return status;
    }

    if (!segment->hasGeoCoordinates() && (segment->getIlocRow() != 0 || segment->getIlocColumn() != 0)) {
        QXIGeoCoord placed(*getGeoCoord());
        double x = 0, y = 0;
        if ((status = placed.pixelToGeo(segment->getIlocColumn(), segment->getIlocRow(), 1.0, x, y)) != 0)
            return status;
        placed.setXOrigin(x);
        placed.setYOrigin(y);
        if ((status = setGeoCoord(placed)) != 0) return status;
    }
    return 0;
}

QXIScene ImageReader::alignSceneToBlocks(const QXIScene& scene) const {
    const int64_t w = m_segment->getBlockWidth(), h = m_segment->getBlockHeight();
    const int64_t c0 = scene.getFirstColumn() / w * w, r0 = scene.getFirstRow() / h * h;
    const int64_t c1 = (int64_t{scene.getFirstColumn()} + scene.getColumnCount() + w - 1) / w * w;
    const int64_t r1 = (int64_t{scene.getFirstRow()} + scene.getRowCount() + h - 1) / h * h;
    return QXIScene(static_cast<double>(c0), static_cast<double>(r0), static_cast<double>(c1 - c0),
                    static_cast<double>(r1 - r0), scene.getMagnification());
}

bool ImageReader::isSceneCached(const QXIScene& aligned) const {
    if (!m_cachedScene || !m_cache) return false;
    const QXIScene& c = *m_cachedScene;
    return aligned.getFirstColumn() >= c.getFirstColumn() && aligned.getFirstRow() >= c.getFirstRow() &&
           int64_t{aligned.getFirstColumn()} + aligned.getColumnCount() <=
               int64_t{c.getFirstColumn()} + c.getColumnCount() &&
           int64_t{aligned.getFirstRow()} + aligned.getRowCount() <= int64_t{c.getFirstRow()} + c.getRowCount();
}

void ImageReader::dropCache() noexcept {
    m_cache.reset();
    m_cachedScene.reset();
}

QXStatusCode ImageReader::decodeFromBlockCache(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (!m_segment || !getPixelProps()) return qxs::kBadContext;
    if (m_segment->getBlockWidth() <= 0 || m_segment->getBlockHeight() <= 0) return qxs::kNitfNotValid;
    if (stripScene.getFirstColumn() < 0 || stripScene.getFirstRow() < 0 || stripScene.getColumnCount() <= 0 ||
        stripScene.getRowCount() <= 0 ||
        int64_t{stripScene.getFirstColumn()} + stripScene.getColumnCount() > getWidth() ||
        int64_t{stripScene.getFirstRow()} + stripScene.getRowCount() > getHeight())
        return qxs::kSceneOutOfRange;
    if (static_cast<uint32_t>(stripScene.getColumnCount()) > strip.getNumColumns() ||
        static_cast<uint32_t>(stripScene.getRowCount()) > strip.getNumRows())
        return qxs::kSceneBufferSizeMismatch;
    m_dataStream->open();
    const QXIScene aligned = alignSceneToBlocks(stripScene);
    if (!isSceneCached(aligned)) {
        dropCache();
        const uint64_t bytes = uint64_t(aligned.getColumnCount()) * uint64_t(aligned.getRowCount()) *
                               getPixelProps()->getNumBytes();
        if (bytes > kMaxCacheBytes) return qxs::kOutOfMemory;
        QXStatusCode status = 0;
        try {
            m_cachedScene = std::make_unique<QXIScene>(aligned);
            m_cache = std::make_unique<QXISceneBuffer>(*getPixelProps(),
                                                       static_cast<uint32_t>(aligned.getColumnCount()),
                                                       static_cast<uint32_t>(aligned.getRowCount()));
            status = fetchBlocks();
        } catch (const QXUtilException& e) {
            status = e.code;
        } catch (const std::bad_alloc&) {
            status = qxs::kOutOfMemory;
        }
        // A failed fetch must not leave a half-filled cache for later strips.
        if (status != 0) {
            dropCache();
            return status;
        }
    }
    return copyFromBlockCache(stripScene, strip);
}

QXStatusCode ImageReader::copyFromBlockCache(const QXIScene& scene, QXISceneBuffer& strip) {
    const QXISceneBuffer& cache = *m_cache;
    const uint32_t col0 = static_cast<uint32_t>(scene.getFirstColumn() - m_cachedScene->getFirstColumn());
    const uint32_t row0 = static_cast<uint32_t>(scene.getFirstRow() - m_cachedScene->getFirstRow());
    const uint32_t columns = static_cast<uint32_t>(scene.getColumnCount());
    const uint32_t rows = static_cast<uint32_t>(scene.getRowCount());
    const uint16_t bands = strip.getNumBands();
    const uint16_t imageBands = cache.getNumBands();
    for (uint16_t b = 0; b < bands; ++b) {
        if (strip.getSourceBandIndex(b) >= imageBands) return qxs::kBandCountMismatch;
        if (strip.getBandBytesPerSample(b) != cache.getBandBytesPerSample(strip.getSourceBandIndex(b)))
            return qxs::kBandCountMismatch;
    }

    const QXIPixel* noData = getNoDataPixel();
    if (!noData) {
        for (uint16_t b = 0; b < bands; ++b) {
            const uint16_t src = strip.getSourceBandIndex(b);
            const size_t w = cache.getBandBytesPerSample(src);
            for (uint32_t i = 0; i < rows; ++i)
                std::memcpy(strip.getBandDataAt(0, i, b), cache.getBandDataAt(col0, row0 + i, src), columns * w);
        }
        return 0;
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
            for (uint16_t k = 0; k < imageBands && pad; ++k) {
                const uint32_t w = noData->getSample(k).getNumBytes();
                pad = std::memcmp(in[k] + size_t{j} * w, noData->getSample(k).getValueAddress(), w) == 0;
            }
            for (uint16_t b = 0; b < bands; ++b) {
                const uint16_t src = strip.getSourceBandIndex(b);
                const uint32_t w = cache.getBandBytesPerSample(src);
                uint8_t* to = out[b] + size_t{j} * w;
                if (!pad)
                    std::memcpy(to, in[src] + size_t{j} * w, w);
                else if (background)
                    std::memcpy(to, background->getSample(src).getValueAddress(), w);
                else
                    std::memset(to, 0, w);
            }
        }
    }
    return 0;
}

QXStatusCode ImageReader::readBlockBytes(uint64_t offset, uint64_t count, uint8_t*& bytes) {
    bytes = nullptr;
    const int64_t length = getStreamSize(m_dataStream.get());
    if (length < 0 || offset > uint64_t(length) || count > uint64_t(length) - offset) return qxs::kNitfReadError;
    if (!m_bytes.grow(count)) return 51207;
    QXStatusCode status = m_dataStream->seek(static_cast<int64_t>(offset), QXIOSeekBegin);
    if (status != 0) return status;
    uint64_t got = 0;
    while (got < count) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count - got, 1u << 30));
        const uint32_t n = m_dataStream->read(m_bytes.data() + got, want);
        if (n == 0) break;
        got += n;
    }
    m_blockBytesRead += got;
    if (got < count) {
        const int32_t error = m_dataStream->getLastError();
        return error != 0 ? error : qxs::kNitfReadError;
    }
    bytes = m_bytes.data();
    return 0;
}

void ImageReader::copyBandBlock(const uint8_t* block, uint32_t r, uint32_t c, uint16_t band) {
    const BlockPlace p{uint32_t(m_segment->getBlockWidth()), uint32_t(m_segment->getBlockHeight()),
                       c * uint32_t(m_segment->getBlockWidth()), r * uint32_t(m_segment->getBlockHeight()),
                       m_cache->getNumBands(), m_cache->getRowStride()};
    dispatch(block, *m_cache, p, 0, band);
}

void ImageReader::copyBlockInterleavedByBlock(const uint8_t* block, uint32_t r, uint32_t c) {
    const BlockPlace p{uint32_t(m_segment->getBlockWidth()), uint32_t(m_segment->getBlockHeight()),
                       c * uint32_t(m_segment->getBlockWidth()), r * uint32_t(m_segment->getBlockHeight()),
                       m_cache->getNumBands(), m_cache->getRowStride()};
    dispatch(block, *m_cache, p, 1, -1);
}

void ImageReader::copyBlockInterleavedByPixel(const uint8_t* block, uint32_t r, uint32_t c) {
    const BlockPlace p{uint32_t(m_segment->getBlockWidth()), uint32_t(m_segment->getBlockHeight()),
                       c * uint32_t(m_segment->getBlockWidth()), r * uint32_t(m_segment->getBlockHeight()),
                       m_cache->getNumBands(), m_cache->getRowStride()};
    dispatch(block, *m_cache, p, 2, -1);
}

void ImageReader::copyBlockInterleavedByRow(const uint8_t* block, uint32_t r, uint32_t c) {
    const BlockPlace p{uint32_t(m_segment->getBlockWidth()), uint32_t(m_segment->getBlockHeight()),
                       c * uint32_t(m_segment->getBlockWidth()), r * uint32_t(m_segment->getBlockHeight()),
                       m_cache->getNumBands(), m_cache->getRowStride()};
    dispatch(block, *m_cache, p, 3, -1);
}

}  // namespace Nitf
