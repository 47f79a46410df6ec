// The code-block decoder on code-streams written by the peer encoders with
// no wavelet levels and no colour transform, where the single subband is the
// picture itself: every block's reversible indices must equal the source
// samples less half their range, under every block-coder mode, block shape,
// guard-bit count, ROI shift and layering. Truncated streams must match the
// peers' own decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jpeg2000/codec/blocks/vnu_block_decoder.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_packets.h"

namespace {

namespace fs = std::filesystem;

// Counts each message the decoder begins while a vnu_handler_scope installs it; the tests expect
// zero, which means no block raised a warning.
struct counting_handler : vnu_message {
    int messages = 0;
    void begin_message() override { ++messages; }
};

// Shape and sample range of a generated picture; `name` becomes the stem of its PNM file.
struct image_kind {
    const char* name;
    int width, height, components, maxval;
};

// The kinds cover 8, 12 and 16-bit samples, a one-column, a one-row and a five-row picture, so
// blocks meet the picture edges in every direction.
const image_kind kRgb8{"rgb8", 64, 48, 3, 255};
const image_kind kGrey12{"grey12", 61, 37, 1, 4095};
const image_kind kGrey16{"grey16", 45, 29, 1, 65535};
const image_kind kColumn{"column", 1, 70, 1, 255};
const image_kind kRow{"row", 70, 1, 1, 4095};
const image_kind kFiveRows{"five", 40, 5, 3, 255};

struct peer_case {
    const char* encoder;  // "opj" or "grk"
    image_kind image;
    const char* options;
};

// The picture is always regenerated from a seed built from width and maxval (rgb8: 64 * 131 + 255
// = 8639), so a PNM left on disk by an earlier case holds the same samples and is written only
// when absent.
fs::path picture_file(const image_kind& kind, vnu_test::picture& pic) {
    pic = vnu_test::make_picture(kind.width, kind.height, kind.components, kind.maxval,
                                 uint32_t(kind.width * 131 + kind.maxval));
    const fs::path path = vnu_test::work_dir("peers") /
                          (std::string(kind.name) + (kind.components == 1 ? ".pgm" : ".ppm"));
    if (!fs::exists(path)) vnu_test::write_pnm(pic, path);
    return path;
}

// "-n 1" gives a single resolution (no wavelet levels) and "-mct 0" or "-Y 0" turns off the colour
// transform, so each component's one subband is the picture itself; an empty string reports
// encoder failure to the caller's assertion.
std::string encode(const peer_case& c, const fs::path& in, const std::string& tag) {
    const fs::path out = vnu_test::work_dir("peers") / (tag + ".j2k");
    std::string cmd = std::string(c.encoder) == "opj"
                          ? "opj_compress -n 1 -mct 0 -i " + in.string() + " -o " + out.string()
                          : "grk_compress -n 1 -Y 0 -i " + in.string() + " -o " + out.string();
    cmd += std::string(" ") + c.options;
    if (!vnu_test::run_quietly(cmd)) return {};
    return out.string();
}

// Checks one decoded sample word against the source index. Without ROI the
// index is the magnitude's top K bit-planes. With an ROI shift s the band has
// K + s planes: coefficients at or above 2^s were shifted up and come back
// down; the others (background) are as coded. Planes that would fall below
// bit 1 of the word are never decoded (at most 88 passes fit), so only the
// planes above them can be compared.
bool sample_matches(uint32_t word, int k, int roi, int64_t want) {
    // kp planes are held from bit 30 downwards, so the index is magnitude >> (31 - kp); e.g. k =
    // 12, roi = 0 gives magnitude >> 19.
    const int kp = k + roi;
    const uint32_t magnitude = word & 0x7FFFFFFFu;
    // Past 30 planes the low planes never reach the word: for kp = 32, lost = 2, and word bits
    // from 1 upwards stand for planes 3 upwards, giving (magnitude >> 1) << 2.
    const int lost = std::max(0, kp - 30);
    const uint64_t known =
        lost ? uint64_t(magnitude >> 1) << lost : uint64_t(magnitude >> (31 - kp));
    const bool negative = (word >> 31) != 0;
    const uint64_t want_magnitude = uint64_t(want < 0 ? -want : want);
    // A zero word matches a zero index, or under ROI an index whose whole magnitude lies in the
    // lost planes; the sign is not checked here because a zero carries none.
    if (known == 0) return want_magnitude == 0 || (roi == 0 ? false : (want_magnitude >> lost) == 0);
    if (negative != (want < 0)) return false;
    // An ROI coefficient comes back shifted by roi: with roi = 10, an index of 300 is known as 300
    // << 10, which is at least 1024, and is compared as 300.
    if (roi == 0 || known >= (uint64_t(1) << roi)) return (known >> roi) == want_magnitude;
    // Background coefficients are compared only above the lost planes: with lost = 2 a source
    // magnitude of 7 must read as 4.
    return known == (want_magnitude >> lost) << lost;
}

// -M sums the mode bits (1 bypass, 2 reset, 4 restart, 8 vertically causal, 16 ERTERM, 32
// segmentation symbols; 63 is all six); the cases also vary block size down to 4x4, layering (-r),
// guard bits and ROI shifts.
const peer_case kLosslessCases[] = {
    {"opj", kRgb8, "-M 0 -b 64,64"},
    {"opj", kGrey12, "-M 1 -b 32,16"},
    {"opj", kGrey16, "-M 2 -b 16,64"},
    {"opj", kRow, "-M 4 -b 1024,4"},
    {"opj", kColumn, "-M 8 -b 8,512"},
    {"opj", kFiveRows, "-M 16 -b 64,64"},
    {"opj", kRgb8, "-M 32 -b 32,16"},
    {"opj", kGrey12, "-M 5 -b 16,64"},
    {"opj", kGrey16, "-M 20 -b 1024,4"},
    {"opj", kRgb8, "-M 52 -b 8,512"},
    {"opj", kGrey12, "-M 63 -b 64,64"},
    {"opj", kGrey16, "-M 63 -b 32,16 -r 8,4,1"},
    {"opj", kRgb8, "-M 1 -b 16,64 -r 8,4,1"},
    {"opj", kFiveRows, "-M 20 -b 8,512 -r 8,4,1"},
    {"opj", kGrey16, "-M 0 -b 64,64 -GuardBits 1"},
    {"opj", kGrey12, "-M 63 -b 32,16 -GuardBits 7"},
    {"opj", kRgb8, "-M 5 -b 32,16 -ROI c=0,U=10"},
    {"grk", kGrey12, "-M 0 -b 16,64"},
    {"grk", kRgb8, "-M 1 -b 64,64"},
    {"grk", kGrey16, "-M 2 -b 32,16"},
    {"grk", kRow, "-M 4 -b 1024,4"},
    {"grk", kColumn, "-M 8 -b 8,512"},
    {"grk", kGrey12, "-M 16 -b 32,16"},
    {"grk", kFiveRows, "-M 32 -b 16,64"},
    {"grk", kGrey16, "-M 5 -b 64,64"},
    {"grk", kRgb8, "-M 20 -b 32,16"},
    {"grk", kGrey12, "-M 52 -b 64,64"},
    {"grk", kGrey16, "-M 63 -b 16,64 -r 8,4,1"},
    {"grk", kRgb8, "-M 63 -b 4,4"},
    {"grk", kGrey12, "-M 20 -b 4,4 -r 8,4,1"},
    {"grk", kGrey16, "-M 0 -b 32,16 -R c=0,U=16"},
};

// One decoder serves every case and one code-block object every block of a stream, so state left
// by one block or stream is carried into the next.
TEST(BlockDecoderPeers, EveryBlockDecodesToTheSourceSamples) {
    vn_block_decoder decoder;
    int max_passes_seen = 0;
    for (size_t ci = 0; ci < std::size(kLosslessCases); ++ci) {
        const peer_case& c = kLosslessCases[ci];
        SCOPED_TRACE(std::string(c.encoder) + " " + c.image.name + " " + c.options);
        vnu_test::picture pic;
        const fs::path in = picture_file(c.image, pic);
        const std::string j2k = encode(c, in, "lossless" + std::to_string(ci));
        ASSERT_FALSE(j2k.empty()) << "encoder failed";
        vnu_test_stream stream;
        std::string error;
        ASSERT_TRUE(vnu_parse_test_stream(vnu_test::read_file(j2k), stream, error)) << error;
        ASSERT_EQ(stream.width, c.image.width);
        ASSERT_EQ(stream.num_components, c.image.components);

        counting_handler warnings;
        vnu_handler_scope scope(&warnings, nullptr);
        vnu_code_block cb;  // one object for the whole code-stream
        int mismatches = 0;
        for (const vnu_test_block& blk : stream.blocks) {
            vnu_fill_test_block(stream, blk, cb);
            const int passes = cb.num_passes;
            max_passes_seen = std::max(max_passes_seen, passes);
            decoder.decode_block(&cb);
            // A changed pass count would mean the decoder found damage and dropped passes, which a
            // lossless peer stream must never cause.
            EXPECT_EQ(cb.num_passes, passes);
            const int k = blk.k_max;
            // Samples are stored unsigned; the index is the sample less half the range, 2048 for
            // 12-bit components.
            const int64_t offset = int64_t(1) << (stream.precision[size_t(blk.component)] - 1);
            for (int y = 0; y < blk.height; ++y)
                for (int x = 0; x < blk.width; ++x) {
                    const uint32_t word = uint32_t(cb.sample_buffer[y * blk.width + x]);
                    const int64_t want = int64_t(pic.at(blk.x0 + x, blk.y0 + y, blk.component)) - offset;
                    // Every mismatch is counted but only the first five per case are reported,
                    // keeping the log readable when a whole block is wrong.
                    if (!sample_matches(word, k, blk.roi_shift, want) && ++mismatches <= 5)
                        ADD_FAILURE() << "component " << blk.component << " sample (" << blk.x0 + x
                                      << "," << blk.y0 + y << "): word " << std::hex << word
                                      << std::dec << " != " << want
                                      << " passes " << passes << " missing " << blk.missing_msbs;
                }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(warnings.messages, 0);
    }
    // The table reaches the pass cap region of deep blocks.
    EXPECT_GE(max_passes_seen, 40);
}

// "-r 20" asks for a 20:1 rate, so many blocks lose their last passes.
const peer_case kTruncatedCases[] = {
    {"opj", kGrey12, "-M 0 -b 32,16 -r 20"},
    {"opj", kRgb8, "-M 1 -b 16,64 -r 20,10"},
    {"opj", kGrey16, "-M 63 -b 64,64 -r 20,10"},
    {"grk", kGrey12, "-M 0 -b 64,64 -r 20,10"},
    {"grk", kRgb8, "-M 5 -b 32,16 -r 20"},
};

TEST(BlockDecoderPeers, TruncatedStreamsMatchThePeersDecodes) {
    // Indices with midpoint reconstruction, plus half the range and clipped,
    // are what both peers output for streams cut by rate.
    vn_block_decoder decoder;
    for (size_t ci = 0; ci < std::size(kTruncatedCases); ++ci) {
        const peer_case& c = kTruncatedCases[ci];
        SCOPED_TRACE(std::string(c.encoder) + " " + c.image.name + " " + c.options);
        vnu_test::picture pic;
        const fs::path in = picture_file(c.image, pic);
        const std::string j2k = encode(c, in, "truncated" + std::to_string(ci));
        ASSERT_FALSE(j2k.empty()) << "encoder failed";
        vnu_test_stream stream;
        std::string error;
        ASSERT_TRUE(vnu_parse_test_stream(vnu_test::read_file(j2k), stream, error)) << error;

        // A copy of the source gives the same size and layout; every sample is then overwritten
        // from the blocks.
        vnu_test::picture ours = pic;
        vnu_code_block cb;
        int truncated_blocks = 0;
        for (const vnu_test_block& blk : stream.blocks) {
            vnu_fill_test_block(stream, blk, cb);
            // A full block has 3 * planes - 2 passes: k_max 12 with 2 missing MSBs has 10 planes
            // and 28 passes, so fewer counts as truncated.
            if (cb.num_passes < 3 * (blk.k_max - blk.missing_msbs) - 2) ++truncated_blocks;
            decoder.decode_block(&cb);
            const int p = stream.precision[size_t(blk.component)];
            for (int y = 0; y < blk.height; ++y)
                for (int x = 0; x < blk.width; ++x) {
                    const uint32_t word = uint32_t(cb.sample_buffer[y * blk.width + x]);
                    // Keeping the top k_max planes also keeps the midpoint bit the decoder sets
                    // below its last decoded plane, which is what gives midpoint reconstruction
                    // when passes are missing.
                    int64_t v = int64_t((word & 0x7FFFFFFFu) >> (31 - blk.k_max));
                    if (word >> 31) v = -v;
                    // Adding the offset and clipping to [0, 2^p - 1] (0 to 4095 at 12 bits)
                    // mirrors what the peers output.
                    v = std::clamp<int64_t>(v + (int64_t(1) << (p - 1)), 0, (int64_t(1) << p) - 1);
                    ours.samples[(size_t(blk.y0 + y) * size_t(pic.width) + size_t(blk.x0 + x)) *
                                     size_t(pic.components) +
                                 size_t(blk.component)] = uint32_t(v);
                }
        }
        // Guards that the rate really cut some blocks, otherwise the test would repeat the
        // lossless one.
        EXPECT_GT(truncated_blocks, 0);
        // Both peers' decodes must agree sample for sample with ours, whichever encoder wrote the
        // stream.
        for (const char* peer : {"opj_decompress", "grk_decompress"}) {
            const fs::path out = vnu_test::work_dir("peers") /
                                 ("truncated" + std::to_string(ci) + "_" + peer +
                                  (pic.components == 1 ? ".pgm" : ".ppm"));
            ASSERT_TRUE(vnu_test::run_quietly(std::string(peer) + " -i " + j2k + " -o " + out.string()));
            vnu_test::picture theirs;
            ASSERT_TRUE(vnu_test::read_pnm(out, theirs)) << peer;
            ASSERT_EQ(theirs.samples.size(), ours.samples.size()) << peer;
            size_t differ = 0;
            for (size_t i = 0; i < ours.samples.size(); ++i)
                if (ours.samples[i] != theirs.samples[i] && ++differ <= 3)
                    ADD_FAILURE() << peer << " sample " << i << ": " << ours.samples[i]
                                  << " != " << theirs.samples[i];
            EXPECT_EQ(differ, 0u) << peer;
        }
    }
}

}  // namespace

namespace {

// With wavelet levels the blocks of HL, LH and HH bands use their own
// zero-coding tables; under RESTART, ERTERM and SEGMARK every pass is
// checked, so a wrong context anywhere shows as a detected corruption.
TEST(BlockDecoderPeers, WaveletBandsPassEveryTerminationCheck) {
    // Each -M value here includes 4, 16 and 32 (RESTART, ERTERM, SEGMARK): 52, 60 and 55 add none,
    // vertically causal, and bypass plus reset respectively.
    const peer_case cases[] = {
        {"opj", kRgb8, "-n 3 -M 52 -b 16,16"},
        {"opj", kGrey12, "-n 4 -M 60 -b 8,32 -r 8,2,1"},
        {"grk", kGrey16, "-n 3 -M 55 -b 16,16"},
        {"grk", kRgb8, "-n 2 -M 52 -b 32,8"},
    };
    vn_block_decoder decoder;
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const peer_case& c = cases[ci];
        SCOPED_TRACE(std::string(c.encoder) + " " + c.image.name + " " + c.options);
        vnu_test::picture pic;
        const fs::path in = picture_file(c.image, pic);
        const fs::path out = vnu_test::work_dir("peers") / ("wavelet" + std::to_string(ci) + ".j2k");
        const std::string cmd = std::string(c.encoder) == "opj"
                                    ? "opj_compress -mct 0 -i " + in.string() + " -o " + out.string()
                                    : "grk_compress -Y 0 -i " + in.string() + " -o " + out.string();
        ASSERT_TRUE(vnu_test::run_quietly(cmd + " " + c.options));
        vnu_test_stream stream;
        std::string error;
        ASSERT_TRUE(vnu_parse_test_stream(vnu_test::read_file(out), stream, error)) << error;
        // At least one wavelet level is needed for HL, LH and HH blocks to exist at all.
        ASSERT_GT(stream.levels, 0);
        counting_handler warnings;
        vnu_handler_scope scope(&warnings, nullptr);
        vnu_code_block cb;
        // Blocks that held passes, counted by orientation index; each of the four must be reached,
        // so every zero-coding table is checked.
        int decoded[4] = {0, 0, 0, 0};
        for (const vnu_test_block& blk : stream.blocks) {
            vnu_fill_test_block(stream, blk, cb);
            const int passes = cb.num_passes;
            decoder.decode_block(&cb);
            EXPECT_EQ(cb.num_passes, passes);
            if (passes > 0) ++decoded[blk.orientation];
        }
        // No warning means every termination and segmentation check passed in all bands.
        EXPECT_EQ(warnings.messages, 0);
        for (int o = 0; o < 4; ++o) EXPECT_GT(decoded[o], 0) << "orientation " << o;
    }
}

}  // namespace
