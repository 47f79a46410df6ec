// Code-block decoder behaviour beyond plain lossless decoding: pass counts at
// the limits, truncated blocks, absent rows, the raw reader's stop rule,
// damaged blocks found by termination and segmentation checks and concealed
// by dropping their damaged passes, with one warning per code-stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/blocks/vn_mq_decoder.h"
#include "jpeg2000/codec/blocks/vnu_block_decoder.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_packets.h"

namespace {

namespace fs = std::filesystem;

struct counting_handler : vnu_message {
    int messages = 0;
    std::string text;
    void begin_message() override { ++messages; }
    void add_text(const char* t) override { text += t; }
};

// A grey 12-bit picture coded by the peer encoder with no wavelet levels.
struct coded {
    vnu_test::picture pic;
    vnu_test_stream stream;
};

const coded& coded_stream(const std::string& options, int width = 64, int height = 40) {
    static std::map<std::string, coded> cache;
    const std::string key = options + "/" + std::to_string(width) + "x" + std::to_string(height);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    coded& c = cache[key];
    c.pic = vnu_test::make_picture(width, height, 1, 4095, 77);
    const fs::path dir = vnu_test::work_dir("block_decoder");
    std::string stem = "s";
    for (char ch : key) stem += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    vnu_test::write_pnm(c.pic, dir / (stem + ".pgm"));
    const std::string out = (dir / (stem + ".j2k")).string();
    EXPECT_TRUE(vnu_test::run_quietly("opj_compress -n 1 -i " + (dir / (stem + ".pgm")).string() +
                                      " -o " + out + " " + options));
    std::string error;
    EXPECT_TRUE(vnu_parse_test_stream(vnu_test::read_file(out), c.stream, error)) << error;
    return c;
}

// The block of a stream with the most passes.
const vnu_test_block& deepest_block(const coded& c) {
    return *std::max_element(c.stream.blocks.begin(), c.stream.blocks.end(),
                             [](const vnu_test_block& a, const vnu_test_block& b) {
                                 return a.total_passes() < b.total_passes();
                             });
}

std::vector<uint32_t> samples_of(const vnu_code_block& cb) {
    const size_t n = size_t(cb.size.x) * size_t(cb.size.y);
    return std::vector<uint32_t>(reinterpret_cast<const uint32_t*>(cb.sample_buffer),
                                 reinterpret_cast<const uint32_t*>(cb.sample_buffer) + n);
}

// Decodes a block, changed first by `change`; answers its samples.
std::vector<uint32_t> decode(const coded& c, const vnu_test_block& blk,
                             const std::function<void(vnu_code_block&)>& change = {},
                             int* warnings = nullptr, int* passes_after = nullptr) {
    counting_handler handler;
    vnu_handler_scope scope(&handler, nullptr);
    vnu_code_block cb;
    vnu_fill_test_block(c.stream, blk, cb);
    if (change) change(cb);
    vn_block_decoder decoder;
    decoder.decode_block(&cb);
    if (warnings) *warnings = handler.messages;
    if (passes_after) *passes_after = cb.num_passes;
    return samples_of(cb);
}

// What a block's words hold after its first `planes` bit-planes (each ending
// with a cleanup pass): the source index's bits of those planes, the
// midpoint bit below them, the sign.
std::vector<uint32_t> expected_after_planes(const coded& c, const vnu_test_block& blk, int planes) {
    const int k = blk.k_max;
    planes = std::min(planes, k - blk.missing_msbs);
    const int lowest = 30 - blk.missing_msbs - planes + 1;  // at least 31 - k
    const uint32_t keep = ~((1u << lowest) - 1u) & 0x7FFFFFFFu;
    std::vector<uint32_t> out;
    for (int y = 0; y < blk.height; ++y)
        for (int x = 0; x < blk.width; ++x) {
            const int64_t index = int64_t(c.pic.at(blk.x0 + x, blk.y0 + y, 0)) - 2048;
            const uint32_t magnitude = uint32_t(index < 0 ? -index : index);
            uint32_t word = (magnitude << (31 - k)) & keep;
            if (word) word |= (1u << (lowest - 1)) | (index < 0 ? 0x80000000u : 0u);
            out.push_back(word);
        }
    return out;
}

TEST(BlockDecoderEdges, PassCountsAtTheLimits) {
    // Fake bit-plane counts on a real block: the first cleanup pass decodes
    // the same symbols whatever K is, at bit 30 - missing MSBs.
    const coded& c = coded_stream("-M 0 -b 32,32");
    const vnu_test_block& blk = deepest_block(c);
    const std::vector<uint32_t> one_pass = decode(c, blk, [](vnu_code_block& cb) { cb.num_passes = 1; });
    const int m = blk.missing_msbs;
    auto shifted_to_bit1 = [&] {
        std::vector<uint32_t> v;
        for (uint32_t w : one_pass) v.push_back((w & 0x80000000u) | ((w & 0x7FFFFFFFu) >> (29 - m)));
        return v;
    };
    const std::vector<uint32_t> zeros(one_pass.size(), 0);
    struct row {
        const char* name;
        int k, missing;
        std::vector<uint32_t> want;
    };
    const row rows[] = {
        // Missing MSBs K - 1: one cleanup pass, whatever the packets brought.
        {"P = 1", m + 1, m, one_pass},
        // Missing MSBs equal to K or more: nothing decoded.
        {"P = 0", m, m, zeros},
        {"P < 0", m, m + 1, zeros},
        // 29 missing MSBs: only the cleanup pass at bit 1 fits.
        {"29 missing", 40, 29, shifted_to_bit1()},
        // 30 missing MSBs: no pass fits.
        {"30 missing", 40, 30, zeros},
    };
    ASSERT_GE(blk.total_passes(), 7);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int warnings = -1;
        EXPECT_EQ(decode(c, blk,
                         [&](vnu_code_block& cb) {
                             cb.k_max_prime = r.k;
                             cb.missing_msbs = r.missing;
                         },
                         &warnings),
                  r.want);
        EXPECT_EQ(warnings, 0);
    }
}

