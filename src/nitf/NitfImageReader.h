// NitfImageReader.h - the base of the readers of a NITF image segment. It
// presents the segment as an image (dimensions, pixel layout, background,
// no-data pixel, dynamic range, geo position), all fixed at initialisation
// from the image subheader and the file header. Reading the pixels is left to
// the concrete readers: the forwarding ones, which hand a segment stored as
// one block to an inner reader (ForwardingReader here; NitfSimpleReaders.h,
// NitfJp2Reader.h), and the block readers (NitfBlockReaders.h).
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXIImageReader.h"

class QXFileSpec;
class QXIOStreamInf;
class QXIReferenceCountedObject;

namespace Nitf {

class FileHeader;
class ImageSegment;

// The file an image segment lies in, as its reader sees it.
struct SegmentFile {
    // Owns the file header and the segment; the reader keeps it alive.
    QXIReferenceCountedObject* owner = nullptr;
    const FileHeader* header = nullptr;
    // Where a world file is looked for; null for a file opened as a stream.
    const QXFileSpec* fileSpec = nullptr;
};

class ImageReader : public QXIGeoImageReader {
public:
    // Takes the data stream; retains the file's owner.
    QXStatusCode initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                            ImageSegment* segment, bool useWorldFile);

    const char* getSourceName() const override;
    // Only a JPEG 2000 segment reader takes a blanked-tile list.
    virtual QXStatusCode setBlankedTiles(const uint32_t* tiles, uint32_t count);

    const ImageSegment* getSegment() const noexcept { return m_segment; }

protected:
    explicit ImageReader(bool decoderSelectsBands);
    ~ImageReader() override;

    // The inner reader must deliver the subheader's bands and sample types
    // and at least width x height pixels, since strips are forwarded (or
    // blocks copied) unchanged.
    static bool innerMatches(const QXIImage& inner, const QXIPixel& pixel, uint32_t width, uint32_t height);

    QXIOStreamInf* dataStream() const noexcept { return m_dataStream.get(); }
    ImageSegment* segment() const noexcept { return m_segment; }

private:
    std::unique_ptr<QXIOStreamInf> m_dataStream;
    QXIReferenceCountedObject* m_owner = nullptr;
    ImageSegment* m_segment = nullptr;
    const FileHeader* m_fileHeader = nullptr;
};

// A segment in one block decoded by an inner reader of its format, to which
// the read protocol is forwarded unchanged; 4 (bad context) before there is
// one.
class ForwardingReader : public ImageReader {
public:
    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

protected:
    // reopenData: the inner reader finds the data stream open before each
    // call, since it may close the stream between calls.
    explicit ForwardingReader(bool reopenData) : ImageReader(true), m_reopenData(reopenData) {}
    // Releases the inner reader, which reads through the base's data stream.
    ~ForwardingReader() override;

    QXIImageStage* inner() const noexcept { return m_inner; }
    // Takes the one reference of a new inner reader (or null), releasing the
    // one held.
    void setInner(QXIImageStage* inner) noexcept;
    // For a reader whose own members the inner reader reads through: they
    // go before this base's destructor runs.
    void releaseInner() noexcept { setInner(nullptr); }

private:
    // The inner reader, the data stream reopened first where it must be.
    QXIImageStage* innerForCall();

    QXIImageStage* m_inner = nullptr;
    bool m_reopenData;
};

}  // namespace Nitf
