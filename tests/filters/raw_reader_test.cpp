// raw_reader_test.cpp - the raw sample reader: every data type in every band
// layout and byte order, read whole and as sub-scenes of selected bands
// through the read protocol; the size check at initialisation; files written
// by GDAL's ENVI driver; streams that are empty, shrink or start mid-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "filters/QXIRawImageReader.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXSampleArithmetic.h"
#include "support/TestPaths.h"

namespace {

// A distinct bit pattern per (band, column, row) that fills every byte of
// the sample, so a swapped, shifted or misplaced byte shows.
uint64_t pattern(uint16_t band, int64_t column, int64_t row) {
    const uint64_t v = uint64_t(band) * 0x9E3779B97F4A7C15ull +
                       uint64_t(column) * 0xBF58476D1CE4E5B9ull +
                       uint64_t(row) * 0x94D049BB133111EBull;
    return v ^ (v >> 29);
}

// The sample's bytes in host (little-endian) order.
void sampleBytes(QXIDataType type, uint16_t band, int64_t column, int64_t row, uint8_t* out) {
    const uint64_t v = pattern(band, column, row);
    std::memcpy(out, &v, getBytesPerSample(type));
}

struct RawImage {
    QXIDataType type;
    uint16_t bands;
    uint32_t width;
    uint32_t height;
};

// The file bytes of the image in a layout, each sample reversed when swap.
std::vector<uint8_t> encode(const RawImage& img, QXIRawLayout layout, bool swap) {
    const uint32_t s = getBytesPerSample(img.type);
    std::vector<uint8_t> out(size_t{img.width} * img.height * img.bands * s);
    auto put = [&](size_t index, uint16_t b, uint32_t x, uint32_t y) {
        uint8_t* p = out.data() + index * s;
        sampleBytes(img.type, b, x, y, p);
        if (swap) std::reverse(p, p + s);
    };
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            for (uint16_t b = 0; b < img.bands; ++b) {
                size_t index = 0;
                switch (layout) {
                    case QXIRawPixelInterleaved:
                        index = (size_t{y} * img.width + x) * img.bands + b;
                        break;
                    case QXIRawBandSequential:
                        index = (size_t{b} * img.height + y) * img.width + x;
                        break;
                    case QXIRawBandInterleavedRow:
                        index = (size_t{y} * img.bands + b) * img.width + x;
                        break;
                }
                put(index, b, x, y);
            }
    return out;
}

// An open memory stream holding the bytes, positioned at offset.
std::unique_ptr<QXIODynamicMemStream> memoryStream(const std::vector<uint8_t>& bytes,
                                                   int64_t offset = 0) {
    auto stream = std::make_unique<QXIODynamicMemStream>();
    EXPECT_EQ(0, stream->initialize(4096, 1.5f));
    EXPECT_EQ(0, stream->open());
    if (!bytes.empty())
        EXPECT_EQ(bytes.size(), stream->write(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(0, stream->seek(offset, QXIOSeekBegin));
    return stream;
}

struct ReaderDeleter {
    void operator()(QXIRawImageReader* reader) const { reader->release(); }
};
using ReaderPtr = std::unique_ptr<QXIRawImageReader, ReaderDeleter>;

ReaderPtr makeReader(QXIRawLayout layout, int32_t byteOrder) {
    ReaderPtr reader(QXIRawImageReader::create());
    reader->setLayout(layout);
    reader->setByteOrder(byteOrder);
    return reader;
}

QXIPixel pixelOf(const RawImage& img) {
    return QXIPixel(img.bands == 3 ? QXI_COLORSPACE_RGB : QXI_COLORSPACE_MULTISPECTRAL, img.bands,
                    img.type);
}

// Every buffer sample equals the image sample it stands for.
void expectScene(const RawImage& img, const QXISceneBuffer& buffer, int64_t x0, int64_t y0) {
    const uint32_t s = getBytesPerSample(img.type);
    uint8_t expected[8];
    for (uint16_t band = 0; band < buffer.getNumBands(); ++band) {
        const uint16_t k = buffer.getSourceBandIndex(band);
        for (uint32_t r = 0; r < buffer.getNumRows(); ++r)
            for (uint32_t c = 0; c < buffer.getNumColumns(); ++c) {
                sampleBytes(img.type, k, x0 + c, y0 + r, expected);
                const auto* got = static_cast<const uint8_t*>(buffer.getBandDataAt(c, r, band));
                ASSERT_EQ(0, std::memcmp(expected, got, s))
                    << "band " << k << " column " << x0 + c << " row " << y0 + r;
            }
    }
}

const QXIDataType kAllTypes[] = {QXI_DATATYPE_UINT8,   QXI_DATATYPE_SINT8,  QXI_DATATYPE_UINT16,
                                 QXI_DATATYPE_SINT16,  QXI_DATATYPE_UINT32, QXI_DATATYPE_SINT32,
                                 QXI_DATATYPE_FLOAT32, QXI_DATATYPE_FLOAT64};
const QXIRawLayout kAllLayouts[] = {QXIRawPixelInterleaved, QXIRawBandSequential,
                                    QXIRawBandInterleavedRow};

// ---------------------------------------------------------------------------
// Every data type x layout x byte order: the whole image in all bands, then a
// sub-scene of a band selection (reversed, one band twice) read in strips of
// three rows, so partial rows, skipped bands and several strips all occur.

TEST(RawReader, EveryTypeLayoutAndByteOrderReadsExactSamples) {
    for (QXIDataType type : kAllTypes)
        for (QXIRawLayout layout : kAllLayouts)
            for (int32_t byteOrder : {1, 2, 3}) {
                SCOPED_TRACE("type " + std::to_string(type) + " layout " + std::to_string(layout) +
                             " byte order " + std::to_string(byteOrder));
                const RawImage img{type, 3, 17, 11};
                // Order 3 files hold the opposite byte order of the host.
                const bool swapped = byteOrder == 3 && getBytesPerSample(type) > 1;
                auto stream = memoryStream(encode(img, layout, swapped));
                ReaderPtr reader = makeReader(layout, byteOrder);
                ASSERT_EQ(0, reader->initialize(stream.get(), pixelOf(img), img.width, img.height,
                                                false));
                EXPECT_EQ(img.width, reader->getWidth());
                EXPECT_EQ(3, reader->getPixelProps()->getNumBands());
                EXPECT_FALSE(stream->isOpen());

                QXISceneBuffer whole(pixelOf(img), img.width, img.height);
                ASSERT_EQ(0, reader->read(QXIScene(0, 0, img.width, img.height, 1.0), whole));
                expectScene(img, whole, 0, 0);

                const uint16_t selection[] = {2, 0, 2};
                QXIPixel wanted(pixelOf(img), selection, 3);
                ASSERT_EQ(0, reader->setStripHeight(3));
                QXISceneBuffer part(wanted, 9, 7);
                ASSERT_EQ(0, reader->read(QXIScene(5, 2, 9, 7, 1.0), part));
                expectScene(img, part, 5, 2);
                EXPECT_FALSE(stream->isOpen());
            }
}

TEST(RawReader, SixteenBitByteOrderSwapsOnlyForOrderThree) {
    const std::vector<uint8_t> bytes = {0x12, 0x34, 0xAB, 0xCD};
    const struct {
        int32_t order;
        uint16_t first;
        uint16_t second;
    } cases[] = {{1, 0x3412, 0xCDAB}, {2, 0x3412, 0xCDAB}, {3, 0x1234, 0xABCD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        auto stream = memoryStream(bytes);
        ReaderPtr reader = makeReader(QXIRawPixelInterleaved, c.order);
        const QXIPixel grey(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT16);
        ASSERT_EQ(0, reader->initialize(stream.get(), grey, 2, 1, false));
        QXISceneBuffer buffer(grey, 2, 1);
        ASSERT_EQ(0, reader->read(QXIScene(0, 0, 2, 1, 1.0), buffer));
        const auto* samples = static_cast<const uint16_t*>(buffer.getBandData(0));
        EXPECT_EQ(c.first, samples[0]);
        EXPECT_EQ(c.second, samples[1]);
    }
}

// ---------------------------------------------------------------------------
// The size check: the data must hold exactly what the layout needs.

TEST(RawReader, DataLengthMustMatchTheLayout) {
    const QXIPixel rgb(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8);
    const QXIPixel rgb16(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
    const struct {
        QXIRawLayout layout;
        const QXIPixel* pixel;
        size_t bytes;
        QXStatusCode expected;
    } cases[] = {
        {QXIRawPixelInterleaved, &rgb, 15000, 0},
        {QXIRawPixelInterleaved, &rgb, 15001, qxs::kRawSizeMismatch},
        {QXIRawPixelInterleaved, &rgb, 14999, qxs::kRawSizeMismatch},
        {QXIRawBandSequential, &rgb, 15000, 0},
        {QXIRawBandInterleavedRow, &rgb16, 30000, 0},
        {QXIRawBandInterleavedRow, &rgb16, 29999, qxs::kRawSizeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + " / " + std::to_string(c.bytes));
        auto stream = memoryStream(std::vector<uint8_t>(c.bytes, 7));
        ReaderPtr reader = makeReader(c.layout, 1);
        EXPECT_EQ(c.expected, reader->initialize(stream.get(), *c.pixel, 100, 50, false));
        if (c.expected == 0) {
            double size = 0;
            ASSERT_EQ(0, QXIMetadataAccessor(reader->getMetadata()).getInputFileSize(size));
            EXPECT_EQ(double(c.bytes), size);
        }
    }
}

TEST(RawReader, DimensionsWhoseSizeOverflowsAreRefused) {
    // 2^32-1 x 2^32-1 pixels of 8 bands of 8 bytes does not fit 64 bits.
    auto stream = memoryStream(std::vector<uint8_t>(64, 1));
    ReaderPtr reader = makeReader(QXIRawBandSequential, 1);
    const QXIPixel wide(QXI_COLORSPACE_MULTISPECTRAL, 8, QXI_DATATYPE_FLOAT64);
    EXPECT_EQ(qxs::kRawSizeMismatch,
              reader->initialize(stream.get(), wide, 0xFFFFFFFFu, 0xFFFFFFFFu, false));
}

TEST(RawReader, EmptyStreamInitialisesButHasNothingToRead) {
    auto stream = memoryStream({});
    ReaderPtr reader = makeReader(QXIRawPixelInterleaved, 1);
    const QXIPixel rgb(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT8);
    // A huge claimed size must not turn into a huge work row either.
    ASSERT_EQ(0, reader->initialize(stream.get(), rgb, 1u << 30, 4, false));
    EXPECT_EQ(0, reader->getDataLength());
    QXISceneBuffer buffer(rgb, 4, 1);
    EXPECT_EQ(qxs::kFileRead, reader->read(QXIScene(0, 0, 4, 1, 1.0), buffer));
}

TEST(RawReader, BadParameters) {
    const QXIPixel grey(QXI_COLORSPACE_GRAYSCALE, 1, QXI_DATATYPE_UINT8);
    {
        ReaderPtr reader = makeReader(QXIRawPixelInterleaved, 1);
        EXPECT_EQ(qxs::kBadParameter, reader->initialize(nullptr, grey, 4, 4, false));
        EXPECT_EQ(nullptr, reader->getSourceName());
    }
    {
        auto stream = memoryStream(std::vector<uint8_t>(16));
        ReaderPtr reader = makeReader(static_cast<QXIRawLayout>(4), 1);
        EXPECT_EQ(qxs::kFailure, reader->initialize(stream.get(), grey, 4, 4, false));
    }
    {
        // Mixed sample widths cannot be laid out in one stored row size.
        QXISample samples[2] = {QXISample(0, QXI_COLORROLE_OTHER, QXI_DATATYPE_UINT8),
                                QXISample(1, QXI_COLORROLE_OTHER, QXI_DATATYPE_UINT16)};
        const QXIPixel mixed(QXI_COLORSPACE_MULTISPECTRAL, 2, QXI_DATATYPE_NONE, samples);
        for (QXIRawLayout layout : kAllLayouts) {
            SCOPED_TRACE(layout);
            auto stream =
                memoryStream(std::vector<uint8_t>(layout == QXIRawPixelInterleaved ? 12 : 16));
            ReaderPtr reader = makeReader(layout, 1);
            ASSERT_EQ(0, reader->initialize(stream.get(), mixed, 2, 2, false));
            QXISceneBuffer buffer(mixed, 2, 2);
            EXPECT_EQ(qxs::kUnsupportedDataType, reader->read(QXIScene(0, 0, 2, 2, 1.0), buffer));
        }
    }
    {
        // Only magnification 1 is offered.
        auto stream = memoryStream(std::vector<uint8_t>(16));
        ReaderPtr reader = makeReader(QXIRawPixelInterleaved, 1);
        ASSERT_EQ(0, reader->initialize(stream.get(), grey, 4, 4, false));
        QXISceneBuffer buffer(grey, 2, 2);
        EXPECT_EQ(qxs::kMagOutOfRange, reader->read(QXIScene(0, 0, 2, 2, 0.5), buffer));
    }
}

TEST(RawReader, DataStartAtTheStreamPositionGivenAtInitialisation) {
    const RawImage img{QXI_DATATYPE_UINT16, 2, 5, 4};
    std::vector<uint8_t> bytes(13, 0xEE);  // a header the reader must not see
    const std::vector<uint8_t> data = encode(img, QXIRawBandSequential, false);
    bytes.insert(bytes.end(), data.begin(), data.end());
    auto stream = memoryStream(bytes, 13);
    ReaderPtr reader = makeReader(QXIRawBandSequential, 1);
    ASSERT_EQ(0, reader->initialize(stream.get(), pixelOf(img), img.width, img.height, false));
    EXPECT_EQ(int64_t(data.size()), reader->getDataLength());
    QXISceneBuffer buffer(pixelOf(img), img.width, img.height);
    ASSERT_EQ(0, reader->read(QXIScene(0, 0, img.width, img.height, 1.0), buffer));
    expectScene(img, buffer, 0, 0);
}

// ---------------------------------------------------------------------------
// Files: a file that shrinks after initialisation answers a failure; files
// written by GDAL's ENVI driver in its three interleaves read back the samples
// of their source image.

class RawReaderFiles : public ::testing::Test {
protected:
    void SetUp() override { dir_ = qxtest::makeScratchDir("qxi-raw"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::unique_ptr<QXIOFileStream> openFile(const std::filesystem::path& path) {
        auto stream = std::make_unique<QXIOFileStream>();
        EXPECT_EQ(0, stream->initialize(path.string().c_str(), "rb"));
        EXPECT_EQ(0, stream->open());
        return stream;
    }

    std::filesystem::path dir_;
};

TEST_F(RawReaderFiles, FileCutShortAfterInitialisationFailsCleanly) {
    const RawImage img{QXI_DATATYPE_UINT32, 3, 20, 10};
    const auto path = dir_ / "image.raw";
    const std::vector<uint8_t> data = encode(img, QXIRawPixelInterleaved, false);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), data.size());
    auto stream = openFile(path);
    ReaderPtr reader = makeReader(QXIRawPixelInterleaved, 1);
    ASSERT_EQ(0, reader->initialize(stream.get(), pixelOf(img), img.width, img.height, false));
    EXPECT_NE(nullptr, std::strstr(reader->getSourceName(), "image.raw"));
    std::filesystem::resize_file(path, data.size() / 2);
    QXISceneBuffer buffer(pixelOf(img), img.width, img.height);
    const QXStatusCode status = reader->read(QXIScene(0, 0, img.width, img.height, 1.0), buffer);
    EXPECT_NE(0, status);
    EXPECT_FALSE(stream->isOpen());
}

TEST_F(RawReaderFiles, GdalEnviInterleavesReadBackTheirSource) {
    // A 3-band PPM of known samples, widened to 16 bits by GDAL.
    const uint32_t width = 23, height = 9;
    std::vector<uint8_t> rgb(size_t{width} * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + i / 7);
    const auto ppm = dir_ / "source.ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    }
    const struct {
        const char* interleave;
        QXIRawLayout layout;
    } cases[] = {{"BIP", QXIRawPixelInterleaved},
                 {"BSQ", QXIRawBandSequential},
                 {"BIL", QXIRawBandInterleavedRow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interleave);
        const auto envi = dir_ / (std::string("out_") + c.interleave + ".raw");
        const std::string command =
            "gdal_translate -q -of ENVI -ot UInt16 -scale 0 255 0 65280 -co INTERLEAVE=" +
            std::string(c.interleave) + " '" + ppm.string() + "' '" + envi.string() +
            "' >/dev/null 2>&1";
        ASSERT_EQ(0, std::system(command.c_str()));
        auto stream = openFile(envi);
        ReaderPtr reader = makeReader(c.layout, 1);
        const QXIPixel pixel(QXI_COLORSPACE_RGB, 3, QXI_DATATYPE_UINT16);
        ASSERT_EQ(0, reader->initialize(stream.get(), pixel, width, height, false));
        QXISceneBuffer buffer(pixel, 11, 5);
        ASSERT_EQ(0, reader->read(QXIScene(4, 3, 11, 5, 1.0), buffer));
        for (uint16_t b = 0; b < 3; ++b)
            for (uint32_t r = 0; r < 5; ++r)
                for (uint32_t col = 0; col < 11; ++col) {
                    const uint8_t source = rgb[((size_t{r} + 3) * width + col + 4) * 3 + b];
                    ASSERT_EQ(source * 256,
                              static_cast<const uint16_t*>(buffer.getBandDataAt(col, r, b))[0])
                        << "band " << b << " row " << r << " column " << col;
                }
    }
}

}  // namespace
