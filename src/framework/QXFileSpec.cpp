// QXFileSpec.cpp - path operations and file-system queries of QXFileSpec.
// The path is kept as UTF-8 and the file system is reached with those bytes:
// Linux names files by bytes, so the UTF-16 form exists only for callers that
// ask for it.
#include "framework/QXFileSpec.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

#include "framework/QXAtomic.h"
#include "framework/QXTextConversion.h"

namespace {

bool isSeparator(char c) noexcept { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A NUL-terminated copy, or null when memory runs out.
std::unique_ptr<char[]> copyText(const char* text) {
    const size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy) std::memcpy(copy.get(), text, length + 1);
    return copy;
}

// Seconds since 1970; a time before 1970 has no meaning in the unsigned
// record and reads as "unknown" (0) rather than wrapping to a huge value.
uint64_t secondsSinceEpoch(int64_t seconds) noexcept {
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

}  // namespace

QXFileSpec::QXFileSpec() noexcept = default;

QXFileSpec::QXFileSpec(const char* text, int encoding) {
    if (!text) return;
    m_path = encoding == kEncodingUtf8 ? copyText(text) : ansiToUtf8(text);
}

QXFileSpec::QXFileSpec(const QXFileSpec& other) {
    if (other.m_path) m_path = copyText(other.m_path.get());
}

QXFileSpec& QXFileSpec::operator=(const QXFileSpec& other) {
    if (this == &other) return *this;
    freeWidePath();
    m_path.reset();
    if (other.m_path) m_path = copyText(other.m_path.get());
    return *this;
}

QXFileSpec::QXFileSpec(QXFileSpec&& other) noexcept
    : m_path(std::move(other.m_path)), m_widePath(other.m_widePath.exchange(nullptr)) {}

QXFileSpec& QXFileSpec::operator=(QXFileSpec&& other) noexcept {
    if (this == &other) return *this;
    freeWidePath();
    m_path = std::move(other.m_path);
    m_widePath.store(other.m_widePath.exchange(nullptr));
    return *this;
}

QXFileSpec::~QXFileSpec() { freeWidePath(); }

void QXFileSpec::freeWidePath() noexcept { delete[] m_widePath.exchange(nullptr); }

const char16_t* QXFileSpec::getWidePath() const {
    if (char16_t* published = m_widePath.load()) return published;
    if (!m_path) return nullptr;
    std::unique_ptr<char16_t[]> mine = utf8ToUtf16(m_path.get());
    if (!mine) return nullptr;
    // Several threads may race here; the first to publish wins and the others
    // free their copies (the unique_ptr does that on the way out).
    if (atomicCompareExchange(&m_widePath, static_cast<char16_t*>(nullptr), mine.get()))
        return mine.release();
    return m_widePath.load();
}

const char* QXFileSpec::getFileName() const noexcept {
    const char* path = m_path.get();
    if (!path) return "";
    size_t n = std::strlen(path);
    // Pass trailing separators, but keep the one of a drive root ("C:\").
    while (n > 0 && isSeparator(path[n - 1]) && !(n > 1 && path[n - 2] == ':')) --n;
    while (n > 0 && !isSeparator(path[n - 1])) --n;
    // A bare drive root has an empty last element: answer the whole path.
    if (n > 1 && path[n - 2] == ':' && path[n] == '\0') n = 0;
    return path + n;
}

const char* QXFileSpec::getExtension() const noexcept {
    const char* path = m_path.get();
    if (!path) return "";
    const char* dot = std::strrchr(path, '.');
    return dot ? dot + 1 : "";
}

bool QXFileSpec::isAbsolute() const noexcept {
    const char* path = m_path.get();
    if (!path) return false;
    if (isSeparator(path[0]) && isSeparator(path[1])) return true;
    return isAsciiLetter(path[0]) && path[1] == ':' && isSeparator(path[2]);
}

QXFileSpec QXFileSpec::replaceExtension(const char* extension) const {
    if (!extension) extension = "";
    size_t keep = 0;
    if (m_path && m_path[0] != '\0') {
        const char* name = getFileName();
        const char* dot = std::strrchr(name, '.');
        keep = dot ? static_cast<size_t>(dot - m_path.get()) : std::strlen(m_path.get());
    }
    const size_t extensionLength = std::strlen(extension);
    QXFileSpec result;
    std::unique_ptr<char[]> text(new (std::nothrow) char[keep + 1 + extensionLength + 1]);
    if (!text) return result;
    if (keep) std::memcpy(text.get(), m_path.get(), keep);
    text[keep] = '.';
    std::memcpy(text.get() + keep + 1, extension, extensionLength + 1);
    result.m_path = std::move(text);
    return result;
}

// errno mapped onto the Windows error numbers of the status query, so a
// caller sees one set of values whatever the platform.
int32_t QXFileSpec::statusFromErrno(int error) noexcept {
    switch (error) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorPathNotFound;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EINVAL: return kErrorInvalidParameter;
        case ENAMETOOLONG: return kErrorNameTooLong;
        case ELOOP: return kErrorCantResolve;
        default: return kErrorGeneralFailure;
    }
}

bool QXFileSpec::exists() const {
    struct stat st;
    return m_path && ::stat(m_path.get(), &st) == 0;
}

int32_t QXFileSpec::getStat(QXFileStat& out) const {
    if (!m_path) return kErrorInvalidParameter;
    struct statx st;
    if (::statx(AT_FDCWD, m_path.get(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return statusFromErrno(errno);
    QXFileStat record;
    record.size = st.stx_size;
    record.lastAccessTime = secondsSinceEpoch(st.stx_atime.tv_sec);
    record.lastWriteTime = secondsSinceEpoch(st.stx_mtime.tv_sec);
    // Not every file system keeps a birth time; 0 says "unknown".
    record.creationTime = (st.stx_mask & STATX_BTIME) ? secondsSinceEpoch(st.stx_btime.tv_sec) : 0;
    record.isDirectory = S_ISDIR(st.stx_mode);
    out = record;
    return 0;
}

bool QXFileSpec::isDirectory() const {
    QXFileStat st;
    return getStat(st) == 0 && st.isDirectory;
}

FILE* QXFileSpec::openFile(const char* mode) const {
    if (!mode || !m_path) return nullptr;
    char shortMode[10] = {};
    std::strncpy(shortMode, mode, 9);
    FILE* file = std::fopen(m_path.get(), shortMode);
    if (!file) return nullptr;
    // fopen accepts a directory for reading on Linux; a directory is not a
    // file to read, so refuse it here rather than fail on the first read.
    struct stat st;
    if (::fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}
