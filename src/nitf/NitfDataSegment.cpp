// NitfDataSegment.cpp - the data extension subheader, its data and the
// overflowed extensions.
#include "nitf/NitfDataSegment.h"

#include "nitf/NitfExtensionArea.h"

namespace Nitf {

DataSegment::DataSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                         const SegmentPlace& place)
    : Segment(overflows, stream, version, place, "DE", false, false) {}

DataSegment::~DataSegment() = default;

QXStatusCode DataSegment::readSubheader() {
    FieldReader& in = reader();
    // The 25-character DESID is compared with its trailing blanks intact. Only these three names
    // make the segment an overflow segment, and only then do DESOFLW and DESITEM follow the
    // security fields.
    m_desid = in.readString(25);
    m_overflow = m_desid == "TRE_OVERFLOW             " || m_desid == "Registered Extensions    " ||
                 m_desid == "Controlled Extensions    ";
    m_desver = in.readString(2);
    readSecurity();
    if (m_overflow) {
        m_desoflw = in.readString(6);
        in.readInt3(m_desitem);
    }
    int64_t desshl = 0;
    // DESSHL is a 4-digit count. A sign or any other non-digit ends the subheader read with the
    // count's status before DESSHF is taken.
    QXStatusCode status = in.readCount(desshl, 4);
    if (status != qxs::kSuccess) return status;
    m_desshf = in.readPaddedString(static_cast<uint64_t>(desshl));
    // readPaddedString appends one zero byte, and dropping it leaves exactly DESSHL bytes. For
    // example, DESSHL "0004" gives a 4-byte vector, and "0000" an empty one.
    m_desshf.pop_back();
    return qxs::kSuccess;
}

QXStatusCode DataSegment::readData() { return reader().load(getDataOffset(), getDataLength()); }

QXStatusCode DataSegment::addTREMetadata(QXIMetadataDatabase& db, const std::string& prefix) const {
    // The walk loads the data area through its own reader, so this segment's loaded run and cursor
    // are left as they are.
    ExtensionArea area(stream(), getDataOffset(), getDataLength());
    return area.addMetadata(db, prefix);
}

QXStatusCode DataSegment::addSegmentMetadata(QXIMetadataDatabase& db) {
    // Other extension segments carry no extensions, only their own data.
    return m_overflow ? addTREMetadata(db, getMetadataPrefix()) : qxs::kSuccess;
}

}  // namespace Nitf
