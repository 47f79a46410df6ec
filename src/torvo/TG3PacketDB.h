// TG3PacketDB.h - the packet database of a generation-3/4 Torvo file: one
// proxy per packet, registered from the headers alone when the file opens
// (optionally from the header table of a contents packet), whose payload is
// read on first lookup and kept; and the writing side that produces the same
// format, patching lengths and rewriting objects that need a second pass.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"
#include "torvo/TG3List.h"
#include "torvo/TG3Packet.h"
#include "torvo/TG3PacketType.h"
#include "torvo/TorvoFileHeader.h"

class DB;
class DBObjectProxy;
class QXIInterruptDelegate;
class QXIOBigEndianAdapter;
class QXIOStreamInf;
class QXIProgressDelegate;

// How a proxy gets at its object: from the stream, or already loaded.
class DBObjectProxyImp {
public:
    explicit DBObjectProxyImp(DBObjectProxy* proxy) noexcept : m_proxy(proxy) {}
    DBObjectProxyImp(const DBObjectProxyImp&) = delete;
    DBObjectProxyImp& operator=(const DBObjectProxyImp&) = delete;
    virtual ~DBObjectProxyImp();

    // A copy serving another proxy; null when memory is short.
    virtual std::unique_ptr<DBObjectProxyImp> clone(DBObjectProxy* proxy) const = 0;
    virtual QXStatusCode load(std::unique_ptr<DBObject>& object) = 0;
    virtual DBObject* getLoadedObject() const = 0;
    // Writes the payload alone.
    virtual QXStatusCode write(QXIOBigEndianAdapter& out) = 0;

    // Header, payload, patched length; the header also goes to the copy
    // adapter when there is one. 2025 when the payload must be rewritten.
    QXStatusCode writeWithHeader(QXIOBigEndianAdapter& out, QXIOBigEndianAdapter* headerCopy);
    // Writes the payload again where writeWithHeader put it.
    QXStatusCode rewrite(QXIOBigEndianAdapter& out);

protected:
    DBObjectProxy* m_proxy;
    int64_t m_rewritePosition = 0;
};

class DBObjectProxyImpStream : public DBObjectProxyImp {
public:
    DBObjectProxyImpStream(DBObjectProxy* proxy, QXIOStreamInf* stream, int64_t payloadPosition,
                           uint64_t payloadLength) noexcept
        : DBObjectProxyImp(proxy), m_stream(stream), m_payloadPosition(payloadPosition),
          m_payloadLength(payloadLength) {}

    std::unique_ptr<DBObjectProxyImp> clone(DBObjectProxy* proxy) const override;
    QXStatusCode load(std::unique_ptr<DBObject>& object) override;
    DBObject* getLoadedObject() const override { return nullptr; }
    // Copies the stored payload bytes.
    QXStatusCode write(QXIOBigEndianAdapter& out) override;

    int64_t getPayloadPosition() const noexcept { return m_payloadPosition; }
    uint64_t getPayloadLength() const noexcept { return m_payloadLength; }

private:
    QXIOStreamInf* m_stream;
    int64_t m_payloadPosition;
    uint64_t m_payloadLength;
};

class DBObjectProxyImpObject : public DBObjectProxyImp {
public:
    DBObjectProxyImpObject(DBObjectProxy* proxy, std::unique_ptr<DBObject> object) noexcept
        : DBObjectProxyImp(proxy), m_object(std::move(object)) {}

    std::unique_ptr<DBObjectProxyImp> clone(DBObjectProxy* proxy) const override;
    QXStatusCode load(std::unique_ptr<DBObject>& object) override;
    DBObject* getLoadedObject() const override { return m_object.get(); }
    QXStatusCode write(QXIOBigEndianAdapter& out) override;

private:
    std::unique_ptr<DBObject> m_object;
};

// One entry of the database: a packet's type and where its object comes from.
class DBObjectProxy {
public:
    // Keeps a clone of the type (throws QXUtilException(8) when it cannot).
    DBObjectProxy(DB* database, const DBObjectType& type);
    DBObjectProxy(const DBObjectProxy&) = delete;
    DBObjectProxy& operator=(const DBObjectProxy&) = delete;
    virtual ~DBObjectProxy();

