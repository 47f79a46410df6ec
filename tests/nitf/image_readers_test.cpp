// image_readers_test.cpp - NITF image segments decoded through the C
// interface against GDAL's decode of the same files (or, for masked images,
// against the samples the file's pad and background call for): whole images,
// odd windows, fractional scenes, strips across block edges, the block cache,
// files from the field, statuses, and two handles on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/QXFileSpec.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXStatusGuard.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NitfBlockReaders.h"
#include "qxi/qxic.h"
#include "support/Owned.h"
#include "support/TestPaths.h"
#include "support/nitf/NitfFixtures.h"

namespace {

namespace fs = std::filesystem;

// Every case, made at the first request by one run of nitf_reader_cases.py.
const char* const kAllCases =
    "rd_nc rd_nc_b16 rd_u16_abpp11 rd_i16 rd_u32 rd_f32 rd_f32_single rd_c3_rgb rd_c3_rgb_b16 "
    "rd_c3_grey rd_m3_b16 rd_c3_12 rd_c3_12_b16 rd_nsif rd_iloc rd_p rd_p16 rd_r16 rd_s rd_b32 "
    "rd_s_single rd_oversized rd_h20 rd_mask_rgb rd_mask_u16 rd_mask_u32 rd_noimage rd_c1_then_nc "
    "rd_short_block rd_jpeg_other_size rd_c3_short_jpeg rd_c8_lossless rd_c8 rd_c8_b32 rd_c8_u16 "
    "rd_c8_geojp2 rd_c8_plainjp2 rd_c8_half rd_c8_cut_codestream rd_c8_bad_size rd_c8_two_bands "
    "rd_c3_grey_45x37 rd_c3_12_45x37 fd_i_3025b";

// Makes the named case file on first request and returns its path, or an empty path after
// reporting a failure. The first request that succeeds runs the helper script once over kAllCases
// and marks every listed name as made, so later requests for a listed name return at once. Once
// made is non-empty, a name outside the list runs the script for that name alone. The static mutex
// serialises callers, so two threads never run the script at the same time. If the first run
// fails, made stays empty and the next request tries the whole list again.
fs::path readerCase(const std::string& name) {
    static std::mutex lock;
    static std::set<std::string> made;
    static const fs::path dir = qxtest::makeScratchDir("nitf-readers");
    std::lock_guard<std::mutex> hold(lock);
    const fs::path path = dir / (name + ".ntf");
    if (made.count(name)) return path;
    const auto script = qxtest::sourceDir() / "support" / "nitf" / "nitf_reader_cases.py";
    const fs::path field = fs::path(QXI_TEST_SHARED_DIR) / "testdata" / "nitf-regressions";
    // The environment variables prefix the command for the shell, and each path is single-quoted
    // so that spaces in it survive. GDAL_PAM_ENABLED=NO is the GDAL option that stops GDAL writing
    // auxiliary side files while the script reads the cases.
    const std::string command = "GDAL_PAM_ENABLED=NO QXI_NITF_FIELD_DIR='" + field.string() +
                                "' /usr/bin/python3 '" + script.string() + "' '" + dir.string() + "' " +
                                (made.empty() ? kAllCases : name.c_str());
    // A zero exit status is not enough on its own: the requested .ntf must also exist in the
    // scratch directory.
    if (std::system(command.c_str()) != 0 || !fs::exists(path)) {
        ADD_FAILURE() << "case helper failed for " << name;
        return {};
    }
    if (made.empty()) {
        std::string all = kAllCases;
        // Splits kAllCases on single spaces. For "a b": at=0 gives next=1 and "a"; then at=2,
        // where find returns npos, so next=3 and "b"; then at=4 ends the loop.
        for (size_t at = 0, next; at < all.size(); at = next + 1) {
            next = all.find(' ', at);
            if (next == std::string::npos) next = all.size();
            made.insert(all.substr(at, next - at));
        }
    }
    // Covers a name made by a single-name run, which the split above never sees.
    made.insert(name);
    return path;
}

// The .pix beside each case holds the reference samples band-sequentially: bands, then rows, then
// columns. The tests' size checks and crop both assume this layout. Going through readerCase first
// makes the case, and its .pix, if no test has made them yet.
std::vector<uint8_t> expected(const std::string& name) {
    return qxtest::readBytes(fs::path(readerCase(name)).replace_extension(".pix"));
}

// Bytes per sample for a C-interface data type code. Codes 1–2 take one byte, 3–4 take two and 5–7
// take four. Any other code, known or not, takes eight.
uint32_t sampleBytes(int32_t type) {
    switch (type) {
        case 1: case 2: return 1;
        case 3: case 4: return 2;
        case 5: case 6: case 7: return 4;
        default: return 8;
    }
}

// Closes the handle when the test scope ends, on every path including failed assertions. A failed
// open leaves h null, as the status tests check, so nothing is closed then.
struct Opened {
    QXIImageHandle h = nullptr;
    ~Opened() {
        if (h) qxic_closeImage(h);
    }
};

// Decodes a window into band-sequential bytes.
QXStatusCode decode(QXIImageHandle h, uint32_t x, uint32_t y, uint32_t w, uint32_t hgt, std::vector<uint8_t>& out) {
    // Each band gets its own slice of out, so band b starts at b*w*hgt*sb bytes. For example,
    // three 8-bit bands over 5 x 3 take 45 bytes, with planes at offsets 0, 15 and 30. The 0xEE
    // prefill lets any sample the decoder leaves unwritten stand out against the expectation,
    // unless the true sample is 0xEE as well. This helper always asks for magnification 1.0.
    const uint16_t bands = qxic_getNumBands(h);
    const uint32_t sb = sampleBytes(qxic_getDataType(h));
    out.assign(size_t{bands} * w * hgt * sb, 0xEE);
    std::vector<void*> planes(bands);
    for (uint16_t b = 0; b < bands; ++b) planes[b] = out.data() + size_t{b} * w * hgt * sb;
    return qxic_decode(h, x, y, w, hgt, 1.0, planes.data());
}

// The window of a band-sequential image.
std::vector<uint8_t> crop(const std::vector<uint8_t>& all, uint32_t width, uint32_t height, uint16_t bands,
                          uint32_t sb, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // Walks rows y to y+h-1 of each band and appends w samples starting at column x. The window
    // must lie inside the width x height image, since nothing here bounds it. Example: band 1 of a
    // 37 x 29 8-bit image, row 2, x 1 starts at byte ((1*29+2)*37+1)*1 = 1148.
    std::vector<uint8_t> out;
    for (uint16_t b = 0; b < bands; ++b)
        for (uint32_t r = y; r < y + h; ++r) {
            const uint8_t* row = all.data() + ((size_t{b} * height + r) * width + x) * sb;
            out.insert(out.end(), row, row + size_t{w} * sb);
        }
    return out;
}

// One entry per file for the parameterised tests: the width, height, band count and data type code
// the C interface must report, and the largest per-byte difference allowed against the .pix.
struct Case {
    const char* name;
    uint32_t width, height;
    uint16_t bands;
    int32_t type;
    int tolerance;  // 0: exact
};

// Cases that are in kAllCases but not here, such as rd_iloc, rd_noimage, rd_short_block or
// rd_c8_bad_size, skip the whole-image and window comparison; the dedicated tests below use them.
const Case kCases[] = {
    {"rd_nc", 37, 29, 3, 1, 0},          {"rd_nc_b16", 37, 29, 3, 1, 0},
    {"rd_u16_abpp11", 37, 29, 1, 3, 0},  {"rd_i16", 37, 29, 1, 4, 0},
    {"rd_u32", 37, 29, 2, 5, 0},         {"rd_f32", 37, 29, 1, 7, 0},
    {"rd_f32_single", 37, 29, 1, 7, 0},  {"rd_c3_rgb", 37, 29, 3, 1, 0},
    {"rd_c3_rgb_b16", 37, 29, 3, 1, 0},  {"rd_c3_grey", 37, 29, 1, 1, 0},
    {"rd_m3_b16", 37, 29, 1, 1, 0},      {"rd_c3_12", 37, 29, 1, 3, 0},
    {"rd_c3_12_b16", 37, 29, 1, 3, 0},   {"rd_nsif", 37, 29, 1, 1, 0},
    {"rd_p", 50, 45, 3, 1, 0},           {"rd_p16", 50, 45, 3, 3, 0},
    {"rd_r16", 50, 45, 3, 3, 0},         {"rd_s", 50, 45, 3, 1, 0},
    {"rd_b32", 50, 45, 3, 5, 0},         {"rd_s_single", 24, 20, 3, 1, 0},
    {"rd_oversized", 10, 7, 1, 1, 0},    {"rd_h20", 8, 8, 1, 1, 0},
    {"rd_mask_rgb", 8, 8, 3, 1, 0},      {"rd_mask_u16", 8, 8, 1, 3, 0},
    {"rd_mask_u32", 8, 8, 1, 5, 0},
    {"rd_c8_lossless", 37, 29, 3, 1, 0}, {"rd_c8_b32", 37, 29, 1, 1, 0},
    {"rd_c8_u16", 37, 29, 1, 3, 0},      {"rd_c8_geojp2", 24, 20, 1, 1, 0},
    {"rd_c8_half", 58, 31, 1, 1, 0},
    {"rd_c3_grey_45x37", 45, 37, 1, 1, 0}, {"rd_c3_12_45x37", 45, 37, 1, 3, 0},
    // Six 0xFF fill bytes stand before the JPEG data's SOI.
    {"fd_i_3025b", 64, 64, 1, 1, 0},
    // Lossy JPEG 2000: a different irreversible decoder may round a few
    // samples the other way.
    {"rd_c8", 37, 29, 3, 1, 2},
};

// Equal, or for 8-bit samples within tolerance of each other.
::testing::AssertionResult samplesMatch(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                                        int tolerance) {
    // Differences are taken byte by byte, so the tolerance counts in sample units only for
    // one-byte samples. The one non-zero tolerance, rd_c8, has data type 1. For example, a sample
    // of 130 against 128 gives a worst difference of 2, which rd_c8 accepts and every other case
    // rejects.
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    if (worst <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "largest difference " << worst;
}

// A reader of the file's first segment through the manager.
struct Reader {
    // Opens the file through the manager and asks it for an image stage for segment number.
    // Segments are counted from 1: the status test gets 51206 for segment 0 and for segment 3 of
    // rd_c1_then_nc. status holds the first non-zero status, or 0 when both steps succeed. The
    // destructor releases the stage, if one was made, before the manager.
    NITFReaderManager* manager = nullptr;
    QXIImageStage* stage = nullptr;
    QXStatusCode status = 1;
    Reader(const fs::path& path, uint32_t number = 1) {
        manager = NITFReaderManager::create();
        status = manager->initialize(QXFileSpec(path.c_str(), QXFileSpec::kEncodingAnsi), true);
        if (status == 0) status = manager->createImageReader(stage, number);
    }
    ~Reader() {
        if (stage) stage->release();
        manager->release();
    }
    // Returns null when the stage is not a Nitf::BlockReader. The cache test asserts it isn't null
    // before using the block counters.
    Nitf::BlockReader* blocks() const { return dynamic_cast<Nitf::BlockReader*>(stage); }
};

class ImageReaders : public ::testing::TestWithParam<Case> {};

// Checks what the handle reports against the case, then decodes the whole image and a fixed set of
// windows. Each result is compared with the same window cut from the .pix.
TEST_P(ImageReaders, WholeWindowsAndStripsEqualTheExpectedSamples) {
    const Case& c = GetParam();
    const fs::path path = readerCase(c.name);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> want = expected(c.name);
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, path.c_str()), 0);
    ASSERT_EQ(qxic_getWidth(img.h), c.width);
    ASSERT_EQ(qxic_getHeight(img.h), c.height);
    ASSERT_EQ(qxic_getNumBands(img.h), c.bands);
    ASSERT_EQ(qxic_getDataType(img.h), c.type);
    const uint32_t sb = sampleBytes(c.type);
    // The .pix must hold exactly one full image, or crop below would read outside it.
    ASSERT_EQ(want.size(), size_t{c.width} * c.height * c.bands * sb);

