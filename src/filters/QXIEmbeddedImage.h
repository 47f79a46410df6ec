// QXIEmbeddedImage.h - an inner image stage placed at a pixel offset on a
// larger canvas. Outside the inner image the canvas shows its background
// pixel; inside, the inner samples are copied or merged through the no-data
// and alpha rules of the scene-buffer merge. It can add an alpha band the
// inner image lacks. The mosaic puts each tile and its overview into one.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIImageFilter.h"
#include "framework/QXIMerge.h"
#include "framework/QXIOverride.h"
#include "framework/QXIScene.h"

using QXIEmbeddedImageBase = QXIOverrideDimensions<
    QXIOverridePixelProps<QXIOverrideBackgroundPixel<QXIOverrideGeoCoord<QXIImageFilter>>>>;

class QXIEmbeddedImage : public QXIEmbeddedImageBase {
public:
    // Add-alpha modes of initialize.
    static constexpr int32_t kNoAlpha = 0;
    static constexpr int32_t kAddAlpha = 1;
    static constexpr int32_t kAddOpaqueAlpha = 2;  // alpha at its maximum where the inner image is

    // A new embedded image with one reference, or null.
    static QXIEmbeddedImage* create();

    // Places the inner stage (retained) on a canvas of the given size at the
    // offsets (canvas column and row of the inner image's origin at
    // magnification 1). A background or no-data pixel is given in the inner
    // image's layout; without one the inner image's is used. 50203 for a null
    // stage, offsets that are not finite or beyond the 32-bit range, or an
    // unknown add-alpha mode; 50018/50017/50016 for a pixel that does not
    // match; setter failures as they come.
    QXStatusCode initialize(QXIImageStage* inner, uint32_t canvasWidth, uint32_t canvasHeight,
                            double xOffset, double yOffset, const QXIPixel* background,
                            const QXIPixel* noData, int32_t addAlphaMode);
    QXStatusCode setFillBackground(bool fill);
    QXStatusCode setMergeOptions(QXIMergeMode mode, double tolerance);

    // The part of a canvas scene that lies on the inner image, in the inner
    // image's pixels; false when there is none.
    bool mapToInner(const QXIScene& canvasScene, QXIScene& innerScene) const;
    // The canvas pixels the inner image is written to at a magnification (its
    // offset there and its size there, clipped to the canvas); false when it
    // shows nowhere.
    bool getPlacementAtMag(double magnification, QXIPixelRect& rect) const;
    // floor(offset x magnification + 0.5), clamped into the int32 range.
    int32_t getXOffsetAtMag(double magnification) const;
    int32_t getYOffsetAtMag(double magnification) const;
    double getXOffset() const { return m_xOffset; }
    double getYOffset() const { return m_yOffset; }
    int32_t getAddAlphaMode() const { return m_addAlphaMode; }
    bool getFillBackground() const { return m_fill; }

    // The canvas dimensions at any magnification (no range check).
    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QXIScene& scene) const override;
    int64_t estimateSceneKilobytes(const QXIScene& scene) const override;
    bool mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const override;

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

protected:
    QXIEmbeddedImage();
    ~QXIEmbeddedImage() override;

private:
    QXStatusCode setUpProperties(const QXIImageStage& inner, const QXIPixel* background,
                                 const QXIPixel* noData);
    QXStatusCode makeSelection(const QXIPixel& wanted);
    QXStatusCode decodeInnerStrip(QXISceneBuffer& strip, const QXIScene& stripScene);
    QXStatusCode readInto(QXISceneBuffer& window, const QXIScene& innerStrip);

    double m_xOffset = 0.0;
    double m_yOffset = 0.0;
    QXIScene m_readScene;
    QXIScene m_innerScene;
    bool m_reading = false;
    bool m_innerReading = false;  // the inner read began and has not ended
    int64_t m_firstStrip = 0;
    int64_t m_lastStrip = -1;
    bool m_fill = false;
    QXIMergeMode m_mergeMode = QXI_MERGE_EXACT;
    double m_tolerance = 16.0;
    int32_t m_addAlphaMode = kNoAlpha;
    std::unique_ptr<QXIPixel> m_selection;
};
