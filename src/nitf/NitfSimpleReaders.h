// NitfSimpleReaders.h - the readers of an uncompressed or JPEG image segment
// stored as one block: each forwards the whole data stream to a reader of its
// own family (raw or JPEG) and only checks that it delivers the subheader's
// layout.
#pragma once

#include <memory>

#include "framework/QXIOSubStream.h"
#include "nitf/NitfImageReader.h"

namespace Nitf {

// Uncompressed data in one block.
class RawSimpleReader : public ForwardingReader {
public:
    static RawSimpleReader* create();
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile);

protected:
    RawSimpleReader() : ForwardingReader(true) {}
    ~RawSimpleReader() override = default;
};

// JPEG data in one block.
class JpegSimpleReader : public ForwardingReader {
public:
    static JpegSimpleReader* create();
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile);

protected:
    JpegSimpleReader() : ForwardingReader(true) {}
    ~JpegSimpleReader() override;

private:
    // The data from its SOI on, past any fill bytes before it.
    std::unique_ptr<QXIOSubStream> m_jpegStream;
};

}  // namespace Nitf
