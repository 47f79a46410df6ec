// TG3PlaneHeader.cpp - decoding the two forms of plane headers.
#include "torvo/TG3PlaneHeader.h"

namespace {

constexpr uint8_t kDataBit = 0x80;
constexpr uint8_t kRawBit = 0x40;
constexpr uint8_t kFirstMore = 0x20;
constexpr uint8_t kMore = 0x80;

}  // namespace

QXStatusCode tg3ParsePlaneHeader(const uint8_t* bytes, size_t available, bool wideForm,
                                 TG3PlaneHeader& header) {
    if (available == 0) return qxs::kTorvoFormatError;
    const uint8_t first = bytes[0];
    uint64_t value = first & 0x1F;
    uint32_t size = 1;
    unsigned shift = 5;
    bool more = (first & kFirstMore) != 0;
    while (more) {
        if (!wideForm && size == 3) {
            // The fourth byte of the 32-bit form holds eight value bits.
            if (available < 4) return qxs::kTorvoFormatError;
            value |= uint64_t{bytes[3]} << shift;
            size = 4;
            break;
        }
        if (wideForm && size == TG3PlaneHeader::kMaxBytes) return qxs::kTorvoBadContext;
        if (available <= size) return qxs::kTorvoFormatError;
        const uint8_t b = bytes[size++];
        value |= uint64_t{b & 0x7Fu} << shift;
        shift += 7;
        more = (b & kMore) != 0;
    }
    header.data = (first & kDataBit) != 0;
    header.raw = header.data && (first & kRawBit) != 0;
    header.value = value;
    header.size = size;
    if (!header.data && value == 0) return qxs::kTorvoReadError;
    return qxs::kSuccess;
}
