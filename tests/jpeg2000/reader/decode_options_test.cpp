// decode_options_test.cpp - the two decode options a JPEG 2000 image takes
// before it opens: a list of tiles to blank (their area reads mid-grey, every
// other sample as in a plain decode) and a rate that caps the code-stream
// bytes read (the same samples as a plain decode of the code-stream cut at
// that many bytes; a cap inside the main header is the codec's error).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/QXFileSpec.h"
#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "qxi/qxic.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

// Every band of a scene, as unsigned samples.
using Planes = std::vector<std::vector<uint32_t>>;

// x, y, w and h are in pixels at magnification mag. The tile arithmetic in the blanking test
// relies on that.
struct Window {
    uint32_t x, y, w, h;
    double mag;
};

// On a failed read it records a test failure and returns false, leaving out untouched. Otherwise
// each band is copied into its own plane, stored row-major as w * h entries.
bool readScene(J2KImageReader& reader, const Window& win, Planes& out) {
    const QXIPixel& props = *reader.getPixelProps();
    QXISceneBuffer buffer(props, win.w, win.h);
    const QXStatusCode status = reader.read(QXIScene(win.x, win.y, win.w, win.h, win.mag), buffer);
    if (status != 0) {
        ADD_FAILURE() << "read: " << status << " " << getLastStatusString(status);
        return false;
    }
    // One byte per sample reads uint8_t; any other size is read as uint16_t.
    const uint32_t bytes = props.getMaxBytesPerSample();
    out.assign(props.getNumBands(), std::vector<uint32_t>(size_t(win.w) * win.h));
    for (uint16_t b = 0; b < props.getNumBands(); ++b)
        for (uint32_t r = 0; r < win.h; ++r)
            for (uint32_t c = 0; c < win.w; ++c) {
                const void* at = buffer.getBandDataAt(c, r, b);
                out[b][size_t(r) * win.w + c] =
                    bytes == 1 ? *static_cast<const uint8_t*>(at) : *static_cast<const uint16_t*>(at);
            }
    return true;
}

// Opens the data through a stream with a rate (bits per pixel; <= 0 none).
struct RatedImage {
    // If the stream will not open, the reader is never created and the image stays
    // default-constructed.
    explicit RatedImage(const bytes& data, float rate) : stream(data) {
        if (stream.open() != 0) return;
        image.reader = J2KImageReader::create();
        image.status = image.reader->initializeFromStream(&stream, true, rate, true);
    }
    // stream is declared before image, so it is built first and destroyed after image. The reader
    // holding &stream never outlives it.
    RecordingStream stream;
    OpenedImage image;
};

class Jp2DecodeOptions : public ::testing::Test {
protected:
    void SetUp() override { StatusData::initialize(); }
    void TearDown() override { StatusData::terminate(); }
};

