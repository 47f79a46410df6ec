// The code-block decoder's compile-time tables against the tables of the
// JPEG 2000 standard (zero coding, sign coding, MQ probability states), and
// its MQ decoder against the published MQ known answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg2000/codec/blocks/vn_block_coder_tables.h"
#include "jpeg2000/codec/blocks/vn_mq_decoder.h"
#include "support/MqKnownAnswer.h"

using namespace vn_block_coder;

namespace {

// One row of the zero-coding table: neighbour-count ranges and the label.
// For the diagonal band `h` stands for horizontal plus vertical.
struct ZeroRow {
    int hMin, hMax, vMin, vMax, dMin, dMax, label;
};

const ZeroRow kZeroLLLH[] = {{2, 2, 0, 2, 0, 4, 8}, {1, 1, 1, 2, 0, 4, 7}, {1, 1, 0, 0, 1, 4, 6},
                             {1, 1, 0, 0, 0, 0, 5}, {0, 0, 2, 2, 0, 4, 4}, {0, 0, 1, 1, 0, 4, 3},
                             {0, 0, 0, 0, 2, 4, 2}, {0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}};
const ZeroRow kZeroHH[] = {{0, 4, 0, 0, 3, 4, 8}, {1, 4, 0, 0, 2, 2, 7}, {0, 0, 0, 0, 2, 2, 6},
                           {2, 4, 0, 0, 1, 1, 5}, {1, 1, 0, 0, 1, 1, 4}, {0, 0, 0, 0, 1, 1, 3},
                           {2, 4, 0, 0, 0, 0, 2}, {1, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0}};

int labelFrom(const ZeroRow* rows, int h, int v, int d) {
    for (int i = 0; i < 9; ++i) {
        const ZeroRow& r = rows[i];
        if (h >= r.hMin && h <= r.hMax && v >= r.vMin && v <= r.vMax && d >= r.dMin && d <= r.dMax)
            return r.label;
    }
    return -1;
}

TEST(BlockCoderTables, ZeroCodingMatchesTheStandardForEveryNeighbourhood) {
    for (int n = 0; n < 512; ++n) {
        const int h = ((n >> 3) & 1) + ((n >> 5) & 1);
        const int v = ((n >> 1) & 1) + ((n >> 7) & 1);
        const int d = (n & 1) + ((n >> 2) & 1) + ((n >> 6) & 1) + ((n >> 8) & 1);
        SCOPED_TRACE(n);
        EXPECT_EQ(vn_zero_coding_luts[zero_coding_table(0)][n], labelFrom(kZeroLLLH, h, v, d));
        EXPECT_EQ(vn_zero_coding_luts[zero_coding_table(2)][n], labelFrom(kZeroLLLH, h, v, d));
        EXPECT_EQ(vn_zero_coding_luts[zero_coding_table(1)][n], labelFrom(kZeroLLLH, v, h, d));
        EXPECT_EQ(vn_zero_coding_luts[zero_coding_table(3)][n], labelFrom(kZeroHH, h + v, 0, d));
    }
}

TEST(BlockCoderTables, SignCodingMatchesTheStandard) {
    // Standard's sign table: (horizontal, vertical contribution) -> label
    // 9..13 and the XOR bit; our context numbers are the label plus one.
    struct Row {
        int h, v, label, flip;
    };
    const Row rows[] = {{1, 1, 13, 0},   {1, 0, 12, 0},  {1, -1, 11, 0},
                        {0, 1, 10, 0},   {0, 0, 9, 0},   {0, -1, 10, 1},
                        {-1, 1, 11, 1},  {-1, 0, 12, 1}, {-1, -1, 13, 1}};
    auto contribution = [](int sig, int neg) { return sig ? (neg ? -1 : 1) : 0; };
    for (int n = 0; n < 256; ++n) {
        int h = contribution(n & 1, (n >> 1) & 1) + contribution((n >> 2) & 1, (n >> 3) & 1);
        int v = contribution((n >> 4) & 1, (n >> 5) & 1) + contribution((n >> 6) & 1, (n >> 7) & 1);
        h = std::clamp(h, -1, 1);
        v = std::clamp(v, -1, 1);
        for (const Row& r : rows)
            if (r.h == h && r.v == v) {
                EXPECT_EQ(vn_sign_coding_lut[n] >> 1, r.label + 1) << n;
                EXPECT_EQ(vn_sign_coding_lut[n] & 1, r.flip) << n;
            }
    }
}

TEST(BlockCoderTables, MqTransitionsFollowTheProbabilityTable) {
    // Qe, NMPS, NLPS, SWITCH of the standard's 47 states.
    const uint32_t table[47][4] = {
        {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
        {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
        {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
        {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
        {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
        {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
        {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
        {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
        {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
        {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
        {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
        {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}};
    for (uint32_t s = 0; s < 47; ++s)
        for (uint32_t mps = 0; mps < 2; ++mps) {
            const vn_mq_transition& t = vn_mq_transitions[2 * s + mps];
            EXPECT_EQ(t.qe, table[s][0] << 16) << s;
            EXPECT_EQ(t.after_mps, 2 * table[s][1] + mps) << s;
            EXPECT_EQ(t.after_lps, 2 * table[s][2] + (mps ^ table[s][3])) << s;
        }
}

// Decodes n decisions in one context from an exactly sized copy plus the two
// bytes the segment decoder borrows, so the address sanitizer catches any
// read beyond them.
std::vector<uint32_t> decodeKnownAnswer(const std::vector<uint8_t>& code, size_t n) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[code.size() + 2]);
    if (!code.empty()) std::memcpy(bytes.get(), code.data(), code.size());
    bytes[code.size()] = 0x12;
    bytes[code.size() + 1] = 0x34;
    vn_segment_decoder seg;
    seg.start(bytes.get(), int32_t(code.size()), true);
    uint8_t context = 0;
    std::vector<uint32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(vn_mq_decode(seg.regs, context));
    seg.finish(false);
    EXPECT_EQ(bytes[code.size()], 0x12);  // the borrowed bytes come back
    EXPECT_EQ(bytes[code.size() + 1], 0x34);
    return out;
}

TEST(BlockCoderMq, DecodesThePublishedKnownAnswer) {
    using namespace mq_known_answer;
    const std::vector<uint32_t> expected = decisionBits();
    EXPECT_EQ(decodeKnownAnswer(kH2Code, expected.size()), expected);
    const std::vector<uint8_t> withoutMarker(kH2Code.begin(), kH2Code.end() - 2);
    EXPECT_EQ(decodeKnownAnswer(withoutMarker, expected.size()), expected);
    // Decoding far past the data stays inside it: the stop bytes feed 1-bits.
    decodeKnownAnswer(withoutMarker, 4000);
    decodeKnownAnswer({}, 100);
}

}  // namespace
