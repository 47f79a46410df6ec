// TG3Container.h - a generation-3/4 Torvo file opened as a container: its
// packet database, the list of images it holds, the overview image it names,
// its metadata packets, and a lock around every packet lookup.
// TG3FileSimpleContainer is the container over one byte stream and decides
// whether that stream stays open or is opened around each access.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"
#include "torvo/QXCriticalSection.h"
#include "torvo/TG3List.h"
#include "torvo/TG3MetadataSupport.h"
#include "torvo/TG3PacketDB.h"
#include "torvo/TorvoFileHeader.h"

class DBObject;
class DBObjectProxy;
class QXIOStreamInf;
class TG3PacketType;

struct TG3ImageDesc {
    uint32_t imageId = 0;
    TG3ImageDescKind kind = TG3ImageDescKindNone;
};

class TG3Container {
public:
    TG3Container() = default;
    TG3Container(const TG3Container&) = delete;
    TG3Container& operator=(const TG3Container&) = delete;
    virtual ~TG3Container();

    // Once per container (2010 the second time): database, image list,
    // overview id, metadata support.
    virtual QXStatusCode open();
    virtual const char* getURI() = 0;
    virtual QXStatusCode readDatabase() = 0;

    // Database lookups under the lock.
    QXStatusCode findObject(const TG3PacketType& pattern, DBObject*& object);
    QXStatusCode findObjects(const TG3PacketType& pattern, TG3List<DBObjectProxy*>& found);
    // 2009 when the id is not listed.
    QXStatusCode findImageDesc(uint32_t imageId, TG3ImageDesc& desc) const;

    const TG3List<TG3ImageDesc>* getImageList() const { return m_imageList.get(); }
    int32_t getOverviewImageId() const { return m_overviewImageId; }
    // The file's version (the current one before the database is read).
    const TorvoFileHeader& getFileHeader() const;
    TG3MetadataSupport* getMetadataSupport() const { return m_metadataSupport.get(); }

protected:
    TG3PacketDB* getDatabase() const { return m_database.get(); }

private:
    QXStatusCode buildImageList();
    QXStatusCode createMetadataSupport();
    void deleteMetadataSupport();

    std::unique_ptr<TG3PacketDB> m_database;
    bool m_opened = false;
    std::unique_ptr<TG3List<TG3ImageDesc>> m_imageList;
    std::unique_ptr<QXCriticalSection> m_lock;
    std::unique_ptr<TG3MetadataSupport> m_metadataSupport;
    int32_t m_overviewImageId = -1;
};

class TG3FileSimpleContainer : public TG3Container {
public:
    // The stream stays the caller's; keepOpen holds it open from opening to
    // destruction, otherwise it is opened around every access.
    TG3FileSimpleContainer(QXIOStreamInf* stream, bool keepOpen) noexcept
        : m_stream(stream), m_keepOpen(keepOpen) {}
    ~TG3FileSimpleContainer() override;

    QXStatusCode open() override;
    const char* getURI() override;
    QXStatusCode readDatabase() override;

    QXStatusCode beginAccess();
    QXStatusCode endAccess();
    // A new stream over the same data at the same position, or null; the
    // caller owns it.
    QXIOStreamInf* duplicateStream();
    // A window on the embedded generation-2 image of that id, owned by the
    // caller. 2010 without such a packet; 1 when the stream cannot be
    // duplicated.
    QXStatusCode openTG2SubStream(uint32_t imageId, QXIOStreamInf*& stream);

    QXIOStreamInf* getStream() const { return m_stream; }
    bool keepsOpen() const { return m_keepOpen; }

private:
    QXIOStreamInf* m_stream;
    bool m_keepOpen;
};
