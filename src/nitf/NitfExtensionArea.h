// NitfExtensionArea.h - an area of tagged record extensions (TREs) in a NITF
// file: a run of 6-character tags, each followed by a 5-digit length and that
// many bytes of data. The walk writes every extension's bytes as a record
// named prefix + "TRE_" + tag and never reads outside the area.
#pragma once

#include <cstdint>
#include <string>

#include "framework/QXStatusCode.h"

class QXIMetadataDatabase;
class QXIOStreamInf;

namespace Nitf {

class ExtensionArea {
public:
    ExtensionArea(QXIOStreamInf* stream, uint64_t offset, uint64_t length) noexcept
        : m_stream(stream), m_offset(offset), m_length(length) {}

    // The load's status (51204 for a short read) or the first failing add's.
    // The walk ends at the area's end; an extension whose header or length
    // does not fit in what is left of the area is dropped and ends the walk.
    QXStatusCode addMetadata(QXIMetadataDatabase& db, const std::string& prefix) const;

private:
    QXIOStreamInf* m_stream;
    uint64_t m_offset;
    uint64_t m_length;
};

}  // namespace Nitf
