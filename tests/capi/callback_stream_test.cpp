// callback_stream_test.cpp - the callback stream and the exported qx_io*
// functions, driven as a client would: a recording fake shows which callback
// runs when and with what, including the read and seek that a caller's stream
// must serve before its open is called; a second set of callbacks runs over a
// real temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOStreamInf.h"
#include "framework/QXIOSubStream.h"
#include "qxi/qxic.h"
#include "support/TestPaths.h"

namespace {

// The user data of the fake: a memory block, its own open/position state and
// a log of every callback with its arguments.
struct FakeSource {
    std::vector<uint8_t> data;
    int64_t position = 0;
    bool open = false;
    int isOpenAnswer = -1;  // >= 0 overrides the isOpen answer
    int isEOFAnswer = -1;   // >= 0 overrides the isEOF answer
    bool eof = false;
    uint32_t readOverclaim = 0;  // added to every read's answer
    std::vector<std::string>* log = nullptr;
    std::string name = "a";
    std::vector<std::unique_ptr<FakeSource>> copies;

    void record(const std::string& what) { log->push_back(name + ":" + what); }
};

FakeSource* self(void* user) { return static_cast<FakeSource*>(user); }

QXStatusCode fakeOpen(void* user) {
    self(user)->record("open");
    self(user)->open = true;
    return 0;
}
QXStatusCode fakeClose(void* user) {
    self(user)->record("close");
    self(user)->open = false;
    return 0;
}
uint32_t fakeRead(void* user, void* buffer, uint32_t count) {
    FakeSource* s = self(user);
    s->record("read " + std::to_string(count));
    const int64_t left = static_cast<int64_t>(s->data.size()) - s->position;
    const uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, count));
    if (n != 0) std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += n;
    s->eof = n < count;
    return n + s->readOverclaim;
}
uint32_t fakeWrite(void* user, const void* buffer, uint32_t count) {
    FakeSource* s = self(user);
    s->record("write " + std::to_string(count));
    const auto* p = static_cast<const uint8_t*>(buffer);
    if (s->data.size() < static_cast<size_t>(s->position) + count) s->data.resize(s->position + count);
    std::memcpy(s->data.data() + s->position, p, count);
    s->position += count;
    return count;
}
QXStatusCode fakeSeek(void* user, int64_t offset, int32_t origin) {
    FakeSource* s = self(user);
    s->record("seek " + std::to_string(offset) + " " + std::to_string(origin));
    const int64_t base = origin == 2 ? 0 : origin == 3 ? s->position : static_cast<int64_t>(s->data.size());
    if (origin < 2 || origin > 4 || base + offset < 0) return 145011;
    s->position = base + offset;
    s->eof = false;
    return 0;
}
int64_t fakeTell(void* user) {
    self(user)->record("tell");
    return self(user)->position;
}
uint8_t fakeIsEOF(void* user) {
    FakeSource* s = self(user);
    s->record("isEOF");
    return s->isEOFAnswer >= 0 ? static_cast<uint8_t>(s->isEOFAnswer) : (s->eof ? 1 : 0);
}
uint8_t fakeIsOpen(void* user) {
    FakeSource* s = self(user);
    s->record("isOpen");
    return s->isOpenAnswer >= 0 ? static_cast<uint8_t>(s->isOpenAnswer) : (s->open ? 1 : 0);
}
void* fakeDuplicate(void* user) {
    FakeSource* s = self(user);
    s->record("duplicate");
    auto copy = std::make_unique<FakeSource>();
    copy->data = s->data;
    copy->log = s->log;
    copy->name = s->name + "'";
    FakeSource* raw = copy.get();
    s->copies.push_back(std::move(copy));
    return raw;
}

class CallbackStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_.log = &log_;
        for (int i = 0; i < 64; ++i) source_.data.push_back(static_cast<uint8_t>(i * 3));
        stream_ = qx_ioCallbackStreamCreate(fakeOpen, fakeClose, fakeRead, fakeWrite, fakeSeek, fakeTell,
                                            fakeIsEOF, fakeIsOpen, fakeDuplicate, &source_);
        ASSERT_NE(stream_, nullptr);
        log_.clear();
    }
    void TearDown() override { EXPECT_EQ(qx_ioCStreamDestroy(stream_), 0); }

    std::vector<std::string> log_;
    FakeSource source_;
    QXIOStreamInf* stream_ = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(CallbackStreamTest, ReadAndPositionedBeforeOpenThenOpened) {
    // What the stream form of an image open does with a caller's stream.
    uint8_t header[8] = {};
    ASSERT_EQ(qx_ioCStreamSeek(stream_, 0, 2), 0);
    ASSERT_EQ(qx_ioCStreamRead(stream_, header, 8), 8u);
    ASSERT_EQ(qx_ioCStreamSeek(stream_, 0, 2), 0);
    ASSERT_EQ(qx_ioCStreamOpen(stream_), 0);
    EXPECT_EQ(log_, (Log{"a:seek 0 2", "a:read 8", "a:seek 0 2", "a:isOpen", "a:open"}));
    EXPECT_EQ(std::memcmp(header, source_.data.data(), 8), 0);
    EXPECT_EQ(qx_ioCStreamTell(stream_), 0);
}

TEST_F(CallbackStreamTest, EveryOperationReachesItsCallbackWithItsArguments) {
    uint8_t buf[16] = {};
    const uint8_t out[3] = {9, 8, 7};
    struct Step { std::function<int64_t()> call; int64_t result; std::string logged; };
    const Step steps[] = {
        {[&] { return qx_ioCStreamSeek(stream_, -10, 4); }, 0, "a:seek -10 4"},
        {[&] { return qx_ioCStreamTell(stream_); }, 54, "a:tell"},
        {[&] { return qx_ioCStreamSeek(stream_, 5, 3); }, 0, "a:seek 5 3"},
        {[&] { return qx_ioCStreamRead(stream_, buf, 16); }, 5, "a:read 16"},
        {[&] { return qx_ioCStreamIsEOF(stream_); }, 1, "a:isEOF"},
        {[&] { return qx_ioCStreamSeek(stream_, 1, 2); }, 0, "a:seek 1 2"},
        {[&] { return qx_ioCStreamWrite(stream_, out, 3); }, 3, "a:write 3"},
        {[&] { return qx_ioCStreamIsEOF(stream_); }, 0, "a:isEOF"},
        {[&] { return qx_ioCStreamSeek(stream_, 0, 9); }, 145011, "a:seek 0 9"},
    };
    for (const Step& step : steps) {
        log_.clear();
        EXPECT_EQ(step.call(), step.result) << step.logged;
        EXPECT_EQ(log_, (Log{step.logged}));
    }
    EXPECT_EQ(buf[0], source_.data[59]);
    EXPECT_EQ(source_.data[1], 9);
    EXPECT_STREQ(stream_->getURI(), "qx_cbStream:");
    EXPECT_EQ(stream_->getLastError(), 1);
}

TEST_F(CallbackStreamTest, OpenAndCloseAreSkippedWhenTheStateAlreadyFits) {
    source_.isOpenAnswer = 1;
    EXPECT_EQ(qx_ioCStreamOpen(stream_), 0);
    EXPECT_EQ(log_, (Log{"a:isOpen"}));
    log_.clear();
    source_.isOpenAnswer = 0;
    EXPECT_EQ(qx_ioCStreamClose(stream_), 0);
    EXPECT_EQ(log_, (Log{"a:isOpen"}));
    source_.isOpenAnswer = -1;
    log_.clear();
    EXPECT_EQ(qx_ioCStreamOpen(stream_), 0);
    EXPECT_EQ(qx_ioCStreamClose(stream_), 0);
    EXPECT_EQ(log_, (Log{"a:isOpen", "a:open", "a:isOpen", "a:close"}));
}

