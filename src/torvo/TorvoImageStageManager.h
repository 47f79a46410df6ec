// TorvoImageStageManager.h - the stage manager of one Torvo file of any
// generation: it opens the file (or takes a caller's stream), reads the
// 8-byte header, opens the generation-3/4 container, lists the images (the
// overview image apart), settles the memory use from the plane-index
// estimates, and makes one single-image reader per image on demand. Every
// reader it makes holds a reference to it, so the stream and container live
// as long as any reader does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIImageStageManager.h"
#include "torvo/TG3Container.h"

class QXFileSpec;
class QXIImageStage;
class QXIOStreamInf;
class TorvoSingleImageReaderBase;

enum TorvoImageKind : int32_t {
    TorvoImageKindTG2 = 1,
    TorvoImageKindTG3 = 2,
    TorvoImageKindTG4 = 3,
};

struct TorvoImageRecord {
    uint32_t imageId = 0;  // 0 for the image of a generation-2 file
    int32_t kind = 0;      // a TorvoImageKind
    uint8_t numLevels = 0; // 0 until the image's reader has been made
};

class TorvoImageStageManager : public QXIImageStageManager {
public:
    // Above this many plane-index bytes over all images, Auto becomes Low.
    static constexpr uint64_t kAutoMemoryLimit = 268435456;

    // A new manager (one reference), or null.
    static TorvoImageStageManager* create();

    // 50613 (the path as status detail) when the file cannot be opened;
    // otherwise openStream's status. The manager owns the file on success.
    QXStatusCode openFile(const QXFileSpec& file, int32_t memoryUsage, int32_t streamUsage);
    // The stream stays the caller's and must outlive the manager. It is read
    // and repositioned at 0 before anything opens it.
    QXStatusCode openStream(QXIOStreamInf* stream, int32_t memoryUsage, int32_t streamUsage);

    QXStatusCode getVersionBytes(uint8_t& major, uint8_t& minor, uint8_t& tweak, uint8_t& letter) const;
    // Null when the index is not below the image count.
    const TorvoImageRecord* getImageRecord(uint32_t index) const;
    const TorvoImageRecord* getOverviewRecord() const { return m_overview.get(); }
    int32_t getMemoryUsage() const { return m_memoryUsage; }
    int32_t getStreamUsage() const { return m_streamUsage; }
    TG3FileSimpleContainer* getContainer() const { return m_container.get(); }

    // The reader of image `index` with one reference, or null and a status.
    QXStatusCode createImageReader(uint32_t index, TorvoSingleImageReaderBase*& reader);
    // Null and 0 when the file names no overview image.
    QXStatusCode createOverviewReader(TorvoSingleImageReaderBase*& reader);

    QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage) override;
    QXStatusCode createOverviewImageStage(QXIImageStage*& stage) override;

    virtual QXStatusCode prepare();
    virtual QXStatusCode createTG2Reader(uint32_t imageId, TorvoSingleImageReaderBase*& reader);
    virtual QXStatusCode createTG3Reader(uint32_t imageId, TorvoSingleImageReaderBase*& reader);
    virtual QXStatusCode createTG4Reader(uint32_t imageId, TorvoSingleImageReaderBase*& reader);
    template <class Reader>
    QXStatusCode createContainerReader(uint32_t imageId, TorvoSingleImageReaderBase*& reader);

    // Stored for readers made afterwards; -1 until set.
    void setNumThreads(int32_t count) { m_numThreads = count; }
    int32_t getNumThreads() const { return m_numThreads; }

protected:
    TorvoImageStageManager() = default;
    ~TorvoImageStageManager() override;

    // The plane-index estimate of one generation-3/4 image (a seam for tests).
    virtual QXStatusCode estimateImageBytes(uint32_t imageId, uint64_t& bytes);

private:
    QXStatusCode readHeader(QXIOStreamInf& stream, uint8_t header[8]);
    QXStatusCode buildImageList(uint32_t count, int32_t memoryUsage, int32_t streamUsage);
    QXStatusCode estimateAll(uint64_t& sum);
    QXStatusCode finishReader(TorvoImageRecord& record, TorvoSingleImageReaderBase* reader);
    void dropStream();

    QXIOStreamInf* m_stream = nullptr;
    bool m_ownsStream = false;
    int32_t m_memoryUsage = 0;
    int32_t m_streamUsage = 0;
    uint8_t m_version[4] = {};
    std::unique_ptr<TG3FileSimpleContainer> m_container;
    std::vector<TorvoImageRecord> m_records;
    std::unique_ptr<TorvoImageRecord> m_overview;
    int32_t m_numThreads = -1;
};
