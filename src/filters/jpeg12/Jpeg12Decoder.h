// Jpeg12Decoder.h - a compact decoder for 12-bit sequential-DCT JPEG data
// (baseline-extended Huffman coding, restart intervals, 1 to 4 components,
// any integral sampling factors). It is driven through the same steps as the
// classic 8-bit decompressor - read header, start, read scanlines, abort,
// destroy - over a byte source of the caller with fill/skip/resync
// operations, so one image reader can be written over both back ends.
// Failures never jump or throw out of it: every step answers a result and
// the message text of the failure stays available. Warnings are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Jpeg12Decoder;

inline constexpr int kJpeg12MaxSample = 4095;
inline constexpr int kJpeg12CenterSample = 2048;
inline constexpr int kJpeg12MaxComponents = 4;
inline constexpr uint32_t kJpeg12MaxDimension = 65500;

// Same numbering as the colour spaces of the classic decompressor interface.
enum class Jpeg12ColorSpace : int { Unknown = 0, Grayscale = 1, RGB = 2, YCbCr = 3, CMYK = 4, YCCK = 5 };

enum class Jpeg12Result : int {
    Ok = 0,
    Suspended = 1,   // the source answered false without a failure of its own
    Failed = 2,      // see errorMessage(); only abort() or destruction may follow
    TablesOnly = 3,  // readHeader(false) met EOI before any image
};

// The byte source. The decoder consumes nextInputByte/bytesInBuffer and calls
// the operations; fillInputBuffer answers false to suspend, or calls
// Jpeg12Decoder::failFromSource first to fail, or warnFromSource to warn.
struct Jpeg12Source {
    const uint8_t* nextInputByte = nullptr;
    size_t bytesInBuffer = 0;
    void (*initSource)(Jpeg12Decoder& dec) = nullptr;
    bool (*fillInputBuffer)(Jpeg12Decoder& dec) = nullptr;
    void (*skipInputData)(Jpeg12Decoder& dec, long count) = nullptr;
    bool (*resyncToRestart)(Jpeg12Decoder& dec, int desired) = nullptr;
    void (*termSource)(Jpeg12Decoder& dec) = nullptr;
    void* clientData = nullptr;
};

// The standard resynchronisation after a missing or unexpected RSTn marker;
// install it as Jpeg12Source::resyncToRestart.
bool jpeg12ResyncToRestart(Jpeg12Decoder& dec, int desired);

struct Jpeg12ComponentInfo {
    int componentId = 0;
    int hSampFactor = 1;
    int vSampFactor = 1;
    int quantTableNo = 0;
};

class Jpeg12Decoder {
public:
    // Message texts a source uses for the two standard end-of-data cases.
    static constexpr const char* kMsgInputEmpty = "Empty input file";
    static constexpr const char* kMsgPrematureEnd = "Premature end of JPEG file";

    static std::unique_ptr<Jpeg12Decoder> create() noexcept;
    ~Jpeg12Decoder();
    Jpeg12Decoder(const Jpeg12Decoder&) = delete;
    Jpeg12Decoder& operator=(const Jpeg12Decoder&) = delete;

    // The source stays owned by the caller and must outlive its use.
    void setSource(Jpeg12Source* source) noexcept;
    Jpeg12Source* source() const noexcept;

    Jpeg12Result readHeader(bool requireImage) noexcept;
    Jpeg12Result startDecompress() noexcept;
    // Writes up to maxLines rows of imageWidth() x outputComponents()
    // interleaved samples (0..4095); linesRead may be fewer.
    Jpeg12Result readScanlines(uint16_t* const* rows, uint32_t maxLines, uint32_t& linesRead) noexcept;
    // Back to the state before readHeader; the source is kept. Clears a failure.
    void abortDecompress() noexcept;

    // Header fields, valid after readHeader.
    uint32_t imageWidth() const noexcept;
    uint32_t imageHeight() const noexcept;
    int numComponents() const noexcept;
    int dataPrecision() const noexcept;
    const Jpeg12ComponentInfo& componentInfo(int index) const noexcept;
    unsigned restartInterval() const noexcept;
    bool sawJFIFMarker() const noexcept;
    bool sawAdobeMarker() const noexcept;
    int adobeTransform() const noexcept;
    // The stored colour space and the wanted output, both settable before start.
    Jpeg12ColorSpace jpegColorSpace() const noexcept;
    void setJpegColorSpace(Jpeg12ColorSpace cs) noexcept;
    Jpeg12ColorSpace outColorSpace() const noexcept;
    void setOutColorSpace(Jpeg12ColorSpace cs) noexcept;

    // Output fields, valid after startDecompress.
    int outputComponents() const noexcept;
    int recOutbufHeight() const noexcept;
    uint32_t outputScanline() const noexcept;

    // Ceiling on the decoder's own buffers (bytes); larger images are refused.
    void setMaxMemory(uint64_t bytes) noexcept;

    long numWarnings() const noexcept;
    const std::string& lastWarning() const noexcept;
    const std::string& errorMessage() const noexcept;

    // For the source's operations.
    void failFromSource(const char* message) noexcept;
    void warnFromSource(const char* message) noexcept;

    struct Impl;

private:
    friend bool jpeg12ResyncToRestart(Jpeg12Decoder& dec, int desired);
    Jpeg12Decoder();
    std::unique_ptr<Impl> impl_;
};
