// Jpeg12Backend.cpp - the 12-bit back end over the library's own 12-bit
// sequential decoder, driven through the same steps as the 8-bit library and
// fed by the same data source logic. The decoder reports failures as results
// with a message, so nothing here jumps.
#include <new>

#include "filters/JpegDecoderBackend.h"
#include "filters/jpeg12/Jpeg12Decoder.h"

namespace {

class Jpeg12Backend final : public JpegDecoderBackend {
public:
    explicit Jpeg12Backend(JpegStreamSource& state) : m_state(state) {
        m_source.initSource = &initSource;
        m_source.fillInputBuffer = &fillInputBuffer;
        m_source.skipInputData = &skipInputData;
        m_source.resyncToRestart = &jpeg12ResyncToRestart;
        m_source.termSource = &termSource;
        m_source.clientData = this;
    }
    ~Jpeg12Backend() override { close(); }

    QXStatusCode open(bool rgbHint) override {
        close();
        m_decoder = Jpeg12Decoder::create();
        if (!m_decoder) return qxs::kOutOfMemory;
        m_decoder->setMaxMemory(kMaxDecoderMemory);
        m_decoder->setSource(&m_source);
        return start(rgbHint);
    }

    QXStatusCode restart(bool rgbHint) override {
        if (!m_decoder) return notReady();
        m_started = false;
        m_decoder->abortDecompress();
        m_source.bytesInBuffer = 0;
        m_source.nextInputByte = nullptr;
        return start(rgbHint);
    }

    using JpegDecoderBackend::readScanlines;
    QXStatusCode readScanlines(uint16_t* const* rows, uint32_t maxRows,
                               uint32_t& rowsRead) override {
        rowsRead = 0;
        if (!isStarted()) return notReady();
        const Jpeg12Result result = m_decoder->readScanlines(rows, maxRows, rowsRead);
        if (result == Jpeg12Result::Failed) return decoderFailure();
        if (result != Jpeg12Result::Ok) rowsRead = 0;
        return qxs::kSuccess;
    }

    void close() noexcept override {
        m_started = false;
        m_decoder.reset();
    }

    bool isOpen() const noexcept override { return m_decoder != nullptr; }
    bool isStarted() const noexcept override { return m_decoder && m_started; }
    uint32_t width() const noexcept override { return m_decoder ? m_decoder->imageWidth() : 0; }
    uint32_t height() const noexcept override { return m_decoder ? m_decoder->imageHeight() : 0; }
    int numComponents() const noexcept override {
        return m_decoder ? m_decoder->numComponents() : 0;
    }
    int recOutbufHeight() const noexcept override {
        return m_decoder ? m_decoder->recOutbufHeight() : 1;
    }
    uint32_t outputScanline() const noexcept override {
        return m_decoder ? m_decoder->outputScanline() : 0;
    }
    bool sawAdobeMarker() const noexcept override {
        return m_decoder && m_decoder->sawAdobeMarker();
    }
    uint32_t sampleBytes() const noexcept override { return 2; }
    uint32_t maxSampleValue() const noexcept override { return kJpeg12MaxSample; }

private:
    static Jpeg12Backend& of(Jpeg12Decoder& decoder) {
        return *static_cast<Jpeg12Backend*>(decoder.source()->clientData);
    }

    static void initSource(Jpeg12Decoder& decoder) { jpegInitSource(of(decoder).m_state); }

    static bool fillInputBuffer(Jpeg12Decoder& decoder) {
        Jpeg12Backend& self = of(decoder);
        const uint8_t* next = nullptr;
        size_t count = 0;
        switch (jpegFillInputBuffer(self.m_state, next, count)) {
            case JpegFillResult::Unavailable:
                return false;
            case JpegFillResult::EmptyInput:
                decoder.failFromSource(Jpeg12Decoder::kMsgInputEmpty);
                return false;
            case JpegFillResult::EndOfData:
                decoder.warnFromSource(Jpeg12Decoder::kMsgPrematureEnd);
                break;
            case JpegFillResult::Filled:
                break;
        }
        self.m_source.nextInputByte = next;
        self.m_source.bytesInBuffer = count;
        return true;
    }

    static void skipInputData(Jpeg12Decoder& decoder, long count) {
        Jpeg12Backend& self = of(decoder);
        if (!jpegSkipInputData(self.m_state, count, self.m_source.nextInputByte,
                               self.m_source.bytesInBuffer))
            fillInputBuffer(decoder);
    }

    static void termSource(Jpeg12Decoder&) {}

    QXStatusCode start(bool rgbHint) {
        m_started = false;
        Jpeg12Result result = m_decoder->readHeader(true);
        if (result == Jpeg12Result::Ok) {
            if (rgbHint) applyRgbHint();
            result = m_decoder->startDecompress();
        }
        setFramePrecision(m_decoder->dataPrecision());
        if (result == Jpeg12Result::Failed) return decoderFailure();
        if (result != Jpeg12Result::Ok) {
            setMessage("JPEG data could not be read from the stream");
            return qxs::kJpegInternalError;
        }
        m_started = true;
        return qxs::kSuccess;
    }

    void applyRgbHint() {
        if (m_decoder->numComponents() != 3) return;
        const int ids[3] = {m_decoder->componentInfo(0).componentId,
                            m_decoder->componentInfo(1).componentId,
                            m_decoder->componentInfo(2).componentId};
        if (jpegHintSaysRgb(3, m_decoder->jpegColorSpace() == Jpeg12ColorSpace::YCbCr, ids))
            m_decoder->setJpegColorSpace(Jpeg12ColorSpace::RGB);
    }

    // Keeps the decoder's text and releases the decoder, as the 8-bit back
    // end releases its decompressor.
    QXStatusCode decoderFailure() {
        setMessage(m_decoder->errorMessage().c_str());
        close();
        return qxs::kJpegInternalError;
    }

    QXStatusCode notReady() {
        setMessage("JPEG decompressor not ready");
        return qxs::kJpegInternalError;
    }

    JpegStreamSource& m_state;
    Jpeg12Source m_source;
    std::unique_ptr<Jpeg12Decoder> m_decoder;
    bool m_started = false;
};

}  // namespace

std::unique_ptr<JpegDecoderBackend> createJpeg12Backend(JpegStreamSource& source) {
    return std::unique_ptr<JpegDecoderBackend>(new (std::nothrow) Jpeg12Backend(source));
}
