// Jpeg2000ReaderManager.cpp - handlers, the check pass over the code-streams,
// the metadata and geo boxes, and reader creation.
#include "jpeg2000/reader/Jpeg2000ReaderManager.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdaljp2metadata.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "framework/QXIMetadataEditor.h"
#include "framework/QXIMetadataReader.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXITIFFDirectory.h"
#include "framework/QXGeoTIFFMetadata.h"
#include "framework/QXNumericLocaleGuard.h"
#include "jpeg2000/reader/J2KCompressedTarget.h"
#include "jpeg2000/reader/JPCReader.h"
#include "jpeg2000/reader/JPXBox.h"
#include "jpeg2000/reader/Jpeg2000BoxReading.h"
#include "jpeg2000/reader/Jpeg2000CodecGuard.h"
#include "jpeg2000/reader/Jpeg2000ManagerLink.h"
#include "jpeg2000/reader/Jpeg2000ReaderSource.h"
#include "jpeg2000/reader/MDChunkBox.h"
#include "jpeg2000/jp2/jp2_output_box.h"

namespace {

// A payload in an open memory stream positioned at its start.
QXStatusCode payloadStream(const std::vector<uint8_t>& payload, QXIODynamicMemStream& stream) {
    // Sizes the stream cannot hold are refused before any cast. The buffer starts one byte larger
    // than the payload and grows by a factor of 1.6 when it has to.
    if (payload.size() >= QXIODynamicMemStream::kMaxSize) return qxs::kJp2MetadataRead;
    QXStatusCode status = stream.initialize(uint32_t(payload.size() + 1), 1.6f);
    if (status == qxs::kSuccess) status = stream.open();
    if (status != qxs::kSuccess) return status;
    // An empty payload writes nothing, and a short write returns the stream's own error. The final
    // seek puts the reader at the first byte.
    if (!payload.empty() && stream.write(payload.data(), uint32_t(payload.size())) != payload.size())
        return stream.getLastError();
    return stream.seek(0, QXIOSeekBegin);
}

// The first association whose first child is the label "gml.data".
const JPXBox* findGMLAssociation(const Jpeg2000ReaderSource& source) {
    // Only top-level metadata boxes are searched. Null entries and non-associations are skipped,
    // and the first match wins.
    for (uint32_t i = 0; i < source.getNumMetadataBoxes(); ++i) {
        const JPXBox* box = source.getMetadataBox(i);
        if (!box || box->getType() != JPXBoxTypeAssoc) continue;
        const JPXBox* first = static_cast<const JPXBoxAssoc*>(box)->getFirstChild();
        if (first && first->getType() == JPXBoxTypeLabel &&
            std::strcmp(static_cast<const JPXBoxLabel*>(first)->getText(), "gml.data") == 0)
            return box;
    }
    return nullptr;
}

}  // namespace

void retainJpeg2000Manager(Jpeg2000ReaderManager* manager) { manager->retain(); }

void releaseJpeg2000Manager(Jpeg2000ReaderManager* manager) { manager->release(); }

vnu_message* jpeg2000WarningHandler(const Jpeg2000ReaderManager* manager) noexcept {
    return manager ? manager->getWarningHandler() : nullptr;
}

vnu_message* jpeg2000ErrorHandler(const Jpeg2000ReaderManager* manager) noexcept {
    return manager ? manager->getErrorHandler() : nullptr;
}

Jpeg2000ReaderManager* Jpeg2000ReaderManager::create() {
    return new (std::nothrow) Jpeg2000ReaderManager();
}

Jpeg2000ReaderManager::~Jpeg2000ReaderManager() {
    // Handlers are installed only for the length of each call; still, never
    // leave this thread's slots pointing at handlers about to go.
    if (m_warningHandler && vnu_get_warning_handler() == m_warningHandler.get())
        vnu_set_warning_handler(nullptr);
    if (m_errorHandler && vnu_get_error_handler() == m_errorHandler.get())
        vnu_set_error_handler(nullptr);
    // The source is deleted only when initialize was told that the manager owns it.
    if (m_ownsSource) delete m_source;
}

