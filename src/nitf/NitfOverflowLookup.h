// NitfOverflowLookup.h - what a segment needs of its file to report the tagged
// extensions that overflowed out of its subheader: the extensions of the data
// extension segment that its overflow index names. The manager answers it
// from its segment lists, so a segment knows neither the manager nor the data
// extension segment kind.
#pragma once

#include <cstdint>
#include <string>

#include "framework/QXStatusCode.h"

class QXIMetadataDatabase;

namespace Nitf {

class OverflowLookup {
public:
    // Writes the extensions held by data extension segment number (1-based)
    // under prefix. A number that names no such segment writes nothing and
    // succeeds: a bad overflow index is passed over, not fatal.
    virtual QXStatusCode addOverflowMetadata(uint32_t number, QXIMetadataDatabase& db,
                                             const std::string& prefix) const = 0;

protected:
    ~OverflowLookup() = default;
};

}  // namespace Nitf
