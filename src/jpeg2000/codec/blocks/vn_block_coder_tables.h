// vn_block_coder_tables.h - the fixed tables of code-block decoding, built by
// the compiler: MQ probability states with their transitions, zero-coding
// contexts per band orientation and sign-coding contexts.
//
// Everything here is constexpr, so nothing runs at load time and the tables
// sit in read-only data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vn_block_coder {

// One row of the MQ coder's probability estimation table: Qe, next state
// after an MPS, next state after an LPS, and whether an LPS flips the MPS.
struct vn_mq_table_row {
    uint16_t qe;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t flip;
};

inline constexpr std::array<vn_mq_table_row, 47> kMqTable = {{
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
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

// A context is one byte: state * 2 + MPS. The transition record of each
// such byte gives Qe (scaled by 2^16, as the decoder keeps A) and the
// context bytes after an MPS and after an LPS (MPS flip already applied).
// Eight bytes, so that a context byte indexes the table without a shift.
struct vn_mq_transition {
    uint32_t qe;
    uint8_t after_mps;
    uint8_t after_lps;
};

constexpr std::array<vn_mq_transition, 94> make_mq_transitions() {
    std::array<vn_mq_transition, 94> t{};
    for (int s = 0; s < 47; ++s)
        for (int mps = 0; mps < 2; ++mps) {
            const vn_mq_table_row& row = kMqTable[std::size_t(s)];
            t[std::size_t(2 * s + mps)] = {uint32_t(row.qe) << 16,
                                           uint8_t(2 * row.nmps + mps),
                                           uint8_t(2 * row.nlps + (mps ^ row.flip))};
        }
    return t;
}
inline constexpr std::array<vn_mq_transition, 94> vn_mq_transitions = make_mq_transitions();

// Context numbers: 0-8 zero coding, 9 run length, 10-14 sign coding, 15-17
// magnitude refinement (first without / with significant neighbours, later).
inline constexpr int kRunContext = 9;
inline constexpr int kSignContextBase = 10;
inline constexpr int kNumContexts = 18;
inline constexpr uint8_t kUniformContext = 2 * 46;

// Zero-coding tables, indexed by the nine significance bits of a sample's
// 3x3 neighbourhood: bit 3*i + j for row i (0 above, 1 own, 2 below) and
// column j (0 left, 1 own, 2 right); the own bit is ignored. Table 0 serves
// LL and vertically high-pass bands, 1 horizontally high-pass, 2 diagonal.
constexpr uint8_t zero_context(int table, int h, int v, int d) {
    if (table == 1) {
        const int t = h;
        h = v;
        v = t;
    }
    if (table != 2) {
        if (h == 2) return 8;
        if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
        if (v == 2) return 4;
        if (v == 1) return 3;
        return d >= 2 ? 2 : uint8_t(d);
    }
    const int hv = h + v;
    if (d >= 3) return 8;
    if (d == 2) return hv >= 1 ? 7 : 6;
    if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
    return hv >= 2 ? 2 : uint8_t(hv);
}

constexpr std::array<std::array<uint8_t, 512>, 3> make_zero_coding_luts() {
    std::array<std::array<uint8_t, 512>, 3> luts{};
    for (int table = 0; table < 3; ++table)
        for (int n = 0; n < 512; ++n) {
            const int h = ((n >> 3) & 1) + ((n >> 5) & 1);
            const int v = ((n >> 1) & 1) + ((n >> 7) & 1);
            const int d = (n & 1) + ((n >> 2) & 1) + ((n >> 6) & 1) + ((n >> 8) & 1);
            luts[std::size_t(table)][std::size_t(n)] = zero_context(table, h, v, d);
        }
    return luts;
}
inline constexpr std::array<std::array<uint8_t, 512>, 3> vn_zero_coding_luts = make_zero_coding_luts();

// Which zero-coding table a band orientation uses (0 LL, 1 HL, 2 LH, 3 HH).
constexpr int zero_coding_table(int orientation) {
    return orientation == 1 ? 1 : (orientation == 3 ? 2 : 0);
}

// Sign-coding table, indexed by significance and sign of the four direct
// neighbours: bits 0/1 left, 2/3 right, 4/5 above, 6/7 below (significance,
// then sign, 1 = negative). Entry: context number * 2 + the XOR bit.
constexpr std::array<uint8_t, 256> make_sign_coding_lut() {
    std::array<uint8_t, 256> lut{};
    for (int n = 0; n < 256; ++n) {
        auto contribution = [n](int at) {
            if (!((n >> at) & 1)) return 0;
            return ((n >> (at + 1)) & 1) ? -1 : 1;
        };
        int h = contribution(0) + contribution(2);
        int v = contribution(4) + contribution(6);
        h = h > 1 ? 1 : (h < -1 ? -1 : h);
        v = v > 1 ? 1 : (v < -1 ? -1 : v);
        int label, flip = 0;
        if (h == 0) {
            label = v == 0 ? 0 : 1;
            flip = v < 0;
        } else {
            label = h * v > 0 ? 4 : (v == 0 ? 3 : 2);
            flip = h < 0;
        }
        lut[std::size_t(n)] = uint8_t((kSignContextBase + label) * 2 + flip);
    }
    return lut;
}
inline constexpr std::array<uint8_t, 256> vn_sign_coding_lut = make_sign_coding_lut();

}  // namespace vn_block_coder
