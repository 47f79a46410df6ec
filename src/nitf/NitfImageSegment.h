// NitfImageSegment.h - an image segment of a NITF file ("IM"). At open it
// parses the whole image subheader, decides whether the image can be read
// (compression kind, image mode, pixel type and representation, geometry)
// and builds the pixel layout its reader presents, parses the corner
// coordinates and finds where the image's blocks lie in its data. A refused
// image keeps the refusal as the segment's status: the file still opens and
// only this image is refused. Its metadata (fields, security, extensions and
// the decoded extensions) goes under its key prefix; a BLOCKA extension met
// there replaces the corners for the geo positions computed afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nitf/NitfCornerCoordinates.h"
#include "nitf/NitfIdentification.h"
#include "nitf/NitfImageDataLayout.h"
#include "nitf/NitfSegment.h"

class QXIGeoCoord;
class QXIPixel;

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

enum ImageMode : int32_t {
    IMODE_UNKNOWN = 0,
    IMODE_BLOCK = 1,       // B: bands interleaved by block
    IMODE_PIXEL = 2,       // P: by pixel
    IMODE_ROW = 3,         // R: by row
    IMODE_SEQUENTIAL = 4,  // S: band sequential
};

// The kind of a two-character IC value (0 for any code the reader does not
// know, C6, M6, C7 and M7 included).
Compression compressionFromCode(const char* ic) noexcept;
// The status a kind leaves on its segment: 0 for the kinds that can be read
// (none, JPEG, JPEG 2000), 51215, 51217, 51218, 51219 for refused ones and
// 51210 for an unknown code.
QXStatusCode compressionStatus(Compression kind) noexcept;

// One band's description in the subheader.
struct ImageBand {
    std::string irepband;  // 2 characters
    std::string isubcat;   // 6 characters
    int32_t nluts = 0;
    int32_t nelut = 0;
    std::vector<uint8_t> luts;  // NLUTS tables of NELUT bytes, one after another
};

class ImageSegment : public Segment {
public:
    ImageSegment(const OverflowLookup* overflows, QXIOStreamInf* stream, Version version,
                 const SegmentPlace& place);
    ~ImageSegment() override;

    // 0 with the verdict kept in getStatus(), or the failure that fails the
    // open: an unparsable subheader (51210, 51211), a corner failure other
    // than an unsupported IGEOLO, a mask header or JPEG scan that does not
    // hold (51210, 51222, the stream's error), 8.
    QXStatusCode initialize() override;

    // The verdict of the subheader on this image (0 = readable).
    QXStatusCode getStatus() const noexcept { return m_status; }
    Compression getCompression() const noexcept { return m_compression; }
    ImageMode getImageMode() const noexcept { return m_imageMode; }
    // IC begins or ends with "M".
    bool isMasked() const noexcept { return m_masked; }
    bool isBlocked() const noexcept { return m_nbpr > 1 || m_nbpc > 1; }
    bool hasLUT() const noexcept { return m_hasLut; }
    // Null unless the image's pixel type and representation were accepted.
    const QXIPixel* getPixelProps() const noexcept { return m_pixel.get(); }

    const ImageIdentification& getIdentification() const noexcept { return m_identification; }
    int32_t getNumRows() const noexcept { return m_nrows; }
    int32_t getNumColumns() const noexcept { return m_ncols; }
    int32_t getNumBands() const noexcept { return m_nbands; }
    int32_t getNBPP() const noexcept { return m_nbpp; }
    int32_t getBlocksPerRow() const noexcept { return m_nbpr; }
    int32_t getBlocksPerColumn() const noexcept { return m_nbpc; }
    // NPPBH and NPPBV, a 0 in the file already replaced by NCOLS and NROWS.
    int32_t getBlockWidth() const noexcept { return m_nppbh; }
    int32_t getBlockHeight() const noexcept { return m_nppbv; }
    int32_t getIlocRow() const noexcept { return m_ilocRow; }
    int32_t getIlocColumn() const noexcept { return m_ilocColumn; }
    int32_t getIDLVL() const noexcept { return m_idlvl; }
    int32_t getIALVL() const noexcept { return m_ialvl; }
    const std::string& getPVTYPE() const noexcept { return m_pvtype; }
    const std::string& getIREP() const noexcept { return m_irep; }
    const std::string& getICAT() const noexcept { return m_icat; }
    int32_t getABPP() const noexcept { return m_abpp; }
    const std::string& getPJUST() const noexcept { return m_pjust; }
    const std::string& getICORDS() const noexcept { return m_icords; }
    // Empty when ICORDS is a blank.
    const std::string& getIGEOLO() const noexcept { return m_igeolo; }
    const std::string& getIC() const noexcept { return m_ic; }
    const std::string& getCOMRAT() const noexcept { return m_comrat; }
    const std::string& getIMODE() const noexcept { return m_imode; }
    const std::string& getIMAG() const noexcept { return m_imag; }
    const std::vector<ImageBand>& getBands() const noexcept { return m_bands; }

