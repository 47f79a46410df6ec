// NitfSegmentReaders.h - the readers of NITF image segments: uncompressed and
// JPEG data stored as one block go through a reader of the whole data stream
// (raw or JPEG); blocked data are fetched block by block into the block
// cache, uncompressed blocks by seek and read, JPEG blocks through a JPEG
// reader over each block's bytes.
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
    QXStatusCode fetchBlocks() override { return qxs::kBadContext; }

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
    QXStatusCode fetchBlocks() override { return qxs::kBadContext; }

private:
    JpegImageReader* m_inner = nullptr;
    // The data from its SOI on, past any fill bytes before it.
    std::unique_ptr<QXIOSubStream> m_jpegStream;
};

// Uncompressed blocks (also one block larger than the image).
class RawBlockReader : public ImageReader {
public:
    static RawBlockReader* create();
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile) {
        return ImageReader::initialize(std::move(dataStream), file, segment, useWorldFile);
    }
    QXStatusCode beginDecode(const QXIPixel&, const QXIScene&) override { return 0; }
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override {
        return decodeFromBlockCache(strip, stripScene);
    }
    QXStatusCode endDecode() override { return 0; }

protected:
    RawBlockReader() : ImageReader(false) {}
    QXStatusCode fetchBlocks() override;
};

// JPEG blocks, each decoded whole by its own JPEG reader.
class JpegBlockReader : public ImageReader {
public:
    static JpegBlockReader* create();
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile) {
        return ImageReader::initialize(std::move(dataStream), file, segment, useWorldFile);
    }
    QXStatusCode beginDecode(const QXIPixel&, const QXIScene&) override { return 0; }
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override {
        return decodeFromBlockCache(strip, stripScene);
    }
    QXStatusCode endDecode() override { return 0; }

protected:
    JpegBlockReader() : ImageReader(false) {}
    ~JpegBlockReader() override;
    QXStatusCode fetchBlocks() override;

private:
    QXStatusCode fetchBlock(uint64_t index, uint32_t r, uint32_t c);

    JpegImageReader* m_block = nullptr;
    std::unique_ptr<QXIOSubStream> m_blockStream;
};

}  // namespace Nitf
