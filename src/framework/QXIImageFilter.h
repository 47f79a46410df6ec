// QXIImageFilter.h - an image stage over one previous stage. By default it is
// transparent: every operation goes to the previous stage, the delegates and
// the strip height are stored there, and the decode hooks run the previous
// stage's read protocol, so a chain of filters reads exactly like its reader
// with each level planning, checking and reporting on its own. Subclasses
// override what they change.
#pragma once

#include "framework/QXIImageStage.h"

class QXIImageFilter : public QXIImageStage {
public:
    QXIImageFilter() = default;

    // Retains the stage and keeps it (a stage set earlier is released).
    // Always 0.
    QXStatusCode setPreviousStage(QXIImageStage* stage);
    // No reference is added.
    QXIImageStage* getPreviousStage() const { return m_previous; }
    // Gives the previous stage back early.
    void releasePreviousStage();

    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    const QXIPixel* getPixelProps() const override;
    const QXIPixel* getBackgroundPixel() const override;
    const QXIPixel* getNoDataPixel() const override;
    const QXIPixelLookupTable* getPixelLookupTable() const override;
    const QXIPixel* getMinDynamicRange() const override;
    const QXIPixel* getMaxDynamicRange() const override;
    const QXIGeoCoord* getGeoCoord() const override;
    bool hasImplicitGeoCoord() const override;
    const QXIMetadataDatabase* getMetadata() const override;
    double getMinMagnification() const override;
    double getMaxMagnification() const override;
    bool isSelective() const override;
    // The previous stage's flags plus "unknown" (1); 1 alone without one.
    uint32_t getModifications(const QXIScene& scene) const override;

    void setProgressDelegate(QXIProgressDelegate* delegate) override;
    QXIProgressDelegate* getProgressDelegate() const override;
    void setInterruptDelegate(QXIInterruptDelegate* delegate) override;
    QXIInterruptDelegate* getInterruptDelegate() const override;

    int32_t getStripHeight() const override;
    QXStatusCode setStripHeight(int32_t rows) override;
    int64_t estimateSceneKilobytes(const QXIScene& scene) const override;
    bool mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const override;
    QXStatusCode setBackgroundPixel(const QXIPixel* pixel) override;
    QXStatusCode setNoDataPixel(const QXIPixel* pixel) override;
    QXStatusCode setGeoCoord(const QXIGeoCoord& geoCoord) override;
    QXStatusCode setDynamicRange(const QXIPixel& minimum, const QXIPixel& maximum) override;
    QXStatusCode setSamplePrecision(uint8_t bits) override;
    QXStatusCode setPixelLookupTable(const QXIPixelLookupTable* table) override;
    QXStatusCode setMetadata(const QXIMetadataDatabase* database) override;
    QXIMaskSource* getMaskSource() const override;
    bool supportsCapability(int32_t capability) const override;

    // The previous stage's beginRead, readStrip and endRead.
    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

protected:
    ~QXIImageFilter() override;

private:
    QXIImageStage* m_previous = nullptr;
};