TEST_F(Jp2DecodeOptions, BlankedTilesReadMidGreyAndTheRestAsUsual) {
    struct Case {
        const char* name;
        std::string path;
        uint32_t fill;
        uint32_t tile, columns;
        // For 16 x 16 tiles there are 12 tiles (0..11), so 2, 4, 7 and 9 exist and 400 does not.
        // For 32 x 32 there are only tiles 0..3, so only 2 of the list remains.
        std::vector<uint32_t> blanked;  // the listed tiles that exist
    };
    // The sample is 64 x 48: 16 x 16 tiles make 4 columns of 3 rows, 32 x 32
    // tiles 2 of 2.
    const Case cases[] = {
        {"8-bit RGB", opj_file("tiles16.jp2", "-t 16,16 -n 3"), 127, 16, 4, {2, 4, 7, 9}},
        {"12-bit RGB", gdal_jp2("tiles32_u12", "-ot UInt16 -co NBITS=12 -co BLOCKXSIZE=32 -co BLOCKYSIZE=32 "
                                               "-co RESOLUTIONS=3"),
         32767, 32, 2, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.empty()) {
            ADD_FAILURE() << "fixture could not be made";
            continue;
        }
        OpenedImage plain;
        open_path(plain, c.path);
        ASSERT_EQ(plain.status, 0);
        ASSERT_EQ(plain.reader->getWidth(), 64u);
        // Unsorted, with a repeat and a number past the last tile; the list
        // is the caller's and may change once the open is over.
        std::vector<uint32_t> list = {9, 2, 7, 2, 400, 4};
        OpenedImage masked;
        masked.reader = J2KImageReader::create();
        ASSERT_EQ(masked.reader->setBlankedTiles(list.data(), uint32_t(list.size())), 0);
        masked.status = masked.reader->initializeFromFile(QXFileSpec(c.path.c_str(), QXFileSpec::kEncodingAnsi),
                                                          true, -1.0f, true);
        ASSERT_EQ(masked.status, 0);
        std::fill(list.begin(), list.end(), 0u);

        std::vector<Window> windows = {{0, 0, 64, 48, 1.0}, {5, 3, 41, 37, 1.0}, {0, 0, 32, 24, 0.5},
                                       {3, 1, 13, 11, 0.5}};
        // The quarter-size window is added only when the magnification range reaches 0.25.
        if (plain.reader->getMinMagnification() <= 0.25) windows.push_back({0, 0, 16, 12, 0.25});
        int greys = 0, kept = 0;
        for (const Window& win : windows) {
            SCOPED_TRACE("window at " + std::to_string(win.x) + "," + std::to_string(win.y) + " mag " +
                         std::to_string(win.mag));
            Planes want, got;
            ASSERT_TRUE(readScene(*plain.reader, win, want));
            ASSERT_TRUE(readScene(*masked.reader, win, got));
            ASSERT_EQ(got.size(), 3u);
            // Tile size is scaled to the window's magnification: 16 becomes 8 at 0.5. In window
            // {3, 1, 13, 11, 0.5}, pixel (13, 9) falls in tile 1 * 4 + 1 = 5.
            const double tile = c.tile * win.mag;
            int wrong = 0;
            for (size_t b = 0; b < got.size(); ++b)
                for (uint32_t r = 0; r < win.h; ++r)
                    for (uint32_t col = 0; col < win.w; ++col) {
                        const uint32_t t = uint32_t((win.y + r) / tile) * c.columns + uint32_t((win.x + col) / tile);
                        const bool blank = std::count(c.blanked.begin(), c.blanked.end(), t) > 0;
                        const size_t i = size_t(r) * win.w + col;
                        const uint32_t expect = blank ? c.fill : want[b][i];
                        (blank ? greys : kept) += 1;
                        // At most three mismatches are reported per window, but every mismatch
                        // counts.
                        if (got[b][i] != expect && ++wrong <= 3)
                            ADD_FAILURE() << "band " << b << " at (" << win.x + col << ", " << win.y + r
                                          << ") tile " << t << ": " << got[b][i] << " vs " << expect;
                    }
            EXPECT_EQ(wrong, 0);
        }
        EXPECT_GT(greys, 0);
        EXPECT_GT(kept, 0);
    }
}

