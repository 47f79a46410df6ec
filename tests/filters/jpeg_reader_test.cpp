// jpeg_reader_test.cpp - the JPEG image reader over both back ends. 8-bit
// files made at test time by cjpeg (grey, YCbCr with several subsamplings,
// RGB, restart intervals, progressive) and by libjpeg itself (CMYK with and
// without an Adobe marker) decode sample for sample as libjpeg decodes them;
// 12-bit files made by GDAL decode as GDAL decodes them. Empty, truncated,
// corrupt and vanishing data answer statuses, 7252 with the decoder's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "filters/JpegImageReader.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIMetadataTag.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/StatusData.h"
#include "support/TestPaths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The oracle: libjpeg's own decode of the same bytes, interleaved samples.

struct Decoded {
    // Filled from libjpeg's output_width, output_height and output_components, or from the
    // requested scene size in readScene; all three stay 0 when the oracle decode fails.
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    std::vector<uint16_t> samples;  // width x height x components
    // The samples are row-major with components interleaved. For width 10 and three components, (x
    // 2, y 1, c 1) is at (1*10 + 2)*3 + 1 = 37.
    uint16_t at(uint32_t x, uint32_t y, int c) const {
        return samples[(size_t{y} * width + x) * static_cast<size_t>(components) +
                       static_cast<size_t>(c)];
    }
};

// pub must stay the first member: libjpeg holds a pointer to pub, and oracleErrorExit turns that
// pointer back into the whole OracleError.
struct OracleError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's error_exit, which by default prints and exits the process. It jumps back to
// the setjmp in libjpegDecodeRaw, so a refused file becomes a false return.
extern "C" void oracleErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<OracleError*>(cinfo->err)->jump, 1);
}
// Discards libjpeg's warnings and messages, such as the one for data that end early, so oracle
// decodes print nothing.
extern "C" void oracleSilent(j_common_ptr) {}

// storedRgb: three components taken as stored RGB (no colour conversion).
bool libjpegDecodeRaw(const Bytes& bytes, bool storedRgb, jpeg_decompress_struct* cinfo,
                      OracleError* err, std::vector<uint8_t>* out) {
    // setjmp returns 0 on the way in and 1 when oracleErrorExit jumps back. cinfo and err belong
    // to the caller, so they are still valid there and can be destroyed after a failure.
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(cinfo, TRUE);
    // Set after jpeg_read_header, once libjpeg has chosen RGB output. With the source space also
    // RGB, the stored samples are delivered without YCbCr conversion.
    if (storedRgb) cinfo->jpeg_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    // One byte per sample, so this oracle serves only the 8-bit files.
    out->resize(size_t{cinfo->output_width} * cinfo->output_height * cinfo->output_components);
    // Each pass decodes one scanline into its own slot. With width 10 and three components,
    // scanline 4 starts at byte 4*10*3 = 120.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out->data() + size_t{cinfo->output_scanline} * cinfo->output_width *
                                         cinfo->output_components;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    return true;
}

// The samples are widened to 16 bits so the oracle compares directly with readScene's output. A
// failed decode leaves d empty and records a failure, but still returns so the test can go on.
Decoded libjpegDecode(const Bytes& bytes, bool storedRgb = false) {
    jpeg_decompress_struct cinfo{};
    OracleError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = oracleErrorExit;
    err.pub.output_message = oracleSilent;
    std::vector<uint8_t> raw;
    const bool ok = libjpegDecodeRaw(bytes, storedRgb, &cinfo, &err, &raw);
    Decoded d;
    if (ok) {
        d.width = cinfo.output_width;
        d.height = cinfo.output_height;
        d.components = cinfo.output_components;
        d.samples.assign(raw.begin(), raw.end());
    }
    // Called on both paths, after a jump too, so the decoder's memory is released either way.
    jpeg_destroy_decompress(&cinfo);
    EXPECT_TRUE(ok) << "libjpeg could not decode the oracle file";
    return d;
}

