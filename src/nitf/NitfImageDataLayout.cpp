// NitfImageDataLayout.cpp - mask header reading and block offset computation.
#include "nitf/NitfImageDataLayout.h"

#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOSubStream.h"
#include "nitf/NitfJpegMarkerScanner.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace Nitf {
namespace {

// An entry with this value records no block, and its slot keeps whatever reset left there.
constexpr uint32_t kAbsentEntry = 0xFFFFFFFF;
// IMDATOFF, BMRLNTH, TMRLNTH, TPXCDLNTH.
constexpr uint64_t kMaskHeaderFixedLength = 10;
// Table entries read per stream call.
constexpr uint32_t kEntriesPerRead = 4096;

// Each helper is true only when the result fits 64 bits, and it writes that result to out.
bool checkedMultiply(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool checkedAdd(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// The status of a read that delivered less than asked.
QXStatusCode shortReadStatus(QXIOStreamInf& stream) {
    // At end of file the stream's error is not asked for; elsewhere a stream that reports success
    // still yields kNitfReadError, so a short read never returns success.
    if (stream.isEOF())
        return qxs::kNitfReadError;
    const int32_t error = stream.getLastError();
    return error != qxs::kSuccess ? error : qxs::kNitfReadError;
}

bool validDataWindow(const ImageDataLayoutParams& p) {
    // Refuses a negative offset or length and an end past INT64_MAX, so later sums such as
    // dataOffset + dataLength and the uint64 casts cannot overflow.
    return p.dataOffset >= 0 && p.dataLength >= 0 && p.dataLength <= INT64_MAX - p.dataOffset;
}

// Reads n big-endian 32-bit entries into table; blockedLength bounds recorded
// offsets when checkBounds is set. The end entry is blockedLength.
QXStatusCode readTable(QXIOStreamInf& stream, uint64_t n, uint64_t blockedLength, bool checkBounds,
                       BlockOffsetTable& table) {
    QXStatusCode status = table.reset(n);
    if (status != qxs::kSuccess)
        return status;
    // A fixed 16 KiB chunk bounds the buffer however large n is; nothrow turns an allocation
    // failure into kOutOfMemory.
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[4 * kEntriesPerRead]);
    if (!chunk)
        return qxs::kOutOfMemory;
    QXIOBigEndianAdapter in(&stream);
    for (uint64_t i = 0; i < n;) {
        // The last chunk is shorter: for n 5000, the first read takes 4096 entries and the second
        // 904.
        const uint32_t count = uint32_t(std::min<uint64_t>(kEntriesPerRead, n - i));
        if (!in.readBytes(chunk.get(), 4 * count))
            return shortReadStatus(stream);
        for (uint32_t k = 0; k < count; ++k, ++i) {
            const uint8_t* b = chunk.get() + 4 * k;
            const uint32_t value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
            if (value == kAbsentEntry)
                continue;
            // Only the block table is bounded; an offset equal to blockedLength is refused as
            // well, since it would start a block at the data's end.
            if (checkBounds && value >= blockedLength)
                return qxs::kNitfNotValid;
            table.set(i, value);
        }
    }
    // The end entry is set after all n entries, even when n is 0.
    table.set(n, blockedLength);
    return qxs::kSuccess;
}

// Offsets of an unmasked or table-less masked image over its blocked data.
QXStatusCode computeUnrecordedOffsets(QXIOStreamInf& file, const ImageDataLayoutParams& params, uint32_t imdatoff,
                                      BlockOffsetTable& table) {
    // The caller keeps imdatoff within dataLength: readMaskTables checks it, and
    // computeImageDataLayout passes 0.
    const uint64_t blockedLength = uint64_t(params.dataLength) - imdatoff;
    switch (params.coding) {
    case ImageDataCoding::Uncompressed:
        return computeRawBlockOffsets(params, blockedLength, table);
    case ImageDataCoding::Jpeg:
        // The scan starts at the absolute file position of the blocked data, past the mask header.
        return computeJpegBlockOffsets(params, table, file, params.dataOffset + int64_t(imdatoff), blockedLength);
    case ImageDataCoding::Other:
        break;
    }
    // Other codings leave an empty table and still succeed.
    table.clear();
    return qxs::kSuccess;
}

}  // namespace

bool imageBlockCount(const ImageDataLayoutParams& params, uint64_t& count) {
    uint64_t n = 0;
    if (!checkedMultiply(params.nbpr, params.nbpc, n))
        return false;
    // Only mode S multiplies by the bands, because there each band has its own blocks: 2 x 3
    // blocks with 3 bands give 18.
    if (params.imode == 'S' && !checkedMultiply(n, params.nbands, n))
        return false;
    count = n;
    return true;
}

QXStatusCode computeImageDataLayout(QXIOStreamInf& file, const ImageDataLayoutParams& params, ImageDataLayout& layout) {
    // The reset comes first, so a failure leaves an empty layout rather than the values of an
    // earlier segment.
    layout = ImageDataLayout();
    if (!validDataWindow(params))
        return qxs::kNitfNotValid;
    if (params.masked)
        return readMaskTables(file, params, layout);
    // Two uint32 values multiplied in uint64 cannot overflow, and 0 or 1 block needs no table.
    if (uint64_t(params.nbpr) * params.nbpc <= 1)
        return qxs::kSuccess;
    return computeUnrecordedOffsets(file, params, 0, layout.blockOffsets);
}

QXStatusCode readMaskTables(QXIOStreamInf& file, const ImageDataLayoutParams& params, ImageDataLayout& layout) {
    layout = ImageDataLayout();
    if (!validDataWindow(params))
        return qxs::kNitfNotValid;
    const uint64_t dataLength = uint64_t(params.dataLength);
    // The ten-byte fixed header must fit before anything is read.
    if (dataLength < kMaskHeaderFixedLength)
        return qxs::kNitfNotValid;
    QXStatusCode status = file.seek(params.dataOffset, QXIOSeekBegin);
    if (status != qxs::kSuccess)
        return status;

    QXIOBigEndianAdapter in(&file);
    uint32_t imdatoff = 0;
    uint16_t bmrlnth = 0, tmrlnth = 0, tpxcdlnth = 0;
    if (!in.readUint32(imdatoff) || !in.readUint16(bmrlnth) || !in.readUint16(tmrlnth) || !in.readUint16(tpxcdlnth))
        return shortReadStatus(file);
    // Only 0 or 4 are accepted, because the tables are read as 4-byte entries.
    if ((bmrlnth != 0 && bmrlnth != 4) || (tmrlnth != 0 && tmrlnth != 4))
        return qxs::kNitfNotValid;

    // Everything the header announces must fit the segment's data before any
    // of it is allocated.
    uint64_t n = 0;
    if (!imageBlockCount(params, n))
        return qxs::kNitfNotValid;
    // The pad pixel is rounded up to whole bytes: TPXCDLNTH 12 gives 2 bytes, and 0 gives none.
    const uint64_t padBytes = (uint64_t(tpxcdlnth) + 7) / 8;
    const int tableCount = (bmrlnth != 0 ? 1 : 0) + (tmrlnth != 0 ? 1 : 0);
    uint64_t tableBytes = 0, headerEnd = 0;
    // For 100 blocks with both tables present, tableBytes is 800 and headerEnd is 10 + padBytes +
    // 800, which must not exceed the data length.
    if (!checkedMultiply(n, 4 * uint64_t(tableCount), tableBytes) ||
        !checkedAdd(kMaskHeaderFixedLength + padBytes, tableBytes, headerEnd) || headerEnd > dataLength)
        return qxs::kNitfNotValid;
    // IMDATOFF may not point into the header; a value equal to dataLength gives a blockedLength of
    // 0.
    if (imdatoff < headerEnd || imdatoff > dataLength)
        return qxs::kNitfNotValid;
    const uint64_t blockedLength = dataLength - imdatoff;

    layout.imdatoff = imdatoff;
    layout.bmrlnth = bmrlnth;
    layout.tmrlnth = tmrlnth;
    layout.tpxcdlnth = tpxcdlnth;
    if (padBytes != 0) {
        try {
            // padBytes is at most 8192 (for TPXCDLNTH 65535), so the size_t and uint32_t casts
            // keep its value.
            layout.padPixel.resize(size_t(padBytes));
        } catch (const std::bad_alloc&) {
            return qxs::kOutOfMemory;
        }
        if (!in.readBytes(layout.padPixel.data(), uint32_t(padBytes)))
            return shortReadStatus(file);
    }
    // The pad pixel, the block table and then the pad mask table are read in the file's order from
    // the current stream position, so these steps must not be reordered.
    if (bmrlnth != 0 && (status = readTable(file, n, blockedLength, true, layout.blockOffsets)) != qxs::kSuccess)
        return status;
    if (tmrlnth != 0 && (status = readTable(file, n, blockedLength, false, layout.padMaskTable)) != qxs::kSuccess)
        return status;
    // Without a block table, offsets are derived as for an unmasked image but over the data after
    // IMDATOFF.
    if (bmrlnth == 0)
        return computeUnrecordedOffsets(file, params, imdatoff, layout.blockOffsets);
    return qxs::kSuccess;
}

QXStatusCode computeRawBlockOffsets(const ImageDataLayoutParams& params, uint64_t blockedLength,
                                    BlockOffsetTable& table) {
    table.clear();
    // Only whole-byte sample sizes are accepted, because packed samples would not give byte
    // offsets.
    if (params.nbpp != 8 && params.nbpp != 16 && params.nbpp != 32 && params.nbpp != 64)
        return qxs::kNitfNonByteAligned;
    const uint64_t bytesPerSample = params.nbpp / 8;
    uint64_t entries = 0, blockSize = 0, total = 0;
    if (!imageBlockCount(params, entries) ||
        !checkedMultiply(uint64_t(params.nppbh) * params.nppbv, bytesPerSample, blockSize) ||
        (params.imode != 'S' && !checkedMultiply(blockSize, params.nbands, blockSize)))
        return qxs::kNitfNotValid;
    // The blocks must fit within blockedLength; trailing bytes beyond them are allowed.
    if (blockSize == 0 || entries == 0 || !checkedMultiply(entries, blockSize, total) || total > blockedLength)
        return qxs::kNitfNotValid;
    const QXStatusCode status = table.reset(entries);
    if (status != qxs::kSuccess)
        return status;
    // Writes entries + 1 values including the end; i * blockSize cannot overflow, since it is at
    // most total.
    for (uint64_t i = 0; i <= entries; ++i)
        table.set(i, i * blockSize);
    return qxs::kSuccess;
}

QXStatusCode computeJpegBlockOffsets(const ImageDataLayoutParams& params, BlockOffsetTable& table,
                                     QXIOStreamInf& stream, int64_t start, uint64_t length) {
    table.clear();
    // JPEG blocks are counted without bands, as NBPR x NBPC.
    const uint64_t blocks = uint64_t(params.nbpr) * params.nbpc;
    JpegMarkerScanner scanner(stream, start, length);
    return scanner.findBlockOffsets(blocks, table);
}

QXStatusCode openImageData(QXIOStreamInf& file, const ImageDataLayoutParams& params, uint32_t imdatoff,
                           std::unique_ptr<QXIOStreamInf>& stream) {
    stream.reset();
    // Validation comes before duplication, so a bad window costs no stream.
    if (!validDataWindow(params) || imdatoff > uint64_t(params.dataLength))
        return qxs::kNitfNotValid;
    std::unique_ptr<QXIOStreamInf> duplicate(file.duplicate());
    if (!duplicate)
        return qxs::kNitfStreamDuplicate;
    std::unique_ptr<QXIOSubStream> window(new (std::nothrow) QXIOSubStream());
    if (!window)
        return qxs::kOutOfMemory;
    QXStatusCode status = window->initialize(duplicate.get(), params.dataOffset + int64_t(imdatoff),
                                             params.dataOffset + params.dataLength, true);
    if (status != qxs::kSuccess)
        return status;
    // Until initialize succeeds, duplicate still owns the stream and deletes it on the early
    // returns.
    duplicate.release();  // the window owns it now
    // The seek to 0 makes the first read start at block offset 0.
    if ((status = window->open()) != qxs::kSuccess || (status = window->seek(0, QXIOSeekBegin)) != qxs::kSuccess)
        return status;
    stream = std::move(window);
    return qxs::kSuccess;
}

}  // namespace Nitf
