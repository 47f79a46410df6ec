// NitfImageDataLayout.h - where the blocks of a NITF image segment lie in its
// data: the mask header of masked images (blocked-data offset, block and pad
// mask tables, pad pixel), the computed offsets of uncompressed blocks, the
// scanned offsets of JPEG blocks, and the stream over the blocked data. The
// subheader values it needs come in as a plain parameter block, so that it
// serves whatever parses the subheader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXStatusCode.h"
#include "nitf/NitfBlockOffsetTable.h"

class QXIOStreamInf;

namespace Nitf {

// How the segment's blocks are coded, as far as their offsets care.
enum class ImageDataCoding {
    Uncompressed,  // IC NC, NM
    Jpeg,          // IC C3, M3
    Other,         // JPEG 2000 and the rest: no block offsets
};

// The image subheader values that place the blocks. Block geometry is taken
// after NPPBH/NPPBV of 0 have been replaced by NCOLS/NROWS.
struct ImageDataLayoutParams {
    char imode = 'B';  // B, P, R or S
    uint32_t nbpr = 1;
    uint32_t nbpc = 1;
    uint32_t nppbh = 0;
    uint32_t nppbv = 0;
    uint32_t nbands = 1;
    uint32_t nbpp = 8;
    bool masked = false;  // IC with an "M": the data begins with a mask header
    ImageDataCoding coding = ImageDataCoding::Uncompressed;
    int64_t dataOffset = 0;  // of the segment's data in the file
    int64_t dataLength = 0;  // LI
};

// Blocks the data holds: NBPR x NBPC, times NBANDS in mode S. False when the
// product does not fit 64 bits.
bool imageBlockCount(const ImageDataLayoutParams& params, uint64_t& count);

// What the layout step found. Offsets are relative to the blocked data, which
// starts imdatoff bytes into the segment's data.
struct ImageDataLayout {
    uint32_t imdatoff = 0;
    uint16_t bmrlnth = 0;
    uint16_t tmrlnth = 0;
    uint16_t tpxcdlnth = 0;
    std::vector<uint8_t> padPixel;  // ceil(TPXCDLNTH / 8) bytes, empty without
    BlockOffsetTable blockOffsets;  // empty: the data is one block, or not blocked
    BlockOffsetTable padMaskTable;  // read from the mask header, not used for reading

    const uint8_t* getPadPixel() const { return padPixel.empty() ? nullptr : padPixel.data(); }
};

// Fills layout for a segment whose subheader parsed: a masked image reads its
// mask header; an unmasked one of at most one block (NBPR x NBPC) gets no
// table; uncompressed data gets computed offsets, JPEG data scanned ones,
// other codings none. layout is reset first.
QXStatusCode computeImageDataLayout(QXIOStreamInf& file, const ImageDataLayoutParams& params, ImageDataLayout& layout);

// Reads the mask header at the segment's data offset (big-endian): IMDATOFF,
// BMRLNTH and TMRLNTH (each 0 or 4), TPXCDLNTH, the pad pixel, the block and
// pad mask tables (0xFFFFFFFF: absent). The end entry of each table read is
// the blocked data's length, data length - IMDATOFF. Without a block table
// the offsets are computed or scanned over the blocked data as for an
// unmasked image. 51210 when the header and its tables do not fit the data,
// IMDATOFF lies before the header's end or past the data, a recorded block
// offset is not inside the blocked data, or a length field is not 0 or 4; a
// short read answers the stream's error, or 51204 at end of file.
QXStatusCode readMaskTables(QXIOStreamInf& file, const ImageDataLayoutParams& params, ImageDataLayout& layout);

// Offsets of uncompressed blocks of equal size over blockedLength bytes:
// mode S one block per band (NBPR x NBPC x NBANDS entries), else all bands in
// a block. 51221 for an NBPP other than 8, 16, 32 or 64 (packed samples);
// 51210 for an empty block or blocks that do not fit blockedLength.
QXStatusCode computeRawBlockOffsets(const ImageDataLayoutParams& params, uint64_t blockedLength,
                                    BlockOffsetTable& table);

// Offsets of NBPR x NBPC JPEG blocks found by scanning length bytes of stream
// from the absolute position start (see JpegMarkerScanner).
QXStatusCode computeJpegBlockOffsets(const ImageDataLayoutParams& params, BlockOffsetTable& table,
                                     QXIOStreamInf& stream, int64_t start, uint64_t length);

// A new open stream over the blocked data, [dataOffset + imdatoff,
// dataOffset + dataLength) of a duplicate of file, at position 0; positions
// in it are those of the block offset table. 51230 when the file stream
// cannot be duplicated, 51210 when imdatoff lies past the data, else the
// window's or the open's status.
QXStatusCode openImageData(QXIOStreamInf& file, const ImageDataLayoutParams& params, uint32_t imdatoff,
                           std::unique_ptr<QXIOStreamInf>& stream);

}  // namespace Nitf
