// NitfGraphicSegment.cpp - the graphic subheader of NITF 02.00 and 02.10.
#include "nitf/NitfGraphicSegment.h"

namespace Nitf {

// The "SY" tag and the two flags are handed to the Segment base unchanged.
GraphicSegment::GraphicSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                               const SegmentPlace& place)
    : Segment(overflows, stream, version, place, "SY", false, true) {}

GraphicSegment::~GraphicSegment() = default;

QXStatusCode GraphicSegment::readSubheader() {
    FieldReader& in = reader();
    const bool v20 = getVersion() == VERSION_2_0;
    m_sid = in.readString(10);
    m_sname = in.readString(20);
    readSecurity();
    // Only the literal "0" may follow the security fields; any other value stops the parse with
    // kNitfEncrypted before the type is read.
    if (!in.matchLiteral("0")) return qxs::kNitfEncrypted;
    m_stype = in.readString(1);
    // Any type other than B, C or O ends parsing here with kNitfGraphicVersion.
    if (m_stype != "B" && m_stype != "C" && m_stype != "O") return qxs::kNitfGraphicVersion;
    // A 02.00 subheader has four numeric size fields where 02.10 has one 13-character string.
    if (v20) {
        in.readInt4(m_nlips);
        in.readInt4(m_npixpl);
        in.readInt4(m_nwdth);
        in.readInt1(m_nbpp);
    } else {
        m_sstruct = in.readString(13);
    }
    in.readInt3(m_sdlvl);
    in.readInt3(m_salvl);
    in.readInt5(m_slocRow);
    in.readInt5(m_slocColumn);
    m_field10 = in.readString(10);
    m_scolor = in.readString(1);
    // A 02.10 subheader ends after these two strings, so the number, rotation and colour-table
    // fields below are read only for 02.00.
    if (!v20) {
        m_sbnd2 = in.readString(10);
        m_sres = in.readString(2);
        return qxs::kSuccess;
    }
    in.readInt6(m_snum);
    in.readInt3(m_srot);
    in.readInt3(m_nelut);
    // The table is skipped, not kept; only type B with SCOLOR C or G has one, e.g. NELUT 4 with C
    // skips 12 bytes, and any other SCOLOR skips nothing.
    if (m_stype == "B" && m_nelut > 0) {
        // The colour table: three bytes an entry for colour, one for grey.
        if (m_scolor == "C") in.skip(uint64_t(m_nelut) * 3);
        else if (m_scolor == "G") in.skip(uint64_t(m_nelut));
    }
    return qxs::kSuccess;
}

}  // namespace Nitf
