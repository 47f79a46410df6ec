// TG3DecoderTool.h - the image reader that decodes one generation-3/4 image:
// it knows the image's layout, range, position and magnification range, and
// for each read picks the wavelet level of the scene's magnification, works
// out the region of coefficients to produce, records the wanted bands, and
// builds the decode's subband row cache (DecodeBase) and inverse transform
// (PipelinedWaveletDecoder). TG3FileSimpleDecoderTool is the tool over a file
// container: it opens the container stream and its plane reader's stream
// around the start of a decode and around every strip.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIImageReader.h"
#include "framework/QXIScene.h"
#include "torvo/DecodeBase.h"
#include "torvo/PipelinedWaveletDecoder.h"

class TG3FilePlaneStoreClient;
class TG3FileSimpleImageSource;
class TG3FileSimplePlaneSource;
class TG3ImageInfo;
class TG3ImageSource;
class TG3PlaneSource;
class TG3PlaneStoreClient;

// The empty rectangle and the rectangle operations of the tool.
QXIPixelRect tg3EmptyRect();
bool tg3IsEmpty(const QXIPixelRect& rect);
QXIPixelRect tg3Intersection(const QXIPixelRect& a, const QXIPixelRect& b);
// a moved by minus b's first column and first row.
QXIPixelRect tg3Translated(const QXIPixelRect& a, const QXIPixelRect& b);

class TG3DecoderTool : public QXIImageReader {
public:
    // The stored image and its plane side (both outlive the tool) and the
    // tool's own plane-store client. 2009 for header fields it cannot
    // decode; 50019 / 50001 for a colour space / data type without a
    // framework type.
    QXStatusCode initialize(TG3ImageSource& imageSource, TG3PlaneSource& planeSource,
                            std::unique_ptr<TG3PlaneStoreClient> client);

    // 0 or below: the process default.
    void setNumThreads(int32_t count) { m_threads = count; }
    int32_t getNumThreads() const;

    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;
    const char* getSourceName() const override;

    // The decode under way (for tests): pyramid level c, region at that
    // level, the cache.
    int32_t getCodedLevel() const { return m_codedLevel; }
    const QXIPixelRect& getDecodeRegion() const { return m_region; }
    DecodeBase* getDecodeBase() const { return m_decodeBase.get(); }
    TG3PlaneStoreClient* getClient() const { return m_client.get(); }

protected:
    TG3DecoderTool();
    ~TG3DecoderTool() override;

private:
    QXStatusCode setupFromImageInfo();
    void dropDecoder();

    TG3ImageSource* m_imageSource = nullptr;
    TG3PlaneSource* m_planeSource = nullptr;
    std::unique_ptr<TG3PlaneStoreClient> m_client;
    uint8_t m_levels = 0;
    std::unique_ptr<PipelinedWaveletDecoder> m_decoder;
    std::unique_ptr<DecodeBase> m_decodeBase;
    QXIPixelRect m_region = tg3EmptyRect();
    QXIPixelRect m_sceneAtB = tg3EmptyRect();
    int32_t m_level = 0;
    int32_t m_codedLevel = 0;
    QXIPixelRect m_sceneAtC = tg3EmptyRect();
    QXIPixelRect m_relative = tg3EmptyRect();
    uint32_t m_stripCount = 0;
    uint32_t m_stripIndex = 0;
    int32_t m_threads = 0;
    // For each buffer band, the rank of its image band among the selected.
    std::vector<uint16_t> m_bufferToDecoded;
};

class TG3FileSimpleDecoderTool final : public TG3DecoderTool {
public:
    // A new tool (one reference), or null when memory is short.
    static TG3FileSimpleDecoderTool* create();

    // A plane-store client of the tool's own (8 when none can be made), then
    // the base initialisation.
    QXStatusCode initialize(TG3FileSimpleImageSource& imageSource,
                            TG3FileSimplePlaneSource& planeSource);

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;

private:
    TG3FileSimpleDecoderTool() = default;
    ~TG3FileSimpleDecoderTool() override;

    template <class Operation>
    QXStatusCode withAccess(Operation&& operation);

    TG3FileSimpleImageSource* m_fileImageSource = nullptr;
    TG3FilePlaneStoreClient* m_fileClient = nullptr;
};
