// nitf_layout_fuzz.cpp - libFuzzer target over the NITF image data layout and
// the corner coordinates: an 8-byte prefix chooses the subheader values (mask
// header or not, coding, image mode, block counts and sizes, ICORDS), the rest
// is the segment's data, read through a memory stream; its first 60 bytes are
// also parsed as IGEOLO and its first 21 as a BLOCKA location.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamUtils.h"
#include "nitf/NitfCornerCoordinates.h"
#include "nitf/NitfImageDataLayout.h"

namespace {

constexpr size_t kPrefix = 8;
constexpr char kIcords[] = {'G', 'C', 'D', 'N', 'S', 'U', ' ', 'X'};
constexpr uint32_t kNbpp[] = {8, 16, 32, 64, 12, 1, 24, 8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPrefix)
        return 0;
    const uint8_t flags = data[0];
    Nitf::ImageDataLayoutParams p;
    p.masked = (flags & 1) != 0;
    p.coding = static_cast<Nitf::ImageDataCoding>((flags >> 1) % 3);
    p.imode = "BPRS"[(flags >> 3) & 3];
    p.nbpr = 1u + data[1] % 32;
    p.nbpc = 1u + data[2] % 32;
    p.nppbh = p.nppbv = data[3];
    p.nbands = 1u + data[4] % 4;
    p.nbpp = kNbpp[data[5] & 7];
    // Big block counts only with the high bit: they must fail, not allocate.
    if (data[6] & 0x80)
        p.nbpr = 65536u * (1u + (data[6] & 0x7F));
    const char icords = kIcords[data[7] & 7];

    const uint8_t* segment = data + kPrefix;
    const size_t length = size - kPrefix;
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    if (!stream || (length != 0 && stream->write(segment, uint32_t(length)) != length))
        return 0;
    p.dataOffset = 0;
    // Sometimes claim more data than there is, as a truncated file would.
    p.dataLength = int64_t(length) + ((flags & 0x80) ? 64 : 0);

    Nitf::ImageDataLayout layout;
    if (Nitf::computeImageDataLayout(*stream, p, layout) == 0 && !layout.blockOffsets.empty()) {
        uint64_t next = 0;
        for (uint64_t i = 0; i < layout.blockOffsets.blockCount(); ++i)
            (void)layout.blockOffsets.findNextBlockOffset(i, next);
    }

    const std::string_view text(reinterpret_cast<const char*>(segment), length);
    Nitf::CornerCoordinates corners;
    int32_t zone = 0;
    if (Nitf::parseIGEOLO(icords, text, corners, zone) == 0) {
        QXIGeoCoord geo;
        (void)Nitf::computeGeoCoordFromCorners(icords, corners, zone, geo, p.nbpr * 7, p.nbpc * 5);
    }
    double y = 0, x = 0;
    (void)Nitf::parseBLOCKACorner(text, y, x);
    return 0;
}
