// NitfJp2Reader.cpp - forwarding a JPEG 2000 image segment to the JPEG 2000
// reader after checking that it delivers the subheader's layout.
#include "nitf/NitfJp2Reader.h"

#include <new>
#include <string>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataRecord.h"
#include "framework/QXIOStreamInf.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "nitf/NitfImageSegment.h"

namespace Nitf {

Jp2SimpleReader* Jp2SimpleReader::create() { return new (std::nothrow) Jp2SimpleReader(); }

QXStatusCode Jp2SimpleReader::setBlankedTiles(const uint32_t* tiles, uint32_t count) {
    m_blankedTiles = tiles;
    m_numBlankedTiles = count;
    return qxs::kSuccess;
}

QXStatusCode Jp2SimpleReader::initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                                         ImageSegment* segment, bool useWorldFile) {
    QXStatusCode status = ImageReader::initialize(std::move(dataStream), file, segment, useWorldFile);
    if (status != qxs::kSuccess) return status;
    J2KImageReader* j2k = J2KImageReader::create();
    setInner(j2k);
    if (!j2k) return qxs::kOutOfMemory;
    if ((status = j2k->setBlankedTiles(m_blankedTiles, m_numBlankedTiles)) != qxs::kSuccess)
        return status;
    if ((status = j2k->initializeFromStream(this->dataStream(), true, -1.0f, false)) != qxs::kSuccess)
        return status;

    // Strips are forwarded unchanged at every magnification, so the
    // code-stream must hold exactly the subheader's image, no larger one.
    if (!innerMatches(*j2k, *getPixelProps(), getWidth(), getHeight()) || j2k->getWidth() != getWidth() ||
        j2k->getHeight() != getHeight())
        return qxs::kNitfNotValid;

    status = setMagnification(j2k->getMinMagnification(), j2k->getMaxMagnification());
    if (status != qxs::kSuccess) return status;

    // The inner reader answers the bare pixel grid when its file has no
    // position of its own; only a real one replaces the subheader's.
    const QXIGeoCoord* innerGeo = j2k->getGeoCoord();
    const QXIGeoCoord grid(0.0, static_cast<double>(j2k->getHeight()) - 1.0, 1.0, -1.0, 0.0, 0.0, nullptr);
    if (innerGeo && *innerGeo != grid && (status = setGeoCoord(*innerGeo)) != qxs::kSuccess) return status;

    return copyJpeg2000Metadata(*j2k);
}

QXStatusCode Jp2SimpleReader::copyJpeg2000Metadata(const QXIImage& inner) {
    const QXIMetadataDatabase* from = inner.getMetadata();
    QXIMetadataDatabase* to = getMetadataForEdit();
    if (!from) return qxs::kSuccess;
    if (!to) return qxs::kOutOfMemory;
    const std::string& prefix = segment()->getMetadataPrefix();
    for (uint32_t i = 0; i < from->getRecordCount(); ++i) {
        const QXIMetadataRecord* record = nullptr;
        if (from->getRecordByIndex(i, record) != qxs::kSuccess || !record) continue;
        const std::string name = prefix + record->getTagName();
        uint32_t numDims = 0;
        const uint32_t* dims = nullptr;
        const void* data = record->getArrayData(numDims, dims);
        const QXIMetadataRecord copy(name.c_str(), record->getDataType(), data, numDims, dims);
        // A name already present keeps its first record.
        (void)to->addRecord(copy);
    }
    return qxs::kSuccess;
}

QXStatusCode Jp2SimpleReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
    return inner() ? inner()->getDimsAtMag(magnification, width, height)
                   : ImageReader::getDimsAtMag(magnification, width, height);
}

}  // namespace Nitf
