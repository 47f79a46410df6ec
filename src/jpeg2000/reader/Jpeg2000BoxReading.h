// Jpeg2000BoxReading.h - whole-box reads for the JPEG 2000 reader: the rest
// of an open box into memory, and the walk of a file's top-level boxes for a
// UUID box by its 16-byte identifier. Box data is gathered piece by piece, so
// a box header that claims more than the file holds never sizes an
// allocation.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/QXStatusCode.h"

class jp2_family_src;
class jp2_input_box;

// Identifiers of the UUID boxes the reader understands.
extern const uint8_t kClassicalMetadataUuid[16];
extern const uint8_t kTvwrGeoUuid[16];
extern const uint8_t kGeoJp2Uuid[16];

// The unread rest of an open box. 0; 50910 when a read fails.
QXStatusCode readBoxContents(jp2_input_box& box, std::vector<uint8_t>& contents);

// 0 when the open box is a UUID box with that identifier (its first 16
// contents bytes are then consumed); 50911 for any other box, a UUID box with
// another identifier, and a UUID box too short to hold an identifier.
QXStatusCode checkUUIDBox(jp2_input_box& box, const uint8_t uuid[16]);

// The payload after the identifier of the first top-level UUID box with that
// identifier. 0; 50911 when there is none; 50910 when it cannot be read.
QXStatusCode findUUIDBox(jp2_family_src& source, const uint8_t uuid[16],
                         std::vector<uint8_t>& payload);
