// NitfSimpleReaders.cpp - forwarding a one-block uncompressed or JPEG image
// segment to the inner reader after checking that it delivers the layout the
// subheader announces (a one-block JPEG from its SOI on).
#include "nitf/NitfSimpleReaders.h"

#include <new>

#include "filters/JpegImageReader.h"
#include "filters/QXIRawImageReader.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIOSubStream.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfJpegMarkerScanner.h"

namespace Nitf {

RawSimpleReader* RawSimpleReader::create() { return new (std::nothrow) RawSimpleReader(); }
JpegSimpleReader* JpegSimpleReader::create() { return new (std::nothrow) JpegSimpleReader(); }

QXStatusCode RawSimpleReader::initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                                         ImageSegment* segment, bool useWorldFile) {
    QXStatusCode status = ImageReader::initialize(std::move(dataStream), file, segment, useWorldFile);
    if (status != qxs::kSuccess) return status;
    QXIRawLayout layout = QXIRawPixelInterleaved;
    if (segment->getNumBands() > 1) {
        switch (segment->getImageMode()) {
            case IMODE_PIXEL: layout = QXIRawPixelInterleaved; break;
            case IMODE_ROW: layout = QXIRawBandInterleavedRow; break;
            // One block of band-sequential data is stored as one block by band.
            case IMODE_BLOCK:
            case IMODE_SEQUENTIAL: layout = QXIRawBandSequential; break;
            default: return qxs::kFailure;
        }
    }
    QXIRawImageReader* raw = QXIRawImageReader::create();
    setInner(raw);
    if (!raw) return qxs::kOutOfMemory;
    raw->setOwnsStream(false);
    raw->setLayout(layout);
    raw->setByteOrder(3);
    status = raw->initialize(this->dataStream(), *getPixelProps(), getWidth(), getHeight(), false);
    if (status != qxs::kSuccess) return status;
    return innerMatches(*raw, *getPixelProps(), getWidth(), getHeight())
        ? qxs::kSuccess
        : qxs::kNitfNotValid;
}

JpegSimpleReader::~JpegSimpleReader() {
    // The inner reader goes first: it reads through the JPEG window, which
    // the members' own destruction removes after this body, before the
    // base's destructor would release it.
    releaseInner();
}

QXStatusCode JpegSimpleReader::initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                                          ImageSegment* segment, bool useWorldFile) {
    QXStatusCode status = ImageReader::initialize(std::move(dataStream), file, segment, useWorldFile);
    if (status != qxs::kSuccess) return status;
    // The earlier inner reader reads through the window replaced below.
    releaseInner();

    // The JPEG decoders want SOI as the first two bytes; the segment may put
    // fill bytes before it, as the blocked data may before each block.
    QXIOStreamInf* data = this->dataStream();
    const int64_t length = getStreamSize(data);
    if (length < 0) return qxs::kNitfReadError;
    uint64_t start = 0;
    if ((status = JpegMarkerScanner(*data, 0, uint64_t(length)).findImageStart(start)) != qxs::kSuccess)
        return status;
    m_jpegStream.reset(new (std::nothrow) QXIOSubStream());
    if (!m_jpegStream) return qxs::kOutOfMemory;
    if ((status = m_jpegStream->initialize(data, int64_t(start), length, false)) != qxs::kSuccess)
        return status;

    JpegImageReader* jpeg = JpegImageReader::create();
    setInner(jpeg);
    if (!jpeg) return qxs::kOutOfMemory;
    jpeg->setRGBHint();
    status = jpeg->initialize(m_jpegStream.get(), false);
    if (status != qxs::kSuccess) return status;
    return innerMatches(*jpeg, *getPixelProps(), getWidth(), getHeight())
        ? qxs::kSuccess
        : qxs::kNitfJpegParse;
}

}  // namespace Nitf