TEST_F(CallbackStreamTest, OnlyTheAnswerOneMeansTrue) {
    struct Case { int answer; int32_t expected; };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{255, 0}}) {
        source_.isEOFAnswer = c.answer;
        source_.isOpenAnswer = c.answer;
        EXPECT_EQ(qx_ioCStreamIsEOF(stream_), c.expected) << c.answer;
        EXPECT_EQ(qx_ioCStreamIsOpen(stream_), c.expected) << c.answer;
    }
    source_.isOpenAnswer = -1;
}

TEST_F(CallbackStreamTest, DestroyClosesOnlyAnOpenStream) {
    FakeSource other;
    other.log = &log_;
    other.name = "b";
    QXIOStreamInf* closed = qx_ioCallbackStreamCreate(fakeOpen, fakeClose, fakeRead, fakeWrite, fakeSeek,
                                                      fakeTell, fakeIsEOF, fakeIsOpen, fakeDuplicate, &other);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(qx_ioCStreamDestroy(closed), 0);
    EXPECT_EQ(log_, (Log{"b:isOpen"}));

    QXIOStreamInf* opened = qx_ioCallbackStreamCreate(fakeOpen, fakeClose, fakeRead, fakeWrite, fakeSeek,
                                                      fakeTell, fakeIsEOF, fakeIsOpen, fakeDuplicate, &other);
    ASSERT_EQ(qx_ioCStreamOpen(opened), 0);
    log_.clear();
    EXPECT_EQ(qx_ioCStreamDestroy(opened), 0);
    EXPECT_EQ(log_, (Log{"b:isOpen", "b:close"}));
    EXPECT_EQ(qx_ioCStreamDestroy(nullptr), 0);
}

TEST_F(CallbackStreamTest, DuplicateGetsItsOwnUserDataAndOutlivesNothing) {
    ASSERT_EQ(qx_ioCStreamOpen(stream_), 0);
    ASSERT_EQ(qx_ioCStreamSeek(stream_, 10, 2), 0);
    log_.clear();
    QXIOStreamInf* copy = qx_ioCStreamDuplicate(stream_);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(log_, (Log{"a:duplicate"}));
    ASSERT_EQ(source_.copies.size(), 1u);
    log_.clear();
    EXPECT_EQ(qx_ioCStreamIsOpen(copy), 0);
    EXPECT_EQ(qx_ioCStreamOpen(copy), 0);
    uint8_t b = 0;
    EXPECT_EQ(qx_ioCStreamRead(copy, &b, 1), 1u);
    EXPECT_EQ(b, source_.data[0]);
    EXPECT_EQ(log_, (Log{"a':isOpen", "a':isOpen", "a':open", "a':read 1"}));
    log_.clear();
    EXPECT_EQ(qx_ioCStreamDestroy(copy), 0);
    EXPECT_EQ(log_, (Log{"a':isOpen", "a':close"}));
    // The first stream is untouched and still works.
    EXPECT_EQ(qx_ioCStreamTell(stream_), 10);
    EXPECT_EQ(qx_ioCStreamRead(stream_, &b, 1), 1u);
    EXPECT_EQ(b, source_.data[10]);
}

TEST_F(CallbackStreamTest, ReadCountIsNeverMoreThanAsked) {
    source_.readOverclaim = 1000;
    uint8_t buf[4] = {};
    EXPECT_EQ(qx_ioCStreamRead(stream_, buf, 4), 4u);
    ASSERT_EQ(qx_ioCStreamSeek(stream_, -2, 4), 0);
    EXPECT_EQ(qx_ioCStreamRead(stream_, buf, 4), 4u);
}

