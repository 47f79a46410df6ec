// filespec_test.cpp - path operations, file-system queries and text
// conversions of QXFileSpec and QXTextConversion.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "framework/QXFileSpec.h"
#include "framework/QXTextConversion.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

std::string str(const char* text) { return text ? std::string(text) : std::string("<null>"); }

// Switches LC_CTYPE for one test and restores it afterwards.
class CtypeLocale {
public:
    explicit CtypeLocale(const char* name) : m_saved(std::setlocale(LC_CTYPE, nullptr)) {
        m_ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok = false;
};

class ScratchDir : public testing::Test {
protected:
    void SetUp() override { m_dir = qxtest::makeScratchDir("filespec"); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    void writeFile(const std::string& file, const std::string& content) const {
        std::ofstream(file, std::ios::binary) << content;
    }
    fs::path m_dir;
};

// ---------------------------------------------------------------- paths

TEST(FileSpecPath, ElementsExtensionAndAbsoluteTable) {
    struct Case { const char* path; const char* fileName; const char* extension; bool absolute; };
    const Case cases[] = {
        {"dir/file.txt", "file.txt", "txt", false},
        {"dir\\file.txt", "file.txt", "txt", false},
        {"a/b\\c.tif", "c.tif", "tif", false},
        {"file", "file", "", false},
        {"dir/sub/", "sub/", "", false},
        {"dir\\sub\\\\", "sub\\\\", "", false},
        {"C:\\", "C:\\", "", true},
        {"C:/", "C:/", "", true},
        {"C:", "C:", "", false},
        {"C:name.tif", "C:name.tif", "tif", false},
        {"C:\\dir\\", "dir\\", "", true},
        {"C:\\dir\\f.ntf", "f.ntf", "ntf", true},
        {"z:/x", "x", "", true},
        {"1:/x", "x", "", false},
        {"\\\\server\\share\\f.tif", "f.tif", "tif", true},
        {"//server/share", "share", "", true},
        {"/\\mixed", "mixed", "", true},
        {"/", "/", "", false},
        {"/usr/x", "x", "", false},
        {"a.b/c", "c", "b/c", false},
        {"archive.tar.gz", "archive.tar.gz", "gz", false},
        {".hidden", ".hidden", "hidden", false},
        {"name.", "name.", "", false},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QXFileSpec spec(c.path, QXFileSpec::kEncodingUtf8);
        ASSERT_NE(nullptr, spec.getPath());
        EXPECT_EQ(std::string(c.fileName), str(spec.getFileName()));
        EXPECT_EQ(std::string(c.extension), str(spec.getExtension()));
        EXPECT_EQ(c.absolute, spec.isAbsolute());
        // The file name points into the path, it is no copy.
        const char* name = spec.getFileName();
        EXPECT_TRUE(name >= spec.getPath() && name <= spec.getPath() + std::strlen(spec.getPath()));
    }
}

TEST(FileSpecPath, ReplaceExtensionTable) {
    struct Case { const char* path; const char* extension; const char* expected; };
    const Case cases[] = {
        {"dir/name.tif", "tfw", "dir/name.tfw"},
        {"name.tif", nullptr, "name."},
        {"name.tif", "", "name."},
        {"a.b/c", "tfw", "a.b/c.tfw"},
        {"a.b\\c", "tfw", "a.b\\c.tfw"},
        {"dir/archive.tar.gz", "x", "dir/archive.tar.x"},
        {"noext", "j2w", "noext.j2w"},
        {".hidden", "x", ".x"},
        {"", "tfw", ".tfw"},
        {"C:\\", "tfw", "C:\\.tfw"},
        {"dir.d/sub/", "x", "dir.d/sub/.x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " + " << str(c.extension));
        const QXFileSpec spec(c.path, QXFileSpec::kEncodingUtf8);
        const QXFileSpec replaced = spec.replaceExtension(c.extension);
        EXPECT_EQ(std::string(c.expected), str(replaced.getPath()));
        EXPECT_EQ(std::string(c.path), str(spec.getPath()));  // source unchanged
    }
    EXPECT_EQ(std::string(".tfw"), str(QXFileSpec().replaceExtension("tfw").getPath()));
}

TEST(FileSpecPath, EmptySpecificationAnswersSafely) {
    const QXFileSpec nullText(nullptr, QXFileSpec::kEncodingUtf8);
    const QXFileSpec nullAnsi(nullptr, QXFileSpec::kEncodingAnsi);
    for (const QXFileSpec* spec : {&nullText, &nullAnsi}) {
        EXPECT_EQ(nullptr, spec->getPath());
        EXPECT_EQ(nullptr, spec->getWidePath());
        EXPECT_STREQ("", spec->getFileName());
        EXPECT_STREQ("", spec->getExtension());
        EXPECT_FALSE(spec->isAbsolute());
        EXPECT_FALSE(spec->exists());
        EXPECT_FALSE(spec->isDirectory());
        EXPECT_EQ(nullptr, spec->openFile("rb"));
        QXFileStat st;
        EXPECT_NE(0, spec->getStat(st));
    }
}

TEST(FileSpecPath, CopiesOwnTheirTexts) {
    QXFileSpec original("dir/\xC3\xA9t\xC3\xA9.tif", QXFileSpec::kEncodingUtf8);
    const char16_t* originalWide = original.getWidePath();
    ASSERT_NE(nullptr, originalWide);

    QXFileSpec copy(original);
    EXPECT_NE(original.getPath(), copy.getPath());
    EXPECT_STREQ(original.getPath(), copy.getPath());
    const char16_t* copyWide = copy.getWidePath();
    EXPECT_NE(originalWide, copyWide);
    EXPECT_EQ(std::u16string(u"dir/\u00e9t\u00e9.tif"), std::u16string(copyWide));

    QXFileSpec other("x.ntf", QXFileSpec::kEncodingUtf8);
    ASSERT_NE(nullptr, other.getWidePath());
    other = original;  // frees the old texts, the wide path is remade
    EXPECT_STREQ(original.getPath(), other.getPath());
    EXPECT_EQ(std::u16string(u"dir/\u00e9t\u00e9.tif"), std::u16string(other.getWidePath()));

    other = *&other;  // self-assignment keeps the path
    EXPECT_STREQ(original.getPath(), other.getPath());

    QXFileSpec moved(std::move(other));
    EXPECT_STREQ(original.getPath(), moved.getPath());
    EXPECT_EQ(nullptr, other.getPath());  // NOLINT(bugprone-use-after-move): moved-from is empty
    original = QXFileSpec();
    EXPECT_EQ(nullptr, original.getPath());
    EXPECT_STREQ("dir/\xC3\xA9t\xC3\xA9.tif", copy.getPath());
}

// Many fresh specifications, two threads each: both get the one published
// text; the loser's copy is freed (the sanitizer build reports a leak if not).
TEST(FileSpecPath, WidePathPublishedOnceAcrossThreads) {
    for (int round = 0; round < 200; ++round) {
        const QXFileSpec spec("/tmp/\xE6\x97\xA5\xE6\x9C\xAC/img.tif", QXFileSpec::kEncodingUtf8);
        const char16_t* seen[2] = {nullptr, nullptr};
        std::atomic<int> ready{0};
        auto ask = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            seen[i] = spec.getWidePath();
        };
        std::thread a(ask, 0), b(ask, 1);
        a.join();
        b.join();
        ASSERT_NE(nullptr, seen[0]);
        ASSERT_EQ(seen[0], seen[1]);
        ASSERT_EQ(seen[0], spec.getWidePath());
        ASSERT_EQ(std::u16string(u"/tmp/\u65e5\u672c/img.tif"), std::u16string(seen[0]));
    }
}

// ---------------------------------------------------------------- ANSI

TEST(FileSpecAnsi, Utf8LocaleConvertsUnchanged) {
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    const char* text = "r\xC3\xA9pertoire/\xE2\x82\xAC\xF0\x9F\x98\x80.tif";
    EXPECT_STREQ(text, QXFileSpec(text, QXFileSpec::kEncodingAnsi).getPath());
    auto utf8 = ansiToUtf8(text);
    ASSERT_TRUE(utf8);
    EXPECT_STREQ(text, utf8.get());
    // Not valid in its encoding: the conversion fails as a whole instead of
    // naming a truncated path.
    EXPECT_EQ(nullptr, QXFileSpec("dir/\xE9t\xE9.tif", QXFileSpec::kEncodingAnsi).getPath());
    EXPECT_EQ(nullptr, ansiToUtf8("ab\xC3"));
    EXPECT_EQ(nullptr, ansiToUtf8(nullptr));
    // The UTF-8 form takes the bytes as they are.
    EXPECT_STREQ("dir/\xE9t\xE9.tif", QXFileSpec("dir/\xE9t\xE9.tif", QXFileSpec::kEncodingUtf8).getPath());
}

// The "C" locale's codeset is ASCII; bytes >= 0x80 are read as UTF-8.
TEST(FileSpecAnsi, CLocaleReadsHighBytesAsUtf8) {
    CtypeLocale locale("C");
    ASSERT_TRUE(locale.ok());
    EXPECT_STREQ("\xC3\xA9t\xC3\xA9", QXFileSpec("\xC3\xA9t\xC3\xA9", QXFileSpec::kEncodingAnsi).getPath());
    EXPECT_STREQ("plain/ascii.ntf", QXFileSpec("plain/ascii.ntf", QXFileSpec::kEncodingAnsi).getPath());
    EXPECT_EQ(nullptr, ansiToUtf8("\xE9"));
}

// ---------------------------------------------------------------- conversions

TEST(TextConversion, Utf16ToUtf8Table) {
    struct Case { std::u16string in; std::string out; };
    const Case cases[] = {
        {u"abc", "abc"},
        {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
        {u"\u007f\u0080\u07ff\u0800\uffff", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string{u'a', char16_t(0xD83D)}, "a"},             // unpaired high at the end
        {std::u16string{u'a', char16_t(0xD83D), u'b'}, "a"},       // high, then no low
        {std::u16string{u'a', char16_t(0xDE00), u'b'}, "a"},       // lone low
        {std::u16string{u'a', char16_t(0xDE00), char16_t(0xD83D)}, "a"},  // reversed pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        auto utf8 = utf16ToUtf8(c.in.c_str());
        ASSERT_TRUE(utf8);
        EXPECT_EQ(c.out, std::string(utf8.get()));
    }
    EXPECT_EQ(nullptr, utf16ToUtf8(nullptr));
}

TEST(TextConversion, Utf8ToUtf16Table) {
    struct Case { std::string in; std::u16string out; };
    const Case cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9\xE2\x82\xAC", u"\u00e9\u20ac"},
        {"x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
        {"\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF", u"\u0800\ud7ff\U0010FFFF"},
        {"a\xC0\x80z", u"a"},              // overlong NUL
        {"a\xC1\xBFz", u"a"},              // overlong
        {"a\xE0\x9F\xBFz", u"a"},          // overlong 3-byte
        {"a\xED\xA0\x80z", u"a"},          // encoded surrogate
        {"a\xF0\x8F\xBF\xBFz", u"a"},      // overlong 4-byte
        {"a\xF4\x90\x80\x80z", u"a"},      // above U+10FFFF
        {"a\xF5\x80\x80\x80z", u"a"},
        {"a\xF8\x88\x80\x80\x80z", u"a"},  // 5-byte form
        {"a\x80z", u"a"},                  // stray continuation
        {"a\xC3z", u"a"},                  // continuation missing
        {"a\xE2\x82", u"a"},               // cut at the end
        {"\xFF", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        auto utf16 = utf8ToUtf16(c.in.c_str());
        ASSERT_TRUE(utf16);
        EXPECT_EQ(c.out, std::u16string(utf16.get()));
    }
    EXPECT_EQ(nullptr, utf8ToUtf16(nullptr));
}

TEST(TextConversion, RoundTripOfEveryPlane) {
    std::u16string text;
    for (char32_t cp : {U'A', U'\u00ff', U'\u0100', U'\u0fff', U'\ud7ff', U'\ue000', U'\ufffd',
                        U'\U00010000', U'\U0002F800', U'\U0010FFFF'}) {
        if (cp < 0x10000) {
            text.push_back(static_cast<char16_t>(cp));
        } else {
            text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    auto utf8 = utf16ToUtf8(text.c_str());
    ASSERT_TRUE(utf8);
    auto back = utf8ToUtf16(utf8.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(text, std::u16string(back.get()));
}

TEST(TextConversion, StreamingUtf16ToUtf8Results) {
    // Target full: the character that did not fit is left in the source.
    {
        const std::u16string in = u"a\u20ac";
        const char16_t* source = in.data();
        char buffer[3] = {};
        char* target = buffer;
        EXPECT_EQ(kConversionTargetExhausted,
                  transcodeUtf16ToUtf8(&source, in.data() + in.size(), &target, buffer + 3, kConversionStrict));
        EXPECT_EQ(in.data() + 1, source);
        EXPECT_EQ(buffer + 1, target);
        EXPECT_EQ('a', buffer[0]);
        EXPECT_EQ(0, buffer[1]);  // nothing partial written
    }
    // The source ends inside a pair, in either mode.
    for (QXConversionFlags flags : {kConversionStrict, kConversionLenient}) {
        const char16_t in[] = {u'a', char16_t(0xD83D)};
        const char16_t* source = in;
        char buffer[8] = {};
        char* target = buffer;
        EXPECT_EQ(kConversionSourceExhausted, transcodeUtf16ToUtf8(&source, in + 2, &target, buffer + 8, flags));
        EXPECT_EQ(in + 1, source);
        EXPECT_EQ(buffer + 1, target);
    }
    // Lone surrogates: strict stops at them, lenient writes them as themselves.
    {
        const char16_t in[] = {u'a', char16_t(0xDE00), char16_t(0xD83D), u'b'};
        const char16_t* source = in;
        char buffer[16] = {};
        char* target = buffer;
        EXPECT_EQ(kConversionSourceIllegal, transcodeUtf16ToUtf8(&source, in + 4, &target, buffer + 16, kConversionStrict));
        EXPECT_EQ(in + 1, source);

        source = in;
        target = buffer;
        EXPECT_EQ(kConversionOk, transcodeUtf16ToUtf8(&source, in + 4, &target, buffer + 16, kConversionLenient));
        EXPECT_EQ(in + 4, source);
        EXPECT_EQ(std::string("a\xED\xB8\x80\xED\xA0\xBD" "b"), std::string(buffer, target));
    }
}

TEST(TextConversion, StreamingUtf8ToUtf16Results) {
    // A pair needs two free units.
    {
        const std::string in = "a\xF0\x9F\x98\x80";
        const char* source = in.data();
        char16_t buffer[2] = {};
        char16_t* target = buffer;
        EXPECT_EQ(kConversionTargetExhausted,
                  transcodeUtf8ToUtf16(&source, in.data() + in.size(), &target, buffer + 2, kConversionStrict));
        EXPECT_EQ(in.data() + 1, source);
        EXPECT_EQ(buffer + 1, target);
        EXPECT_EQ(0, buffer[1]);
    }
    {
        const std::string in = "ab\xE2\x82";
        const char* source = in.data();
        char16_t buffer[8] = {};
        char16_t* target = buffer;
        EXPECT_EQ(kConversionSourceExhausted,
                  transcodeUtf8ToUtf16(&source, in.data() + in.size(), &target, buffer + 8, kConversionStrict));
        EXPECT_EQ(in.data() + 2, source);
        EXPECT_EQ(buffer + 2, target);
    }
    // Ill-formed input stays ill-formed in lenient mode too.
    for (QXConversionFlags flags : {kConversionStrict, kConversionLenient}) {
        const std::string in = "ab\xED\xA0\x80z";
        const char* source = in.data();
        char16_t buffer[8] = {};
        char16_t* target = buffer;
        EXPECT_EQ(kConversionSourceIllegal,
                  transcodeUtf8ToUtf16(&source, in.data() + in.size(), &target, buffer + 8, flags));
        EXPECT_EQ(in.data() + 2, source);
        EXPECT_EQ(buffer + 2, target);
    }
}

TEST(TextConversion, LegalUtf8SequenceTable) {
    struct Case { std::vector<unsigned char> bytes; bool legal; };
    const Case cases[] = {
        {{0x00}, true},  {{0x7F}, true}, {{0x80}, false}, {{0xC2}, false},
        {{0xC2, 0x80}, true}, {{0xDF, 0xBF}, true}, {{0xC1, 0xBF}, false}, {{0xC2, 0x41}, false},
        {{0xC2, 0xC0}, false}, {{0xE0, 0xA0, 0x80}, true}, {{0xE0, 0x9F, 0xBF}, false},
        {{0xED, 0x9F, 0xBF}, true}, {{0xED, 0xA0, 0x80}, false}, {{0xEF, 0xBF, 0xBF}, true},
        {{0xF0, 0x90, 0x80, 0x80}, true}, {{0xF0, 0x8F, 0xBF, 0xBF}, false},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true}, {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false}, {{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
        {{0xE2, 0x82}, false},            // length does not match the lead byte
        {{0x41, 0x41}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(c.legal, isLegalUtf8Sequence(c.bytes.data(), c.bytes.size()));
    }
    EXPECT_FALSE(isLegalUtf8Sequence(nullptr, 1));
    const unsigned char a = 'a';
    EXPECT_FALSE(isLegalUtf8Sequence(&a, 0));
}

// ---------------------------------------------------------------- file system

using FileSpecFiles = ScratchDir;

TEST_F(FileSpecFiles, StatOfFileAndDirectory) {
    const std::string file = path("data.bin");
    writeFile(file, std::string(1234, 'x'));
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};  // access, write
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));

    const QXFileSpec spec(file.c_str(), QXFileSpec::kEncodingUtf8);
    QXFileStat st;
    ASSERT_EQ(0, spec.getStat(st));
    EXPECT_EQ(1234u, st.size);
    EXPECT_EQ(1000000000u, st.lastAccessTime);
    EXPECT_EQ(1234567890u, st.lastWriteTime);
    EXPECT_LE(st.creationTime, static_cast<uint64_t>(std::time(nullptr)) + 5);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_TRUE(spec.exists());
    EXPECT_FALSE(spec.isDirectory());

    const QXFileSpec dir(m_dir.string().c_str(), QXFileSpec::kEncodingUtf8);
    EXPECT_TRUE(dir.exists());
    EXPECT_TRUE(dir.isDirectory());
    ASSERT_EQ(0, dir.getStat(st));
    EXPECT_TRUE(st.isDirectory);
}

TEST_F(FileSpecFiles, TimeBefore1970ReadsAsUnknown) {
    const std::string file = path("old.bin");
    writeFile(file, "x");
    const timespec times[2] = {{-100, 0}, {-1, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
    QXFileStat st;
    ASSERT_EQ(0, QXFileSpec(file.c_str(), QXFileSpec::kEncodingUtf8).getStat(st));
    EXPECT_EQ(0u, st.lastAccessTime);
    EXPECT_EQ(0u, st.lastWriteTime);
}

TEST_F(FileSpecFiles, MissingFileLeavesRecordUntouched) {
    writeFile(path("plain"), "x");
    struct Case { std::string path; int32_t error; };
    const Case cases[] = {
        {path("missing.tif"), QXFileSpec::kErrorFileNotFound},
        {path("nodir/missing.tif"), QXFileSpec::kErrorFileNotFound},
        {path("plain/child"), QXFileSpec::kErrorPathNotFound},
        {path(std::string(5000, 'n')), QXFileSpec::kErrorNameTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        const QXFileSpec spec(c.path.c_str(), QXFileSpec::kEncodingUtf8);
        QXFileStat st;
        st.size = 77;
        st.lastAccessTime = 1;
        st.lastWriteTime = 2;
        st.creationTime = 3;
        st.isDirectory = true;
        EXPECT_EQ(c.error, spec.getStat(st));
        EXPECT_EQ(77u, st.size);
        EXPECT_EQ(1u, st.lastAccessTime);
        EXPECT_EQ(2u, st.lastWriteTime);
        EXPECT_EQ(3u, st.creationTime);
        EXPECT_TRUE(st.isDirectory);
        EXPECT_FALSE(spec.exists());
        EXPECT_FALSE(spec.isDirectory());
        EXPECT_EQ(nullptr, spec.openFile("rb"));
    }
}

TEST_F(FileSpecFiles, NonAsciiNameOpensByEitherEncoding) {
    const std::string name = "gr\xC3\xB6\xC3\x9F" "e_\xE6\x97\xA5\xE6\x9C\xAC_\xF0\x9F\x98\x80.bin";
    const std::string file = path(name);
    writeFile(file, "payload");
    CtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    for (int encoding : {QXFileSpec::kEncodingUtf8, QXFileSpec::kEncodingAnsi}) {
        SCOPED_TRACE(encoding);
        const QXFileSpec spec(file.c_str(), encoding);
        EXPECT_STREQ(name.c_str(), spec.getFileName());
        EXPECT_TRUE(spec.exists());
        // The wide path names the same file once brought back to UTF-8.
        auto again = utf16ToUtf8(spec.getWidePath());
        ASSERT_TRUE(again);
        EXPECT_EQ(file, std::string(again.get()));
        FILE* f = spec.openFile("rb");
        ASSERT_NE(nullptr, f);
        char buffer[16] = {};
        EXPECT_EQ(7u, std::fread(buffer, 1, sizeof buffer, f));
        EXPECT_STREQ("payload", buffer);
        std::fclose(f);
    }
}

// A single-byte narrow encoding goes through iconv: a Latin-1 name reaches the
// file system as the UTF-8 name of the same characters. The locale is built
// into the scratch directory, so the test needs no installed locale.
TEST_F(FileSpecFiles, Latin1LocaleConvertsThroughIconv) {
    const fs::path locales = m_dir / "locales";
    fs::create_directories(locales);
    const std::string command = "localedef -i en_US -f ISO-8859-1 '" +
                                (locales / "en_US.ISO-8859-1").string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(command.c_str());  // warnings give 1
    if (!fs::exists(locales / "en_US.ISO-8859-1")) GTEST_SKIP() << "localedef unavailable";
    const char* oldPath = std::getenv("LOCPATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("LOCPATH", locales.c_str(), 1);
    {
        CtypeLocale locale("en_US.ISO-8859-1");
        if (locale.ok()) {
            writeFile(path("\xC3\xA9t\xC3\xA9.tif"), "latin");
            const std::string latin1 = path("\xE9t\xE9.tif");
            const QXFileSpec spec(latin1.c_str(), QXFileSpec::kEncodingAnsi);
            EXPECT_EQ(path("\xC3\xA9t\xC3\xA9.tif"), str(spec.getPath()));
            EXPECT_TRUE(spec.exists());
            FILE* f = spec.openFile("rb");
            EXPECT_NE(nullptr, f);
            if (f) std::fclose(f);
            auto all = ansiToUtf8("\xA0\xFF");
            EXPECT_EQ("\xC2\xA0\xC3\xBF", str(all.get()));
        }
        if (oldPath) ::setenv("LOCPATH", savedPath.c_str(), 1); else ::unsetenv("LOCPATH");
        if (!locale.ok()) GTEST_SKIP() << "the built locale did not load";
    }
}

TEST_F(FileSpecFiles, OpenFileModes) {
    const QXFileSpec spec(path("new.bin").c_str(), QXFileSpec::kEncodingUtf8);
    EXPECT_EQ(nullptr, spec.openFile(nullptr));
    EXPECT_EQ(nullptr, spec.openFile("rb"));  // not there yet
    FILE* f = spec.openFile("wb");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(3u, std::fwrite("abc", 1, 3, f));
    std::fclose(f);
    // A mode longer than 9 characters is cut, never overrun.
    f = spec.openFile("rbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    // A directory is no file to open.
    EXPECT_EQ(nullptr, QXFileSpec(m_dir.string().c_str(), QXFileSpec::kEncodingUtf8).openFile("rb"));
}

}  // namespace
