// NitfExtensionArea.cpp - the walk over an area of tagged record extensions.
#include "nitf/NitfExtensionArea.h"

#include "nitf/NitfFieldReader.h"
#include "nitf/NitfMetadataWriter.h"

namespace Nitf {
namespace {
constexpr uint64_t kTreHeader = 11;  // tag 6, length 5
}

QXStatusCode ExtensionArea::addMetadata(QXIMetadataDatabase& db, const std::string& prefix) const {
    MetadataWriter writer(prefix, true);
    FieldReader reader(m_stream);
    QXStatusCode status = reader.load(m_offset, m_length);
    if (status != qxs::kSuccess) return status;
    // Every pass consumes at least the 11 header bytes, so the walk ends.
    while (reader.getLength() - reader.getCursor() >= kTreHeader) {
        const std::string tag = reader.readString(6);
        int64_t length = 0;
        if (reader.readCount(length, 5) != qxs::kSuccess) break;
        const uint64_t left = reader.getLength() - reader.getCursor();
        if (static_cast<uint64_t>(length) > left) break;
        const uint8_t* data = reader.data() + reader.getCursor();
        reader.skip(static_cast<uint64_t>(length));
        status = writer.addBytes(db, tag, data, static_cast<uint32_t>(length));
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

}  // namespace Nitf