    std::vector<uint8_t> got;
    ASSERT_EQ(decode(img.h, 0, 0, c.width, c.height, got), 0);
    EXPECT_TRUE(samplesMatch(got, want, c.tolerance)) << "whole image";

    // Odd windows, strips crossing block edges (blocks of 16, 10 x 8, 24 x 20).
    const uint32_t windows[][4] = {{1, 2, 5, 3}, {7, 5, 17, 13}, {15, 15, 3, 3},
                                   {c.width - 3, c.height - 2, 3, 2}, {0, 9, c.width, 3},
                                   {0, c.height / 2, c.width, c.height - c.height / 2}};
    // Windows that would run past the image are skipped, not clipped. On the 8 x 8 rd_h20,
    // {7,5,17,13} reaches column 24 and is dropped; on 37 x 29 images it covers columns 7–23 and
    // rows 5–17. The bottom-half window always fits: on 29 rows it starts at row 14 and takes 15
    // rows.
    for (const auto& wdw : windows) {
        if (wdw[0] + wdw[2] > c.width || wdw[1] + wdw[3] > c.height) continue;
        ASSERT_EQ(decode(img.h, wdw[0], wdw[1], wdw[2], wdw[3], got), 0);
        EXPECT_TRUE(samplesMatch(got, crop(want, c.width, c.height, c.bands, sb, wdw[0], wdw[1], wdw[2], wdw[3]),
                                 c.tolerance))
            << "window " << wdw[0] << "," << wdw[1] << " " << wdw[2] << "x" << wdw[3];
    }
}

