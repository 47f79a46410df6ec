// TorvoImageReader.cpp - building the handle of a Torvo file over its stage
// manager, and the few queries it answers itself.
#include "torvo/TorvoImageReader.h"

#include <algorithm>
#include <memory>
#include <new>

#include "filters/QXIMosaicFilter.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIOFileStream.h"
#include "torvo/TorvoImageStageManager.h"
#include "torvo/TorvoSingleImageReaderBase.h"

namespace {

// Merge options of the mosaic's tiles: tolerant, within 16 sample values.
constexpr QXIMergeMode kTileMergeMode = QXI_MERGE_TOLERANT;
constexpr double kTileMergeTolerance = 16.0;

}  // namespace

TorvoImageReader* TorvoImageReader::create() {
    return new (std::nothrow) TorvoImageReader();
}

TorvoImageReader::~TorvoImageReader() {
    releasePreviousStage();
    m_mosaic.adopt(nullptr);
    m_single.adopt(nullptr);
    m_manager.adopt(nullptr);
}

TorvoImageStageManager* TorvoImageReader::getStageManager() const {
    return static_cast<TorvoImageStageManager*>(m_manager.get());
}

QXIMosaicFilter* TorvoImageReader::getMosaic() const {
    return static_cast<QXIMosaicFilter*>(m_mosaic.get());
}

TorvoSingleImageReaderBase* TorvoImageReader::getSingleReader() const {
    return static_cast<TorvoSingleImageReaderBase*>(m_single.get());
}

QXStatusCode TorvoImageReader::initialize(const QXFileSpec& file, bool useWorldFile, int32_t memoryUsage,
                                          int32_t streamUsage) {
    if (!m_manager.empty()) return qxs::kBadParameter;  // initialised once
    TorvoImageStageManager* manager = TorvoImageStageManager::create();
    if (!manager) return qxs::kOutOfMemory;
    m_manager.adopt(manager);
    QXStatusCode status = manager->openFile(file, memoryUsage, streamUsage);
    if (status != qxs::kSuccess) return status;
    QXIOStreamInf* worldFile = openWorldFile(file, useWorldFile);
    status = initializeFromStageManager(worldFile, true);
    if (worldFile) closeAndDeleteStream(worldFile);
    return status;
}

QXStatusCode TorvoImageReader::initialize(QXIOStreamInf* stream, QXIOStreamInf* worldFile,
                                          int32_t memoryUsage, int32_t streamUsage) {
    if (!m_manager.empty()) return qxs::kBadParameter;
    TorvoImageStageManager* manager = TorvoImageStageManager::create();
    if (!manager) return qxs::kOutOfMemory;
    m_manager.adopt(manager);
    const QXStatusCode status = manager->openStream(stream, memoryUsage, streamUsage);
    if (status != qxs::kSuccess) return status;
    return initializeFromStageManager(worldFile, true);
}

QXStatusCode TorvoImageReader::initializeFromStageManager(QXIOStreamInf* worldFile, bool closeIdleTiles) {
    TorvoImageStageManager* manager = getStageManager();
    if (!manager) return qxs::kBadParameter;
    uint8_t header[8] = {'t', 'r', 'v', 'o', 0, 0, 0, 0};
    manager->getVersionBytes(header[4], header[5], header[6], header[7]);
    QXStatusCode status = setVersionInfo(manager->getMemoryUsage(), manager->getStreamUsage(), header);
    if (status != qxs::kSuccess) return status;

    QXIImageStage* stage = nullptr;
    if (manager->getNumImages() > 1) {
        QXIMosaicFilter* mosaic = QXIMosaicFilter::create();
        if (!mosaic) return qxs::kOutOfMemory;
        m_mosaic.adopt(mosaic);
        mosaic->setCloseUnusedTiles(closeIdleTiles ? true
                                                   : manager->getMemoryUsage() != TorvoMemoryUsageHigh);
        status = mosaic->initialize(manager, nullptr, true, true, 0);
        if (status != qxs::kSuccess) return status;
        status = mosaic->setMergeOptions(kTileMergeMode, kTileMergeTolerance);
        if (status != qxs::kSuccess) return status;
        stage = mosaic;
    } else {
        TorvoSingleImageReaderBase* reader = nullptr;
        status = manager->createImageReader(0, reader);
        if (status != qxs::kSuccess) return status;
        m_single.adopt(reader);
        stage = reader;
    }
    status = setPreviousStage(stage);
    if (status != qxs::kSuccess) return status;
    status = stage->setStripHeight(kStripHeight);
    if (status != qxs::kSuccess) return status;

    m_numLevels = 0;
    for (uint32_t i = 0; i < manager->getNumImages(); ++i)
        if (const TorvoImageRecord* record = manager->getImageRecord(i))
            m_numLevels = std::max(m_numLevels, record->numLevels);

    if (worldFile) {
        // A world file that cannot be read leaves the position as it was.
        const QXIGeoCoord* current = getGeoCoord();
        auto position = current ? std::make_unique<QXIGeoCoord>(*current) : std::make_unique<QXIGeoCoord>();
        if (position->readWorldFile(*worldFile) == qxs::kSuccess) {
            status = setGeoCoord(*position);
            if (status != qxs::kSuccess) return status;
        }
    }
    return qxs::kSuccess;
}

uint32_t TorvoImageReader::getModifications(const QXIScene& scene) const {
    if (const TorvoSingleImageReaderBase* single = getSingleReader()) return single->getModifications(scene);
    if (const QXIMosaicFilter* mosaic = getMosaic()) return mosaic->getModifications(scene);
    return 1;
}

int64_t TorvoImageReader::estimateSceneKilobytes(const QXIScene& scene) const {
    if (const TorvoSingleImageReaderBase* single = getSingleReader())
        return single->estimateSceneKilobytes(scene);
    if (const QXIMosaicFilter* mosaic = getMosaic()) return mosaic->estimateSceneKilobytes(scene);
    return 0;
}

void TorvoImageReader::setNumThreads(int32_t count) {
    if (TorvoImageStageManager* manager = getStageManager()) manager->setNumThreads(count);
    if (TorvoSingleImageReaderBase* single = getSingleReader()) single->setNumThreads(count);
}

int32_t TorvoImageReader::getNumThreads() const {
    if (const TorvoSingleImageReaderBase* single = getSingleReader()) return single->getNumThreads();
    if (const TorvoImageStageManager* manager = getStageManager()) return manager->getNumThreads();
    return -1;
}