// A JPEG of four components (CMYK, with or without the Adobe marker) or of
// any other count (colour space unknown), written by libjpeg.
Bytes compressWithLibjpeg(uint32_t width, uint32_t height, int components, bool adobeMarker) {
    // The error manager is libjpeg's default, so any compression error ends the process instead of
    // returning.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    // Four components are CMYK; any other count is unknown, which libjpeg stores without colour
    // conversion. jpeg_set_colorspace then makes the file's colour space the same as the input.
    cinfo.in_color_space = components == 4 ? JCS_CMYK : JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, cinfo.in_color_space);
    // TRUE forces baseline quantization values, which must fit in 8 bits.
    jpeg_set_quality(&cinfo, 90, TRUE);
    // Assigned after jpeg_set_colorspace, which turns the Adobe marker on for CMYK; assigning it
    // here is what lets the no-marker case exist.
    cinfo.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t{width} * components);
    while (cinfo.next_scanline < height) {
        // Component 3 (black for CMYK) is always 0. The others mix column and row: at x 10,
        // scanline 2, component 0, (50 + 2*2) & 0xFF = 54.
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[x * components + c] = static_cast<uint8_t>(
                    c == 3 ? 0 : (x * 5 + cinfo.next_scanline * (c + 2)) & 0xFF);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated buffer with malloc, so it is copied out and then released with free.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Renumbers the components in the frame header and the scan headers.
void renumberComponents(Bytes& jpeg, const int newIds[3]) {
    // Segments are walked from offset 2, just after SOI. Each segment is FF, the marker, and a
    // big-endian length that counts itself but not the two marker bytes, so the next one starts at
    // pos + 2 + length.
    int oldIds[3] = {-1, -1, -1};
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = size_t{jpeg[pos + 2]} * 256 + jpeg[pos + 3];
        const size_t body = pos + 4;
        // SOF0, SOF1 or SOF2. The frame header holds precision (1 byte), height (2), width (2) and
        // the component count (1), then 3 bytes per component, starting with its id at body + 6 +
        // 3c. Exactly three components are assumed.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            for (int c = 0; c < 3; ++c) {
                uint8_t& id = jpeg[body + 6 + 3 * c];
                oldIds[c] = id;
                id = static_cast<uint8_t>(newIds[c]);
            }
        } else if (marker == 0xDA) {
            // The SOS body opens with its component count, then an id and a table byte for each
            // component. Each id is mapped through the old ids taken from the frame header.
            for (int s = 0; s < jpeg[body]; ++s) {
                uint8_t& id = jpeg[body + 1 + 2 * s];
                for (int c = 0; c < 3; ++c)
                    if (id == oldIds[c]) {
                        id = static_cast<uint8_t>(newIds[c]);
                        break;
                    }
            }
            // Segments after the first SOS, including later scans, are left as they are.
            return;  // a single interleaved scan: done
        }
        pos += 2 + length;
    }
    // Reached only when the walk runs out of marker segments before any SOS. FAIL marks the test
    // failed and returns.
    FAIL() << "no scan header found";
}

// ---------------------------------------------------------------------------
// Reader helpers.

struct ReaderDeleter {
    // The reader is handed back through its own release() instead of delete.
    void operator()(JpegImageReader* reader) const { reader->release(); }
};
using ReaderPtr = std::unique_ptr<JpegImageReader, ReaderDeleter>;