// Found by fuzzing: passes whose packets brought no bytes reached the
// decoder before any byte buffer existed.
TEST(BlockDecoderEdges, PassesWithoutBytesOnAFreshBlock) {
    vnu_code_block cb;
    cb.size = vnu_point(8, 8);
    cb.region = vnu_rect(0, 0, 8, 8);
    cb.k_max_prime = 5;
    cb.reserve_passes(3, false);
    cb.reserve_bytes(0);
    ASSERT_NE(cb.byte_buffer, nullptr);
    cb.num_passes = 3;
    for (int p = 0; p < 3; ++p) cb.pass_lengths[p] = 0;
    cb.num_bytes = 0;
    vn_block_decoder decoder;
    decoder.decode_block(&cb);
    EXPECT_EQ(cb.num_passes, 3);
}

TEST(BlockDecoderEdges, TruncatedBlocksKeepTheirFirstPlanesUnchecked) {
    // Cut after a cleanup pass, a block holds the first planes of the source
    // with midpoint reconstruction; the cut segment is not termination
    // checked, so ERTERM streams raise no warning.
    struct row {
        const char* options;
        int passes;
    };
    const row rows[] = {
        {"-M 0 -b 32,32", 7},
        {"-M 1 -b 32,32", 16},  // MQ 0-9, raw 10-11, MQ 12, raw 13-14, MQ 15
        {"-M 1 -b 32,32", 13},  // ends in an MQ segment after a raw one
        {"-M 16 -b 32,32", 10},  // one ERTERM segment, cut
        {"-M 20 -b 32,32", 10},  // every pass its own checked segment
        {"-M 63 -b 32,32", 19},
        {"-M 8 -b 16,16", 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.options) + " passes " + std::to_string(r.passes));
        const coded& c = coded_stream(r.options);
        int tested = 0;
        for (const vnu_test_block& blk : c.stream.blocks) {
            if (blk.total_passes() <= r.passes) continue;
            int warnings = -1;
            EXPECT_EQ(decode(c, blk, [&](vnu_code_block& cb) { cb.num_passes = r.passes; }, &warnings),
                      expected_after_planes(c, blk, (r.passes + 2) / 3));
            EXPECT_EQ(warnings, 0);
            ++tested;
        }
        EXPECT_GT(tested, 0);
    }
}

TEST(BlockDecoderEdges, HeightFiveLeavesTheMissingRowsUntouched) {
    const coded& c = coded_stream("-M 0 -b 64,8", 64, 5);
    for (const vnu_test_block& blk : c.stream.blocks) {
        ASSERT_EQ(blk.height, 5);
        vnu_code_block cb;
        vnu_fill_test_block(c.stream, blk, cb);
        vn_block_decoder decoder;
        decoder.decode_block(&cb);
        // Rows 5 to 7 of the second stripe are absent: never coded.
        for (int i = 5 * blk.width; i < 8 * blk.width; ++i) EXPECT_EQ(cb.sample_buffer[i], 0) << i;
        EXPECT_EQ(samples_of(cb), expected_after_planes(c, blk, 99));
    }
}

