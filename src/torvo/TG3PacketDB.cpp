// TG3PacketDB.cpp - registering packets from their headers (with the bounds
// every file value needs before it moves the stream), loading payloads on
// first use, lookups by pattern, and writing a database back out.
#include "torvo/TG3PacketDB.h"

#include <algorithm>
#include <new>
#include <vector>

#include "framework/QXIDelegates.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIONullStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "torvo/TG3ContentsPacket.h"
#include "torvo/TG3HeaderPacket.h"
#include "torvo/TG3MetadataPacket.h"
#include "torvo/TG3PlanesetPacket.h"
#include "torvo/TG3TG2Packet.h"

namespace {

// The stream's own error for a lost position, never a silent 0.
QXStatusCode positionError(QXIOStreamInf* stream) {
    const int32_t error = stream->getLastError();
    return error != 0 ? error : qxs::kTorvoReadError;
}

// Runs an allocating step, turning exhaustion into the Torvo status.
template <class Op>
QXStatusCode guardAlloc(Op&& op) {
    try {
        return op();
    } catch (const QXUtilException& e) {
        return e.code == qxs::kOutOfMemory ? qxs::kTorvoOutOfMemory : e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kTorvoOutOfMemory;
    }
}

// The contents packet that carries a header table, as the sequential read
// found it.
struct TablePacket {
    int64_t headerPosition = 0;
    int64_t headerSize = 0;
    uint64_t payloadLength = 0;
    int64_t end = 0;
};

// A table entry describes a packet before its contents packet, that packet
// itself exactly, or one after it; anything else would place packets inside
// the table or shift every later payload.
QXStatusCode checkTableEntry(int64_t at, int64_t headerSize, uint64_t payloadLength,
                             const TablePacket& contents) {
    if (at >= contents.end) return qxs::kSuccess;
    if (at == contents.headerPosition)
        return headerSize == contents.headerSize && payloadLength == contents.payloadLength
                   ? qxs::kSuccess
                   : qxs::kTorvoCorruptFile;
    if (at < contents.headerPosition && payloadLength != TG3PacketType::kToEndOfStream &&
        payloadLength <= static_cast<uint64_t>(contents.headerPosition - at) &&
        static_cast<uint64_t>(headerSize) <=
            static_cast<uint64_t>(contents.headerPosition - at) - payloadLength)
        return qxs::kSuccess;
    return qxs::kTorvoCorruptFile;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading strategies

DBObjectProxyImp::~DBObjectProxyImp() = default;

QXStatusCode DBObjectProxyImp::writeWithHeader(QXIOBigEndianAdapter& out,
                                               QXIOBigEndianAdapter* headerCopy) {
    const DBObjectType& type = m_proxy->getType();
    int64_t start = 0;
    if (!out.tell(start)) return qxs::kTorvoWriteError;
    int64_t lengthField = 0;
    QXStatusCode status = type.write(out, lengthField);
    if (status != qxs::kSuccess) return status;
    int64_t payloadStart = 0;
    if (!out.tell(payloadStart)) return qxs::kTorvoWriteError;
    status = write(out);
    bool needsRewrite = false;
    if (status == qxs::kTorvoNeedsRewrite) {
        m_rewritePosition = payloadStart;
        needsRewrite = true;
    } else if (status != qxs::kSuccess) {
        return status;
    }
    int64_t end = 0;
    if (!out.tell(end) || end < payloadStart) return qxs::kTorvoWriteError;
    const auto length = static_cast<uint64_t>(end - payloadStart);
    status = type.patchLength(out, lengthField, length);
    if (status != qxs::kSuccess) return status;
    if (headerCopy) {
        int64_t copyLengthField = 0;
        status = type.write(*headerCopy, copyLengthField);
        if (status != qxs::kSuccess) return status;
        status = type.patchLength(*headerCopy, copyLengthField, length);
        if (status != qxs::kSuccess) return status;
    }
    return needsRewrite ? qxs::kTorvoNeedsRewrite : qxs::kSuccess;
}

QXStatusCode DBObjectProxyImp::rewrite(QXIOBigEndianAdapter& out) {
    if (m_rewritePosition == 0) return qxs::kTorvoBadContext;
    int64_t here = 0;
    if (!out.tell(here)) return qxs::kTorvoIOError;
    if (!out.seek(m_rewritePosition, QXIOSeekBegin)) return qxs::kTorvoIOError;
    QXStatusCode status = write(out);
    if (status == qxs::kTorvoNeedsRewrite) return qxs::kTorvoWriteError;
    if (status != qxs::kSuccess) return status;
    return out.seek(here, QXIOSeekBegin) ? qxs::kSuccess : qxs::kTorvoIOError;
}

std::unique_ptr<DBObjectProxyImp> DBObjectProxyImpStream::clone(DBObjectProxy* proxy) const {
    return std::unique_ptr<DBObjectProxyImp>(new (std::nothrow) DBObjectProxyImpStream(
        proxy, m_stream, m_payloadPosition, m_payloadLength));
}

QXStatusCode DBObjectProxyImpStream::load(std::unique_ptr<DBObject>& object) {
    object.reset();
    std::unique_ptr<DBObject> made;
    QXStatusCode status = guardAlloc([&] {
        made = m_proxy->getDatabase()->createObject(m_proxy->getType());
        return qxs::kSuccess;
    });
    if (status != qxs::kSuccess) return status;
    if (!made) return qxs::kTorvoBadContext;
    const bool openedHere = !m_stream->isOpen();
    if (openedHere) {
        status = m_stream->open();
        if (status != qxs::kSuccess) return status;
    }
    status = m_stream->seek(m_payloadPosition, QXIOSeekBegin);
    if (status == qxs::kSuccess) {
        QXIOBigEndianAdapter in(m_stream);
        status = guardAlloc([&] { return made->read(in, m_payloadLength); });
    }
    if (openedHere) m_stream->close();
    if (status == qxs::kSuccess) object = std::move(made);
    return status;
}

QXStatusCode DBObjectProxyImpStream::write(QXIOBigEndianAdapter& out) {
    const bool openedHere = !m_stream->isOpen();
    int64_t restore = 0;
    if (openedHere) {
        const QXStatusCode status = m_stream->open();
        if (status != qxs::kSuccess) return status;
    } else {
        restore = m_stream->tell();
    }
    QXStatusCode status = m_stream->seek(m_payloadPosition, QXIOSeekBegin);
    if (status == qxs::kSuccess) status = copyStreamBytes(out.stream(), m_stream, m_payloadLength);
    if (openedHere) {
        m_stream->close();
    } else if (restore >= 0) {
        const QXStatusCode back = m_stream->seek(restore, QXIOSeekBegin);
        if (status == qxs::kSuccess) status = back;
    }
    return status;
}

std::unique_ptr<DBObjectProxyImp> DBObjectProxyImpObject::clone(DBObjectProxy* proxy) const {
    std::unique_ptr<DBObject> copy = m_object ? m_object->clone() : nullptr;
    if (m_object && !copy) return nullptr;
    return std::unique_ptr<DBObjectProxyImp>(new (std::nothrow)
                                                 DBObjectProxyImpObject(proxy, std::move(copy)));
}

QXStatusCode DBObjectProxyImpObject::load(std::unique_ptr<DBObject>& object) {
    object.reset();
    return qxs::kTorvoBadContext;
}

QXStatusCode DBObjectProxyImpObject::write(QXIOBigEndianAdapter& out) {
    return m_object ? m_object->write(out) : qxs::kTorvoBadContext;
}

// ---------------------------------------------------------------------------
// Proxy

DBObjectProxy::DBObjectProxy(DB* database, const DBObjectType& type)
    : m_database(database), m_type(type.clone()) {}

DBObjectProxy::~DBObjectProxy() = default;

bool DBObjectProxy::equals(const DBObjectProxy& other) const {
    const DBObject* mine = m_imp ? m_imp->getLoadedObject() : nullptr;
    const DBObject* theirs = other.m_imp ? other.m_imp->getLoadedObject() : nullptr;
    return mine && theirs && mine->matches(*theirs);
}

QXStatusCode DBObjectProxy::getObject(DBObject*& object) {
    object = nullptr;
    if (!m_imp) return qxs::kTorvoBadContext;
    if (DBObject* loaded = m_imp->getLoadedObject()) {
        object = loaded;
        return qxs::kSuccess;
    }
    std::unique_ptr<DBObject> made;
    const QXStatusCode status = m_imp->load(made);
    if (status != qxs::kSuccess) return status;
    std::unique_ptr<DBObjectProxyImp> imp(new (std::nothrow)
                                              DBObjectProxyImpObject(this, std::move(made)));
    if (!imp) return qxs::kTorvoOutOfMemory;
    m_imp = std::move(imp);
    object = m_imp->getLoadedObject();
    return qxs::kSuccess;
}

QXStatusCode DBObjectProxy::write(QXIOBigEndianAdapter& out) {
    if (!m_imp) return qxs::kTorvoBadContext;
    // Without a registered copy stream the copies would only be counted.
    if (!m_database->hasHeaderCopyStream()) return m_imp->writeWithHeader(out, nullptr);
    QXIOBigEndianAdapter copy(m_database->getHeaderCopyStream());
    return m_imp->writeWithHeader(out, &copy);
}

QXStatusCode DBObjectProxy::rewrite(QXIOBigEndianAdapter& out) {
    return m_imp ? m_imp->rewrite(out) : qxs::kTorvoBadContext;
}

// ---------------------------------------------------------------------------
// Database

DB::~DB() {
    // Loaded contents packets withdraw their copy stream from this database
    // while it still stands.
    for (DBObjectProxy* proxy : m_entries) delete proxy;
    m_entries.clear();
}

bool DB::equals(const DB& other) const {
    if (m_entries.size() != other.m_entries.size()) return false;
    auto theirs = other.m_entries.begin();
    for (const DBObjectProxy* mine : m_entries) {
        if (!mine->equals(**theirs)) return false;
        ++theirs;
    }
    return true;
}

QXStatusCode DB::read(QXIOBigEndianAdapter& in) { return readRange(in, -1); }

QXIOStreamInf* DB::getHeaderCopyStream() const {
    return m_headerCopy ? m_headerCopy : &getSharedNullStream();
}

QXStatusCode DB::registerPacket(QXIOStreamInf* stream, const DBObjectType& type,
                                int64_t payloadPosition, uint64_t payloadLength) {
    return guardAlloc([&] {
        auto proxy = std::make_unique<DBObjectProxy>(this, type);
        std::unique_ptr<DBObjectProxyImp> imp(new (std::nothrow) DBObjectProxyImpStream(
            proxy.get(), stream, payloadPosition, payloadLength));
        if (!imp) return qxs::kTorvoOutOfMemory;
        proxy->setImp(std::move(imp));
        m_entries.pushBack(proxy.get());
        proxy.release();
        return qxs::kSuccess;
    });
}

QXStatusCode DB::readRange(QXIOBigEndianAdapter& in, int64_t length) {
    QXIOStreamInf* stream = in.stream();
    const int64_t start = stream->tell();
    if (start < 0) return qxs::kTorvoReadError;
    // The stream's end bounds every payload, whatever the range says.
    if (stream->seek(0, QXIOSeekEnd) != qxs::kSuccess) return qxs::kTorvoReadError;
    const int64_t streamEnd = stream->tell();
    if (streamEnd < 0 || stream->seek(start, QXIOSeekBegin) != qxs::kSuccess)
        return qxs::kTorvoReadError;
    if (length < 0) length = std::max<int64_t>(streamEnd - start, 0);
    const int64_t limit = std::min(streamEnd, start + length);

    int64_t remaining = length;
    bool inTable = false;
    int64_t next = start;      // where the packet of the next table entry begins
    int64_t tableEnd = 0;      // end of the contents payload that holds the table
    TablePacket contents;      // the packet whose payload holds the table
    while (remaining > 0) {
        int64_t p = stream->tell();
        if (p < 0) return positionError(stream);
        std::unique_ptr<DBObjectType> type;
        QXStatusCode status = guardAlloc([&] {
            type = newDefaultType();
            return qxs::kSuccess;
        });
        if (status != qxs::kSuccess) return status;
        uint64_t payloadLength = 0;
        status = type->read(in, payloadLength);
        if (status != qxs::kSuccess) return status;
        const int64_t q = stream->tell();
        if (q < 0) return positionError(stream);
        const bool toEnd = payloadLength == TG3PacketType::kToEndOfStream;

        if (!inTable) {
            if (!toEnd && (q > limit || payloadLength > static_cast<uint64_t>(limit - q)))
                return qxs::kTorvoCorruptFile;
            status = registerPacket(stream, *type, q, payloadLength);
            if (status != qxs::kSuccess) return status;
            if (holdsNestedObjects(*type)) {
                const int64_t tableLength =
                    toEnd ? limit - q : static_cast<int64_t>(payloadLength);
                if (tableLength < 4) return qxs::kTorvoCorruptFile;
                contents = {p, q - p, payloadLength, q + tableLength};
                p = q;
                next = start;
                remaining = tableLength;
                tableEnd = q + tableLength;
                inTable = true;
                status = stream->seek(4, QXIOSeekCurrent);
            } else if (toEnd) {
                status = stream->seek(0, QXIOSeekEnd);
            } else {
                status = stream->seek(static_cast<int64_t>(payloadLength), QXIOSeekCurrent);
            }
            if (status != qxs::kSuccess) return status;
        } else {
            status = checkTableEntry(next, q - p, payloadLength, contents);
            if (status != qxs::kSuccess) return status;
            next += q - p;
            if (next > limit) return qxs::kTorvoCorruptFile;
            const uint64_t room = static_cast<uint64_t>(limit - next);
            if (!toEnd && payloadLength > room) return qxs::kTorvoCorruptFile;
            if (next > q) {
                status = registerPacket(stream, *type, next, payloadLength);
                if (status != qxs::kSuccess) return status;
            }
            next += toEnd ? static_cast<int64_t>(room) : static_cast<int64_t>(payloadLength);
        }

        const int64_t here = stream->tell();
        if (here < 0) return positionError(stream);
        remaining -= here - p;
        if (!inTable) continue;
        // A header that runs past the table, or a table that ends before it
        // has described its own packet, is corrupt: never a silent success.
        if (remaining < 0) return qxs::kTorvoCorruptFile;
        if (remaining == 0) {
            if (next < tableEnd) return qxs::kTorvoCorruptFile;
            inTable = false;
            if (length > next - start) {
                remaining = length - (next - start);
                status = stream->seek(next, QXIOSeekBegin);
                if (status != qxs::kSuccess) return status;
            }
        }
    }
    return qxs::kSuccess;
}

QXStatusCode DB::findObject(const DBObjectType& pattern, DBObject*& object) {
    object = nullptr;
    DBObjectProxy* match = nullptr;
    for (DBObjectProxy* proxy : m_entries) {
        if (!pattern.matches(proxy->getType())) continue;
        if (match) return qxs::kSuccess;  // ambiguous: no object
        match = proxy;
    }
    return match ? match->getObject(object) : qxs::kSuccess;
}

QXStatusCode DB::findObjects(const DBObjectType& pattern, TG3List<DBObjectProxy*>& found) {
    return guardAlloc([&] {
        for (DBObjectProxy* proxy : m_entries)
            if (pattern.matches(proxy->getType())) found.pushBack(proxy);
        return qxs::kSuccess;
    });
}

QXStatusCode DB::addObject(std::unique_ptr<DBObject> object) {
    if (!object) return qxs::kTorvoBadArgument;
    return guardAlloc([&] {
        auto proxy = std::make_unique<DBObjectProxy>(this, object->getObjectType());
        proxy->setImp(std::make_unique<DBObjectProxyImpObject>(proxy.get(), std::move(object)));
        m_entries.pushBack(proxy.get());
        proxy.release();
        return qxs::kSuccess;
    });
}

QXStatusCode DB::report(float fraction) const {
    return m_progress ? m_progress->reportProgress(fraction) : qxs::kSuccess;
}

QXStatusCode DB::write(QXIOBigEndianAdapter& out) {
    std::vector<DBObjectProxy*> secondPass;
    const size_t count = m_entries.size();
    size_t done = 0;
    auto step = [&](DBObjectProxy* proxy, bool again) -> QXStatusCode {
        QXStatusCode status = report(static_cast<float>(done) / static_cast<float>(count));
        if (status != qxs::kSuccess) return status;
        status = again ? proxy->rewrite(out) : proxy->write(out);
        if (!again && status == qxs::kTorvoNeedsRewrite) {
            status = guardAlloc([&] {
                secondPass.push_back(proxy);
                return qxs::kSuccess;
            });
        }
        if (status != qxs::kSuccess) return status;
        return m_interrupt ? m_interrupt->checkInterrupt() : qxs::kSuccess;
    };
    for (DBObjectProxy* proxy : m_entries) {
        const QXStatusCode status = step(proxy, false);
        if (status != qxs::kSuccess) return status;
        ++done;
    }
    for (DBObjectProxy* proxy : secondPass) {
        const QXStatusCode status = step(proxy, true);
        if (status != qxs::kSuccess) return status;
    }
    report(1.0f);
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// Packet database of generation-3/4 files

QXStatusCode TG3PacketDB::read(QXIOBigEndianAdapter& in) {
    const QXStatusCode status = m_fileHeader.read(in);
    if (status != qxs::kSuccess) return status;
    return readRange(in, -1);
}

QXStatusCode TG3PacketDB::write(QXIOBigEndianAdapter& out) {
    const QXStatusCode status = m_fileHeader.write(out);
    if (status != qxs::kSuccess) return status;
    return DB::write(out);
}

std::unique_ptr<DBObjectType> TG3PacketDB::newDefaultType() const {
    return std::make_unique<TG3PacketType>(TG3PacketTypeUnknown, TG3PacketType::kAnyKey,
                                           TG3PacketType::kAnyKey, TG3PacketType::kAnyKey, 255, 255);
}

std::unique_ptr<DBObject> TG3PacketDB::createObject(const DBObjectType& type) {
    const auto* packetType = dynamic_cast<const TG3PacketType*>(&type);
    if (!packetType) return nullptr;
    try {
        switch (packetType->getTypeCode()) {
        case TG3PacketTypeUnknown: return std::make_unique<TG3UnknownPacket>(*packetType);
        case TG3PacketTypeHeader: return std::make_unique<TG3HeaderPacket>(*packetType);
        case TG3PacketTypeMetadata: return std::make_unique<TG3MetadataPacket>(*packetType);
        case TG3PacketTypeContents: return std::make_unique<TG3ContentsPacket>(*packetType, this);
        case TG3PacketTypePlaneset: return std::make_unique<TG3PlanesetPacket>(*packetType);
        case TG3PacketTypeTG2: return std::make_unique<TG3TG2Packet>(*packetType);
        default: return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

bool TG3PacketDB::holdsNestedObjects(const DBObjectType& type) const {
    const auto* packetType = dynamic_cast<const TG3PacketType*>(&type);
    return packetType && packetType->getTypeCode() == TG3PacketTypeContents &&
           packetType->getOption1() == 1;
}
