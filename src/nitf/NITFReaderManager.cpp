// NITFReaderManager.cpp - opening a NITF file and reading its headers.
#include "nitf/NITFReaderManager.h"

#include <memory>
#include <new>

#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIReferenceCountedObject.h"
#include "framework/QXStatusGuard.h"
#include "nitf/NitfBlockReaders.h"
#include "nitf/NitfDataSegment.h"
#include "nitf/NitfGraphicSegment.h"
#include "nitf/NitfImageSegment.h"
#include "nitf/NitfJp2Reader.h"
#include "nitf/NitfLabelSegment.h"
#include "nitf/NitfReservedSegment.h"
#include "nitf/NitfSimpleReaders.h"
#include "framework/QXIMetadataDatabase.h"
#include "nitf/NitfTextSegment.h"

namespace {

// Shortest file the manager looks at.
constexpr uint32_t kMinimumFile = 25;

// Maps a 1-based number to its list entry; 0 and numbers past the end give null rather than an
// out-of-range index.
template <class T>
T* segmentAt(const std::vector<std::unique_ptr<T>>& list, uint32_t number) noexcept {
    return number >= 1 && number <= list.size() ? list[number - 1].get() : nullptr;
}

}  // namespace

NITFReaderManager* NITFReaderManager::create() noexcept {
    return new (std::nothrow) NITFReaderManager();
}

NITFReaderManager::~NITFReaderManager() {
    // Segments first: they refer to the stream.
    m_fileHeader.reset();
    m_segments.images.clear();
    m_segments.graphics.clear();
    m_segments.labels.clear();
    m_segments.texts.clear();
    m_segments.dataExtensions.clear();
    m_segments.reservedExtensions.clear();
    // The stream is closed and deleted only when initialize opened it; a stream passed to
    // initializeFromStream is left to its caller.
    if (m_ownsStream) closeAndDeleteStream(m_stream);
}

QXStatusCode NITFReaderManager::initialize(const QXFileSpec& file, bool useWorldFile) noexcept {
    // Made under guardStatus so that an allocation failure becomes a status instead of escaping
    // this noexcept method.
    const QXStatusCode copied = guardStatus([&] {
        m_fileSpec = std::make_unique<QXFileSpec>(file);
        return qxs::kSuccess;
    });
    if (copied != qxs::kSuccess) return copied;
    // A null stream from openFileStream is passed on, and initializeFromStream answers it with
    // kNitfOpenError.
    QXIOStreamInf* stream = openFileStream(*m_fileSpec, "rb");
    const QXStatusCode status = initializeFromStream(stream);
    // Set after the call because initializeFromStream clears both flags. Ownership holds even when
    // reading failed, so the destructor still closes the file.
    m_ownsStream = true;
    m_useWorldFile = useWorldFile;
    return status;
}

QXStatusCode NITFReaderManager::initializeFromStream(QXIOStreamInf* stream) noexcept {
    // Stored before the null check, so the manager always holds the last stream it was given.
    m_stream = stream;
    if (!stream) return qxs::kNitfOpenError;
    m_ownsStream = false;
    m_useWorldFile = false;
    // The caller's stream may throw anything: it must not end the process.
    return guardStatus([&] { return readFile(); });
}

QXStatusCode NITFReaderManager::readFile() {
    uint8_t start[kMinimumFile];
    uint32_t got = 0;
    // A read may return fewer bytes than asked, so this loops until 25 bytes arrive or a read
    // returns nothing.
    while (got < kMinimumFile) {
        const uint32_t n = m_stream->read(start + got, kMinimumFile - got);
        if (n == 0) break;
        got += n;
    }
    if (got < kMinimumFile) {
        // The end of the data leaves no error of its own to report.
        const QXStatusCode error = m_stream->getLastError();
        return error != qxs::kSuccess ? error : qxs::kNitfReadError;
    }
    // The probe moved the stream; the header parse must start again at the first byte.
    QXStatusCode status = m_stream->seek(0, QXIOSeekBegin);
    if (status != qxs::kSuccess) return status;
    // A negative size from getStreamSize is treated as a read failure.
    m_fileLength = getStreamSize(m_stream);
    if (m_fileLength < 0) return qxs::kNitfReadError;

    // The header keeps the manager as its overflow lookup and reads from the shared stream, which
    // is why the destructor drops it before the stream.
    m_fileHeader = std::make_unique<Nitf::FileHeader>(this, m_stream,
                                                      static_cast<uint64_t>(m_fileLength));
    if ((status = m_fileHeader->initialize()) != qxs::kSuccess) return status;
    // Reads every segment subheader into m_segments. A failure leaves the header in place but
    // returns before the image count is set.
    if ((status = m_fileHeader->createSegments(m_segments)) != qxs::kSuccess) return status;
    // Only image segments count as images of this manager; the other kinds stay reachable through
    // their getters.
    setNumImages(m_fileHeader->getCount(Nitf::KIND_IMAGE));
    return qxs::kSuccess;
}

Nitf::ImageSegment* NITFReaderManager::getImageSegment(uint32_t number) const noexcept {
    return segmentAt(m_segments.images, number);
}
Nitf::GraphicSegment* NITFReaderManager::getGraphicSegment(uint32_t number) const noexcept {
    return segmentAt(m_segments.graphics, number);
}
Nitf::LabelSegment* NITFReaderManager::getLabelSegment(uint32_t number) const noexcept {
    return segmentAt(m_segments.labels, number);
}
Nitf::TextSegment* NITFReaderManager::getTextSegment(uint32_t number) const noexcept {
    return segmentAt(m_segments.texts, number);
}
Nitf::DataSegment* NITFReaderManager::getDataSegment(uint32_t number) const noexcept {
    return segmentAt(m_segments.dataExtensions, number);
}
Nitf::ReservedSegment* NITFReaderManager::getReservedSegment(uint32_t number) const noexcept {
    return segmentAt(m_segments.reservedExtensions, number);
}