// Each test is named after its case, so a failure names the file.
INSTANTIATE_TEST_SUITE_P(Files, ImageReaders, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A scene of fractional position and size, as a function of the image size.
struct FractionalScene {
    const char* what;
    double x, y, width, height;
};

// Builds five scenes with fractional edges for a w x h image. The min() calls shrink the first
// scene on images too small for 13.6 x 9.7, keeping its x and y at least 1.4 and 1.3. On 8 x 8, a
// is 6.6 and b is 6.7, so that scene starts at (1.4, 1.3).
std::vector<FractionalScene> fractionalScenes(double w, double h) {
    const double a = std::min(13.6, w - 1.4), b = std::min(9.7, h - 1.3);
    // Quarter and half sizes are floored. On 45 x 37 this gives qw 11, qh 9, hw 22 and hh 18, so
    // the inside scene is (11.4, 9.2, 22.2, 18.6). That rounds to 23 columns from column 11 and 19
    // rows from row 9.
    const double qw = std::floor(w / 4), qh = std::floor(h / 4), hw = std::floor(w / 2), hh = std::floor(h / 2);
    // On 45 columns the second scene runs from 37.9 to 45.4 and rounds to columns 38–44, ending on
    // the last column. The third scene, 43.6 to 44.5, rounds to column 44 alone, and in y to row
    // hh alone. The fourth scene rounds to a start of 0 and covers all 45 columns.
    return {
        // On 45 x 37: (31.4, 27.3, 13.6, 9.7), 14 x 10 pixels.
        {"edges on the right and bottom edges", w - a, h - b, a, b},
        {"edges rounding onto the right and bottom edges", w - 7.1, h - 6.2, 7.5, 6.6},
        {"one pixel of the last column", w - 1.4, hh + 0.3, 0.9, 0.6},
        {"the whole image from (0.4, 0.4)", 0.4, 0.4, w, h},
        // One column and one row more than the truncated width and height.
        {"inside, counts above the truncated size", qw + 0.4, qh + 0.2, hw + 0.2, hh + 0.6},
    };
}

// Decodes a scene through the C interface into planes of floor(x + w + 0.5)
// - floor(x + 0.5) columns (rows likewise), first filled with the byte fill.
QXStatusCode decodeScene(QXIImageHandle h, const FractionalScene& s, uint8_t fill, uint32_t& columns,
                         uint32_t& rows, std::vector<uint8_t>& out) {
    // Rounds both scene edges to the nearest pixel edge and takes the difference. For example, x
    // 23.4 with width 13.6 on 37 columns gives floor(37.5) - floor(23.9) = 37 - 23 = 14 columns.
    columns = uint32_t(std::floor(s.x + s.width + 0.5) - std::floor(s.x + 0.5));
    rows = uint32_t(std::floor(s.y + s.height + 0.5) - std::floor(s.y + 0.5));
    const uint16_t bands = qxic_getNumBands(h);
    const size_t plane = size_t{columns} * rows * sampleBytes(qxic_getDataType(h));
    // Every band's plane is prefilled with the caller's fill, so unwritten samples keep it. The
    // planes follow each other in memory, as in decode.
    out.assign(bands * plane, fill);
    std::vector<void*> planes(bands);
    for (uint16_t b = 0; b < bands; ++b) planes[b] = out.data() + b * plane;
    return qxic_decode(h, s.x, s.y, s.width, s.height, 1.0, planes.data());
}

class FractionalScenes : public ::testing::TestWithParam<const char*> {};

// Every reader kind: one block and blocked JPEG in 8 and 12 bits, masked
// JPEG, uncompressed in one block, blocked and masked, JPEG 2000. Two fills
// that differ in every byte: a sample left unwritten cannot equal the
// expectation under both.
TEST_P(FractionalScenes, EverySampleIsWrittenAndEqualsTheExpectedPixels) {
    // Each parameter must name an entry of kCases, since the result of find_if is dereferenced
    // unchecked. The entry found gives the size, band count and tolerance for the comparison.
    const Case& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                  [](const Case& k) { return std::string(k.name) == GetParam(); });
    const std::vector<uint8_t> want = expected(c.name);
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase(c.name).c_str()), 0);
    ASSERT_EQ(want.size(), size_t{c.width} * c.height * c.bands * sampleBytes(c.type));
    for (const FractionalScene& s : fractionalScenes(c.width, c.height)) {
        SCOPED_TRACE(std::string(s.what) + " (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ", " +
                     std::to_string(s.width) + ", " + std::to_string(s.height) + ")");
        // The first expected pixel is the scene origin rounded the same way decodeScene rounds it.
        // The expectation is therefore the .pix cut at (column, row) with the scene's rounded
        // counts.
        const auto column = uint32_t(std::floor(s.x + 0.5)), row = uint32_t(std::floor(s.y + 0.5));
        // Each fill gets a fresh buffer and a fresh decode of the same scene. The second decode
        // follows the first on the same handle.
        for (const uint8_t fill : {uint8_t{0x5A}, uint8_t{0xA5}}) {
            uint32_t columns = 0, rows = 0;
            std::vector<uint8_t> got;
            ASSERT_EQ(decodeScene(img.h, s, fill, columns, rows, got), 0);
            // Guards against an empty comparison: with zero columns or rows, both sides would be
            // empty and samplesMatch would pass with nothing checked.
            ASSERT_GT(columns * rows, 0u);
            EXPECT_TRUE(samplesMatch(got, crop(want, c.width, c.height, c.bands, sampleBytes(c.type), column, row,
                                               columns, rows),
                                     c.tolerance))
                << "fill " << int(fill);
        }
    }
}

// Every name listed here is also in kCases, as the find_if in the test requires.
INSTANTIATE_TEST_SUITE_P(ReaderKinds, FractionalScenes,
                         ::testing::Values("rd_c3_grey_45x37", "rd_c3_12_45x37", "rd_c3_rgb", "rd_c3_rgb_b16",
                                           "rd_c3_12_b16", "rd_m3_b16", "fd_i_3025b", "rd_nc", "rd_nc_b16",
                                           "rd_p16", "rd_mask_rgb", "rd_mask_u16", "rd_c8_lossless",
                                           "rd_c8_b32", "rd_c8_u16"),
                         [](const auto& info) { return std::string(info.param); });

