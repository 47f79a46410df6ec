// NitfSegment.cpp - the start-up and metadata steps shared by every segment.
#include "nitf/NitfSegment.h"

#include <cstdio>
#include <cstring>

#include "framework/QXIMetadataDatabase.h"
#include "nitf/NitfExtensionArea.h"

namespace Nitf {

// Only the first two characters of code are kept, so code must have at least two.
Segment::Segment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                 const SegmentPlace& place, const char* code, bool hasUserDefinedArea,
                 bool hasExtendedArea)
    : m_overflows(overflows),
      m_stream(stream),
      m_version(version),
      m_place(place),
      m_code{code[0], code[1], '\0'},
      m_hasUserDefinedArea(hasUserDefinedArea),
      m_hasExtendedArea(hasExtendedArea),
      m_reader(stream) {}

Segment::~Segment() = default;

QXStatusCode Segment::initialize() {
    // The file header may override subheaderLoadLength; every other kind loads exactly its
    // subheader length.
    QXStatusCode status = m_reader.load(m_place.subheaderOffset, subheaderLoadLength());
    if (status != qxs::kSuccess) return status;
    // The file header skips the code check; every other kind must begin with its two-letter code.
    if (std::strcmp(m_code, "FH") != 0 && !m_reader.matchLiteral(m_code)) {
        return qxs::kNitfNotValid;
    }
    char prefix[32];
    // Example: code "IM" and number 1 give "NITF::IM001::", and the file header (number 0) gives
    // "NITF::FH000::". Even a ten-digit number fits in the 32 bytes.
    std::snprintf(prefix, sizeof prefix, "NITF::%s%03u::", m_code, m_place.number);
    m_prefix = prefix;

    status = readSubheader();
    // Fields read past the subheader make any other verdict meaningless.
    if (m_reader.overran()) return qxs::kNitfNotValid;
    if (status != qxs::kSuccess) return status;
    status = readExtensionAreas();
    if (status != qxs::kSuccess) return status;
    // The areas are checked for overrun separately, since skipping an area can run past the loaded
    // bytes even when the fields did not.
    if (m_reader.overran()) return qxs::kNitfNotValid;
    // The writer exists only from here on, so writer() must not be called from readSubheader;
    // readData and addSegmentMetadata may use it.
    m_writer = std::make_unique<MetadataWriter>(m_prefix, false);
    return readData();
}

void Segment::readSecurity() {
    // The security block takes m_prefix, which initialize sets before readSubheader runs, so this
    // is only meaningful when called from readSubheader.
    m_security = std::make_unique<SecurityBlock>(m_reader, m_version, m_prefix);
}

QXStatusCode Segment::readArea(ExtensionAreaPlace& area) {
    int64_t length = 0;
    QXStatusCode status = m_reader.readCount(length, 5);
    // A length of 0 means the area is absent; the area keeps offset 0, length 0 and overflow index
    // 0.
    if (status != qxs::kSuccess || length == 0) return status;
    // The length counts the overflow index of 3.
    if (length < 3) return qxs::kNitfNotValid;
    int32_t overflow = 0;
    m_reader.readInt3(overflow);
    area.overflowIndex = overflow;
    // Example: a length of 00010 is followed by a three-digit overflow index and then 7 bytes of
    // extensions. The offset is the file position just after the index.
    area.length = static_cast<uint64_t>(length) - 3;
    area.offset = m_reader.getFilePosition();
    // Skipping past the end of the loaded subheader sets overran, which turns into kNitfNotValid.
    m_reader.skip(area.length);
    return m_reader.overran() ? qxs::kNitfNotValid : qxs::kSuccess;
}

QXStatusCode Segment::readExtensionAreas() {
    if (m_hasUserDefinedArea) {
        QXStatusCode status = readArea(m_userArea);
        if (status != qxs::kSuccess) return status;
    }
    // The user-defined area is read before the extended area, because they appear in that order.
    if (m_hasExtendedArea) return readArea(m_extendedArea);
    return qxs::kSuccess;
}

QXStatusCode Segment::addAreaMetadata(QXIMetadataDatabase& db, const ExtensionAreaPlace& area) {
    // An empty area adds nothing. Otherwise the extensions are parsed again from the stream on
    // every call, using the place recorded by readArea.
    if (area.length == 0) return qxs::kSuccess;
    ExtensionArea extensions(m_stream, area.offset, area.length);
    return extensions.addMetadata(db, m_prefix);
}

QXStatusCode Segment::addOverflowMetadata(QXIMetadataDatabase& db, int32_t index) {
    // An index of 0 or below means nothing overflowed; without a lookup, overflow is not reported
    // at all.
    if (index <= 0 || !m_overflows) return qxs::kSuccess;
    return m_overflows->addOverflowMetadata(static_cast<uint32_t>(index), db, m_prefix);
}

QXStatusCode Segment::addMetadata(QXIMetadataDatabase& db) {
    QXStatusCode status = qxs::kSuccess;
    // The security block is absent for kinds whose readSubheader never calls readSecurity, and is
    // then skipped.
    if (m_security && (status = m_security->addMetadata(db)) != qxs::kSuccess) return status;
    if ((status = addAreaMetadata(db, m_userArea)) != qxs::kSuccess) return status;
    if ((status = addAreaMetadata(db, m_extendedArea)) != qxs::kSuccess) return status;
    if ((status = addOverflowMetadata(db, m_userArea.overflowIndex)) != qxs::kSuccess) return status;
    if ((status = addOverflowMetadata(db, m_extendedArea.overflowIndex)) != qxs::kSuccess) return status;
    return addSegmentMetadata(db);
}

}  // namespace Nitf