    // Both loaded and their objects match.
    virtual bool equals(const DBObjectProxy& other) const;
    // Loads on first use; the proxy keeps owning the object.
    virtual QXStatusCode getObject(DBObject*& object);

    QXStatusCode write(QXIOBigEndianAdapter& out);
    QXStatusCode rewrite(QXIOBigEndianAdapter& out);

    void setImp(std::unique_ptr<DBObjectProxyImp> imp) noexcept { m_imp = std::move(imp); }
    DBObjectProxyImp* getImp() const noexcept { return m_imp.get(); }
    DB* getDatabase() const noexcept { return m_database; }
    const DBObjectType& getType() const noexcept { return *m_type; }

private:
    DB* m_database;
    std::unique_ptr<DBObjectType> m_type;
    std::unique_ptr<DBObjectProxyImp> m_imp;
};

class DB {
public:
    DB() = default;
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;
    // Deletes every proxy with its object.
    virtual ~DB();

    virtual bool equals(const DB& other) const;
    virtual QXStatusCode read(QXIOBigEndianAdapter& in);
    virtual QXStatusCode write(QXIOBigEndianAdapter& out);
    virtual std::unique_ptr<DBObjectType> newDefaultType() const = 0;
    // A new object for the type, or null for a type without a class.
    virtual std::unique_ptr<DBObject> createObject(const DBObjectType& type) = 0;
    // The type's payload begins with a table of the headers that follow.
    virtual bool holdsNestedObjects(const DBObjectType& type) const = 0;

    // Registers every packet from the stream position on; a negative length
    // reads to the end of the stream. Every payload must lie in the range,
    // and a header table must describe itself and add up exactly (2028).
    QXStatusCode readRange(QXIOBigEndianAdapter& in, int64_t length);
    // Exactly one match: its object (status of its load). Otherwise null and 0.
    QXStatusCode findObject(const DBObjectType& pattern, DBObject*& object);
    // Appends every matching proxy in list order.
    QXStatusCode findObjects(const DBObjectType& pattern, TG3List<DBObjectProxy*>& found);

    // Writing side: appends an entry that owns a made object (type from the
    // object). 2012 when memory is short.
    QXStatusCode addObject(std::unique_ptr<DBObject> object);

    // The registered header-copy stream, or the process-wide null stream.
    QXIOStreamInf* getHeaderCopyStream() const;
    bool hasHeaderCopyStream() const noexcept { return m_headerCopy != nullptr; }
    void setHeaderCopyStream(QXIOStreamInf* stream) noexcept { m_headerCopy = stream; }
    void setProgressDelegate(QXIProgressDelegate* d) noexcept { m_progress = d; }
    void setInterruptDelegate(QXIInterruptDelegate* d) noexcept { m_interrupt = d; }

    const TG3List<DBObjectProxy*>& getEntries() const noexcept { return m_entries; }

private:
    QXStatusCode registerPacket(QXIOStreamInf* stream, const DBObjectType& type,
                                int64_t payloadPosition, uint64_t payloadLength);
    QXStatusCode report(float fraction) const;

    TG3List<DBObjectProxy*> m_entries;
    QXIProgressDelegate* m_progress = nullptr;
    QXIInterruptDelegate* m_interrupt = nullptr;
    QXIOStreamInf* m_headerCopy = nullptr;
};

class TG3PacketDB : public DB {
public:
    TG3PacketDB() = default;

    // The file header (its failure is returned), then every packet.
    QXStatusCode read(QXIOBigEndianAdapter& in) override;
    // The file header with this database's version, then every packet.
    QXStatusCode write(QXIOBigEndianAdapter& out) override;
    std::unique_ptr<DBObjectType> newDefaultType() const override;
    std::unique_ptr<DBObject> createObject(const DBObjectType& type) override;
    bool holdsNestedObjects(const DBObjectType& type) const override;

    TorvoFileHeader& getFileHeader() noexcept { return m_fileHeader; }
    const TorvoFileHeader& getFileHeader() const noexcept { return m_fileHeader; }

private:
    TorvoFileHeader m_fileHeader;
};