TEST_F(Jp2DecodeOptions, RateLimitEqualsTheCodestreamCutAtItsBytes) {
    // Four quality layers, so that every cut drops some of them.
    const std::string raw = opj_file("layers.j2k", "-r 40,20,10,5 -n 3");
    const std::string boxed = opj_file("layers.jp2", "-r 40,20,10,5 -n 3");
    ASSERT_FALSE(raw.empty());
    ASSERT_FALSE(boxed.empty());
    const bytes cs = read_file(raw);
    const bytes file = read_file(boxed);
    jp2_file_info info;
    read_jp2_file(file, info);
    ASSERT_GT(info.jp2c_start, 0);
    // Bytes from info.jp2c_start to the end of the file are taken as the boxed code-stream, which
    // is what the cap counts.
    const bytes boxedCs(file.begin() + info.jp2c_start, file.end());
    const Window whole = {0, 0, 64, 48, 1.0}, half = {0, 0, 32, 24, 0.5};

    Planes full;
    {
        RatedImage plain(cs, -1.0f);
        ASSERT_EQ(plain.image.status, 0);
        ASSERT_TRUE(readScene(*plain.image.reader, whole, full));
    }
    int differing = 0;
    // The cap counts code-stream bytes, whether the stream is raw or boxed.
    struct Form {
        const char* name;
        const bytes& data;
        const bytes& codestream;
    };
    const Form forms[] = {{"raw", cs, cs}, {"JP2", file, boxedCs}};
    for (const float rate : {0.75f, 1.5f, 3.0f, 4.5f, 1000.0f}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        // The cap is 64 * 48 * rate / 8 bytes: 288, 576, 1152 and 1728 for the first four rates,
        // and 384000 for 1000, which is past the end of the data.
        const size_t limit = size_t(64.0 * 48.0 * (double(rate) / 8.0));
        for (const Form& form : forms) {
            SCOPED_TRACE(form.name);
            // The reference is a plain, uncapped decode of the code-stream cut at the cap. For JP2
            // the cut is taken from the code-stream alone, not from the whole file.
            const bytes cut(form.codestream.begin(),
                            form.codestream.begin() + std::min(limit, form.codestream.size()));
            RatedImage truncated(cut, -1.0f);
            ASSERT_EQ(truncated.image.status, 0);
            RatedImage rated(form.data, rate);
            ASSERT_EQ(rated.image.status, 0);
            for (const Window& win : {whole, half}) {
                Planes want, got;
                ASSERT_TRUE(readScene(*truncated.image.reader, win, want));
                ASSERT_TRUE(readScene(*rated.image.reader, win, got));
                size_t diff = 0;
                for (size_t b = 0; b < got.size() && b < want.size(); ++b)
                    for (size_t i = 0; i < got[b].size(); ++i) diff += got[b][i] != want[b][i];
                EXPECT_EQ(diff, 0u) << "magnification " << win.mag << ", cap " << limit << " of "
                                    << form.codestream.size() << " bytes";
                // This counts raw-form, full-size cases whose cut lost samples. The expectation of
                // 4 requires each of the four smaller caps to fall inside the data.
                if (&form.data == &cs && win.mag == 1.0 && want != full) ++differing;
            }
        }
        // A cap at or past the raw code-stream's length must decode exactly as the uncapped read.
        if (limit >= cs.size()) {
            Planes got;
            RatedImage rated(cs, rate);
            ASSERT_TRUE(readScene(*rated.image.reader, whole, got));
            EXPECT_TRUE(got == full);
        }
    }
    EXPECT_EQ(differing, 4) << "every cap inside the data must lose something";

    // No cap without a positive rate.
    for (const float rate : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        RatedImage rated(cs, rate);
        ASSERT_EQ(rated.image.status, 0);
        Planes got;
        ASSERT_TRUE(readScene(*rated.image.reader, whole, got));
        EXPECT_TRUE(got == full) << rate;
    }
}

TEST_F(Jp2DecodeOptions, RateBelowTheMainHeaderIsTheCodecsError) {
    const std::string raw = opj_file("layers.j2k", "-r 40,20,10,5 -n 3");
    ASSERT_FALSE(raw.empty());
    // 64 x 48 x rate / 8 bytes: 3 and 30, both short of the main header.
    for (const auto& [rate, limit] : {std::pair{0.0079f, 3}, std::pair{0.079f, 30}}) {
        RatedImage rated(read_file(raw), rate);
        EXPECT_EQ(rated.image.status, 50905);
        // After the refused open the stream is no longer open.
        EXPECT_FALSE(rated.stream.isOpen());
        const std::string text = getLastStatusString(50905);
        EXPECT_NE(text.find("Attempting to impose too small a limit on the number of code-stream bytes. " +
                            std::to_string(limit) +
                            " bytes is insufficient to accomodate even the main header!"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
