// JpegDecoderBackend.h - what the JPEG image reader needs of a decompressor,
// so that its logic is written once over the 8-bit and the 12-bit back ends:
// open (create, read the header, apply the RGB hint, start), restart from the
// first byte, read scanlines, close. Beside it the data source state both back
// ends share (JpegStreamSource) and its fill and skip logic over a
// QXIOStreamInf that is opened and closed around every fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/QXStatusCode.h"

class QXIOStreamInf;

// The data source's own state: the stream, a block buffer, and where the
// next fill reads. The count is 64-bit so that data of 2 GiB and more reads.
struct JpegStreamSource {
    static constexpr uint32_t kBufferSize = 65536;

    QXIOStreamInf* stream = nullptr;
    // The data's length when known (else -1): fills at or past it read nothing.
    int64_t streamLength = -1;
    std::unique_ptr<uint8_t[]> buffer;
    bool startOfFile = true;
    int64_t bytesRead = 0;
};

// What a fill brought.
enum class JpegFillResult {
    Filled,       // count bytes of data in the buffer
    EndOfData,    // nothing more: an end-of-image marker stands in the buffer
    EmptyInput,   // nothing at all was read since the source was started
    Unavailable,  // the stream could not be opened or positioned
};

// The library starts reading a data stream.
void jpegInitSource(JpegStreamSource& source) noexcept;
// Opens the stream, seeks to bytesRead, reads up to one block, closes it.
// next/count describe the buffer's content (also for EndOfData).
JpegFillResult jpegFillInputBuffer(JpegStreamSource& source, const uint8_t*& next,
                                   size_t& count) noexcept;
// Skips count bytes of which inBuffer are in the buffer: within the buffer
// the pointer moves (true); beyond it the rest is added to bytesRead and the
// caller must fill (false).
bool jpegSkipInputData(JpegStreamSource& source, long count, const uint8_t*& next,
                       size_t& inBuffer) noexcept;

// One decompressor, 8-bit or 12-bit. Steps answer a status; a 7252 leaves
// the library's text in message(), and a library failure releases the
// decompressor, after which isOpen() is false.
class JpegDecoderBackend {
public:
    // Memory a decompressor may take for whole-image buffers (multi-scan data).
    static constexpr uint64_t kMaxDecoderMemory = uint64_t{1} << 30;

    virtual ~JpegDecoderBackend() = default;

    // Creates the decompressor over the source, reads the header (image
    // required), applies the RGB hint and starts decompression.
    // 0; 8 when the decompressor cannot be made; 7252 with message().
    virtual QXStatusCode open(bool rgbHint) = 0;
    // Back to row 0 from the first byte of the data, hint applied again.
    virtual QXStatusCode restart(bool rgbHint) = 0;
    // Up to maxRows interleaved scanlines of width x components samples,
    // through the overload of the back end's sample type (the other answers
    // 7252); rowsRead 0 means the source could not supply data.
    virtual QXStatusCode readScanlines(uint8_t* const* rows, uint32_t maxRows, uint32_t& rowsRead);
    virtual QXStatusCode readScanlines(uint16_t* const* rows, uint32_t maxRows, uint32_t& rowsRead);
    // Destroys the decompressor (once; later calls do nothing).
    virtual void close() noexcept = 0;
    // False after close or after a library failure destroyed the decompressor.
    virtual bool isOpen() const noexcept = 0;
    // Decompression started: rows can be read.
    virtual bool isStarted() const noexcept = 0;

    virtual uint32_t width() const noexcept = 0;
    virtual uint32_t height() const noexcept = 0;
    virtual int numComponents() const noexcept = 0;
    virtual int recOutbufHeight() const noexcept = 0;
    virtual uint32_t outputScanline() const noexcept = 0;
    virtual bool sawAdobeMarker() const noexcept = 0;
    virtual uint32_t sampleBytes() const noexcept = 0;
    virtual uint32_t maxSampleValue() const noexcept = 0;

    const std::string& message() const noexcept { return m_message; }
    // The sample precision of the data's frame header (SOF) as far as the
    // decoder read it, kept after a failure; 0 when it read none.
    int framePrecision() const noexcept { return m_framePrecision; }

protected:
    // Keeps the failure text (truncated on no memory, never throws).
    void setMessage(const char* text) noexcept;
    void setFramePrecision(int bits) noexcept { m_framePrecision = bits; }

private:
    std::string m_message;
    int m_framePrecision = 0;
};

// The back ends; null when they cannot be allocated.
std::unique_ptr<JpegDecoderBackend> createJpeg8Backend(JpegStreamSource& source);
std::unique_ptr<JpegDecoderBackend> createJpeg12Backend(JpegStreamSource& source);

// The RGB hint's rule: three YCbCr components with ids 0, 1, 2 are stored RGB.
bool jpegHintSaysRgb(int numComponents, bool isYCbCr, const int* componentIds) noexcept;
