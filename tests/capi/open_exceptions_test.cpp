// open_exceptions_test.cpp - what the stream opens of the C interface answer
// when the caller's stream throws instead of failing: the code a
// QXUtilException carries, 8 for an allocation failure, and for anything else
// the internal error of whoever caught it (the JPEG 2000 reader's own, the C
// interface's for the Torvo reader). The handle stays null and nothing leaks
// out of the library.
#include <gtest/gtest.h>

#include "framework/QXStatusCode.h"
#include "qxi/qxic.h"
#include "support/ThrowingStream.h"

namespace {

using qxtest::Thrown;
using qxtest::ThrowingStream;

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
