// NitfImageSegment.cpp - the image subheader: its fields, the verdict on the
// image, its pixel layout, corners, block offsets and metadata.
#include "nitf/NitfImageSegment.h"

#include <cctype>
#include <cstring>
#include <new>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIPixel.h"

namespace Nitf {
namespace {

// IREPBAND, ISUBCAT, IFC, IMFLT, NLUTS: the least a band takes.
constexpr uint64_t kMinimumBandLength = 13;

// Bytes left between the cursor and the end of the loaded subheader; a cursor at or past the end
// gives 0 instead of a wrapped unsigned difference.
uint64_t remainingBytes(const FieldReader& in) {
    return in.getCursor() < in.getLength() ? in.getLength() - in.getCursor() : 0;
}

}  // namespace

// Only a two-character code is looked at. I1 is tested before the C/M test because its first
// letter is neither. Otherwise the digit picks the kind for either letter: "M8" gives JPEG 2000,
// while "C6" or "X3" gives unknown.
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

// Maps a kind to the verdict left on the segment: the three decodable kinds succeed, each refused
// kind has its own status, and unknown is not valid.
QXStatusCode compressionStatus(Compression kind) noexcept {
    switch (kind) {
        case COMPRESSION_NONE:
        case COMPRESSION_JPEG:
        case COMPRESSION_JPEG2000: return qxs::kSuccess;
        case COMPRESSION_BILEVEL: return qxs::kNitfBilevel;
        case COMPRESSION_VQ: return qxs::kNitfVectorQuantized;
        case COMPRESSION_LOSSLESS_JPEG: return qxs::kNitfLosslessJpeg;
        case COMPRESSION_DOWNSAMPLED_JPEG: return qxs::kNitfDownsampledJpeg;
        default: return qxs::kNitfNotValid;
    }
}

ImageSegment::ImageSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                           const SegmentPlace& place)
    : Segment(overflows, stream, version, place, "IM", true, true) {}

ImageSegment::~ImageSegment() = default;

// Segment::initialize runs first and fills the fields this method reads. The compression result is
// held while geometry is checked, so a geometry failure outranks it. After that, the first refusal
// in the chain (compression, pixel properties, then LUT) becomes the verdict. Only a readable
// image reaches computeLayout, whose failure fails the open.
QXStatusCode ImageSegment::initialize() {
    QXStatusCode status = Segment::initialize();
    if (status != qxs::kSuccess) return status;
    m_compression = compressionFromCode(m_ic.c_str());
    // Masked when either end of IC is M, so both "M3" and "NM" count.
    m_masked = m_ic.front() == 'M' || m_ic.back() == 'M';
    const QXStatusCode compression = parseCompression();
    m_status = checkGeometry();
    if (m_status == qxs::kSuccess) m_status = compression;
    if (m_status == qxs::kSuccess) m_status = buildPixelProperties();
    if (m_status == qxs::kSuccess && m_hasLut) m_status = qxs::kNitfLutUnsupported;
    if (m_status == qxs::kSuccess) return computeLayout();
    // No reader is made for a refused image, so it presents no pixel layout.
    m_pixel.reset();
    // A refused image still succeeds, so the file opens; the refusal stays in m_status.
    return qxs::kSuccess;
}

