// TG3PlaneSource.cpp - loading the plane set, choosing the index and making
// plane-store clients.
#include "torvo/TG3PlaneSource.h"

#include <cstdlib>
#include <new>

#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamUtils.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3ImageSource.h"
#include "torvo/TG3PlaneReader.h"
#include "torvo/TG3PlaneStore.h"

TG3PlaneSource::~TG3PlaneSource() = default;

QXStatusCode TG3PlaneSource::load() {
    if (!m_imageSource || !m_imageSource->isLoaded()) return qxs::kTorvoBadContext;
    auto* container = dynamic_cast<TG3FileSimpleContainer*>(m_imageSource->getContainer());
    if (!container) return qxs::kTorvoBadContext;
    const QXStatusCode status = tg3FindPlanesetPacket(*container, m_imageSource->getImageId(), m_planeset);
    if (status != qxs::kSuccess) return status;
    try {
        m_info = std::make_unique<TG3ImageInfo>(m_imageSource->getImageInfo());
    } catch (...) {
        return qxs::kTorvoOutOfMemory;
    }
    m_info->subblockOrdering = m_planeset.packet->getOrdering();
    m_info->planeLayout = m_planeset.packet->getLayout();
    return qxs::kSuccess;
}

TG3FileSimplePlaneSource::TG3FileSimplePlaneSource(TG3FileSimpleImageSource* imageSource,
                                                   TG3MemoryModel preset) noexcept
    : TG3PlaneSource(imageSource), m_fileImageSource(imageSource), m_model(preset) {}

TG3FileSimplePlaneSource::~TG3FileSimplePlaneSource() = default;

QXStatusCode TG3FileSimplePlaneSource::chooseMemoryModel() {
    m_model = tg3SettleMemoryModel(tg3MemoryModelFromEnvironment(m_model), *m_info,
                                   *m_planeset.packet);
    return qxs::kSuccess;
}

QXStatusCode TG3FileSimplePlaneSource::load() {
    if (m_store) return qxs::kTorvoBadContext;
    TG3FileSimpleContainer* container = m_fileImageSource ? m_fileImageSource->getFileContainer()
                                                          : nullptr;
    if (!container) return qxs::kTorvoBadContext;
    QXStatusCode status = container->beginAccess();
    if (status != qxs::kSuccess) return status;
    status = TG3PlaneSource::load();
    const QXStatusCode ended = container->endAccess();
    if (status != qxs::kSuccess) return status;
    if (ended != qxs::kSuccess) return ended;

    QXIOStreamInf* duplicate = container->duplicateStream();
    if (!duplicate) return qxs::kTorvoIOError;
    chooseMemoryModel();
    m_store.reset(new (std::nothrow) TG3FilePlaneStore(*m_info, m_model));
    if (!m_store) {
        closeAndDeleteStream(duplicate);
        return qxs::kTorvoOutOfMemory;
    }
    std::unique_ptr<TG3FilePlaneReader> reader = createTG3PlaneReader(
        *m_info, *m_planeset.packet, duplicate, true, m_info->planeValue, m_info->planeTagWidth,
        container->keepsOpen(), false);
    if (!reader) {
        closeAndDeleteStream(duplicate);
        m_store.reset();
        return qxs::kTorvoBadArgument;
    }
    status = m_store->createTables(*reader);
    if (status != qxs::kSuccess) m_store.reset();
    return status;
}

std::unique_ptr<TG3PlaneStoreClient> TG3FileSimplePlaneSource::createClient() { return newClient(); }

std::unique_ptr<TG3FilePlaneStoreClient> TG3FileSimplePlaneSource::newClient() {
    TG3FileSimpleContainer* container = m_fileImageSource ? m_fileImageSource->getFileContainer()
                                                          : nullptr;
    if (!m_store || !container) return nullptr;
    QXIOStreamInf* duplicate = container->duplicateStream();
    if (!duplicate) return nullptr;
    const bool buffers = std::getenv("TG3_USE_STREAM_BUFFERS") != nullptr;
    std::unique_ptr<TG3FilePlaneReader> reader =
        createTG3PlaneReader(*m_info, *m_planeset.packet, duplicate, true, m_info->planeValue,
                             m_info->planeTagWidth, container->keepsOpen(), buffers);
    if (!reader) {
        closeAndDeleteStream(duplicate);
        return nullptr;
    }
    try {
        return std::make_unique<TG3FilePlaneStoreClient>(*m_store, std::move(reader));
    } catch (...) {
        return nullptr;
    }
}
