// Jpeg2000ReaderStreamSource.cpp - sniffing, opening and code-stream access
// over a framework stream.
#include "jpeg2000/reader/Jpeg2000ReaderStreamSource.h"

#include <cstring>
#include <filesystem>
#include <new>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "jpeg2000/reader/Jpeg2000CompressedSource.h"
#include "jpeg2000/reader/Jpeg2000CompressedSourceControl.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jpx_source.h"

namespace {

// The first 12 bytes of the stream are compared with these, byte for byte, to recognise the JP2
// family.
constexpr uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                       0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// The first four bytes of a raw code-stream are compared with these.
constexpr uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Reads count bytes and steps back over them. A short read tells the end of
// the data (too short to be JPEG 2000) from a failing stream.
QXStatusCode peek(QXIOStreamInf& stream, uint8_t* buf, uint32_t count) {
    const uint32_t got = stream.read(buf, count);
    if (got < count) return stream.isEOF() ? qxs::kJp2NotJpeg2000 : qxs::kJp2FileRead;
    // The position is restored only after a full read. After a short read, the caller has to
    // reposition the stream itself.
    if (stream.seek(-int64_t(count), QXIOSeekCurrent) != qxs::kSuccess) return qxs::kJp2FileRead;
    return qxs::kSuccess;
}

}  // namespace

// The 12-byte signature is tried first, then the four-byte code-stream start. Data matching
// neither gives success with Neither, and the caller decides what that means.
QXStatusCode sniffJpeg2000Stream(QXIOStreamInf& stream, Jpeg2000StreamKind& kind) {
    kind = Jpeg2000StreamNeither;
    uint8_t head[12];
    QXStatusCode status = peek(stream, head, 12);
    if (status == qxs::kSuccess && std::memcmp(head, kJp2Signature, 12) == 0) {
        kind = Jpeg2000StreamJp2Family;
        return qxs::kSuccess;
    }
    // A code-stream of fewer than 12 bytes is still told by its first four.
    if (status == qxs::kJp2NotJpeg2000) {
        // A short first peek left the stream moved, so it is rewound. For example, an 8-byte
        // code-stream fails the 12-byte peek, is rewound, and then matches on its first four
        // bytes; a 3-byte stream fails both peeks.
        if (stream.seek(0, QXIOSeekBegin) != qxs::kSuccess) return qxs::kJp2FileRead;
    } else if (status != qxs::kSuccess) {
        return status;
    }
    status = peek(stream, head, 4);
    if (status != qxs::kSuccess) return status;
    if (std::memcmp(head, kCodestreamStart, 4) == 0) kind = Jpeg2000StreamCodestream;
    return qxs::kSuccess;
}

// The codec objects are released here, before the base destructor runs, because m_stream is gone
// by the time the base destructor runs.
Jpeg2000ReaderStreamSource::~Jpeg2000ReaderStreamSource() {
    // The codec objects go first: they read through the stream.
    for (CodestreamEntry& entry : m_codestreams) {
        // Entries are closed whatever users remain.
        entry.users = 0;
        closeEntry(entry);
    }
    try {
        m_jpxSource.reset();
        m_familySource.reset();
    } catch (...) {
    }
    if (m_stream) {
        // The caller's stream may throw on closing; a destructor must not pass that on.
        try {
            if (m_stream->isOpen()) m_stream->close();
        } catch (...) {
        }
        // Only a stream opened by initializeFromFile is deleted. A caller's stream is closed but
        // not deleted.
        if (m_ownsStreams) delete m_stream;
        m_stream = nullptr;
    }
    // m_worldFileToDelete is set only by initializeFromFile, so a world file stream passed to
    // initialize is never deleted here.
    if (m_worldFileToDelete) closeAndDeleteStream(m_worldFileToDelete);
    m_worldFileStream = nullptr;
}

QXStatusCode Jpeg2000ReaderStreamSource::initializeFromFile(const QXFileSpec& file, bool useWorldFile) {
    if (!file.exists()) return qxs::kJp2FileNotFound;
    QXIOFileStream* stream = openFileStream(file, "rb");
    if (!stream) return qxs::kJp2FileRead;
    // Ownership is recorded before initialize runs, so the destructor frees the stream even when
    // opening fails.
    m_ownsStreams = true;
    m_stream = stream;
    m_worldFileToDelete = openWorldFile(file, useWorldFile);
    try {
        const std::filesystem::path dir = std::filesystem::path(file.getPath()).parent_path();
        // The directory is the file's parent, or "./" for a bare name: "a.jp2" gives "./". If the
        // path conversion throws, the directory is left empty and the family source gets no
        // directory.
        m_directory = dir.empty() ? std::string("./") : dir.string();
    } catch (...) {
        m_directory.clear();
    }
    return initialize(stream, m_worldFileToDelete);
}