// Fields are read in file order at fixed widths, and each read moves the cursor, so no read may be
// reordered or skipped.
QXStatusCode ImageSegment::readSubheader() {
    FieldReader& in = reader();
    const bool v20 = getVersion() == VERSION_2_0;
    m_identification.setIID1(in.readString(10).c_str());
    m_identification.setIDATIM(in.readString(14).c_str());
    m_identification.setTGTID(in.readString(17).c_str());
    m_identification.setIID2(in.readString(80).c_str());
    readSecurity();
    // The encryption flag must be "0"; any other value ends the subheader.
    if (!in.matchLiteral("0")) return qxs::kNitfEncrypted;
    m_identification.setISORCE(in.readString(42).c_str());
    in.readInt8(m_nrows);
    in.readInt8(m_ncols);
    m_pvtype = in.readString(3);
    m_irep = in.readString(8);
    m_icat = in.readString(8);
    in.readInt2(m_abpp);
    m_pjust = in.readString(1);
    // Anything other than "L" is stored as "R", so later checks see only these two values.
    if (m_pjust != "L") m_pjust.assign(1, 'R');
    m_icords = in.readString(1);
    // In version 2.0 an "N" means no coordinates, so it becomes the blank that the rest of this
    // class tests for.
    if (v20 && m_icords == "N") m_icords.assign(1, ' ');
    // IGEOLO is present in the file only when ICORDS is not blank.
    if (m_icords != " ") m_igeolo = in.readString(60);
    QXStatusCode status = parseCorners();
    if (status != qxs::kSuccess) return status;

    int32_t nicom = 0;
    in.readInt1(nicom);
    m_identification.setNICOM(nicom);
    for (int32_t i = 0; i < nicom; ++i) {
        m_identification.setICOM(static_cast<uint32_t>(i), in.readString(80).c_str());
    }
    m_ic = in.readString(2);
    // NC and NM carry no COMRAT field, so four blanks stand in and nothing is read.
    m_comrat = (m_ic == "NC" || m_ic == "NM") ? std::string(4, ' ') : in.readString(4);

    const std::string nbands = in.readString(1);
    // A non-digit NBANDS leaves 0 bands, which checkGeometry later refuses.
    m_nbands = std::isdigit(static_cast<unsigned char>(nbands[0])) ? nbands[0] - '0' : 0;
    // Outside version 2.0, an NBANDS of "0" means a five-digit XBANDS follows; for example "0"
    // then "00120" gives 120 bands.
    if (m_nbands == 0 && nbands == "0" && !v20) in.readInt5(m_nbands);
    if ((status = readBands(in)) != qxs::kSuccess) return status;

    const std::string isync = in.readString(1);
    // ISYNC must be "0"; version 2.0 also accepts "4".
    if (isync != "0" && !(v20 && isync == "4")) return qxs::kNitfNotValid;
    m_imode = in.readString(1);
    in.readInt4(m_nbpr);
    in.readInt4(m_nbpc);
    in.readInt4(m_nppbh);
    in.readInt4(m_nppbv);
    // A 0 block size means one block spans the image: NCOLS 2000 with NPPBH 0 gives 2000, which
    // one block per row then covers.
    if (m_nppbh == 0) m_nppbh = m_ncols;
    if (m_nppbv == 0) m_nppbv = m_nrows;
    in.readInt2(m_nbpp);
    in.readInt3(m_idlvl);
    in.readInt3(m_ialvl);
    in.readInt5(m_ilocRow);
    in.readInt5(m_ilocColumn);
    m_imag = in.readString(4);
    return qxs::kSuccess;
}

QXStatusCode ImageSegment::readBands(FieldReader& in) {
    // Bands and tables are sized from the file: each must lie inside the
    // loaded subheader before anything is made for it.
    const uint64_t count = m_nbands > 0 ? static_cast<uint64_t>(m_nbands) : 0;
    // The count is checked before the resize, so a large count cannot allocate more bands than the
    // bytes could describe: 99999 bands would need 1299987 bytes.
    if (count * kMinimumBandLength > remainingBytes(in)) return qxs::kNitfNotValid;
    m_bands.resize(count);
    for (ImageBand& band : m_bands) {
        band.irepband = in.readString(2);
        band.isubcat = in.readString(6);
        // IFC must be "N" and IMFLT three blanks; any other value refuses the subheader.
        if (!in.matchLiteral("N") || !in.matchLiteral("   ")) return qxs::kNitfNotValid;
        in.readInt1(band.nluts);
        // NELUT is present only when a band has tables.
        if (band.nluts == 0) continue;
        in.readInt5(band.nelut);
        if (band.nluts < 0 || band.nelut < 0) return qxs::kNitfNotValid;
        const uint64_t bytes = static_cast<uint64_t>(band.nluts) * static_cast<uint64_t>(band.nelut);
        // Both values come from digit fields, so the product fits, and the tables are copied only
        // when they lie wholly inside the subheader.
        if (bytes > remainingBytes(in)) return qxs::kNitfNotValid;
        band.luts.assign(in.data() + in.getCursor(), in.data() + in.getCursor() + bytes);
        in.skip(bytes);
        // Any table on any band marks the segment; initialize refuses it later.
        m_hasLut = true;
    }
    return qxs::kSuccess;
}

