// NitfSegment.h - the common base of the NITF file header and of every
// segment kind (image, graphic, label, text, data and reserved extension).
// A segment knows its place in the file (subheader and data, 64-bit offsets
// and lengths), loads its subheader, checks its two-letter code, lets its kind
// parse the fields, locates its two tagged-extension areas and writes its
// metadata under its key prefix ("NITF::IM001::" and the like).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/QXStatusCode.h"
#include "nitf/NitfFieldReader.h"
#include "nitf/NitfMetadataWriter.h"
#include "nitf/NitfOverflowLookup.h"
#include "nitf/NitfSecurity.h"
#include "nitf/NitfVersion.h"

class QXIMetadataDatabase;
class QXIOStreamInf;

namespace Nitf {

// Where one tagged-extension area lies (after its overflow index) and which
// data extension segment its overflow went to (0 for none).
struct ExtensionAreaPlace {
    uint64_t offset = 0;
    uint64_t length = 0;
    int32_t overflowIndex = 0;
};

// Where a segment lies in the file.
struct SegmentPlace {
    uint32_t number = 0;  // 1-based within its kind; 0 for the file header
    uint64_t subheaderOffset = 0;
    uint64_t subheaderLength = 0;
    uint64_t dataOffset = 0;
    uint64_t dataLength = 0;
};

class Segment {
public:
    // overflows may be null (no overflowed extensions are then looked up).
    Segment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
            const SegmentPlace& place, const char* code, bool hasUserDefinedArea,
            bool hasExtendedArea);
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    virtual ~Segment();

    // Loads and parses the subheader, locates the extension areas and reads
    // the data the kind keeps. 51210 when the subheader does not start with
    // the code or its fields or areas run past it.
    virtual QXStatusCode initialize();
    // Security, extension areas, overflowed extensions, then the kind's own
    // fields; the first failure ends it.
    QXStatusCode addMetadata(QXIMetadataDatabase& db);

    const std::string& getMetadataPrefix() const noexcept { return m_prefix; }
    const char* getCode() const noexcept { return m_code; }
    uint32_t getNumber() const noexcept { return m_place.number; }
    Version getVersion() const noexcept { return m_version; }
    uint64_t getSubheaderOffset() const noexcept { return m_place.subheaderOffset; }
    uint64_t getSubheaderLength() const noexcept { return m_place.subheaderLength; }
    uint64_t getDataOffset() const noexcept { return m_place.dataOffset; }
    uint64_t getDataLength() const noexcept { return m_place.dataLength; }
    const ExtensionAreaPlace& getUserDefinedArea() const noexcept { return m_userArea; }
    const ExtensionAreaPlace& getExtendedArea() const noexcept { return m_extendedArea; }
    // Null until the subheader parse made it.
    const SecurityBlock* getSecurity() const noexcept { return m_security.get(); }
    // The loaded subheader (or, for kinds that keep their data, the data).
    const FieldReader& getFieldReader() const noexcept { return m_reader; }

protected:
    virtual QXStatusCode readSubheader() = 0;
    virtual QXStatusCode readData() = 0;
    virtual QXStatusCode addSegmentMetadata(QXIMetadataDatabase& db) = 0;
    // Bytes of subheader to load; the file header overrides it.
    virtual uint64_t subheaderLoadLength() const noexcept { return m_place.subheaderLength; }

    // Reads the security block at the cursor.
    void readSecurity();
    FieldReader& reader() noexcept { return m_reader; }
    QXIOStreamInf* stream() const noexcept { return m_stream; }
    const OverflowLookup* overflows() const noexcept { return m_overflows; }
    const MetadataWriter& writer() const noexcept { return *m_writer; }
    void setVersion(Version version) noexcept { m_version = version; }

private:
    QXStatusCode readExtensionAreas();
    QXStatusCode readArea(ExtensionAreaPlace& area);
    QXStatusCode addAreaMetadata(QXIMetadataDatabase& db, const ExtensionAreaPlace& area);
    QXStatusCode addOverflowMetadata(QXIMetadataDatabase& db, int32_t index);

    const OverflowLookup* m_overflows;
    QXIOStreamInf* m_stream;
    Version m_version;
    SegmentPlace m_place;
    char m_code[3];
    bool m_hasUserDefinedArea;
    bool m_hasExtendedArea;
    FieldReader m_reader;
    std::unique_ptr<MetadataWriter> m_writer;
    std::unique_ptr<SecurityBlock> m_security;
    ExtensionAreaPlace m_userArea;
    ExtensionAreaPlace m_extendedArea;
    std::string m_prefix;
};

}  // namespace Nitf
