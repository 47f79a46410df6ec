// NitfLabelSegment.h - a label segment of a NITF 02.00 file ("LA"): its
// subheader fields and the label text, which is kept in memory.
#pragma once

#include <string>

#include "nitf/NitfSegment.h"

namespace Nitf {

class LabelSegment : public Segment {
public:
    LabelSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                 const SegmentPlace& place);
    ~LabelSegment() override;

    const std::string& getLID() const noexcept { return m_lid; }
    const std::string& getLLOC() const noexcept { return m_lloc; }
    const uint8_t* getTextColor() const noexcept { return m_textColor; }
    const uint8_t* getBackgroundColor() const noexcept { return m_backgroundColor; }
    // The label text (data length bytes).
    const uint8_t* getData() const noexcept { return getFieldReader().data(); }

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override;
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase&) override { return qxs::kSuccess; }

private:
    std::string m_lid, m_lfs, m_lcw, m_lch, m_ldlvl, m_lalvl, m_lloc;
    uint8_t m_textColor[3] = {0, 0, 0};
    uint8_t m_backgroundColor[3] = {0, 0, 0};
};

}  // namespace Nitf
