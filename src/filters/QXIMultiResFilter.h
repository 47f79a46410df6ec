// QXIMultiResFilter.h - an inner image stage scaled by a factor per axis and
// readable at any magnification. Each read picks the inner magnification
// closest to what it needs, reads the inner image there and resamples its
// rows into the caller's strips: straight through when no resampling is
// needed, streaming two inner strips at a time, from a single inner strip, or
// row by row from a selective single-resolution inner image at strong
// reductions. The mosaic puts one in front of every tile and its overview.
#pragma once

#include <cstdint>
#include <memory>

#include "filters/QXIResampler.h"
#include "framework/QXIImageFilter.h"
#include "framework/QXIOverride.h"
#include "framework/QXIScene.h"

class QXISceneBuffer;

// An inner scene and a buffer of its size with planes of its own, in the
// read's band layout.
struct QXIMultiResStrip {
    QXIScene scene;
    std::unique_ptr<QXISceneBuffer> buffer;

    QXIMultiResStrip();
    ~QXIMultiResStrip();
    // A buffer of columns x rows (kept when it already has that size);
    // throws QXUtilException(8) when it cannot be made.
    void reserve(const QXIPixel& layout, uint32_t columns, uint32_t rows);
};

using QXIMultiResFilterBase = QXIOverrideDimensions<
    QXIOverrideGeoCoord<QXIOverrideMagnification<QXIOverrideStripHeight<QXIImageFilter>>>>;

class QXIMultiResFilter : public QXIMultiResFilterBase {
public:
    enum Mode : int32_t { kStreaming = 1, kDirect = 2, kRowByRow = 3, kSingleStrip = 4 };

    static constexpr double kDefaultRoundingBias = 0.4150374992788438;

    // A new filter with one reference, or null.
    static QXIMultiResFilter* create();

    // Output pixels per inner pixel; 0 leaves the axis to initialize's default.
    void setScale(double scaleX, double scaleY);
    // Reset by initialize, so set afterwards.
    void setMagnificationRoundingBias(double bias) { m_roundingBias = bias; }
    // 50203 when no resampler exists for the data type and kind.
    QXStatusCode setResampler(QXIResamplerKind kind);

    // Takes the inner stage (retained). 50203 for a null stage, a scale that is
    // not a positive finite number, or a magnification range that is not;
    // 50115 when the scaled size leaves the 32-bit range.
    QXStatusCode initialize(QXIImageStage* inner, double defaultScale, double minMagnification,
                            double maxMagnification);

    // How a scene would be read: mode, source pixels per output pixel and the
    // inner scene needed; false when the scene is empty once clipped or
    // outside the magnification range.
    bool planSource(const QXIScene& scene, int32_t& mode, double& ratioX, double& ratioY,
                    QXIScene& sourceScene) const;

    double getScaleX() const { return m_scaleX; }
    double getScaleY() const { return m_scaleY; }
    double getMagnificationRoundingBias() const { return m_roundingBias; }
    // The mode of the read under way (or of the last one).
    int32_t getMode() const { return m_mode; }
    const QXIResampler* getResampler() const { return m_resampler.get(); }

    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QXIScene& scene) const override;
    int64_t estimateSceneKilobytes(const QXIScene& scene) const override;
    bool mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const override;
    bool supportsCapability(int32_t capability) const override;

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

protected:
    QXIMultiResFilter();
    ~QXIMultiResFilter() override;

private:
    QXStatusCode beginInnerRead(const QXIPixel& wanted);
    QXStatusCode beginStreaming(const QXIPixel& wanted);
    QXStatusCode fetchInnerStrip(QXIMultiResStrip& strip);
    QXStatusCode decodeDirect(QXISceneBuffer& strip);
    QXStatusCode decodeRowByRow(QXISceneBuffer& strip);
    QXStatusCode decodeSingleStrip(QXISceneBuffer& strip);
    QXStatusCode decodeStreaming(QXISceneBuffer& strip);
    // Source row the next output row samples (absolute, at the source
    // magnification), and the source column of output column 0 relative to a
    // held inner scene.
    double rowPosition() const;
    double columnStart(const QXIScene& held) const;

    double m_scaleX = 0.0;
    double m_scaleY = 0.0;
    double m_roundingBias = kDefaultRoundingBias;
    int32_t m_mode = kStreaming;
    double m_ratioX = 1.0;
    double m_ratioY = 1.0;
    QXIScene m_sourceScene;
    double m_xOffset = 0.0;
    double m_yOffset = 0.0;
    int64_t m_rowsDone = 0;  // output rows of the read produced so far
    int32_t m_innerStripIndex = 0;
    int32_t m_outputStripIndex = 0;
    int32_t m_innerStripHeight = 16;
    bool m_innerReading = false;
    std::unique_ptr<QXIPixel> m_wanted;
    std::unique_ptr<QXIMultiResStrip> m_stripA;
    std::unique_ptr<QXIMultiResStrip> m_stripB;
    std::unique_ptr<QXIResampler> m_resampler;
};
