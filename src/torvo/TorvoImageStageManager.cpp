// TorvoImageStageManager.cpp - opening a Torvo file, listing its images and
// making their single-image readers.
#include "torvo/TorvoImageStageManager.h"

#include <cstring>
#include <new>

#include "framework/QXFileSpec.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/StatusData.h"
#include "torvo/TG2ImageReader.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3PlaneIndex.h"
#include "torvo/TG3SingleImageReader.h"
#include "torvo/TorvoFileHeader.h"

namespace {

// Counts this large cannot come from a real image list.
constexpr uint32_t kMaxRecords = uint32_t{1} << 28;

int32_t kindOfEntry(TG3ImageDescKind kind) {
    switch (kind) {
        case TG3ImageDescKindTG3: return TorvoImageKindTG3;
        case TG3ImageDescKindTG2: return TorvoImageKindTG2;
        case TG3ImageDescKindTG4: return TorvoImageKindTG4;
        default: return 0;
    }
}

}  // namespace

TorvoImageStageManager* TorvoImageStageManager::create() {
    return new (std::nothrow) TorvoImageStageManager();
}

TorvoImageStageManager::~TorvoImageStageManager() {
    m_records.clear();
    m_overview.reset();
    // The container reads through the stream, so it goes first.
    m_container.reset();
    dropStream();
}

void TorvoImageStageManager::dropStream() {
    if (m_ownsStream) closeAndDeleteStream(m_stream);
    m_stream = nullptr;
    m_ownsStream = false;
}

QXStatusCode TorvoImageStageManager::openFile(const QXFileSpec& file, int32_t memoryUsage,
                                              int32_t streamUsage) {
    QXIOStreamInf* stream = openFileStream(file, "rb");
    if (!stream) {
        pushStatusDataFileSpec(qxs::kTorvoCantOpenFile, file);
        return qxs::kTorvoCantOpenFile;
    }
    const QXStatusCode status = openStream(stream, memoryUsage, streamUsage);
    if (status != qxs::kSuccess) {
        // Whatever openStream kept refers to the stream: forget it all first.
        m_container.reset();
        m_records.clear();
        m_overview.reset();
        m_stream = nullptr;
        closeAndDeleteStream(stream);
        return status;
    }
    m_ownsStream = true;
    return qxs::kSuccess;
}

QXStatusCode TorvoImageStageManager::readHeader(QXIOStreamInf& stream, uint8_t header[8]) {
    QXStatusCode status = stream.seek(0, QXIOSeekBegin);
    if (status != qxs::kSuccess) return status;
    const uint32_t got = stream.read(header, TorvoFileHeader::kSize);
    if (got != TorvoFileHeader::kSize) {
        if (stream.isEOF()) return qxs::kTorvoInvalidFormat;
        const int32_t error = stream.getLastError();
        // A short read is never a success, whatever the stream says.
        return error != qxs::kSuccess ? error : qxs::kTorvoInvalidFormat;
    }
    return stream.seek(0, QXIOSeekBegin);
}

QXStatusCode TorvoImageStageManager::openStream(QXIOStreamInf* stream, int32_t memoryUsage,
                                                int32_t streamUsage) {
    if (!stream) return qxs::kBadParameter;
    if (m_stream) return qxs::kBadParameter;  // one file per manager
    uint8_t header[TorvoFileHeader::kSize] = {};
    QXStatusCode status = readHeader(*stream, header);
    if (status != qxs::kSuccess) return status;
    if (std::memcmp(header, TorvoFileHeader::kMagic, 4) != 0) return qxs::kTorvoInvalidFormat;
    std::memcpy(m_version, header + 4, 4);
    uint8_t generation = 0;
    uint8_t raster = 0;
    status = torvoGenerationFromHeader(header, generation, raster);
    if (status != qxs::kSuccess) return status;
    if (generation == 4 && raster == 0) return qxs::kTorvoLidarData;

    m_stream = stream;
    uint32_t count = 1;
    if (generation != 2) {
        m_container.reset(new (std::nothrow) TG3FileSimpleContainer(
            stream, streamUsage == TorvoStreamUsageKeepOpen));
        if (!m_container) return qxs::kOutOfMemory;
        status = m_container->open();
        if (status != qxs::kSuccess) {
            m_container.reset();
            return status;
        }
        const TG3List<TG3ImageDesc>* list = m_container->getImageList();
        const size_t entries = list ? list->size() : 0;
        if (entries >= kMaxRecords) return qxs::kOutOfMemory;
        count = static_cast<uint32_t>(entries);
    }
    return buildImageList(count, memoryUsage, streamUsage);
}

