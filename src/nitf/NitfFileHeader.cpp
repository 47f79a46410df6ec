// NitfFileHeader.cpp - the file header's fields, length tables and the
// placement of the segments.
#include "nitf/NitfFileHeader.h"

#include <algorithm>

#include "nitf/NitfDataSegment.h"
#include "nitf/NitfGraphicSegment.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfLabelSegment.h"
#include "nitf/NitfReservedSegment.h"
#include "nitf/NitfTextSegment.h"

namespace Nitf {
namespace {

// Character widths of the subheader-length and data-length fields in one length-table entry of a
// segment kind.
struct LengthWidths {
    uint32_t subheader;
    uint32_t data;
    bool streamingChecked;  // all nines means a streamed length
};

// Entries follow SegmentKind order: image 6/10, graphic 4/6, label 4/3, text 4/5, data extension
// 4/9, reserved 4/7. Only the reserved kind skips the all-nines check.
constexpr LengthWidths kWidths[KIND_COUNT] = {
    {6, 10, true}, {4, 6, true}, {4, 3, true}, {4, 5, true}, {4, 9, true}, {4, 7, false},
};

// Builds the value of a field filled with nines. For example, allNines(3) gives 999 and
// allNines(6) gives 999999.
int64_t allNines(uint32_t width) noexcept {
    int64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v = v * 10 + 9;
    return v;
}

// Places each segment directly after the previous one, moving position by subheader + data.
// Position is passed by reference, so a later call for another kind continues where this one
// stopped.
template <class Kind>
QXStatusCode buildList(std::vector<std::unique_ptr<Kind>>& list, uint32_t count,
                       const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                       const std::vector<std::pair<uint64_t, uint64_t>>& lengths,
                       uint64_t fileLength, uint64_t& position) {
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto [subheader, data] = lengths[i];
        // Lengths come from the file: both parts must lie inside it before
        // anything is sized by them.
        if (position > fileLength || subheader > fileLength - position ||
            data > fileLength - position - subheader) {
            return qxs::kNitfNotValid;
        }
        // Segments are numbered from 1, and the data part starts right after the subheader.
        SegmentPlace place{i + 1, position, subheader, position + subheader, data};
        list.push_back(std::make_unique<Kind>(overflows, stream, version, place));
        // Each segment is initialised as soon as it is built. On failure it stays in the list and
        // the walk stops there.
        QXStatusCode status = list.back()->initialize();
        if (status != qxs::kSuccess) return status;
        position += subheader + data;
    }
    return qxs::kSuccess;
}

}  // namespace

SegmentLists::SegmentLists() = default;
SegmentLists::~SegmentLists() = default;

// The header is set up as segment 0: subheader part at offset 0 with length 0, and a data part
// covering the whole file.
FileHeader::FileHeader(const OverflowLookup* overflows, QXIOStreamInf* stream, uint64_t fileLength)
    : Segment(overflows, stream, VERSION_UNKNOWN, SegmentPlace{0, 0, 0, 0, fileLength}, "FH", true,
              true),
      m_fileLength(fileLength) {}

FileHeader::~FileHeader() = default;

uint64_t FileHeader::subheaderLoadLength() const noexcept {
    // Before HL is known, at most kInitialLoad bytes are loaded, and fewer when the file is
    // shorter.
    return std::min(m_fileLength, kInitialLoad);
}

Version FileHeader::determineVersion(const std::string& fhdr, const std::string& fver) noexcept {
    if (fhdr == "NITF") {
        if (fver == "02.10") return VERSION_2_1;
        if (fver == "02.00") return VERSION_2_0;
        if (fver == "01.10") return VERSION_1_1;
    } else if (fhdr == "NSIF" && fver == "01.00") {
        return VERSION_2_1;
    }
    return VERSION_UNKNOWN;
}

