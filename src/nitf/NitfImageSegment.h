// NitfImageSegment.h - an image segment of a NITF file ("IM"). It is located
// by the file header (subheader and data as 64-bit offsets and lengths) and
// reads its identification, security and the fields up to the compression
// code IC, from which it derives its compression kind and whether the kind
// can be read. An unreadable kind is kept as the segment's status: the file
// still opens, only this image is refused.
#pragma once

#include <cstdint>
#include <string>

#include "nitf/NitfIdentification.h"
#include "nitf/NitfSegment.h"

namespace Nitf {

enum Compression : int32_t {
    COMPRESSION_UNKNOWN = 0,
    COMPRESSION_NONE = 1,              // NC, NM
    COMPRESSION_BILEVEL = 2,           // C1, M1
    COMPRESSION_JPEG = 3,              // C3, M3
    COMPRESSION_VQ = 4,                // C4, M4
    COMPRESSION_LOSSLESS_JPEG = 5,     // C5, M5
    COMPRESSION_DOWNSAMPLED_JPEG = 6,  // I1
    COMPRESSION_JPEG2000 = 7,          // C8, M8
};

// The kind of a two-character IC value (0 for any code the reader does not
// know, C6, M6, C7 and M7 included).
Compression compressionFromCode(const char* ic) noexcept;
// The status a kind leaves on its segment: 0 for the kinds that can be read
// (none, JPEG, JPEG 2000), 51215, 51217, 51218, 51219 for refused ones and
// 51210 for an unknown code.
QXStatusCode compressionStatus(Compression kind) noexcept;

class ImageSegment : public Segment {
public:
    ImageSegment(NITFReaderManager* manager, QXIOStreamInf* stream, Version version,
                 const SegmentPlace& place);
    ~ImageSegment() override;

    QXStatusCode initialize() override;

    // The verdict of the subheader on this image (0 = readable).
    QXStatusCode getStatus() const noexcept { return m_status; }
    Compression getCompression() const noexcept { return m_compression; }
    // IC begins or ends with "M".
    bool isMasked() const noexcept { return m_masked; }
    const ImageIdentification& getIdentification() const noexcept { return m_identification; }
    int32_t getNumRows() const noexcept { return m_nrows; }
    int32_t getNumColumns() const noexcept { return m_ncols; }
    const std::string& getPVTYPE() const noexcept { return m_pvtype; }
    const std::string& getIREP() const noexcept { return m_irep; }
    const std::string& getICAT() const noexcept { return m_icat; }
    int32_t getABPP() const noexcept { return m_abpp; }
    const std::string& getPJUST() const noexcept { return m_pjust; }
    const std::string& getICORDS() const noexcept { return m_icords; }
    // Empty when ICORDS is a blank.
    const std::string& getIGEOLO() const noexcept { return m_igeolo; }
    const std::string& getIC() const noexcept { return m_ic; }

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override { return 0; }
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase&) override { return 0; }

private:
    ImageIdentification m_identification;
    QXStatusCode m_status = 0;
    Compression m_compression = COMPRESSION_UNKNOWN;
    bool m_masked = false;
    int32_t m_nrows = 0;
    int32_t m_ncols = 0;
    std::string m_pvtype, m_irep, m_icat;
    int32_t m_abpp = 0;
    std::string m_pjust, m_icords, m_igeolo, m_ic;
};

}  // namespace Nitf