// The bytes are written and the position returned to 0, so the reader starts at SOI. Empty input
// skips the write and gives an empty stream.
std::unique_ptr<QXIODynamicMemStream> memoryStream(const Bytes& bytes) {
    auto stream = std::make_unique<QXIODynamicMemStream>();
    EXPECT_EQ(0, stream->initialize(4096, 1.5f));
    EXPECT_EQ(0, stream->open());
    if (!bytes.empty())
        EXPECT_EQ(bytes.size(), stream->write(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(0, stream->seek(0, QXIOSeekBegin));
    return stream;
}

// A reader over its own memory stream, which it outlives never.
struct OpenJpeg {
    // Members are destroyed in reverse order, so reader, declared after stream, goes first and
    // never reads a freed stream.
    std::unique_ptr<QXIODynamicMemStream> stream;
    ReaderPtr reader;
    QXStatusCode status = 0;
};

// The hint must be given before initialize. Passing false keeps the stream with OpenJpeg rather
// than with the reader.
OpenJpeg openJpeg(const Bytes& bytes, bool rgbHint = false) {
    OpenJpeg o;
    o.stream = memoryStream(bytes);
    o.reader.reset(JpegImageReader::create());
    if (rgbHint) o.reader->setRGBHint();
    o.status = o.reader->initialize(o.stream.get(), false);
    return o;
}

// Reads a scene of every band; the samples widened to 16 bits, interleaved.
QXStatusCode readScene(JpegImageReader& reader, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                       Decoded& out) {
    // The buffer is shaped from the reader's own pixel properties. Each sample is fetched through
    // getBandDataAt, so the copy does not depend on how the buffer lays out its bands.
    const QXIPixel& pixel = *reader.getPixelProps();
    QXISceneBuffer buffer(pixel, w, h);
    const QXStatusCode status = reader.read(QXIScene(x, y, w, h, 1.0), buffer);
    out.width = w;
    out.height = h;
    out.components = pixel.getNumBands();
    out.samples.assign(size_t{w} * h * pixel.getNumBands(), 0);
    // A 16-bit pixel type is read as uint16_t; anything else is read as one byte.
    const bool wide = pixel.getDataType() == QXI_DATATYPE_UINT16;
    for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                const void* p = buffer.getBandDataAt(c, r, b);
                out.samples[(size_t{r} * w + c) * pixel.getNumBands() + b] =
                    wide ? *static_cast<const uint16_t*>(p) : *static_cast<const uint8_t*>(p);
            }
    // The status is returned after the copy, so a failed read still leaves out sized to the scene.
    return status;
}

// The scene equals the oracle's rectangle at (x, y); invert flips 8-bit samples.
void expectMatches(const Decoded& scene, const Decoded& oracle, uint32_t x, uint32_t y,
                   bool invert = false) {
    // ASSERT stops at the first differing sample and reports its place in the oracle's
    // coordinates.
    ASSERT_EQ(oracle.components, scene.components);
    for (uint32_t r = 0; r < scene.height; ++r)
        for (uint32_t c = 0; c < scene.width; ++c)
            for (int k = 0; k < scene.components; ++k) {
                // Inversion maps an oracle value v to 255 - v, for example 0 to 255.
                const uint16_t want =
                    invert ? 255 - oracle.at(x + c, y + r, k) : oracle.at(x + c, y + r, k);
                ASSERT_EQ(want, scene.at(c, r, k))
                    << "column " << x + c << " row " << y + r << " component " << k;
            }
}

std::string lastStatusText(QXStatusCode code) { return StatusData::formatLastStatusString(code); }

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A test image with edges and texture so that every coding path is busy.
uint32_t texture(uint32_t x, uint32_t y, int c, uint32_t maxValue) {
    // The sum mixes ramps, a checkerboard of 5 by 3 cells that adds maxValue/3, and a (x*y) mod 17
    // ripple. For x 6, y 4, c 0, max 255: 42 + 12 + 0 + 7 = 61, and 61 % 256 = 61.
    const uint32_t v =
        (x * (7 + c) + y * (3 + 2 * c) + ((x / 5 + y / 3) % 2) * maxValue / 3 + (x * y) % 17);
    return v % (maxValue + 1);
}

class JpegReaderTest : public ::testing::Test {
protected:
    // Status texts are set up per test, because several tests read the last status string.
    void SetUp() override {
        StatusData::initialize();
        dir_ = qxtest::makeScratchDir("qxi-jpeg");
    }
    void TearDown() override {
        // The scratch directory is removed before the status data, after every test, even a failed
        // one.
        std::filesystem::remove_all(dir_);
        StatusData::terminate();
    }

    // A PGM (one component) or PPM (three) of the texture.
    std::filesystem::path writePnm(const std::string& name, uint32_t w, uint32_t h, int components,
                                   uint32_t maxValue) {
        // Writes a binary PNM header, then samples row by row with components interleaved.
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out << (components == 1 ? "P5\n" : "P6\n") << w << " " << h << "\n" << maxValue << "\n";
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < components; ++c) {
                    const uint32_t v = texture(x, y, c, maxValue);
                    // When maxValue is above 255 each sample takes two bytes, high byte first;
                    // 4095 gives 0x0F then 0xFF.
                    if (maxValue > 255) out.put(static_cast<char>(v >> 8));
                    out.put(static_cast<char>(v & 0xFF));
                }
        return path;
    }

    // Both file names are fixed, so each call overwrites the previous pair; the result is read
    // back before returning. The 255 maximum makes the input 8-bit.
    Bytes cjpeg(const std::string& options, uint32_t w, uint32_t h, int components) {
        const auto pnm = writePnm("in.pnm", w, h, components, 255);
        const auto jpg = dir_ / "out.jpg";
        const std::string command = "cjpeg " + options + " -outfile '" + jpg.string() + "' '" +
                                    pnm.string() + "' 2>/dev/null";
        EXPECT_EQ(0, std::system(command.c_str())) << command;
        return readFile(jpg);
    }

    // A 12-bit JPEG by GDAL and GDAL's decode of it.
    Bytes gdalJpeg12(uint32_t w, uint32_t h, int components, const std::string& options,
                     Decoded& decoded) {
        // A maximum of 4095 makes the PNM 12-bit. GDAL writes it as a UInt16 JPEG, then decodes
        // that JPEG to a headerless ENVI file of pixel-interleaved samples, which serves as the
        // oracle.
        const auto pnm = writePnm("in12.pnm", w, h, components, 4095);
        const auto jpg = dir_ / "out12.jpg";
        const auto raw = dir_ / "out12.raw";
        std::string command = "gdal_translate -q -ot UInt16 -of JPEG " + options + " '" +
                              pnm.string() + "' '" + jpg.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(command.c_str())) << command;
        command = "gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + jpg.string() + "' '" +
                  raw.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(0, std::system(command.c_str())) << command;
        const Bytes samples = readFile(raw);
        decoded.width = w;
        decoded.height = h;
        decoded.components = components;
        // The raw file holds two bytes per sample; they are copied into the 16-bit samples as they
        // lie.
        decoded.samples.resize(samples.size() / 2);
        std::memcpy(decoded.samples.data(), samples.data(), decoded.samples.size() * 2);
        // Checks that GDAL wrote exactly one sample per pixel and component.
        EXPECT_EQ(size_t{w} * h * components, decoded.samples.size());
        return readFile(jpg);
    }

    // Made fresh in SetUp for each test; every helper writes its files here.
    std::filesystem::path dir_;
};

// ---------------------------------------------------------------------------
// 8-bit files decode as libjpeg decodes them, whole and as a sub-scene.

