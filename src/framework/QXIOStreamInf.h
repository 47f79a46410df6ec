// QXIOStreamInf.h - the one byte-stream interface through which the library
// reads everything (files, memory, windows of other streams, caller
// callbacks), and the seek origins it takes. Positions are 64-bit, the count
// of one read or write is 32-bit.
#pragma once

#include <cstdint>

#include "framework/QXStatusCode.h"

// Seek origins. The values are the library's own, not the C runtime's.
enum QXIOSeekOrigin : int32_t {
    QXIOSeekBegin = 2,
    QXIOSeekCurrent = 3,
    QXIOSeekEnd = 4,
};

// A stream is made closed; open makes it readable at its first byte and close
// ends access, any number of times. A short read means the end of the data or
// an error: isEOF and then getLastError tell which. Reading or writing a
// closed stream moves nothing and answers 0. One thread at a time.
class QXIOStreamInf {
public:
    QXIOStreamInf() = default;
    QXIOStreamInf(const QXIOStreamInf&) = delete;
    QXIOStreamInf& operator=(const QXIOStreamInf&) = delete;
    virtual ~QXIOStreamInf();

    // A read has met the end of the data.
    virtual bool isEOF() = 0;
    virtual bool isOpen() = 0;
    virtual QXStatusCode open() = 0;
    virtual QXStatusCode close() = 0;
    // Number of bytes moved; buffer holds at least count bytes.
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    virtual QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) = 0;
    // Negative when there is no position.
    virtual int64_t tell() = 0;
    // A new, independent stream of the same kind over the same data, closed
    // and owned by the caller; null on failure.
    virtual QXIOStreamInf* duplicate() = 0;
    // Error code of the last operation.
    virtual int32_t getLastError() = 0;
    // Constant text naming the data.
    virtual const char* getURI() = 0;
};

// True for the three origins the library knows.
inline bool isValidSeekOrigin(QXIOSeekOrigin origin) noexcept {
    return origin == QXIOSeekBegin || origin == QXIOSeekCurrent || origin == QXIOSeekEnd;
}
