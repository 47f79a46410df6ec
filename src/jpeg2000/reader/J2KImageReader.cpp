// J2KImageReader.cpp - building and tearing down the JPEG 2000 image chain.
#include "jpeg2000/reader/J2KImageReader.h"

#include <new>

#include "jpeg2000/reader/JPCReader.h"
#include "jpeg2000/reader/Jpeg2000CodecGuard.h"
#include "jpeg2000/reader/Jpeg2000ReaderManager.h"
#include "jpeg2000/reader/Jpeg2000ReaderStreamSource.h"

J2KImageReader* J2KImageReader::create() { return new (std::nothrow) J2KImageReader(); }

// Order matters: the filter link and our reader reference go first, because the reader's own
// teardown calls into the source and manager; the source is deleted next, under the manager's
// handlers; the manager reference is dropped last.
J2KImageReader::~J2KImageReader() {
    releasePreviousStage();
    if (m_reader) m_reader->release();
    m_reader = nullptr;
    // The codec objects the source still holds are torn down under this
    // image's handlers, so nothing they say reaches another image.
    if (m_source) {
        vnu_message* warning = m_manager ? m_manager->getWarningHandler() : nullptr;
        vnu_message* error = m_manager ? m_manager->getErrorHandler() : nullptr;
        runJpeg2000Guarded(warning, error, [&] {
            delete m_source;
            return qxs::kSuccess;
        });
        m_source = nullptr;
    }
    if (m_manager) m_manager->release();
}

// Only the pointer is stored. It is handed to the manager during initialisation and forgotten
// there, so the caller's array must stay alive until initialisation returns.
QXStatusCode J2KImageReader::setBlankedTiles(const uint32_t* tiles, uint32_t count) {
    m_blankedTiles = tiles;
    m_numBlankedTiles = count;
    return qxs::kSuccess;
}

// Called first by both initialise paths. On failure, members already set stay set, and the
// destructor frees whatever was made.
QXStatusCode J2KImageReader::prepare() {
    m_manager = Jpeg2000ReaderManager::create();
    if (!m_manager) return qxs::kOutOfMemory;
    const QXStatusCode status = m_manager->installMessageHandlers();
    if (status != qxs::kSuccess) return status;
    m_source = new (std::nothrow) Jpeg2000ReaderStreamSource();
    return m_source ? qxs::kSuccess : qxs::kOutOfMemory;
}

QXStatusCode J2KImageReader::initializeFromFile(const QXFileSpec& file, bool isPersistent, float rate,
                                                bool useWorldFile) {
    QXStatusCode status = prepare();
    if (status != qxs::kSuccess) return status;
    // The whole open runs under this image's handlers, so a codec error raised while reading
    // headers comes back as a status instead of an exception.
    return runJpeg2000Guarded(m_manager->getWarningHandler(), m_manager->getErrorHandler(), [&] {
        const QXStatusCode s = m_source->initializeFromFile(file, useWorldFile);
        return s != qxs::kSuccess ? s : initializeFromSource(isPersistent, rate);
    });
}

QXStatusCode J2KImageReader::initializeFromStream(QXIOStreamInf* stream, bool isPersistent, float rate,
                                                  bool) {
    QXStatusCode status = prepare();
    if (status != qxs::kSuccess) return status;
    return runJpeg2000Guarded(m_manager->getWarningHandler(), m_manager->getErrorHandler(), [&] {
        const QXStatusCode s = m_source->initialize(stream, nullptr);
        return s != qxs::kSuccess ? s : initializeFromSource(isPersistent, rate);
    });
}

QXStatusCode J2KImageReader::initializeFromSource(bool isPersistent, float rate) {
    QXStatusCode status = m_manager->initialize(m_source, false);
    if (status != qxs::kSuccess) return status;
    if (m_blankedTiles) {
        status = m_manager->setBlankedTiles(m_blankedTiles, m_numBlankedTiles);
        if (status != qxs::kSuccess) return status;
    }
    // Forgotten once handed over, since the caller may free the list after initialisation.
    m_blankedTiles = nullptr;
    // Only code-stream 0 gets a reader, and that reader becomes the stage this filter draws its
    // data from.
    status = m_manager->createReader(0, isPersistent, rate, m_reader);
    if (status != qxs::kSuccess) return status;
    return setPreviousStage(m_reader);
}

uint32_t J2KImageReader::getModifications(const QXIScene& scene) const {
    // Without a reader, this reports 1 and the size estimate reports 0.
    return m_reader ? m_reader->getModifications(scene) : 1u;
}

int64_t J2KImageReader::estimateSceneKilobytes(const QXIScene& scene) const {
    return m_reader ? m_reader->estimateSceneKilobytes(scene) : 0;
}
