// encoder_cli_test.cpp - the test encoder's command line for generation-2
// images, embedded generation-2 images and composites: each file it writes
// opens through the C interface with the input's size and decodes (exactly,
// for lossless composites).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qxi/qxic.h"
#include "support/TestPaths.h"
#include "support/torvo/TorvoEncodeOptions.h"
#include "support/torvo/TorvoImageEncoder.h"

using namespace qxtest::torvo;

namespace {

struct Case {
    const char* name;
    std::vector<std::string> options;
    int32_t generation;  // what the header probe answers
    bool lossless;
    int maxError;  // largest sample difference allowed when lossy
};

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return runImageEncode(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(EncoderCommandLine, Generation2AndCompositesOpenAndDecode) {
    const auto dir = qxtest::makeScratchDir("encoder-cli");
    // Smooth content, so that a fine generation-2 step comes back closely.
    SourceImage image;
    image.width = 61;
    image.height = 45;
    image.maxValue = 255;
    for (int b = 0; b < 3; ++b) {
        WPlane plane(image.width, image.height);
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) plane.at(x, y) = int32_t(40 + 2 * x + y + 20 * b);
        image.planes.push_back(plane);
    }
    std::string error;
    const std::string input = (dir / "in.ppm").string();
    ASSERT_TRUE(writePnm(input, image.planes, 255, error)) << error;

    const Case cases[] = {
        {"tg2", {"--generation", "2", "--levels", "3", "--step", "0.5"}, 2, false, 2},
        {"tg2-embedded", {"--generation", "2", "--levels", "2", "--step", "0.5", "--block", "16", "--embed",
                          "--tag", "IMAGE::NAME=cli"}, 4, false, 2},
        {"mosaic", {"--levels", "2", "--subblock", "16", "--mosaic", "25x19", "--geo", "100,200,1,-1"}, 4,
         true, 0},
        {"mosaic-overlap-overview", {"--generation", "3", "--levels", "2", "--mosaic", "32x20", "--overlap",
                                     "3", "--overview"}, 3, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = (dir / (std::string(c.name) + ".trvo")).string();
        std::vector<std::string> args = {"torvo-encode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(input);
        args.push_back(out);
        ASSERT_EQ(0, run(args));

        int32_t generation = 0, raster = 0;
        ASSERT_EQ(0, qxic_getTorvoGeneration(out.c_str(), &generation, &raster));
        EXPECT_EQ(c.generation, generation);
        EXPECT_EQ(1, raster);

        QXIImageHandle handle = nullptr;
        ASSERT_EQ(0, qxic_openTorvoImageFile(&handle, out.c_str()));
        EXPECT_EQ(image.width, qxic_getWidth(handle));
        EXPECT_EQ(image.height, qxic_getHeight(handle));
        ASSERT_EQ(3, qxic_getNumBands(handle));
        std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>(size_t{image.width} * image.height));
        void* bands[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        ASSERT_EQ(0, qxic_decode(handle, 0, 0, image.width, image.height, 1.0, bands));
        int worst = 0;
        for (int b = 0; b < 3; ++b)
            for (size_t i = 0; i < planes[b].size(); ++i)
                worst = std::max(worst, std::abs(int(planes[b][i]) - image.planes[b].v[i]));
        EXPECT_LE(worst, c.lossless ? 0 : c.maxError);
        EXPECT_EQ(0, qxic_closeImage(handle));
    }
}

TEST(EncoderCommandLine, RefusesBadGeneration2AndCompositeOptions) {
    const auto dir = qxtest::makeScratchDir("encoder-cli-bad");
    const SourceImage image = makeTestImage(20, 10, 1, 255, 3);
    std::string error;
    const std::string input = (dir / "in.pgm").string(), out = (dir / "out.trvo").string();
    ASSERT_TRUE(writePnm(input, image.planes, 255, error)) << error;
    const std::vector<std::vector<std::string>> bad = {
        {"--generation", "5"},         {"--generation", "2", "--step", "0"},
        {"--generation", "2", "--step", "x"}, {"--generation", "2", "--block", "1"},
        {"--generation", "2", "--crop", "1,2,3"}, {"--generation", "2", "--tag", "=v"},
        {"--mosaic", "0x4"},           {"--mosaic", "8"},
        {"--generation", "2", "--reference", (dir / "refs").string()},
    };
    for (const auto& options : bad) {
        std::vector<std::string> args = {"torvo-encode"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(input);
        args.push_back(out);
        EXPECT_NE(0, run(args)) << options[0] << " " << options[1];
    }
}

// The decoder refuses generation-3/4 images under three pixels a side, and
// every magnification of an image whose two deepest levels are one pixel wide
// or high, so the encoder refuses to write them: images, composite tiles and
// the container mode's image descriptions, each with one line on stderr.
TEST(EncoderCommandLine, RefusesImagesTooSmallToDecode) {
    const auto dir = qxtest::makeScratchDir("encoder-cli-small");
    const std::string out = (dir / "out.trvo").string();
    const struct { uint32_t width, height; std::vector<std::string> options; bool written; } table[] = {
        {128, 1, {}, false},  {1, 128, {}, false}, {2, 2, {}, false},
        {128, 2, {"--generation", "3"}, false},   {2, 50, {"--levels", "0"}, false},
        {128, 4, {"--levels", "3"}, false},       {9, 64, {"--levels", "5"}, false},
        {36, 20, {"--mosaic", "16x20"}, false},  // a last column of tiles 4 pixels wide, 3 levels
        {3, 3, {"--levels", "0"}, true},          {128, 3, {"--levels", "2"}, true},
        {128, 5, {"--levels", "3"}, true},        {17, 64, {"--levels", "5"}, true},
        {37, 20, {"--mosaic", "16x20"}, true},
        {128, 1, {"--generation", "2", "--levels", "0"}, true},  // generation 2 has no such limit
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        const SourceImage image = makeTestImage(row.width, row.height, 1, 255, 5);
        std::string error;
        const std::string input = (dir / "in.pgm").string();
        ASSERT_TRUE(writePnm(input, image.planes, 255, error)) << error;
        std::filesystem::remove(out);
        std::vector<std::string> args = {"torvo-encode"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(input);
        args.push_back(out);
        testing::internal::CaptureStderr();
        const int status = run(args);
        const std::string message = testing::internal::GetCapturedStderr();
        if (!row.written) {
            EXPECT_EQ(2, status);
            EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n')) << message;
            EXPECT_NE(message.find("no magnification decodes"), std::string::npos) << message;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(0, status) << message;
        QXIImageHandle handle = nullptr;
        ASSERT_EQ(0, qxic_openTorvoImageFile(&handle, out.c_str()));
        std::vector<uint8_t> pixels(size_t{row.width} * row.height);
        void* bands[1] = {pixels.data()};
        EXPECT_EQ(0, qxic_decode(handle, 0, 0, row.width, row.height, 1.0, bands));
        EXPECT_EQ(0, qxic_closeImage(handle));
    }

    const std::string log = (dir / "stderr.txt").string();
    for (const char* image : {"1,128,1,2,1,64", "1,3,3,0,1,64"}) {  // ID,WIDTH,HEIGHT,LEVELS,...
        const std::string command = std::string(QXI_TORVO_ENCODE) + " --image " + image + " " + out + " 2> " + log;
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (std::string(image).find(",128,1,") != std::string::npos) {
            EXPECT_NE(0, status);
            EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n')) << message;
        } else {
            EXPECT_EQ(0, status) << message;
        }
    }
}
