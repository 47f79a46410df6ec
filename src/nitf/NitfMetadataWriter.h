// NitfMetadataWriter.h - writes NITF fields into a metadata database under a
// segment's key prefix ("NITF::IM001::" and the like). Every add replaces a
// record of the same name, so a field or extension met twice keeps its later
// value. The writer also decodes the few tagged record extensions whose
// fields the library reports one by one (see NitfTreDecoders.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/QXIMetadataDataType.h"
#include "framework/QXStatusCode.h"

class QXIMetadataDatabase;

namespace Nitf {

class MetadataWriter {
public:
    // The prefix, with "TRE_" appended when asked. Throws QXUtilException 8
    // when it cannot be copied.
    MetadataWriter(std::string_view prefix, bool appendTre);

    const std::string& getPrefix() const noexcept { return m_prefix; }

    // Each add answers the database's status (8 when out of memory).
    QXStatusCode addString(QXIMetadataDatabase& db, std::string_view key, const std::string& text) const;
    // Nothing (0) for an empty or all-blank text.
    QXStatusCode addStringIfNotBlank(QXIMetadataDatabase& db, std::string_view key,
                                     const std::string& text) const;
    QXStatusCode addInt(QXIMetadataDatabase& db, std::string_view key, int32_t value) const;
    QXStatusCode addDouble(QXIMetadataDatabase& db, std::string_view key, double value) const;
    QXStatusCode addDoubleArray(QXIMetadataDatabase& db, std::string_view key, const double* values,
                                uint32_t count) const;
    QXStatusCode addBytes(QXIMetadataDatabase& db, std::string_view key, const uint8_t* bytes,
                          uint32_t count) const;
    // The vector data and element count of the record prefix + key; 50503
    // when there is none.
    QXStatusCode findRecordData(std::string_view key, const QXIMetadataDatabase& db,
                                const void*& data, uint32_t& count) const;

    // Decoders of known extensions, each over the record prefix + "TRE_" +
    // tag. An absent extension adds nothing; a short one decodes as if
    // blank-padded to its layout.
    QXStatusCode addJ2KLRA(QXIMetadataDatabase& db) const;
    QXStatusCode addUSE00A(QXIMetadataDatabase& db) const;
    QXStatusCode addSTDIDC(QXIMetadataDatabase& db) const;
    QXStatusCode addPIAIMC(QXIMetadataDatabase& db) const;
    // RPC00A when present, otherwise RPC00B.
    QXStatusCode addRPC00(QXIMetadataDatabase& db) const;
    // Also hands out the four corner texts (21 characters each, empty when
    // there is no BLOCKA).
    QXStatusCode addBLOCKA(QXIMetadataDatabase& db, std::string& frlc, std::string& lrlc,
                           std::string& lrfc, std::string& frfc) const;

private:
    QXStatusCode add(QXIMetadataDatabase& db, std::string_view key, QXIMetadataDataType type,
                     const void* data, uint32_t count) const;
    std::string name(std::string_view key) const;

    std::string m_prefix;
};

}  // namespace Nitf
