// NitfReservedSegment.cpp - the reserved extension subheader.
#include "nitf/NitfReservedSegment.h"

namespace Nitf {

ReservedSegment::ReservedSegment(const OverflowLookup* overflows, QXIOStreamInf* stream,
                                 Version version, const SegmentPlace& place)
    : Segment(overflows, stream, version, place, "RE", false, false) {}

ReservedSegment::~ReservedSegment() = default;

QXStatusCode ReservedSegment::readSubheader() {
    FieldReader& in = reader();
    m_resid = in.readString(25);
    m_resver = in.readString(2);
    readSecurity();
    QXStatusCode status = in.readCount(m_resshl, 4);
    if (status != qxs::kSuccess) return status;
    // The user-defined fields must lie inside the subheader too.
    in.skip(static_cast<uint64_t>(m_resshl));
    return qxs::kSuccess;
}

}  // namespace Nitf
