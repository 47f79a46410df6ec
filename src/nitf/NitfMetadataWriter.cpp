// NitfMetadataWriter.cpp - keyed record writes into a metadata database.
#include "nitf/NitfMetadataWriter.h"

#include <new>

#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"

namespace Nitf {

// A failed copy is turned into QXUtilException with kOutOfMemory, so callers only need to handle
// the library's own exception type.
MetadataWriter::MetadataWriter(std::string_view prefix, bool appendTre) {
    try {
        m_prefix.assign(prefix);
        // Example: prefix "NITF::IM001::" with appendTre gives "NITF::IM001::TRE_", and every key
        // written afterwards is appended to that.
        if (appendTre) m_prefix += "TRE_";
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kOutOfMemory);
    }
}

std::string MetadataWriter::name(std::string_view key) const {
    std::string full;
    // Reserving the full size first means the two appends need at most one allocation.
    full.reserve(m_prefix.size() + key.size());
    full += m_prefix;
    full += key;
    return full;
}

QXStatusCode MetadataWriter::add(QXIMetadataDatabase& db, std::string_view key,
                                 QXIMetadataDataType type, const void* data,
                                 uint32_t count) const {
    try {
        const std::string full = name(key);
        QXIMetadataRecord record(full.c_str(), type, data, count);
        // The old record of the same name is removed before the add, so a key written twice keeps
        // the later value.
        if (db.containsName(full.c_str())) db.removeByName(full.c_str());
        return db.addRecord(record);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

QXStatusCode MetadataWriter::addString(QXIMetadataDatabase& db, std::string_view key,
                                       const std::string& text) const {
    // An ASCII record is given the address of the text's char pointer with a count of 1, meaning
    // one string value.
    const char* p = text.c_str();
    return add(db, key, QXI_METADATA_DATATYPE_ASCII, &p, 1);
}

QXStatusCode MetadataWriter::addStringIfNotBlank(QXIMetadataDatabase& db, std::string_view key,
                                                 const std::string& text) const {
    // A C text ends at its first zero byte, as the record keeps it.
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (*p == '\0') return qxs::kSuccess;
    return addString(db, key, text);
}

QXStatusCode MetadataWriter::addInt(QXIMetadataDatabase& db, std::string_view key,
                                    int32_t value) const {
    return add(db, key, QXI_METADATA_DATATYPE_SINT32, &value, 1);
}

QXStatusCode MetadataWriter::addDouble(QXIMetadataDatabase& db, std::string_view key,
                                       double value) const {
    return add(db, key, QXI_METADATA_DATATYPE_FLOAT64, &value, 1);
}

QXStatusCode MetadataWriter::addDoubleArray(QXIMetadataDatabase& db, std::string_view key,
                                            const double* values, uint32_t count) const {
    return add(db, key, QXI_METADATA_DATATYPE_FLOAT64, values, count);
}

QXStatusCode MetadataWriter::addBytes(QXIMetadataDatabase& db, std::string_view key,
                                      const uint8_t* bytes, uint32_t count) const {
    // With a count of 0 the record still receives a non-null address, that of a static zero byte,
    // even when bytes is null.
    static const uint8_t kNone = 0;
    return add(db, key, QXI_METADATA_DATATYPE_UINT8, count ? bytes : &kNone, count);
}

QXStatusCode MetadataWriter::findRecordData(std::string_view key, const QXIMetadataDatabase& db,
                                            const void*& data, uint32_t& count) const {
    // The outputs are cleared first, so any failure leaves data null and count 0.
    data = nullptr;
    count = 0;
    std::string full;
    try {
        full = name(key);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    const QXIMetadataRecord* record = nullptr;
    QXStatusCode status = db.getRecordByName(full.c_str(), record);
    if (status != qxs::kSuccess) return status;
    // A record that exists but is not a vector is reported as kTagNotFound, the same as a missing
    // one.
    if (!record->isVector()) return qxs::kTagNotFound;
    uint32_t n = 0;
    data = record->getVectorData(n);  // null for an empty record
    count = n;
    return qxs::kSuccess;
}

}  // namespace Nitf
