// NitfTextSegment.h - a text segment of a NITF file ("TE"): its
// identification, format and the text itself, which is kept in memory and
// reported with the segment's metadata.
#pragma once

#include <string>

#include "nitf/NitfIdentification.h"
#include "nitf/NitfSegment.h"

namespace Nitf {

class TextSegment : public Segment {
public:
    TextSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                const SegmentPlace& place);
    ~TextSegment() override;

    const TextIdentification& getIdentification() const noexcept { return m_identification; }
    const std::string& getTXTALVL() const noexcept { return m_txtalvl; }
    const std::string& getTXTFMT() const noexcept { return m_txtfmt; }
    // The text (data length bytes).
    const uint8_t* getData() const noexcept { return getFieldReader().data(); }

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override;
    // TEXTID, TXTALVL, TXTDT, TXTITL and DATA (the text up to a zero byte).
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase& db) override;

private:
    TextIdentification m_identification;
    std::string m_txtalvl, m_txtfmt;
};

}  // namespace Nitf
