// NitfGraphicSegment.h - a graphic (symbol) segment of a NITF file ("SY").
// The reader draws nothing from it; its subheader is parsed so that a file
// with an unknown graphic kind or an encrypted graphic is refused.
#pragma once

#include <string>

#include "nitf/NitfSegment.h"

namespace Nitf {

class GraphicSegment : public Segment {
public:
    GraphicSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                   const SegmentPlace& place);
    ~GraphicSegment() override;

    const std::string& getSID() const noexcept { return m_sid; }
    const std::string& getSNAME() const noexcept { return m_sname; }
    // STYPE (SFMT in 02.10): "B", "C" or "O".
    const std::string& getSTYPE() const noexcept { return m_stype; }
    int32_t getSDLVL() const noexcept { return m_sdlvl; }
    int32_t getSALVL() const noexcept { return m_salvl; }

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override { return qxs::kSuccess; }
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase&) override { return qxs::kSuccess; }

private:
    std::string m_sid, m_sname, m_stype, m_sstruct, m_field10, m_scolor, m_sbnd2, m_sres;
    int32_t m_nlips = 0, m_npixpl = 0, m_nwdth = 0, m_nbpp = 0;
    int32_t m_sdlvl = 0, m_salvl = 0, m_slocRow = 0, m_slocColumn = 0;
    int32_t m_snum = 0, m_srot = 0, m_nelut = 0;
};

}  // namespace Nitf