QXStatusCode Jpeg2000ReaderManager::installMessageHandlers() {
    // Warnings are ignored, while errors are recorded and thrown, so a codec error unwinds to
    // runJpeg2000Guarded and becomes a status. Handlers that already exist are kept, so a second
    // call allocates nothing.
    if (!m_warningHandler) m_warningHandler.reset(new (std::nothrow) J2KErrorHandler(J2KHandlerIgnore));
    if (!m_warningHandler) return qxs::kOutOfMemory;
    if (!m_errorHandler)
        m_errorHandler.reset(new (std::nothrow) J2KErrorHandler(J2KHandlerRecordAndThrow));
    if (!m_errorHandler) return qxs::kOutOfMemory;
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderManager::initialize(Jpeg2000ReaderSource* source, bool ownsSource) {
    m_source = source;
    m_ownsSource = ownsSource;
    // The image count is the number of code-streams, and each code-stream gets one options slot
    // set to its default.
    const int32_t count = source->getNumCodestreams();
    setNumImages(uint32_t(count));
    try {
        m_options.assign(size_t(count), Jpeg2000CodestreamOptions{});
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    // The UUID boxes belong to the file, not to a code-stream: read them once.
    if (source->getNumMetadataBoxes() != 0) {
        // The statuses of these three reads are dropped, so a metadata box that cannot be read
        // does not stop the image from opening. Each read runs under the handlers made by
        // installMessageHandlers.
        runJpeg2000Guarded(m_warningHandler.get(), m_errorHandler.get(),
                           [&] { return readClassicalMetadataBox(m_boxMetadata); });
        runJpeg2000Guarded(m_warningHandler.get(), m_errorHandler.get(),
                           [&] { return readMDChunkBox(m_boxMetadata); });
        runJpeg2000Guarded(m_warningHandler.get(), m_errorHandler.get(),
                           [&] { return readGeoJP2Box(m_boxMetadata); });
    }
    // Each code-stream is opened once, persistent and with rate -1, as a check, and its reader is
    // released at once. The first code-stream that fails ends initialization with its status.
    for (int32_t k = 0; k < count; ++k) {
        JPCReader* reader = nullptr;
        const QXStatusCode status = createReader(k, true, -1.0f, reader);
        // The reader is released even on failure, because createReader can hand back a reader it
        // could not finish.
        if (reader) reader->release();
        if (status != qxs::kSuccess) return status;
    }
    // The status of the GML read is the one that initialize returns.
    return runJpeg2000Guarded(m_warningHandler.get(), m_errorHandler.get(), [&] { return readGMLBox(); });
}

QXStatusCode Jpeg2000ReaderManager::setBlankedTiles(const uint32_t* tiles, uint32_t count) {
    // Counts of 2^30 or more are refused as out of memory before the copy. Readers use this
    // storage in place through JPCReader::setBlankedTiles, so it must stay unchanged while they
    // exist.
    if (count >= (1u << 30)) return qxs::kOutOfMemory;
    try {
        m_blankedTiles.assign(tiles, tiles + count);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderManager::setCodestreamOptions(int32_t index, bool isPersistent, float rate) {
    // An index outside the code-streams is ignored and still reports success. New options take
    // effect at the next makeImageStage for that index.
    if (index >= 0 && size_t(index) < m_options.size()) m_options[size_t(index)] = {isPersistent, rate};
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderManager::makeImageStage(uint32_t index, QXIImageStage*& stage) {
    stage = nullptr;
    // m_options holds one entry per code-stream, so its size bounds the index.
    if (index >= m_options.size()) return qxs::kJp2BadCodestreamIndex;
    JPCReader* reader = nullptr;
    const Jpeg2000CodestreamOptions& options = m_options[index];
    const QXStatusCode status = createReader(int32_t(index), options.isPersistent, options.rate, reader);
    if (status != qxs::kSuccess) {
        // A reader that was created but failed later is released here. On success the caller takes
        // over the reference that create made.
        if (reader) reader->release();
        return status;
    }
    stage = reader;
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderManager::createReader(int32_t index, bool isPersistent, float rate,
                                                 JPCReader*& reader) {
    // If a step fails after creation, reader stays set and the caller must release it, as both
    // callers do.
    reader = JPCReader::create();
    if (!reader) return qxs::kOutOfMemory;
    QXStatusCode status = reader->initialize(this, m_source, index, isPersistent, rate, m_boxMetadata);
    if (status != qxs::kSuccess) return status;
    // Blanked tiles and then the GML position are applied only after initialize has succeeded,
    // each failure ending the call with its status.
    if (!m_blankedTiles.empty()) {
        status = reader->setBlankedTiles(m_blankedTiles.data(), uint32_t(m_blankedTiles.size()));
        if (status != qxs::kSuccess) return status;
    }
    // A world file beside the image beats the GML position.
    if (m_gmlFound && !m_source->getWorldFileStream()) {
        status = reader->setGeoCoord(m_gmlGeoCoord);
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode Jpeg2000ReaderManager::readClassicalMetadataBox(QXIMetadataDatabase& database) {
    std::vector<uint8_t> payload;
    QXStatusCode status = m_source->readUUIDBox(kClassicalMetadataUuid, payload);
    // A file without this box is not an error.
    if (status == qxs::kJp2UuidNotFound) return qxs::kSuccess;
    if (status != qxs::kSuccess) return status;
    QXIODynamicMemStream stream;
    status = payloadStream(payload, stream);
    if (status != qxs::kSuccess) return status;
    QXIMetadataClassicalReader reader(&database, &stream);
    return reader.read();
}

QXStatusCode Jpeg2000ReaderManager::readGeoJP2Box(QXIMetadataDatabase& database) {
    std::vector<uint8_t> payload;
    QXStatusCode status = m_source->readUUIDBox(kGeoJp2Uuid, payload);
    if (status == qxs::kJp2UuidNotFound) return qxs::kSuccess;
    if (status != qxs::kSuccess) return status;
    QXIODynamicMemStream stream;
    status = payloadStream(payload, stream);
    if (status != qxs::kSuccess) return status;
    // The GeoJP2 payload is read as a TIFF directory, and its GeoTIFF tags become the database's
    // geo data.
    QXITIFFDirectory directory;
    status = directory.read(stream);
    if (status != qxs::kSuccess) return status;
    return geoTIFFDirectoryToMetadata(directory, database);
}

QXStatusCode Jpeg2000ReaderManager::readMDChunkBox(QXIMetadataDatabase& database) {
    std::vector<uint8_t> payload;
    const QXStatusCode status = m_source->readUUIDBox(kTvwrGeoUuid, payload);
    if (status == qxs::kJp2UuidNotFound) return qxs::kSuccess;
    if (status != qxs::kSuccess) return status;
    MDChunkBox box;
    // A payload that does not parse yields kJp2Internal4. A parsed box with no geo chunk or no
    // usable values adds nothing and succeeds.
    if (box.parse(payload.data(), payload.size()) != MDChunkBox::kParsed) return qxs::kJp2Internal4;
    double xRes, yRes, xRot, yRot, xOrigin, yOrigin;
    if (!box.hasGeoChunk() || !box.getGeoValues(xRes, yRes, xRot, yRot, xOrigin, yOrigin))
        return qxs::kSuccess;
    // The y resolution is negated into a step down the rows, so a yRes of 0.5 becomes -0.5. This
    // is the slot into which the GML path passes gt[5] unchanged.
    const QXIGeoCoord geo(xOrigin, yOrigin, xRes, -yRes, xRot, yRot, nullptr);
    QXIMetadataEditor editor(&database);
    return editor.setGeoCoord(geo);
}

QXStatusCode Jpeg2000ReaderManager::readGMLBox() {
    if (!m_source) return qxs::kSuccess;
    // Only the association whose first child is the label gml.data is passed on to GDAL.
    const JPXBox* gml = findGMLAssociation(*m_source);
    // Without the association there is nothing for the GML reader to find.
    if (!gml) return qxs::kSuccess;

    QXIODynamicMemStream stream;
    // The association is written as a JP2-family box into a memory stream that starts at 4 KiB and
    // grows by a factor of 2, so that GDAL can read it as a file.
    QXStatusCode status = stream.initialize(4096, 2.0f);
    if (status == qxs::kSuccess) status = stream.open();
    if (status != qxs::kSuccess) return status;
    {
        J2KCompressedTarget target(&stream);
        jp2_family_tgt family;
        family.open(&target);
        // The family target is opened, written and closed inside this scope, before the memory
        // stream is closed below.
        gml->write(&family, nullptr);
        family.close();
    }
    status = stream.close();
    if (status != qxs::kSuccess) return status;
    // An empty stream means nothing was written, and the GML position stays unset.
    if (stream.length() == 0) return qxs::kSuccess;

    char name[64];
    // The buffer's address makes the memory-file name distinct for each buffer in use; snprintf
    // keeps the name within the 64 bytes.
    std::snprintf(name, sizeof name, "/vsimem/qxi_gml_%p", static_cast<const void*>(stream.data()));
    VSILFILE* file =
        VSIFileFromMemBuffer(name, const_cast<GByte*>(stream.data()), vsi_l_offset(stream.length()), FALSE);
    if (!file) return qxs::kOutOfMemory;
    {
        // The locale guard keeps numeric parsing independent of the process locale. The quiet
        // handler keeps GDAL's messages out while the boxes are parsed.
        QXNumericLocaleGuard locale;
        CPLPushErrorHandler(CPLQuietErrorHandler);
        try {
            GDALJP2Metadata reader;
            reader.ReadBoxes(file);
            // When the GML gives no coverage, the position stays unset and the status stays
            // success.
            if (reader.ParseGMLCoverageDesc()) {
                const double* gt = reader.adfGeoTransform;
                char* exported = nullptr;
                // An empty reference system leaves wkt null. The unique_ptr frees the exported
                // text with CPLFree once geo has been built.
                if (!reader.m_oSRS.IsEmpty()) reader.m_oSRS.exportToWkt(&exported);
                const std::unique_ptr<char, decltype(&CPLFree)> wkt(exported, &CPLFree);
                // GDAL's origin is the corner of the first pixel; ours is its centre.
                QXIGeoCoord geo(gt[0] + (gt[1] + gt[2]) / 2.0, gt[3] + (gt[4] + gt[5]) / 2.0, gt[1],
                                gt[5], gt[2], gt[4], wkt.get());
                // For example, with gt = {100, 2, 0, 500, 0, -2} the stored origin is (101, 499),
                // half a pixel right of and half a pixel below the corner.
                m_gmlGeoCoord = geo;
                m_gmlFound = true;
            }
        } catch (...) {
            // Any exception from GDAL's parsing is reported as out of memory; the handler pop
            // below still runs.
            status = qxs::kOutOfMemory;
        }
        // Pops the quiet handler pushed above, on every path through the block.
        CPLPopErrorHandler();
    }
    // The file is closed before its name is unlinked; the buffer itself stays with the stream.
    VSIFCloseL(file);
    VSIUnlink(name);
    return status;
}
