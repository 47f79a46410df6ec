// NitfSecurity.h - the security fields that every NITF header and subheader
// carries: in NITF 02.00 one block of 167 characters (207 when its downgrade
// field reads "999998"), kept whole; in NITF 02.10 and NSIF 01.00 sixteen
// separate fields, each kept only when it has its exact width.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/QXStatusCode.h"
#include "nitf/NitfMetadataWriter.h"
#include "nitf/NitfVersion.h"

class QXIMetadataDatabase;

namespace Nitf {

class FieldReader;

class SecurityFields {
public:
    // The sixteen 02.10 fields in file order.
    enum Field : uint32_t {
        SCLAS, SCLSY, SCODE, SCTLH, SREL, SDCTP, SDCDT, SDCXM,
        SDG, SDGDT, SCLTX, SCATP, SCAUT, SCRSN, SSRDT, SCTLN, kFieldCount
    };
    static uint32_t width(Field field) noexcept;
    static const char* name(Field field) noexcept;

    // Every field blanks of its width, then SCLAS "U"; no 02.00 block.
    SecurityFields();

    // 51223 (value kept) for a text, taken up to its first zero byte, whose
    // length is not the field's width.
    QXStatusCode set(Field field, const char* text);
    const std::string& get(Field field) const noexcept { return m_fields[field]; }

    // The 02.00 block: 167 or 207 characters, else 51223.
    QXStatusCode setBlock200(const char* text);
    bool hasBlock200() const noexcept { return m_hasBlock200; }
    const std::string& getBlock200() const noexcept { return m_block200; }

private:
    std::string m_block200;
    bool m_hasBlock200 = false;
    std::string m_fields[kFieldCount];
};

class SecurityBlock {
public:
    // Reads the block at the reader's cursor at once. Throws QXUtilException
    // 8 when out of memory.
    SecurityBlock(FieldReader& reader, Version version, const std::string& prefix);

    const SecurityFields& fields() const noexcept { return m_fields; }
    // "SECURITY" for 02.00; otherwise "SCLAS" and every non-blank other field.
    QXStatusCode addMetadata(QXIMetadataDatabase& db) const;

private:
    Version m_version;
    MetadataWriter m_writer;
    SecurityFields m_fields;
};

}  // namespace Nitf