    // ICORDS is not a blank (coordinates that did not parse are dropped).
    bool hasGeoCoordinates() const noexcept { return m_icords != " "; }
    // A copy of the corners and the UTM zone as they stand now.
    CornerCoordinates getCorners() const;
    int32_t getUtmZone() const;
    // The geo position fitted to the corners (see computeGeoCoordFromCorners).
    QXStatusCode computeGeoCoord(QXIGeoCoord& geo) const;

    // The mask header and block offsets; offsets count from the blocked data,
    // IMDATOFF bytes into the segment's data.
    const ImageDataLayout& getLayout() const noexcept { return m_layout; }
    const ImageDataLayoutParams& getLayoutParams() const noexcept { return m_layoutParams; }
    // Null without a pad pixel.
    const uint8_t* getPadPixel() const noexcept { return m_layout.getPadPixel(); }
    // Entry i of the block offset table (0 when absent or out of range).
    uint64_t getBlockOffset(uint64_t i) const noexcept { return m_layout.blockOffsets.offset(i); }
    bool isBlockPresent(uint64_t i) const noexcept { return m_layout.blockOffsets.isPresent(i); }
    // The first recorded entry after i, the end entry included; false when
    // there is none.
    bool findNextBlockOffset(uint64_t i, uint64_t& next) const noexcept {
        return m_layout.blockOffsets.findNextBlockOffset(i, next);
    }
    // A new stream over the blocked data (see Nitf::openImageData).
    QXStatusCode openImageData(std::unique_ptr<QXIOStreamInf>& out) const;

protected:
    QXStatusCode readSubheader() override;
    QXStatusCode readData() override { return qxs::kSuccess; }
    QXStatusCode addSegmentMetadata(QXIMetadataDatabase& db) override;

private:
    QXStatusCode readBands(FieldReader& in);
    QXStatusCode parseCorners();
    QXStatusCode checkGeometry() const;
    QXStatusCode parseCompression();
    QXStatusCode buildPixelProperties();
    QXStatusCode computeLayout();

    ImageIdentification m_identification;
    std::unique_ptr<QXIPixel> m_pixel;
    bool m_hasLut = false;
    QXStatusCode m_status = qxs::kSuccess;
    Compression m_compression = COMPRESSION_UNKNOWN;
    ImageMode m_imageMode = IMODE_UNKNOWN;
    bool m_masked = false;
    int32_t m_nrows = 0;
    int32_t m_ncols = 0;
    std::string m_pvtype, m_irep, m_icat;
    int32_t m_abpp = 0;
    std::string m_pjust, m_icords, m_igeolo, m_ic, m_comrat;
    int32_t m_nbands = 0;
    std::vector<ImageBand> m_bands;
    std::string m_imode;
    int32_t m_nbpr = 0, m_nbpc = 0, m_nppbh = 0, m_nppbv = 0, m_nbpp = 0, m_idlvl = 0, m_ialvl = 0;
    int32_t m_ilocRow = 0, m_ilocColumn = 0;
    std::string m_imag;
    ImageDataLayoutParams m_layoutParams;
    ImageDataLayout m_layout;

    // BLOCKA may replace the corners while a reader fits them.
    mutable std::mutex m_cornerLock;
    CornerCoordinates m_corners;
    int32_t m_zone = 0;
    bool m_cornersParsed = false;
};

}  // namespace Nitf
