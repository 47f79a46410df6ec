// JpegImageReader.cpp - opening with the 8-bit back end and the fallback to
// the 12-bit one, the image description, and strip decoding written once over
// both back ends: rows are decoded in order, those above the strip dropped,
// and each component of the strip's columns copied into its band.
#include "filters/JpegImageReader.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "framework/QXIMetadataEditor.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXStatusGuard.h"
#include "framework/StatusData.h"

namespace {

// Largest scanline block a strip allocates (rows x width x components x
// sample size); far above what any valid header asks for.
constexpr uint64_t kMaxScanlineBlockBytes = uint64_t{64} << 20;

// Component `component` of columns [first, first + count) of an interleaved
// scanline, inverted against maxValue when asked.
template <class Sample>
void copyComponent(const Sample* scanline, int components, int component, uint32_t first,
                   uint32_t count, bool invert, uint32_t maxValue, Sample* out) {
    const Sample* in = scanline + size_t{first} * components + component;
    if (invert) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = static_cast<Sample>(maxValue - in[size_t{i} * components]);
    } else if (components == 1) {
        std::copy(in, in + count, out);
    } else {
        for (uint32_t i = 0; i < count; ++i) out[i] = in[size_t{i} * components];
    }
}

// All N components of columns [first, first + count) into N band rows in
// one pass over the scanline.
template <class Sample, int N>
void splitComponents(const Sample* scanline, uint32_t first, uint32_t count, Sample* const* out) {
    const Sample* __restrict in = scanline + size_t{first} * N;
    // Local pointers: byte stores could otherwise alias the pointer array.
    Sample* __restrict o0 = out[0];
    Sample* __restrict o1 = out[1];
    Sample* __restrict o2 = out[2];
    Sample* __restrict o3 = N == 4 ? out[3] : nullptr;
    for (uint32_t i = 0; i < count; ++i, in += N) {
        o0[i] = in[0];
        o1[i] = in[1];
        o2[i] = in[2];
        if constexpr (N == 4) o3[i] = in[3];
    }
}

// True when buffer band i holds component i for every component, the layout
// the read protocol gives this reader.
bool holdsComponentsInOrder(const QXISceneBuffer& strip, int components) {
    if (strip.getNumBands() != components) return false;
    for (uint16_t band = 0; band < strip.getNumBands(); ++band)
        if (strip.getSourceBandIndex(band) != band) return false;
    return true;
}

}  // namespace

JpegImageReader::JpegImageReader() : QXIGeoImageReader(false) {}

JpegImageReader::~JpegImageReader() {
    closeDecompressor();
    if (m_ownsStream && m_stream) closeAndDeleteStream(m_stream);
}

JpegImageReader* JpegImageReader::create() { return new (std::nothrow) JpegImageReader(); }

const char* JpegImageReader::getSourceName() const {
    return m_stream ? m_stream->getURI() : nullptr;
}

QXStatusCode JpegImageReader::reportFailure(const std::string& message) const {
    pushStatusDataString(qxs::kJpegInternalError, message.c_str());
    return qxs::kJpegInternalError;
}

void JpegImageReader::reportBothFailures(const std::string& eightBitMessage, int eightBitPrecision) const {
    const std::string twelveBitMessage = m_decompressor ? m_decompressor->message() : std::string();
    int precision = m_decompressor ? m_decompressor->framePrecision() : 0;
    if (precision == 0) precision = eightBitPrecision;
    // Both texts stay as detail; on top the reason of the decoder built for
    // the data's own precision (the other one only names the precision).
    // Without an 8-bit text (the library opened the data, the reader did not
    // take it) the 12-bit one stays on top.
    if (precision == 8 && !eightBitMessage.empty()) {
        reportFailure(twelveBitMessage);
        reportFailure(eightBitMessage);
        return;
    }
    if (!eightBitMessage.empty()) reportFailure(eightBitMessage);
    reportFailure(twelveBitMessage);
}

QXStatusCode JpegImageReader::initialize(QXIOStreamInf* stream, bool ownsStream) {
    if (!stream) return qxs::kBadParameter;
    QXStatusCode status = QXIGeoImageReader::initialize(false);
    if (status != qxs::kSuccess) return status;
    if (const char* uri = stream->getURI(); uri && *uri) {
        status = QXIMetadataEditor(getMetadataForEdit()).setInputName(uri);
        if (status != qxs::kSuccess) return status;
    }
    m_streamLength = getStreamSize(stream);
    m_stream = stream;
    m_ownsStream = ownsStream;
    // The caller's stream may throw anything while the header is read.
    return guardStatus([&] { return open(); });
}

