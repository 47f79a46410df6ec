// TorvoImageReader.h - the image handle of a Torvo file, whatever its
// generation and however many images it holds: a filter over the file's only
// single-image reader, or over a mosaic of all its images. It keeps the
// file's stage manager alive and answers the Torvo reader queries.
#pragma once

#include <cstdint>

#include "framework/QXIImageFilter.h"
#include "framework/QXIReferenceCountedObject.h"
#include "torvo/TorvoImageReaderInterface.h"

class QXFileSpec;
class QXIOStreamInf;
class QXIMosaicFilter;
class TorvoImageStageManager;
class TorvoSingleImageReaderBase;

class TorvoImageReader : public QXIImageFilter, public TorvoImageReaderInterface {
public:
    // Strips planned on the stage below the handle.
    static constexpr int32_t kStripHeight = 64;

    // A new handle (one reference), or null.
    static TorvoImageReader* create();

    // From a file; a world file beside it is read when asked for.
    QXStatusCode initialize(const QXFileSpec& file, bool useWorldFile, int32_t memoryUsage,
                            int32_t streamUsage);
    // From the caller's stream, which must outlive the handle and is never
    // deleted; the world-file stream may be null and stays the caller's.
    QXStatusCode initialize(QXIOStreamInf* stream, QXIOStreamInf* worldFile, int32_t memoryUsage,
                            int32_t streamUsage);
    QXStatusCode initializeFromStageManager(QXIOStreamInf* worldFile, bool closeIdleTiles);

    uint32_t getModifications(const QXIScene& scene) const override;
    int64_t estimateSceneKilobytes(const QXIScene& scene) const override;

    uint8_t getNumLevels() const override { return m_numLevels; }
    void setNumThreads(int32_t count) override;
    int32_t getNumThreads() const override;

    TorvoImageStageManager* getStageManager() const;
    QXIMosaicFilter* getMosaic() const;
    TorvoSingleImageReaderBase* getSingleReader() const;

protected:
    ~TorvoImageReader() override;

private:
    TorvoImageReader() = default;

    QXIRefHolder m_manager;
    QXIRefHolder m_mosaic;
    QXIRefHolder m_single;
    uint8_t m_numLevels = 0;
};
