// TG3MetadataSupport.h - the metadata packets of a container, listed by their
// keys when it opens and copied out on request; and the two ways an image's
// blobs are used: its classical metadata records and its supplementary
// record (TG3ImageExtras).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"
#include "torvo/TG3List.h"

class QXIMetadataDatabase;
class QXIOStreamInf;
class TG3Container;
class TG3ImageExtras;

// Names one metadata packet by keys A, B and C.
struct TG3MetadataDesc {
    static constexpr uint32_t kKindMetadata = 1;
    static constexpr uint32_t kKindExtras = 3;

    uint32_t kind = 0;
    uint32_t key = 0;
    uint32_t imageId = 0;

    bool operator==(const TG3MetadataDesc& other) const = default;
};

class TG3MetadataSupport {
public:
    // A pending change of the writing side; a container that is only read
    // has none.
    class Action {
    public:
        virtual ~Action() = default;
    };

    explicit TG3MetadataSupport(TG3Container* container) : m_container(container) {}
    TG3MetadataSupport(const TG3MetadataSupport&) = delete;
    TG3MetadataSupport& operator=(const TG3MetadataSupport&) = delete;
    ~TG3MetadataSupport();

    // Lists the container's metadata packets without reading a blob.
    QXStatusCode load();
    bool hasMetadata(const TG3MetadataDesc& desc) const;
    // Writes the blob to the stream: 2009 not listed or not unique, 2002
    // short write, or the packet's load status.
    QXStatusCode readMetadata(const TG3MetadataDesc& desc, QXIOStreamInf& stream);

    const TG3List<TG3MetadataDesc>& getDescriptors() const { return m_descriptors; }

private:
    TG3Container* m_container;
    TG3List<TG3MetadataDesc> m_descriptors;
    TG3List<TG3MetadataDesc> m_pendingDescriptors;
    TG3List<Action*> m_actions;
};

// The image's classical metadata blob, parsed into the database; 0 when the
// image has none. 50605 when no memory stream can be made.
QXStatusCode tg3LoadImageMetadata(TG3MetadataSupport& support, uint32_t imageId,
                                  QXIMetadataDatabase& database);
// The image's supplementary record, when it has one (extras stays empty
// otherwise).
QXStatusCode tg3LoadImageExtras(TG3MetadataSupport& support, uint32_t imageId, uint32_t colorCode,
                                uint16_t bandCount, TG3ImageExtras& extras);
