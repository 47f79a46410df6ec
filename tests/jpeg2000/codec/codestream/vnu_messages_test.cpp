// Codec messages: what a handler sees of warnings and errors, how an error
// always ends the operation by an exception, and per-thread handlers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_messages.h"

namespace {

// Records every call as a short event text.
class recording_handler : public vnu_message {
public:
    void begin_message() override { events.push_back("begin"); }
    void add_text(const char* t) override { events.push_back(std::string("text:") + t); }
    // Each 16-bit unit is narrowed to char and recorded up to the zero terminator, which is enough
    // for the ASCII text the tests send.
    void add_text(const uint16_t* t) override {
        std::string s = "wide:";
        for (; *t; ++t)
            s.push_back(char(*t));
        events.push_back(s);
    }
    // Records whether the flush ends the message, so tests can tell a mid-message flush from the
    // final one.
    void flush(bool end) override { events.push_back(end ? "flush:end" : "flush"); }
    std::vector<std::string> events;
};

// A type of the tests' own, distinct from vnu_codec_exception, so a catch can tell the handler's
// exception from the codec's.
struct thrown_by_handler {
    int code;
};

class throwing_handler : public recording_handler {
public:
    // Records the flush first, so the log shows it happened, then throws only at the
    // end-of-message flush.
    void flush(bool end) override {
        recording_handler::flush(end);
        if (end)
            throw thrown_by_handler{50905};
    }
};

using strings = std::vector<std::string>;

// One scenario: a name for failure output, a body that composes messages, and the exact event
// sequence the handler must record.
struct message_case {
    const char* name;
    std::function<void(recording_handler&)> run;
    strings expected;
};

TEST(VnuMessages, HandlerSeesEachMessageAsTheCodecComposesIt) {
    const message_case cases[] = {
        {"warning with banner and texts",
         [](recording_handler&) { vnu_warning w(kVnuCoreWarningBanner); w << "a " << "b"; },
         {"begin", "text:Vantle Core Warning:\n", "text:a ", "text:b", "flush:end"}},
        {"empty lead-in sends no banner",
         [](recording_handler&) { vnu_warning w(""); w << "only"; },
         {"begin", "text:only", "flush:end"}},
        {"integers in decimal and hexadecimal",
         [](recording_handler&) {
             // A warning built with no lead-in sends no banner, as the expected events show.
             vnu_warning w;
             w << int32_t(255) << uint32_t(4000000000u);
             // hex_mode applies to integers written after it. -1 as int32_t comes out as ffffffff,
             // its 32-bit two's-complement pattern.
             w.hex_mode = true;
             w << int32_t(255) << int32_t(-1);
         },
         {"begin", "text:255", "text:4000000000", "text:ff", "text:ffffffff", "flush:end"}},
        {"float",
         [](recording_handler&) { vnu_warning w; w << 1.5f; },
         {"begin", "text:1.500000", "flush:end"}},
        {"an explicit end-of-message flush mid-message arrives as false",
         [](recording_handler&) { vnu_warning w; w << "x"; w.flush(true); w << "y"; },
         {"begin", "text:x", "flush", "text:y", "flush:end"}},
        {"wide text",
         [](recording_handler&) {
             const uint16_t wide[] = {'h', 'i', 0};
             vnu_warning w;
             w.add_text(wide);
         },
         {"begin", "wide:hi", "flush:end"}},
        {"a handler installed later does not receive a message already begun",
         [](recording_handler& h) {
             // The handler is taken when the message is constructed. w starts with none, so
             // installing h afterwards leaves the events empty.
             vnu_set_warning_handler(nullptr);
             vnu_warning w;
             vnu_set_warning_handler(&h);
             w << "lost";
         },
         {}},
        {"a message begun with a handler keeps it after the slot is cleared",
         [](recording_handler&) {
             // w captured h at construction, so clearing the slot afterwards stops neither its
             // text nor its final flush.
             vnu_warning w;
             vnu_set_warning_handler(nullptr);
             w << "kept";
         },
         {"begin", "text:kept", "flush:end"}},
    };
    for (const auto& c : cases) {
        // A fresh handler for each case keeps the event logs separate.
        recording_handler h;
        {
            vnu_handler_scope scope(&h, nullptr);
            c.run(h);
        }
        EXPECT_EQ(h.events, c.expected) << c.name;
    }
}

// An error ends at the message's destructor, so the exception leaves the inner block's closing
// brace and after_site must stay false. The exception text is the banner followed by all the
// composed text.
TEST(VnuMessages, WithoutHandlersWarningsVanishAndErrorsThrowTheirText) {
    vnu_handler_scope scope(nullptr, nullptr);
    EXPECT_NO_THROW({ vnu_warning w(kVnuCoreWarningBanner); w << "ignored"; });
    bool after_site = false;
    try {
        {
            vnu_error e(kVnuCoreErrorBanner);
            e << "Limit " << int32_t(12) << " bytes.";
        }
        after_site = true;
    } catch (const vnu_codec_exception& ex) {
        EXPECT_STREQ(ex.what(), "Vantle Core Error:\nLimit 12 bytes.");
    }
    EXPECT_FALSE(after_site);
}

// h only records and returns from flush(true). The codec must still throw vnu_codec_exception
// after that final flush.
TEST(VnuMessages, ErrorHandlerThatReturnsFromFinalFlushStillEndsTheOperation) {
    recording_handler h;
    vnu_handler_scope scope(nullptr, &h);
    EXPECT_THROW({ vnu_error e(kVnuFormatErrorBanner); e << "bad box"; }, vnu_codec_exception);
    EXPECT_EQ(h.events, (strings{"begin", "text:Error in Vantle File Format Support:\n",
                                 "text:bad box", "flush:end"}));
}

// One handler object fills both slots. For an error and a warning alike, its own exception from
// the final flush must reach the caller in place of the codec's.
TEST(VnuMessages, HandlersOwnExceptionPassesUnchanged) {
    throwing_handler h;
    vnu_handler_scope scope(&h, &h);
    for (bool error : {true, false}) {
        try {
            if (error) {
                vnu_error e(kVnuCoreErrorBanner);
                e << "x";
            } else {
                vnu_warning w(kVnuCoreWarningBanner);
                w << "x";
            }
            ADD_FAILURE() << "no exception";
        } catch (const thrown_by_handler& t) {
            EXPECT_EQ(t.code, 50905);
        }
    }
}

// The handler throws on the first text while the message object is still alive. The second text is
// therefore never sent, and the destructor runs during unwinding.
TEST(VnuMessages, ExceptionFromAddTextMidMessageDoesNotTerminate) {
    class failing_text : public recording_handler {
    public:
        void add_text(const char* t) override {
            recording_handler::add_text(t);
            if (std::string(t) == "boom")
                throw thrown_by_handler{7};
        }
    } h;
    vnu_handler_scope scope(&h, &h);
    for (bool error : {true, false}) {
        h.events.clear();
        try {
            if (error) {
                vnu_error e(kVnuCoreErrorBanner);
                e << "boom" << "never";
            } else {
                vnu_warning w(kVnuCoreWarningBanner);
                w << "boom" << "never";
            }
            ADD_FAILURE() << "no exception";
        } catch (const thrown_by_handler& t) {
            EXPECT_EQ(t.code, 7);
        }
        // The unwinding message neither flushes nor throws a second time.
        EXPECT_EQ(h.events.back(), "text:boom");
    }
}

// Installs a as both handlers, then checks that the scope replaces both slots (including with
// nullptr) and puts a back on exit. The trailing calls leave the slots empty for the tests that
// follow.
TEST(VnuMessages, HandlerScopeRestoresThePreviousHandlers) {
    recording_handler a, b;
    vnu_set_warning_handler(&a);
    vnu_set_error_handler(&a);
    {
        vnu_handler_scope scope(&b, nullptr);
        EXPECT_EQ(vnu_get_warning_handler(), &b);
        EXPECT_EQ(vnu_get_error_handler(), nullptr);
    }
    EXPECT_EQ(vnu_get_warning_handler(), &a);
    EXPECT_EQ(vnu_get_error_handler(), &a);
    vnu_set_warning_handler(nullptr);
    vnu_set_error_handler(nullptr);
}

// Each thread installs its handler through its own scope. The counts show that handlers and
// message composition never cross between threads.
TEST(VnuMessagesThreads, ThreadsComposeConcurrentlyEachWithItsOwnHandlers) {
    constexpr int kMessages = 200;
    auto worker = [](const char* tag, recording_handler* h, int* errors) {
        vnu_handler_scope scope(h, h);
        for (int i = 0; i < kMessages; ++i) {
            { vnu_warning w(""); w << tag << int32_t(i); }
            try {
                // An empty lead-in sends no banner, so the exception text is exactly the tag.
                vnu_error e("");
                e << tag;
            } catch (const vnu_codec_exception& ex) {
                if (std::string(ex.what()) == tag)
                    ++*errors;
            }
        }
    };
    recording_handler ha, hb;
    int errors_a = 0, errors_b = 0;
    std::thread ta(worker, "A", &ha, &errors_a);
    std::thread tb(worker, "B", &hb, &errors_b);
    ta.join();
    tb.join();
    EXPECT_EQ(errors_a, kMessages);
    EXPECT_EQ(errors_b, kMessages);
    // Each handler must see its own tag twice per iteration, once from the warning and once from
    // the error, and never the other thread's tag.
    for (auto* h : {&ha, &hb}) {
        const std::string own = h == &ha ? "text:A" : "text:B";
        const std::string other = h == &ha ? "text:B" : "text:A";
        int own_count = 0;
        for (const auto& ev : h->events) {
            EXPECT_NE(ev, other);
            own_count += ev == own;
        }
        EXPECT_EQ(own_count, 2 * kMessages);
    }
    // The main thread's slots were never touched.
    EXPECT_EQ(vnu_get_warning_handler(), nullptr);
}

}  // namespace
