// QXIImageStage.h - an image that can be read: a scene is checked against the
// image, cut into horizontal strips of the stage's strip height and decoded
// strip by strip into windows of the caller's buffer through the stage's own
// hooks (beginDecode, decodeStrip, endDecode). Readers and filters override
// the hooks; filters run their previous stage's protocol from them, so every
// level of a chain plans, checks and reports on its own.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIDelegates.h"
#include "framework/QXIImage.h"
#include "framework/QXIScene.h"

class QXIMaskSource;
class QXISceneBuffer;

// The scene, strip height and strip count of a read under way.
class QXIStripPlan {
public:
    // stripHeight below 1 is taken as 1.
    QXIStripPlan(const QXIScene& scene, int32_t stripHeight);

    const QXIScene& getScene() const { return m_scene; }
    int32_t getStripHeight() const { return m_stripHeight; }
    int32_t getNumStrips() const { return m_numStrips; }
    // Strip i: the scene's x, width and magnification, y + i x strip height,
    // and the strip height or what is left of the scene, whichever is smaller.
    void getStripScene(QXIScene& strip, int32_t index) const;

private:
    QXIScene m_scene;
    int32_t m_stripHeight;
    int32_t m_numStrips;
};

// Capability asked of supportsCapability: reads at magnifications that are
// not powers of two.
inline constexpr int32_t kQXICapabilityAnyMagnification = 1;

class QXIImageStage : public QXIImage {
public:
    virtual void setProgressDelegate(QXIProgressDelegate* delegate) = 0;
    virtual QXIProgressDelegate* getProgressDelegate() const = 0;
    virtual void setInterruptDelegate(QXIInterruptDelegate* delegate) = 0;
    virtual QXIInterruptDelegate* getInterruptDelegate() const = 0;

    // The read protocol. beginRead checks the scene against the wanted layout,
    // makes the strip plan and runs beginDecode; readStrip decodes one strip
    // into a buffer of exactly the strip's size; endRead runs endDecode and
    // drops the plan.
    virtual QXStatusCode beginRead(const QXIPixel& wanted, const QXIScene& scene);
    virtual QXStatusCode readStrip(QXISceneBuffer& strip, const QXIScene& stripScene);
    virtual QXStatusCode endRead();

    virtual int32_t getStripHeight() const = 0;
    virtual QXStatusCode setStripHeight(int32_t rows) = 0;
    // Memory of the scene in units of 1024 bytes.
    virtual int64_t estimateSceneKilobytes(const QXIScene& scene) const = 0;
    // The scene the source reader underneath must read; false when empty.
    virtual bool mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const = 0;

    // Setters copy what they are given (null clears) and answer 8 when the
    // copy cannot be made.
    virtual QXStatusCode setBackgroundPixel(const QXIPixel* pixel) = 0;
    virtual QXStatusCode setNoDataPixel(const QXIPixel* pixel) = 0;
    virtual QXStatusCode setGeoCoord(const QXIGeoCoord& geoCoord) = 0;
    virtual QXStatusCode setDynamicRange(const QXIPixel& minimum, const QXIPixel& maximum) = 0;
    virtual QXStatusCode setSamplePrecision(uint8_t bits) = 0;
    virtual QXStatusCode setPixelLookupTable(const QXIPixelLookupTable* table) = 0;
    virtual QXStatusCode setMetadata(const QXIMetadataDatabase* database) = 0;

    virtual QXIMaskSource* getMaskSource() const = 0;
    virtual bool supportsCapability(int32_t capability) const = 0;

    // The stage's own hooks, driven by the read protocol.
    virtual QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) = 0;
    virtual QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) = 0;
    virtual QXStatusCode endDecode() = 0;

    // The whole read of a scene into a buffer; the first non-zero status wins.
    QXStatusCode read(const QXIScene& scene, QXISceneBuffer& buffer);

    // Request checks, first failure decides: magnification (50015), position
    // (50014), dimensions at the magnification, extent (50014), a negative
    // extent (50013), bands (50018) and data types (50016). No integer view of
    // the scene is taken before its numbers are known to be finite and in
    // range.
    QXStatusCode checkScene(const QXIPixel& wanted, const QXIScene& scene) const;
    // checkScene with the buffer's layout, then 50027 when the buffer is
    // smaller than the scene.
    QXStatusCode checkRead(const QXISceneBuffer& buffer, const QXIScene& scene) const;

    // Asks the interrupt delegate, then reports the fraction at the strip's
    // top edge (or 1.0 / 0.0 without a strip) to the progress delegate.
    QXStatusCode reportProgress(const QXIScene* stripScene, bool done);

    // Queries of the read under way (0 strips and the default scene when
    // none is).
    int32_t getNumStrips() const;
    void getStripScene(QXIScene& strip, int32_t index) const;
    const QXIScene& getReadScene() const;

    // Fills the buffer's top-left scene-sized part with the background pixel,
    // else the no-data pixel, else every sample at its type minimum.
    QXStatusCode fillWithBackground(const QXIScene& scene, QXISceneBuffer& buffer) const;

protected:
    QXIImageStage() = default;
    ~QXIImageStage() override;

private:
    QXStatusCode readStrips(QXISceneBuffer& buffer);

    std::unique_ptr<QXIStripPlan> m_stripPlan;
};
