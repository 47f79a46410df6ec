// jpeg12_idct_test.cpp - the 12-bit inverse DCT against a plain 64-bit
// rendering of the accurate integer method, on random and sign-aligned blocks
// whose dequantised values straddle the limit up to which the 32-bit vector
// path is taken, and on corrupt extremes that must wrap like the classic code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "filters/jpeg12/Jpeg12Idct.h"

namespace {

int64_t descale(int64_t x, int n) { return (x + (int64_t{1} << (n - 1))) >> n; }

// The classic range-limit table, indexed by the low 14 bits.
uint16_t rangeLimit(int64_t x) {
    const int i = static_cast<int>(static_cast<uint64_t>(x) & 16383);
    if (i < 2048) return static_cast<uint16_t>(i + 2048);
    if (i < 8192) return 4095;
    if (i < 16384 - 2048) return 0;
    return static_cast<uint16_t>(i - (16384 - 2048));
}

void pass(const int64_t* in, int64_t* out) {
    const int64_t z1 = (in[2] + in[6]) * 4433;
    const int64_t t2 = z1 - in[6] * 15137, t3 = z1 + in[2] * 6270;
    const int64_t t0 = (in[0] + in[4]) * 8192, t1 = (in[0] - in[4]) * 8192;
    const int64_t e0 = t0 + t3, e3 = t0 - t3, e1 = t1 + t2, e2 = t1 - t2;
    const int64_t a = in[7], b = in[5], c = in[3], d = in[1];
    const int64_t z5 = (a + c + b + d) * 9633;
    const int64_t y1 = (a + d) * -7373, y2 = (b + c) * -20995, y3 = (a + c) * -16069 + z5, y4 = (b + d) * -3196 + z5;
    const int64_t o0 = a * 2446 + y1 + y3, o1 = b * 16819 + y2 + y4, o2 = c * 25172 + y2 + y3, o3 = d * 12299 + y1 + y4;
    out[0] = e0 + o3, out[7] = e0 - o3, out[1] = e1 + o2, out[6] = e1 - o2;
    out[2] = e2 + o1, out[5] = e2 - o1, out[3] = e3 + o0, out[4] = e3 - o0;
}

// Columns, a 32-bit workspace (stores truncate), then rows.
void reference(const int16_t* coef, const Jpeg12QuantTable& q, uint16_t* out) {
    int32_t ws[64];
    for (int col = 0; col < 8; ++col) {
        int64_t in[8], o[8];
        for (int r = 0; r < 8; ++r) in[r] = int64_t{coef[r * 8 + col]} * q.q[r * 8 + col];
        pass(in, o);
        for (int r = 0; r < 8; ++r) ws[r * 8 + col] = static_cast<int32_t>(static_cast<uint32_t>(descale(o[r], 12)));
    }
    for (int row = 0; row < 8; ++row) {
        int64_t in[8], o[8];
        for (int c = 0; c < 8; ++c) in[c] = ws[row * 8 + c];
        pass(in, o);
        for (int c = 0; c < 8; ++c) out[row * 8 + c] = rangeLimit(descale(o[c], 17));
    }
}

struct Range {
    const char* name;
    int maxQuant;  // quantisers drawn from 1..maxQuant
    int maxCoef;   // coefficients from -maxCoef..maxCoef
};

class Jpeg12Idct : public ::testing::TestWithParam<Range> {};

TEST_P(Jpeg12Idct, MatchesThe64BitMethod) {
    const Range range = GetParam();
    std::mt19937 rng(12345);
    int mismatches = 0;
    for (int it = 0; it < 20000 && mismatches < 3; ++it) {
        Jpeg12QuantTable q{};
        int16_t coef[64] = {};
        const int density = 1 + static_cast<int>(rng() % 64);
        for (int k = 0; k < 64; ++k) {
            q.q[k] = 1 + static_cast<int>(rng() % static_cast<unsigned>(range.maxQuant));
            if (static_cast<int>(rng() % 64) < density)
                coef[k] = static_cast<int16_t>(static_cast<int>(rng() % (2u * range.maxCoef + 1)) - range.maxCoef);
        }
        uint16_t got[64], want[64];
        jpeg12InverseDct(coef, q, got, 8);
        reference(coef, q, want);
        if (std::memcmp(got, want, sizeof got) != 0) {
            ++mismatches;
            ADD_FAILURE() << range.name << ": block " << it << " differs";
        }
        // The DC-only shortcut agrees with the full transform.
        int16_t dcOnly[64] = {};
        dcOnly[0] = coef[0];
        jpeg12InverseDctDcOnly(dcOnly, q, got, 8);
        reference(dcOnly, q, want);
        if (std::memcmp(got, want, sizeof got) != 0) {
            ++mismatches;
            ADD_FAILURE() << range.name << ": DC-only block " << it << " differs";
        }
    }
}

// Blocks whose signs follow the worst-case output of each pass, at
// magnitudes either side of where pass 1 (about 35000) or pass 2 (about 2350
// when every input is equal) leaves 32 bits: the vector path must hand the
// first to the 64-bit code, and wrap harmlessly in the second.
TEST(Jpeg12IdctWorstCase, SignAlignedBlocksMatchThe64BitMethod) {
    static const int kSigns[8][8] = {
        {1, 1, 1, 1, 1, 1, 1, 1},     {1, 1, 1, -1, -1, -1, -1, -1}, {1, 1, -1, -1, -1, 1, 1, 1},
        {1, 1, -1, -1, 1, 1, -1, -1}, {1, -1, -1, 1, 1, -1, -1, 1},  {1, -1, -1, 1, -1, -1, 1, -1},
        {1, -1, 1, 1, -1, 1, -1, 1},  {1, -1, 1, -1, 1, -1, 1, -1}};
    const struct {
        int quant, from, to, step;
    } sweeps[] = {{1, 2200, 2500, 7}, {2, 16800, 18400, 41}, {65535, 1, 3, 1}};
    int mismatches = 0;
    for (const auto& sweep : sweeps) {
        Jpeg12QuantTable q{};
        for (int& v : q.q) v = sweep.quant;
        for (int rowPattern = 0; rowPattern < 8; ++rowPattern)
            for (int colPattern = 0; colPattern < 8; ++colPattern)
                for (int mag = sweep.from; mag <= sweep.to && mismatches < 3; mag += sweep.step)
                    for (int sign : {1, -1}) {
                        int16_t coef[64];
                        for (int r = 0; r < 8; ++r)
                            for (int c = 0; c < 8; ++c)
                                coef[r * 8 + c] =
                                    static_cast<int16_t>(sign * mag * kSigns[rowPattern][r] * kSigns[colPattern][c]);
                        uint16_t got[64], want[64];
                        jpeg12InverseDct(coef, q, got, 8);
                        reference(coef, q, want);
                        if (std::memcmp(got, want, sizeof got) != 0) {
                            ++mismatches;
                            ADD_FAILURE() << "quantiser " << sweep.quant << ", magnitude " << mag << ", patterns "
                                          << rowPattern << "/" << colPattern;
                        }
                    }
    }
}

// Typical data, values around the 32-bit limit of the vector path (about
// 35000 after dequantising), and corrupt extremes far past it.
INSTANTIATE_TEST_SUITE_P(Ranges, Jpeg12Idct,
                         ::testing::Values(Range{"typical", 40, 400}, Range{"near-limit-low", 8, 4400},
                                           Range{"near-limit-high", 12, 4000}, Range{"extreme", 65535, 32767}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

}  // namespace
