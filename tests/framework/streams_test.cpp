// streams_test.cpp - the stream family on real temporary files and memory:
// reads, writes, seeks from every origin, sizes, short reads, window bounds,
// duplication, the helpers and big-endian values, and bad input (reads and
// seeks past the end, windows past their parent, negative and overflowing
// offsets, null arguments) answered with status codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/QXFileSpec.h"
#include "framework/QXIOBigEndianAdapter.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIONullStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXIOSubStream.h"
#include "support/TestPaths.h"
#include "support/ThrowingStream.h"

namespace {

// Status codes the stream classes answer, compared by value in the tests below.
constexpr QXStatusCode kInvalidArgs = 145011;
constexpr QXStatusCode kInvalidState = 145012;
constexpr QXStatusCode kNotInitialized = 145003;
constexpr QXStatusCode kNoMemory = 145013;

// Byte i is (i*7+3) mod 256, for example 3, 10, 17 for i = 0, 1, 2; since 7 is odd, the pattern
// only repeats every 256 bytes, so a read from the wrong offset within that span gives a different
// byte.
uint8_t patternByte(size_t i) { return static_cast<uint8_t>((i * 7 + 3) & 0xFF); }

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = patternByte(i);
    return bytes;
}

// Writes the bytes in binary mode, creating or overwriting the file.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns a memory stream holding the bytes, positioned back at 0 so reads start at the beginning;
// EXPECT is used because ASSERT cannot return from a function that returns a value.
std::unique_ptr<QXIODynamicMemStream> memStreamWith(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(stream->write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    EXPECT_EQ(stream->seek(0, QXIOSeekBegin), 0);
    return stream;
}

// ---------------------------------------------------------------- file stream

class FileStreamTest : public ::testing::Test {
protected:
    // Each test gets its own scratch directory holding a 1000-byte pattern file, which TearDown
    // removes.
    void SetUp() override {
        dir_ = qxtest::makeScratchDir("streams");
        path_ = dir_ / "data.bin";
        bytes_ = pattern(1000);
        writeFile(path_, bytes_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Builds a UTF-8 file spec from the path's string form.
    QXFileSpec spec(const std::filesystem::path& p) const {
        return QXFileSpec(p.string().c_str(), QXFileSpec::kEncodingUtf8);
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::vector<uint8_t> bytes_;
};

// Each read moves the position on by one, which is why the current-relative cases add it: 100,
// read to 101, +50 gives 151, read to 152, -20 gives 132; -1 from the end is 999 and -1000 from
// the end is 0.
TEST_F(FileStreamTest, SeeksFromEveryOriginAndReadsTheRightBytes) {
    QXIOFileStream stream;
    ASSERT_EQ(stream.initialize(spec(path_), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    struct Case { int64_t offset; QXIOSeekOrigin origin; int64_t expected; };
    const Case cases[] = {
        {100, QXIOSeekBegin, 100}, {50, QXIOSeekCurrent, 151}, {-20, QXIOSeekCurrent, 132},
        {-1, QXIOSeekEnd, 999},    {0, QXIOSeekBegin, 0},     {-1000, QXIOSeekEnd, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(stream.seek(c.offset, c.origin), 0);
        ASSERT_EQ(stream.tell(), c.expected);
        uint8_t b = 0;
        ASSERT_EQ(stream.read(&b, 1), 1u);
        EXPECT_EQ(b, bytes_[static_cast<size_t>(c.expected)]);
    }
    // Seeking 0 from the end puts the position at the file size, which getStreamSize also reports.
    EXPECT_EQ(stream.seek(0, QXIOSeekEnd), 0);
    EXPECT_EQ(stream.tell(), 1000);
    EXPECT_EQ(getStreamSize(&stream), 1000);
}

// From 996, a 16-byte read returns the 4 remaining bytes, sets the end flag and leaves the last
// error at 0; seeking past the end still succeeds, and a read there returns nothing.
TEST_F(FileStreamTest, ShortReadAtTheEndIsEndOfFileNotAnError) {
    QXIOFileStream stream;
    ASSERT_EQ(stream.initialize(spec(path_), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    ASSERT_EQ(stream.seek(-4, QXIOSeekEnd), 0);
    uint8_t buf[16] = {};
    EXPECT_EQ(stream.read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::memcmp(buf, &bytes_[996], 4), 0);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(stream.getLastError(), 0);
    // Past the end: nothing more, no crash.
    ASSERT_EQ(stream.seek(5000, QXIOSeekBegin), 0);
    EXPECT_EQ(stream.read(buf, sizeof buf), 0u);
}

// Before initialize: open answers kNotInitialized, tell -1, and seek kInvalidState; an invalid
// origin still answers kInvalidArgs, so the origin is checked before the state.
TEST_F(FileStreamTest, StateRulesAnswerTheirCodes) {
    QXIOFileStream stream;
    EXPECT_EQ(stream.open(), kNotInitialized);
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(stream.getLastError(), kInvalidState);
    EXPECT_EQ(stream.seek(0, QXIOSeekBegin), kInvalidState);
    EXPECT_EQ(stream.seek(0, static_cast<QXIOSeekOrigin>(0)), kInvalidArgs);
    // A null mode, a default spec or a null path are all refused with kInvalidArgs.
    EXPECT_EQ(stream.initialize(spec(path_), nullptr), kInvalidArgs);
    EXPECT_EQ(stream.initialize(QXFileSpec(), "rb"), kInvalidArgs);
    EXPECT_EQ(stream.initialize(static_cast<const char*>(nullptr), "rb"), kInvalidArgs);
    uint8_t b = 0;
    EXPECT_EQ(stream.read(&b, 1), 0u);

    ASSERT_EQ(stream.initialize(spec(path_), "rb"), 0);
    EXPECT_EQ(stream.open(), 0);
    // A second open answers kInvalidState, a null read buffer reads nothing, and close answers 0
    // even when already closed.
    EXPECT_EQ(stream.open(), kInvalidState);
    EXPECT_EQ(stream.read(nullptr, 4), 0u);
    EXPECT_EQ(stream.close(), 0);
    EXPECT_EQ(stream.close(), 0);

    // An empty path is accepted; opening it fails.
    EXPECT_EQ(stream.initialize(QXFileSpec("", QXFileSpec::kEncodingUtf8), "rb"), 0);
    EXPECT_EQ(stream.open(), 1);
}

// From position 10: -1 from the start and -11 from the current position both land before 0, while
// INT64_MAX and INT64_MIN would overflow; each answers 1 and the position stays 10.
TEST_F(FileStreamTest, NegativeAndOverflowingSeeksFailAndKeepThePosition) {
    QXIOFileStream stream;
    ASSERT_EQ(stream.initialize(spec(path_), "rb"), 0);
    ASSERT_EQ(stream.open(), 0);
    ASSERT_EQ(stream.seek(10, QXIOSeekBegin), 0);
    EXPECT_EQ(stream.seek(-1, QXIOSeekBegin), 1);
    EXPECT_EQ(stream.seek(-11, QXIOSeekCurrent), 1);
    EXPECT_EQ(stream.seek(INT64_MAX, QXIOSeekCurrent), 1);
    EXPECT_EQ(stream.seek(INT64_MIN, QXIOSeekEnd), 1);
    EXPECT_EQ(stream.tell(), 10);
}

// "w+b" creates the file for reading and writing; after writing 8 bytes, stepping back 4 and
// reading returns bytes 5 to 8.
TEST_F(FileStreamTest, WritesThenReadsBackAcrossTheReadWriteSwitch) {
    const auto scratch = dir_ / "rw.bin";
    QXIOFileStream stream;
    ASSERT_EQ(stream.initialize(spec(scratch), "w+b"), 0);
    ASSERT_EQ(stream.open(), 0);
    const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(stream.write(first, 8), 8u);
    ASSERT_EQ(stream.seek(-4, QXIOSeekCurrent), 0);
    uint8_t back[4] = {};
    ASSERT_EQ(stream.read(back, 4), 4u);
    EXPECT_EQ(std::memcmp(back, first + 4, 4), 0);

    // Read then write with no seek between them: the stream adds the needed
    // zero seek itself.
    ASSERT_EQ(stream.seek(0, QXIOSeekBegin), 0);
    ASSERT_EQ(stream.read(back, 2), 2u);
    const uint8_t patch[2] = {0xAA, 0xBB};
    // After reading 2 bytes, the patch lands at offsets 2 and 3, and the next read starts at
    // offset 4, so it sees 5.
    ASSERT_EQ(stream.write(patch, 2), 2u);
    ASSERT_EQ(stream.read(back, 2), 2u);
    EXPECT_EQ(back[0], 5);
    ASSERT_EQ(stream.close(), 0);

    // A separate read-only stream confirms the patched bytes reached the file.
    std::unique_ptr<QXIOFileStream> check(openFileStream(spec(scratch), "rb"));
    ASSERT_NE(check, nullptr);
    uint8_t all[8] = {};
    ASSERT_EQ(check->read(all, 8), 8u);
    const uint8_t expected[8] = {1, 2, 0xAA, 0xBB, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(all, expected, 8), 0);
}

// duplicate gives a closed copy that opens at 0 and leaves the original's position at 500;
// duplicateStreamAtPosition gives an open copy already at 500.
TEST_F(FileStreamTest, DuplicateIsClosedAndIndependent) {
    std::unique_ptr<QXIOFileStream> stream(openFileStream(spec(path_), "rb"));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->seek(500, QXIOSeekBegin), 0);
    std::unique_ptr<QXIOStreamInf> copy(stream->duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    ASSERT_EQ(copy->open(), 0);
    EXPECT_EQ(copy->tell(), 0);
    uint8_t b = 0;
    ASSERT_EQ(copy->read(&b, 1), 1u);
    EXPECT_EQ(b, bytes_[0]);
    EXPECT_EQ(stream->tell(), 500);

    std::unique_ptr<QXIOStreamInf> atPosition(duplicateStreamAtPosition(stream.get()));
    ASSERT_NE(atPosition, nullptr);
    EXPECT_TRUE(atPosition->isOpen());
    EXPECT_EQ(atPosition->tell(), 500);
}

TEST_F(FileStreamTest, NonAsciiFileNameOpens) {
    const std::string name = "d\xC3\xA9j\xC3\xA0_\xD0\xBE\xD0\xB1\xD1\x80\xD0\xB0\xD0\xB7_\xE7\x94\xBB\xE5\x83\x8F.bin";
    // u8path reads the name as UTF-8, so the file on disk and the UTF-8 spec name the same path.
    const auto path = dir_ / std::filesystem::u8path(name);
    writeFile(path, bytes_);
    std::unique_ptr<QXIOFileStream> stream(openFileStream(spec(path), "rb"));
    ASSERT_NE(stream, nullptr);
    uint8_t buf[10] = {};
    ASSERT_EQ(stream->read(buf, 10), 10u);
    EXPECT_EQ(std::memcmp(buf, bytes_.data(), 10), 0);
    EXPECT_EQ(getStreamSize(stream.get()), 1000);
}

// openFileStream answers null for a missing file or a null mode; closeAndDeleteStream nulls the
// caller's pointer, and a second call on null answers 0.
TEST_F(FileStreamTest, OpenFileStreamAndCloseAndDeleteStream) {
    EXPECT_EQ(openFileStream(spec(dir_ / "missing.bin"), "rb"), nullptr);
    EXPECT_EQ(openFileStream(spec(path_), nullptr), nullptr);
    QXIOStreamInf* stream = openFileStream(spec(path_), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(closeAndDeleteStream(stream), 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(closeAndDeleteStream(stream), 0);
}

TEST(FileStreamUri, AbsolutePathsGetTheFileSchemeAndForwardSlashes) {
    struct Case { const char* path; const char* uri; };
    const Case cases[] = {
        {"C:\\data\\img.qx", "file://C:/data/img.qx"},
        {"\\\\server\\share\\img.qx", "file:////server/share/img.qx"},
        {"dir\\sub\\img.qx", "dir/sub/img.qx"},
        {"relative.qx", "relative.qx"},
    };
    for (const Case& c : cases) {
        QXIOFileStream stream;
        ASSERT_EQ(stream.initialize(QXFileSpec(c.path, QXFileSpec::kEncodingUtf8), "rb"), 0);
        EXPECT_STREQ(stream.getURI(), c.uri) << c.path;
    }
    // The conversion works in place and accepts null.
    char text[] = "a\\b\\c";
    convertBackslashesToSlashes(text);
    EXPECT_STREQ(text, "a/b/c");
    convertBackslashesToSlashes(nullptr);
}

// -------------------------------------------------------------- memory stream

TEST(DynamicMemStream, GrowsByTheFactorOrToWhatIsNeeded) {
    // A fresh stream holds 100 bytes in 4096; 5000 needs more than 4096 and fits in the grown
    // 6553; 20000 is more than one growth step gives, so the capacity is exactly what is needed.
    struct Case { uint32_t write; uint32_t capacity; };
    const Case cases[] = {{100, 4096}, {5000, 6553}, {20000, 20000}};
    for (const Case& c : cases) {
        std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
        ASSERT_NE(stream, nullptr);
        const auto bytes = pattern(c.write);
        ASSERT_EQ(stream->write(bytes.data(), c.write), c.write);
        EXPECT_EQ(stream->capacity(), c.capacity);
        EXPECT_EQ(stream->length(), c.write);
        EXPECT_EQ(std::memcmp(stream->data(), bytes.data(), c.write), 0);
    }
}

// Seeking to 20 past 10 bytes of data and writing 5 leaves a length of 25, with offsets 10 to 19
// zero-filled and the position at 25.
TEST(DynamicMemStream, WritingBeyondTheDataZeroFillsTheGap) {
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    const auto bytes = pattern(10);
    ASSERT_EQ(stream->write(bytes.data(), 10), 10u);
    ASSERT_EQ(stream->seek(20, QXIOSeekBegin), 0);
    ASSERT_EQ(stream->write(bytes.data(), 5), 5u);
    EXPECT_EQ(stream->length(), 25u);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(stream->data()[i], 0) << i;
    EXPECT_EQ(getStreamSize(stream.get()), 25);
    EXPECT_EQ(stream->tell(), 25);
}

// A short read returns what is left and sets the end flag; further reads return 0 without moving
// the position, and a seek clears the flag.
TEST(DynamicMemStream, ShortReadSetsTheEndAndKeepsThePosition) {
    auto stream = memStreamWith(pattern(4));
    uint8_t buf[10] = {};
    EXPECT_EQ(stream->read(buf, 10), 4u);
    EXPECT_TRUE(stream->isEOF());
    EXPECT_EQ(stream->read(buf, 10), 0u);
    EXPECT_EQ(stream->tell(), 4);
    EXPECT_EQ(stream->seek(0, QXIOSeekBegin), 0);
    EXPECT_FALSE(stream->isEOF());
}

// Closing keeps the data, while tell answers 4294967295 and reads and writes move nothing;
// reopening starts at 0 over the same bytes.
TEST(DynamicMemStream, DataSurvivesCloseAndReopen) {
    auto stream = memStreamWith(pattern(64));
    ASSERT_EQ(stream->seek(30, QXIOSeekBegin), 0);
    ASSERT_EQ(stream->close(), 0);
    EXPECT_EQ(stream->tell(), 4294967295LL);
    uint8_t b = 0;
    EXPECT_EQ(stream->read(&b, 1), 0u);
    EXPECT_EQ(stream->write(&b, 1), 0u);
    ASSERT_EQ(stream->open(), 0);
    EXPECT_EQ(stream->tell(), 0);
    ASSERT_EQ(stream->read(&b, 1), 1u);
    EXPECT_EQ(b, patternByte(0));
    EXPECT_STREQ(stream->getURI(), "qx_dynamicmemstream:");
}

// From 40 with 100 bytes: 2^31 from the start is beyond the int32 range, -41 from the current
// position and -101 from the end land at -1, and INT32_MAX from 40 passes INT32_MAX; all answer
// kInvalidArgs, while origins 5 and 0 answer 1, and each leaves the position at 40.
TEST(DynamicMemStream, SeeksOutsideTheAddressableRangeAreRefused) {
    auto stream = memStreamWith(pattern(100));
    ASSERT_EQ(stream->seek(40, QXIOSeekBegin), 0);
    struct Case { int64_t offset; int32_t origin; QXStatusCode status; };
    const Case cases[] = {
        {int64_t{1} << 31, QXIOSeekBegin, kInvalidArgs},
        {INT64_MIN, QXIOSeekCurrent, kInvalidArgs},
        {INT64_MAX, QXIOSeekEnd, kInvalidArgs},
        {-1, QXIOSeekBegin, kInvalidArgs},
        {-41, QXIOSeekCurrent, kInvalidArgs},
        {-101, QXIOSeekEnd, kInvalidArgs},
        {INT32_MAX, QXIOSeekCurrent, kInvalidArgs},
        {0, 5, 1},
        {0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream->seek(c.offset, static_cast<QXIOSeekOrigin>(c.origin)), c.status)
            << c.offset << " from " << c.origin;
        EXPECT_EQ(stream->tell(), 40);
    }
    // -10 from the end of 100 gives 90, then +5 gives 95.
    EXPECT_EQ(stream->seek(-10, QXIOSeekEnd), 0);
    EXPECT_EQ(stream->tell(), 90);
    EXPECT_EQ(stream->seek(5, QXIOSeekCurrent), 0);
    EXPECT_EQ(stream->tell(), 95);
    // Beyond the data is allowed; a read there finds the end.
    EXPECT_EQ(stream->seek(500, QXIOSeekBegin), 0);
    uint8_t b = 0;
    EXPECT_EQ(stream->read(&b, 1), 0u);
    EXPECT_TRUE(stream->isEOF());
}

// Seeking to INT32_MAX is allowed, but a one-byte write there would end past the limit; it fails
// with kNoMemory and leaves length 16 and capacity 4096 unchanged.
TEST(DynamicMemStream, WriteThatWouldPassTheSizeLimitFailsWithoutAllocating) {
    auto stream = memStreamWith(pattern(16));
    ASSERT_EQ(stream->seek(INT32_MAX, QXIOSeekBegin), 0);
    uint8_t b = 1;
    EXPECT_EQ(stream->write(&b, 1), 0u);
    EXPECT_EQ(stream->getLastError(), kNoMemory);
    EXPECT_EQ(stream->length(), 16u);
    EXPECT_EQ(stream->capacity(), 4096u);
}

// Factors 1.0 and 2.01 are refused and 2.0 accepted; null allocator callbacks are refused, and
// initialize after open answers kInvalidState.
TEST(DynamicMemStream, InitializeChecksFactorAndState) {
    QXIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(16, 1.0f), kInvalidArgs);
    EXPECT_EQ(stream.initialize(16, 2.01f), kInvalidArgs);
    EXPECT_EQ(stream.initialize(16, 2.0f), 0);
    EXPECT_EQ(stream.initializeWithAllocator(16, nullptr, nullptr, nullptr, 1.5f), kInvalidArgs);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.initialize(16, 1.5f), kInvalidState);
    EXPECT_EQ(stream.read(nullptr, 3), 0u);
    EXPECT_EQ(stream.write(nullptr, 3), 0u);
    EXPECT_EQ(stream.length(), 0u);
}

// An allocator that can be told to fail, counting what it hands out.
struct TestAllocator {
    static inline bool fail = false;
    static inline int live = 0;
    static void* allocate(size_t n) {
        if (fail) return nullptr;
        ++live;
        // Zero is raised to one byte so an empty request is never mistaken for a failure.
        return std::malloc(n == 0 ? 1 : n);
    }
    static void release(void* p) {
        if (p != nullptr) --live;
        std::free(p);
    }
    static void* reallocate(void* p, size_t n) {
        if (fail) return nullptr;
        // realloc with null is a fresh block, so only that case adds to live.
        if (p == nullptr) ++live;
        return std::realloc(p, n);
    }
};

// A failing allocate makes initialize answer kNoMemory; afterwards 8 bytes fill the capacity
// exactly, so the next write must grow, and the failing reallocate leaves length, capacity and
// data as they were.
TEST(DynamicMemStream, AllocationFailuresLeaveTheDataIntact) {
    TestAllocator::fail = false;
    TestAllocator::live = 0;
    {
        QXIODynamicMemStream stream;
        TestAllocator::fail = true;
        EXPECT_EQ(stream.initializeWithAllocator(8, &TestAllocator::allocate, &TestAllocator::release,
                                                 &TestAllocator::reallocate, 1.5f),
                  kNoMemory);
        TestAllocator::fail = false;
        ASSERT_EQ(stream.initializeWithAllocator(8, &TestAllocator::allocate, &TestAllocator::release,
                                                 &TestAllocator::reallocate, 1.5f),
                  0);
        ASSERT_EQ(stream.open(), 0);
        const auto bytes = pattern(8);
        ASSERT_EQ(stream.write(bytes.data(), 8), 8u);
        TestAllocator::fail = true;
        EXPECT_EQ(stream.write(bytes.data(), 1), 0u);
        EXPECT_EQ(stream.getLastError(), kNoMemory);
        EXPECT_EQ(stream.length(), 8u);
        EXPECT_EQ(stream.capacity(), 8u);
        EXPECT_EQ(std::memcmp(stream.data(), bytes.data(), 8), 0);
        // duplicate needs a new block, so with allocations failing it answers null.
        EXPECT_EQ(stream.duplicate(), nullptr);
        TestAllocator::fail = false;
    }
    // live back at 0 after the stream is destroyed shows every block it took was released.
    EXPECT_EQ(TestAllocator::live, 0);
}

// Without reallocate, growth goes through allocate, copy and release; 100 writes of 3 bytes grow a
// 4-byte buffer many times, and live staying at 1 shows each old block was released.
TEST(DynamicMemStream, GrowsWithoutAReallocateCallback) {
    TestAllocator::fail = false;
    TestAllocator::live = 0;
    {
        QXIODynamicMemStream stream;
        ASSERT_EQ(stream.initializeWithAllocator(4, &TestAllocator::allocate, &TestAllocator::release, nullptr,
                                                 2.0f),
                  0);
        ASSERT_EQ(stream.open(), 0);
        const auto bytes = pattern(300);
        for (uint32_t i = 0; i < 300; i += 3) ASSERT_EQ(stream.write(&bytes[i], 3), 3u);
        EXPECT_EQ(stream.length(), 300u);
        EXPECT_EQ(std::memcmp(stream.data(), bytes.data(), 300), 0);
        EXPECT_EQ(TestAllocator::live, 1);
    }
    EXPECT_EQ(TestAllocator::live, 0);
}

// The copy owns its bytes: zeroing its first 10 leaves the original's first byte, and the copy's
// byte 10 still holds the pattern.
TEST(DynamicMemStream, DuplicateHasItsOwnCopyOfTheData) {
    auto stream = memStreamWith(pattern(50));
    std::unique_ptr<QXIOStreamInf> copy(stream->duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    ASSERT_EQ(copy->open(), 0);
    const uint8_t zeros[10] = {};
    ASSERT_EQ(copy->write(zeros, 10), 10u);
    EXPECT_EQ(stream->data()[0], patternByte(0));
    ASSERT_EQ(copy->seek(0, QXIOSeekBegin), 0);
    uint8_t buf[50] = {};
    EXPECT_EQ(copy->read(buf, 50), 50u);
    EXPECT_EQ(buf[10], patternByte(10));
}

// -------------------------------------------------------------- window stream

class SubStreamTest : public ::testing::Test {
protected:
    // The parent holds 1000 pattern bytes and is closed, so opening a window has to bring it into
    // use; its position after the window opens shows where the window put it.
    void SetUp() override {
        bytes_ = pattern(1000);
        inner_ = memStreamWith(bytes_);
        ASSERT_EQ(inner_->close(), 0);
    }
    std::vector<uint8_t> bytes_;
    std::unique_ptr<QXIODynamicMemStream> inner_;
};

// The window covers parent offsets 100 up to but not including 200; a 150-byte read stops at 100
// bytes, leaving the next byte of the buffer at 0xEE.
TEST_F(SubStreamTest, WindowShowsOnlyItsBytes) {
    QXIOSubStream window;
    ASSERT_EQ(window.initialize(inner_.get(), 100, 200, false), 0);
    ASSERT_EQ(window.open(), 0);
    EXPECT_EQ(inner_->tell(), 100);
    EXPECT_EQ(window.tell(), 0);
    std::vector<uint8_t> buf(150, 0xEE);
    EXPECT_EQ(window.read(buf.data(), 150), 100u);
    EXPECT_TRUE(window.isEOF());
    EXPECT_EQ(std::memcmp(buf.data(), &bytes_[100], 100), 0);
    EXPECT_EQ(buf[100], 0xEE);
    EXPECT_EQ(window.read(buf.data(), 1), 0u);
    EXPECT_EQ(getStreamSize(&window), 100);
    EXPECT_STREQ(window.getURI(), "qx_substream:");
}

// Starting at 30: 100 from the start is the end itself and allowed, 101 is not; -10 from the end
// gives 90; -91 from 90 is before the start; -40 gives 50; overflows and origin 7 are refused, and
// every refusal keeps the position.
TEST_F(SubStreamTest, SeeksStayInsideTheWindow) {
    QXIOSubStream window;
    ASSERT_EQ(window.initialize(inner_.get(), 100, 200, false), 0);
    ASSERT_EQ(window.open(), 0);
    ASSERT_EQ(window.seek(30, QXIOSeekBegin), 0);
    struct Case { int64_t offset; QXIOSeekOrigin origin; QXStatusCode status; int64_t position; };
    const Case cases[] = {
        {100, QXIOSeekBegin, 0, 100},
        {101, QXIOSeekBegin, kInvalidArgs, 100},
        {-1, QXIOSeekBegin, kInvalidArgs, 100},
        {-10, QXIOSeekEnd, 0, 90},
        {1, QXIOSeekEnd, kInvalidArgs, 90},
        {-91, QXIOSeekCurrent, kInvalidArgs, 90},
        {-40, QXIOSeekCurrent, 0, 50},
        {INT64_MAX, QXIOSeekBegin, kInvalidArgs, 50},
        {INT64_MAX, QXIOSeekCurrent, kInvalidArgs, 50},
        {INT64_MIN, QXIOSeekEnd, kInvalidArgs, 50},
        {0, static_cast<QXIOSeekOrigin>(7), 1, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window.seek(c.offset, c.origin), c.status) << c.offset << " from " << c.origin;
        EXPECT_EQ(window.tell(), c.position);
    }
    uint8_t b = 0;
    ASSERT_EQ(window.read(&b, 1), 1u);
    // Window position 50 is parent offset 150.
    EXPECT_EQ(b, bytes_[150]);
}

// From window position 95, only 5 of 20 bytes fit, landing at parent offsets 195 to 199; parent
// offset 200 keeps its pattern byte.
TEST_F(SubStreamTest, WritesAreCutAtTheWindowEnd) {
    QXIOSubStream window;
    ASSERT_EQ(window.initialize(inner_.get(), 100, 200, false), 0);
    ASSERT_EQ(window.open(), 0);
    ASSERT_EQ(window.seek(95, QXIOSeekBegin), 0);
    const std::vector<uint8_t> ones(20, 1);
    EXPECT_EQ(window.write(ones.data(), 20), 5u);
    EXPECT_EQ(inner_->data()[199], 1);
    EXPECT_EQ(inner_->data()[200], bytes_[200]);
    EXPECT_EQ(window.write(ones.data(), 1), 0u);
}

// Moving the parent to 50 behind the window's back puts the window at a negative position (50 -
// 100); reads and writes then move nothing and parent offset 50 stays untouched.
TEST_F(SubStreamTest, NeverReadsBeforeTheStartWhenTheInnerStreamMoved) {
    QXIOSubStream window;
    ASSERT_EQ(window.initialize(inner_.get(), 100, 200, false), 0);
    ASSERT_EQ(window.open(), 0);
    ASSERT_EQ(inner_->seek(50, QXIOSeekBegin), 0);
    uint8_t buf[10];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(window.read(buf, 10), 0u);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_LT(window.tell(), 0);
    EXPECT_EQ(window.write(buf, 10), 0u);
    EXPECT_EQ(inner_->data()[50], bytes_[50]);
}

// A window from 900 to 1100 over a 1000-byte parent reads only the 100 bytes that exist and then
// reports the end.
TEST_F(SubStreamTest, WindowReachingPastItsParentReadsShortAtTheParentsEnd) {
    QXIOSubStream window;
    ASSERT_EQ(window.initialize(inner_.get(), 900, 1100, false), 0);
    ASSERT_EQ(window.open(), 0);
    std::vector<uint8_t> buf(200);
    EXPECT_EQ(window.read(buf.data(), 200), 100u);
    EXPECT_TRUE(window.isEOF());
    EXPECT_EQ(std::memcmp(buf.data(), &bytes_[900], 100), 0);
    // A window starting beyond its parent opens but yields nothing.
    std::unique_ptr<QXIOStreamInf> other(inner_->duplicate());
    QXIOSubStream beyond;
    ASSERT_EQ(beyond.initialize(other.get(), 2000, 2100, false), 0);
    ASSERT_EQ(beyond.open(), 0);
    EXPECT_EQ(beyond.read(buf.data(), 10), 0u);
    EXPECT_TRUE(beyond.isEOF());
}

// A null parent, a negative start and an end before the start are refused; after refusals the
// window stays unopened, open answers kNotInitialized and duplicate gives null.
TEST_F(SubStreamTest, InitializeRefusesBadWindowsAndChangesNothing) {
    QXIOSubStream window;
    EXPECT_EQ(window.initialize(nullptr, 0, 10, false), kInvalidArgs);
    EXPECT_EQ(window.initialize(inner_.get(), -1, 10, false), kInvalidArgs);
    // The caller keeps the stream it offered when the window is refused,
    // even with the owning flag (the fixture deletes it: a double delete
    // would show under the sanitizer).
    EXPECT_EQ(window.initialize(inner_.get(), 20, 10, true), 1);
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(window.open(), kNotInitialized);
    uint8_t b = 0;
    EXPECT_EQ(window.read(&b, 1), 0u);
    EXPECT_EQ(window.duplicate(), nullptr);

    // A window whose start equals its end opens but reads nothing and reports the end.
    ASSERT_EQ(window.initialize(inner_.get(), 10, 10, false), 0);
    ASSERT_EQ(window.open(), 0);
    EXPECT_EQ(window.read(&b, 1), 0u);
    EXPECT_TRUE(window.isEOF());
}

TEST_F(SubStreamTest, DuplicateHasItsOwnPositionAndParent) {
    // Made on the heap so it can be deleted while its duplicate is still in use.
    auto* window = new QXIOSubStream();
    ASSERT_EQ(window->initialize(inner_.get(), 100, 200, false), 0);
    ASSERT_EQ(window->open(), 0);
    ASSERT_EQ(window->seek(50, QXIOSeekBegin), 0);

    // The duplicate is closed and opens at the window start: the copy reads parent 100 to 109
    // while the window, at 50, reads parent 150 to 159, and each keeps its own position.
    std::unique_ptr<QXIOStreamInf> copy(window->duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    ASSERT_EQ(copy->open(), 0);
    EXPECT_EQ(copy->tell(), 0);
    uint8_t a[10] = {};
    uint8_t b[10] = {};
    ASSERT_EQ(copy->read(a, 10), 10u);
    ASSERT_EQ(window->read(b, 10), 10u);
    EXPECT_EQ(std::memcmp(a, &bytes_[100], 10), 0);
    EXPECT_EQ(std::memcmp(b, &bytes_[150], 10), 0);
    EXPECT_EQ(window->tell(), 60);
    EXPECT_EQ(copy->tell(), 10);
    // Closing or deleting the copy leaves the original open.
    ASSERT_EQ(copy->close(), 0);
    EXPECT_TRUE(window->isOpen());
    copy.reset();
    EXPECT_EQ(window->read(b, 10), 10u);
    EXPECT_EQ(std::memcmp(b, &bytes_[160], 10), 0);

    // A duplicate of a duplicate outlives the window it came from.
    std::unique_ptr<QXIOStreamInf> second(window->duplicate());
    // With the window deleted, the second duplicate still reaches the parent: -1 from its end is
    // parent offset 199, so a 10-byte read returns 1 byte.
    delete window;
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->open(), 0);
    ASSERT_EQ(second->seek(-1, QXIOSeekEnd), 0);
    ASSERT_EQ(second->read(a, 10), 1u);
    EXPECT_EQ(a[0], bytes_[199]);
}

// The window owns the file stream, so destroying the window at the end of the block releases the
// file too.
TEST(SubStreamOverFile, OwnedFileWindowReadsAndDuplicates) {
    const auto dir = qxtest::makeScratchDir("streams");
    const auto bytes = pattern(4096);
    writeFile(dir / "w.bin", bytes);
    {
        QXIOStreamInf* file = openFileStream(QXFileSpec((dir / "w.bin").string().c_str(), 1), "rb");
        ASSERT_NE(file, nullptr);
        QXIOSubStream window;
        ASSERT_EQ(window.initialize(file, 1000, 3000, true), 0);
        ASSERT_EQ(window.open(), 0);
        std::unique_ptr<QXIOStreamInf> copy(duplicateStreamAtPosition(&window));
        ASSERT_NE(copy, nullptr);
        // -16 from the end is window position 1984, file offset 2984; a 64-byte read returns the
        // 16 bytes left, while the copy, duplicated at 0, still reads from file offset 1000.
        ASSERT_EQ(window.seek(-16, QXIOSeekEnd), 0);
        std::vector<uint8_t> buf(64);
        EXPECT_EQ(window.read(buf.data(), 64), 16u);
        EXPECT_EQ(std::memcmp(buf.data(), &bytes[2984], 16), 0);
        EXPECT_EQ(copy->tell(), 0);
        EXPECT_EQ(copy->read(buf.data(), 64), 64u);
        EXPECT_EQ(std::memcmp(buf.data(), &bytes[1000], 64), 0);
    }
    std::filesystem::remove_all(dir);
}

// The window lets its inner stream go when it is replaced and when the window
// itself goes, whatever the inner stream's close throws.
TEST(SubStreamOverThrowingStream, ReleasingTheInnerStreamSurvivesAThrowingClose) {
    using qxtest::CloseThrowingStream;
    using qxtest::Thrown;
    // For each kind of throw and each ownership: initializing with a second stream releases the
    // first, deleting it only when owned, and destroying the window releases the second; borrowed
    // streams are deleted by the test.
    for (Thrown kind : {Thrown::Status, Thrown::Allocation, Thrown::Other}) {
        for (bool owns : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << (owns ? ", owned" : ", borrowed"));
            bool firstDeleted = false, secondDeleted = false;
            auto* first = new CloseThrowingStream(kind, &firstDeleted);
            auto* second = new CloseThrowingStream(kind, &secondDeleted);
            {
                QXIOSubStream window;
                ASSERT_EQ(window.initialize(first, 0, 10, owns), 0);
                ASSERT_EQ(window.initialize(second, 0, 10, owns), 0);
                EXPECT_EQ(firstDeleted, owns);
            }
            EXPECT_EQ(secondDeleted, owns);
            if (!owns) {
                delete first;
                delete second;
            }
        }
    }
}

// ---------------------------------------------------------------- null stream

TEST(NullStream, CountsWithoutData) {
    // Before open, write moves nothing and seek answers 1; once open, reads and writes only count
    // bytes, so a null read buffer is accepted and the position reaches 10.
    QXIONullStream stream;
    uint8_t buf[7] = {};
    EXPECT_EQ(stream.write(buf, 7), 0u);
    EXPECT_EQ(stream.seek(0, QXIOSeekBegin), 1);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.write(buf, 7), 7u);
    EXPECT_EQ(stream.read(nullptr, 3), 3u);
    EXPECT_EQ(stream.tell(), 10);
    // There is no end to seek from; -4 from 10 gives 6, while a negative start or -7 from 6 is
    // refused.
    EXPECT_EQ(stream.seek(0, QXIOSeekEnd), 1);
    EXPECT_EQ(stream.seek(-4, QXIOSeekCurrent), 0);
    EXPECT_EQ(stream.tell(), 6);
    EXPECT_EQ(stream.seek(-1, QXIOSeekBegin), kInvalidArgs);
    EXPECT_EQ(stream.seek(-7, QXIOSeekCurrent), kInvalidArgs);
    // At INT64_MAX, one more byte would overflow, so seeking +1 is refused and a 1-byte write
    // moves nothing; the position survives close.
    EXPECT_EQ(stream.seek(INT64_MAX, QXIOSeekBegin), 0);
    EXPECT_EQ(stream.seek(1, QXIOSeekCurrent), kInvalidArgs);
    EXPECT_EQ(stream.write(buf, 1), 0u);
    EXPECT_EQ(stream.tell(), INT64_MAX);
    ASSERT_EQ(stream.close(), 0);
    EXPECT_EQ(stream.tell(), INT64_MAX);
    EXPECT_FALSE(stream.isEOF());
    EXPECT_EQ(stream.getLastError(), 0);
    EXPECT_STREQ(stream.getURI(), "null://null");
    // The duplicate is closed and starts at 0, not at the original's position.
    std::unique_ptr<QXIOStreamInf> copy(stream.duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    EXPECT_EQ(copy->tell(), 0);
}

// Eight threads each record the address they get; a set of size one, matching the main thread's,
// shows a single shared object.
TEST(NullStream, SharedInstanceIsOneObjectForEveryThread) {
    std::vector<QXIONullStream*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &getSharedNullStream(); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<QXIONullStream*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], &getSharedNullStream());
}

// ----------------------------------------------------------------- utilities

// A stream that serves a fixed number of bytes, then fails a read (not at
// the end) or reports a write error, to exercise the copy helpers.
class ScriptedStream : public QXIOStreamInf {
public:
    // Bytes served before reads come up short.
    uint32_t readLimit = UINT32_MAX;   // bytes served before reads fail
    // Code reported on a short read.
    int32_t readError = 5;
    // Code reported on a short write.
    int32_t writeError = EAGAIN;
    int32_t lastError = 0;
    // Each of these halves one write before later writes go through whole.
    int partialWrites = 0;             // writes that move only half
    // Each of these refuses one write completely; they are used up before partial writes.
    int stuckWrites = 0;               // writes that move nothing
    std::vector<uint8_t> written;
    uint32_t served = 0;

    bool isEOF() override { return false; }
    bool isOpen() override { return true; }
    QXStatusCode open() override { return 0; }
    QXStatusCode close() override { return 0; }
    uint32_t read(void* buffer, uint32_t count) override {
        // served never exceeds readLimit, so the subtraction cannot wrap; every byte served is
        // 0x5A.
        const uint32_t n = std::min(count, readLimit - served);
        std::memset(buffer, 0x5A, n);
        served += n;
        // A full transfer resets the last error to 0, so only the call that came up short reports
        // a code.
        lastError = n < count ? readError : 0;
        return n;
    }
    uint32_t write(const void* buffer, uint32_t count) override {
        uint32_t n = count;
        if (stuckWrites > 0) { --stuckWrites; n = 0; }
        else if (partialWrites > 0) { --partialWrites; n = count / 2; }
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Only the bytes accepted are kept, so written shows exactly what reached the target.
        written.insert(written.end(), p, p + n);
        lastError = n < count ? writeError : 0;
        return n;
    }
    QXStatusCode seek(int64_t, QXIOSeekOrigin) override { return 1; }
    int64_t tell() override { return served; }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return lastError; }
    const char* getURI() override { return "scripted:"; }
};

// copyStream copies from the source's current position to its end, here 199000 bytes; null target
// or source answers kInvalidArgs.
TEST(StreamUtils, CopyStreamCopiesEverythingAcrossBlocks) {
    const auto bytes = pattern(200000);
    auto source = memStreamWith(bytes);
    ASSERT_EQ(source->seek(1000, QXIOSeekBegin), 0);
    std::unique_ptr<QXIODynamicMemStream> target(createDynamicMemStream());
    ASSERT_EQ(copyStream(target.get(), source.get()), 0);
    ASSERT_EQ(target->length(), 199000u);
    EXPECT_EQ(std::memcmp(target->data(), &bytes[1000], 199000), 0);
    EXPECT_EQ(copyStream(nullptr, source.get()), kInvalidArgs);
    EXPECT_EQ(copyStream(target.get(), nullptr), kInvalidArgs);
}

TEST(StreamUtils, CopyStreamBytesStopsAtTheCountOrTheEnd) {
    const auto bytes = pattern(150000);
    struct Case { uint64_t count; uint32_t copied; };
    // A count of 0 copies nothing and succeeds; a count past the source's end copies what exists,
    // 150000 bytes, and still answers 0.
    const Case cases[] = {{0, 0}, {70000, 70000}, {150000, 150000}, {1u << 20, 150000}};
    for (const Case& c : cases) {
        auto source = memStreamWith(bytes);
        std::unique_ptr<QXIODynamicMemStream> target(createDynamicMemStream());
        EXPECT_EQ(copyStreamBytes(target.get(), source.get(), c.count), 0) << c.count;
        ASSERT_EQ(target->length(), c.copied);
        EXPECT_EQ(std::memcmp(target->data(), bytes.data(), c.copied), 0);
    }
    EXPECT_EQ(copyStreamBytes(nullptr, nullptr, 1), kInvalidArgs);
}

TEST(StreamUtils, CopyStreamBytesReportsReadAndWriteFailures) {
    {
        // The first read comes up short with code 0; the copy answers 1 and writes nothing, not
        // even the 100 bytes that were read.
        ScriptedStream source;
        source.readLimit = 100;
        source.readError = 0;  // an error without a code is still a failure
        std::unique_ptr<QXIODynamicMemStream> target(createDynamicMemStream());
        EXPECT_EQ(copyStreamBytes(target.get(), &source, 1000), 1);
        EXPECT_EQ(target->length(), 0u);
    }
    {
        // The first 65536-byte block is read and written whole, the next read comes up short, and
        // its code 5 is returned with only that first block in the target.
        ScriptedStream source;
        source.readLimit = 70000;  // one full block, then a failing read
        std::unique_ptr<QXIODynamicMemStream> target(createDynamicMemStream());
        EXPECT_EQ(copyStreamBytes(target.get(), &source, 200000), 5);
        EXPECT_EQ(target->length(), 65536u);
    }
    {
        auto source = memStreamWith(pattern(1000));
        ScriptedStream target;
        // Three halved writes with EAGAIN are retried until every byte is written exactly once.
        target.partialWrites = 3;
        EXPECT_EQ(copyStreamBytes(&target, source.get(), 1000), 0);
        EXPECT_EQ(target.written, pattern(1000));
    }
    {
        auto source = memStreamWith(pattern(1000));
        ScriptedStream target;
        // A write that never moves any byte ends the copy with EAGAIN instead of retrying forever.
        target.stuckWrites = 1 << 30;  // never makes progress: must not hang
        EXPECT_EQ(copyStreamBytes(&target, source.get(), 1000), EAGAIN);
    }
    {
        auto source = memStreamWith(pattern(1000));
        ScriptedStream target;
        // A short write reporting code 28 ends the copy with that code.
        target.partialWrites = 1;
        target.writeError = 28;
        EXPECT_EQ(copyStreamBytes(&target, source.get(), 1000), 28);
    }
}

// getStreamSize leaves the position at 123 and answers -1 for null or a closed file stream.
TEST(StreamUtils, SizeAndDuplicateAtPosition) {
    auto stream = memStreamWith(pattern(300));
    ASSERT_EQ(stream->seek(123, QXIOSeekBegin), 0);
    EXPECT_EQ(getStreamSize(stream.get()), 300);
    EXPECT_EQ(stream->tell(), 123);
    EXPECT_EQ(getStreamSize(nullptr), -1);
    QXIOFileStream closedFile;
    EXPECT_EQ(getStreamSize(&closedFile), -1);

    // From an open stream the copy is open at 123; from a closed memory stream it is a closed
    // copy, while null or a never-initialized file stream gives null.
    std::unique_ptr<QXIOStreamInf> copy(duplicateStreamAtPosition(stream.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isOpen());
    EXPECT_EQ(copy->tell(), 123);
    ASSERT_EQ(stream->close(), 0);
    std::unique_ptr<QXIOStreamInf> closedCopy(duplicateStreamAtPosition(stream.get()));
    ASSERT_NE(closedCopy, nullptr);
    EXPECT_FALSE(closedCopy->isOpen());
    EXPECT_EQ(duplicateStreamAtPosition(nullptr), nullptr);
    EXPECT_EQ(duplicateStreamAtPosition(&closedFile), nullptr);
}

// -------------------------------------------------------- big-endian adapter

TEST(BigEndianAdapter, ReadsMostSignificantByteFirst) {
    // 00 00 01 02 read most significant byte first is 0x102, that is 258; a 16-bit read with one
    // byte left fails.
    auto stream = memStreamWith({0x00, 0x00, 0x01, 0x02, 0xFF});
    QXIOBigEndianAdapter in(stream.get());
    uint32_t v = 0;
    ASSERT_TRUE(in.readUint32(v));
    EXPECT_EQ(v, 258u);
    uint16_t w = 0;
    EXPECT_FALSE(in.readUint16(w));  // one byte left
    int64_t position = 0;
    // The position is 5, not 4: the failed 16-bit read still used up the last byte.
    EXPECT_TRUE(in.tell(position));
    EXPECT_EQ(position, 5);
}

TEST(BigEndianAdapter, RoundTripsEveryWidthWithExactBytes) {
    std::unique_ptr<QXIODynamicMemStream> stream(createDynamicMemStream());
    QXIOBigEndianAdapter io(stream.get());
    // pi travels as its 64-bit pattern, so the round trip can be compared exactly.
    const double pi = 3.141592653589793;
    uint64_t piBits = 0;
    std::memcpy(&piBits, &pi, sizeof pi);
    ASSERT_TRUE(io.writeUint8(0xA5));
    ASSERT_TRUE(io.writeUint16(0x0102));
    ASSERT_TRUE(io.writeUint32(0x03040506));
    ASSERT_TRUE(io.writeUint64(0x0708090A0B0C0D0Eull));
    ASSERT_TRUE(io.writeUint64(piBits));
    ASSERT_TRUE(io.writeUint32(0xFFFFFFFFu));
    ASSERT_TRUE(io.writeBytes("xyz", 3));
    // 1 + 2 + 4 + 8 bytes: 0xA5, then 01 02, 03 to 06 and 07 to 0E, each most significant byte
    // first.
    const uint8_t expected[] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    ASSERT_GE(stream->length(), sizeof expected);
    EXPECT_EQ(std::memcmp(stream->data(), expected, sizeof expected), 0);

    ASSERT_TRUE(io.seek(0, QXIOSeekBegin));
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    uint64_t e = 0;
    uint32_t f = 0;
    char text[3] = {};
    ASSERT_TRUE(io.readUint8(a));
    ASSERT_TRUE(io.readUint16(b));
    ASSERT_TRUE(io.readUint32(c));
    ASSERT_TRUE(io.readUint64(d));
    ASSERT_TRUE(io.readUint64(e));
    ASSERT_TRUE(io.readUint32(f));
    ASSERT_TRUE(io.readBytes(text, 3));
    EXPECT_EQ(a, 0xA5);
    EXPECT_EQ(b, 0x0102);
    EXPECT_EQ(c, 0x03040506u);
    EXPECT_EQ(d, 0x0708090A0B0C0D0Eull);
    double back = 0;
    std::memcpy(&back, &e, sizeof back);
    EXPECT_EQ(back, pi);
    EXPECT_EQ(f, 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(text, "xyz", 3), 0);
    // After every value and the three text bytes the stream is at its end, so one more byte cannot
    // be read.
    EXPECT_FALSE(io.readUint8(a));
}

// An adapter over a null stream fails every call, and tell sets the position to -1; null buffers
// fail unless the count is 0, and a negative or invalid seek answers false.
TEST(BigEndianAdapter, BadArgumentsAnswerFalse) {
    QXIOBigEndianAdapter none(nullptr);
    uint32_t v = 0;
    int64_t position = 0;
    EXPECT_FALSE(none.readUint32(v));
    EXPECT_FALSE(none.writeUint32(v));
    EXPECT_FALSE(none.seek(0, QXIOSeekBegin));
    EXPECT_FALSE(none.tell(position));
    EXPECT_EQ(position, -1);
    auto stream = memStreamWith(pattern(8));
    QXIOBigEndianAdapter io(stream.get());
    EXPECT_FALSE(io.readBytes(nullptr, 4));
    EXPECT_FALSE(io.writeBytes(nullptr, 4));
    EXPECT_TRUE(io.readBytes(nullptr, 0));
    EXPECT_FALSE(io.seek(-1, QXIOSeekBegin));
    EXPECT_FALSE(io.seek(0, static_cast<QXIOSeekOrigin>(0)));
}

}  // namespace
