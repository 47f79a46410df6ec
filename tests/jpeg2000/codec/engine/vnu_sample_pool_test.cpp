// vnu_sample_pool_test.cpp - line layout in the per-tile sample block:
// reservation sizes, alignment, exclusive spans, the creation checks and
// the memory ceiling.
#include "jpeg2000/codec/engine/vnu_sample_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_messages.h"

namespace {

// True when the address is a multiple of 16, the alignment checked for each line's first sample
// and each raw take.
bool aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Address of sample 0 as bytes, whichever width the line has, so offsets from pool.base() can be
// measured in bytes; it is null while the line is pending, as both sample pointers are.
const uint8_t* sample0(const vnu_line_buffer& line) {
    return line.is_16bit() ? reinterpret_cast<const uint8_t*>(line.samples16())
                           : reinterpret_cast<const uint8_t*>(line.samples32());
}

TEST(SamplePool, LineSizesAndPlacement) {
    struct Case {
        bool use_16bit;
        int32_t width;
        uint8_t extend_left, extend_right;
        // The right extension after rounding up to a whole 16 bytes of samples: a multiple of 8
        // samples at 16 bits, 4 at 32.
        int32_t rounded_right;
        int64_t bytes;         // reserved and then taken
        int64_t sample0_at;    // offset of sample 0 in the line's region
    };
    // Extensions and the sample run are each padded to 16 bytes. For the 32-bit row of width 5:
    // the left extension of 1×4 bytes pads to 16, so sample 0 sits 16 bytes in; the right
    // extension 2 rounds to 4, and 5+4 samples take 36 bytes, padded to 48, for 64 in all.
    const Case cases[] = {
        {true, 1, 0, 0, 0, 16, 0},
        {false, 5, 1, 2, 4, 64, 16},
        {true, 8, 0, 1, 8, 32, 0},
        {true, 0, 0, 0, 0, 0, 0},
        {false, 0, 3, 0, 0, 16, 16},
        // The largest extensions round up past what eight bits hold.
        {true, 3, 255, 255, 256, 512 + 528, 512},
        {false, 1, 255, 255, 256, 1024 + 1028 + 12, 1024},
    };
    // For the last row, 255 left samples of 4 bytes are 1020, padded to 1024; the right extension
    // rounds 255 to 256 and (1+256)×4 = 1028 pads to 1040, the 1028 + 12 of the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.use_16bit ? "16" : "32") << "-bit width " << c.width);
        vnu_sample_pool pool;
        vnu_line_buffer first, line;
        // The reserve arguments are width, integers flag, 16-bit flag and left and right
        // extensions; 3 samples of 2 bytes are 6, padded to 16, so every expected offset is
        // measured past them.
        first.reserve(pool, 3, true, true, 0, 0);  // 16 bytes ahead of the line
        line.reserve(pool, c.width, false, c.use_16bit, c.extend_left, c.extend_right);
        EXPECT_EQ(line.extend_right(), c.rounded_right);
        EXPECT_EQ(line.extend_left(), c.extend_left);
        EXPECT_EQ(pool.bytes_reserved(), 16 + c.bytes);
        // Reserving only counts bytes: until the block exists and create() runs, the line stays
        // pending with no pointer of either width.
        EXPECT_TRUE(line.is_pending());
        EXPECT_EQ(line.samples16(), nullptr);
        EXPECT_EQ(line.samples32(), nullptr);
        pool.allocate_block();
        first.create();
        line.create();
        EXPECT_EQ(pool.bytes_used(), 16 + c.bytes);
        EXPECT_EQ(sample0(line) - pool.base(), 16 + c.sample0_at);
        EXPECT_TRUE(aligned16(sample0(line)));
        EXPECT_EQ(line.is_16bit(), c.use_16bit);
        EXPECT_EQ(line.samples16() != nullptr, c.use_16bit);
        EXPECT_EQ(line.samples32() != nullptr, !c.use_16bit);
        EXPECT_FALSE(line.holds_integers());
    }
}

// Width 10 at 32 bits is 40 bytes, padded to 48 per line.
TEST(SamplePool, CreateTwiceTakesOnceAndReallocationKeepsTheBlock) {
    vnu_sample_pool pool;
    vnu_line_buffer a, b;
    a.reserve(pool, 10, true, false, 0, 0);
    b.reserve(pool, 10, true, false, 0, 0);
    pool.allocate_block();
    uint8_t* const base = pool.base();
    // The block itself starts on a 64-byte boundary, stricter than the 16 bytes each line needs.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
    a.create();
    int32_t* const first = a.samples32();
    // A second create returns the span the line already has and takes nothing more, so bytes_used
    // stays 48.
    a.create();
    EXPECT_EQ(a.samples32(), first);
    EXPECT_EQ(pool.bytes_used(), 48);
    // With nothing new reserved the block and its base stay the same, so b is laid out right after
    // a's 48 bytes.
    pool.allocate_block();  // nothing new reserved
    EXPECT_EQ(pool.base(), base);
    b.create();
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.samples32()), base + 48);
    EXPECT_EQ(pool.bytes_used(), 96);
}

