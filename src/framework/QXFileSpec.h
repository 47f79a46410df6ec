// QXFileSpec.h - how the library names a file: an owned UTF-8 path with a
// lazily made UTF-16 twin, the few path operations the readers need (last
// element, extension, absolute test, extension replacement) and the file-system
// queries behind them (existence, status, directory test, opening a C file).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

// Status of a file as QXFileSpec::getStat reports it. Times are seconds since
// 1970-01-01 00:00 UTC; 0 where the file system keeps no such time.
struct QXFileStat {
    uint64_t size = 0;
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t creationTime = 0;
    bool isDirectory = false;
};

class QXFileSpec {
public:
    // Encodings of the constructor's text: UTF-8, or the process's narrow
    // ("ANSI") encoding for any other value.
    static constexpr int kEncodingAnsi = 0;
    static constexpr int kEncodingUtf8 = 1;

    // getStat's failure values: the Windows error numbers, so that a value
    // means the same on every platform; errno is mapped onto them.
    static constexpr int32_t kErrorFileNotFound = 2;      // ENOENT
    static constexpr int32_t kErrorPathNotFound = 3;      // ENOTDIR
    static constexpr int32_t kErrorAccessDenied = 5;      // EACCES, EPERM
    static constexpr int32_t kErrorNotEnoughMemory = 8;   // ENOMEM
    static constexpr int32_t kErrorGeneralFailure = 31;   // anything else
    static constexpr int32_t kErrorInvalidParameter = 87; // EINVAL, no path
    static constexpr int32_t kErrorInvalidName = 123;     // path not convertible
    static constexpr int32_t kErrorNameTooLong = 206;     // ENAMETOOLONG
    static constexpr int32_t kErrorCantResolve = 1921;    // ELOOP

    // An empty file spec (no path).
    QXFileSpec() noexcept;
    // encoding kEncodingUtf8: text copied as UTF-8; otherwise converted from the
    // narrow encoding. A null text or a failed copy/conversion gives an empty
    // file spec.
    QXFileSpec(const char* text, int encoding);
    // Copies the UTF-8 path only; the copy makes its own wide path on demand.
    QXFileSpec(const QXFileSpec& other);
    QXFileSpec& operator=(const QXFileSpec& other);
    QXFileSpec(QXFileSpec&& other) noexcept;
    QXFileSpec& operator=(QXFileSpec&& other) noexcept;
    ~QXFileSpec();

    // The UTF-8 path, or null for an empty file spec.
    const char* getPath() const noexcept { return m_path.get(); }
    // The UTF-16 path, made on first use and then fixed; null when there is no
    // path or it cannot be made. Safe to call from several threads at once.
    const char16_t* getWidePath() const;
    // Pointer into the path at its last element (trailing separators kept);
    // "" for an empty file spec.
    const char* getFileName() const noexcept;
    // Pointer just past the last "." anywhere in the path, or "" when none.
    const char* getExtension() const noexcept;
    // True for "//", "\\\\" (and mixed) prefixes and for a letter, ":" and a
    // separator.
    bool isAbsolute() const noexcept;
    // A new file spec whose last element's extension is replaced (null
    // means empty, which leaves a trailing "."); empty when memory runs out.
    QXFileSpec replaceExtension(const char* extension) const;

    // True when the file system knows the path (files and directories alike).
    bool exists() const;
    // 0 with the record filled, or one of the kError values above with the
    // record untouched.
    int32_t getStat(QXFileStat& stat) const;
    // True when getStat succeeds and reports a directory.
    bool isDirectory() const;
    // A C file opened on the path with the mode (at most its first 9
    // characters); null for a null mode, an empty file spec or a failed
    // open. The caller closes it with fclose.
    FILE* openFile(const char* mode) const;

private:
    void freeWidePath() noexcept;

    static int32_t statusFromErrno(int error) noexcept;

    std::unique_ptr<char[]> m_path;
    // Published once by compare-exchange; owned, freed in the destructor.
    mutable std::atomic<char16_t*> m_widePath{nullptr};
};
