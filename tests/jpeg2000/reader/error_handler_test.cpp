// error_handler_test.cpp - the reader's codec message sink: warnings leave no
// trace, errors become 50905 with the codec's text, each message starts from
// nothing, and the guard turns whatever the codec throws into a status.
#include <gtest/gtest.h>

#include <string>

#include "framework/QXStatusCode.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KErrorHandler.h"
#include "jpeg2000/reader/Jpeg2000CodecGuard.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"

namespace {

// Every test here is bracketed by `StatusData::initialize` and `StatusData::terminate`, and the
// status texts it checks are read back through `formatLastStatusString`.
class StatusStack : public ::testing::Test {
protected:
    void SetUp() override { StatusData::initialize(); }
    void TearDown() override { StatusData::terminate(); }
};

std::string lastText(QXStatusCode code) { return StatusData::formatLastStatusString(code); }

TEST_F(StatusStack, WarningInIgnoreModeLeavesNoTrace) {
    J2KErrorHandler warnings(J2KHandlerIgnore);
    J2KErrorHandler errors(J2KHandlerRecordAndThrow);
    // For the rest of this test the scope installs `warnings` for codec warnings and `errors` for
    // codec errors; the warning is built and dropped inside the braced block below.
    vnu_handler_scope scope(&warnings, &errors);
    { vnu_warning w(kVnuCoreWarningBanner); w << "something odd"; }
    // A warning passed to the ignoring handler leaves nothing pending in it.
    EXPECT_TRUE(warnings.pendingText().empty());
    // No record: the raw text comes back without arguments.
    EXPECT_EQ(lastText(qxs::kJp2CodecError), "JP2: internal error (%s) [50905]");
}

// The loop runs twice. The second pass must record only "Second failure.", which shows that no
// text is carried over from the first error.
TEST_F(StatusStack, ErrorsThrowAndRecordOnlyTheirOwnText) {
    J2KErrorHandler warnings(J2KHandlerIgnore);
    J2KErrorHandler errors(J2KHandlerRecordAndThrow);
    const char* sentences[] = {"First failure.", "Second failure."};
    for (const char* sentence : sentences) {
        // The lambda itself returns success, but the error message it builds makes the recording
        // handler throw. The guard then reports `kJp2CodecError` instead of the lambda's status.
        const QXStatusCode status = runJpeg2000Guarded(&warnings, &errors, [&]() -> QXStatusCode {
            vnu_error e(kVnuFormatErrorBanner);
            e << sentence;
            return qxs::kSuccess;
        });
        EXPECT_EQ(status, qxs::kJp2CodecError);
        EXPECT_EQ(lastText(qxs::kJp2CodecError),
                  std::string("JP2: internal error (") + kVnuFormatErrorBanner + sentence + ") [50905]");
    }
}

// Each case feeds the raw pieces to the handler and checks the recorded text. Generic banners
// shrink to one letter ("E" or "W") in front of the message, and the untranslated-error preamble
// is dropped, leaving only the context.
TEST_F(StatusStack, TextIsPreparedBeforeItIsRecorded) {
    struct Case {
        const char* name;
        std::vector<const char*> pieces;
        std::string recorded;
    };
    const Case cases[] = {
        {"generic error banner shrinks", {"Vantle Error:\n", "bad"}, "Ebad"},
        {"generic warning banner shrinks", {"Vantle Warning:\n", "odd"}, "Wodd"},
        {"untranslated prefix is cut",
         {"Untranslated error --\nConsult vendor for more information\nDetails:\n  context=", "x.c:12"},
         "x.c:12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler is used directly here, without `vnu_handler_scope`, because `add_text` and
        // `flush` are called on it by hand.
        J2KErrorHandler handler(J2KHandlerRecordAndThrow);
        for (const char* p : c.pieces) handler.add_text(p);
        handler.flush(false);  // not the end: nothing happens
        try {
            // A final flush of a recording handler must throw `QXUtilException` carrying
            // `kJp2CodecError`, and must record the prepared text before throwing.
            handler.flush(true);
            ADD_FAILURE() << "no exception";
        } catch (const QXUtilException& e) {
            EXPECT_EQ(e.code, qxs::kJp2CodecError);
        }
        EXPECT_EQ(lastText(qxs::kJp2CodecError), "JP2: internal error (" + c.recorded + ") [50905]");
        // The pending text is empty after the flush, so the next message starts from nothing.
        EXPECT_TRUE(handler.pendingText().empty());
    }
}

// There is no fixture here, so `StatusData` is not initialized for this test. A `QXUtilException`
// passes its own code through, `std::bad_alloc` gives the same 8, and any other thrown type gives
// `kJp2Internal`.
TEST(CodecGuard, ExceptionsBecomeStatuses) {
    J2KErrorHandler warnings(J2KHandlerIgnore);
    J2KErrorHandler errors(J2KHandlerRecordAndThrow);
    EXPECT_EQ(runJpeg2000Guarded(&warnings, &errors, []() -> QXStatusCode { throw QXUtilException(8); }), 8);
    EXPECT_EQ(runJpeg2000Guarded(&warnings, &errors, []() -> QXStatusCode { throw std::bad_alloc(); }), 8);
    EXPECT_EQ(runJpeg2000Guarded(&warnings, &errors, []() -> QXStatusCode { throw 42; }), qxs::kJp2Internal);
    // Without our handler the codec's own exception still gives 50905.
    EXPECT_EQ(runJpeg2000Guarded(nullptr, nullptr,
                                 []() -> QXStatusCode {
                                     // With null handlers the codec's own error still throws, and
                                     // the guard maps it to 50905.
                                     vnu_error e(kVnuCoreErrorBanner);
                                     e << "bare";
                                     return 0;
                                 }),
              qxs::kJp2CodecError);
    // The handlers are gone from the thread once the call is over.
    EXPECT_EQ(vnu_get_error_handler(), nullptr);
    // The guard has restored both thread-wide codec handlers to null by the time it returns.
    EXPECT_EQ(vnu_get_warning_handler(), nullptr);
}

}  // namespace