TEST(SamplePool, RawReservationsStayAligned) {
    vnu_sample_pool pool;
    vnu_line_buffer line;
    // Raw reservations are padded like lines: 10 bytes reserve 16, the 7-sample 16-bit line's 14
    // bytes reserve 16, and 32 stays 32, giving 64.
    pool.reserve_raw(10);
    line.reserve(pool, 7, true, true, 0, 0);
    pool.reserve_raw(32);
    EXPECT_EQ(pool.bytes_reserved(), 16 + 16 + 32);
    pool.allocate_block();
    // Takes come out of the block back to back in the order made here (raw, line, raw), at offsets
    // 0, 16 and 32.
    uint8_t* raw1 = pool.take_raw(10);
    line.create();
    uint8_t* raw2 = pool.take_raw(32);
    EXPECT_EQ(raw1, pool.base());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(line.samples16()), pool.base() + 16);
    EXPECT_EQ(raw2, pool.base() + 32);
    EXPECT_EQ(pool.bytes_used(), pool.bytes_reserved());
}

// Each case breaks the reserve-allocate-create order or the budget; all must
// end in the codec's error, never in memory that belongs to someone else.
TEST(SamplePool, MisuseIsACodecError) {
    // Each case builds its own pool and lines; its lambda captures nothing, so it converts to this
    // plain function pointer.
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"reserve after allocation",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer line;
             pool.allocate_block();
             line.reserve(pool, 4, true, true, 0, 0);
         }},
        {"raw reserve after allocation",
         [] {
             vnu_sample_pool pool;
             pool.allocate_block();
             pool.reserve_raw(16);
         }},
        {"create before allocation",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer line;
             line.reserve(pool, 4, true, true, 0, 0);
             line.create();
         }},
        {"take raw before allocation",
         [] {
             vnu_sample_pool pool;
             pool.reserve_raw(16);
             (void)pool.take_raw(16);
         }},
        {"negative width",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer line;
             line.reserve(pool, -1, true, true, 0, 0);
         }},
        {"reserved twice",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer line;
             line.reserve(pool, 4, true, true, 0, 0);
             line.reserve(pool, 4, true, true, 0, 0);
         }},
        {"line does not fit what is left of the block",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer line;
             line.reserve(pool, 500, true, false, 0, 0);
             pool.allocate_block();
             (void)pool.take_raw(16);  // not reserved
             // What is left of the block after the unreserved 16-byte take is short of the line's
             // 2000 bytes (500 samples of 4).
             line.create();
         }},
        {"raw take beyond the block",
         [] {
             vnu_sample_pool pool;
             pool.reserve_raw(64);
             pool.allocate_block();
             (void)pool.take_raw(80);
         }},
        {"huge raw take",
         [] {
             vnu_sample_pool pool;
             pool.reserve_raw(64);
             pool.allocate_block();
             (void)pool.take_raw(INT64_MAX);
         }},
        {"negative raw reservation",
         [] {
             vnu_sample_pool pool;
             pool.reserve_raw(-16);
         }},
        {"huge raw reservation",
         [] {
             vnu_sample_pool pool;
             pool.reserve_raw(INT64_MAX);
         }},
        {"lines beyond the ceiling",
         [] {
             vnu_sample_pool pool(4096);
             vnu_line_buffer a, b;
             a.reserve(pool, 1000, true, false, 0, 0);  // 4000 bytes
             // The first line's 4000 bytes plus this 100-sample 32-bit line's 400 exceed the
             // 4096-byte ceiling given at construction.
             b.reserve(pool, 100, true, false, 0, 0);
         }},
        {"widest lines beyond the default ceiling",
         [] {
             vnu_sample_pool pool;
             vnu_line_buffer a;
             // INT32_MAX samples of 4 bytes plus 255-sample extensions need more than 8 GiB.
             a.reserve(pool, INT32_MAX, false, false, 255, 255);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            // Reached only when the case returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const vnu_codec_exception& e) {
            // rfind at position 0 matches only when the message begins with the codec's banner, so
            // a text that merely contains it elsewhere fails.
            EXPECT_EQ(std::string(e.what()).rfind(kVnuCoreErrorBanner, 0), 0u) << e.what();
        }
    }
}

