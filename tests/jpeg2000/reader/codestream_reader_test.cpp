// codestream_reader_test.cpp - what the code-stream reader makes of a
// code-stream's main header and the JP2 descriptions: magnification range,
// dimensions at each level on a shifted canvas (in 64 bits), data type and
// precision, and colour space with and without opacity channels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/QXIPixel.h"
#include "framework/QXISample.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "jpeg2000/reader/JPCReader.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

// Each test runs between StatusData::initialize and StatusData::terminate, so status strings such
// as getLastStatusString's are set up fresh for every test.
class CodestreamReader : public ::testing::Test {
protected:
    void SetUp() override { StatusData::initialize(); }
    void TearDown() override { StatusData::terminate(); }
};

// A grey PGM of the given size, compressed by opj_compress with the extra
// arguments into a raw code-stream; empty without the tool.
bytes opjCodestream(const std::string& name, int width, int height, const std::string& arguments) {
    // An empty result means the tool is absent or the compress failed, and callers take it as a
    // reason to skip rather than fail.
    if (!have_tool("opj_compress")) return {};
    const std::string pgm = scratch_dir() + "/" + name + ".pgm";
    bytes image = text("P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
    // The uint8_t cast wraps the ramp i * 7 modulo 256, so pixel 40 is 280 - 256 = 24. This gives
    // the encoder non-flat data.
    for (int i = 0; i < width * height; ++i) image.push_back(uint8_t(i * 7));
    write_file(pgm, image);
    const std::string out = scratch_dir() + "/" + name + ".j2k";
    // Paths are single-quoted for the shell and the tool's output is discarded. A failed run also
    // yields an empty result.
    if (!run("opj_compress -i '" + pgm + "' -o '" + out + "' " + arguments + " >/dev/null")) return {};
    return read_file(out);
}

// Writes v big-endian into four existing bytes: 0x11223344 becomes 11, 22, 33, 44 at at..at+3. It
// is used to overwrite the 32-bit fields of the SIZ marker segment.
void put32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// With opj_compress, -n counts resolutions, so -n 6 gives five halvings. 640 x 512 halves five
// times to 20 x 16, hence 1/32. 100 x 60 is 25 x 15 at level 2, so its range stops at 0.5. The 20
// x 20 case still reaches 0.5 although its level 1 is 10 x 10.
TEST_F(CodestreamReader, MagnificationRangeStopsAt16Pixels) {
    struct Case {
        const char* name;
        int width, height;
        const char* arguments;
        double minMag;
    };
    const Case cases[] = {
        {"five_levels", 100, 60, "-n 6", 0.5},   // level 2 is 25 x 15
        {"three_levels_small", 20, 20, "-n 4", 0.5},  // never beyond level 1
        {"no_levels", 40, 40, "-n 1", 1.0},
        {"five_levels_big", 640, 512, "-n 6", 1.0 / 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes cs = opjCodestream(c.name, c.width, c.height, c.arguments);
        if (cs.empty()) GTEST_SKIP() << "opj_compress missing";
        RecordingStream stream(cs);
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        ASSERT_EQ(image.status, 0);
        EXPECT_DOUBLE_EQ(image.reader->getMinMagnification(), c.minMag);
        EXPECT_DOUBLE_EQ(image.reader->getMaxMagnification(), 1.0);
        // Every case is one grey component, so all expect the same colour space code.
        EXPECT_EQ(image.reader->getPixelProps()->getColorSpace(), 0x101u);
    }
}

TEST_F(CodestreamReader, DimensionsAtLevelsFollowTheCanvasOrigin) {
    // -d 3,5 puts the image origin at (3, 5) on the canvas. Level sizes therefore come from
    // ceil(end / 2^k) - ceil(origin / 2^k). At 0.25 that is ceil(103/4) - ceil(3/4) = 26 - 1 = 25
    // and ceil(65/4) - ceil(5/4) = 17 - 2 = 15, not a plain 100/4 by 60/4.
    bytes cs = opjCodestream("origin", 100, 60, "-n 6 -d 3,5");
    if (cs.empty()) GTEST_SKIP() << "opj_compress missing";
    struct Probe {
        double mag;
        uint32_t width, height;
    };
    {
        RecordingStream stream(cs);
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        ASSERT_EQ(image.status, 0);
        // x spans [3, 103), y spans [5, 65) on the canvas.
        const Probe probes[] = {{1.0, 100, 60}, {0.5, 50, 30}, {0.25, 25, 15}};
        for (const Probe& p : probes) {
            uint32_t w = 0, h = 0;
            // computeDimsAtMag answers for any level, even outside the reader's magnification
            // range. getDimsAtMag below checks the range first.
            image.reader->getCodestreamReader()->computeDimsAtMag(p.mag, w, h);
            EXPECT_EQ(w, p.width) << p.mag;
            EXPECT_EQ(h, p.height) << p.mag;
        }
        // Level 2 has a side under 16 pixels: the range ends at level 1.
        uint32_t w, h;
        EXPECT_EQ(image.reader->getDimsAtMag(0.5, w, h), 0);
        // Both 0.25 (below the minimum of 0.5) and 2.0 (above the maximum of 1.0) give the same
        // non-zero status.
        EXPECT_EQ(image.reader->getDimsAtMag(0.25, w, h), 50015);
        EXPECT_EQ(image.reader->getDimsAtMag(2.0, w, h), 50015);
    }
    // The same image moved to the far end of the canvas: the level sizes
    // need 64-bit arithmetic.
    const uint32_t x0 = 0x7FFFFF03u, y0 = 0x7FFFFF05u;
    // These checks confirm that the SIZ marker follows SOC directly. The fixed offsets then land
    // on Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz and YTOsiz in that order.
    ASSERT_EQ(cs[2], 0xFF);
    ASSERT_EQ(cs[3], 0x51);
    // The end coordinates stay origin + 100 and origin + 60, so the image is still 100 x 60. One
    // tile of 0x7FFFFFFF starting at the image origin covers all of it.
    put32(cs, 8, x0 + 100);
    put32(cs, 12, y0 + 60);
    put32(cs, 16, x0);
    put32(cs, 20, y0);
    put32(cs, 24, 0x7FFFFFFFu);
    put32(cs, 28, 0x7FFFFFFFu);
    put32(cs, 32, x0);
    put32(cs, 36, y0);
    RecordingStream stream(cs);
    ASSERT_EQ(stream.open(), 0);
    OpenedImage image;
    open_stream(image, &stream);
    ASSERT_EQ(image.status, 0);
    EXPECT_EQ(image.reader->getCodestreamReader()->getXOrigin(), x0);
    // ceilDiv is ceiling division for positive v. At level 1, x0 = 2147483395 gives ceilDiv(x0 +
    // 100, 2) - ceilDiv(x0, 2) = 1073741748 - 1073741698 = 50. The addition is done in int64_t so
    // x0 + 100 is exact.
    auto ceilDiv = [](int64_t v, int64_t d) { return (v - 1) / d + 1; };
    // Only levels 0 and 1 are checked, which matches the magnification range ending at level 1 for
    // this image.
    for (int level = 0; level <= 1; ++level) {
        const int64_t d = int64_t(1) << level;
        uint32_t w = 0, h = 0;
        image.reader->getCodestreamReader()->computeDimsAtMag(1.0 / double(d), w, h);
        EXPECT_EQ(w, uint32_t(ceilDiv(int64_t(x0) + 100, d) - ceilDiv(x0, d))) << level;
        EXPECT_EQ(h, uint32_t(ceilDiv(int64_t(y0) + 60, d) - ceilDiv(y0, d))) << level;
    }
}

TEST_F(CodestreamReader, DataTypesAndColourSpacesOfPeerFiles) {
    struct Case {
        const char* fixture;
        uint16_t bands;
        int32_t dataType;
        uint32_t precision;
        uint32_t colorSpace;
    };
    const Case cases[] = {
        {"opj", 3, 1, 8, 0x301},          {"gdal_int16", 3, 4, 16, 0x301},
        {"gdal_uint12", 3, 3, 12, 0x301}, {"gdal_alpha", 4, 1, 8, 0x10301},
        {"gdal_palette", 1, 1, 8, 0xFF01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = peer_fixture(c.fixture);
        if (path.empty()) GTEST_SKIP() << "peer tools missing";
        OpenedImage image;
        open_path(image, path);
        ASSERT_EQ(image.status, 0);
        const QXIPixel* pixel = image.reader->getPixelProps();
        ASSERT_NE(pixel, nullptr);
        EXPECT_EQ(pixel->getNumBands(), c.bands);
        // The data type enum and colour space are cast so they compare with the plain numbers in
        // the table.
        EXPECT_EQ(int32_t(pixel->getDataType()), c.dataType);
        // Only the first sample's precision is checked.
        EXPECT_EQ(pixel->getSample(0).getPrecision(), c.precision);
        EXPECT_EQ(uint32_t(pixel->getColorSpace()), c.colorSpace);
    }
}

// The channel definition box of the alpha fixture with its opacity entry
// changed.
bytes alphaWithCdef(uint16_t type, int16_t component) {
    // The cdef body starts right after the tag. It holds a 2-byte count N, then N six-byte entries
    // of component, type and association, all big-endian. The search takes the first occurrence of
    // the four tag bytes anywhere in the file.
    bytes file = read_file(peer_fixture("gdal_alpha"));
    const uint8_t tag[] = {'c', 'd', 'e', 'f'};
    auto at = std::search(file.begin(), file.end(), tag, tag + 4);
    EXPECT_NE(at, file.end());
    if (at == file.end()) return {};
    const size_t body = size_t(at - file.begin()) + 4;
    const uint16_t n = uint16_t((file[body] << 8) | file[body + 1]);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = body + 2 + 6 * size_t(i);
        // Only entries whose type is 1 are rewritten. A negative component leaves the entry's
        // component index as it was.
        if (((file[e + 2] << 8) | file[e + 3]) == 1) {
            file[e + 2] = uint8_t(type >> 8);
            file[e + 3] = uint8_t(type);
            if (component >= 0) {
                file[e] = uint8_t(component >> 8);
                file[e + 1] = uint8_t(component);
            }
        }
    }
    return file;
}

// Type 2 marks premultiplied opacity and 0xFFFF an unspecified channel. Component 7 points past
// the code-stream's components, so the open fails and the colour space is not checked.
TEST_F(CodestreamReader, OpacityChannels) {
    if (peer_fixture("gdal_alpha").empty()) GTEST_SKIP() << "GDAL missing";
    struct Case {
        const char* name;
        uint16_t type;
        int16_t component;
        int32_t status;
        uint32_t colorSpace;
    };
    const Case cases[] = {
        {"opacity", 1, -1, 0, 0x10301},
        {"premultiplied opacity", 2, -1, 0, 0x30301},
        {"fourth channel unspecified", 0xFFFF, -1, 0, 0xFF01},
        {"opacity from a component the code-stream lacks", 1, 7, 50905, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream stream(alphaWithCdef(c.type, c.component));
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        ASSERT_EQ(image.status, c.status);
        if (c.status == 0) EXPECT_EQ(image.reader->getPixelProps()->getColorSpace(), c.colorSpace);
    }
}

TEST_F(CodestreamReader, HeaderBoxesThatDisagreeWithTheCodestream) {
    // file4.jp2 is one grey component; its image header is made to claim
    // three, then sixteen-bit samples.
    const bytes file = read_file(conformance_file("file4.jp2"));
    const uint8_t ihdr[] = {'i', 'h', 'd', 'r'};
    // The ihdr body is height (4 bytes), width (4), component count (2) and bits per component
    // (1). Offset 9 is therefore the count's low byte. Offset 10 holds bit depth minus one, so 15
    // means 16 bits. If the tag is absent the search returns end and at exceeds the size, which
    // the assert catches.
    const size_t at = size_t(std::search(file.begin(), file.end(), ihdr, ihdr + 4) - file.begin()) + 4;
    ASSERT_LT(at, file.size());
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {{"three components", 9, 3}, {"sixteen bits", 10, 15}, {"zero components", 9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy, so the changes never pile up.
        bytes changed = file;
        changed[at + c.offset] = c.value;
        RecordingStream stream(changed);
        ASSERT_EQ(stream.open(), 0);
        OpenedImage image;
        open_stream(image, &stream);
        // Refused by the codec, or read as the code-stream says: never more
        // bands than the code-stream delivers.
        if (image.status == 0) {
            EXPECT_EQ(image.reader->getPixelProps()->getNumBands(), 1);
        } else {
            EXPECT_EQ(image.status, 50905);
        }
    }
}

}  // namespace
