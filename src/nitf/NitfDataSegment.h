// NitfDataSegment.h - a data extension segment of a NITF file ("DE"). Its
// data is kept in memory. Segments named TRE_OVERFLOW (or the older
// "Registered Extensions" and "Controlled Extensions") hold the tagged record
// extensions that did not fit in the header or subheader that names them by
// its overflow index; those are reported under the naming segment's prefix.
#pragma once

#include <string>
#include <vector>

#include "nitf/NitfSegment.h"

namespace Nitf {

class DataSegment : public Segment {
public:
    DataSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                const SegmentPlace& place);
    ~DataSegment() override;

    // Writes the extensions of the segment's data under the given prefix.
    QXStatusCode addTREMetadata(QXIMetadataDatabase& db, const std::string& prefix) const;

    const std::string& getDESID() const noexcept { return m_desid; }
    const std::string& getDESVER() const noexcept { return m_desver; }
    bool isOverflow() const noexcept { return m_overflow; }
    const std::string& getDESOFLW() const noexcept { return m_desoflw; }
    int32_t getDESITEM() const noexcept { return m_desitem; }
    // The user-defined subheader fields (DESSHL bytes).
    const std::vector<uint8_t>& getDESSHF() const noexcept { return m_desshf; }
    const uint8_t* getData() const noexcept { return getFieldReader().data(); }

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override;
    // An overflow segment's extensions under its own prefix.
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase& db) override;

private:
    std::string m_desid, m_desver, m_desoflw;
    bool m_overflow = false;
    int32_t m_desitem = 0;
    std::vector<uint8_t> m_desshf;
};

}  // namespace Nitf
