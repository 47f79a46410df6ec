// QXISceneBuffer.h - the memory a read fills: one plane per band (planar, never
// interleaved), each a grid of samples with a row stride, described by a pixel
// layout whose sample i names the image band that buffer band i holds. The
// planes are owned or the caller's; a window shares the planes of a larger
// buffer. Copy, fill, zero and byte swap work a row at a time on contiguous
// memory; merging (QXIMerge.cpp) composes a source buffer into this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/QXIMerge.h"
#include "framework/QXIPixel.h"
#include "framework/QXStatusCode.h"

class QXIRunMask;
class QXIMaskSource;
class QXIScene;

class QXISceneBuffer {
public:
    // Over caller planes (not owned) or, with null planes, owned zero-filled
    // planes of stride x rows samples. A stride of 0 means the columns.
    // Throws QXUtilException: 8 out of memory, 50003 a stride below the
    // columns, 50115 a plane size that does not fit size_t.
    QXISceneBuffer(const QXIPixel& layout, uint32_t columns, uint32_t rows,
                   void* const* planes = nullptr, uint32_t rowStride = 0);
    // A window at (windowColumn, windowRow) of columns x rows over caller planes
    // of totalColumns x totalRows samples; throws QXUtilException(50027) when
    // the window reaches outside them.
    QXISceneBuffer(const QXIPixel& layout, uint32_t totalColumns, uint32_t totalRows,
                   uint32_t windowColumn, uint32_t windowRow, uint32_t columns, uint32_t rows,
                   void* const* planes);
    // A window over another buffer's planes (not owned); throws
    // QXUtilException(50027) when it reaches outside that buffer.
    QXISceneBuffer(QXISceneBuffer& other, uint32_t column, uint32_t row, uint32_t columns,
                   uint32_t rows);
    QXISceneBuffer(const QXISceneBuffer&) = delete;
    QXISceneBuffer& operator=(const QXISceneBuffer&) = delete;
    ~QXISceneBuffer();

    // 0 when a window of columns x rows at (column, row) lies inside a grid of
    // totalColumns x totalRows, else 50027.
    static QXStatusCode checkWindow(uint32_t totalColumns, uint32_t totalRows, uint32_t column,
                                    uint32_t row, uint32_t columns, uint32_t rows);
    // stride x rows x bytes in size_t: 50115 when it does not fit, else 0.
    static QXStatusCode computePlaneBytes(uint32_t rowStride, uint32_t rows, uint32_t bytesPerSample,
                                          size_t& bytes);

    uint16_t getNumBands() const { return bandCount_; }
    uint32_t getNumColumns() const { return columns_; }
    uint32_t getNumRows() const { return rows_; }
    uint32_t getRowStride() const { return stride_; }
    const QXIPixel& getPixelProps() const { return layout_; }
    // columns x rows, in 64 bits so that no product wraps.
    uint64_t getNumPixels() const { return uint64_t{columns_} * rows_; }
    uint16_t getSourceBandIndex(uint16_t band) const { return layout_.getSample(band).getBandIndex(); }
    // The first buffer band that holds the image band, or -1.
    int32_t findBand(uint16_t imageBand) const;
    void* getBandData(uint16_t band) const { return planes_[band]; }
    void* getBandDataAt(uint32_t column, uint32_t row, uint16_t band) const;
    uint32_t getBandBytesPerSample(uint16_t band) const { return layout_.getSample(band).getNumBytes(); }

    // Copies the overlapping columns x rows of a source band, through the run
    // mask when given. 50003 for a band outside either buffer, 50021 when the
    // two bands' samples differ in width.
    QXStatusCode copyBand(uint16_t band, const QXISceneBuffer& source, uint16_t sourceBand,
                          const QXIRunMask* mask);
    QXStatusCode copyBandFrom(uint16_t band, const QXISceneBuffer& source, uint16_t sourceBand) {
        return copyBand(band, source, sourceBand, nullptr);
    }
    void zeroBand(uint16_t band);
    void zero();
    // Every sample of the band to the pixel's value for the image band that it
    // holds; a band outside the buffer or an image band outside the pixel
    // writes nothing.
    void fillBand(const QXIPixel& pixel, uint16_t band);
    // 50018 or 50016 when the pixel does not provide the buffer's bands.
    QXStatusCode fill(const QXIPixel& pixel);
    // Reverses the bytes of every 2-, 4- and 8-byte sample.
    void byteSwap();

    // Merging of a source buffer into this one (QXIMerge.cpp).
    QXStatusCode merge(QXIMergeMode mode, const QXISceneBuffer& source, const QXIPixel* sourceNoData,
                       const QXIPixel* targetNoData, double magnification, double tolerance,
                       bool blend);
    QXStatusCode mergeWithMask(QXIMergeMode mode, const QXISceneBuffer& source,
                               const QXIPixel* sourceNoData, const QXIPixel* targetNoData,
                               QXIMaskSource* maskSource, const QXIScene& scene, double tolerance,
                               bool blend);
    static QXStatusCode buildMergeMask(QXIMergeMode mode, double magnification, double tolerance,
                                       bool blend, const QXISceneBuffer& target,
                                       const QXIPixel* targetNoData, const QXISceneBuffer& source,
                                       const QXIPixel* sourceNoData, QXIRunMask& mask);
    QXStatusCode mergeThroughMask(const QXIRunMask* mask, const QXISceneBuffer& source, bool blend);

private:
    void initPlanes(void* const* planes);

    uint16_t bandCount_ = 0;
    QXIPixel layout_;
    uint32_t columns_ = 0;
    uint32_t rows_ = 0;
    uint32_t stride_ = 0;
    std::unique_ptr<unsigned char*[]> planes_;
    std::unique_ptr<std::unique_ptr<unsigned char[]>[]> ownedPlanes_;
    bool ownsPlanes_ = false;
};