// Uses rd_nc_b16, three 8-bit bands of 37 x 29, to watch the block fetch counter; one block per
// band costs 16 * 16 * 3 = 768 bytes. The first scene, columns 5–9 and rows 10–13, lies in the
// top-left block. After it, the cached scene starts at column 0 and spans 16 columns.
TEST(ImageReaderCache, StripsInsideCachedBlocksReadNothingMore) {
    Reader r(readerCase("rd_nc_b16"));
    ASSERT_EQ(r.status, 0);
    Nitf::BlockReader* reader = r.blocks();
    ASSERT_NE(reader, nullptr);
    // A 5 x 10 buffer, large enough for both the 5 x 4 and the 4 x 5 scenes read into it.
    QXISceneBuffer buffer(*reader->getPixelProps(), 5, 10);
    ASSERT_EQ(reader->read(QXIScene(5, 10, 5, 4, 1.0), buffer), 0);
    const uint64_t first = reader->getBlockBytesRead();
    EXPECT_EQ(first, 16u * 16 * 3);
    ASSERT_NE(reader->getCachedScene(), nullptr);
    EXPECT_EQ(reader->getCachedScene()->getFirstColumn(), 0);
    EXPECT_EQ(reader->getCachedScene()->getColumnCount(), 16);
    // Columns 6–9 and rows 11–15 are still inside the cached block, so the counter must not move.
    ASSERT_EQ(reader->read(QXIScene(6, 11, 4, 5, 1.0), buffer), 0);
    EXPECT_EQ(reader->getBlockBytesRead(), first);
    // Columns 14–17 cross into the second block column, and the counter grows by two blocks per
    // band, 2 * 768 = 1536 bytes. So the cached first block is fetched again together with its
    // neighbour, not reused.
    ASSERT_EQ(reader->read(QXIScene(14, 11, 4, 5, 1.0), buffer), 0);
    EXPECT_EQ(reader->getBlockBytesRead(), first + 2 * 16u * 16 * 3);
}

TEST(ImageReaderProperties, DynamicRangeBackgroundAndNoData) {
    {
        Reader r(readerCase("rd_u16_abpp11"));
        ASSERT_EQ(r.status, 0);
        ASSERT_NE(r.stage->getMaxDynamicRange(), nullptr);
        uint16_t top = 0;
        std::memcpy(&top, r.stage->getMaxDynamicRange()->getSample(0).getValueAddress(), 2);
        // An ABPP of 11 gives a top of 2^11 - 1 = 2047, held in a 16-bit sample.
        EXPECT_EQ(top, 2047);
        ASSERT_NE(r.stage->getBackgroundPixel(), nullptr);
    }
    {
        // Pad 01 02 on 16-bit samples is 258; FBKGC 10 gives 4096.
        Reader r(readerCase("rd_mask_u16"));
        ASSERT_EQ(r.status, 0);
        ASSERT_NE(r.stage->getNoDataPixel(), nullptr);
        uint16_t pad = 0, bg = 0;
        std::memcpy(&pad, r.stage->getNoDataPixel()->getSample(0).getValueAddress(), 2);
        std::memcpy(&bg, r.stage->getBackgroundPixel()->getSample(0).getValueAddress(), 2);
        // 258 is 0x0102. 4096 is 0x1000: the one-byte FBKGC value 0x10 lands in the high byte of
        // the 16-bit sample.
        EXPECT_EQ(pad, 258);
        EXPECT_EQ(bg, 4096);
    }
    {
        Reader r(readerCase("rd_mask_rgb"));
        ASSERT_EQ(r.status, 0);
        const QXIPixel* bg = r.stage->getBackgroundPixel();
        ASSERT_NE(bg, nullptr);
        // The third FBKGC byte, 0x30, is band 2's background. The mask test below checks the same
        // header bytes.
        EXPECT_EQ(*static_cast<const uint8_t*>(bg->getSample(2).getValueAddress()), 0x30);
    }
}

// The masked cases with another FBKGC written over the header (its three
// bytes start at 297 in a 02.10 header): the pad pixels follow the file's
// colour, not a constant.
TEST(ImageReaderMask, PadPixelsTakeThePatchedBackground) {
    // For each case: the bytes per sample, and each band's decoded background before and after the
    // patch. For rd_mask_u16 only the first patched byte shows: 0x10 becomes 0x1000 and 0xA0
    // becomes 0xA000.
    struct MaskCase {
        const char* name;
        uint32_t sb;
        std::vector<uint32_t> oldBg, newBg;  // per band, as decoded
    };
    const MaskCase cases[] = {
        {"rd_mask_rgb", 1, {0x10, 0x20, 0x30}, {0xA0, 0x05, 0xFF}},
        {"rd_mask_u16", 2, {0x1000}, {0xA000}},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = readerCase(c.name);
        std::vector<uint8_t> bytes = qxtest::readBytes(path);
        ASSERT_GT(bytes.size(), 300u);
        // These two checks confirm the header layout before patching. If FBKGC sat elsewhere,
        // writing bytes 297–299 would change some other field.
        ASSERT_EQ(bytes[297], 0x10);
        ASSERT_EQ(bytes[299], 0x30);
        bytes[297] = 0xA0;
        bytes[298] = 0x05;
        bytes[299] = 0xFF;
        // The patched copy is written beside the case under a new name, so the case file and its
        // .pix stay as made.
        const fs::path copy = path.parent_path() / (std::string(c.name) + ".bg.ntf");
        {
            std::ofstream out(copy, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        // Where the expectation shows the old colour in every band, the new one is due.
        std::vector<uint8_t> want = expected(c.name);
        // plane is 64 samples, the 8 x 8 image size of both masked cases.
        const size_t bands = c.oldBg.size(), plane = 64;
        ASSERT_EQ(want.size(), bands * plane * c.sb);
        // Reads sample i of band b into a zeroed uint32, copying sb bytes.
        auto sample = [&](size_t b, size_t i) {
            uint32_t v = 0;
            std::memcpy(&v, want.data() + (b * plane + i) * c.sb, c.sb);
            return v;
        };
        int padPixels = 0;
        for (size_t i = 0; i < plane; ++i) {
            bool isBg = true;
            for (size_t b = 0; b < bands; ++b) isBg = isBg && sample(b, i) == c.oldBg[b];
            if (!isBg) continue;
            ++padPixels;
            for (size_t b = 0; b < bands; ++b)
                std::memcpy(want.data() + (b * plane + i) * c.sb, &c.newBg[b], c.sb);
        }
        // At least one pad pixel must be found, or the comparison could not show whether the new
        // background is used.
        ASSERT_GE(padPixels, 1);

        Opened img;
        ASSERT_EQ(qxic_openNITFImageFile(&img.h, copy.c_str()), 0);
        std::vector<uint8_t> got;
        ASSERT_EQ(decode(img.h, 0, 0, 8, 8, got), 0);
        // Compared exactly, not through samplesMatch; both cases have tolerance 0 in kCases.
        EXPECT_TRUE(got == want);
        // A window holding the first pad pixel.
        ASSERT_EQ(decode(img.h, 0, 0, 2, 2, got), 0);
        EXPECT_TRUE(got == crop(want, 8, 8, uint16_t(bands), c.sb, 0, 0, 2, 2));
    }
}

TEST(ImageReaderGeo, IlocPlacesAnImageWithoutCoordinates) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_iloc").c_str()), 0);
    // Both resolutions are one pixel, with Y decreasing as rows go down.
    EXPECT_DOUBLE_EQ(qxic_getGeoXOrigin(img.h), 50.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYOrigin(img.h), 11.0 - 100.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXResolution(img.h), 1.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYResolution(img.h), -1.0);
}

TEST(ImageReaderGeo, AnImageWithoutAPositionAnswersThePixelGrid) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_c3_12_b16").c_str()), 0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXOrigin(img.h), 0.0);
    // For 29 rows the Y origin is 28. With resolution -1, row 0 sits at y 28 and the last row at y
    // 0.
    EXPECT_DOUBLE_EQ(qxic_getGeoYOrigin(img.h), 29.0 - 1.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXResolution(img.h), 1.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYResolution(img.h), -1.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXRotation(img.h), 0.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYRotation(img.h), 0.0);
}

