// TG2Embed.h - puts a generation-2 file into a generation-3/4 Torvo file as
// its embedded image (a packet of type 7), for tests of embedded readers.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/QXStatusCode.h"

namespace qxtest::torvo {

// A generation-3/4 file whose only image is the generation-2 file, in a
// packet of type 7 with key C = imageId. payloadOffset is where it starts.
QXStatusCode embedTG2Image(const std::vector<uint8_t>& tg2, uint32_t imageId, std::vector<uint8_t>& out,
                           uint64_t& payloadOffset);

}  // namespace qxtest::torvo
