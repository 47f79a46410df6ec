// QXIRawImageReader.cpp - initialisation with the size check, and the strip
// reads of the three band layouts. Sizes and offsets are worked in 64 bits and
// checked against the stream's length, so no product from the caller's
// dimensions wraps and no read reaches past the data.
#include "filters/QXIRawImageReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "framework/QXIMetadataEditor.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXSampleArithmetic.h"

namespace {

// a x b, false when it does not fit int64.
bool multiply(int64_t a, int64_t b, int64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

QXStatusCode streamFailure(QXIOStreamInf& stream, QXStatusCode fallback) {
    const int32_t error = stream.getLastError();
    return error != 0 ? error : fallback;
}

// Copies every count-th sample of width sampleBytes, starting at first, into out.
void gatherSamples(const uint8_t* in, uint32_t stride, uint32_t sampleBytes, uint32_t count,
                   uint8_t* out) {
    switch (sampleBytes) {
        case 1:
            for (uint32_t i = 0; i < count; ++i) out[i] = in[size_t{i} * stride];
            break;
        case 2:
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(out + size_t{i} * 2, in + size_t{i} * stride * 2, 2);
            break;
        case 4:
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(out + size_t{i} * 4, in + size_t{i} * stride * 4, 4);
            break;
        default:
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(out + size_t{i} * 8, in + size_t{i} * stride * 8, 8);
            break;
    }
}

}  // namespace

QXIRawImageReader::QXIRawImageReader() : QXIGeoImageReader(true) {}

QXIRawImageReader::~QXIRawImageReader() {
    if (m_ownsStream && m_stream) closeAndDeleteStream(m_stream);
}

QXIRawImageReader* QXIRawImageReader::create() { return new (std::nothrow) QXIRawImageReader(); }

const char* QXIRawImageReader::getSourceName() const {
    return m_stream ? m_stream->getURI() : nullptr;
}

QXStatusCode QXIRawImageReader::initialize(QXIOStreamInf* stream, const QXIPixel& pixelProps,
                                           uint32_t width, uint32_t height, bool useWorldFile) {
    if (!stream) return qxs::kBadParameter;
    m_stream = stream;
    QXStatusCode status = QXIGeoImageReader::initialize(useWorldFile);
    if (status != qxs::kSuccess) return status;
    status = setPixelProps(pixelProps);
    if (status != qxs::kSuccess) return status;
    status = setDimensions(width, height);
    if (status != qxs::kSuccess) return status;
    status = setImplicitGeoCoord(*this);
    if (status != qxs::kSuccess) return status;

    // The data run from the current position to the end of the stream.
    const int64_t position = stream->tell();
    if (position < 0) return streamFailure(*stream, qxs::kFileRead);
    status = stream->seek(0, QXIOSeekEnd);
    if (status != qxs::kSuccess) return status;
    const int64_t end = stream->tell();
    if (end < position) return streamFailure(*stream, qxs::kFileRead);
    status = stream->seek(position, QXIOSeekBegin);
    if (status != qxs::kSuccess) return status;
    m_dataStart = position;
    m_dataLength = end - position;
    status = stream->close();
    if (status != qxs::kSuccess) return status;

    QXIMetadataEditor editor(getMetadataForEdit());
    if (const char* uri = stream->getURI(); uri && *uri) {
        status = editor.setInputName(uri);
        if (status != qxs::kSuccess) return status;
    }

    const uint16_t bands = pixelProps.getNumBands();
    int64_t expected = 0;
    bool fits = true;
    switch (m_layout) {
        case QXIRawPixelInterleaved:
            fits = multiply(pixelProps.getNumBytes(), width, m_rowBytes) &&
                   multiply(m_rowBytes, height, expected);
            break;
        case QXIRawBandSequential:
        case QXIRawBandInterleavedRow:
            fits = multiply(pixelProps.getMaxBytesPerSample(), width, m_rowBytes) &&
                   multiply(m_rowBytes, height, expected) && multiply(expected, bands, expected);
            break;
        default:
            return qxs::kFailure;
    }
    if (m_dataLength == 0) return qxs::kSuccess;
    if (!fits || expected != m_dataLength) return qxs::kRawSizeMismatch;
    return editor.setInputFileSize(static_cast<double>(m_dataLength));
}

QXStatusCode QXIRawImageReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (!m_stream || !getPixelProps()) return qxs::kBadContext;
    const QXIPixel& image = *getPixelProps();
    // Mixed sample widths have no single stored row size that fits every
    // band's buffer, so only one data type is read.
    const QXIDataType type = image.getDataType();
    const uint32_t sampleBytes = getBytesPerSample(type);
    if (type == QXI_DATATYPE_NONE || sampleBytes == 0) return qxs::kUnsupportedDataType;

    const StripGeometry g{stripScene.getFirstColumn(), stripScene.getFirstRow(),
                          static_cast<uint32_t>(std::max(stripScene.getColumnCount(), 0)),
                          static_cast<uint32_t>(std::max(stripScene.getRowCount(), 0)),
                          sampleBytes};
    if (g.firstColumn < 0 || g.firstRow < 0 || g.firstColumn + g.columns > getWidth() ||
        g.firstRow + g.rows > getHeight())
        return qxs::kSceneOutOfRange;
    if (g.columns > strip.getNumColumns() || g.rows > strip.getNumRows())
        return qxs::kSceneBufferSizeMismatch;
    for (uint16_t band = 0; band < strip.getNumBands(); ++band) {
        if (strip.getSourceBandIndex(band) >= image.getNumBands()) return qxs::kBandCountMismatch;
        if (strip.getBandBytesPerSample(band) != sampleBytes)
            return qxs::kDataTypeMismatchImpedance;
    }
    if (g.columns == 0 || g.rows == 0) return qxs::kSuccess;
    // An empty remainder passes initialisation but holds no samples.
    if (m_dataLength == 0) return qxs::kFileRead;