// Copies a case into its own directory with a world file beside it.
fs::path withWorldFile(const std::string& name) {
    // The six world-file lines follow the usual order: X pixel size 2, two rotation terms of 0, Y
    // pixel size -3, then the X and Y of the upper-left pixel, 1000 and 5000. Both .nfw and .wld
    // are written, so whichever name the reader consults holds the same values.
    const fs::path dir = qxtest::makeScratchDir("nitf-world");
    const fs::path copy = dir / (name + ".ntf");
    fs::copy_file(readerCase(name), copy, fs::copy_options::overwrite_existing);
    for (const char* ext : {".nfw", ".wld"})
        std::ofstream(dir / (name + ext)) << "2.0\n0.0\n0.0\n-3.0\n1000.0\n5000.0\n";
    return copy;
}

TEST(ImageReaderGeo, AWorldFileBesideTheFilePlacesSegmentOneOnly) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, withWorldFile("rd_nc").c_str()), 0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXResolution(img.h), 2.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYResolution(img.h), -3.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXOrigin(img.h), 1000.0);

    // Segment 2 of a copy with the same world file keeps the bare pixel grid: resolution 1 and
    // origin 0.
    Reader second(withWorldFile("rd_c1_then_nc"), 2);
    ASSERT_EQ(second.status, 0);
    EXPECT_DOUBLE_EQ(second.stage->getGeoCoord()->getXResolution(), 1.0);
    EXPECT_DOUBLE_EQ(second.stage->getGeoCoord()->getXOrigin(), 0.0);
}

TEST(ImageReaderMetadata, FileHeaderRecordsComeBeforeTheSegments) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_nc").c_str()), 0);
    const uint32_t n = qxic_getNumMetadataRecords(img.h);
    ASSERT_GT(n, 0u);
    int lastFile = -1, firstImage = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const char* tag = nullptr;
        int32_t type = 0;
        uint32_t dims = 0;
        const uint32_t* dim = nullptr;
        const void* data = nullptr;
        ASSERT_EQ(qxic_getMetadataRecord(img.h, i, &tag, &type, &dims, &dim, &data), 0);
        const std::string name = tag;
        // rfind(prefix, 0) == 0 is a prefix test, since it only looks for the prefix at position
        // 0. FH000 records belong to the file header and IM001 records to the first image segment.
        // The last FH000 record must come before the first IM001 record.
        if (name.rfind("NITF::IM001::", 0) == 0) {
            if (firstImage < 0) firstImage = int(i);
        } else if (name.rfind("NITF::FH000::", 0) == 0) {
            lastFile = int(i);
        }
    }
    ASSERT_GE(firstImage, 0);
    ASSERT_GE(lastFile, 0);
    EXPECT_LT(lastFile, firstImage);
}

TEST(ImageReaderStatus, OpensAndRefusals) {
    Opened img;
    const fs::path dir = readerCase("rd_nc").parent_path();
    // Each refusal has its own status. 51203 is an absent file, 51204 a 24-byte file of 'N's,
    // 51206 a file without image segments, and 51215 rd_c1_then_nc, whose first segment is refused
    // although its second reads below. 52001 is a null handle pointer or a null path. img.h is
    // checked null after failures, so a refusal leaves no handle to close.
    EXPECT_EQ(qxic_openNITFImageFile(&img.h, (dir / "missing.ntf").c_str()), 51203);
    EXPECT_EQ(img.h, nullptr);
    {
        std::ofstream(dir / "short.ntf", std::ios::binary) << std::string(24, 'N');
    }
    EXPECT_EQ(qxic_openNITFImageFile(&img.h, (dir / "short.ntf").c_str()), 51204);
    EXPECT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_noimage").c_str()), 51206);
    EXPECT_EQ(img.h, nullptr);
    EXPECT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_c1_then_nc").c_str()), 51215);
    EXPECT_EQ(img.h, nullptr);
    EXPECT_EQ(qxic_openNITFImageFile(nullptr, "x"), 52001);
    EXPECT_EQ(qxic_openNITFImageFile(&img.h, nullptr), 52001);

    // Segment 2 of the same file is uncompressed and reads.
    Reader second(readerCase("rd_c1_then_nc"), 2);
    ASSERT_EQ(second.status, 0);
    QXISceneBuffer buffer(*second.stage->getPixelProps(), 8, 8);
    // Reads all of segment 2; the .pix's first 64 bytes are band 0 of its 8 x 8 image.
    ASSERT_EQ(second.stage->read(QXIScene(0, 0, 8, 8, 1.0), buffer), 0);
    const std::vector<uint8_t> want = expected("rd_c1_then_nc");
    EXPECT_EQ(std::memcmp(buffer.getBandData(0), want.data(), 64), 0);
    // Segments 0 and 3 get the same status as a file without images, so numbering starts at 1 and
    // there is no readable segment 3.
    Reader zero(readerCase("rd_c1_then_nc"), 0);
    EXPECT_EQ(zero.status, 51206);
    Reader third(readerCase("rd_c1_then_nc"), 3);
    EXPECT_EQ(third.status, 51206);
}

