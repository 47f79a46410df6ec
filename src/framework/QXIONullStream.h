// QXIONullStream.h - a stream without data that only counts: reads and writes
// move no bytes and advance the position. One shared instance serves as the
// sink for header copies when there is nowhere to copy them to.
#pragma once

#include <cstdint>

#include "framework/QXIOStreamInf.h"

class QXIONullStream : public QXIOStreamInf {
public:
    QXIONullStream() = default;
    ~QXIONullStream() override = default;

    bool isEOF() override { return false; }
    bool isOpen() override { return m_open; }
    QXStatusCode open() override;
    QXStatusCode close() override;
    // While open: the position grows by count and count is answered; nothing
    // is copied. 0 while closed or when the position would overflow.
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // 1 while closed or for an origin other than 2 and 3; 145011 when the
    // target would be negative or overflow.
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override;
    int64_t tell() override { return m_position; }
    QXIOStreamInf* duplicate() override;
    int32_t getLastError() override { return 0; }
    const char* getURI() override { return "null://null"; }

private:
    uint32_t advance(uint32_t count);

    int64_t m_position = 0;
    bool m_open = false;
};

// The process-wide null stream, made closed at position 0 on first request;
// safe to request from several threads at once.
QXIONullStream& getSharedNullStream();
