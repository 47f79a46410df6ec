// open_exceptions_test.cpp - what the stream opens of the C interface answer
// when the caller's stream throws instead of failing: the code a
// QXUtilException carries, 8 for an allocation failure, and for anything else
// the internal error of whoever caught it (the JPEG 2000 reader's own, the C
// interface's for the Torvo reader). The handle stays null and nothing leaks
// out of the library.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "framework/QXIOStreamInf.h"
#include "framework/QXStatusCode.h"
#include "qxi/qxic.h"

namespace {

enum class Thrown { Status, Allocation, Other };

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
    uint32_t read(void*, uint32_t) override { fail(); }
    uint32_t write(const void*, uint32_t) override { return 0; }
    QXStatusCode seek(int64_t, QXIOSeekOrigin) override { fail(); }
    int64_t tell() override { return 0; }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return qxs::kFailure; }
    const char* getURI() override { return "throwing:"; }

private:
    [[noreturn]] void fail() {
        switch (m_kind) {
        case Thrown::Status: throw QXUtilException(51230);
        case Thrown::Allocation: throw std::bad_alloc();
        case Thrown::Other: throw std::runtime_error("stream broke");
        }
        throw std::logic_error("unknown kind");
    }

    Thrown m_kind;
    bool m_open = false;
};

struct Case {
    const char* name;
    QXStatusCode (*open)(QXIImageHandle*, QXIOStreamInf*);
    Thrown thrown;
    QXStatusCode expected;
};

const Case kCases[] = {
    {"torvo, status", qxic_openTorvoImageStream, Thrown::Status, 51230},
    {"torvo, allocation", qxic_openTorvoImageStream, Thrown::Allocation, qxs::kOutOfMemory},
    {"torvo, other", qxic_openTorvoImageStream, Thrown::Other, qxs::kInternal},
    {"jp2, status", qxic_openJP2ImageStream, Thrown::Status, 51230},
    {"jp2, allocation", qxic_openJP2ImageStream, Thrown::Allocation, qxs::kOutOfMemory},
    {"jp2, other", qxic_openJP2ImageStream, Thrown::Other, qxs::kJp2Internal},
};

TEST(OpenExceptions, EachKindAnswersItsStatusAndLeavesTheHandleNull) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ThrowingStream stream(c.thrown);
        QXIImageHandle h = reinterpret_cast<QXIImageHandle>(&stream);
        EXPECT_EQ(c.expected, c.open(&h, &stream));
        EXPECT_EQ(nullptr, h);
    }
}

}  // namespace