// Bytes of pass `pass` in the block's buffer: [first, first + length).
std::pair<size_t, size_t> pass_bytes(const vnu_test_block& blk, int pass) {
    for (const vnu_test_block::piece& p : blk.pieces)
        if (pass >= p.first_pass && pass < p.first_pass + p.passes) return {p.offset, size_t(p.length)};
    return {0, 0};
}

TEST(BlockDecoderConcealment, DamagedPassesAreDroppedWithOneWarningPerStream) {
    // A byte flipped inside pass k's segment; every pass is its own segment.
    // ERTERM finds a failing segment j and keeps the j passes before it.
    // SEGMARK alone finds a bad segmentation symbol after cleanup pass j and
    // keeps j - 2 passes (the planes before); with ERTERM as well, never
    // fewer than the segment's first pass. The checks find most damage at
    // pass k itself; some damage shows only in a later pass (the contexts
    // carry it on), and then that pass's rule applies; a segmentation symbol
    // alone may miss it altogether.
    struct row {
        const char* options;
        bool flip_cleanup_only;
        std::function<int(int)> kept;
    };
    const row rows[] = {
        {"-M 20 -b 32,32", false, [](int j) { return j; }},
        {"-M 36 -b 32,32", true, [](int j) { return j < 3 ? 0 : j - 2; }},
        {"-M 52 -b 32,32", false, [](int j) { return j; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.options);
        const coded& c = coded_stream(r.options);
        counting_handler handler;
        vnu_handler_scope scope(&handler, nullptr);
        vnu_code_block cb;  // one object for the whole stream
        vn_block_decoder decoder;
        int damaged = 0, found_at_k = 0;
        for (const vnu_test_block& blk : c.stream.blocks)
            for (int start : {1, 4, 9, 14, 21, 27}) {
                const int total = blk.total_passes();
                // A pass with bytes: a cleanup pass for SEGMARK alone.
                int k = start;
                while (k < total && (pass_bytes(blk, k).second == 0 || (r.flip_cleanup_only && k % 3 != 0)))
                    ++k;
                if (k >= total) continue;
                const auto [first, length] = pass_bytes(blk, k);
                vnu_fill_test_block(c.stream, blk, cb);
                cb.byte_buffer[first + length / 2] ^= 0x5A;
                decoder.decode_block(&cb);
                const std::vector<uint32_t> got = samples_of(cb);
                const int kept = cb.num_passes;
                int j = k;
                while (j < total && r.kept(j) != kept) ++j;
                // A 4-bit segmentation symbol passes by chance 1 time in 16.
                if (!(r.flip_cleanup_only && kept == total))
                    EXPECT_LT(j, total) << "damage in pass " << k << " of " << total << " kept " << kept;
                if (j == k) ++found_at_k;
                EXPECT_EQ(got, decode(c, blk, [&](vnu_code_block& b) { b.num_passes = kept; }));
                ++damaged;
            }
        EXPECT_GT(damaged, 10);
        EXPECT_GE(found_at_k * 4, damaged * 3) << found_at_k << " of " << damaged;
        EXPECT_EQ(handler.messages, 1);
        EXPECT_EQ(handler.text, std::string(kVnuCoreWarningBanner) +
                                    "One or more corrupted block bit-streams detected.\n");
    }
}

TEST(BlockDecoderConcealment, SegmentationSymbolFailingAfterPassSixKeepsFourPasses) {
    const coded& c = coded_stream("-M 36 -b 32,32");
    const vnu_test_block& blk = deepest_block(c);
    ASSERT_GT(blk.total_passes(), 7);
    const auto [first, length] = pass_bytes(blk, 6);
    int warnings = 0, passes = 0;
    const std::vector<uint32_t> got = decode(
        c, blk, [&](vnu_code_block& cb) { std::memset(cb.byte_buffer + first, 0, length); }, &warnings,
        &passes);
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(got, expected_after_planes(c, blk, 2));
}

TEST(BlockDecoderConcealment, ChecksOffDecodeDamageWithoutConcealing) {
    const coded& c = coded_stream("-M 52 -b 32,32");
    const vnu_test_block& blk = deepest_block(c);
    const auto [first, length] = pass_bytes(blk, 4);
    int warnings = -1, passes = 0;
    decode(
        c, blk,
        [&](vnu_code_block& cb) {
            cb.resilient = false;
            cb.byte_buffer[first + length / 2] ^= 0x5A;
        },
        &warnings, &passes);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(passes, blk.total_passes());
}

TEST(BlockDecoderConcealment, SegmentsBeyondTheHeldBytesAreDamage) {
    // Pass lengths that add up to more than the object holds: the passes
    // from the first segment that does not fit are dropped, checks or not.
    const coded& c = coded_stream("-M 4 -b 32,32");
    const vnu_test_block& blk = deepest_block(c);
    ASSERT_GT(blk.total_passes(), 8);
    const size_t fits = pass_bytes(blk, 5).first;
    for (bool resilient : {true, false}) {
        int warnings = 0, passes = 0;
        const std::vector<uint32_t> got = decode(
            c, blk,
            [&](vnu_code_block& cb) {
                cb.resilient = resilient;
                cb.num_bytes = uint32_t(fits + 1);
            },
            &warnings, &passes);
        EXPECT_EQ(passes, 5);
        EXPECT_EQ(warnings, 1);
        EXPECT_EQ(got, decode(c, blk, [](vnu_code_block& cb) { cb.num_passes = 5; }));
    }
    // A negative length is damage too.
    int passes = 0;
    decode(c, blk, [](vnu_code_block& cb) { cb.pass_lengths[3] = -1; }, nullptr, &passes);
    EXPECT_EQ(passes, 3);
}

TEST(BlockDecoderRawReader, StopsAtTheStopBytesAndDeliversOnes) {
    // Exactly sized buffers plus the two bytes the segment borrows: the
    // address sanitizer sees any read beyond them.
    struct row {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> first_bits;
    };
    const row rows[] = {
        {{}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {{0xA5}, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
        // After 0xFF only seven bits of the next byte count.
        {{0xFF, 0x7F}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {{0xFF, 0x00}, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
        // A segment ending in 0xFF: the stop byte after it ends the reading.
        {{0x00, 0xFF}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const row& r : rows) {
        std::unique_ptr<uint8_t[]> buf(new uint8_t[r.bytes.size() + 2]);
        if (!r.bytes.empty()) std::memcpy(buf.get(), r.bytes.data(), r.bytes.size());
        buf[r.bytes.size()] = 0x11;
        buf[r.bytes.size() + 1] = 0x22;
        vn_segment_decoder seg;
        seg.start(buf.get(), int32_t(r.bytes.size()), false);
        for (size_t i = 0; i < r.first_bits.size(); ++i) EXPECT_EQ(vn_raw_bit(seg.regs), r.first_bits[i]) << i;
        // Far past the end: only 1-bits, the pointer stays on the stop bytes.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(vn_raw_bit(seg.regs), 1u);
        EXPECT_LE(seg.regs.bp, buf.get() + r.bytes.size() + 1);
        EXPECT_FALSE(seg.finish(true));
        EXPECT_EQ(buf[r.bytes.size()], 0x11);
        EXPECT_EQ(buf[r.bytes.size() + 1], 0x22);
    }
}

TEST(BlockDecoderRawReader, RawSegmentCutShortAtTheBufferEnd) {
    // A bypass block whose last raw segment claims fewer bytes than it was
    // coded with, its bytes at the very end of an exact allocation.
    const coded& c = coded_stream("-M 1 -b 32,32");
    const vnu_test_block& blk = deepest_block(c);
    ASSERT_GE(blk.total_passes(), 12);
    const auto [first, length] = pass_bytes(blk, 10);
    ASSERT_GT(length, 1u);
    const size_t held = first + length / 2;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[held + 3]);
    vnu_code_block cb;
    vnu_fill_test_block(c.stream, blk, cb);
    std::memcpy(exact.get() + 1, cb.byte_buffer, held);
    cb.pass_lengths[10] = int32_t(length / 2);
    cb.num_passes = 12;
    uint8_t* own = cb.byte_buffer;
    const int32_t own_capacity = cb.max_bytes;
    cb.byte_buffer = exact.get() + 1;
    cb.max_bytes = int32_t(held);
    cb.num_bytes = uint32_t(held);
    vn_block_decoder decoder;
    decoder.decode_block(&cb);
    EXPECT_EQ(cb.num_passes, 12);  // a cut segment is not checked
    cb.byte_buffer = own;
    cb.max_bytes = own_capacity;
}

}  // namespace