// The corners are written under the lock because readers and BLOCKA share them. m_cornersParsed is
// also true when there are no coordinates or when unsupported ones were dropped.
QXStatusCode ImageSegment::parseCorners() {
    QXStatusCode status = qxs::kSuccess;
    if (m_icords != " ") {
        std::lock_guard<std::mutex> hold(m_cornerLock);
        status = parseIGEOLO(m_icords[0], m_igeolo, m_corners, m_zone);
        if (status == qxs::kUnsupportedIgeolo) {
            // Coordinates this reader cannot place are dropped; the image
            // itself stays readable.
            m_icords.assign(1, ' ');
            m_igeolo.clear();
            m_corners = CornerCoordinates();
            m_zone = 0;
            status = qxs::kSuccess;
        }
    }
    m_cornersParsed = status == qxs::kSuccess;
    return status;
}

// Every count must be at least 1. Later layout code casts these values to unsigned, which relies
// on this check.
QXStatusCode ImageSegment::checkGeometry() const {
    if (m_nrows < 1 || m_ncols < 1 || m_nbands < 1 || m_nbpr < 1 || m_nbpc < 1 || m_nppbh < 1 ||
        m_nppbv < 1 || m_nbpp < 1) {
        return qxs::kNitfNotValid;
    }
    // The blocks must cover the image.
    if (int64_t(m_nbpr) * m_nppbh < m_ncols || int64_t(m_nbpc) * m_nppbv < m_nrows) {
        return qxs::kNitfNotValid;
    }
    return qxs::kSuccess;
}

QXStatusCode ImageSegment::parseCompression() {
    // An unrecognised IMODE refuses the image whatever the compression.
    switch (m_imode.empty() ? '\0' : m_imode[0]) {
        case 'B': m_imageMode = IMODE_BLOCK; break;
        case 'P': m_imageMode = IMODE_PIXEL; break;
        case 'R': m_imageMode = IMODE_ROW; break;
        case 'S': m_imageMode = IMODE_SEQUENTIAL; break;
        default: m_imageMode = IMODE_UNKNOWN; return qxs::kNitfNotValid;
    }
    if (m_compression == COMPRESSION_UNKNOWN) return qxs::kNitfNotValid;
    // JPEG is accepted only when interleaved by block or by pixel.
    if (m_compression == COMPRESSION_JPEG && m_imageMode != IMODE_BLOCK && m_imageMode != IMODE_PIXEL) {
        return qxs::kNitfJpegMode;
    }
    return compressionStatus(m_compression);
}