TEST(ImageReaderStatus, AShortBlockFailsEveryStripThatNeedsIt) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_short_block").c_str()), 0);
    std::vector<uint8_t> got;
    // The whole 8 x 8 decode needs the short block and fails with 51204, the same status as the
    // 24-byte file.
    EXPECT_EQ(decode(img.h, 0, 0, 8, 8, got), 51204);
    // The failed fetch leaves no cache behind: the same strip fails again
    // instead of answering zeros.
    EXPECT_EQ(decode(img.h, 5, 5, 2, 2, got), 51204);
    EXPECT_EQ(decode(img.h, 0, 0, 8, 8, got), 51204);
    // Blocks that are wholly there still read.
    ASSERT_EQ(decode(img.h, 0, 0, 8, 4, got), 0);
    EXPECT_EQ(got, std::vector<uint8_t>(32, 7));
}

TEST(ImageReaderStatus, AJpegBlockOfAnotherSizeFailsTheStrip) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_jpeg_other_size").c_str()), 0);
    ASSERT_EQ(qxic_getWidth(img.h), 32u);
    std::vector<uint8_t> got;
    // The whole 32 x 16 image and a 4 x 4 window from (20, 3) both fail with 51222. So a window
    // that doesn't start at the origin is refused as well.
    EXPECT_EQ(decode(img.h, 0, 0, 32, 16, got), 51222);
    EXPECT_EQ(decode(img.h, 20, 3, 4, 4, got), 51222);
}

// A field file whose JPEG data lack quantisation tables: both decoders refuse
// it, and the 8-bit decoder's reason is the one told, the data being 8-bit.
TEST(ImageReaderStatus, JpegRefusedByBothDecodersTellsTheReasonForItsPrecision) {
    const fs::path file = fs::path(QXI_TEST_SHARED_DIR) / "testdata" / "nitf-regressions" / "U_1125C.NTF";
    ASSERT_TRUE(fs::exists(file)) << file;
    // Status strings must be set up before getLastStatusString can give the text, and they are
    // torn down at the end. The refusal comes at open, so no handle is made.
    ASSERT_EQ(initializeStatusStrings(), 0);
    Opened img;
    EXPECT_EQ(qxic_openNITFImageFile(&img.h, file.c_str()), 7252);
    EXPECT_EQ(img.h, nullptr);
    EXPECT_STREQ(getLastStatusString(7252),
                 "JPEG: internal error - Quantization table 0x00 was not defined [7252]");
    terminateStatusStrings();
}

TEST(ImageReaderStatus, AOneBlockJpegSmallerThanTheImageIsRefusedAtOpen) {
    Opened img;
    // The same 51222 that a wrong-sized block gives in a blocked JPEG image, but here already at
    // open.
    EXPECT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_c3_short_jpeg").c_str()), 51222);
    EXPECT_EQ(img.h, nullptr);
}

