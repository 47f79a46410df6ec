// QXIOFileStream.cpp - the file stream. The C runtime needs a positioning call
// between a write and a following read (and the other way round); the last
// operation field tracks when a zero seek must come first.
#include "framework/QXIOFileStream.h"

#include <cerrno>
#include <new>
#include <sys/types.h>

#include "framework/QXStatusGuard.h"

static_assert(sizeof(off_t) == 8, "file streams need 64-bit offsets");

QXIOFileStream::~QXIOFileStream() {
    close();
}

bool QXIOFileStream::isEOF() {
    return m_file == nullptr || std::feof(m_file) != 0;
}

QXStatusCode QXIOFileStream::open() {
    if (m_file != nullptr) {
        return qxs::kStreamInvalidState;
    }
    if (m_path.getPath() == nullptr || !m_mode) {
        return qxs::kStreamNotInitialized;
    }
    m_errno = 0;
    m_file = m_path.openFile(m_mode->c_str());
    return m_file != nullptr ? qxs::kSuccess : qxs::kFailure;
}

QXStatusCode QXIOFileStream::close() {
    if (m_file == nullptr) {
        return qxs::kSuccess;
    }
    const int result = std::fclose(m_file);
    m_file = nullptr;
    return result == 0 ? qxs::kSuccess : qxs::kFailure;
}

uint32_t QXIOFileStream::read(void* buffer, uint32_t count) {
    if (m_file == nullptr || (buffer == nullptr && count != 0)) {
        return 0;
    }
    if (m_lastOperation == kWrite) {
        fseeko(m_file, 0, SEEK_CUR);
    }
    m_lastOperation = kRead;
    errno = 0;
    const size_t got = std::fread(buffer, 1, count, m_file);
    if (got < count && std::ferror(m_file)) {
        m_errno = errno;
    }
    return static_cast<uint32_t>(got);
}

uint32_t QXIOFileStream::write(const void* buffer, uint32_t count) {
    if (m_file == nullptr || (buffer == nullptr && count != 0)) {
        return 0;
    }
    if (m_lastOperation == kRead) {
        fseeko(m_file, 0, SEEK_CUR);
    }
    m_lastOperation = kWrite;
    errno = 0;
    const size_t put = std::fwrite(buffer, 1, count, m_file);
    if (put < count && std::ferror(m_file)) {
        m_errno = errno;
    }
    return static_cast<uint32_t>(put);
}

QXStatusCode QXIOFileStream::seek(int64_t offset, QXIOSeekOrigin origin) {
    int whence = SEEK_SET;
    switch (origin) {
    case QXIOSeekBegin: whence = SEEK_SET; break;
    case QXIOSeekCurrent: whence = SEEK_CUR; break;
    case QXIOSeekEnd: whence = SEEK_END; break;
    default: return qxs::kStreamInvalidArguments;
    }
    m_lastOperation = kSeek;
    if (m_file == nullptr) {
        return qxs::kStreamInvalidState;
    }
    return fseeko(m_file, static_cast<off_t>(offset), whence) == 0 ? qxs::kSuccess : qxs::kFailure;
}

int64_t QXIOFileStream::tell() {
    if (m_file == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(ftello(m_file));
}

QXIOStreamInf* QXIOFileStream::duplicate() {
    auto copy = std::unique_ptr<QXIOFileStream>(new (std::nothrow) QXIOFileStream());
    if (!copy || !m_mode || copy->initialize(m_path, m_mode->c_str()) != qxs::kSuccess) {
        return nullptr;
    }
    return copy.release();
}

int32_t QXIOFileStream::getLastError() {
    if (m_file == nullptr) {
        return qxs::kStreamInvalidState;
    }
    if (std::ferror(m_file) == 0) {
        return 0;
    }
    return m_errno != 0 ? m_errno : EIO;
}

const char* QXIOFileStream::getURI() {
    if (m_uri) {
        return m_uri->c_str();
    }
    return m_path.getPath();
}

QXStatusCode QXIOFileStream::initialize(const QXFileSpec& path, const char* mode) {
    if (path.getPath() == nullptr || mode == nullptr) {
        return qxs::kStreamInvalidArguments;
    }
    try {
        // Build every copy before anything is replaced.
        QXFileSpec pathCopy(path);
        if (pathCopy.getPath() == nullptr) {
            return qxs::kOutOfMemory;
        }
        auto modeCopy = std::make_unique<std::string>(mode);
        auto uri = std::make_unique<std::string>(path.isAbsolute() ? "file://" : "");
        uri->append(path.getPath());
        convertBackslashesToSlashes(uri->data());

        close();
        m_path = std::move(pathCopy);
        m_mode = std::move(modeCopy);
        m_uri = std::move(uri);
        return qxs::kSuccess;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

QXStatusCode QXIOFileStream::initialize(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        return qxs::kStreamInvalidArguments;
    }
    return initialize(QXFileSpec(path, QXFileSpec::kEncodingAnsi), mode);
}

QXIOFileStream* openFileStream(const QXFileSpec& path, const char* mode) {
    auto stream = std::unique_ptr<QXIOFileStream>(new (std::nothrow) QXIOFileStream());
    if (!stream || stream->initialize(path, mode) != qxs::kSuccess || stream->open() != qxs::kSuccess) {
        return nullptr;
    }
    return stream.release();
}

QXStatusCode closeAndDeleteStream(QXIOStreamInf*& stream) {
    if (stream == nullptr) {
        return qxs::kSuccess;
    }
    // Destructors call this on duplicates of a caller's stream, whose close may throw.
    const QXStatusCode status = guardStatus([&] { return stream->close(); });
    delete stream;
    stream = nullptr;
    return status;
}

void convertBackslashesToSlashes(char* text) {
    if (text == nullptr) {
        return;
    }
    for (; *text != '\0'; ++text) {
        if (*text == '\\') {
            *text = '/';
        }
    }
}