QXStatusCode ImageSegment::buildPixelProperties() {
    if (m_pjust != "R") return qxs::kNitfPjustLeft;
    QXIColorSpace space = QXI_COLORSPACE_MULTISPECTRAL;
    // IREP is compared as its full eight-character field, trailing blanks included.
    if (m_irep == "MONO    ") {
        if (m_nbands == 1) space = QXI_COLORSPACE_GRAYSCALE;
    } else if (m_irep == "RGB     ") {
        // RGB needs exactly three bands tagged R, G and B in that order; any other RGB image falls
        // back to multispectral.
        if (m_nbands == 3 && m_bands[0].irepband == "R " && m_bands[1].irepband == "G " &&
            m_bands[2].irepband == "B ") {
            space = QXI_COLORSPACE_RGB;
        }
    } else if (m_irep == "YCbCr601") {
        return qxs::kNitfUnsupportedColorSpace;
    }
    // XBANDS reaches 99999; a pixel holds at most 65535 bands.
    if (m_nbands > 0xFFFF) return qxs::kNitfUnsupportedColorSpace;

    if (m_nbpp > 32) return qxs::kNitfUnsupportedDataType;
    QXIDataType type = QXI_DATATYPE_NONE;
    uint32_t width = 0;
    if (m_pvtype == "INT" || m_pvtype == "SI ") {
        const bool sign = m_pvtype == "SI ";
        // Sample width is rounded up to a type size: NBPP 1 gives 8, NBPP 12 gives 16, and NBPP 17
        // gives 32.
        width = m_nbpp <= 8 ? 8 : m_nbpp <= 16 ? 16 : 32;
        type = width == 8    ? (sign ? QXI_DATATYPE_SINT8 : QXI_DATATYPE_UINT8)
               : width == 16 ? (sign ? QXI_DATATYPE_SINT16 : QXI_DATATYPE_UINT16)
                             : (sign ? QXI_DATATYPE_SINT32 : QXI_DATATYPE_UINT32);
    } else if (m_pvtype == "R  ") {
        type = QXI_DATATYPE_FLOAT32;
        width = 32;
    } else {
        return qxs::kNitfUnsupportedDataType;
    }
    // Uncompressed samples narrower than their type are packed in the data,
    // which the raw readers do not unpack.
    if (m_compression == COMPRESSION_NONE && static_cast<uint32_t>(m_nbpp) != width) {
        return qxs::kNitfNonByteAligned;
    }

    m_pixel = std::make_unique<QXIPixel>(space, static_cast<uint16_t>(m_nbands), type);
    // A negative ABPP becomes precision 0, and every band gets the same precision.
    const uint32_t precision = m_abpp > 0 ? static_cast<uint32_t>(m_abpp) : 0;
    for (uint16_t i = 0; i < m_pixel->getNumBands(); ++i) m_pixel->getSample(i).setPrecision(precision);
    return qxs::kSuccess;
}

QXStatusCode ImageSegment::computeLayout() {
    ImageDataLayoutParams& p = m_layoutParams;
    // IMODE is non-empty here because parseCompression succeeded before this runs.
    p.imode = m_imode[0];
    p.nbpr = static_cast<uint32_t>(m_nbpr);
    p.nbpc = static_cast<uint32_t>(m_nbpc);
    p.nppbh = static_cast<uint32_t>(m_nppbh);
    p.nppbv = static_cast<uint32_t>(m_nppbv);
    p.nbands = static_cast<uint32_t>(m_nbands);
    p.nbpp = static_cast<uint32_t>(m_nbpp);
    p.masked = m_masked;
    // JPEG 2000 and every other decodable kind go to the layout as Other.
    p.coding = m_compression == COMPRESSION_NONE   ? ImageDataCoding::Uncompressed
               : m_compression == COMPRESSION_JPEG ? ImageDataCoding::Jpeg
                                                   : ImageDataCoding::Other;
    // Past 2^63 these turn negative, which the layout refuses.
    p.dataOffset = static_cast<int64_t>(getDataOffset());
    p.dataLength = static_cast<int64_t>(getDataLength());

    QXIOStreamInf* file = stream();
    // The stream is opened only if it was closed and is closed again afterwards, so its open state
    // is left as found.
    const bool wasOpen = file->isOpen();
    if (!wasOpen) {
        const QXStatusCode status = file->open();
        if (status != qxs::kSuccess) return status;
    }
    const QXStatusCode status = computeImageDataLayout(*file, p, m_layout);
    if (!wasOpen) file->close();
    return status;
}

CornerCoordinates ImageSegment::getCorners() const {
    std::lock_guard<std::mutex> hold(m_cornerLock);
    return m_corners;
}

int32_t ImageSegment::getUtmZone() const {
    std::lock_guard<std::mutex> hold(m_cornerLock);
    return m_zone;
}