QXStatusCode NITFReaderManager::addOverflowMetadata(uint32_t number, QXIMetadataDatabase& db,
                                                    const std::string& prefix) const {
    const Nitf::DataSegment* overflow = getDataSegment(number);
    // A number with no data extension segment adds nothing and still succeeds.
    return overflow ? overflow->addTREMetadata(db, prefix) : qxs::kSuccess;
}

QXStatusCode NITFReaderManager::makeImageStage(uint32_t index, QXIImageStage*& stage) {
    // The manager interface counts images from 0, the segments from 1.
    return createImageReader(stage, index + 1);
}

namespace {

// Creates, initialises and fills the metadata of one reader kind; a failure,
// returned or thrown (a caller's stream may throw), releases the reader.
template <class Reader>
QXStatusCode makeSegmentReader(QXIImageStage*& stage, std::unique_ptr<QXIOStreamInf> data,
                               NITFReaderManager* manager, Nitf::ImageSegment* segment, bool worldFile) {
    // QXIRef holds the one reference, so every early return below gives it back. stage is written
    // only after both metadata sets are in.
    QXIRef<Reader> reader(Reader::create());
    if (!reader) return qxs::kOutOfMemory;
    const Nitf::SegmentFile file{manager, manager->getFileHeader(), manager->getFileSpec()};
    QXStatusCode status = reader->initialize(std::move(data), file, segment, worldFile);
    if (status != qxs::kSuccess) return status;
    QXIMetadataDatabase* db = reader->getMetadataForEdit();
    if (!db) return qxs::kOutOfMemory;
    // The file header's metadata goes in before the segment's.
    if ((status = manager->getFileHeader()->addMetadata(*db)) != qxs::kSuccess) return status;
    if ((status = segment->addMetadata(*db)) != qxs::kSuccess) return status;
    stage = reader.release();
    return qxs::kSuccess;
}

}  // namespace

// stage is cleared first so it is null after any failure, thrown ones included.
QXStatusCode NITFReaderManager::createImageReader(QXIImageStage*& stage, uint32_t number) noexcept {
    stage = nullptr;
    return guardStatus([&] { return makeReader(stage, number); });
}

QXStatusCode NITFReaderManager::makeReader(QXIImageStage*& stage, uint32_t number) {
    // Unsigned wrap turns number 0 into 4294967295, so it fails the same test as a number past the
    // end, such as 3 when there are 2 segments.
    if (number - 1u >= m_segments.images.size()) return qxs::kNitfBadImageSegmentNumber;
    Nitf::ImageSegment* segment = m_segments.images[number - 1].get();
    // A segment whose subheader was read but whose image was refused answers its own status.
    if (segment->getStatus() != qxs::kSuccess) return segment->getStatus();
    // Only the first image segment can take the world file beside the file.
    const bool worldFile = m_useWorldFile && number == 1;
    if (!m_stream) return qxs::kNitfOpenError;
    QXStatusCode status = qxs::kSuccess;
    // The shared stream is reopened if an earlier reader creation left it closed.
    if (!m_stream->isOpen() && (status = m_stream->open()) != qxs::kSuccess) return status;
    std::unique_ptr<QXIOStreamInf> data;
    if ((status = segment->openImageData(data)) != qxs::kSuccess) return status;
    // The shared stream is closed again once the segment's data stream exists; a failed close ends
    // the call before any reader is made.
    if ((status = m_stream->close()) != qxs::kSuccess) return status;

    // One uncompressed block larger than the image is read as a block.
    const bool oversized = segment->getBlockWidth() > segment->getNumColumns() ||
                           segment->getBlockHeight() > segment->getNumRows();
    switch (segment->getCompression()) {
        case Nitf::COMPRESSION_NONE:
            // Example: a 1024 by 1024 block over a 500 by 300 image counts as oversized. It goes
            // to the block reader even when the segment is not blocked.
            if (segment->isBlocked() || oversized)
                return makeSegmentReader<Nitf::RawBlockReader>(stage, std::move(data), this, segment, worldFile);
            return makeSegmentReader<Nitf::RawSimpleReader>(stage, std::move(data), this, segment, worldFile);
        case Nitf::COMPRESSION_JPEG:
            if (segment->isBlocked())
                return makeSegmentReader<Nitf::JpegBlockReader>(stage, std::move(data), this, segment, worldFile);
            return makeSegmentReader<Nitf::JpegSimpleReader>(stage, std::move(data), this, segment, worldFile);
        case Nitf::COMPRESSION_JPEG2000:
            // Blocks or not, the data is one code-stream.
            return makeSegmentReader<Nitf::Jp2SimpleReader>(stage, std::move(data), this, segment, worldFile);
        // These four kinds are recognised but have no reader; each answers its own status so
        // callers can tell them apart.
        case Nitf::COMPRESSION_BILEVEL: return qxs::kNitfBilevel;
        case Nitf::COMPRESSION_VQ: return qxs::kNitfVectorQuantized;
        case Nitf::COMPRESSION_LOSSLESS_JPEG: return qxs::kNitfLosslessJpeg;
        case Nitf::COMPRESSION_DOWNSAMPLED_JPEG: return qxs::kNitfDownsampledJpeg;
        default:
            return qxs::kNitfCompressionUnsupported;
    }
}