TEST_F(JpegReaderTest, EightBitFilesMatchLibjpeg) {
    // Each row gives cjpeg's options, the image size, the PNM component count and the colour space
    // the reader should report. The sizes include 1 by 1 and sizes that leave blocks only partly
    // covered by the image.
    const struct {
        const char* options;
        uint32_t width, height;
        int components;
        QXIColorSpace space;
    } cases[] = {
        {"-quality 90", 1, 1, 1, QXI_COLORSPACE_GRAYSCALE},
        {"-quality 75", 37, 23, 1, QXI_COLORSPACE_GRAYSCALE},
        {"-quality 75", 53, 31, 3, QXI_COLORSPACE_RGB},  // YCbCr 2x2
        {"-quality 95 -sample 1x1", 19, 41, 3, QXI_COLORSPACE_RGB},
        {"-quality 60 -sample 2x1", 61, 17, 3, QXI_COLORSPACE_RGB},
        {"-quality 80 -sample 1x2", 33, 35, 3, QXI_COLORSPACE_RGB},
        {"-rgb -quality 85", 29, 13, 3, QXI_COLORSPACE_RGB},
        {"-restart 1", 45, 27, 3, QXI_COLORSPACE_RGB},
        {"-restart 3B", 50, 18, 1, QXI_COLORSPACE_GRAYSCALE},
        {"-progressive", 47, 39, 3, QXI_COLORSPACE_RGB},
        {"-progressive -quality 30", 40, 26, 1, QXI_COLORSPACE_GRAYSCALE},
        {"-optimize -quality 100", 211, 9, 3, QXI_COLORSPACE_RGB},
    };
    // Each case builds its own file, so one failing case stops only its own checks through ASSERT.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const Bytes jpeg = cjpeg(c.options, c.width, c.height, c.components);
        const Decoded oracle = libjpegDecode(jpeg);
        OpenJpeg o = openJpeg(jpeg);
        ASSERT_EQ(0, o.status);
        JpegImageReader& reader = *o.reader;
        // Every file here is 8-bit, so the reader should stay with its 8-bit back end.
        EXPECT_TRUE(reader.usesEightBitBuild());
        EXPECT_EQ(c.width, reader.getWidth());
        EXPECT_EQ(c.height, reader.getHeight());
        EXPECT_EQ(c.space, reader.getPixelProps()->getColorSpace());
        EXPECT_EQ(c.components, reader.getPixelProps()->getNumBands());
        EXPECT_EQ(QXI_DATATYPE_UINT8, reader.getPixelProps()->getDataType());
        EXPECT_FALSE(reader.isSelective());
        EXPECT_TRUE(reader.hasImplicitGeoCoord());
        // The stream is closed once initialize returns, and closed again after both reads.
        EXPECT_FALSE(o.stream->isOpen());

        Decoded whole;
        ASSERT_EQ(0, readScene(reader, 0, 0, c.width, c.height, whole));
        expectMatches(whole, oracle, 0, 0);
        // The sub-scene trims two columns on each side, three rows at the top and one at the
        // bottom. For 37 by 23 it is 33 by 19 at (2, 3); 1 by 1 and other small images skip it.
        if (c.width > 4 && c.height > 4) {
            Decoded part;
            ASSERT_EQ(0, readScene(reader, 2, 3, c.width - 4, c.height - 4, part));
            expectMatches(part, oracle, 2, 3);
        }
        EXPECT_FALSE(o.stream->isOpen());
    }
}

TEST_F(JpegReaderTest, GreyFileDescribesItself) {
    // -grayscale turns the three-component PPM into a one-component JPEG.
    const Bytes jpeg = cjpeg("-grayscale", 16, 8, 3);
    OpenJpeg o = openJpeg(jpeg);
    ASSERT_EQ(0, o.status);
    QXIMetadataAccessor metadata(o.reader->getMetadata());
    const char* format = nullptr;
    ASSERT_EQ(0, metadata.getScalar(QXI_TAG_IMAGE_INPUT_FORMAT, format));
    EXPECT_STREQ("JPEG", format);
    double size = 0;
    ASSERT_EQ(0, metadata.getInputFileSize(size));
    // The reported input size is the byte count of the stream, which equals the stream length.
    EXPECT_EQ(double(jpeg.size()), size);
    EXPECT_EQ(double(jpeg.size()), double(o.reader->getStreamLength()));
    EXPECT_EQ(QXI_COLORSPACE_GRAYSCALE, o.reader->getPixelProps()->getColorSpace());
    EXPECT_EQ(nullptr, o.reader->getBackgroundPixel());
    EXPECT_EQ(nullptr, o.reader->getNoDataPixel());
    EXPECT_EQ(1.0, o.reader->getMaxMagnification());
    EXPECT_STREQ(o.stream->getURI(), o.reader->getSourceName());
}

// Strips above the current row restart from the first byte, once per jump back.
TEST_F(JpegReaderTest, ReadingBackwardsRestartsOnceAndGivesTheSameRows) {
    // 200 rows with restart markers every two MCU rows. Reading rows 100 to 199 first runs forward
    // only; then rows 0 to 99 lie above the current row.
    const Bytes jpeg = cjpeg("-restart 2 -sample 2x2", 64, 200, 3);
    const Decoded oracle = libjpegDecode(jpeg);
    OpenJpeg o = openJpeg(jpeg);
    ASSERT_EQ(0, o.status);
    Decoded lower, upper;
    ASSERT_EQ(0, readScene(*o.reader, 0, 100, 64, 100, lower));
    // Going forward from the start never restarts the decoder.
    EXPECT_EQ(0u, o.reader->getRestartCount());
    ASSERT_EQ(0, readScene(*o.reader, 0, 0, 64, 100, upper));
    EXPECT_EQ(1u, o.reader->getRestartCount());
    expectMatches(lower, oracle, 0, 100);
    expectMatches(upper, oracle, 0, 0);
}

// A strip of height 0 at row 5 must neither decode nor write. The 0xAB fill in the buffer shows
// whether anything was written.
TEST_F(JpegReaderTest, EmptyStripDecodesNothing) {
    OpenJpeg o = openJpeg(cjpeg("", 8, 8, 1));
    ASSERT_EQ(0, o.status);
    QXISceneBuffer buffer(*o.reader->getPixelProps(), 8, 1);
    std::memset(buffer.getBandData(0), 0xAB, 8);
    EXPECT_EQ(0, o.reader->decodeStrip(buffer, QXIScene(0, 5, 8, 0, 1.0)));
    EXPECT_EQ(0xAB, static_cast<const uint8_t*>(buffer.getBandData(0))[0]);
}

