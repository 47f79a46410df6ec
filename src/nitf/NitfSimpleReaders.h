// NitfSimpleReaders.h - the readers of an uncompressed or JPEG image segment
// stored as one block: each forwards the whole data stream to a reader of its
// own family (raw or JPEG) and only checks that it delivers the subheader's
// layout.
#pragma once

#include <memory>

#include "filters/JpegImageReader.h"
#include "filters/QXIRawImageReader.h"
#include "framework/QXIOSubStream.h"
#include "nitf/NitfImageReader.h"

namespace Nitf {

// Uncompressed data in one block.
class RawSimpleReader : public ImageReader {
public:
    static RawSimpleReader* create();
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile);
    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

protected:
    RawSimpleReader() : ImageReader(true) {}
    ~RawSimpleReader() override;

private:
    QXIRawImageReader* m_inner = nullptr;
};

// JPEG data in one block.
class JpegSimpleReader : public ImageReader {
public:
    static JpegSimpleReader* create();
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile);
    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

protected:
    JpegSimpleReader() : ImageReader(true) {}
    ~JpegSimpleReader() override;

private:
    JpegImageReader* m_inner = nullptr;
    // The data from its SOI on, past any fill bytes before it.
    std::unique_ptr<QXIOSubStream> m_jpegStream;
};

}  // namespace Nitf
