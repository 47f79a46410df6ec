// TG2ImageReader.cpp - opening a generation-2 image and the reader's side of
// the read protocol.
#include "torvo/TG2ImageReader.h"

#include <cmath>
#include <new>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIMetadataReader.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXIColorSpace.h"
#include "framework/QXMagnification.h"
#include "framework/QXStatusGuard.h"
#include "framework/QXWktFromMetadata.h"
#include "torvo/TG2FileHeader.h"

TG2ImageReader* TG2ImageReader::create() { return new (std::nothrow) TG2ImageReader(); }

TG2ImageReader::~TG2ImageReader() {
    m_decoder.reset();
    m_description.reset();
    if (m_embedded && m_stream) {
        // The window is over a duplicate of the caller's stream, whose close
        // may throw: the window goes all the same.
        (void)guardStatus([&] { return m_stream->isOpen() ? m_stream->close() : qxs::kSuccess; });
        delete m_stream;
    }
}

uint8_t TG2ImageReader::getNumLevels() const {
    if (!m_description) return 0;
    return static_cast<uint8_t>(m_description->numLevels - m_description->cropLevel);
}

const char* TG2ImageReader::getSourceName() const { return m_stream ? m_stream->getURI() : nullptr; }

QXStatusCode TG2ImageReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
    if (!std::isfinite(magnification) || !(magnification > 0.0) ||
        magnification < getMinMagnification() || magnification > getMaxMagnification() || !m_description)
        return qxs::kMagOutOfRange;
    return m_description->getDimsAtLevel(magToNearestLevel(magnification), width, height);
}

QXStatusCode TG2ImageReader::initialize(QXIImageStageManager* manager, QXIOStreamInf* stream,
                                        bool embedded, QXIOStreamInf* worldFile, int32_t memoryUsage,
                                        int32_t streamUsage) {
    m_stream = stream;
    m_embedded = embedded;
    if (!stream) return qxs::kBadParameter;
    try {
        return initializeUnguarded(manager, worldFile, memoryUsage, streamUsage);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    } catch (...) {
        return qxs::kTorvoInitError;
    }
}

QXStatusCode TG2ImageReader::readHeaderBytes(uint8_t header[8]) {
    if (!m_stream->isOpen()) {
        const QXStatusCode status = m_stream->open();
        if (status != qxs::kSuccess) return status;
    }
    if (m_stream->seek(0, QXIOSeekBegin) != qxs::kSuccess) return qxs::kTorvoInvalidFormat;
    if (m_stream->read(header, 8) != 8)
        return m_stream->isEOF() ? qxs::kTorvoInvalidFormat : m_stream->getLastError();
    return qxs::kSuccess;
}

QXStatusCode TG2ImageReader::readMetadata() {
    if (m_stream->seek(0, QXIOSeekBegin) != qxs::kSuccess) return qxs::kTorvoMetadataRead;
    QXIOBigEndianAdapter in(m_stream);
    TG2FileHeader header;
    QXStatusCode status = header.read(in);
    if (status != qxs::kSuccess) return status;
    // Only these band counts have a pixel layout; nothing else is worth reading.
    if (header.numBands != 1 && header.numBands != 3 && header.numBands != 4)
        return qxs::kTorvoUnsupportedColorSpace;
    if (header.metadataOffset == 0) return qxs::kSuccess;
    if (m_stream->seek(header.metadataOffset, QXIOSeekBegin) != qxs::kSuccess)
        return qxs::kTorvoMetadataRead;
    uint8_t marker[2];
    if (m_stream->read(marker, 2) != 2) return qxs::kTorvoMetadataRead;
    if (marker[0] == 0xFF && marker[1] == 0xD1) {
        // A blob that does not parse keeps the records read before the fault.
        QXIMetadataClassicalReader reader(getMetadataForEdit(), m_stream);
        (void)reader.read();
    }
    return qxs::kSuccess;
}

