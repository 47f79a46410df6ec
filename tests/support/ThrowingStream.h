// ThrowingStream.h - a caller's stream that throws instead of failing, for the
// tests of what the library's entries and teardowns answer then: a status
// exception (carrying kThrownStatus), an allocation failure or any other
// exception.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include "framework/QXIOStreamInf.h"
#include "framework/QXStatusCode.h"

namespace qxtest {

enum class Thrown { Status, Allocation, Other };

// The code the status exception carries: one no open answers of its own
// accord on these streams.
inline constexpr QXStatusCode kThrownStatus = 51230;

[[noreturn]] inline void throwAs(Thrown kind) {
    switch (kind) {
    case Thrown::Status: throw QXUtilException(kThrownStatus);
    case Thrown::Allocation: throw std::bad_alloc();
    case Thrown::Other: throw std::runtime_error("stream broke");
    }
    throw std::logic_error("unknown kind");
}

// A stream whose positioning and reading throw; opening and closing work.
class ThrowingStream : public QXIOStreamInf {
public:
    explicit ThrowingStream(Thrown kind) : m_kind(kind) {}
    bool isEOF() override { return false; }
    bool isOpen() override { return m_open; }
    QXStatusCode open() override {
        m_open = true;
        return qxs::kSuccess;
    }
    QXStatusCode close() override {
        m_open = false;
        return qxs::kSuccess;
    }
    uint32_t read(void*, uint32_t) override { throwAs(m_kind); }
    uint32_t write(const void*, uint32_t) override { return 0; }
    QXStatusCode seek(int64_t, QXIOSeekOrigin) override { throwAs(m_kind); }
    int64_t tell() override { return 0; }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return qxs::kFailure; }
    const char* getURI() override { return "throwing:"; }

protected:
    Thrown m_kind;

private:
    bool m_open = false;
};

// The same stream throwing on closing too, which tells, where asked, when it
// is deleted.
class CloseThrowingStream : public ThrowingStream {
public:
    explicit CloseThrowingStream(Thrown kind, bool* deleted = nullptr)
        : ThrowingStream(kind), m_deleted(deleted) {}
    ~CloseThrowingStream() override {
        if (m_deleted) *m_deleted = true;
    }
    QXStatusCode close() override { throwAs(m_kind); }

private:
    bool* m_deleted;
};

}  // namespace qxtest
