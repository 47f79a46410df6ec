// band_reads_test.cpp - reads of an image in successive bands, as viewers
// and converters make them: the reader keeps its decode open from one band
// to the next, so every pattern of bands (runs, jumps back and ahead, other
// columns or magnifications between them, and two readers of one source
// taking turns) must deliver exactly what one read of the whole image does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/QXFileSpec.h"
#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "jpeg2000/reader/Jpeg2000ReaderManager.h"
#include "jpeg2000/reader/Jpeg2000ReaderStreamSource.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

class BandReads : public ::testing::Test {
protected:
    void SetUp() override {
        StatusData::initialize();
        if (!have_tool("opj_compress")) GTEST_SKIP() << "opj_compress missing";
    }
    void TearDown() override { StatusData::terminate(); }
};

// An RGB code-stream of textured samples made by opj_compress; "" on failure.
std::string peerCodestream(const std::string& name, int width, int height, const std::string& arguments) {
    const std::string ppm = scratch_dir() + "/" + name + ".ppm";
    bytes image = text("P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
    uint32_t noise = 9;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                image.push_back(uint8_t((x * (3 + c) + y * 5 + int(noise >> 28)) & 0xFF));
            }
    write_file(ppm, image);
    const std::string out = scratch_dir() + "/" + name + ".j2k";
    if (!run("opj_compress -i '" + ppm + "' -o '" + out + "' " + arguments + " >/dev/null")) return {};
    return out;
}

// Band samples of a scene, band after band, row after row.
std::vector<uint8_t> readScene(QXIImageStage& stage, const QXIPixel& props, uint32_t x, uint32_t y, uint32_t w,
                               uint32_t h, double mag) {
    QXISceneBuffer buffer(props, w, h);
    const QXStatusCode status = stage.read(QXIScene(x, y, w, h, mag), buffer);
    EXPECT_EQ(status, 0) << "scene " << x << "," << y << " " << w << "x" << h << " at " << mag;
    std::vector<uint8_t> out;
    if (status != 0) return out;
    for (uint16_t b = 0; b < props.getNumBands(); ++b)
        for (uint32_t r = 0; r < h; ++r) {
            const auto* row = static_cast<const uint8_t*>(buffer.getBandDataAt(0, r, b));
            out.insert(out.end(), row, row + w);
        }
    return out;
}

// The rows [y, y + h) of columns [x, x + w) of a whole-image read.
std::vector<uint8_t> cut(const std::vector<uint8_t>& whole, uint32_t width, uint32_t height, uint32_t bands,
                         uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out;
    for (uint32_t b = 0; b < bands; ++b)
        for (uint32_t r = 0; r < h; ++r) {
            const size_t at = (size_t(b) * height + y + r) * width + x;
            out.insert(out.end(), whole.begin() + ptrdiff_t(at), whole.begin() + ptrdiff_t(at + w));
        }
    return out;
}

struct Band {
    uint32_t x, y, w, h;
    double mag;
};

// Bands of `rows` rows over columns [x, x + w) from `first` to the bottom.
std::vector<Band> bandRun(uint32_t x, uint32_t w, uint32_t first, uint32_t rows, uint32_t height, double mag) {
    std::vector<Band> bands;
    for (uint32_t y = first; y < height; y += rows) bands.push_back({x, y, w, std::min(rows, height - y), mag});
    return bands;
}