QXStatusCode TG2ImageReader::initializeUnguarded(QXIImageStageManager* manager, QXIOStreamInf* worldFile,
                                                 int32_t memoryUsage, int32_t streamUsage) {
    QXStatusCode status = QXIGeoImageReader::initialize(false);
    if (status != qxs::kSuccess) return status;
    uint8_t header[8];
    status = readHeaderBytes(header);
    if (status == qxs::kSuccess) status = readMetadata();
    int64_t fileSize = -1;
    if (status == qxs::kSuccess) {
        if (m_stream->seek(0, QXIOSeekEnd) == qxs::kSuccess) fileSize = m_stream->tell();
        if (fileSize < 0) status = m_stream->getLastError();
    }
    if (m_stream->isOpen()) m_stream->close();
    if (status != qxs::kSuccess) return status;

    QXIMetadataDatabase* metadata = getMetadataForEdit();
    QXIMetadataEditor editor(metadata);
    if (!metadata->containsName("IMAGE::INPUT_FILE_SIZE")) {
        status = editor.setInputFileSize(static_cast<double>(fileSize));
        if (status != qxs::kSuccess) return status;
    }
    const char* uri = m_stream->getURI();
    if (uri && !metadata->containsName("IMAGE::INPUT_NAME")) {
        status = editor.setInputName(uri);
        if (status != qxs::kSuccess) return status;
    }
    m_dither = !metadata->containsName("IMAGE::NO_DITHER");

    std::unique_ptr<TG2FileDBInfo> description(new (std::nothrow) TG2FileDBInfo(
        m_stream, streamUsage == TorvoStreamUsageKeepOpen, memoryUsage == TorvoMemoryUsageHigh));
    if (!description) return qxs::kOutOfMemory;
    description->dither = m_dither;
    description->shared = false;
    try {
        status = description->read();
    } catch (const QXUtilException& e) {
        status = e.code;
    } catch (...) {
        status = qxs::kTorvoInitError;
    }
    if (status != qxs::kSuccess) return status;
    m_description = std::move(description);

    status = setVersionInfo(memoryUsage, streamUsage, header);
    if (status == qxs::kSuccess) status = setManager(manager);
    if (status == qxs::kSuccess) status = describe();
    if (status != qxs::kSuccess || !worldFile) return status;
    bool read = false;
    return readWorldFile(*worldFile, read, false);
}

QXStatusCode TG2ImageReader::describe() {
    uint32_t width = 0, height = 0;
    QXStatusCode status = m_description->getDimsAtLevel(0, width, height);
    if (status != qxs::kSuccess) return status;
    setDimensions(width, height);

    QXIColorSpace space;
    switch (m_description->numBands) {
        case 1: space = QXI_COLORSPACE_GRAYSCALE; break;
        case 3: space = 0x0301; break;
        case 4: space = 0x0402; break;
        default: return qxs::kTorvoUnsupportedColorSpace;
    }
    QXIPixel pixel(space, static_cast<uint16_t>(m_description->numBands), QXI_DATATYPE_UINT8);
    status = setPixelProps(pixel);
    if (status != qxs::kSuccess) return status;

    const QXIMetadataDatabase& metadata = *getMetadata();
    QXIGeoCoord geo;
    bool found = false;
    status = readGeoCoordFromMetadata(metadata, geo, found);
    if (status != qxs::kSuccess) return status;
    status = found ? QXIOverrideGeoCoordData::setGeoCoord(geo) : setImplicitGeoCoord(*this);
    if (status != qxs::kSuccess) return status;
    // Works on a copy: the database it reads is the one it edits.
    QXIMetadataDatabase copy;
    status = copy.mergeDatabase(metadata);
    if (status != qxs::kSuccess) return status;
    status = initializeFromMetadata(copy, pixel, true, false);
    if (status != qxs::kSuccess) return status;

    const int32_t levels = static_cast<int32_t>(m_description->numLevels - m_description->cropLevel);
    return setMagnification(levelToMag(levels), levelToMag(-20));
}

QXStatusCode TG2ImageReader::beginDecode(const QXIPixel&, const QXIScene& scene) {
    return beginDecode(scene);
}

QXStatusCode TG2ImageReader::beginDecode(const QXIScene& scene) {
    if (!m_description) return qxs::kBadContext;
    try {
        if (!m_decoder) {
            m_decoder.reset(new (std::nothrow) TG2Decoder(m_description.get(), getInterruptDelegate()));
            if (!m_decoder) return qxs::kOutOfMemory;
        }
        m_decoder->setInterruptDelegate(getInterruptDelegate());
        const QXIPixelRect pixels = scene.toPixelRect();
        const TG2Rect rect{pixels.firstColumn, pixels.firstRow, pixels.lastColumn, pixels.lastRow};
        const int32_t level = magToNearestLevel(scene.getMagnification());
        TG2Rect region;
        int32_t fileLevel = 0;
        const QXStatusCode status = m_description->getDecodeRegion(rect, level, region, fileLevel);
        if (status != qxs::kSuccess) return status;
        return m_decoder->beginDecode(region, fileLevel, getStripHeight());
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (...) {
        return qxs::kTG2UnknownException;
    }
}

QXStatusCode TG2ImageReader::decodeStrip(QXISceneBuffer& strip, const QXIScene&) {
    if (!m_decoder) return qxs::kBadContext;
    return m_decoder->decodeStrip(strip);
}

QXStatusCode TG2ImageReader::endDecode() {
    if (!m_decoder) return qxs::kSuccess;
    return m_decoder->endDecode();
}
