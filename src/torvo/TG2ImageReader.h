// TG2ImageReader.h - the single-image reader of a generation-2 Torvo image,
// either a file of its own or an image embedded in a generation-3/4 file and
// read through a window on it. It describes the image from the file's header,
// metadata and crop, and decodes scenes through a TG2Decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "torvo/TG2DBInfo.h"
#include "torvo/TG2Decoder.h"
#include "torvo/TorvoSingleImageReaderBase.h"

class QXIImageStageManager;
class QXIOStreamInf;

class TG2ImageReader : public TorvoSingleImageReaderBase {
public:
    // A new reader holding one reference, or null.
    static TG2ImageReader* create();

    // Reads the image's description. An embedded reader owns the stream from
    // this call on (also when it fails) and deletes it when destroyed; any
    // other stream stays the caller's. The world-file stream may be null.
    QXStatusCode initialize(QXIImageStageManager* manager, QXIOStreamInf* stream, bool embedded,
                            QXIOStreamInf* worldFile, int32_t memoryUsage, int32_t streamUsage);

    uint8_t getNumLevels() const override;
    void setNumThreads(int32_t) override {}
    int32_t getNumThreads() const override { return 1; }

    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    const char* getSourceName() const override;

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;
    QXStatusCode beginDecode(const QXIScene& scene);

    const TG2DBInfo* getDescription() const { return m_description.get(); }
    bool getDitherFlag() const { return m_dither; }

protected:
    ~TG2ImageReader() override;

private:
    TG2ImageReader() : TorvoSingleImageReaderBase(false) {}
    QXStatusCode initializeUnguarded(QXIImageStageManager* manager, QXIOStreamInf* worldFile,
                                     int32_t memoryUsage, int32_t streamUsage);
    QXStatusCode readHeaderBytes(uint8_t header[8]);
    QXStatusCode readMetadata();
    QXStatusCode describe();

    std::unique_ptr<TG2FileDBInfo> m_description;
    std::unique_ptr<TG2Decoder> m_decoder;
    QXIOStreamInf* m_stream = nullptr;
    bool m_embedded = false;
    bool m_dither = true;
};