TEST_F(BandReads, EveryPatternOfBandsEqualsTheWholeImage) {
    struct Stream {
        const char* name;
        const char* arguments;
    };
    const Stream streams[] = {
        {"bands_reversible", "-n 5 -b 32,32"},
        {"bands_lossy", "-n 4 -I -r 8"},
        {"bands_tiled", "-n 3 -t 48,40 -b 16,16"},
        {"bands_precincts", "-n 4 -c [32,32],[16,16] -b 16,16 -p RPCL"},
    };
    constexpr uint32_t kWidth = 131, kHeight = 117;
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        const std::string path = peerCodestream(s.name, int(kWidth), int(kHeight), s.arguments);
        ASSERT_FALSE(path.empty());
        for (double mag : {1.0, 0.5}) {
            SCOPED_TRACE("magnification " + std::to_string(mag));
            // A fresh reader for the reference, so no held decode is involved.
            OpenedImage reference;
            open_path(reference, path);
            ASSERT_EQ(reference.status, 0);
            const QXIPixel& props = *reference.reader->getPixelProps();
            const uint32_t bands = props.getNumBands();
            uint32_t w = 0, h = 0;
            ASSERT_EQ(reference.reader->getDimsAtMag(mag, w, h), 0);
            const std::vector<uint8_t> whole = readScene(*reference.reader, props, 0, 0, w, h, mag);
            ASSERT_FALSE(whole.empty());

            struct Pattern {
                const char* name;
                std::vector<Band> bands;
            };
            std::vector<Pattern> patterns = {
                {"one-row bands", bandRun(0, w, 0, 1, h, mag)},
                {"odd bands", bandRun(0, w, 0, 13, h, mag)},
                {"bands of a column window", bandRun(7, w / 2, 3, 9, h, mag)},
            };
            // Runs broken by jumps back and ahead, by other columns and by
            // another magnification, then continued.
            const uint32_t b = h / 6;
            patterns.push_back({"jumps", {{0, 0, w, b, mag},
                                          {0, b, w, b, mag},
                                          {0, 3 * b, w, b, mag},
                                          {0, b, w, b, mag},
                                          {0, 2 * b, w, b, mag},
                                          {1, 3 * b, w - 1, b, mag},
                                          {0, 3 * b, w, b, mag},
                                          {0, 0, w / 2, 8, mag / 2},
                                          {0, 4 * b, w, b, mag},
                                          {0, 5 * b, w, h - 5 * b, mag}}});
            for (const Pattern& p : patterns) {
                SCOPED_TRACE(p.name);
                OpenedImage image;
                open_path(image, path);
                ASSERT_EQ(image.status, 0);
                for (const Band& band : p.bands) {
                    const std::vector<uint8_t> got =
                        readScene(*image.reader, props, band.x, band.y, band.w, band.h, band.mag);
                    if (band.mag != mag) continue;
                    ASSERT_TRUE(got == cut(whole, w, h, bands, band.x, band.y, band.w, band.h))
                        << "band at row " << band.y << ", column " << band.x;
                }
            }
        }
    }
}

// Two readers of one code-stream share the codec's code-stream: one's band
// runs must not be disturbed by the other's reads between them.
TEST_F(BandReads, TwoReadersOfOneSourceTakeTurns) {
    const std::string path = peerCodestream("bands_turns", 96, 90, "-n 4 -b 16,16");
    ASSERT_FALSE(path.empty());
    OpenedImage reference;
    open_path(reference, path);
    ASSERT_EQ(reference.status, 0);
    const QXIPixel& props = *reference.reader->getPixelProps();
    const std::vector<uint8_t> whole = readScene(*reference.reader, props, 0, 0, 96, 90, 1.0);
    ASSERT_FALSE(whole.empty());

    Jpeg2000ReaderManager* manager = Jpeg2000ReaderManager::create();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->installMessageHandlers(), 0);
    auto* source = new Jpeg2000ReaderStreamSource();
    ASSERT_EQ(source->initializeFromFile(QXFileSpec(path.c_str(), QXFileSpec::kEncodingAnsi), false), 0);
    ASSERT_EQ(manager->initialize(source, false), 0);
    QXIImageStage* first = nullptr;
    QXIImageStage* second = nullptr;
    ASSERT_EQ(manager->makeImageStage(0, first), 0);
    ASSERT_EQ(manager->makeImageStage(0, second), 0);
    // Both run down the image in bands of 10 rows, the second 5 rows behind
    // and over other columns; the first also jumps back once.
    for (uint32_t y = 0; y + 10 <= 90; y += 10) {
        EXPECT_TRUE(readScene(*first, props, 0, y, 96, 10, 1.0) == cut(whole, 96, 90, 3, 0, y, 96, 10)) << y;
        if (y == 40)
            EXPECT_TRUE(readScene(*first, props, 0, 20, 96, 10, 1.0) == cut(whole, 96, 90, 3, 0, 20, 96, 10));
        if (y + 15 <= 90)
            EXPECT_TRUE(readScene(*second, props, 3, y + 5, 90, 10, 1.0) == cut(whole, 96, 90, 3, 3, y + 5, 90, 10))
                << y + 5;
    }
    first->release();
    second->release();
    delete source;
    manager->release();
}

}  // namespace
