// TG3SingleImageReader.h - the readers of one image of a generation-3 or
// generation-4 Torvo file. Initialisation fixes everything the stage answers
// without decoding (dimensions, pixel layout, dynamic range, background and
// no-data pixels, lookup table, magnification range, position, metadata);
// the first decode makes the image's plane source and a decoder tool, and
// every read is forwarded to that tool. TG4SingleImageReader also delivers
// any subset of bands in any order, decoding extra bands when the colour
// transform needs them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIPixel.h"
#include "torvo/TorvoSingleImageReaderBase.h"

class QXIImageStageManager;
class QXIOStreamInf;
class TG3FileSimpleContainer;
class TG3FileSimpleDecoderTool;
class TG3FileSimpleImageSource;
class TG3FileSimplePlaneSource;

class TG3SingleImageReader : public TorvoSingleImageReaderBase {
public:
    // A new reader (one reference), or null.
    static TG3SingleImageReader* create();

    QXStatusCode initialize(QXIImageStageManager* manager, TG3FileSimpleContainer* container,
                            uint32_t imageId, QXIOStreamInf* worldFile, int32_t memoryUsage,
                            int32_t streamUsage);

    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    void setProgressDelegate(QXIProgressDelegate* delegate) override;
    void setInterruptDelegate(QXIInterruptDelegate* delegate) override;
    int64_t estimateSceneKilobytes(const QXIScene&) const override { return 0; }
    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;
    const char* getSourceName() const override;

    virtual QXStatusCode createImageSource();
    virtual QXStatusCode createDecoder();
    QXStatusCode loadMetadata();

    uint8_t getNumLevels() const override;
    void setNumThreads(int32_t count) override;
    int32_t getNumThreads() const override;

    // The decoder tool, once the first decode made it (for tests).
    TG3FileSimpleDecoderTool* getDecoderTool() const { return m_tool; }

protected:
    explicit TG3SingleImageReader(bool decoderSelectsBands);
    ~TG3SingleImageReader() override;

    // Generation 4 scales a float image's range by band 0's scale and offset.
    virtual bool scalesFloatRange() const { return false; }
    QXStatusCode prepareDecode();

    TG3FileSimpleContainer* m_container = nullptr;
    std::unique_ptr<TG3FileSimpleImageSource> m_imageSource;
    std::unique_ptr<TG3FileSimplePlaneSource> m_planeSource;
    TG3FileSimpleDecoderTool* m_tool = nullptr;  // one reference
    uint32_t m_imageId = 0;
    int32_t m_numThreads = -1;
};

class TG4SingleImageReader final : public TG3SingleImageReader {
public:
    static TG4SingleImageReader* create();

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

    // The bands of the current decode, increasing (empty without remapping).
    const std::vector<uint16_t>& getSelection() const { return m_selection; }

private:
    TG4SingleImageReader() : TG3SingleImageReader(true) {}
    ~TG4SingleImageReader() override;

    bool scalesFloatRange() const override { return true; }
    void forgetSelection();

    std::vector<uint16_t> m_selection;
    std::vector<int32_t> m_positions;  // per selected band: its wanted sample, or -1
    std::unique_ptr<QXIPixel> m_selectedPixel;
    std::vector<uint16_t> m_wantedBands;  // band of each wanted sample
};
