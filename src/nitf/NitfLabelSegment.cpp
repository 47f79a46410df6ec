// NitfLabelSegment.cpp - the label subheader and the label text.
#include "nitf/NitfLabelSegment.h"

#include <algorithm>
#include <vector>

namespace Nitf {

// The base is told the segment code is "LA", that there is no user-defined area and that there is
// an extended area, so after readSubheader initialize reads one five-digit area length and nothing
// else.
LabelSegment::LabelSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                           const SegmentPlace& place)
    : Segment(overflows, stream, version, place, "LA", false, true) {}

LabelSegment::~LabelSegment() = default;

QXStatusCode LabelSegment::readSubheader() {
    FieldReader& in = reader();
    m_lid = in.readString(10);
    readSecurity();
    // Any value other than "0" in this one-character field ends the parse with kNitfEncrypted, and
    // the fields after it stay empty.
    if (!in.matchLiteral("0")) return qxs::kNitfEncrypted;
    m_lfs = in.readString(1);
    m_lcw = in.readString(2);
    m_lch = in.readString(2);
    m_ldlvl = in.readString(3);
    m_lalvl = in.readString(3);
    m_lloc = in.readString(10);
    const std::vector<uint8_t> text = in.readPaddedString(3);
    const std::vector<uint8_t> background = in.readPaddedString(3);
    // copy_n takes exactly three bytes from each vector, so this relies on readPaddedString(3)
    // returning at least three bytes.
    std::copy_n(text.begin(), 3, m_textColor);
    std::copy_n(background.begin(), 3, m_backgroundColor);
    return qxs::kSuccess;
}

// Loading the data replaces the subheader held by the field reader, so getData afterwards returns
// the label text and not subheader bytes.
QXStatusCode LabelSegment::readData() { return reader().load(getDataOffset(), getDataLength()); }

}  // namespace Nitf
