// QXIOFileStream.h - the stream over a file of the C runtime, opened by path
// from a QXFileSpec, with 64-bit positions; and the helpers every file-opening
// site uses (openFileStream, closeAndDeleteStream, convertBackslashesToSlashes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "framework/QXFileSpec.h"
#include "framework/QXIOStreamInf.h"

class QXIOFileStream : public QXIOStreamInf {
public:
    QXIOFileStream() = default;
    // Closes the file (result ignored).
    ~QXIOFileStream() override;

    // True while closed; else the file's end-of-file indicator.
    bool isEOF() override;
    bool isOpen() override { return m_file != nullptr; }
    // 145012 when open; 145003 when not initialised; 1 when the file cannot be
    // opened.
    QXStatusCode open() override;
    // 0 when closed; 1 when the C runtime reports a failed close (the file is
    // given up all the same).
    QXStatusCode close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // 145011 for an unknown origin (nothing changes); 145012 when closed;
    // 1 when the seek fails (a target before 0 or beyond 64 bits).
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override;
    // -1 when closed.
    int64_t tell() override;
    // A closed stream over the same path and mode; null on failure.
    QXIOStreamInf* duplicate() override;
    // 145012 when closed; errno of the last failed read or write; else 0.
    int32_t getLastError() override;
    // "file://" and the path for an absolute path, else the path; slashes only.
    const char* getURI() override;

    // 145011 when the path has no text or the mode is null; closes an open
    // file and replaces path, mode and URI; 8 when a copy cannot be made.
    virtual QXStatusCode initialize(const QXFileSpec& path, const char* mode);
    // The path in the process's narrow encoding; 145011 when either is null.
    QXStatusCode initialize(const char* path, const char* mode);

private:
    enum LastOperation : int32_t { kSeek = 1, kRead = 2, kWrite = 3 };

    FILE* m_file = nullptr;
    int32_t m_lastOperation = kSeek;
    QXFileSpec m_path;
    std::unique_ptr<std::string> m_mode;
    std::unique_ptr<std::string> m_uri;
    int32_t m_errno = 0;
};

// A new file stream, initialised and opened, owned by the caller; null when
// any step fails.
QXIOFileStream* openFileStream(const QXFileSpec& path, const char* mode);

// Closes and deletes the stream and nulls the pointer; the close status (a
// close that throws answers as guardStatus maps it), 0 for a null pointer.
QXStatusCode closeAndDeleteStream(QXIOStreamInf*& stream);

// Replaces every backslash in the text by "/", in place; null is ignored.
void convertBackslashesToSlashes(char* text);