QXStatusCode FileHeader::readSubheader() {
    FieldReader& in = reader();
    m_fhdr = in.readString(4);
    m_fver = in.readString(5);
    const Version version = determineVersion(m_fhdr, m_fver);
    // 01.10 files get their own status. Any other unrecognised FHDR/FVER pair gives kNitfNotValid.
    if (version == VERSION_1_1) return qxs::kNitfVersion11;
    if (version != VERSION_2_0 && version != VERSION_2_1) return qxs::kNitfNotValid;
    setVersion(version);
    return readFields();
}

QXStatusCode FileHeader::readFields() {
    FieldReader& in = reader();
    const bool v20 = getVersion() == VERSION_2_0;
    in.readInt2(m_clevel);
    m_stype = in.readString(4);
    m_identification.setOSTAID(in.readString(10).c_str());
    m_identification.setFDT(in.readString(14).c_str());
    m_identification.setFTITLE(in.readString(80).c_str());
    readSecurity();
    in.readInt5(m_fscop);
    in.readInt5(m_fscpys);
    // A single "0" must follow FSCPYS. Any other byte gives kNitfEncrypted, but when the run ends
    // first the overrun gives kNitfNotValid instead.
    if (!in.matchLiteral("0")) return in.overran() ? qxs::kNitfNotValid : qxs::kNitfEncrypted;
    if (!v20) {
        // FBKGC exists only in the 02.10 form: three raw bytes. The padded vector holds four
        // bytes, so copying the first three stays in range.
        const std::vector<uint8_t> rgb = in.readPaddedString(3);
        std::copy(rgb.begin(), rgb.begin() + 3, m_fbkgc);
    }
    // ONAME is 27 characters in 02.00 and 24 in 02.10. The latter is padded with three blanks so
    // both forms store 27 characters.
    std::string oname = in.readString(v20 ? 27 : 24);
    if (!v20) oname += "   ";
    m_identification.setONAME(oname.c_str());
    m_identification.setOPHONE(in.readString(18).c_str());

    QXStatusCode status = in.readCount(m_fl, 12);
    if (status != qxs::kSuccess) return status;
    // FL must equal the actual file length unless it holds the all-nines value that marks an
    // unknown length.
    if (m_fl != kUnknownFileLength && static_cast<uint64_t>(m_fl) != m_fileLength) {
        return qxs::kNitfNotValid;
    }
    if ((status = in.readCount(m_hl, 6)) != qxs::kSuccess) return status;
    // The header's own length bounds every later field and area; load it
    // whole now that it is known to lie in the file.
    const uint64_t cursor = in.getCursor();
    // HL must cover the fields already read and must not exceed the file. An overrun means those
    // fields already ran past the initial load.
    if (in.overran() || static_cast<uint64_t>(m_hl) > m_fileLength || static_cast<uint64_t>(m_hl) < cursor) {
        return qxs::kNitfNotValid;
    }
    // The run is reloaded from 0 with exactly HL bytes and the cursor put back. For example, with
    // HL 400 and cursor 360, the run holds 400 bytes and reading resumes at 360, so later reads
    // overrun at the header's end instead of reaching segment bytes.
    if ((status = in.load(0, static_cast<uint64_t>(m_hl))) != qxs::kSuccess) return status;
    in.skip(cursor);

    // The six tables follow one another in SegmentKind order, and the first failing table stops
    // the read.
    for (uint32_t kind = 0; kind < KIND_COUNT; ++kind) {
        if ((status = readLengthTable(static_cast<SegmentKind>(kind))) != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode FileHeader::readLengthTable(SegmentKind kind) {
    FieldReader& in = reader();
    int64_t count = 0;
    QXStatusCode status = in.readCount(count, 3);
    if (status != qxs::kSuccess) return status;
    const LengthWidths& w = kWidths[kind];
    // Each entry needs its two fields in the header: a count the header
    // cannot hold is refused before the table is sized by it.
    if (in.overran() || static_cast<uint64_t>(count) * (w.subheader + w.data) > in.getLength() - in.getCursor()) {
        return qxs::kNitfNotValid;
    }
    m_counts[kind] = static_cast<uint32_t>(count);
    m_lengths[kind].resize(static_cast<size_t>(count));
    for (auto& [subheader, data] : m_lengths[kind]) {
        int64_t sub = 0, dat = 0;
        if ((status = in.readCount(sub, w.subheader)) != qxs::kSuccess) return status;
        // An all-nines length, such as an image subheader length of 999999, gives kNitfStreaming
        // as soon as it is read.
        if (w.streamingChecked && sub == allNines(w.subheader)) return qxs::kNitfStreaming;
        if ((status = in.readCount(dat, w.data)) != qxs::kSuccess) return status;
        if (w.streamingChecked && dat == allNines(w.data)) return qxs::kNitfStreaming;
        subheader = static_cast<uint64_t>(sub);
        data = static_cast<uint64_t>(dat);
    }
    return qxs::kSuccess;
}

QXStatusCode FileHeader::createSegments(SegmentLists& lists) {
    // The first segment starts right after the header, at offset HL.
    uint64_t position = static_cast<uint64_t>(m_hl);
    const OverflowLookup* look = overflows();
    QXIOStreamInf* in = stream();
    const Version v = getVersion();
    QXStatusCode status = qxs::kSuccess;
    // The kinds are built in SegmentKind order, sharing one position. The first failing kind stops
    // the rest, and its status is returned.
    if ((status = buildList(lists.images, m_counts[KIND_IMAGE], look, in, v, m_lengths[KIND_IMAGE],
                            m_fileLength, position)) != qxs::kSuccess ||
        (status = buildList(lists.graphics, m_counts[KIND_GRAPHIC], look, in, v,
                            m_lengths[KIND_GRAPHIC], m_fileLength, position)) != qxs::kSuccess ||
        (status = buildList(lists.labels, m_counts[KIND_LABEL], look, in, v, m_lengths[KIND_LABEL],
                            m_fileLength, position)) != qxs::kSuccess ||
        (status = buildList(lists.texts, m_counts[KIND_TEXT], look, in, v, m_lengths[KIND_TEXT],
                            m_fileLength, position)) != qxs::kSuccess ||
        (status = buildList(lists.dataExtensions, m_counts[KIND_DATA], look, in, v,
                            m_lengths[KIND_DATA], m_fileLength, position)) != qxs::kSuccess) {
        return status;
    }
    return buildList(lists.reservedExtensions, m_counts[KIND_RESERVED], look, in, v,
                     m_lengths[KIND_RESERVED], m_fileLength, position);
}

QXStatusCode FileHeader::addSegmentMetadata(QXIMetadataDatabase& db) {
    const MetadataWriter& w = writer();
    QXStatusCode status = qxs::kSuccess;
    // These five fields are written even when blank; the three after them are written only when
    // not blank.
    for (auto [key, text] : {std::pair<const char*, const std::string*>{"FHDR", &m_fhdr},
                             {"FVER", &m_fver},
                             {"STYPE", &m_stype},
                             {"OSTAID", &m_identification.getOSTAID()},
                             {"FDT", &m_identification.getFDT()}}) {
        if ((status = w.addString(db, key, *text)) != qxs::kSuccess) return status;
    }
    for (auto [key, text] : {std::pair<const char*, const std::string*>{"FTITLE", &m_identification.getFTITLE()},
                             {"ONAME", &m_identification.getONAME()},
                             {"OPHONE", &m_identification.getOPHONE()}}) {
        if ((status = w.addStringIfNotBlank(db, key, *text)) != qxs::kSuccess) return status;
    }
    // Keys follow SegmentKind order so each pairs with its entry in m_counts.
    static constexpr const char* kCountKeys[KIND_COUNT] = {"NUMI", "NUMS", "NUML", "NUMT", "NUMDES", "NUMRES"};
    for (uint32_t kind = 0; kind < KIND_COUNT; ++kind) {
        if ((status = w.addInt(db, kCountKeys[kind], static_cast<int32_t>(m_counts[kind]))) != qxs::kSuccess)
            return status;
    }
    return qxs::kSuccess;
}

}  // namespace Nitf
