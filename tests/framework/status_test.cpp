// status_test.cpp - the status table, the status detail stack and the
// formatting of a code with its detail, including long texts and use from
// several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/QXFileSpec.h"
#include "framework/QXStatusTable.h"
#include "framework/StatusData.h"
#include "qxi/qxic.h"

namespace {

// ---------------------------------------------------------------- the table

TEST(StatusTable, HoldsAllRowsInTableOrder) {
    // The rows are copied once; the count and the row list must both be 864, and the first code
    // (53500) is higher than the last (52199), which shows the rows keep table order rather than
    // being sorted by code.
    const auto rows = QXStatusTable::rows();
    ASSERT_EQ(QXStatusTable::count(), 864u);
    ASSERT_EQ(rows.size(), 864u);
    EXPECT_EQ(rows.front().code, 53500);
    EXPECT_EQ(rows.back().code, 52199);
    for (const auto& row : rows) {
        ASSERT_NE(row.text, nullptr) << row.code;
        EXPECT_GT(std::strlen(row.text), 0u) << row.code;
    }
    // Ranges are one row per code, in order: 8999-9008 spans two families.
    const auto at9000 = std::find_if(rows.begin(), rows.end(),
                                     [](const QXStatusTableRow& r) { return r.code == 8999; });
    ASSERT_NE(at9000, rows.end());
    // Indexing at9000[i] assumes the ten codes 8999 to 9008 sit in consecutive rows; the ASSERT_NE
    // above stops the loop from indexing from end().
    for (int i = 0; i < 10; ++i) EXPECT_EQ(at9000[i].code, 8999 + i);
}

// The multiset keeps every row's code; the set collects each code seen more than once, and the
// final loop checks that each of those four appears exactly twice.
TEST(StatusTable, ExactlyFourCodesHaveTwoRows) {
    std::multiset<QXStatusCode> codes;
    for (const auto& row : QXStatusTable::rows()) codes.insert(row.code);
    std::set<QXStatusCode> twice;
    for (QXStatusCode c : codes)
        if (codes.count(c) > 1) twice.insert(c);
    EXPECT_EQ(twice, (std::set<QXStatusCode>{7801, 50000, 55000, 504131}));
    for (QXStatusCode c : twice) EXPECT_EQ(codes.count(c), 2u) << c;
}

// For each row, a linear search finds the first row with the same code, so the check is quadratic
// over the 864 rows; EXPECT_EQ on const char* compares pointers, so the lookup must return the
// very text stored in that first row.
TEST(StatusTable, LookupGivesTheFirstRowOfEveryCode) {
    for (const auto& row : QXStatusTable::rows()) {
        const auto first =
            std::find_if(QXStatusTable::rows().begin(), QXStatusTable::rows().end(),
                         [&](const QXStatusTableRow& r) { return r.code == row.code; });
        EXPECT_EQ(QXStatusTable::getRawStatusString(row.code), first->text) << row.code;
    }
}

// 7801 is checked by content; for 50000 and 55000 both texts are gathered, and they must differ so
// that the pointer comparison really tells the first row from the second.
TEST(StatusTable, DuplicateCodesAnswerTheirFirstRow) {
    EXPECT_STREQ(QXStatusTable::getRawStatusString(7801), "Images have incompatible widths");
    const auto rows = QXStatusTable::rows();
    for (QXStatusCode code : {50000, 55000}) {
        std::vector<const char*> texts;
        for (const auto& row : rows)
            if (row.code == code) texts.push_back(row.text);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_STRNE(texts[0], texts[1]) << "the two marker rows should be told apart";
        EXPECT_EQ(QXStatusTable::getRawStatusString(code), texts[0]) << code;
    }
}

// One expected raw table text per code; placeholders such as %u or %F stay as written because
// getRawStatusString returns the text without expansion.
struct TextCase {
    QXStatusCode code;
    const char* text;
};

// One or a few codes from each family; EXPECT_STREQ compares contents, not pointers.
TEST(StatusTable, TextsOfTheFamiliesTheLibraryReturns) {
    const TextCase cases[] = {
        {0, "Success"},
        {1, "Failure"},
        {8, "out of memory"},
        {9, "not implemented"},
        {910, "status test uint32=%u"},
        {914, "status test uint=%u uint=%u double=%f string=%s string=%s string=%s foo"},
        {915, "status test filespec=%F"},
        {2001, "torvo read error"},
        {2028, "corrupt file"},
        {3070, "StatusData initialization error"},
        {3110, "thread is already running"},
        {7252, "JPEG: internal error - %s"},
        {8022, "Error decoding image"},
        {8118, "bad color space conversion"},
        {9014, "tg2 mem alloc error"},
        {9223, "TG2 encode memory allocation failed"},
        {50015, "scene magnification out of range"},
        {50115, "integer overflow"},
        {50237, "unsupported bulk properies version"},
        {50507, "bad format for given tag"},
        {50613, "can't open file: %F"},
        {50617, "Torvo file contains LiDAR data"},
        {50905, "JP2: internal error (%s)"},
        {50984, "can not select a band more than once"},
        {51210, "file is not valid NITF 2.1 (2500C) file"},
        {51233, "writing geocentric IGEOLO is not supported (v2.0)"},
        {51306, "GDAL_DATA not set"},
        {145003, "stream not initialized"},
        {145015, "could not unlock file"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(QXStatusTable::getRawStatusString(c.code), c.text) << c.code;
}

// Codes with no row give the fixed "unknown status" text, whether they fall in a gap (2, 2008,
// 50009), past a family (50116) or at the ends of the int32 range.
TEST(StatusTable, CodesWithoutRowAreUnknown) {
    for (QXStatusCode code : {52001, 2, 2008, 50009, 50116, 145001, -1, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(QXStatusTable::getRawStatusString(code), "unknown status") << code;
    // The free function getRawStatusString gives the same answer as the class method for a code
    // with no row.
    EXPECT_STREQ(getRawStatusString(52001), "unknown status");
}

// ---------------------------------------------------------------- records

TEST(StatusDataRecord, ArgumentsComeOutFirstInFirstOut) {
    // addArgument answers 1 and stores nothing for null or empty text, and 0 when it stores one;
    // popArgument hands the texts back in the order they were added.
    StatusDataRecord record(913);
    EXPECT_EQ(record.getCode(), 913);
    EXPECT_EQ(record.addArgument(nullptr), 1);
    EXPECT_EQ(record.addArgument(""), 1);
    EXPECT_EQ(record.addArgument("a"), 0);
    EXPECT_EQ(record.addArgument("b"), 0);
    std::string text = "untouched";
    ASSERT_TRUE(record.popArgument(text));
    EXPECT_EQ(text, "a");
    ASSERT_TRUE(record.popArgument(text));
    EXPECT_EQ(text, "b");
    // Once the record has no arguments, popArgument answers false and leaves its out-parameter as
    // it was, so text still holds "b".
    EXPECT_FALSE(record.popArgument(text));
    EXPECT_EQ(text, "b");
}

// A new record has a null location; null or empty text never replaces it, while non-empty text
// always does.
TEST(StatusDataRecord, LocationIsReplacedOnlyByNonEmptyText) {
    StatusDataRecord record(1);
    EXPECT_EQ(record.getLocation(), nullptr);
    record.setLocation("");
    record.setLocation(nullptr);
    EXPECT_EQ(record.getLocation(), nullptr);
    record.setLocation("first");
    record.setLocation(nullptr);
    EXPECT_STREQ(record.getLocation(), "first");
    record.setLocation("second");
    EXPECT_STREQ(record.getLocation(), "second");
}

// Text expansion on its own: the table holds no "%%" or trailing "%".
struct ExpandCase {
    const char* raw;
    std::vector<std::string> arguments;
    const char* expected;
};

// The cases trace the rules: "%%" gives one "%"; "%" followed by d, u, f, F or s takes the next
// argument; "%" before any other letter is dropped and the letter kept; a trailing "%" is dropped;
// placeholders left without an argument stay as written; surplus arguments are ignored.
TEST(StatusTextExpansion, FollowsThePlaceholderRules) {
    const ExpandCase cases[] = {
        {"plain", {"unused"}, "plain"},
        {"100%%", {}, "100%"},
        {"%%d", {"x"}, "%d"},
        {"ends with %", {}, "ends with "},
        {"%q and %", {"x"}, "q and "},
        {"%d%u%f%F%s", {"1", "2", "3", "4", "5"}, "12345"},
        {"%s-%s", {"only"}, "only-%s"},
        {"%F", {"%s%%"}, "%s%%"},  // argument texts are not expanded again
        {"", {"x"}, ""},
    };
    for (const auto& c : cases) {
        StatusDataRecord record(1);
        for (const auto& a : c.arguments) ASSERT_EQ(record.addArgument(a.c_str()), 0);
        // 64 bytes is more than any expected output here, so truncation plays no part in these
        // cases.
        char out[64];
        expandStatusText(c.raw, record, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << "raw: " << c.raw;
    }
}

// Only 6 of the 8 bytes are offered: "<abcdefghij>" is cut to the five characters "<abcd" plus the
// terminator, and bytes 6 and 7 keeping 'Z' show nothing was written beyond the given size.
TEST(StatusTextExpansion, NeverWritesPastItsBuffer) {
    StatusDataRecord record(1);
    ASSERT_EQ(record.addArgument("abcdefghij"), 0);
    char out[8];
    std::memset(out, 'Z', sizeof out);
    expandStatusText("<%s>", record, out, 6);
    EXPECT_STREQ(out, "<abcd");
    EXPECT_EQ(out[6], 'Z');
    EXPECT_EQ(out[7], 'Z');
}

// ---------------------------------------------------------------- the stack

class StatusDataTest : public ::testing::Test {
protected:
    // Calling terminate first gives each test a fresh stack, even if an earlier test left records
    // behind; initialize must then answer 0.
    void SetUp() override {
        StatusData::terminate();
        ASSERT_EQ(StatusData::initialize(), 0);
    }
    void TearDown() override { StatusData::terminate(); }

    // Pushes a record, adds each argument in order, and sets the location under the same code only
    // when one is given.
    static void push(QXStatusCode code, const std::vector<std::string>& arguments,
                     const char* location = nullptr) {
        pushStatusData(code);
        for (const auto& a : arguments) addStatusDataString(a.c_str());
        if (location) setStatusDataLocation(code, location);
    }
    // getStatusDataCode answers kStatusDataInit when there is no record to report; code starts at
    // -1 only so it is never read uninitialized.
    static bool stackIsEmpty() {
        QXStatusCode code = -1;
        return getStatusDataCode(code) == qxs::kStatusDataInit;
    }
};

// One formatting case: the pushed code, its arguments, an optional location and the full expected
// string.
struct FormatCase {
    QXStatusCode code;
    std::vector<std::string> arguments;
    const char* location;
    const char* expected;
};

// The format is the expanded text, then " [code]", then " (location)" when a location was set;
// asking for the code on top formats that record and then removes it.
TEST_F(StatusDataTest, FormatsEveryPlaceholderOfTheSelfTestCodes) {
    const FormatCase cases[] = {
        {910, {"4294967295"}, nullptr, "status test uint32=4294967295 [910]"},
        {911, {"-12"}, nullptr, "status test int32=-12 [911]"},
        {912, {"2.5"}, nullptr, "status test double=2.5 [912]"},
        {913, {"hello world"}, nullptr, "status test string=hello world [913]"},
        {915, {"/data/a b.tor"}, nullptr, "status test filespec=/data/a b.tor [915]"},
        {914, {"1", "2", "3.5", "x", "y", "z"}, nullptr,
         "status test uint=1 uint=2 double=3.5 string=x string=y string=z foo [914]"},
        // Fewer arguments: the rest stay as written.
        {914, {"1", "2", "3.5"}, nullptr,
         "status test uint=1 uint=2 double=3.5 string=%s string=%s string=%s foo [914]"},
        {913, {}, nullptr, "status test string=%s [913]"},
        // More arguments: the surplus goes with the record.
        {913, {"a", "b", "c"}, nullptr, "status test string=a [913]"},
        // Arguments are taken as they are, the letter converts nothing.
        {911, {"not a number"}, nullptr, "status test int32=not a number [911]"},
        {913, {"50%s %d%"}, nullptr, "status test string=50%s %d% [913]"},
        {50613, {"/img/in.tor"}, "reader.tor", "can't open file: /img/in.tor [50613] (reader.tor)"},
        {50015, {}, "somewhere", "scene magnification out of range [50015] (somewhere)"},
        {52001, {"ignored"}, nullptr, "unknown status [52001]"},
        {-5, {}, "neg", "unknown status [-5] (neg)"},
    };
    // Every case must leave the stack empty, so each case starts on an empty stack whatever the
    // previous one pushed.
    for (const auto& c : cases) {
        push(c.code, c.arguments, c.location);
        EXPECT_STREQ(getLastStatusString(c.code), c.expected) << c.code;
        EXPECT_TRUE(stackIsEmpty()) << "the formatted record is removed, code " << c.code;
    }
}

// With no stack, pushes, arguments and locations are dropped; formatting still gives the raw text
// with its code but no location, and every query answers kStatusDataInit.
TEST_F(StatusDataTest, WithoutStackNothingIsRemembered) {
    StatusData::terminate();
    pushStatusData(50613);
    addStatusDataString("/missing.tor");
    setStatusDataLocation(50613, "loc");
    EXPECT_TRUE(stackIsEmpty());
    EXPECT_STREQ(getLastStatusString(50613), "can't open file: %F [50613]");
    std::string text;
    EXPECT_EQ(popStatusDataArgument(text), qxs::kStatusDataInit);
    std::optional<std::string> location;
    EXPECT_EQ(getStatusDataLocation(location), qxs::kStatusDataInit);
    EXPECT_EQ(popStatusData(), qxs::kStatusDataInit);
    EXPECT_EQ(StatusData::terminate(), 0);  // twice is harmless
}

// When the top record holds another code, getLastStatusString gives the raw text with placeholders
// and leaves the stack untouched; the records are then used in last-in, first-out order.
TEST_F(StatusDataTest, OtherCodeOnTopLeavesTheStackAlone) {
    push(913, {"older"});
    push(50613, {"/newer.tor"});
    EXPECT_STREQ(getLastStatusString(913), "status test string=%s [913]");
    QXStatusCode code = 0;
    ASSERT_EQ(getStatusDataCode(code), 0);
    EXPECT_EQ(code, 50613);
    EXPECT_STREQ(getLastStatusString(50613), "can't open file: /newer.tor [50613]");
    EXPECT_STREQ(getLastStatusString(913), "status test string=older [913]");
    EXPECT_TRUE(stackIsEmpty());
}

TEST_F(StatusDataTest, LocationGoesToTheTopRecordWhateverItsCode) {
    // On an empty stack the call makes the record, even without a text.
    setStatusDataLocation(50006, nullptr);
    QXStatusCode code = 0;
    ASSERT_EQ(getStatusDataCode(code), 0);
    EXPECT_EQ(code, 50006);
    // The optional starts as "stale" to show that getStatusDataLocation clears it when the record
    // has no location.
    std::optional<std::string> location = "stale";
    ASSERT_EQ(getStatusDataLocation(location), 0);
    EXPECT_FALSE(location.has_value());

    setStatusDataLocation(7252, "inner.jpg");  // different code: still the top record
    // Empty text is ignored, so the location stays "inner.jpg".
    setStatusDataLocation(7252, "");
    ASSERT_EQ(getStatusDataLocation(location), 0);
    EXPECT_EQ(location, "inner.jpg");
    setStatusDataLocation(1, "outer.ntf");  // outermost reader's name wins
    ASSERT_EQ(getStatusDataLocation(location), 0);
    EXPECT_EQ(location, "outer.ntf");
    // Setting locations under other codes never changes the record's own code, so the final string
    // uses the raw text of 50006.
    ASSERT_EQ(getStatusDataCode(code), 0);
    EXPECT_EQ(code, 50006);
    EXPECT_STREQ(getLastStatusString(50006), "error reading file [50006] (outer.ntf)");
}

// On an empty stack popStatusData answers kStatusDataInit and addStatusDataString drops its text;
// null and empty arguments are skipped, so the record holds just two.
TEST_F(StatusDataTest, ArgumentsPopInOrderThenAnswerOne) {
    EXPECT_EQ(popStatusData(), qxs::kStatusDataInit);
    addStatusDataString("dropped: empty stack");
    pushStatusData(914);
    addStatusDataString("first");
    addStatusDataString(nullptr);
    addStatusDataString("");
    addStatusDataString("second");
    std::string text;
    ASSERT_EQ(popStatusDataArgument(text), 0);
    EXPECT_EQ(text, "first");
    ASSERT_EQ(popStatusDataArgument(text), 0);
    EXPECT_EQ(text, "second");
    // 1 means the record has no argument left; the record itself stays until popStatusData removes
    // it, after which the stack is empty again.
    EXPECT_EQ(popStatusDataArgument(text), 1);
    EXPECT_EQ(popStatusData(), 0);
    EXPECT_EQ(popStatusData(), qxs::kStatusDataInit);
}

// The default-constructed spec has no path and adds nothing, so the UTF-8 path of the second spec
// is the one that fills %F.
TEST_F(StatusDataTest, FileSpecArgumentIsItsUtf8Path) {
    const QXFileSpec spec("/data/gr\xc3\xbcn.tor", QXFileSpec::kEncodingUtf8);
    const QXFileSpec empty;
    pushStatusData(50613);
    addStatusDataFileSpec(empty);  // no path: nothing added
    addStatusDataFileSpec(spec);
    EXPECT_STREQ(getLastStatusString(50613), "can't open file: /data/gr\xc3\xbcn.tor [50613]");
}

// A second initialize, and initializeStatusStrings, both answer 0 and keep the record already
// pushed.
TEST_F(StatusDataTest, InitializeTwiceKeepsTheRecords) {
    push(913, {"kept"});
    EXPECT_EQ(StatusData::initialize(), 0);
    EXPECT_EQ(initializeStatusStrings(), 0);
    EXPECT_STREQ(getLastStatusString(913), "status test string=kept [913]");
    push(913, {"freed"}, "loc");
    EXPECT_EQ(terminateStatusStrings(), 0);  // frees records with their texts (LSan checks)
    EXPECT_EQ(terminateStatusStrings(), 0);
    // After terminateStatusStrings there is no stack, so the lookup gives the raw text with %s and
    // no location.
    EXPECT_STREQ(getLastStatusString(913), "status test string=%s [913]");
}

// ---------------------------------------------------------------- long texts

constexpr std::size_t kMaxText = StatusData::kBufferSize - 1;

// fits is the room left for the argument once the prefix (19 characters) and the tail " [913]
// (loc)" (12 characters) are taken from kMaxText; lengths up to fits come out whole, and longer
// ones are cut to fits characters so the code and the location always survive.
TEST_F(StatusDataTest, LongArgumentIsShortenedKeepingCodeAndLocation) {
    const std::string prefix = "status test string=";
    const std::string tail = " [913] (loc)";
    const std::size_t fits = kMaxText - prefix.size() - tail.size();
    for (std::size_t length : {fits - 1, fits, fits + 1, std::size_t{10000}, std::size_t{100000}}) {
        const std::string argument(length, 'x');
        push(913, {argument}, "loc");
        const char* result = getLastStatusString(913);
        const std::string text(result);
        ASSERT_LE(text.size(), kMaxText) << length;
        EXPECT_EQ(text, prefix + argument.substr(0, std::min(length, fits)) + tail) << length;
        EXPECT_TRUE(stackIsEmpty()) << "a shortened result still removes its record";
    }
}

// Six arguments and a location, each three buffers long: the result fills kMaxText exactly, begins
// with the first argument's L's, and still shows " [914] (" before the location is cut.
TEST_F(StatusDataTest, HugeLocationAndManyArgumentsStayWithinTheBuffer) {
    const std::string huge(3 * StatusData::kBufferSize, 'L');
    push(914, {huge, huge, huge, huge, huge, huge}, huge.c_str());
    std::string text = getLastStatusString(914);
    EXPECT_EQ(text.size(), kMaxText);
    EXPECT_EQ(text.rfind("status test uint=LLL", 0), 0u);
    EXPECT_NE(text.find("LLL [914] (LLL"), std::string::npos) << "the code survives";
    EXPECT_TRUE(stackIsEmpty());

    // With no argument the %F stays as written, and only the location is cut to fill the buffer.
    push(50613, {}, huge.c_str());
    text = getLastStatusString(50613);
    EXPECT_EQ(text.size(), kMaxText);
    EXPECT_EQ(text.rfind("can't open file: %F [50613] (LLL", 0), 0u);
}

// ---------------------------------------------------------------- threads

TEST_F(StatusDataTest, ConcurrentPushAndFormatGiveWellFormedResults) {
    // Even threads use 913 and odd threads 50613; each round pushes a record, adds a unique
    // argument, sets a location every third round, and formats.
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            const QXStatusCode code = t % 2 == 0 ? 913 : 50613;
            for (int i = 0; i < kRounds; ++i) {
                const std::string arg = "t" + std::to_string(t) + "#" + std::to_string(i);
                pushStatusData(code);
                addStatusDataString(arg.c_str());
                if (i % 3 == 0) setStatusDataLocation(code, "L");
                // The result is copied into a std::string at once, so the check after the join
                // does not depend on how long the returned pointer stays valid.
                results[t].push_back(getLastStatusString(code));
                // A code that never has detail must read the same at all times.
                const char* plain = getLastStatusString(911);
                // 911 never gets a record here, so any text other than its raw form is kept so
                // that it fails the shape check below.
                if (std::strcmp(plain, "status test int32=%d [911]") != 0)
                    results[t].push_back(plain);
            }
        });
    }
    for (auto& th : threads) th.join();

    // Records and arguments may be shared out between threads (detail belongs
    // to the process), but every result is whole and no argument is used twice.
    const std::regex shape(
        R"(^(status test string=|can't open file: )((t\d+#\d+)*|%s|%F) \[(913|50613)\]( \(L\))?$)");
    const std::regex argument(R"(t\d+#\d+)");
    // Each argument text is unique by thread and round, so finding one in two results means a
    // single argument was formatted twice.
    std::set<std::string> used;
    for (const auto& list : results) {
        for (const auto& r : list) {
            ASSERT_TRUE(std::regex_match(r, shape)) << r;
            for (std::sregex_iterator it(r.begin(), r.end(), argument), end; it != end; ++it)
                EXPECT_TRUE(used.insert(it->str()).second) << "argument used twice: " << it->str();
        }
    }
    // Pops whatever records are left from rounds where another code was on top; popStatusData
    // answers 0 while a record remains.
    while (popStatusData() == 0) {
    }
}

// A record pushed with its text in one step keeps that text whatever other
// threads push meanwhile: failures reported at once each keep their detail.
TEST_F(StatusDataTest, OneStepPushKeepsEachTextWithItsRecord) {
    // pushStatusDataString and pushStatusDataFileSpec create the record and its text in one call,
    // so no other thread's push can come between them.
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const QXStatusCode code = t % 2 == 0 ? 913 : 50613;
            for (int i = 0; i < kRounds; ++i) {
                const std::string arg = "t" + std::to_string(t) + "#" + std::to_string(i);
                if (code == 913)
                    pushStatusDataString(code, arg.c_str());
                else
                    pushStatusDataFileSpec(code, QXFileSpec(arg.c_str(), QXFileSpec::kEncodingUtf8));
            }
        });
    }
    for (auto& th : threads) th.join();
    int records = 0;
    QXStatusCode code = 0;
    // Walks the stack from the top: each record must hold exactly one argument, and its code must
    // match the parity of the thread named in that argument.
    while (getStatusDataCode(code) == 0) {
        std::string text, extra;
        ASSERT_EQ(popStatusDataArgument(text), 0) << "record " << records << " lost its text";
        EXPECT_EQ(popStatusDataArgument(extra), 1) << "record " << records << " took " << extra;
        // The text reads "t<thread>#<round>"; substr(1) skips the 't', and stoi stops at '#', so
        // "t5#17" gives 5, an odd thread whose code is 50613.
        const int thread = std::stoi(text.substr(1));
        EXPECT_EQ(code, thread % 2 == 0 ? 913 : 50613) << text;
        ASSERT_EQ(popStatusData(), 0);
        ++records;
    }
    // Every one-step push from all 8 threads for 2000 rounds (16000 records) must still be on the
    // stack.
    EXPECT_EQ(records, kThreads * kRounds);
}

// The pointer from the main thread is read only after the other thread has formatted 200 results
// of its own, so a shared result buffer would show here.
TEST_F(StatusDataTest, ResultIsNotOverwrittenByAnotherThread) {
    push(913, {"mine"});
    const char* mine = getLastStatusString(913);
    std::thread other([] {
        for (int i = 0; i < 100; ++i) {
            pushStatusData(50613);
            addStatusDataString("/theirs.tor");
            getLastStatusString(50613);
            getLastStatusString(52001);
        }
    });
    other.join();
    EXPECT_STREQ(mine, "status test string=mine [913]");
}

}  // namespace