// ---------------------------------------------------------------------------
// The RGB hint and the Adobe inversion.

TEST_F(JpegReaderTest, RgbHintKeepsStoredSamplesOnlyForComponentIdsZeroOneTwo) {
    // 1x1 sampling keeps all three planes at full size, so the stored and converted decodes differ
    // only by the colour transform.
    const Bytes standard = cjpeg("-sample 1x1 -quality 90", 24, 20, 3);  // ids 1, 2, 3
    Bytes zeroBased = standard;
    const int ids[3] = {0, 1, 2};
    renumberComponents(zeroBased, ids);
    const Decoded converted = libjpegDecode(zeroBased);
    // The test would prove nothing if the stored and converted decodes were equal; this assert
    // rules that out.
    const Decoded stored = libjpegDecode(zeroBased, true);
    ASSERT_NE(converted.samples, stored.samples);

    // Each case pairs a file and a hint with the decode the reader must give.
    const struct {
        const Bytes* file;
        bool hint;
        const Decoded* expected;
    } cases[] = {
        {&zeroBased, true, &stored},
        {&zeroBased, false, &converted},
        {&standard, true, &converted},  // ids 1, 2, 3: converted as usual
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file == &standard ? "ids 1,2,3" : "ids 0,1,2") +
                     (c.hint ? " hint" : ""));
        OpenJpeg o = openJpeg(*c.file, c.hint);
        ASSERT_EQ(0, o.status);
        Decoded below, above;
        // The lower rows are read first so the upper read forces one restart; both reads must keep
        // the same colour handling.
        ASSERT_EQ(0, readScene(*o.reader, 0, 10, 24, 10, below));
        ASSERT_EQ(0, readScene(*o.reader, 0, 0, 24, 10, above));  // after a restart
        EXPECT_EQ(1u, o.reader->getRestartCount());
        expectMatches(below, *c.expected, 0, 10);
        expectMatches(above, *c.expected, 0, 0);
    }
}

TEST_F(JpegReaderTest, FourComponentsAreInvertedOnlyWithAnAdobeMarker) {
    // The same libjpeg-made CMYK file is tried with and without the Adobe marker.
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "Adobe marker" : "no marker");
        const Bytes jpeg = compressWithLibjpeg(30, 14, 4, adobe);
        const Decoded oracle = libjpegDecode(jpeg);
        OpenJpeg o = openJpeg(jpeg);
        ASSERT_EQ(0, o.status);
        EXPECT_EQ(QXI_COLORSPACE_CMYK, o.reader->getPixelProps()->getColorSpace());
        Decoded scene;
        ASSERT_EQ(0, readScene(*o.reader, 0, 0, 30, 14, scene));
        // libjpeg's CMYK output keeps the stored samples. The reader flips them only when the
        // marker is present, so the oracle is inverted for that case alone.
        expectMatches(scene, oracle, 0, 0, adobe);
        // The black plane was written as 0: with the marker it reads as 255.
        EXPECT_EQ(adobe ? 255 : oracle.at(3, 3, 3), scene.at(3, 3, 3));
    }
}

// ---------------------------------------------------------------------------
// 12-bit files: the 8-bit library refuses them, the 12-bit decoder decodes
// them as GDAL does.

