// NitfReservedSegment.h - a reserved extension segment of a NITF file
// ("RE"): kept with its identification; its data is not read.
#pragma once

#include <string>

#include "nitf/NitfSegment.h"

namespace Nitf {

class ReservedSegment : public Segment {
public:
    ReservedSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                    const SegmentPlace& place);
    ~ReservedSegment() override;

    const std::string& getRESID() const noexcept { return m_resid; }
    const std::string& getRESVER() const noexcept { return m_resver; }
    int64_t getRESSHL() const noexcept { return m_resshl; }

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override { return qxs::kSuccess; }
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase&) override { return qxs::kSuccess; }

private:
    std::string m_resid, m_resver;
    int64_t m_resshl = 0;
};

}  // namespace Nitf
