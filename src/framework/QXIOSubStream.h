// QXIOSubStream.h - a window [start, end) of another stream presented as a
// stream of its own (image segments, members of a container). Positions the
// window shows are the inner stream's minus start; nothing before start or
// at and after end is ever read or written through the window.
#pragma once

#include <cstdint>

#include "framework/QXIOStreamInf.h"

class QXIOSubStream : public QXIOStreamInf {
public:
    QXIOSubStream() = default;
    // Closes the inner stream; deletes it when owned.
    ~QXIOSubStream() override;

    bool isEOF() override { return m_atEnd; }
    bool isOpen() override;
    // Opens the inner stream when needed and puts it at start.
    QXStatusCode open() override;
    // Closes the inner stream, owned or not.
    QXStatusCode close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // Targets outside [start, end] answer 145011; end itself is valid.
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override;
    // Inner position minus start; negative when the inner stream has none
    // or stands before the window.
    int64_t tell() override;
    // A closed window over its own duplicate of the inner stream, so that it
    // keeps its own position; null when either cannot be made.
    QXIOStreamInf* duplicate() override;
    int32_t getLastError() override { return 1; }
    const char* getURI() override { return "qx_substream:"; }

    // 145011 for a null inner stream or a negative start; 1 when end < start.
    // On failure nothing changes and the caller keeps the inner stream. On
    // success a previous inner stream is closed (and deleted when owned).
    QXStatusCode initialize(QXIOStreamInf* inner, int64_t start, int64_t end, bool ownsInner);

private:
    void releaseInner() noexcept;

    QXIOStreamInf* m_inner = nullptr;
    bool m_ownsInner = false;
    int64_t m_start = 0;
    int64_t m_stop = 0;  // exclusive end of the window
    bool m_atEnd = false;
};
