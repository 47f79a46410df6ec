// NitfTextSegment.cpp - the text subheader (02.00 and 02.10 alike: a 02.00
// TEXTID of 10 spans the 02.10 TEXTID and TXTALVL) and the text.
#include "nitf/NitfTextSegment.h"

namespace Nitf {

TextSegment::TextSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                         const SegmentPlace& place)
    : Segment(overflows, stream, version, place, "TE", false, true) {}

TextSegment::~TextSegment() = default;

// Fields are read in record order through one sequential reader, so the widths must add up: TEXTID
// 7, TXTALVL 3, TXTDT 14 and TXTITL 80 characters, then security, the one-character encryption
// flag and TXTFMT 3.
QXStatusCode TextSegment::readSubheader() {
    FieldReader& in = reader();
    m_identification.setTEXTID(in.readString(7).c_str());
    m_txtalvl = in.readString(3);
    m_identification.setTXTDT(in.readString(14).c_str());
    m_identification.setTXTITL(in.readString(80).c_str());
    readSecurity();
    // Any flag other than "0" ends the read with kNitfEncrypted, so TXTFMT is left unread.
    if (!in.matchLiteral("0")) return qxs::kNitfEncrypted;
    m_txtfmt = in.readString(3);
    return qxs::kSuccess;
}

// The whole text, data length bytes from the data offset, is loaded into the segment's field
// reader; getData and addSegmentMetadata read it from there.
QXStatusCode TextSegment::readData() { return reader().load(getDataOffset(), getDataLength()); }

QXStatusCode TextSegment::addSegmentMetadata(QXIMetadataDatabase& db) {
    const MetadataWriter& w = writer();
    QXStatusCode status = qxs::kSuccess;
    // The first failing add stops the chain and its status is returned; keys added before it stay
    // in the database.
    if ((status = w.addString(db, "TEXTID", m_identification.getTEXTID())) != qxs::kSuccess ||
        (status = w.addString(db, "TXTALVL", m_txtalvl)) != qxs::kSuccess ||
        (status = w.addString(db, "TXTDT", m_identification.getTXTDT())) != qxs::kSuccess ||
        (status = w.addString(db, "TXTITL", m_identification.getTXTITL())) != qxs::kSuccess) {
        return status;
    }
    const FieldReader& data = getFieldReader();
    // The string is built from the loaded bytes and their count, so it does not rely on a
    // terminating zero.
    std::string text(reinterpret_cast<const char*>(data.data()), data.getLength());
    return w.addString(db, "DATA", text);
}

}  // namespace Nitf
