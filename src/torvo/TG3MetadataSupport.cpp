// TG3MetadataSupport.cpp - listing and copying out metadata blobs.
#include "torvo/TG3MetadataSupport.h"

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIMetadataReader.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3ImageExtras.h"
#include "torvo/TG3MetadataPacket.h"
#include "torvo/TG3PacketDB.h"

namespace {

// Copies a blob into a fresh memory stream, rewound; the stream is null
// when none could be made.
QXStatusCode blobStream(TG3MetadataSupport& support, const TG3MetadataDesc& desc,
                        std::unique_ptr<QXIODynamicMemStream>& stream) {
    stream.reset(createDynamicMemStream());
    if (!stream) return qxs::kTorvoMetadataRead;
    QXStatusCode status = support.readMetadata(desc, *stream);
    if (status == qxs::kSuccess) status = stream->seek(0, QXIOSeekBegin);
    return status;
}

}  // namespace

TG3MetadataSupport::~TG3MetadataSupport() {
    for (Action* action : m_actions) delete action;
}

QXStatusCode TG3MetadataSupport::load() {
    if (!m_container) return qxs::kSuccess;
    const TG3PacketType pattern(TG3PacketTypeMetadata, TG3PacketType::kAnyKey,
                                TG3PacketType::kAnyKey, TG3PacketType::kAnyKey, 255, 255);
    TG3List<DBObjectProxy*> found;
    QXStatusCode status = m_container->findObjects(pattern, found);
    if (status != qxs::kSuccess) return status;
    try {
        for (const DBObjectProxy* proxy : found) {
            const auto& type = static_cast<const TG3PacketType&>(proxy->getType());
            m_descriptors.pushBack({type.getKeyA(), type.getKeyB(), type.getKeyC()});
        }
    } catch (const QXUtilException&) {
        return qxs::kTorvoOutOfMemory;
    }
    return qxs::kSuccess;
}

bool TG3MetadataSupport::hasMetadata(const TG3MetadataDesc& desc) const {
    for (const TG3MetadataDesc& listed : m_descriptors)
        if (listed == desc) return true;
    return false;
}

QXStatusCode TG3MetadataSupport::readMetadata(const TG3MetadataDesc& desc, QXIOStreamInf& stream) {
    if (!hasMetadata(desc) || !m_container) return qxs::kTorvoBadArgument;
    const TG3PacketType pattern(TG3PacketTypeMetadata, desc.kind, desc.key, desc.imageId, 0, 0);
    DBObject* object = nullptr;
    const QXStatusCode status = m_container->findObject(pattern, object);
    if (status != qxs::kSuccess) return status;
    const auto* packet = dynamic_cast<const TG3MetadataPacket*>(object);
    if (!packet) return qxs::kTorvoBadArgument;
    if (packet->getLength() == 0) return qxs::kSuccess;
    return stream.write(packet->getData(), packet->getLength()) == packet->getLength()
               ? qxs::kSuccess
               : qxs::kTorvoWriteError;
}

QXStatusCode tg3LoadImageMetadata(TG3MetadataSupport& support, uint32_t imageId,
                                  QXIMetadataDatabase& database) {
    const TG3MetadataDesc desc{TG3MetadataDesc::kKindMetadata, 0, imageId};
    if (!support.hasMetadata(desc)) return qxs::kSuccess;
    std::unique_ptr<QXIODynamicMemStream> stream;
    QXStatusCode status = blobStream(support, desc, stream);
    if (status == qxs::kSuccess) {
        QXIMetadataClassicalReader reader(&database, stream.get());
        status = reader.read();
    }
    if (stream) stream->close();
    return status;
}

QXStatusCode tg3LoadImageExtras(TG3MetadataSupport& support, uint32_t imageId, uint32_t colorCode,
                                uint16_t bandCount, TG3ImageExtras& extras) {
    const TG3MetadataDesc desc{TG3MetadataDesc::kKindExtras, 0, imageId};
    if (!support.hasMetadata(desc)) return qxs::kSuccess;
    std::unique_ptr<QXIODynamicMemStream> stream;
    QXStatusCode status = blobStream(support, desc, stream);
    if (status == qxs::kSuccess) status = extras.read(*stream, colorCode, bandCount);
    if (stream) stream->close();
    return status;
}