TEST_F(CallbackStreamTest, WorksAsTheInnerStreamOfAWindow) {
    QXIOSubStream window;
    ASSERT_EQ(window.initialize(stream_, 16, 32, false), 0);
    ASSERT_EQ(window.open(), 0);
    uint8_t buf[32] = {};
    EXPECT_EQ(window.read(buf, 32), 16u);
    EXPECT_TRUE(window.isEOF());
    EXPECT_EQ(std::memcmp(buf, &source_.data[16], 16), 0);
}

TEST(CStreamFunctions, NullStreamAnswersWithoutCrashing) {
    uint8_t b = 0;
    EXPECT_EQ(qx_ioCStreamOpen(nullptr), 52001);
    EXPECT_EQ(qx_ioCStreamClose(nullptr), 52001);
    EXPECT_EQ(qx_ioCStreamSeek(nullptr, 0, 2), 52001);
    EXPECT_EQ(qx_ioCStreamRead(nullptr, &b, 1), 0u);
    EXPECT_EQ(qx_ioCStreamWrite(nullptr, &b, 1), 0u);
    EXPECT_EQ(qx_ioCStreamTell(nullptr), -1);
    EXPECT_EQ(qx_ioCStreamIsEOF(nullptr), 0);
    EXPECT_EQ(qx_ioCStreamIsOpen(nullptr), 0);
    EXPECT_EQ(qx_ioCStreamDuplicate(nullptr), nullptr);
    EXPECT_EQ(qx_ioCStreamDestroy(nullptr), 0);
}

