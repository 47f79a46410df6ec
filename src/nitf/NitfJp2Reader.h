// NitfJp2Reader.h - the reader of a JPEG 2000 image segment (C8, M8). The
// segment's data, blocked or not, is one code-stream or JP2 file, so a
// JPEG 2000 reader over the segment's byte range does the decoding, at any
// magnification it offers; the segment keeps its subheader's layout, takes
// a GeoJP2 position when the inner file has one and lists the inner reader's
// metadata under the segment's prefix.
#pragma once

#include <memory>

#include "nitf/NitfImageReader.h"

namespace Nitf {

class Jp2SimpleReader : public ForwardingReader {
public:
    // A new reader with one reference, or null.
    static Jp2SimpleReader* create();
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile);
    // Kept (not copied) for the next initialisation; answers 0.
    QXStatusCode setBlankedTiles(const uint32_t* tiles, uint32_t count) override;

    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;

protected:
    // The JPEG 2000 reader opens the data stream itself when it reads.
    Jp2SimpleReader() : ForwardingReader(false) {}
    ~Jp2SimpleReader() override = default;

private:
    QXStatusCode copyJpeg2000Metadata(const QXIImage& inner);

    const uint32_t* m_blankedTiles = nullptr;
    uint32_t m_numBlankedTiles = 0;
};

}  // namespace Nitf