QXStatusCode JpegImageReader::open() {
    // The data source opens and closes the stream around every fill.
    m_stream->close();
    m_source.stream = m_stream;
    m_source.streamLength = m_streamLength;
    if (!m_source.buffer) {
        m_source.buffer.reset(new (std::nothrow) uint8_t[JpegStreamSource::kBufferSize]);
        if (!m_source.buffer) return qxs::kOutOfMemory;
    }

    m_use8Bit = true;
    QXStatusCode status = openDecompressor(true);
    if (status != qxs::kSuccess) {
        // 12-bit data are refused by the 8-bit library; try the 12-bit decoder.
        const std::string eightBitMessage =
            m_decompressor ? m_decompressor->message() : std::string();
        const int eightBitPrecision = m_decompressor ? m_decompressor->framePrecision() : 0;
        closeDecompressor();
        m_use8Bit = false;
        status = openDecompressor(false);
        if (status != qxs::kSuccess) {
            if (status == qxs::kJpegInternalError)
                reportBothFailures(eightBitMessage, eightBitPrecision);
            closeDecompressor();
            return status;
        }
    }

    setSelective(false);
    status = setImplicitGeoCoord(*this);
    if (status != qxs::kSuccess) return status;
    status = QXIOverrideBackgroundPixelData::setBackgroundPixel(nullptr);
    if (status != qxs::kSuccess) return status;
    status = QXIOverrideBackgroundPixelData::setNoDataPixel(nullptr);
    if (status != qxs::kSuccess) return status;
    QXIMetadataEditor editor(getMetadataForEdit());
    status = editor.setInputFormat("JPEG");
    if (status != qxs::kSuccess) return status;
    return editor.setInputFileSize(static_cast<double>(m_streamLength));
}

QXStatusCode JpegImageReader::openDecompressor(bool eightBit) {
    m_decompressor = eightBit ? createJpeg8Backend(m_source) : createJpeg12Backend(m_source);
    if (!m_decompressor) return qxs::kOutOfMemory;
    JpegDecoderBackend& d = *m_decompressor;
    QXStatusCode status = d.open(m_rgbHint);
    if (status != qxs::kSuccess) return status;

    status = setDimensions(d.width(), d.height());
    if (status != qxs::kSuccess) return status;
    QXIColorSpace space;
    switch (d.numComponents()) {
        case 1:
            space = QXI_COLORSPACE_GRAYSCALE;
            break;
        case 3:
            space = QXI_COLORSPACE_RGB;
            break;
        case 4:
            space = QXI_COLORSPACE_CMYK;
            break;
        default:
            return qxs::kJpegUnknownColorSpace;
    }
    const uint64_t blockBytes = uint64_t{d.width()} * static_cast<uint64_t>(d.numComponents()) *
                                static_cast<uint64_t>(std::max(d.recOutbufHeight(), 1)) *
                                d.sampleBytes();
    if (d.recOutbufHeight() < 1 || blockBytes > kMaxScanlineBlockBytes) return qxs::kOutOfMemory;
    status = setPixelProps(QXIPixel(space, static_cast<uint16_t>(d.numComponents()),
                                    eightBit ? QXI_DATATYPE_UINT8 : QXI_DATATYPE_UINT16));
    if (status != qxs::kSuccess) return status;
    return setStripHeight(d.recOutbufHeight());
}

void JpegImageReader::closeDecompressor() {
    if (m_decompressor) m_decompressor->close();
    m_decompressor.reset();
}

QXStatusCode JpegImageReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (!m_decompressor) return qxs::kBadContext;
    // After a library failure the decompressor is gone for good.
    if (!m_decompressor->isOpen()) return reportFailure(m_decompressor->message());
    return m_use8Bit ? readRows<uint8_t>(strip, stripScene) : readRows<uint16_t>(strip, stripScene);
}

