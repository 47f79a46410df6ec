// TG3PlaneHeader.h - the header that opens every entry of a plane set: a data
// plane with its length and raw flag, or a run of absent planes with its
// count, in the 32-bit form (at most 4 bytes, 27 value bits) or the 64-bit
// form (at most 8 bytes, 54 value bits).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/QXStatusCode.h"

struct TG3PlaneHeader {
    static constexpr size_t kMaxBytes = 8;

    bool data = false;   // D: a data plane, else a run
    bool raw = false;    // R: the plane is stored without arithmetic coding
    uint64_t value = 0;  // data length in bytes, or the run's plane count
    uint32_t size = 0;   // bytes of the header
};

// Parses the header at bytes[0, available). 2005 when it runs past the bytes
// available, 2010 for a 64-bit-form header longer than 8 bytes, 2001 for a
// run of 0 planes.
QXStatusCode tg3ParsePlaneHeader(const uint8_t* bytes, size_t available, bool wideForm,
                                 TG3PlaneHeader& header);