// 1024 samples of 4 bytes are exactly 4096, so a reservation equal to the ceiling is admitted.
TEST(SamplePool, CeilingAdmitsExactlyItsBytes) {
    vnu_sample_pool pool(4096);
    vnu_line_buffer a;
    a.reserve(pool, 1024, true, false, 0, 0);
    EXPECT_EQ(pool.bytes_reserved(), 4096);
    pool.allocate_block();
    a.create();
    EXPECT_NE(a.samples32(), nullptr);
}

// Lines of every form with random widths and extensions, interleaved with
// raw reservations and created in shuffled order: every line is aligned, and
// a pattern written over each line's whole addressable span (left extension,
// samples, right extension) survives the writes to all other lines. Under
// AddressSanitizer an escape from the block is reported as well.
TEST(SamplePool, RandomLinesOwnTheirSpans) {
    // Fixed seed, so a failure repeats with the same layout.
    std::mt19937 rng(20261212);
    for (int round = 0; round < 20; ++round) {
        vnu_sample_pool pool;
        // 1 to 60 lines per round; about one in five is preceded by a raw reservation of 0 to 199
        // bytes, zero included.
        const int count = 1 + static_cast<int>(rng() % 60);
        std::vector<std::unique_ptr<vnu_line_buffer>> lines;
        std::vector<int64_t> raw_sizes;
        for (int i = 0; i < count; ++i) {
            if (rng() % 5 == 0) {
                raw_sizes.push_back(static_cast<int64_t>(rng() % 200));
                pool.reserve_raw(raw_sizes.back());
            }
            auto line = std::make_unique<vnu_line_buffer>();
            // integers takes bit 1 of a fresh draw, apart from the width bit.
            const bool use_16bit = rng() & 1, integers = rng() & 2;
            const int32_t width = static_cast<int32_t>(rng() % 300);
            line->reserve(pool, width, integers, use_16bit, static_cast<uint8_t>(rng()),
                          static_cast<uint8_t>(rng()));
            lines.push_back(std::move(line));
        }
        pool.allocate_block();
        std::vector<size_t> order(lines.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        struct Span {
            uint8_t* begin;
            uint8_t* end;
        };
        std::vector<Span> spans(lines.size());
        std::vector<Span> raws;
        size_t next_raw = 0;
        for (size_t k : order) {
            // Raw takes are interleaved at random points, in reservation order, and some reserved
            // raws are never taken; hence the final check is <= rather than ==.
            if (next_raw < raw_sizes.size() && rng() % 2) {
                uint8_t* p = pool.take_raw(raw_sizes[next_raw]);
                EXPECT_TRUE(aligned16(p));
                raws.push_back({p, p + raw_sizes[next_raw++]});
            }
            vnu_line_buffer& line = *lines[k];
            line.create();
            const int64_t b = line.is_16bit() ? 2 : 4;
            uint8_t* s0 = const_cast<uint8_t*>(sample0(line));
            ASSERT_NE(s0, nullptr);
            EXPECT_TRUE(aligned16(s0));
            EXPECT_EQ(line.extend_right() % (line.is_16bit() ? 8 : 4), 0);
            // The span runs from the unrounded left extension before sample 0 to the end of the
            // samples plus the rounded right extension.
            spans[k] = {s0 - line.extend_left() * b, s0 + (line.width() + line.extend_right()) * b};
            ASSERT_GE(spans[k].begin, pool.base());
            ASSERT_LE(spans[k].end, pool.base() + pool.capacity());
        }
        for (size_t k = 0; k < spans.size(); ++k)
            std::memset(spans[k].begin, static_cast<int>(k & 0xff), static_cast<size_t>(spans[k].end - spans[k].begin));
        for (size_t r = 0; r < raws.size(); ++r)
            std::memset(raws[r].begin, 0xee, static_cast<size_t>(raws[r].end - raws[r].begin));
        // Checked only after every write, so a later line or raw take overlapping this span shows
        // up as a changed byte.
        for (size_t k = 0; k < spans.size(); ++k)
            for (const uint8_t* p = spans[k].begin; p < spans[k].end; ++p)
                ASSERT_EQ(*p, k & 0xff) << "line " << k << " overwritten at byte " << (p - spans[k].begin);
        EXPECT_LE(pool.bytes_used(), pool.bytes_reserved());
    }
}

}  // namespace
