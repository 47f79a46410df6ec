// NitfImageSegment.cpp - the image subheader's leading fields and the
// compression kind.
#include "nitf/NitfImageSegment.h"

#include <cstring>

namespace Nitf {

Compression compressionFromCode(const char* ic) noexcept {
    if (!ic || std::strlen(ic) != 2) return COMPRESSION_UNKNOWN;
    if (std::strcmp(ic, "I1") == 0) return COMPRESSION_DOWNSAMPLED_JPEG;
    if (std::strcmp(ic, "NC") == 0 || std::strcmp(ic, "NM") == 0) return COMPRESSION_NONE;
    if (ic[0] != 'C' && ic[0] != 'M') return COMPRESSION_UNKNOWN;
    switch (ic[1]) {
        case '1': return COMPRESSION_BILEVEL;
        case '3': return COMPRESSION_JPEG;
        case '4': return COMPRESSION_VQ;
        case '5': return COMPRESSION_LOSSLESS_JPEG;
        case '8': return COMPRESSION_JPEG2000;
        default: return COMPRESSION_UNKNOWN;
    }
}

QXStatusCode compressionStatus(Compression kind) noexcept {
    switch (kind) {
        case COMPRESSION_NONE:
        case COMPRESSION_JPEG:
        case COMPRESSION_JPEG2000: return 0;
        case COMPRESSION_BILEVEL: return qxs::kNitfBilevel;
        case COMPRESSION_VQ: return qxs::kNitfVectorQuantized;
        case COMPRESSION_LOSSLESS_JPEG: return qxs::kNitfLosslessJpeg;
        case COMPRESSION_DOWNSAMPLED_JPEG: return qxs::kNitfDownsampledJpeg;
        default: return qxs::kNitfNotValid;
    }
}

// The fields after IC (bands, blocking, the extension areas) are not read
// here, so the extension areas are not located yet.
ImageSegment::ImageSegment(NITFReaderManager* manager, QXIOStreamInf* stream, Version version,
                           const SegmentPlace& place)
    : Segment(manager, stream, version, place, "IM", false, false) {}

ImageSegment::~ImageSegment() = default;

QXStatusCode ImageSegment::initialize() {
    QXStatusCode status = Segment::initialize();
    if (status != 0) return status;
    m_compression = compressionFromCode(m_ic.c_str());
    m_masked = m_ic.front() == 'M' || m_ic.back() == 'M';
    m_status = compressionStatus(m_compression);
    return 0;
}

QXStatusCode ImageSegment::readSubheader() {
    FieldReader& in = reader();
    m_identification.setIID1(in.readString(10).c_str());
    m_identification.setIDATIM(in.readString(14).c_str());
    m_identification.setTGTID(in.readString(17).c_str());
    m_identification.setIID2(in.readString(80).c_str());
    readSecurity();
    if (!in.matchLiteral("0")) return qxs::kNitfEncrypted;
    m_identification.setISORCE(in.readString(42).c_str());
    in.readInt8(m_nrows);
    in.readInt8(m_ncols);
    m_pvtype = in.readString(3);
    m_irep = in.readString(8);
    m_icat = in.readString(8);
    in.readInt2(m_abpp);
    m_pjust = in.readString(1);
    if (m_pjust != "L") m_pjust.assign(1, 'R');
    m_icords = in.readString(1);
    if (getVersion() == VERSION_2_0 && m_icords == "N") m_icords.assign(1, ' ');
    if (m_icords != " ") m_igeolo = in.readString(60);
    int32_t nicom = 0;
    in.readInt1(nicom);
    m_identification.setNICOM(nicom);
    for (int32_t i = 0; i < nicom; ++i) {
        m_identification.setICOM(static_cast<uint32_t>(i), in.readString(80).c_str());
    }
    m_ic = in.readString(2);
    return 0;
}

}  // namespace Nitf
