// NitfImageReader.cpp - initialisation of a NITF segment reader from the
// subheader and file header: dimensions, pixel layout, background, no-data
// pixel, dynamic range and geo position; and the forwarding readers' calls to
// their inner reader.
#include "nitf/NitfImageReader.h"

#include <cstring>

#include "framework/QXFileSpec.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIReferenceCountedObject.h"
#include "nitf/NitfFileHeader.h"
#include "nitf/NitfImageSegment.h"

namespace Nitf {

ImageReader::ImageReader(bool decoderSelectsBands) : QXIGeoImageReader(decoderSelectsBands) {}

// The data stream goes first, then the owner's reference is given up; m_owner stays null if
// initialize never reached the retain.
ImageReader::~ImageReader() {
    m_dataStream.reset();
    if (m_owner) m_owner->release();
}

const char* ImageReader::getSourceName() const {
    return m_dataStream ? m_dataStream->getURI() : nullptr;
}

QXStatusCode ImageReader::setBlankedTiles(const uint32_t*, uint32_t) { return qxs::kFailure; }

bool ImageReader::innerMatches(const QXIImage& inner, const QXIPixel& pixel, uint32_t width, uint32_t height) {
    const QXIPixel* own = inner.getPixelProps();
    if (!own || own->getNumBands() != pixel.getNumBands()) return false;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
        if (own->getSample(b).getDataType() != pixel.getSample(b).getDataType()) return false;
    return inner.getWidth() >= width && inner.getHeight() >= height;
}

QXStatusCode ImageReader::initialize(std::unique_ptr<QXIOStreamInf> dataStream, const SegmentFile& file,
                                     ImageSegment* segment, bool useWorldFile) {
    // All four inputs are checked before any member is set, so a refused call leaves the reader as
    // it was.
    if (!dataStream || !file.owner || !segment || !segment->getPixelProps()) return qxs::kBadParameter;
    m_dataStream = std::move(dataStream);
    // The reference taken here is the one the destructor releases.
    file.owner->retain();
    m_owner = file.owner;
    m_segment = segment;
    m_fileHeader = file.header;

    QXStatusCode status = QXIGeoImageReader::initialize(useWorldFile);
    if (status != qxs::kSuccess) return status;
    const QXIPixel& pixel = *segment->getPixelProps();
    if ((status = setPixelProps(pixel)) != qxs::kSuccess) return status;
    if ((status = setDimensions(static_cast<uint32_t>(segment->getNumColumns()),
                                static_cast<uint32_t>(segment->getNumRows()))) != qxs::kSuccess)
        return status;
    if ((status = setImplicitGeoCoord(*this)) != qxs::kSuccess) return status;

    // Background from FBKGC (black in 02.00 files), for RGB and grey only.
    const QXIDataType type = pixel.getDataType();
    // Without a file header there is no background pixel.
    const uint8_t* fbkgc = m_fileHeader ? m_fileHeader->getBackgroundColor() : nullptr;
    const bool rgb = pixel.getColorSpace() == QXI_COLORSPACE_RGB && pixel.getNumBands() == 3;
    const bool grey = pixel.getNumBands() == 1;
    // Only a 3-band RGB or a 1-band image of 8- or 16-bit unsigned samples gets a background.
    if (fbkgc && (rgb || grey) && (type == QXI_DATATYPE_UINT8 || type == QXI_DATATYPE_UINT16)) {
        QXIPixel background(pixel);
        for (uint16_t b = 0; b < background.getNumBands(); ++b) {
            // FBKGC is indexed by band, so a grey image uses only its first byte.
            if (type == QXI_DATATYPE_UINT8)
                background.getSample(b).setValue8(fbkgc[b]);
            else
                background.getSample(b).setValue16(static_cast<uint16_t>(fbkgc[b] * 256));
        }
        if ((status = setBackgroundPixel(&background)) != qxs::kSuccess) return status;
    }

    // The pad value is stored big-endian; a shorter one is zero-extended and
    // a longer one keeps its low-order bytes.
    const std::vector<uint8_t>& pad = segment->getLayout().padPixel;
    if (!pad.empty()) {
        QXIPixel noData(pixel);
        for (uint16_t b = 0; b < noData.getNumBands(); ++b) {
            QXISample& sample = noData.getSample(b);
            const uint32_t n = sample.getNumBytes();
            uint64_t value = 0;
            // A 3-byte pad 01 02 03 for a 2-byte sample starts at i 1 and gives 0x0203; a 1-byte
            // pad for a 4-byte sample gives that byte.
            for (size_t i = pad.size() > n ? pad.size() - n : 0; i < pad.size(); ++i)
                value = (value << 8) | pad[i];
            uint8_t bytes[8] = {};
            // The narrowed value is copied in host byte order; a sample size other than 1, 2 or 4
            // receives all 8 bytes of value.
            switch (n) {
                case 1: bytes[0] = static_cast<uint8_t>(value); break;
                case 2: { const uint16_t v = static_cast<uint16_t>(value); std::memcpy(bytes, &v, 2); break; }
                case 4: { const uint32_t v = static_cast<uint32_t>(value); std::memcpy(bytes, &v, 4); break; }
                default: std::memcpy(bytes, &value, 8); break;
            }
            sample.setValueBytes(bytes);
        }
        if ((status = setNoDataPixel(&noData)) != qxs::kSuccess) return status;
    }

    // An ABPP below 16 in 16-bit samples sets the range from the minimum to 2^ABPP - 1, e.g. 4095
    // for ABPP 12.
    if (type == QXI_DATATYPE_UINT16 && segment->getABPP() > 0 && segment->getABPP() < 16) {
        QXIPixel minimum(pixel), maximum(pixel);
        minimum.setAllToMinimum();
        for (uint16_t b = 0; b < maximum.getNumBands(); ++b)
            maximum.getSample(b).setValue16(static_cast<uint16_t>((1u << segment->getABPP()) - 1));
        if ((status = setDynamicRange(minimum, maximum)) != qxs::kSuccess) return status;
    }

    // The segment starts from the position that setImplicitGeoCoord set and may replace it with
    // its own.
    QXIGeoCoord geo(*getGeoCoord());
    if ((status = segment->computeGeoCoord(geo)) != qxs::kSuccess) return status;
    if ((status = setGeoCoord(geo)) != qxs::kSuccess) return status;

    // A world file that is found overrides the segment's position; none is sought for a file
    // opened as a stream.
    if (useWorldFile && file.fileSpec) {
        QXIGeoCoord world(*getGeoCoord());
        bool found = false;
        if ((status = world.readWorldFileFor(*file.fileSpec, true, found)) != qxs::kSuccess) return status;
        if (found && (status = setGeoCoord(world)) != qxs::kSuccess) return status;
    }

    // Without geo coordinates in the segment, its ILOC offset moves the origin to the geo position
    // of pixel (ILOC column, ILOC row).
    if (!segment->hasGeoCoordinates() && (segment->getIlocRow() != 0 || segment->getIlocColumn() != 0)) {
        QXIGeoCoord placed(*getGeoCoord());
        double x = 0, y = 0;
        status = placed.pixelToGeo(segment->getIlocColumn(), segment->getIlocRow(), 1.0, x, y);
        if (status != qxs::kSuccess) return status;
        placed.setXOrigin(x);
        placed.setYOrigin(y);
        if ((status = setGeoCoord(placed)) != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

ForwardingReader::~ForwardingReader() { releaseInner(); }

void ForwardingReader::setInner(QXIImageStage* inner) noexcept {
    // The reference held before is released before the new one is stored.
    if (m_inner) m_inner->release();
    m_inner = inner;
}

QXIImageStage* ForwardingReader::innerForCall() {
    // When m_reopenData is set, the stream is reopened before every forwarded call, including
    // endDecode.
    if (m_reopenData) dataStream()->open();
    return m_inner;
}

QXStatusCode ForwardingReader::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    QXIImageStage* inner = innerForCall();
    // Without an inner reader each call answers kBadContext.
    return inner ? inner->beginRead(wanted, scene) : qxs::kBadContext;
}
QXStatusCode ForwardingReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    QXIImageStage* inner = innerForCall();
    return inner ? inner->readStrip(strip, stripScene) : qxs::kBadContext;
}
QXStatusCode ForwardingReader::endDecode() {
    QXIImageStage* inner = innerForCall();
    return inner ? inner->endRead() : qxs::kBadContext;
}

}  // namespace Nitf