TEST(CStreamFunctions, MissingCallbacksFailInsteadOfCrashing) {
    QXIOStreamInf* stream = qx_ioCallbackStreamCreate(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    uint8_t b = 0;
    EXPECT_EQ(qx_ioCStreamOpen(stream), 145010);
    EXPECT_EQ(qx_ioCStreamClose(stream), 0);
    EXPECT_EQ(qx_ioCStreamRead(stream, &b, 1), 0u);
    EXPECT_EQ(qx_ioCStreamWrite(stream, &b, 1), 0u);
    EXPECT_EQ(qx_ioCStreamSeek(stream, 0, 2), 145010);
    EXPECT_EQ(qx_ioCStreamTell(stream), -1);
    EXPECT_EQ(qx_ioCStreamIsEOF(stream), 0);
    EXPECT_EQ(qx_ioCStreamDuplicate(stream), nullptr);
    EXPECT_EQ(qx_ioCStreamDestroy(stream), 0);
}

TEST(CStreamFunctions, NullBufferMovesNothing) {
    std::vector<std::string> log;
    FakeSource source;
    source.log = &log;
    source.data.assign(8, 1);
    QXIOStreamInf* stream = qx_ioCallbackStreamCreate(fakeOpen, fakeClose, fakeRead, fakeWrite, fakeSeek,
                                                      fakeTell, fakeIsEOF, fakeIsOpen, fakeDuplicate, &source);
    EXPECT_EQ(qx_ioCStreamRead(stream, nullptr, 4), 0u);
    EXPECT_EQ(qx_ioCStreamWrite(stream, nullptr, 4), 0u);
    EXPECT_TRUE(log.empty());
    qx_ioCStreamDestroy(stream);
}

TEST(CStreamFunctions, DriveALibraryMemoryStream) {
    auto* mem = new QXIODynamicMemStream();
    ASSERT_EQ(mem->initialize(16, 1.5f), 0);
    QXIOStreamInf* stream = mem;
    ASSERT_EQ(qx_ioCStreamOpen(stream), 0);
    const char text[] = "big-endian";
    ASSERT_EQ(qx_ioCStreamWrite(stream, text, 10), 10u);
    ASSERT_EQ(qx_ioCStreamSeek(stream, -6, 4), 0);
    char back[8] = {};
    EXPECT_EQ(qx_ioCStreamRead(stream, back, 8), 6u);
    EXPECT_EQ(qx_ioCStreamIsEOF(stream), 1);
    EXPECT_EQ(std::memcmp(back, "endian", 6), 0);
    EXPECT_EQ(qx_ioCStreamSeek(stream, -1, 2), 145011);
    QXIOStreamInf* copy = qx_ioCStreamDuplicate(stream);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(qx_ioCStreamIsOpen(copy), 0);
    EXPECT_EQ(qx_ioCStreamDestroy(copy), 0);
    EXPECT_EQ(qx_ioCStreamDestroy(stream), 0);
}

// Callbacks over a real file through stdio; the user data is the FILE*.
QXStatusCode fileNoop(void*) { return 0; }
uint32_t fileRead(void* user, void* buffer, uint32_t count) {
    return static_cast<uint32_t>(std::fread(buffer, 1, count, static_cast<FILE*>(user)));
}
uint32_t fileWrite(void*, const void*, uint32_t) { return 0; }
QXStatusCode fileSeek(void* user, int64_t offset, int32_t origin) {
    const int whence = origin == 2 ? SEEK_SET : origin == 3 ? SEEK_CUR : origin == 4 ? SEEK_END : -1;
    if (whence < 0) return 145011;
    return fseeko(static_cast<FILE*>(user), offset, whence) == 0 ? 0 : 1;
}
int64_t fileTell(void* user) { return ftello(static_cast<FILE*>(user)); }
uint8_t fileIsEOF(void* user) { return std::feof(static_cast<FILE*>(user)) ? 1 : 0; }
uint8_t fileIsOpen(void*) { return 1; }
std::string gFilePath;
std::vector<FILE*> gFiles;
void* fileDuplicate(void*) {
    FILE* f = std::fopen(gFilePath.c_str(), "rb");
    gFiles.push_back(f);
    return f;
}

TEST(CallbackStreamOverFile, ReadsSeeksAndDuplicatesARealFile) {
    const auto dir = qxtest::makeScratchDir("cbstream");
    gFilePath = (dir / "data.bin").string();
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    {
        FILE* f = std::fopen(gFilePath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    auto* file = static_cast<FILE*>(fileDuplicate(nullptr));
    ASSERT_NE(file, nullptr);
    QXIOStreamInf* stream = qx_ioCallbackStreamCreate(fileNoop, fileNoop, fileRead, fileWrite, fileSeek, fileTell,
                                                      fileIsEOF, fileIsOpen, fileDuplicate, file);
    ASSERT_NE(stream, nullptr);
    struct Case { int64_t offset; int32_t origin; int64_t position; };
    uint8_t b = 0;
    for (const Case c : {Case{500, 2, 500}, Case{-100, 3, 401}, Case{-1, 4, 99999}}) {
        ASSERT_EQ(qx_ioCStreamSeek(stream, c.offset, c.origin), 0);
        ASSERT_EQ(qx_ioCStreamTell(stream), c.position);
        ASSERT_EQ(qx_ioCStreamRead(stream, &b, 1), 1u);
        EXPECT_EQ(b, bytes[static_cast<size_t>(c.position)]);
    }
    EXPECT_EQ(qx_ioCStreamRead(stream, &b, 1), 0u);
    EXPECT_EQ(qx_ioCStreamIsEOF(stream), 1);
    EXPECT_EQ(qx_ioCStreamSeek(stream, -1, 2), 1);

    QXIOStreamInf* copy = qx_ioCStreamDuplicate(stream);
    ASSERT_NE(copy, nullptr);
    std::vector<uint8_t> all(bytes.size() + 10);
    EXPECT_EQ(qx_ioCStreamRead(copy, all.data(), static_cast<uint32_t>(all.size())), bytes.size());
    EXPECT_EQ(std::memcmp(all.data(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(qx_ioCStreamDestroy(copy), 0);
    EXPECT_EQ(qx_ioCStreamDestroy(stream), 0);
    for (FILE* f : gFiles) std::fclose(f);
    gFiles.clear();
    std::filesystem::remove_all(dir);
}

}  // namespace
