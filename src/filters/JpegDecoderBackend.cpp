// JpegDecoderBackend.cpp - the data source logic that both JPEG back ends
// share: blocks of 64 KiB read through a stream that is open only during a
// fill, an end-of-image marker in place of missing data, and skips that
// never read what they pass over.
#include "filters/JpegDecoderBackend.h"

#include "framework/QXIOStreamInf.h"

namespace {

const uint8_t kEndOfImage[2] = {0xFF, 0xD9};

}  // namespace

void jpegInitSource(JpegStreamSource& source) noexcept {
    source.startOfFile = true;
    source.bytesRead = 0;
}

namespace {

// One block from bytesRead on, the stream open only meanwhile. False when the
// stream cannot be opened or positioned.
bool readBlock(JpegStreamSource& source, uint32_t& got) noexcept {
    got = 0;
    // A skip can pass the end of the data, where a window stream refuses to seek.
    if (source.streamLength >= 0 && source.bytesRead >= source.streamLength) return true;
    QXIOStreamInf* stream = source.stream;
    try {
        if (stream->open() != qxs::kSuccess) return false;
        if (stream->seek(source.bytesRead, QXIOSeekBegin) != qxs::kSuccess) {
            stream->close();
            return false;
        }
        got = stream->read(source.buffer.get(), JpegStreamSource::kBufferSize);
        stream->close();
    } catch (...) {
        // A caller's stream must not unwind through the decompressor.
        got = 0;
        return false;
    }
    if (got > JpegStreamSource::kBufferSize) got = 0;
    return true;
}

}  // namespace

JpegFillResult jpegFillInputBuffer(JpegStreamSource& source, const uint8_t*& next,
                                   size_t& count) noexcept {
    next = nullptr;
    count = 0;
    uint32_t got = 0;
    if (!source.stream || !source.buffer || !readBlock(source, got))
        return JpegFillResult::Unavailable;
    source.bytesRead += got;
    if (got == 0) {
        if (source.startOfFile) return JpegFillResult::EmptyInput;
        next = kEndOfImage;
        count = sizeof kEndOfImage;
        return JpegFillResult::EndOfData;
    }
    source.startOfFile = false;
    next = source.buffer.get();
    count = got;
    return JpegFillResult::Filled;
}

bool jpegSkipInputData(JpegStreamSource& source, long count, const uint8_t*& next,
                       size_t& inBuffer) noexcept {
    if (count <= 0) return true;
    const auto wanted = static_cast<unsigned long>(count);
    if (wanted <= inBuffer) {
        next += wanted;
        inBuffer -= wanted;
        return true;
    }
    // The skipped bytes are never read: the next fill starts after them.
    source.bytesRead += static_cast<int64_t>(wanted - inBuffer);
    next = nullptr;
    inBuffer = 0;
    return false;
}

QXStatusCode JpegDecoderBackend::readScanlines(uint8_t* const*, uint32_t, uint32_t& rowsRead) {
    rowsRead = 0;
    setMessage("JPEG sample size does not match the decompressor");
    return qxs::kJpegInternalError;
}

QXStatusCode JpegDecoderBackend::readScanlines(uint16_t* const*, uint32_t, uint32_t& rowsRead) {
    rowsRead = 0;
    setMessage("JPEG sample size does not match the decompressor");
    return qxs::kJpegInternalError;
}

void JpegDecoderBackend::setMessage(const char* text) noexcept {
    try {
        m_message = text ? text : "";
    } catch (...) {
        m_message.clear();
    }
}

bool jpegHintSaysRgb(int numComponents, bool isYCbCr, const int* componentIds) noexcept {
    return numComponents == 3 && isYCbCr && componentIds[0] == 0 && componentIds[1] == 1 &&
           componentIds[2] == 2;
}