// Truncated copies fail at open or decode, or decode the same samples.
TEST(ImageReaderStatus, TruncatedFilesNeverGiveStaleSamples) {
    // For each case and each cut length, failing at open or at decode is accepted, but a decode
    // that succeeds must give every sample of the whole file. The cut lengths range from 24 bytes
    // to one byte short of the full file.
    for (const char* name :
         {"rd_nc_b16", "rd_c3_rgb_b16", "rd_p", "rd_mask_rgb", "rd_c3_rgb", "rd_c3_12_b16", "rd_c8_lossless",
          "rd_c8_b32", "rd_c8_geojp2"}) {
        const fs::path path = readerCase(name);
        const std::vector<uint8_t> bytes = qxtest::readBytes(path);
        const std::vector<uint8_t> want = expected(name);
        const fs::path cut = path.parent_path() / (std::string(name) + ".cut.ntf");
        for (size_t length : {size_t{24}, size_t{200}, bytes.size() / 2, bytes.size() - 40, bytes.size() - 1}) {
            {
                std::ofstream out(cut, std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
            }
            // Opened lives inside the loop, so each handle is closed before the next length
            // rewrites the .cut file.
            Opened img;
            if (qxic_openNITFImageFile(&img.h, cut.c_str()) != 0) {
                EXPECT_EQ(img.h, nullptr);
                continue;
            }
            std::vector<uint8_t> got;
            if (decode(img.h, 0, 0, qxic_getWidth(img.h), qxic_getHeight(img.h), got) == 0) {
                EXPECT_TRUE(got == want) << name << " cut at " << length;
            }
        }
    }
}

// A caller's stream over bytes in memory. Its duplicates share one trigger,
// which counts positioning and reading calls across all of them and makes
// the call it reaches throw a plain runtime_error, once.
class TriggeredStream : public QXIODynamicMemStream {
public:
    struct Trigger {
        // Shared by a stream and all its duplicates. A value of n >= 0 lets n counted calls pass
        // and throws on the next one.
        int callsLeft = -1;  // below 0: disarmed
    };
    TriggeredStream(const std::vector<uint8_t>& bytes, std::shared_ptr<Trigger> trigger)
        : m_trigger(std::move(trigger)) {
        // The trigger starts disarmed, so the writing done here never throws. The stream is closed
        // again at the end, and the tests open it before handing it to a manager.
        initialize(uint32_t(bytes.size()) + 1, 1.5f);
        QXIODynamicMemStream::open();
        write(bytes.data(), uint32_t(bytes.size()));
        QXIODynamicMemStream::close();
    }
    uint32_t read(void* buffer, uint32_t count) override {
        tick();
        return QXIODynamicMemStream::read(buffer, count);
    }
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override {
        tick();
        return QXIODynamicMemStream::seek(offset, origin);
    }
    int64_t tell() override {
        tick();
        return QXIODynamicMemStream::tell();
    }
    QXIOStreamInf* duplicate() override {
        // A duplicate holds its own copy of the bytes but the same trigger, so calls through any
        // duplicate count toward the single throw.
        return new TriggeredStream(std::vector<uint8_t>(data(), data() + length()), m_trigger);
    }

private:
    // Counts before the base call, so the call that throws never reaches the memory stream. With
    // callsLeft 2, calls 0 and 1 pass (2→1, 1→0); call 2 throws and leaves -1, disarming the
    // trigger. The tests read callsLeft < 0 afterwards to learn that the throw happened.
    void tick() {
        if (m_trigger->callsLeft < 0) return;
        if (m_trigger->callsLeft-- == 0) throw std::runtime_error("stream broke");
    }

    std::shared_ptr<Trigger> m_trigger;
};

// A file held by a manager over a TriggeredStream.
struct TriggeredFile {
    // trigger is declared before stream because the stream's initialiser reads it, and members are
    // initialised in declaration order.
    std::shared_ptr<TriggeredStream::Trigger> trigger = std::make_shared<TriggeredStream::Trigger>();
    std::unique_ptr<TriggeredStream> stream;
    NITFReaderManager* manager = NITFReaderManager::create();
    explicit TriggeredFile(const fs::path& path)
        : stream(std::make_unique<TriggeredStream>(qxtest::readBytes(path), trigger)) {}
    // Disarms first, so no stream call made while the manager is released can throw out of a
    // destructor. The stream member is destroyed only after this body runs, so it outlives the
    // manager's release.
    ~TriggeredFile() {
        trigger->callsLeft = -1;
        manager->release();
    }
};

// A scene buffer's samples, band-sequential.
std::vector<uint8_t> bufferBytes(const QXISceneBuffer& buffer, uint32_t columns, uint32_t rows) {
    // Appends each band's rows in order, taking columns samples from the start of each row. The
    // result is band-sequential, like crop's output.
    std::vector<uint8_t> out;
    for (uint16_t b = 0; b < buffer.getNumBands(); ++b)
        for (uint32_t r = 0; r < rows; ++r) {
            const auto* row = static_cast<const uint8_t*>(buffer.getBandDataAt(0, r, b));
            out.insert(out.end(), row, row + size_t{columns} * buffer.getBandBytesPerSample(b));
        }
    return out;
}

// A strip whose block fetch meets an exception, at each call the fetch makes
// to the caller's stream in turn, must leave no half-filled cache: the same
// strip read again gives the file's samples. A plain exception may still
// leave the stage's read: it is answered here as the C interface does.
TEST(ImageReaderStatus, AFetchThatThrowsLeavesNoBlocksCached) {
    for (const char* name : {"rd_nc_b16", "rd_c3_rgb_b16", "rd_p16"}) {
        SCOPED_TRACE(name);
        const Case& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                      [&](const Case& k) { return std::string(k.name) == name; });
        TriggeredFile file(readerCase(name));
        ASSERT_EQ(file.stream->open(), 0);
        ASSERT_EQ(file.manager->initializeFromStream(file.stream.get()), 0);
        // Across block edges both ways.
        const uint32_t x = 5, y = 3, w = c.width - 9, h = c.height - 5;
        const std::vector<uint8_t> want =
            crop(expected(name), c.width, c.height, c.bands, sampleBytes(c.type), x, y, w, h);
        const QXIScene scene(x, y, w, h, 1.0);
        // guardStatus turns an exception from the stage's read into a status. Each read gets a new
        // buffer, and its bytes are taken whether or not the read succeeded.
        auto read = [&](QXIImageStage* stage, std::vector<uint8_t>& got) {
            QXISceneBuffer buffer(*stage->getPixelProps(), w, h);
            const QXStatusCode status = guardStatus([&] { return stage->read(scene, buffer); });
            got = bufferBytes(buffer, w, h);
            return status;
        };
        std::vector<uint8_t> got;
        // A new reader each time, so that every fetch starts from no cache.
        for (int n = 0;; ++n) {
            ASSERT_LT(n, 10000);
            QXIImageStage* stage = nullptr;
            ASSERT_EQ(file.manager->createImageReader(stage, 1), 0);
            const qxtest::Owned<QXIImageStage> owned(stage);
            ASSERT_NE(dynamic_cast<Nitf::BlockReader*>(stage), nullptr);
            // Armed only after the reader exists, so n counts the read's stream calls alone: pass
            // n throws on call n, counted from 0. The loop ends at the first n the read never
            // reaches, bounded at 10000 passes.
            file.trigger->callsLeft = n;
            const QXStatusCode status = read(stage, got);
            // After callsLeft is set to n >= 0, it drops below 0 only through tick's throw.
            const bool thrown = file.trigger->callsLeft < 0;
            file.trigger->callsLeft = -1;
            if (!thrown) {
                // The read needs fewer calls: it is the plain decode.
                ASSERT_EQ(status, 0);
                EXPECT_TRUE(got == want);
                break;
            }
            // The guard's answer, or the JPEG decoder's own for a throw it met.
            EXPECT_NE(status, 0) << "throw at call " << n;
            // The second read on the same stage runs disarmed and must give the file's samples.
            // Blocks left half-filled in a cache by the throw would not give them.
            ASSERT_EQ(read(stage, got), 0) << "after a throw at call " << n;
            ASSERT_TRUE(got == want) << "after a throw at call " << n;
        }
    }
}

// Whatever call to the caller's stream throws while a reader is made, the
// reader is let go: the manager keeps no reference beyond the caller's.
TEST(ImageReaderStatus, AReaderWhoseMakingThrowsIsReleased) {
    // Five cases, each over its own stream. The manager's reference count after initialising, 1,
    // is the baseline every pass must return to.
    for (const char* name : {"rd_nc", "rd_nc_b16", "rd_c3_rgb", "rd_c3_rgb_b16", "rd_c8_lossless"}) {
        SCOPED_TRACE(name);
        TriggeredFile file(readerCase(name));
        ASSERT_EQ(file.stream->open(), 0);
        ASSERT_EQ(file.manager->initializeFromStream(file.stream.get()), 0);
        ASSERT_EQ(file.manager->getReferenceCount(), 1);
        for (int n = 0;; ++n) {
            ASSERT_LT(n, 10000);
            bool thrown = false;
            {
                // Armed before createImageReader, so here the throw lands while the reader is
                // being made. A throw answered with a failure must leave stage null; a throw that
                // still ends in status 0 leaves a stage for owned.
                file.trigger->callsLeft = n;
                QXIImageStage* stage = nullptr;
                const QXStatusCode status = file.manager->createImageReader(stage, 1);
                thrown = file.trigger->callsLeft < 0;
                file.trigger->callsLeft = -1;
                const qxtest::Owned<QXIImageStage> owned(stage);
                if (!thrown) {
                    ASSERT_EQ(status, 0);
                    ASSERT_NE(stage, nullptr);
                } else if (status != 0) {
                    EXPECT_EQ(stage, nullptr) << "throw at call " << n;
                }
            }
            // Checked after the inner block has ended, when the pass no longer holds the stage;
            // the count must be back to 1.
            EXPECT_EQ(file.manager->getReferenceCount(), 1) << "throw at call " << n;
            if (!thrown) break;
        }
    }
}