    QXStatusCode status = m_stream->open();
    if (status != qxs::kSuccess) return status;
    m_position = -1;
    try {
        status = readStrip(strip, g);
    } catch (const std::bad_alloc&) {
        status = qxs::kOutOfMemory;
    }
    const QXStatusCode closeStatus = m_stream->close();
    if (status == qxs::kSuccess) status = closeStatus;
    if (status != qxs::kSuccess) return status;

    if (isByteSwapNeeded(type, m_byteOrder)) strip.byteSwap();
    return qxs::kSuccess;
}

QXStatusCode QXIRawImageReader::readStrip(QXISceneBuffer& strip, const StripGeometry& g) {
    switch (m_layout) {
        case QXIRawPixelInterleaved:
            return readPixelInterleaved(strip, g);
        case QXIRawBandSequential:
            return readBandSequential(strip, g);
        case QXIRawBandInterleavedRow:
            return readBandInterleavedByRow(strip, g);
        default:
            return qxs::kRawIncorrectLayout;
    }
}

QXStatusCode QXIRawImageReader::shortReadStatus() {
    return streamFailure(*m_stream, qxs::kFileRead);
}

QXStatusCode QXIRawImageReader::readAt(int64_t offset, void* buffer, uint32_t count) {
    // The size check at initialisation does not hold for an empty stream or
    // a stream that changed since; nothing is read past the known data.
    int64_t end = 0;
    if (__builtin_add_overflow(offset, int64_t{count}, &end) || end > m_dataLength)
        return qxs::kFileRead;
    if (offset != m_position) {
        const QXStatusCode status = m_stream->seek(m_dataStart + offset, QXIOSeekBegin);
        if (status != qxs::kSuccess) {
            m_position = -1;
            return status;
        }
    }
    const uint32_t got = m_stream->read(buffer, count);
    if (got != count) {
        m_position = -1;
        return shortReadStatus();
    }
    m_position = end;
    return qxs::kSuccess;
}

QXStatusCode QXIRawImageReader::readPixelInterleaved(QXISceneBuffer& strip,
                                                     const StripGeometry& g) {
    const uint32_t bands = getPixelProps()->getNumBands();
    const int64_t pixelBytes = int64_t{bands} * g.sampleBytes;
    const int64_t runBytes = pixelBytes * g.columns;  // at most the row bytes
    if (runBytes > m_rowBytes || runBytes > m_dataLength || runBytes > UINT32_MAX)
        return qxs::kFileRead;
    std::vector<uint8_t> work;
    try {
        work.resize(static_cast<size_t>(runBytes));
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    const int64_t columnOffset = g.firstColumn * pixelBytes;
    for (uint32_t r = 0; r < g.rows; ++r) {
        const QXStatusCode status = readAt((g.firstRow + r) * m_rowBytes + columnOffset,
                                           work.data(), static_cast<uint32_t>(runBytes));
        if (status != qxs::kSuccess) return status;
        for (uint16_t band = 0; band < strip.getNumBands(); ++band) {
            const uint16_t k = strip.getSourceBandIndex(band);
            gatherSamples(work.data() + size_t{k} * g.sampleBytes, bands, g.sampleBytes, g.columns,
                          static_cast<uint8_t*>(strip.getBandDataAt(0, r, band)));
        }
    }
    return qxs::kSuccess;
}

QXStatusCode QXIRawImageReader::readBandSequential(QXISceneBuffer& strip, const StripGeometry& g) {
    const int64_t bandBytes = m_rowBytes * int64_t{getHeight()};
    const uint32_t runBytes = g.columns * g.sampleBytes;
    // Every buffer band is read from its own plane, so a band the buffer
    // holds twice is filled twice; planes the buffer lacks are never read.
    for (uint16_t band = 0; band < strip.getNumBands(); ++band) {
        const int64_t base =
            strip.getSourceBandIndex(band) * bandBytes + g.firstColumn * g.sampleBytes;
        for (uint32_t r = 0; r < g.rows; ++r) {
            const QXStatusCode status = readAt(base + (g.firstRow + r) * m_rowBytes,
                                               strip.getBandDataAt(0, r, band), runBytes);
            if (status != qxs::kSuccess) return status;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode QXIRawImageReader::readBandInterleavedByRow(QXISceneBuffer& strip,
                                                         const StripGeometry& g) {
    const uint32_t bands = getPixelProps()->getNumBands();
    const uint32_t runBytes = g.columns * g.sampleBytes;
    const int64_t columnOffset = g.firstColumn * g.sampleBytes;
    // Image bands in stored order, so a row of full-width bands reads without seeking.
    for (uint32_t r = 0; r < g.rows; ++r) {
        for (uint16_t k = 0; k < bands; ++k) {
            const int32_t first = strip.findBand(k);
            if (first < 0) continue;
            const int64_t offset = ((g.firstRow + r) * bands + k) * m_rowBytes + columnOffset;
            void* target = strip.getBandDataAt(0, r, static_cast<uint16_t>(first));
            const QXStatusCode status = readAt(offset, target, runBytes);
            if (status != qxs::kSuccess) return status;
            for (uint16_t band = static_cast<uint16_t>(first + 1); band < strip.getNumBands();
                 ++band)
                if (strip.getSourceBandIndex(band) == k)
                    std::memcpy(strip.getBandDataAt(0, r, band), target, runBytes);
        }
    }
    return qxs::kSuccess;
}
