// JpegImageReader.h - an image reader over JPEG data in a stream, at
// magnification 1 with a pixel-grid position. The data are decoded by the
// 8-bit back end when it can, otherwise by the 12-bit one (uint16 samples
// 0..4095); rows come strictly in decoding order, so a strip above the
// current row restarts decoding from the first byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/JpegDecoderBackend.h"
#include "framework/QXIImageReader.h"

class QXIOStreamInf;
class QXISceneBuffer;

// For each band of a strip buffer, the address of each of its rows.
class JpegBandRowTable {
public:
    // Throws QXUtilException(50008) when the tables cannot be allocated.
    void build(QXISceneBuffer& strip, uint32_t rows);
    template <class Sample>
    Sample* row(uint16_t band, uint32_t r) const {
        return static_cast<Sample*>(m_rows[band][r]);
    }

private:
    std::vector<std::vector<void*>> m_rows;
};

class JpegImageReader : public QXIGeoImageReader {
public:
    // A new reader with one reference, or null.
    static JpegImageReader* create();

    // Three YCbCr components with ids 0, 1, 2 are taken as stored RGB. It
    // cannot be cleared; set it before initialize.
    void setRGBHint() { m_rgbHint = true; }

    // Reads the header and starts decoding; the stream is closed afterwards
    // and opened only around each block read. 3 for a null stream, 7252 with
    // the decoder's message as status detail (when both refuse the data, the
    // message of the one built for the data's precision), 7251 for a
    // component count other than 1, 3 or 4, 8 out of memory.
    QXStatusCode initialize(QXIOStreamInf* stream, bool ownsStream);

    QXStatusCode beginDecode(const QXIPixel&, const QXIScene&) override { return qxs::kSuccess; }
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override { return qxs::kSuccess; }
    const char* getSourceName() const override;

    // Whether the 8-bit back end decodes the data (false after the fallback).
    bool usesEightBitBuild() const { return m_use8Bit; }
    int64_t getStreamLength() const { return m_streamLength; }
    // Decompressor restarts since initialisation (a strip above the current row).
    uint32_t getRestartCount() const { return m_restarts; }

protected:
    JpegImageReader();
    ~JpegImageReader() override;

private:
    QXStatusCode open();
    QXStatusCode openDecompressor(bool eightBit);
    void closeDecompressor();
    template <class Sample>
    QXStatusCode readRows(QXISceneBuffer& strip, const QXIScene& stripScene);
    // 7252 with the back end's message as status detail.
    QXStatusCode reportFailure(const std::string& message) const;
    // After both back ends refused the data (the 12-bit one still held):
    // both messages as detail, the one of the data's own precision on top.
    void reportBothFailures(const std::string& eightBitMessage, int eightBitPrecision) const;

    template <class Sample>
    struct ScanlineBlock {
        std::vector<Sample> samples;
        std::vector<Sample*> rows;
    };
    template <class Sample>
    ScanlineBlock<Sample>& scanlineBlock() {
        if constexpr (sizeof(Sample) == 1)
            return m_block8;
        else
            return m_block16;
    }

    QXIOStreamInf* m_stream = nullptr;
    bool m_ownsStream = false;
    int64_t m_streamLength = -1;
    JpegStreamSource m_source;
    std::unique_ptr<JpegDecoderBackend> m_decompressor;
    bool m_use8Bit = true;
    bool m_rgbHint = false;
    uint32_t m_restarts = 0;
    ScanlineBlock<uint8_t> m_block8;
    ScanlineBlock<uint16_t> m_block16;
    JpegBandRowTable m_rowTable;
};
