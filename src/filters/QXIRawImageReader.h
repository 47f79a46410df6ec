// QXIRawImageReader.h - a reader of uncompressed samples in a byte stream:
// rows of a known width, height and pixel layout, stored pixel interleaved,
// band sequential or band interleaved by row, optionally in the opposite byte
// order. Initialisation checks that the stream holds exactly the bytes the
// layout needs; every strip opens the stream, reads only the bytes of the
// strip's columns and bands, and closes it again.
#pragma once

#include <cstdint>

#include "framework/QXIImageReader.h"

class QXIOStreamInf;

enum QXIRawLayout : int32_t {
    QXIRawPixelInterleaved = 1,    // every band of pixel 0, then of pixel 1, ...
    QXIRawBandSequential = 2,      // all rows of band 0, then all rows of band 1, ...
    QXIRawBandInterleavedRow = 3,  // row 0 of every band, then row 1 of every band, ...
};

class QXIRawImageReader : public QXIGeoImageReader {
public:
    // A new reader holding one reference (world-file use on, no stream,
    // layout 1, byte order 1), or null.
    static QXIRawImageReader* create();

    void setOwnsStream(bool ownsStream) { m_ownsStream = ownsStream; }
    void setLayout(QXIRawLayout layout) { m_layout = layout; }
    // 1 and 2: samples as stored; any other code: bytes of each sample reversed.
    void setByteOrder(int32_t byteOrder) { m_byteOrder = byteOrder; }

    // The data run from the stream's position to its end; the stream is
    // closed afterwards. 50025 when a non-empty remainder differs from
    // width x height x the layout's bytes per pixel; 1 for an unknown layout.
    QXStatusCode initialize(QXIOStreamInf* stream, const QXIPixel& pixelProps, uint32_t width,
                            uint32_t height, bool useWorldFile);

    QXStatusCode beginDecode(const QXIPixel&, const QXIScene&) override { return qxs::kSuccess; }
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override { return qxs::kSuccess; }
    const char* getSourceName() const override;

    int64_t getDataLength() const { return m_dataLength; }
    int64_t getRowBytes() const { return m_rowBytes; }

protected:
    QXIRawImageReader();
    ~QXIRawImageReader() override;

private:
    // The strip's columns and rows and the stored sample width.
    struct StripGeometry {
        int64_t firstColumn;
        int64_t firstRow;
        uint32_t columns;
        uint32_t rows;
        uint32_t sampleBytes;
    };

    QXStatusCode readStrip(QXISceneBuffer& strip, const StripGeometry& g);
    QXStatusCode readPixelInterleaved(QXISceneBuffer& strip, const StripGeometry& g);
    QXStatusCode readBandSequential(QXISceneBuffer& strip, const StripGeometry& g);
    QXStatusCode readBandInterleavedByRow(QXISceneBuffer& strip, const StripGeometry& g);
    // Seeks (only when needed) to the data offset and reads count bytes.
    QXStatusCode readAt(int64_t offset, void* buffer, uint32_t count);
    // The status of a short read: the stream's error, or 50006 when it has none.
    QXStatusCode shortReadStatus();

    QXIOStreamInf* m_stream = nullptr;
    bool m_ownsStream = false;
    int64_t m_dataStart = 0;
    int64_t m_dataLength = 0;
    int64_t m_rowBytes = 0;
    QXIRawLayout m_layout = QXIRawPixelInterleaved;
    int32_t m_byteOrder = 1;
    int64_t m_position = -1;  // the stream's data offset while a strip is read
};