QXStatusCode TorvoImageStageManager::buildImageList(uint32_t count, int32_t memoryUsage,
                                                    int32_t streamUsage) {
    m_memoryUsage = memoryUsage;
    m_streamUsage = streamUsage;
    if (count >= kMaxRecords) return qxs::kOutOfMemory;
    try {
        m_records.reserve(count);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    if (!m_container) {
        m_records.push_back({0, TorvoImageKindTG2, 0});
    } else if (const TG3List<TG3ImageDesc>* list = m_container->getImageList()) {
        const int64_t overviewId = m_container->getOverviewImageId();
        for (const TG3ImageDesc& entry : *list) {
            const int32_t kind = kindOfEntry(entry.kind);
            if (kind == 0) return qxs::kTorvoUnknownTileFormat;
            const TorvoImageRecord record{entry.imageId, kind, 0};
            if (static_cast<int64_t>(entry.imageId) == overviewId) {
                if (!m_overview) {
                    m_overview.reset(new (std::nothrow) TorvoImageRecord(record));
                    if (!m_overview) return qxs::kOutOfMemory;
                }
                continue;
            }
            m_records.push_back(record);  // reserved above: cannot throw
        }
    }
    setNumImages(static_cast<uint32_t>(m_records.size()));
    return prepare();
}

QXStatusCode TorvoImageStageManager::estimateAll(uint64_t& sum) {
    sum = 0;
    for (const TG3ImageDesc& entry : *m_container->getImageList()) {
        const int32_t kind = kindOfEntry(entry.kind);
        if (kind == 0) return qxs::kTorvoUnknownTileFormat;
        if (kind == TorvoImageKindTG2) continue;
        uint64_t estimate = 0;
        const QXStatusCode status = estimateImageBytes(entry.imageId, estimate);
        if (status != qxs::kSuccess) return status;
        // Saturate: a crafted file must not wrap the sum back below the limit.
        sum = estimate > UINT64_MAX - sum ? UINT64_MAX : sum + estimate;
    }
    return qxs::kSuccess;
}

QXStatusCode TorvoImageStageManager::estimateImageBytes(uint32_t imageId, uint64_t& bytes) {
    return estimateTG3ImageBytes(*m_container, imageId, bytes);
}

QXStatusCode TorvoImageStageManager::prepare() {
    if (!m_container) return qxs::kSuccess;
    QXStatusCode status = m_container->beginAccess();
    if (status != qxs::kSuccess) return status;
    uint64_t sum = 0;
    bool switchToLow = false;
    if (m_memoryUsage == TorvoMemoryUsageAuto && m_container->getImageList()) {
        status = estimateAll(sum);
        switchToLow = status == qxs::kSuccess && sum > kAutoMemoryLimit;
    }
    const QXStatusCode endStatus = m_container->endAccess();
    if (status != qxs::kSuccess) return status;
    if (endStatus != qxs::kSuccess) return endStatus;
    if (switchToLow) m_memoryUsage = TorvoMemoryUsageLow;
    return qxs::kSuccess;
}

QXStatusCode TorvoImageStageManager::getVersionBytes(uint8_t& major, uint8_t& minor, uint8_t& tweak,
                                                     uint8_t& letter) const {
    major = m_version[0];
    minor = m_version[1];
    tweak = m_version[2];
    letter = m_version[3];
    return qxs::kSuccess;
}

const TorvoImageRecord* TorvoImageStageManager::getImageRecord(uint32_t index) const {
    return index < m_records.size() ? &m_records[index] : nullptr;
}

QXStatusCode TorvoImageStageManager::finishReader(TorvoImageRecord& record,
                                                  TorvoSingleImageReaderBase* reader) {
    record.numLevels = reader->getNumLevels();
    reader->setNumThreads(m_numThreads);
    return qxs::kSuccess;
}

QXStatusCode TorvoImageStageManager::createImageReader(uint32_t index, TorvoSingleImageReaderBase*& reader) {
    reader = nullptr;
    if (index >= m_records.size()) return qxs::kBadParameter;
    TorvoImageRecord& record = m_records[index];
    QXStatusCode status;
    switch (record.kind) {
        case TorvoImageKindTG4: status = createTG4Reader(record.imageId, reader); break;
        case TorvoImageKindTG3: status = createTG3Reader(record.imageId, reader); break;
        case TorvoImageKindTG2: status = createTG2Reader(record.imageId, reader); break;
        default: return qxs::kTorvoUnknownTileFormat;
    }
    if (status != qxs::kSuccess || !reader) {
        reader = nullptr;
        return status != qxs::kSuccess ? status : qxs::kInternal;
    }
    return finishReader(record, reader);
}

QXStatusCode TorvoImageStageManager::createOverviewReader(TorvoSingleImageReaderBase*& reader) {
    reader = nullptr;
    if (!m_overview) return qxs::kSuccess;
    // The overview is always read as a generation-4 image.
    const QXStatusCode status = createTG4Reader(m_overview->imageId, reader);
    if (status != qxs::kSuccess || !reader) {
        reader = nullptr;
        return status != qxs::kSuccess ? status : qxs::kInternal;
    }
    return finishReader(*m_overview, reader);
}

QXStatusCode TorvoImageStageManager::makeImageStage(uint32_t index, QXIImageStage*& stage) {
    TorvoSingleImageReaderBase* reader = nullptr;
    const QXStatusCode status = createImageReader(index, reader);
    stage = reader;
    return status;
}

QXStatusCode TorvoImageStageManager::createOverviewImageStage(QXIImageStage*& stage) {
    TorvoSingleImageReaderBase* reader = nullptr;
    const QXStatusCode status = createOverviewReader(reader);
    stage = reader;
    return status;
}

// Makes and initialises a generation-3 or generation-4 reader of one image.
template <class Reader>
QXStatusCode TorvoImageStageManager::createContainerReader(uint32_t imageId,
                                                           TorvoSingleImageReaderBase*& reader) {
    reader = nullptr;
    if (!m_container) return qxs::kTorvoUnknownTileFormat;
    Reader* made = Reader::create();
    if (!made) return qxs::kOutOfMemory;
    const QXStatusCode status =
        made->initialize(this, m_container.get(), imageId, nullptr, m_memoryUsage, m_streamUsage);
    if (status != qxs::kSuccess) {
        made->release();
        return status;
    }
    reader = made;
    return qxs::kSuccess;
}

QXStatusCode TorvoImageStageManager::createTG3Reader(uint32_t imageId, TorvoSingleImageReaderBase*& reader) {
    return createContainerReader<TG3SingleImageReader>(imageId, reader);
}

QXStatusCode TorvoImageStageManager::createTG4Reader(uint32_t imageId, TorvoSingleImageReaderBase*& reader) {
    return createContainerReader<TG4SingleImageReader>(imageId, reader);
}

QXStatusCode TorvoImageStageManager::createTG2Reader(uint32_t imageId, TorvoSingleImageReaderBase*& reader) {
    reader = nullptr;
    TG2ImageReader* made = TG2ImageReader::create();
    if (!made) return qxs::kOutOfMemory;
    QXIOStreamInf* stream = m_stream;
    const bool embedded = m_container != nullptr;
    if (embedded) {
        stream = nullptr;
        const QXStatusCode status = m_container->openTG2SubStream(imageId, stream);
        if (status != qxs::kSuccess || !stream) {
            delete stream;
            made->release();
            return status != qxs::kSuccess ? status : qxs::kInternal;
        }
    }
    // An embedded reader owns its window from here on, also on failure.
    const QXStatusCode status =
        made->initialize(this, stream, embedded, nullptr, m_memoryUsage, m_streamUsage);
    if (status != qxs::kSuccess) {
        made->release();
        return status;
    }
    reader = made;
    return qxs::kSuccess;
}