QXIOStreamInf* Jpeg2000ReaderStreamSource::openWorldFile(const QXFileSpec& file, bool useWorldFile) {
    // Any failure or an absent world file gives null instead of an error, so the image opens
    // without one.
    if (!useWorldFile) return nullptr;
    char extension[8] = {};
    if (getWorldFileExtension(file, extension) != qxs::kSuccess) return nullptr;
    const QXFileSpec worldFile = file.replaceExtension(extension);
    if (!worldFile.exists()) return nullptr;
    QXIOFileStream* stream = new (std::nothrow) QXIOFileStream;
    if (!stream) return nullptr;
    if (stream->initialize(worldFile, "rb") != qxs::kSuccess) {
        delete stream;
        return nullptr;
    }
    return stream;
}

QXStatusCode Jpeg2000ReaderStreamSource::initialize(QXIOStreamInf* stream, QXIOStreamInf* worldFileStream) {
    if (!stream) return qxs::kNullArgument;
    QXStatusCode status;
    try {
        status = initializeOpen(stream, worldFileStream);
    } catch (...) {
        stream->close();
        throw;
    }
    // A failed open gives the caller's stream back closed, as a good one does.
    if (status != qxs::kSuccess) stream->close();
    return status;
}

QXStatusCode Jpeg2000ReaderStreamSource::initializeOpen(QXIOStreamInf* stream, QXIOStreamInf* worldFileStream) {
    m_stream = stream;
    m_worldFileStream = worldFileStream;
    m_codestreams.clear();
    m_length = getStreamSize(stream);

    Jpeg2000StreamKind kind = Jpeg2000StreamNeither;
    const QXStatusCode status = sniffJpeg2000Stream(*stream, kind);
    if (status != qxs::kSuccess) return status;
    // A stream that matches neither kind is reported as not JPEG 2000 here.
    if (kind == Jpeg2000StreamNeither) return qxs::kJp2NotJpeg2000;
    m_jp2Family = kind != Jpeg2000StreamCodestream;

    m_compressedSource.reset(new (std::nothrow) Jpeg2000CompressedSource(stream));
    m_control.reset(new (std::nothrow) Jpeg2000CompressedSourceControl(stream, false));
    if (!m_compressedSource || !m_control) return qxs::kOutOfMemory;

    if (m_jp2Family) {
        m_familySource.reset(new (std::nothrow) jp2_family_src);
        if (!m_familySource) return qxs::kOutOfMemory;
        m_familySource->open(m_compressedSource.get());
        // The directory is set on the family source before the JPX source opens on it.
        if (!m_directory.empty()) m_familySource->set_directory(m_directory);
        m_jpxSource.reset(new (std::nothrow) jpx_source);
        if (!m_jpxSource) return qxs::kOutOfMemory;
        // A return of -1 from open is reported as not JPEG 2000.
        if (m_jpxSource->open(m_familySource.get(), true) == -1) return qxs::kJp2NotJpeg2000;
    }
    return initializeCodestreams();
}

const char* Jpeg2000ReaderStreamSource::getStreamURI() const {
    return m_stream ? m_stream->getURI() : nullptr;
}

QXStatusCode Jpeg2000ReaderStreamSource::openCodestream(int32_t index) {
    if (index < 0 || index >= m_numCodestreams) return qxs::kJp2BadCodestreamIndex;
    CodestreamEntry& entry = m_codestreams[size_t(index)];
    if (entry.codestream) {
        // An already open code-stream just gains a user; a second reader makes users 2.
        ++entry.users;
        return qxs::kSuccess;
    }
    // The stream is opened around the code-stream's creation, and every path below closes it
    // again.
    QXStatusCode status = m_control->openStream();
    if (status != qxs::kSuccess) return status;

    std::unique_ptr<vnu_codestream> codestream(new (std::nothrow) vnu_codestream);
    if (!codestream) {
        m_control->closeStream();
        return qxs::kOutOfMemory;
    }
    try {
        if (m_jp2Family) {
            std::unique_ptr<jpx_codestream_source> handle(
                new (std::nothrow) jpx_codestream_source(m_jpxSource->get_codestream(index, true)));
            if (!handle) {
                m_control->closeStream();
                return qxs::kOutOfMemory;
            }
            jpx_input_box* box = handle->exists() ? handle->open_stream(nullptr) : nullptr;
            if (!box) {
                // The code-stream box cannot be read (no fragment list, say).
                m_control->closeStream();
                return qxs::kJp2NotJpeg2000;
            }
            // The handle and box are stored in the entry before create is called, so the catch
            // below can close the box if create throws.
            entry.jpxCodestream = std::move(handle);
            entry.box = box;
            codestream->create(box, nullptr);
        } else {
            // A raw code-stream starts at byte 0, so the compressed source is rewound before the
            // codec reads it.
            if (!m_compressedSource->seek(0)) {
                m_control->closeStream();
                return qxs::kJp2FileRead;
            }
            codestream->create(m_compressedSource.get(), nullptr);
        }
    } catch (...) {
        // The codestream never came to be; give the box back and pass the
        // codec's failure on.
        if (entry.box) entry.box->close();
        entry.box = nullptr;
        entry.jpxCodestream.reset();
        m_control->closeStream();
        throw;
    }
    // The code-stream is stored only after create succeeds, with its first user. The result
    // returned is that of closing the stream.
    entry.codestream = std::move(codestream);
    entry.users = 1;
    return m_control->closeStream();
}