TEST_F(JpegReaderTest, TwelveBitFilesMatchGdal) {
    // Each row gives the size, the component count, GDAL's creation options and the colour space
    // expected.
    const struct {
        uint32_t width, height;
        int components;
        const char* options;
        QXIColorSpace space;
    } cases[] = {
        {37, 21, 1, "", QXI_COLORSPACE_GRAYSCALE},
        {1, 1, 1, "-co QUALITY=90", QXI_COLORSPACE_GRAYSCALE},
        {45, 29, 3, "", QXI_COLORSPACE_RGB},
        {70, 33, 3, "-co QUALITY=100", QXI_COLORSPACE_RGB},
        {17, 66, 3, "-co QUALITY=40", QXI_COLORSPACE_RGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.components) + " " + c.options);
        Decoded oracle;
        const Bytes jpeg = gdalJpeg12(c.width, c.height, c.components, c.options, oracle);
        OpenJpeg o = openJpeg(jpeg);
        // On failure the last status text shows why the 12-bit file was refused.
        ASSERT_EQ(0, o.status) << lastStatusText(o.status);
        JpegImageReader& reader = *o.reader;
        EXPECT_FALSE(reader.usesEightBitBuild());
        EXPECT_EQ(c.space, reader.getPixelProps()->getColorSpace());
        EXPECT_EQ(QXI_DATATYPE_UINT16, reader.getPixelProps()->getDataType());
        Decoded whole;
        ASSERT_EQ(0, readScene(reader, 0, 0, c.width, c.height, whole));
        // No decoded sample may exceed the 12-bit maximum of 4095.
        EXPECT_LE(*std::max_element(whole.samples.begin(), whole.samples.end()), 4095);
        expectMatches(whole, oracle, 0, 0);
        // The part from column 1, row 8 is read before rows 0 to 7, so the 12-bit decoder must
        // also go back to rows above its current one.
        if (c.height > 10) {
            Decoded below, above;
            ASSERT_EQ(0, readScene(reader, 1, 8, c.width - 1, c.height - 8, below));
            ASSERT_EQ(0, readScene(reader, 0, 0, c.width, 8, above));
            expectMatches(below, oracle, 1, 8);
            expectMatches(above, oracle, 0, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Failures.

// Two components: the 8-bit library decodes them but the reader has no
// colour space for them, so the 12-bit decoder is tried and refuses the
// precision (7252).
TEST_F(JpegReaderTest, TwoComponentDataAreRefused) {
    // libjpeg writes two components in an unknown colour space; the test checks that opening fails
    // and that the message names the precision.
    OpenJpeg o8 = openJpeg(compressWithLibjpeg(16, 16, 2, false));
    EXPECT_EQ(qxs::kJpegInternalError, o8.status);
    const std::string text = lastStatusText(qxs::kJpegInternalError);
    EXPECT_NE(std::string::npos, text.find("precision")) << text;
}

// A progressive header that claims 60000 x 60000 pixels would need whole-image
// coefficient buffers of about 20 GiB: the decoder refuses instead of
// allocating them.
// The data without their DQT segments (every marker segment before SOS).
Bytes withoutQuantTables(const Bytes& jpeg) {
    // SOI is copied first. Then each segment before SOS is copied unless its marker is DQT (0xDB),
    // and everything from SOS on is copied as it is.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        // The segment ends at pos + 2 plus its big-endian length. A length of 0x0043 after a
        // segment at pos 20 gives an end at 89.
        const size_t end = pos + 2 + (size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
        if (jpeg[pos + 1] != 0xDB) out.insert(out.end(), jpeg.begin() + pos, jpeg.begin() + end);
        pos = end;
    }
    out.insert(out.end(), jpeg.begin() + pos, jpeg.end());
    return out;
}

// Data that both decoders refuse: the sentence on top is the reason of the
// decoder built for the data's own precision, not the other's complaint
// about that precision.
TEST_F(JpegReaderTest, RefusedByBothDecodersTellsTheReasonForTheDataPrecision) {
    // One 8-bit file and one 12-bit file, both stripped of their quantization tables, must give
    // the same exact sentence.
    Decoded unused;
    const Bytes streams[] = {cjpeg("", 24, 16, 1), gdalJpeg12(24, 16, 1, "", unused)};
    for (const Bytes& jpeg : streams) {
        OpenJpeg o = openJpeg(withoutQuantTables(jpeg));
        EXPECT_EQ(qxs::kJpegInternalError, o.status);
        EXPECT_EQ("JPEG: internal error - Quantization table 0x00 was not defined [7252]",
                  lastStatusText(qxs::kJpegInternalError));
    }
}

TEST_F(JpegReaderTest, HugeMultiScanImageIsRefusedNotAllocated) {
    // SOF2 is the progressive frame header.
    Bytes jpeg = cjpeg("-progressive", 16, 16, 3);
    bool patched = false;
    // Stopping at i + 9 keeps every byte patched below, up to i + 8, inside the data.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
            // After FF C2 come the length (i+2, i+3), the precision (i+4), the height (i+5, i+6)
            // and the width (i+7, i+8). 60000 >> 8 is 234 and 60000 & 0xFF is 96, and 234*256 + 96
            // = 60000.
            jpeg[i + 5] = jpeg[i + 7] = 60000 >> 8;  // height and width
            jpeg[i + 6] = jpeg[i + 8] = 60000 & 0xFF;
            patched = true;
            break;
        }
    ASSERT_TRUE(patched);
    OpenJpeg o = openJpeg(jpeg);
    EXPECT_EQ(qxs::kJpegInternalError, o.status);
}

TEST_F(JpegReaderTest, NullStreamIsABadParameter) {
    // With no stream, initialize refuses at once and the reader has no source name.
    ReaderPtr reader(JpegImageReader::create());
    EXPECT_EQ(qxs::kBadParameter, reader->initialize(nullptr, false));
    EXPECT_EQ(nullptr, reader->getSourceName());
}

TEST_F(JpegReaderTest, OwnedStreamGoesWithTheReader) {
    // release() gives the stream up, and true hands it to the reader, so it is freed only through
    // the reader's own release.
    auto stream = memoryStream(cjpeg("", 8, 8, 1));
    ReaderPtr reader(JpegImageReader::create());
    ASSERT_EQ(0, reader->initialize(stream.release(), true));
    // The leak checker of the sanitizer build sees a stream left behind.
}

TEST_F(JpegReaderTest, EmptyStreamFailsWithTheLibraryMessage) {
    // A stream with no bytes at all. The message must start with the reader's prefix, hold
    // libjpeg's text and end with the status number.
    OpenJpeg o = openJpeg({});
    EXPECT_EQ(qxs::kJpegInternalError, o.status);
    const std::string text = lastStatusText(qxs::kJpegInternalError);
    EXPECT_EQ(0u, text.find("JPEG: internal error - ")) << text;
    EXPECT_NE(std::string::npos, text.find("Empty input file")) << text;
    EXPECT_NE(std::string::npos, text.find("[7252]")) << text;
}

TEST_F(JpegReaderTest, HeaderCutShortFailsToOpen) {
    Decoded unused;
    const Bytes files[] = {cjpeg("", 40, 30, 3), gdalJpeg12(40, 30, 3, "", unused)};
    for (const Bytes& file : files) {
        // The cut falls inside the tables, before SOS, for both the 8-bit and the 12-bit file.
        const Bytes cut(file.begin(), file.begin() + 60);  // inside the tables
        OpenJpeg o = openJpeg(cut);
        EXPECT_EQ(qxs::kJpegInternalError, o.status);
        const std::string text = lastStatusText(qxs::kJpegInternalError);
        EXPECT_EQ(0u, text.find("JPEG: internal error - ")) << text;
        // A leftover %s would show that the library's message was never formatted with its
        // argument.
        EXPECT_EQ(std::string::npos, text.find("%s")) << text;
    }
    // Bytes that never start with SOI are refused as well.
    OpenJpeg garbage = openJpeg(Bytes(100, 0x42));
    EXPECT_EQ(qxs::kJpegInternalError, garbage.status);
}

TEST_F(JpegReaderTest, DataCutShortAfterTheHeaderDecodesAsTheLibraryDelivers) {
    const Bytes jpeg = cjpeg("-quality 90", 64, 64, 3);
    // Half of an 8-bit file keeps the header and part of the data. libjpeg decodes what it has and
    // fills the rest, and the reader must give the same samples.
    const Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    const Decoded oracle = libjpegDecode(cut);
    OpenJpeg o = openJpeg(cut);
    ASSERT_EQ(0, o.status);
    Decoded scene;
    ASSERT_EQ(0, readScene(*o.reader, 0, 0, 64, 64, scene));
    expectMatches(scene, oracle, 0, 0);

    Decoded unused;
    const Bytes jpeg12 = gdalJpeg12(48, 40, 3, "", unused);
    // Two thirds of the 12-bit file must open and read with status 0; its samples are not
    // compared.
    OpenJpeg o12 = openJpeg(Bytes(jpeg12.begin(), jpeg12.begin() + jpeg12.size() * 2 / 3));
    ASSERT_EQ(0, o12.status) << lastStatusText(o12.status);
    ASSERT_EQ(0, readScene(*o12.reader, 0, 0, 48, 40, scene));
}

// Data that change under the reader: the restart meets a failing library,
// which is released once; every later strip answers 7252 at once.
TEST_F(JpegReaderTest, LibraryFailureDuringDecodeIsFinal) {
    // Rows 16 to 31 are read while the data are still valid, so the next read of rows 0 to 15 must
    // restart from the first byte.
    const Bytes jpeg = cjpeg("", 32, 32, 1);
    OpenJpeg o = openJpeg(jpeg);
    ASSERT_EQ(0, o.status);
    Decoded scene;
    ASSERT_EQ(0, readScene(*o.reader, 0, 16, 32, 16, scene));
    // Overwrite the stream's data with something that is not JPEG.
    ASSERT_EQ(0, o.stream->open());
    const Bytes junk(jpeg.size(), 0x55);
    ASSERT_EQ(junk.size(), o.stream->write(junk.data(), static_cast<uint32_t>(junk.size())));
    ASSERT_EQ(0, o.stream->close());
    // The first attempt makes the restart fail. The second shows that the reader keeps failing
    // with the same message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(qxs::kJpegInternalError, readScene(*o.reader, 0, 0, 32, 16, scene));
        const std::string text = lastStatusText(qxs::kJpegInternalError);
        EXPECT_NE(std::string::npos, text.find("Not a JPEG file")) << text;
        EXPECT_NE(std::string::npos, text.find(o.stream->getURI())) << text;  // the reader's name
    }
}

// A stream that can no longer be opened after its first block: the strip
// ends with a status instead of asking for rows forever.
class VanishingStream : public QXIODynamicMemStream {
public:
    // Every call counts. Once allowed calls have been made, open answers 1 and the underlying open
    // is not called at all.
    QXStatusCode open() override {
        if (opens_++ >= allowed) return 1;
        return QXIODynamicMemStream::open();
    }
    // 1000 lets the set-up opens succeed before the test lowers the limit.
    int allowed = 1000;

private:
    int opens_ = 0;
};

TEST_F(JpegReaderTest, StreamThatStopsOpeningEndsTheStripWithAStatus) {
    // Quality 100 with no subsampling makes a file of more than 128 KiB, so decoding needs more
    // fills than the opens allowed.
    const Bytes jpeg = cjpeg("-quality 100 -sample 1x1", 400, 300, 3);
    ASSERT_GT(jpeg.size(), 2u * 65536u);
    VanishingStream stream;
    ASSERT_EQ(0, stream.initialize(4096, 1.5f));
    ASSERT_EQ(0, stream.open());
    ASSERT_EQ(jpeg.size(), stream.write(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
    ASSERT_EQ(0, stream.seek(0, QXIOSeekBegin));
    ReaderPtr reader(JpegImageReader::create());
    stream.allowed = 3;  // the open above, the header's fill, one more block
    ASSERT_EQ(0, reader->initialize(&stream, false));
    Decoded scene;
    // The fourth open fails in mid-data, and the read ends with a file-read status.
    EXPECT_EQ(qxs::kFileRead, readScene(*reader, 0, 0, 400, 300, scene));
    // Going back restarts, which cannot read the header: a status again.
    EXPECT_EQ(qxs::kJpegInternalError, readScene(*reader, 0, 0, 400, 10, scene));
}

// The data source: positions past 2 GiB reach the stream unchanged, the
// stream is open only during a fill, and a skip past the known end of the
// data gives an end-of-image marker without asking the stream to seek there.
class RecordingStream : public QXIOStreamInf {
public:
    // Reads hand out at most 10 bytes of 0x77 whatever the position. Seeks are recorded, never
    // carried out, and tell answers -1.
    bool isEOF() override { return false; }
    bool isOpen() override { return open_; }
    QXStatusCode open() override {
        open_ = true;
        ++opens;
        return 0;
    }
    QXStatusCode close() override {
        open_ = false;
        return 0;
    }
    uint32_t read(void* buffer, uint32_t count) override {
        const uint32_t n = std::min(count, 10u);
        std::memset(buffer, 0x77, n);
        return n;
    }
    uint32_t write(const void*, uint32_t) override { return 0; }
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin) override {
        seeks.push_back(offset);
        return 0;
    }
    int64_t tell() override { return -1; }
    QXIOStreamInf* duplicate() override { return nullptr; }
    int32_t getLastError() override { return 0; }
    const char* getURI() override { return "recording:"; }

    std::vector<int64_t> seeks;
    int opens = 0;

private:
    bool open_ = false;
};

// The data source is driven directly, without a reader, so every open, fill and seek can be seen.
TEST(JpegDataSource, FillsAndSkipsUseSixtyFourBitPositions) {
    RecordingStream stream;
    JpegStreamSource source;
    source.stream = &stream;
    source.buffer.reset(new uint8_t[JpegStreamSource::kBufferSize]);
    // The first fill asks for a whole buffer and gets the 10 bytes the stream gives, and the
    // stream is closed again afterwards.
    jpegInitSource(source);
    const uint8_t* next = nullptr;
    size_t count = 0;
    ASSERT_EQ(JpegFillResult::Filled, jpegFillInputBuffer(source, next, count));
    EXPECT_EQ(10u, count);
    EXPECT_FALSE(stream.isOpen());

    // 3 << 30 is 3221225472, past the largest 32-bit signed value, 2147483647.
    source.bytesRead = int64_t{3} << 30;                       // 3 GiB into the data
    // A false return means the skip was not met from the buffer alone: the 10 buffered bytes are
    // used and the other 15 are added to bytesRead.
    ASSERT_FALSE(jpegSkipInputData(source, 25, next, count));  // 10 in the buffer, 15 beyond it
    EXPECT_EQ((int64_t{3} << 30) + 15, source.bytesRead);
    ASSERT_EQ(JpegFillResult::Filled, jpegFillInputBuffer(source, next, count));
    // The next fill seeks to the full 64-bit position, 3 GiB plus 15.
    EXPECT_EQ((int64_t{3} << 30) + 15, stream.seeks.back());

    // With bytesRead equal to the stream length, a fill has nothing to read and answers with a
    // two-byte end-of-image marker, FF D9, without seeking.
    source.streamLength = source.bytesRead;  // at the end of the data
    const size_t seeksBefore = stream.seeks.size();
    ASSERT_EQ(JpegFillResult::EndOfData, jpegFillInputBuffer(source, next, count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0xFF, next[0]);
    EXPECT_EQ(0xD9, next[1]);
    EXPECT_EQ(seeksBefore, stream.seeks.size());
}

// Damaged files of both precisions never crash or over-read (sanitizer
// build); a failure is 7252 with a message.
TEST_F(JpegReaderTest, CorruptDataAnswersStatusesWithoutCrashing) {
    Decoded unused;
    const Bytes originals[] = {cjpeg("-restart 1", 40, 24, 3), cjpeg("-progressive", 33, 20, 3),
                               gdalJpeg12(36, 22, 3, "", unused),
                               gdalJpeg12(20, 20, 1, "", unused)};
    // A fixed seed makes the damage the same on every run.
    std::mt19937 random(20261212);
    int failures = 0;
    for (const Bytes& original : originals) {
        for (int trial = 0; trial < 60; ++trial) {
            Bytes damaged = original;
            // Trials cycle through 1 to 4 edits.
            const int edits = 1 + trial % 4;
            for (int e = 0; e < edits; ++e) {
                const size_t at = random() % damaged.size();
                // Every third trial replaces a byte with a random value; the others flip one
                // random bit.
                damaged[at] = trial % 3 == 0
                                  ? static_cast<uint8_t>(random())
                                  : static_cast<uint8_t>(damaged[at] ^ (1u << (random() % 8)));
            }
            // Every fifth trial also truncates the data to a random length, which may be zero.
            if (trial % 5 == 4) damaged.resize(random() % damaged.size());
            OpenJpeg o = openJpeg(damaged);
            QXStatusCode status = o.status;
            if (status == 0) {
                Decoded scene;
                // A damaged header may claim a huge image: read its corner only.
                status = readScene(*o.reader, 0, 0, std::min(o.reader->getWidth(), 256u),
                                   std::min(o.reader->getHeight(), 256u), scene);
            }
            if (status != 0) {
                ++failures;
                // Any failure must be one of these statuses; anything else fails the test.
                EXPECT_TRUE(status == qxs::kJpegInternalError ||
                            status == qxs::kJpegUnknownColorSpace || status == qxs::kFileRead ||
                            status == qxs::kSceneOutOfRange)
                    << status;
                if (status == qxs::kJpegInternalError) {
                    const std::string text = lastStatusText(status);
                    // The message must be longer than the bare prefix and status number, so the
                    // decoder's own text is present.
                    EXPECT_GT(text.size(), std::string("JPEG: internal error -  [7252]").size())
                        << text;
                }
            }
        }
    }
    // At least one trial must fail; otherwise the damage never reached the decoders.
    EXPECT_GT(failures, 0);
}

}  // namespace
