// decode_test.cpp - decoded samples of the conformance JP2 files against the
// peer decoder: each file's code-stream, cut out of the file, decoded by
// opj_decompress at every resolution reduction, must equal what the reader
// delivers for the whole image and for windows at odd offsets (all these
// files are reversible, so the match is exact).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/QXIPixel.h"
#include "framework/QXIScene.h"
#include "framework/QXISceneBuffer.h"
#include "framework/StatusData.h"
#include "jpeg2000/reader/J2KImageReader.h"
#include "support/jpeg2000/jp2_reader_support.h"

using namespace jp2test;

namespace {

// The peer's planar little-endian samples of the code-stream at reduction r.
struct PeerImage {
    // Each sample is `bytes` wide, 1 or 2, and `data` holds the bands one after another, each as
    // row-major rows of `width` samples, so its size must be width * height * bands * bytes.
    uint32_t width = 0, height = 0, bands = 0, bytes = 1;
    std::vector<uint8_t> data;
    uint32_t sample(uint32_t band, uint32_t x, uint32_t y) const {
        // Example: in a 10 x 5 image, band 1, row 2, column 3 gives i = (1 * 5 + 2) * 10 + 3 = 73.
        // That is byte 73 for 8-bit samples, or bytes 146 and 147 for 16-bit ones.
        const size_t i = (size_t(band) * height + y) * width + x;
        // 16-bit samples are put back together low byte first, to match the `.rawl` output
        // requested below.
        return bytes == 1 ? data[i] : uint32_t(data[2 * i] | (data[2 * i + 1] << 8));
    }
};

// The width, height, band count and sample size come from the reader, not from the peer. The only
// check on the peer's output is that its total size equals their product, so a differently shaped
// result fails here and is never misread.
bool peerDecode(const std::string& codestream, int reduce, uint32_t width, uint32_t height, uint32_t bands,
                uint32_t bytes, PeerImage& out) {
    // The output name carries the reduction: for example, reduction 2 of `file1.jp2.j2k` goes to
    // `file1.jp2.j2k.r2.rawl`. Each reduction therefore gets its own file.
    const std::string raw = codestream + ".r" + std::to_string(reduce) + ".rawl";
    std::string command = "opj_decompress -i '" + codestream + "' -o '" + raw + "'";
    // `-r` is added only when `reduce` is above 0, because reduction 0 is the full resolution.
    if (reduce > 0) command += " -r " + std::to_string(reduce);
    if (!run(command + " >/dev/null")) return false;
    out.width = width;
    out.height = height;
    out.bands = bands;
    out.bytes = bytes;
    out.data = read_file(raw);
    return out.data.size() == size_t(width) * height * bands * bytes;
}

class Jp2Decode : public ::testing::Test {
protected:
    void SetUp() override {
        StatusData::initialize();
        // `StatusData` is initialized before the skip check, so `TearDown` has something to
        // terminate even when the tool is missing.
        if (!have_tool("opj_decompress")) GTEST_SKIP() << "opj_decompress missing";
    }
    void TearDown() override { StatusData::terminate(); }
};

// Compares the scene (x, y, w, h at the magnification) with the peer image.
void expectScene(J2KImageReader& reader, const PeerImage& peer, double mag, uint32_t x, uint32_t y, uint32_t w,
                 uint32_t h) {
    const QXIPixel& props = *reader.getPixelProps();
    // The buffer is exactly w x h, so band sample (c, r) in the buffer is image pixel (x + c, y +
    // r) at this magnification.
    QXISceneBuffer buffer(props, w, h);
    ASSERT_EQ(reader.read(QXIScene(x, y, w, h, mag), buffer), 0);
    // Every mismatch is counted, but only the first three are reported one by one, so a wholly
    // wrong window gives three messages and a count rather than thousands of lines.
    int mismatches = 0;
    for (uint32_t b = 0; b < peer.bands; ++b)
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                const void* at = buffer.getBandDataAt(c, r, uint16_t(b));
                // The sample width read from the buffer follows `peer.bytes`, which the caller
                // took from the reader's `getMaxBytesPerSample`.
                const uint32_t ours = peer.bytes == 1 ? *static_cast<const uint8_t*>(at)
                                                      : *static_cast<const uint16_t*>(at);
                // The peer image always covers the whole image at this reduction, so the window's
                // offset is added to reach the same pixel.
                if (ours != peer.sample(b, x + c, y + r) && ++mismatches <= 3)
                    ADD_FAILURE() << "band " << b << " at (" << x + c << ", " << y + r << "): " << ours
                                  << " vs " << peer.sample(b, x + c, y + r);
            }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Jp2Decode, ConformanceFilesMatchThePeerAtEveryReduction) {
    const char* files[] = {"file1.jp2", "file2.jp2", "file4.jp2", "file5.jp2",
                           "file6.jp2", "file7.jp2", "file8.jp2", "file9.jp2"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string path = conformance_file(name);
        const bytes file = read_file(path);
        jp2_file_info info;
        read_jp2_file(file, info);
        // The code-stream written for the peer runs from `jp2c_start` to the end of the file, so a
        // missing start would hand the peer the whole JP2 file.
        ASSERT_GT(info.jp2c_start, 0);
        const std::string cs = scratch_dir() + "/" + name + ".j2k";
        write_file(cs, bytes(file.begin() + info.jp2c_start, file.end()));
        OpenedImage image;
        open_path(image, path);
        ASSERT_EQ(image.status, 0);
        J2KImageReader& reader = *image.reader;
        const uint32_t bands = reader.getPixelProps()->getNumBands();
        // From here to the end of the loop body, `bytes` names this sample width and no longer the
        // byte-vector type used on the lines above.
        const uint32_t bytes = reader.getPixelProps()->getMaxBytesPerSample();
        // Magnification halves on each pass: 1, 0.5, 0.25, and so on, down to the reader's
        // minimum. `lround(-log2(mag))` turns each one into the peer's reduction, for example 0.25
        // into 2, without floating-point error cutting it to 1.
        for (double mag = 1.0; mag >= reader.getMinMagnification(); mag /= 2) {
            const int reduce = int(std::lround(-std::log2(mag)));
            SCOPED_TRACE("reduction " + std::to_string(reduce));
            uint32_t w = 0, h = 0;
            ASSERT_EQ(reader.getDimsAtMag(mag, w, h), 0);
            PeerImage peer;
            ASSERT_TRUE(peerDecode(cs, reduce, w, h, bands, bytes, peer));
            expectScene(reader, peer, mag, 0, 0, w, h);
            // The two extra windows need both sides above 20, so that offsets 7 and 13 and the 9 x
            // 11 corner stay inside the image.
            if (w > 20 && h > 20) {
                // Example for 768 x 512: this window starts at (7, 13) and is 257 x 250, ending at
                // column 263 and row 262. The last window is the 9 x 11 block in the bottom-right
                // corner, ending exactly at the image's edge.
                expectScene(reader, peer, mag, 7, 13, w / 3 + 1, (h - 13) / 2 + 1);
                expectScene(reader, peer, mag, w - 9, h - 11, 9, 11);
            }
        }
    }
}

}  // namespace