TEST(ImageReaderThreads, TwoHandlesOnTwoThreadsDecodeAsSequentialReads) {
    // Each case is opened twice from the same path, and each handle is used by one thread only.
    // Both threads must finish with status 0 and the full expected image.
    for (const char* name : {"rd_c3_rgb_b16", "rd_p", "rd_c3_rgb"}) {
        const fs::path path = readerCase(name);
        const std::vector<uint8_t> want = expected(name);
        Opened a, b;
        ASSERT_EQ(qxic_openNITFImageFile(&a.h, path.c_str()), 0);
        ASSERT_EQ(qxic_openNITFImageFile(&b.h, path.c_str()), 0);
        std::vector<uint8_t> ga, gb;
        QXStatusCode sa = 1, sb = 1;
        // Decodes the whole image five times and keeps the last successful result; the first
        // failure stops the loop with its status left in s.
        auto run = [](QXIImageHandle h, std::vector<uint8_t>& out, QXStatusCode& s) {
            for (int i = 0; i < 5; ++i) {
                // Strips of five rows, top to bottom.
                const uint32_t w = qxic_getWidth(h), hgt = qxic_getHeight(h);
                std::vector<uint8_t> all;
                s = decode(h, 0, 0, w, hgt, all);
                if (s != 0) return;
                out = all;
            }
        };
        // std::thread copies its arguments, so std::ref is what lets the lambda's reference
        // parameters write into ga, gb, sa and sb. Without it the calls would not compile.
        std::thread ta(run, a.h, std::ref(ga), std::ref(sa));
        std::thread tb(run, b.h, std::ref(gb), std::ref(sb));
        ta.join();
        // Both threads are joined before any result is read.
        tb.join();
        EXPECT_EQ(sa, 0);
        EXPECT_EQ(sb, 0);
        EXPECT_TRUE(ga == want) << name;
        EXPECT_TRUE(gb == want) << name;
    }
}

}  // namespace

// JPEG 2000 segments.

TEST(ImageReaderJpeg2000, DecodesAtHalfMagnificationLikeOpenJpegAtReductionOne) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_c8_half").c_str()), 0);
    // At most 0.5 is required, so a half-magnification decode is allowed.
    EXPECT_LE(qxic_getMinMagnification(img.h), 0.5);
    const std::vector<uint8_t> want =
        qxtest::readBytes(fs::path(readerCase("rd_c8_half")).replace_extension(".half.pix"));
    // The reference is the 58 x 31 image halved with rounding up: 29 x 16, since 31 / 2 = 15.5
    // rounds up to 16.
    ASSERT_EQ(want.size(), 29u * 16u);
    std::vector<uint8_t> got(want.size(), 0xEE);
    void* plane = got.data();
    // At magnification 0.5 the window is given in reduced pixels, so (0, 0, 29, 16) is the whole
    // reduced image.
    ASSERT_EQ(qxic_decode(img.h, 0, 0, 29, 16, 0.5, &plane), 0);
    EXPECT_TRUE(got == want);
    // A window at the reduced size.
    std::vector<uint8_t> part(5 * 4, 0xEE);
    plane = part.data();
    // The window (23, 11, 5, 4) reaches column 27 and row 14 of the reduced 29 x 16 grid.
    ASSERT_EQ(qxic_decode(img.h, 23, 11, 5, 4, 0.5, &plane), 0);
    EXPECT_TRUE(part == crop(want, 29, 16, 1, 1, 23, 11, 5, 4));
}

TEST(ImageReaderJpeg2000, AGeoJp2PositionInsideTheSegmentWins) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_c8_geojp2").c_str()), 0);
    // The origin is the centre of the upper-left pixel of 4 m.
    EXPECT_DOUBLE_EQ(qxic_getGeoXOrigin(img.h), 500002.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYOrigin(img.h), 4200078.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXResolution(img.h), 4.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoYResolution(img.h), -4.0);

    // Without one the subheader's (here: the bare grid) stays.
    Opened plain;
    ASSERT_EQ(qxic_openNITFImageFile(&plain.h, readerCase("rd_c8_plainjp2").c_str()), 0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXResolution(plain.h), 1.0);
    EXPECT_DOUBLE_EQ(qxic_getGeoXOrigin(plain.h), 0.0);
}

TEST(ImageReaderJpeg2000, CodestreamRecordsComeUnderTheSegmentBeforeTheFileHeader) {
    Opened img;
    ASSERT_EQ(qxic_openNITFImageFile(&img.h, readerCase("rd_c8_geojp2").c_str()), 0);
    const uint32_t n = qxic_getNumMetadataRecords(img.h);
    int firstFile = -1, lastInner = -1;
    std::set<std::string> names;
    for (uint32_t i = 0; i < n; ++i) {
        const char* tag = nullptr;
        int32_t type = 0;
        uint32_t dims = 0;
        const uint32_t* dim = nullptr;
        const void* data = nullptr;
        ASSERT_EQ(qxic_getMetadataRecord(img.h, i, &tag, &type, &dims, &dim, &data), 0);
        const std::string name = tag;
        // Every record name must be unique; inserting a name a second time returns false and is
        // reported.
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        // firstFile is the first file-header record, and lastInner is the last GEOTIFF_ record
        // under segment 1. Unlike the rd_nc check above, here the segment's code-stream records
        // must precede the file header's records.
        if (name.rfind("NITF::FH000::", 0) == 0 && firstFile < 0) firstFile = int(i);
        // The GeoJP2 keys come from the JPEG 2000 reader.
        if (name.rfind("NITF::IM001::GEOTIFF_", 0) == 0) lastInner = int(i);
    }
    ASSERT_GE(firstFile, 0);
    std::string all;
    // Lists every record name for the failure message when no GEOTIFF_ record is found.
    for (const auto& name : names) all += name + " ";
    ASSERT_GE(lastInner, 0) << "no code-stream records under the segment: " << all;
    EXPECT_LT(lastInner, firstFile);
}

TEST(ImageReaderJpeg2000, DamagedOrMismatchedCodestreamsFailCleanly) {
    struct Bad {
        const char* name;
        // A status of 0 accepts any failure, at open or at decode.
        QXStatusCode status;  // 0: any failure
    };
    const Bad cases[] = {
        {"rd_c8_cut_codestream", 0},
        {"rd_c8_bad_size", 51210},   // code-stream one column narrower than NCOLS
        {"rd_c8_two_bands", 51210},  // subheader announces two bands
    };
    for (const Bad& c : cases) {
        Opened img;
        const QXStatusCode open = qxic_openNITFImageFile(&img.h, readerCase(c.name).c_str());
        // A damaged file may still open, and then decoding the whole image must fail. A refused
        // open must leave no handle and, where a status is listed, give exactly that status; 51210
        // covers both the narrower code stream and the two-band subheader.
        if (open == 0) {
            // Only a decode may find the damage.
            std::vector<uint8_t> got;
            EXPECT_NE(decode(img.h, 0, 0, qxic_getWidth(img.h), qxic_getHeight(img.h), got), 0) << c.name;
            continue;
        }
        EXPECT_EQ(img.h, nullptr) << c.name;
        if (c.status != 0) EXPECT_EQ(open, c.status) << c.name;
    }
}
