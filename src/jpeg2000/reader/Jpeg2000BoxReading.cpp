// Jpeg2000BoxReading.cpp - whole-box and UUID-box reads over the codec's
// input boxes.
#include "jpeg2000/reader/Jpeg2000BoxReading.h"

#include <cstring>
#include <new>

#include "jpeg2000/jp2/jp2_input_box.h"

// checkUUIDBox compares these byte for byte with the first 16 contents bytes of a UUID box.
const uint8_t kClassicalMetadataUuid[16] = {0xa3, 0x59, 0x96, 0x99, 0x18, 0x15, 0xec, 0x4f,
                                            0x82, 0x7e, 0x94, 0x56, 0x00, 0xe7, 0x19, 0xb7};
const uint8_t kTvwrGeoUuid[16] = {0x96, 0xa9, 0xf1, 0xf1, 0xdc, 0x98, 0x40, 0x2d,
                                  0xa7, 0xae, 0xd6, 0x8e, 0x34, 0x45, 0x18, 0x09};
const uint8_t kGeoJp2Uuid[16] = {0xb1, 0x4b, 0xf8, 0xbd, 0x08, 0x3d, 0x4b, 0x43,
                                 0xa5, 0xae, 0x8c, 0xd7, 0xd5, 0xa6, 0xce, 0x03};

QXStatusCode readBoxContents(jp2_input_box& box, std::vector<uint8_t>& contents) {
    contents.clear();
    // Reading in 1 KiB pieces lets the vector grow only as data really arrives: a box of 2500
    // bytes takes reads of 1024, 1024 and 452, and then a read of 0 ends the loop.
    uint8_t piece[1024];
    try {
        for (;;) {
            const int32_t n = box.read(piece, int32_t(sizeof piece));
            // A failed read closes the box and empties contents, so the caller gets no partial
            // data.
            if (n < 0) {
                box.close();
                contents.clear();
                return qxs::kJp2MetadataRead;
            }
            if (n == 0) break;
            contents.insert(contents.end(), piece, piece + n);
        }
    } catch (const std::bad_alloc&) {
        contents.clear();
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}

QXStatusCode checkUUIDBox(jp2_input_box& box, const uint8_t uuid[16]) {
    if (box.get_box_type() != jp2_uuid_4cc) return qxs::kJp2UuidNotFound;
    uint8_t id[16];
    int32_t got = 0;
    // This loops because a read may return fewer bytes than asked; a read of 0 or less stops it
    // with what has been gathered.
    while (got < 16) {
        const int32_t n = box.read(id + got, 16 - got);
        if (n <= 0) break;
        got += n;
    }
    // Too short to name anything: just another box, so the walk goes on to
    // the boxes behind it.
    if (got < 16) return qxs::kJp2UuidNotFound;
    return std::memcmp(id, uuid, 16) == 0 ? qxs::kSuccess : qxs::kJp2UuidNotFound;
}

QXStatusCode findUUIDBox(jp2_family_src& source, const uint8_t uuid[16],
                         std::vector<uint8_t>& payload) {
    payload.clear();
    // Opening on the source starts at the first top-level box, and open_next then moves along that
    // same level.
    jp2_input_box box;
    if (!box.open(&source)) return qxs::kJp2UuidNotFound;
    for (;;) {
        const QXStatusCode check = checkUUIDBox(box, uuid);
        if (check == qxs::kSuccess) {
            // On a match the identifier has already been consumed by checkUUIDBox, so only what
            // follows it lands in payload.
            const QXStatusCode status = readBoxContents(box, payload);
            box.close();
            return status;
        }
        box.close();
        // Any status other than not-found ends the walk with that status.
        if (check != qxs::kJp2UuidNotFound) return check;
        if (!box.open_next()) break;
    }
    return qxs::kJp2UuidNotFound;
}
