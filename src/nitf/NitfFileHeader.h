// NitfFileHeader.h - the NITF (02.00, 02.10) or NSIF (01.00) file header: the
// version, the header fields, the length tables of the six segment kinds and
// the header's own extension areas. It creates every segment at its place in
// the file after checking that the segment lies inside the file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nitf/NitfIdentification.h"
#include "nitf/NitfSegment.h"

namespace Nitf {

class ImageSegment;
class GraphicSegment;
class LabelSegment;
class TextSegment;
class DataSegment;
class ReservedSegment;

// The segment kinds in file order.
enum SegmentKind : uint32_t {
    KIND_IMAGE, KIND_GRAPHIC, KIND_LABEL, KIND_TEXT, KIND_DATA, KIND_RESERVED, KIND_COUNT
};

// The segments of a file by kind, each list in file order (element j is
// segment j + 1).
struct SegmentLists {
    SegmentLists();
    ~SegmentLists();
    SegmentLists(const SegmentLists&) = delete;
    SegmentLists& operator=(const SegmentLists&) = delete;

    std::vector<std::unique_ptr<ImageSegment>> images;
    std::vector<std::unique_ptr<GraphicSegment>> graphics;
    std::vector<std::unique_ptr<LabelSegment>> labels;
    std::vector<std::unique_ptr<TextSegment>> texts;
    std::vector<std::unique_ptr<DataSegment>> dataExtensions;
    std::vector<std::unique_ptr<ReservedSegment>> reservedExtensions;
};

class FileHeader : public Segment {
public:
    // Bytes of header loaded before its length (HL) is known.
    static constexpr uint64_t kInitialLoad = 40960;
    static constexpr int64_t kUnknownFileLength = 999999999999;

    FileHeader(const OverflowLookup* overflows, QXIOStreamInf* stream, uint64_t fileLength);
    ~FileHeader() override;

    // Builds and initialises every segment (all kinds, file order) into the
    // lists. Segments built before a failure stay in the lists. 51210 for a
    // segment that does not lie inside the file.
    QXStatusCode createSegments(SegmentLists& lists);

    const uint8_t* getBackgroundColor() const noexcept { return m_fbkgc; }
    const std::string& getFHDR() const noexcept { return m_fhdr; }
    const std::string& getFVER() const noexcept { return m_fver; }
    int32_t getCLEVEL() const noexcept { return m_clevel; }
    const std::string& getSTYPE() const noexcept { return m_stype; }
    int32_t getFSCOP() const noexcept { return m_fscop; }
    int32_t getFSCPYS() const noexcept { return m_fscpys; }
    int64_t getFL() const noexcept { return m_fl; }
    int64_t getHL() const noexcept { return m_hl; }
    uint64_t getFileLength() const noexcept { return m_fileLength; }
    const FileIdentification& getIdentification() const noexcept { return m_identification; }
    uint32_t getCount(SegmentKind kind) const noexcept { return m_counts[kind]; }
    // Subheader and data length of entry i (0-based) of a kind.
    uint64_t getSubheaderLength(SegmentKind kind, uint32_t i) const { return m_lengths[kind][i].first; }
    uint64_t getDataLength(SegmentKind kind, uint32_t i) const { return m_lengths[kind][i].second; }

    // From FHDR and FVER: 3 for "NITF" "02.10" and "NSIF" "01.00", 2 for
    // "NITF" "02.00", 1 for "NITF" "01.10", else 0.
    static Version determineVersion(const std::string& fhdr, const std::string& fver) noexcept;

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override { return qxs::kSuccess; }
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase& db) override;
    uint64_t subheaderLoadLength() const noexcept override;

private:
    QXStatusCode readFields();
    QXStatusCode readLengthTable(SegmentKind kind);

    uint64_t m_fileLength;
    std::string m_fhdr, m_fver, m_stype;
    int32_t m_clevel = 0;
    int32_t m_fscop = 0;
    int32_t m_fscpys = 0;
    uint8_t m_fbkgc[3] = {0, 0, 0};
    int64_t m_fl = 0;
    int64_t m_hl = 0;
    std::array<uint32_t, KIND_COUNT> m_counts{};
    std::array<std::vector<std::pair<uint64_t, uint64_t>>, KIND_COUNT> m_lengths;
    FileIdentification m_identification;
};

}  // namespace Nitf
