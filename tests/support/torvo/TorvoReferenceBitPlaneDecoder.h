// TorvoReferenceBitPlaneDecoder.h - the plain bit-plane decoder of
// generation-3/4 subblocks, one decision at a time through the MQ decoder
// object, kept beside the library's tuned loop as the oracle that tests
// compare it with on valid, truncated and random planes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "torvo/TG3BitPlaneDecoder.h"

// Same contract as TG3BitPlaneDecoder::decode.
QXStatusCode referenceBitPlaneDecode(const TG3SubblockCoding& subblock, int32_t* const* bandRows,
                                     size_t rowStride, size_t columnOffset, bool reconstruct);
