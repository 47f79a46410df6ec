// Tests of the geo position: tolerant comparison, pixel mapping, value
// semantics, and world files: parsing (whatever the numeric locale), the
// naming rule and the lookup of every extension form next to an image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale.h>
#include <memory>
#include <string>
#include <vector>

#include "framework/QXFileSpec.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXStatusCode.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

QXIGeoCoord geo(double xo, double yo, double xr = 1, double yr = -1, double xrot = 0,
                double yrot = 0, const char* wkt = nullptr)
{
    return QXIGeoCoord(xo, yo, xr, yr, xrot, yrot, wkt);
}

std::unique_ptr<QXIODynamicMemStream> textStream(const std::string& text)
{
    return qxtest::memoryStreamOf(std::vector<uint8_t>(text.begin(), text.end()));
}

void expectSix(const QXIGeoCoord& g, double xres, double yrot, double xrot, double yres, double xo,
               double yo)
{
    EXPECT_EQ(g.getXResolution(), xres);
    EXPECT_EQ(g.getYRotation(), yrot);
    EXPECT_EQ(g.getXRotation(), xrot);
    EXPECT_EQ(g.getYResolution(), yres);
    EXPECT_EQ(g.getXOrigin(), xo);
    EXPECT_EQ(g.getYOrigin(), yo);
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

QXFileSpec specOf(const fs::path& path)
{
    return QXFileSpec(path.string().c_str(), QXFileSpec::kEncodingUtf8);
}

const char* const kWorld = "1.0\n0.0\n0.0\n-1.0\n100.5\n200.5\n";

// A stream whose size and reads are scripted, for the limits of a world file.
class ScriptedStream : public QXIOStreamInf {
public:
    ScriptedStream(int64_t size, bool canSeekEnd, int32_t lastError)
        : size_(size), canSeekEnd_(canSeekEnd), lastError_(lastError)
    {
    }
    bool isEOF() override { return true; }
    bool isOpen() override { return true; }
    QXStatusCode open() override { return 0; }
    QXStatusCode close() override { return 0; }
    uint32_t read(void*, uint32_t) override { return 0; }  // always short
    uint32_t write(const void*, uint32_t) override { return 0; }
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override
    {
        if (origin == QXIOSeekEnd && !canSeekEnd_)
            return 1;
        pos_ = origin == QXIOSeekEnd ? size_ + offset : offset;
        return 0;
    }
    int64_t tell() override { return pos_; }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return lastError_; }
    const char* getURI() override { return "test:scripted"; }

private:
    int64_t size_;
    bool canSeekEnd_;
    int32_t lastError_;
    int64_t pos_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Comparison and mapping

TEST(GeoCoord, Defaults)
{
    const QXIGeoCoord g;
    expectSix(g, 1.0, 0.0, 0.0, -1.0, 0.0, 0.0);
    EXPECT_EQ(g.getWKT(), nullptr);
}

TEST(GeoCoord, OriginTolerances)
{
    const struct {
        double a, b;
        bool equal;
    } cases[] = {
        {1000000.0, 1000000.00004, true},  // within 5e-11 x |a + b|
        {1000000.0, 1000000.0002, false},
        {0.0, 0.0000009, true},            // within 1e-6
        {0.0, 0.000002, false},
        {-5e9, -5e9 - 0.4, true},
        {-5e9, -5e9 - 0.6, false},
        {1e300, -1e300, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geo(c.a, 0) == geo(c.b, 0), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(geo(0, c.a) == geo(0, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(geo(0, c.a) != geo(0, c.b), !c.equal);
    }
}

TEST(GeoCoord, ResolutionAndRotationTolerances)
{
    const struct {
        double a, b;
        bool equal;
    } cases[] = {
        {0.0, 1e-300, false},  // zero compares exactly
        {0.0, 0.0, true},
        {2.0, 2.000001, true},
        {2.0, 2.00001, false},
        {-3.0, 3.0, false},
        {1e-12, 1.0000005e-12, true},  // relative, not absolute
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geo(0, 0, c.a) == geo(0, 0, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(geo(0, 0, 1, c.a) == geo(0, 0, 1, c.b), c.equal);
        EXPECT_EQ(geo(0, 0, 1, -1, c.a) == geo(0, 0, 1, -1, c.b), c.equal);
        EXPECT_EQ(geo(0, 0, 1, -1, 0, c.a) == geo(0, 0, 1, -1, 0, c.b), c.equal);
    }
}

TEST(GeoCoord, WktComparesExactly)
{
    EXPECT_FALSE(geo(0, 0, 1, -1, 0, 0, "WKT") == geo(0, 0));
    EXPECT_FALSE(geo(0, 0) == geo(0, 0, 1, -1, 0, 0, "WKT"));
    EXPECT_TRUE(geo(0, 0, 1, -1, 0, 0, "WKT") == geo(0, 0, 1, -1, 0, 0, "WKT"));
    EXPECT_FALSE(geo(0, 0, 1, -1, 0, 0, "WKT") == geo(0, 0, 1, -1, 0, 0, "wkt"));
}

TEST(GeoCoord, PixelToGeo)
{
    const struct {
        double column, row, magnification;
        QXIGeoCoord g;
        double x, y;
    } cases[] = {
        {10, 20, 1.0, geo(500000, 4000000, 2, -2), 500020, 3999960},
        {10, 20, 0.5, geo(500000, 4000000, 2, -2), 500040, 3999920},
        {10, 20, 2.0, geo(500000, 4000000, 2, -2), 500010, 3999980},
        {1, 1, 1.0, geo(0, 0, 1, -1, 0.5, 0.25), 1.5, -0.75},
    };
    for (const auto& c : cases) {
        double x = 0, y = 0;
        EXPECT_EQ(c.g.pixelToGeo(c.column, c.row, c.magnification, x, y), 0);
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
}

TEST(GeoCoord, CopiesOwnTheirText)
{
    char wkt[] = "GEOGCS";
    QXIGeoCoord a = geo(1, 2, 3, -4, 5, 6, wkt);
    wkt[0] = 'X';
    EXPECT_STREQ(a.getWKT(), "GEOGCS");
    QXIGeoCoord b(a);
    EXPECT_NE(b.getWKT(), a.getWKT());
    EXPECT_TRUE(a == b);
    QXIGeoCoord c;
    c = a;
    EXPECT_TRUE(c == a);
    QXIGeoCoord& self = c;
    c = self;
    EXPECT_STREQ(c.getWKT(), "GEOGCS");
    c.setWKT(c.getWKT());  // its own text
    EXPECT_STREQ(c.getWKT(), "GEOGCS");
    c.set(0, 0, 1, -1, 0, 0);
    EXPECT_STREQ(c.getWKT(), "GEOGCS");  // set leaves the text
    c.setWKT(nullptr);
    EXPECT_EQ(c.getWKT(), nullptr);
}

// ---------------------------------------------------------------------------
// World file parsing

TEST(WorldFile, Parsing)
{
    const struct {
        const char* text;
        QXStatusCode status;
        double v[6];
    } cases[] = {
        {"1.0\n0.0\n0.0\n-1.0\n100.5\n200.5\n", 0, {1, 0, 0, -1, 100.5, 200.5}},
        {"2 0.1 0.2 -2 5e5 4.5E6", 0, {2, 0.1, 0.2, -2, 5e5, 4.5e6}},
        {"\r\n  +0.5\r\n\t0\r\n0\r\n-0.5\r\n1\r\n2\r\n", 0, {0.5, 0, 0, -0.5, 1, 2}},
        {"1 0 0 -1 10 20 trailing text 99", 0, {1, 0, 0, -1, 10, 20}},
        {"1 0 0 -1 10 20x", 0, {1, 0, 0, -1, 10, 20}},
        {"1 0 0 -1 10", qxs::kFileRead, {}},
        {"", qxs::kFileRead, {}},
        {"1 0 0 -1 ten 20", qxs::kFileRead, {}},
        {"1,0 0,0 0,0 -1,0 100,5 200,5", qxs::kFileRead, {}},  // decimal commas are not numbers here
    };
    for (const auto& c : cases) {
        QXIGeoCoord g(7, 7, 7, 7, 7, 7, "kept");
        auto stream = textStream(c.text);
        EXPECT_EQ(g.readWorldFile(*stream), c.status) << c.text;
        if (c.status == 0)
            expectSix(g, c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]);
        else
            EXPECT_TRUE(g == QXIGeoCoord(7, 7, 7, 7, 7, 7, "kept")) << c.text;
        EXPECT_STREQ(g.getWKT(), "kept");
    }
}

TEST(WorldFile, TextStopsAtANulByte)
{
    const std::string text("1 0 0 -1\0 10 20", 15);
    auto stream = textStream(text);
    QXIGeoCoord g;
    EXPECT_EQ(g.readWorldFile(*stream), qxs::kFileRead);
}

TEST(WorldFile, StreamLimits)
{
    const struct {
        int64_t size;
        bool canSeekEnd;
        int32_t lastError;
        QXStatusCode status;
    } cases[] = {
        {int64_t{1} << 31, true, 0, qxs::kFileRead},  // 2 GiB is too large
        {100, false, 0, qxs::kFileRead},              // size unknown
        {100, true, 5, 5},                            // short read: the stream's error
        {100, true, 0, qxs::kFileRead},               // short read without one is still a failure
    };
    for (const auto& c : cases) {
        ScriptedStream stream(c.size, c.canSeekEnd, c.lastError);
        QXIGeoCoord g(1, 2, 3, -4, 5, 6, nullptr);
        EXPECT_EQ(g.readWorldFile(stream), c.status) << c.size;
        EXPECT_TRUE(g == QXIGeoCoord(1, 2, 3, -4, 5, 6, nullptr));
    }
}

// ---------------------------------------------------------------------------
// Numeric locale

namespace {

// Asked through setlocale, which (unlike newlocale under LOCPATH) keeps no
// allocation behind.
bool hasDecimalComma(const char* name)
{
    const char* current = setlocale(LC_NUMERIC, nullptr);
    const std::string previous = current ? current : "C";
    if (!setlocale(LC_NUMERIC, name))
        return false;
    const bool comma = std::strcmp(localeconv()->decimal_point, ",") == 0;
    setlocale(LC_NUMERIC, previous.c_str());
    return comma;
}

// A locale whose decimal separator is a comma: an installed one, or one made
// with localedef under a scratch LOCPATH when the system has the sources.
std::string decimalCommaLocale()
{
    static const std::string found = [] {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            if (hasDecimalComma(name))
                return std::string(name);
        }
        // Removed at exit, once the locale is no longer in force.
        static const struct ScratchDir {
            fs::path path = qxtest::makeScratchDir("qxi-locale");
            ~ScratchDir()
            {
                std::error_code ec;
                fs::remove_all(path, ec);
            }
        } scratch;
        const fs::path& dir = scratch.path;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == -1)
            return std::string();
        setenv("LOCPATH", dir.c_str(), 1);
        return hasDecimalComma("de_DE.UTF-8") ? std::string("de_DE.UTF-8") : std::string();
    }();
    return found;
}

// Switches the process to a locale for a scope.
class ProcessLocale {
public:
    explicit ProcessLocale(const std::string& name)
    {
        const char* old = setlocale(LC_ALL, nullptr);
        previous_ = old ? old : "C";
        ok_ = setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    ~ProcessLocale() { setlocale(LC_ALL, previous_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_ = false;
};

}  // namespace

TEST(WorldFile, DecimalCommaLocaleDoesNotChangeTheNumbers)
{
    const std::string name = decimalCommaLocale();
    if (name.empty())
        GTEST_SKIP() << "no decimal-comma locale available";
    ProcessLocale locale(name);
    ASSERT_TRUE(locale.ok());
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);  // the locale is really in force

    QXIGeoCoord g;
    auto stream = textStream("0.25\n0.5\n-0.5\n-0.25\n500000.75\n4000000.125\n");
    ASSERT_EQ(g.readWorldFile(*stream), 0);
    expectSix(g, 0.25, 0.5, -0.5, -0.25, 500000.75, 4000000.125);

    auto commas = textStream("0,25 0,5 -0,5 -0,25 500000,75 4000000,125");
    EXPECT_EQ(g.readWorldFile(*commas), qxs::kFileRead);
}

// ---------------------------------------------------------------------------
// World file names and lookup

TEST(WorldFile, ExtensionRule)
{
    const struct {
        const char* image;
        const char* extension;
    } cases[] = {
        {"scan.tif", "tfw"}, {"scan.TIF", "TFW"}, {"scan.jpeg", "jgw"}, {"scan.Tif", "Tfw"},
        {"scan.jp2", "j2w"}, {"scan.Jp2", "J2w"}, {"scan.JP2", "J2w"}, {"scan", "xxx"},
        {"scan.x", "xxx"},   {"scan.", "xxx"},    {"a.b/scan", "bnw"}, {"x.ntf", "nfw"},
    };
    for (const auto& c : cases) {
        char out[4] = "???";
        EXPECT_EQ(getWorldFileExtension(QXFileSpec(c.image, QXFileSpec::kEncodingUtf8), out), 0);
        EXPECT_STREQ(out, c.extension) << c.image;
    }
    EXPECT_EQ(getWorldFileExtension(QXFileSpec("scan.tif", QXFileSpec::kEncodingUtf8), nullptr),
              qxs::kWorldFileName);
}

class WorldFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override { dir_ = qxtest::makeScratchDir("qxi-worldfile"); }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(WorldFileOnDisk, EveryExtensionFormIsFoundAndParsed)
{
    const struct {
        const char* image;
        const char* world;
    } cases[] = {
        {"scan.tif", "scan.tfw"},   {"scan.TIF", "scan.TFW"},   {"scan.Tif", "scan.Tfw"},
        {"scan.jpeg", "scan.jgw"},  {"scan.jpg", "scan.jgw"},   {"scan.jp2", "scan.j2w"},
        {"scan.Jp2", "scan.J2w"},   {"scan.ntf", "scan.nfw"},   {"scan", "scan.xxx"},
        {"scan.x", "scan.xxx"},     {"d.e/scan", "d.e/scan.enw"},
        // Names that differ only in letter case are one file where world files come from.
        {"scan.TIF", "scan.tfw"},   {"scan.tif", "scan.TFW"},   {"scan.Jp2", "scan.j2w"},
        {"scan", "scan.XXX"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path sub = dir_ / std::to_string(n++);
        fs::create_directories((sub / c.world).parent_path());
        writeFile(sub / c.image, "image");
        writeFile(sub / c.world, kWorld);
        const QXFileSpec image = specOf(sub / c.image);

        QXIGeoCoord g;
        bool found = false;
        EXPECT_EQ(g.readWorldFileFor(image, true, found), 0) << c.image << " " << c.world;
        EXPECT_TRUE(found) << c.image << " " << c.world;
        expectSix(g, 1, 0, 0, -1, 100.5, 200.5);

        QXIOStreamInf* stream = openWorldFile(image, true);
        ASSERT_NE(stream, nullptr) << c.image << " " << c.world;
        QXIGeoCoord h;
        EXPECT_EQ(h.readWorldFile(*stream), 0);
        EXPECT_TRUE(g == h);
        closeAndDeleteStream(stream);
        EXPECT_EQ(openWorldFile(image, false), nullptr);
    }
}

TEST_F(WorldFileOnDisk, MissingUnreadableAndDirectWorldFiles)
{
    writeFile(dir_ / "a.tif", "image");
    QXIGeoCoord g(1, 2, 3, -4, 0, 0, nullptr);
    bool found = true;
    EXPECT_EQ(g.readWorldFileFor(specOf(dir_ / "a.tif"), true, found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(openWorldFile(specOf(dir_ / "a.tif"), true), nullptr);
    EXPECT_TRUE(g == QXIGeoCoord(1, 2, 3, -4, 0, 0, nullptr));

    // A world file that exists but does not parse: found, with the failure.
    writeFile(dir_ / "b.tif", "image");
    writeFile(dir_ / "b.tfw", "1 0 0 -1 5");
    found = false;
    EXPECT_EQ(g.readWorldFileFor(specOf(dir_ / "b.tif"), true, found), qxs::kFileRead);
    EXPECT_TRUE(found);

    // A "world file" that is a directory cannot be read.
    writeFile(dir_ / "c.tif", "image");
    fs::create_directories(dir_ / "c.tfw");
    found = false;
    EXPECT_NE(g.readWorldFileFor(specOf(dir_ / "c.tif"), true, found), 0);
    EXPECT_TRUE(found);
    EXPECT_TRUE(g == QXIGeoCoord(1, 2, 3, -4, 0, 0, nullptr));

    // Without deriving, the file given is the world file itself.
    writeFile(dir_ / "any.wld", kWorld);
    EXPECT_EQ(g.readWorldFileFor(specOf(dir_ / "any.wld"), false, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(g.getXOrigin(), 100.5);
    EXPECT_EQ(g.readWorldFileFor(specOf(dir_ / "none.wld"), false, found), 0);
    EXPECT_FALSE(found);
}