template <class Sample>
QXStatusCode JpegImageReader::readRows(QXISceneBuffer& strip, const QXIScene& stripScene) {
    JpegDecoderBackend& d = *m_decompressor;
    const int64_t firstRow = stripScene.getFirstRow();
    const int64_t endRow = int64_t{stripScene.getLastRow()} + 1;
    // Columns follow the same rounding as rows: a fractional scene such as
    // (31.4, 13.6) covers columns 31..44, one more than its truncated width.
    const int64_t firstColumn = stripScene.getFirstColumn();
    const int64_t columns = stripScene.getColumnCount();
    if (firstRow >= endRow) return qxs::kSuccess;

    // The strip must lie in the image and fit the buffer, which holds one
    // band per component.
    const int components = d.numComponents();
    if (firstRow < 0 || endRow > int64_t{getHeight()} || firstColumn < 0 || columns < 0 ||
        firstColumn + columns > int64_t{getWidth()})
        return qxs::kSceneOutOfRange;
    if (uint64_t(endRow - firstRow) > strip.getNumRows() ||
        uint64_t(columns) > strip.getNumColumns())
        return qxs::kSceneBufferSizeMismatch;
    for (uint16_t band = 0; band < strip.getNumBands(); ++band) {
        if (strip.getSourceBandIndex(band) >= components) return qxs::kBandCountMismatch;
        if (strip.getBandBytesPerSample(band) != sizeof(Sample))
            return qxs::kDataTypeMismatchImpedance;
    }

    if (!d.isStarted() || firstRow < int64_t{d.outputScanline()}) {
        ++m_restarts;
        const QXStatusCode status = d.restart(m_rgbHint);
        if (status != qxs::kSuccess) return reportFailure(d.message());
    }

    const uint32_t blockRows = static_cast<uint32_t>(std::max(d.recOutbufHeight(), 1));
    const size_t rowSamples = size_t{d.width()} * static_cast<size_t>(components);
    if (uint64_t{blockRows} * rowSamples * sizeof(Sample) > kMaxScanlineBlockBytes)
        return qxs::kOutOfMemory;
    // The block and the row tables are kept across strips: a strip of one
    // row then allocates nothing.
    auto& [block, rowPointers] = scanlineBlock<Sample>();
    try {
        block.resize(size_t{blockRows} * rowSamples);
        rowPointers.resize(blockRows);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    for (uint32_t i = 0; i < blockRows; ++i) rowPointers[i] = block.data() + size_t{i} * rowSamples;

    const auto stripRows = static_cast<uint32_t>(endRow - firstRow);
    JpegBandRowTable& table = m_rowTable;
    table.build(strip, stripRows);
    const bool invert = components == 4 && d.sawAdobeMarker();
    const bool inOrder = !invert && holdsComponentsInOrder(strip, components);
    Sample* outRows[4] = {};

    while (int64_t{d.outputScanline()} < endRow) {
        const int64_t r0 = d.outputScanline();
        const auto wanted = static_cast<uint32_t>(std::min<int64_t>(blockRows, endRow - r0));
        uint32_t got = 0;
        if (d.readScanlines(rowPointers.data(), wanted, got) != qxs::kSuccess)
            return reportFailure(d.message());
        // No rows means the stream could not supply data: asking again
        // would never end.
        if (got == 0) return qxs::kFileRead;
        got = std::min(got, wanted);
        for (uint32_t i = 0; i < got; ++i) {
            const int64_t row = r0 + i;
            if (row < firstRow) continue;
            const auto out = static_cast<uint32_t>(row - firstRow);
            if (inOrder && (components == 3 || components == 4)) {
                for (int c = 0; c < components; ++c)
                    outRows[c] = table.row<Sample>(static_cast<uint16_t>(c), out);
                if (components == 3)
                    splitComponents<Sample, 3>(rowPointers[i], static_cast<uint32_t>(firstColumn),
                                               static_cast<uint32_t>(columns), outRows);
                else
                    splitComponents<Sample, 4>(rowPointers[i], static_cast<uint32_t>(firstColumn),
                                               static_cast<uint32_t>(columns), outRows);
                continue;
            }
            for (uint16_t band = 0; band < strip.getNumBands(); ++band)
                copyComponent<Sample>(rowPointers[i], components, strip.getSourceBandIndex(band),
                                      static_cast<uint32_t>(firstColumn),
                                      static_cast<uint32_t>(columns), invert, d.maxSampleValue(),
                                      table.row<Sample>(band, out));
        }
    }
    return qxs::kSuccess;
}

void JpegBandRowTable::build(QXISceneBuffer& strip, uint32_t rows) {
    try {
        m_rows.resize(strip.getNumBands());
        for (uint16_t band = 0; band < strip.getNumBands(); ++band) {
            m_rows[band].resize(rows);
            for (uint32_t r = 0; r < rows; ++r) m_rows[band][r] = strip.getBandDataAt(0, r, band);
        }
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kAllocationFailed);
    }
}