QXStatusCode ImageSegment::computeGeoCoord(QXIGeoCoord& geo) const {
    // With no coordinates the call succeeds and leaves geo unchanged.
    if (!hasGeoCoordinates()) return qxs::kSuccess;
    CornerCoordinates corners;
    int32_t zone = 0;
    {
        std::lock_guard<std::mutex> hold(m_cornerLock);
        corners = m_corners;
        zone = m_zone;
    }
    return computeGeoCoordFromCorners(m_icords[0], corners, zone, geo,
                                      static_cast<uint32_t>(m_ncols > 0 ? m_ncols : 0),
                                      static_cast<uint32_t>(m_nrows > 0 ? m_nrows : 0));
}

QXStatusCode ImageSegment::openImageData(std::unique_ptr<QXIOStreamInf>& out) const {
    return Nitf::openImageData(*stream(), m_layoutParams, m_layout.imdatoff, out);
}

QXStatusCode ImageSegment::addSegmentMetadata(QXIMetadataDatabase& db) {
    const MetadataWriter& w = writer();
    QXStatusCode status = qxs::kSuccess;
    // The first failing add ends the method. IID1 and IDATIM are always written, while the next
    // three fields are written only when not blank.
    if ((status = w.addString(db, "IID1", m_identification.getIID1())) != qxs::kSuccess) return status;
    if ((status = w.addString(db, "IDATIM", m_identification.getIDATIM())) != qxs::kSuccess) return status;
    for (auto [key, text] : {std::pair<const char*, const std::string*>{"TGTID", &m_identification.getTGTID()},
                             {"IID2", &m_identification.getIID2()},
                             {"ISORCE", &m_identification.getISORCE()}}) {
        if ((status = w.addStringIfNotBlank(db, key, *text)) != qxs::kSuccess) return status;
    }
    if (hasGeoCoordinates()) {
        if ((status = w.addString(db, "ICORDS", m_icords)) != qxs::kSuccess) return status;
        if ((status = w.addString(db, "IGEOLO", m_igeolo)) != qxs::kSuccess) return status;
    }
    const int32_t nicom = m_identification.getNICOM();
    // Comments are capped at kMaxComments even when NICOM is larger. Keys follow the index, so
    // comment 0 becomes "ICOM0".
    for (int32_t i = 0; i < nicom && i < int32_t(ImageIdentification::kMaxComments); ++i) {
        const char key[] = {'I', 'C', 'O', 'M', static_cast<char>('0' + i), '\0'};
        if ((status = w.addString(db, key, m_identification.getICOM(uint32_t(i)))) != qxs::kSuccess)
            return status;
    }
    if ((status = w.addString(db, "IMAG", m_imag)) != qxs::kSuccess) return status;

    // The extension writers run in this fixed order, and the first failure stops the rest.
    if ((status = w.addJ2KLRA(db)) != qxs::kSuccess || (status = w.addUSE00A(db)) != qxs::kSuccess ||
        (status = w.addSTDIDC(db)) != qxs::kSuccess || (status = w.addPIAIMC(db)) != qxs::kSuccess ||
        (status = w.addRPC00(db)) != qxs::kSuccess) {
        return status;
    }
    std::string frlc, lrlc, lrfc, frfc;
    if ((status = w.addBLOCKA(db, frlc, lrlc, lrfc, frfc)) != qxs::kSuccess) return status;
    // BLOCKA replaces corners only when it supplied a first-row, first-column value, the
    // subheader's corners parsed, and coordinates are present.
    if (frfc.empty() || !m_cornersParsed || !hasGeoCoordinates()) return qxs::kSuccess;
    std::lock_guard<std::mutex> hold(m_cornerLock);
    // The strings are passed starting at the first row and first column, then first row last
    // column, last row last column, and last row first column. The lock is held so a reader sees
    // either the old set or the new one.
    return applyBLOCKACorners(m_icords[0], {frfc, frlc, lrlc, lrfc}, m_corners);
}

}  // namespace Nitf
