// TG3Container.cpp - opening a generation-3/4 container, listing its images
// and serialising lookups; the stream-backed container's access bracket.
#include "torvo/TG3Container.h"

#include <new>

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIOSubStream.h"
#include "torvo/TG3ContentsPacket.h"
#include "torvo/TG3TG2Packet.h"

namespace {

// The lock's own failures are not reported; the lookup's status is.
template <class Op>
QXStatusCode underLock(QXCriticalSection* lock, Op&& op) {
    if (lock) lock->enter();
    QXStatusCode status;
    try {
        status = op();
    } catch (const QXUtilException& e) {
        status = e.code == qxs::kOutOfMemory ? qxs::kTorvoOutOfMemory : e.code;
    } catch (const std::bad_alloc&) {
        status = qxs::kTorvoOutOfMemory;
    }
    if (lock) lock->leave();
    return status;
}

const TorvoFileHeader& currentHeader() {
    static const TorvoFileHeader header;
    return header;
}

}  // namespace

TG3Container::~TG3Container() {
    deleteMetadataSupport();
    m_database.reset();
    m_lock.reset();
    m_imageList.reset();
}

QXStatusCode TG3Container::open() {
    if (m_opened) return qxs::kTorvoBadContext;
    m_opened = true;
    m_lock.reset(new (std::nothrow) QXCriticalSection());
    if (!m_lock) return qxs::kTorvoOutOfMemory;
    QXStatusCode status = m_lock->initialize();
    if (status != qxs::kSuccess) return status;
    m_database.reset(new (std::nothrow) TG3PacketDB());
    if (!m_database) return qxs::kTorvoOutOfMemory;
    status = readDatabase();
    if (status != qxs::kSuccess) return status;
    status = buildImageList();
    if (status != qxs::kSuccess) return status;
    return createMetadataSupport();
}

QXStatusCode TG3Container::buildImageList() {
    m_imageList.reset(new (std::nothrow) TG3List<TG3ImageDesc>());
    if (!m_imageList) return qxs::kTorvoOutOfMemory;
    const TG3ImageDescKind headerKind = m_database->getFileHeader().imageDescKind();
    try {
        for (const DBObjectProxy* proxy : m_database->getEntries()) {
            const auto& type = static_cast<const TG3PacketType&>(proxy->getType());
            TG3ImageDesc desc{type.getKeyC(), TG3ImageDescKindNone};
            if (type.getTypeCode() == TG3PacketTypeHeader)
                desc.kind = headerKind;
            else if (type.getTypeCode() == TG3PacketTypeTG2)
                desc.kind = TG3ImageDescKindTG2;
            else
                continue;
            TG3ImageDesc listed;
            if (findImageDesc(desc.imageId, listed) == qxs::kSuccess) continue;
            m_imageList->pushBack(desc);
        }
    } catch (const QXUtilException&) {
        return qxs::kTorvoOutOfMemory;
    }
    const TG3PacketType pattern(TG3PacketTypeContents, TG3PacketType::kAnyKey,
                                TG3PacketType::kAnyKey, 0, 255, 255);
    DBObject* object = nullptr;
    m_overviewImageId = -1;
    if (findObject(pattern, object) == qxs::kSuccess) {
        if (const auto* contents = dynamic_cast<const TG3ContentsPacket*>(object))
            m_overviewImageId = static_cast<int32_t>(contents->getValue());
    }
    return qxs::kSuccess;
}

QXStatusCode TG3Container::createMetadataSupport() {
    m_metadataSupport.reset(new (std::nothrow) TG3MetadataSupport(this));
    if (!m_metadataSupport) return qxs::kTorvoOutOfMemory;
    return m_metadataSupport->load();
}

void TG3Container::deleteMetadataSupport() { m_metadataSupport.reset(); }

QXStatusCode TG3Container::findObject(const TG3PacketType& pattern, DBObject*& object) {
    object = nullptr;
    if (!m_database) return qxs::kTorvoBadContext;
    return underLock(m_lock.get(), [&] { return m_database->findObject(pattern, object); });
}

QXStatusCode TG3Container::findObjects(const TG3PacketType& pattern,
                                       TG3List<DBObjectProxy*>& found) {
    if (!m_database) return qxs::kTorvoBadContext;
    return underLock(m_lock.get(), [&] { return m_database->findObjects(pattern, found); });
}

QXStatusCode TG3Container::findImageDesc(uint32_t imageId, TG3ImageDesc& desc) const {
    if (!m_imageList) return qxs::kTorvoBadArgument;
    for (const TG3ImageDesc& listed : *m_imageList) {
        if (listed.imageId == imageId) {
            desc = listed;
            return qxs::kSuccess;
        }
    }
    return qxs::kTorvoBadArgument;
}

const TorvoFileHeader& TG3Container::getFileHeader() const {
    return m_database ? m_database->getFileHeader() : currentHeader();
}

// ---------------------------------------------------------------------------

TG3FileSimpleContainer::~TG3FileSimpleContainer() = default;

QXStatusCode TG3FileSimpleContainer::open() {
    if (!m_stream) return qxs::kTorvoBadContext;
    if (!m_stream->isOpen()) {
        const QXStatusCode status = m_stream->open();
        if (status != qxs::kSuccess) return status;
    }
    QXStatusCode status = TG3Container::open();
    if (status != qxs::kSuccess) return status;
    if (m_stream->tell() < 0) return qxs::kTorvoReadError;
    if (m_keepOpen || !m_stream->isOpen()) return qxs::kSuccess;
    return m_stream->close();
}

const char* TG3FileSimpleContainer::getURI() { return m_stream ? m_stream->getURI() : ""; }

QXStatusCode TG3FileSimpleContainer::readDatabase() {
    QXIOBigEndianAdapter in(m_stream);
    return getDatabase()->read(in);
}

QXStatusCode TG3FileSimpleContainer::beginAccess() {
    if (m_stream->isOpen()) return qxs::kSuccess;
    return m_stream->open();
}

QXStatusCode TG3FileSimpleContainer::endAccess() {
    if (m_keepOpen || !m_stream->isOpen()) return qxs::kSuccess;
    return m_stream->close();
}

QXIOStreamInf* TG3FileSimpleContainer::duplicateStream() {
    return duplicateStreamAtPosition(m_stream);
}

QXStatusCode TG3FileSimpleContainer::openTG2SubStream(uint32_t imageId, QXIOStreamInf*& stream) {
    stream = nullptr;
    const TG3PacketType pattern(TG3PacketTypeTG2, 0, 0, imageId, 0, 0);
    QXStatusCode status = beginAccess();
    if (status != qxs::kSuccess) return status;
    DBObject* object = nullptr;
    status = findObject(pattern, object);
    const QXStatusCode endStatus = endAccess();
    if (status != qxs::kSuccess) return status;
    if (endStatus != qxs::kSuccess) return endStatus;
    const auto* packet = dynamic_cast<const TG3TG2Packet*>(object);
    if (!packet) return qxs::kTorvoBadContext;
    std::unique_ptr<QXIOStreamInf> duplicate(duplicateStream());
    if (!duplicate) return qxs::kFailure;
    std::unique_ptr<QXIOSubStream> window(new (std::nothrow) QXIOSubStream());
    if (!window) return qxs::kTorvoOutOfMemory;
    status = window->initialize(duplicate.get(), packet->getStart(), packet->getEnd(), true);
    if (status != qxs::kSuccess) return status;
    duplicate.release();
    stream = window.release();
    return qxs::kSuccess;
}
