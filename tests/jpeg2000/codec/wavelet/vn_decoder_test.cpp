// vn_decoder_test.cpp - the subband decoder and its dequantisation: the
// edge cases as one table (blocks without passes, K at 31 and 32, negative
// zero, ROI shift), hostile bit-plane counts, shifts and step sizes giving
// errors or saturation, windows of a short first block row, and the fast
// transfer against the generic one and across its scalar, SSE2 and AVX2
// builds.
#include "jpeg2000/codec/wavelet/vn_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "jpeg2000/codec/engine/vn_simd_variant.h"

namespace {

enum class form { rev16, rev32, irr16, irr32 };

// Leaves the block's words as the test put them.
class keep_words final : public vnu_block_decoder_base {
public:
    void decode_block(vnu_code_block*) override { ++calls; }
    int calls = 0;
};

// A subband of given blocks; every block is wanted whole.
class fake_subband final : public vn_subband_source {
public:
    fake_subband(int32_t h, int32_t w, vnu_point nominal, vnu_point first, int32_t k, int32_t k_roi, bool rev,
                 float step)
        : m_h(h), m_w(w), m_nominal(nominal), m_first(first), m_k(k), m_kroi(k_roi), m_rev(rev), m_step(step) {
        rows = count(h, first.y, nominal.y);
        cols = count(w, first.x, nominal.x);
        blocks.resize(size_t(rows * cols));
        for (int32_t by = 0; by < rows; ++by)
            for (int32_t bx = 0; bx < cols; ++bx) {
                auto b = std::make_unique<vnu_code_block>();
                b->size = vnu_point(extent(h, first.y, nominal.y, by), extent(w, first.x, nominal.x, bx));
                b->region = vnu_rect(0, 0, b->size.y, b->size.x);
                b->reserve_samples(b->size.x * ((b->size.y + 3) / 4 * 4));
                b->num_passes = 1;
                blocks[size_t(by * cols + bx)] = std::move(b);
            }
    }
    static int32_t count(int32_t n, int32_t first, int32_t nominal) {
        return n <= first ? 1 : 1 + (n - first + nominal - 1) / nominal;
    }
    static int32_t extent(int32_t n, int32_t first, int32_t nominal, int32_t i) {
        if (i == 0)
            return std::min(n, first);
        return std::min(nominal, n - first - (i - 1) * nominal);
    }
    vnu_code_block& block(int32_t by, int32_t bx) { return *blocks[size_t(by * cols + bx)]; }
    // Word of subband sample (y, x).
    int32_t& word(int32_t y, int32_t x) {
        int32_t by = 0, oy = y, bx = 0, ox = x;
        if (y >= m_first.y) by = 1 + (y - m_first.y) / m_nominal.y, oy = (y - m_first.y) % m_nominal.y;
        if (x >= m_first.x) bx = 1 + (x - m_first.x) / m_nominal.x, ox = (x - m_first.x) % m_nominal.x;
        vnu_code_block& b = block(by, bx);
        return b.sample_buffer[oy * b.size.x + ox];
    }

    int32_t max_bitplanes() const override { return m_k; }
    int32_t max_bitplanes_roi() const override { return m_kroi; }
    bool reversible() const override { return m_rev; }
    float step_size() const override { return m_step; }
    vnu_rect region() const override { return vnu_rect(0, 0, m_h, m_w); }
    vnu_rect block_range() const override { return vnu_rect(0, 0, rows, cols); }
    void block_dims(vnu_point& nominal, vnu_point& first) const override {
        nominal = m_nominal;
        first = m_first;
    }
    vnu_code_block* acquire_block(vnu_point i) override {
        opened.push_back(i);
        ++open;
        return blocks[size_t(i.y * cols + i.x)].get();
    }
    void release_block(vnu_code_block*) override { --open; }

    int32_t m_h, m_w;
    vnu_point m_nominal, m_first;
    int32_t m_k, m_kroi;
    bool m_rev;
    float m_step;
    int32_t rows = 0, cols = 0;
    std::vector<std::unique_ptr<vnu_code_block>> blocks;
    std::vector<vnu_point> opened;
    int open = 0;
};

bool is16(form f) { return f == form::rev16 || f == form::irr16; }

// Pulls every line of the subband as doubles (fixed point in its units).
// The decoder owns its source; this one forwards to a fake the test keeps.
class forward final : public vn_subband_source {
public:
    explicit forward(fake_subband& s) : m(s) {}
    int32_t max_bitplanes() const override { return m.max_bitplanes(); }
    int32_t max_bitplanes_roi() const override { return m.max_bitplanes_roi(); }
    bool reversible() const override { return m.reversible(); }
    float step_size() const override { return m.step_size(); }
    vnu_rect region() const override { return m.region(); }
    vnu_rect block_range() const override { return m.block_range(); }
    void block_dims(vnu_point& n, vnu_point& f) const override { m.block_dims(n, f); }
    vnu_code_block* acquire_block(vnu_point i) override { return m.acquire_block(i); }
    void release_block(vnu_code_block* b) override { m.release_block(b); }

private:
    fake_subband& m;
};

std::vector<std::vector<double>> pull_all(fake_subband& sb, form f, keep_words* dec) {
    const int32_t h = sb.m_h, w = sb.m_w;
    // As in a tile: the decoder reserves its lines in the pool before the
    // pool allocates, and takes them when pulling begins.
    vnu_sample_pool pool;
    vn_decoder d(std::make_unique<forward>(sb), is16(f), 1.0f, 0, dec, &pool);
    vnu_line_buffer line;
    line.reserve(pool, w, f == form::rev16 || f == form::rev32, is16(f), 0, 0);
    pool.allocate_block();
    line.create();
    std::vector<std::vector<double>> out;
    for (int32_t y = 0; y < h; ++y) {
        d.fetch_line(line, nullptr);
        std::vector<double> row;
        for (int32_t x = 0; x < w; ++x) {
            switch (f) {
            case form::rev16:
            case form::irr16: row.push_back(line.samples16()[x]); break;
            case form::rev32: row.push_back(line.samples32()[x]); break;
            case form::irr32: row.push_back(line.samples_float()[x]); break;
            }
        }
        out.push_back(row);
    }
    return out;
}

struct word_case {
    const char* what;
    int32_t k, k_roi;
    bool rev;
    float step;
    uint32_t word;  // every sample of the block
    form f;
    double want;    // every sample delivered
};

constexpr uint32_t kNeg = 0x80000000u;

// Sign-magnitude words with the band's top bit-plane at bit 30.
const word_case kCases[] = {
    {"K 31 reversible shifts by 0", 31, 31, true, 1.0f, 12345, form::rev32, 12345},
    {"K 31 negative", 31, 31, true, 1.0f, kNeg | 77, form::rev32, -77},
    {"K 10 truncates the magnitude", 10, 10, true, 1.0f, (5u << 21) | 0x1FFFFF, form::rev32, 5},
    {"K 10 negative truncates then negates", 10, 10, true, 1.0f, kNeg | (5u << 21) | 0x1FFFFF, form::rev16, -5},
    {"negative zero reversible 32", 10, 10, true, 1.0f, kNeg, form::rev32, 0},
    {"negative zero reversible 16", 10, 10, true, 1.0f, kNeg, form::rev16, 0},
    {"negative zero fixed point", 10, 10, false, 0.5f, kNeg, form::irr16, 0},
    {"negative zero float", 10, 10, false, 0.5f, kNeg, form::irr32, 0},
    {"16-bit reversible saturates", 31, 31, true, 1.0f, 100000, form::rev16, 32767},
    {"16-bit reversible saturates negative", 31, 31, true, 1.0f, kNeg | 100000, form::rev16, -32768},
    {"K below 0 gives zeros", -3, -3, true, 1.0f, 0x7FFFFFFF, form::rev32, 0},
    {"K below 0 gives zeros on 16 bits", -3, -3, true, 1.0f, 0x7FFFFFFF, form::rev16, 0},
    {"float: step / 2^(31 - K)", 8, 8, false, 0.25f, 3u << 23, form::irr32, 0.75},
    {"float: K above 31 multiplies", 33, 33, false, 0.25f, 3, form::irr32, 3.0},
    // 0.75 in 13 fraction bits.
    {"fixed point", 8, 8, false, 0.25f, 3u << 23, form::irr16, 6144},
    {"fixed point saturates a huge step", 8, 8, false, 1e30f, 3u << 23, form::irr16, 32767},
    {"fixed point saturates negative", 8, 8, false, 1e30f, kNeg | (3u << 23), form::irr16, -32768},
    // ROI: s = 5, K = 10; bits 30..21 clear -> background, shifted up.
    {"ROI background shifted up", 10, 15, true, 1.0f, 1u << 16, form::rev32, 1},
    {"ROI foreground untouched", 10, 15, true, 1.0f, 1u << 21, form::rev32, 1},
    {"ROI background negative", 10, 15, true, 1.0f, kNeg | (3u << 16), form::rev32, -3},
    {"ROI shift 40 saturates the magnitude", 10, 50, true, 1.0f, 1, form::rev32, 1023},
    {"ROI shift 255 saturates", 0, 255, true, 1.0f, kNeg | 1, form::rev16, 0},
    // K = 1: everything below bit 30 is background; the shift of 31 saturates
    // the magnitude to 31 bits, (2^31 - 1) / 2^30 in float.
    {"ROI hostile background never reaches the sign", 1, 32, false, 1.0f, 0x3FFFFFFF, form::irr32, 2.0},
};

TEST(VnDecoder, WordCases) {
    for (const word_case& c : kCases)
        for (int width : {5, 32}) {  // generic and fast transfers
            SCOPED_TRACE(std::string(c.what) + " width " + std::to_string(width));
            fake_subband sb(6, width, vnu_point(4, width), vnu_point(4, width), c.k, c.k_roi, c.rev, c.step);
            fake_subband* s = &sb;
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < width; ++x) sb.word(y, x) = int32_t(c.word);
            keep_words dec;
            const auto lines = pull_all(sb, c.f, &dec);
            for (const auto& row : lines)
                for (double v : row)
                    ASSERT_NEAR(v, c.want, std::fabs(c.want) * 1e-6 + (c.f == form::irr16 && width == 5 ? 1 : 0));
            EXPECT_EQ(s->open, 0);
            EXPECT_EQ(dec.calls, 2 * s->cols);
        }
}

TEST(VnDecoder, PrecisionErrorAboveThirtyOneBitPlanes) {
    for (form f : {form::rev32, form::rev16})
        for (int width : {5, 32}) {
            fake_subband sb(4, width, vnu_point(4, width), vnu_point(4, width), 32, 32, true, 1.0f);
            keep_words dec;
            EXPECT_THROW(pull_all(sb, f, &dec), vnu_codec_exception);
            EXPECT_EQ(sb.open, 0);  // the block was closed on the way out
        }
    // Without passes nothing is decoded, so nothing is refused.
    fake_subband sb(4, 5, vnu_point(4, 5), vnu_point(4, 5), 32, 32, true, 1.0f);
    sb.block(0, 0).num_passes = 0;
    keep_words dec;
    for (const auto& row : pull_all(sb, form::rev32, &dec))
        for (double v : row) EXPECT_EQ(v, 0);
}

// The buffered lines (one block row of a 70-wide subband, 32 high) count
// against the pool's ceiling: a pool just short of them refuses the decoder.
TEST(VnDecoder, BufferedLinesAreReservedInThePool) {
    for (form f : {form::rev16, form::rev32}) {
        fake_subband sb(80, 70, vnu_point(32, 32), vnu_point(32, 32), 31, 31, true, 1.0f);
        vnu_sample_pool pool;
        vn_decoder d(std::make_unique<forward>(sb), is16(f), 1.0f, 0, nullptr, &pool);
        const int64_t stride = (70 + 16 + 7) / 8 * 8;
        const int64_t bytes = stride * 32 * (is16(f) ? 2 : 4);
        EXPECT_EQ(pool.bytes_reserved(), bytes);
        vnu_sample_pool small(bytes - 16);
        EXPECT_THROW(vn_decoder(std::make_unique<forward>(sb), is16(f), 1.0f, 0, nullptr, &small),
                     vnu_codec_exception);
    }
}

// Lines of a subband whose first block row is 5 high, nominal 32: windows of
// 5, 32, 32, then the rest; blocks without passes give zeros; every block is
// opened once, row by row, left to right.
TEST(VnDecoder, WindowsAndGeometry) {
    for (form f : {form::rev16, form::rev32}) {
        const int32_t h = 80, w = 70;
        fake_subband sb(h, w, vnu_point(32, 32), vnu_point(5, 6), 31, 31, true, 1.0f);
        fake_subband* s = &sb;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) sb.word(y, x) = (y * 100 + x) * ((x + y) % 3 ? 1 : -1) & 0x7FFF;
        sb.block(1, 1).num_passes = 0;  // rows 5..36, columns 6..37
        keep_words dec;
        const auto lines = pull_all(sb, f, &dec);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool zero = y >= 5 && y < 37 && x >= 6 && x < 38;
                ASSERT_EQ(lines[size_t(y)][size_t(x)], zero ? 0 : ((y * 100 + x) * ((x + y) % 3 ? 1 : -1) & 0x7FFF))
                    << y << "," << x;
            }
        ASSERT_EQ(s->opened.size(), size_t(s->rows * s->cols));
        for (size_t i = 1; i < s->opened.size(); ++i)
            EXPECT_TRUE(s->opened[i].y > s->opened[i - 1].y ||
                        (s->opened[i].y == s->opened[i - 1].y && s->opened[i].x == s->opened[i - 1].x + 1));
        EXPECT_EQ(s->rows, 4);
    }
}

// The fast transfer: reversible equal to the generic one, irreversible
// within one unit, and its three builds equal bit for bit.
TEST(VnDecoder, FastTransferAgainstGeneric) {
    std::mt19937 rng(17);
    for (int width : {32, 64})
        for (bool rev : {true, false})
            for (int32_t k : {-2, 0, 5, 9, 15, 16, 20, 31, 40})
                for (float step : {1.0f, 0.0371f, 3.5f, 1e-9f, 1e9f}) {
                    if (rev && (step != 1.0f || k > 31))
                        continue;
                    const vn_dequant_params p{k, rev, step};
                    std::vector<int32_t> words(size_t(width * 4));
                    for (int32_t& wv : words) {
                        switch (rng() % 5) {
                        case 0: wv = int32_t(0x80000000u); break;
                        case 1: wv = int32_t(rng() | 0x80000000u); break;
                        case 2: wv = int32_t(rng() & 0x7FFFFFFF); break;
                        default: wv = int32_t((rng() & 0xFFFF) << (rng() % 16)) | int32_t(rng() & 0x80000000u); break;
                        }
                    }
                    alignas(16) int16_t generic[4][64], fast[3][4][64];
                    for (int r = 0; r < 4; ++r)
                        vn_dequantize_row16(words.data() + r * width, generic[r], width, p);
                    int v = 0;
                    for (vn_simd_variant var : {vn_simd_variant::scalar, vn_simd_variant::sse2, vn_simd_variant::avx2}) {
                        if (!vn_select_simd_variant(var)) {
                            std::memcpy(fast[v], fast[0], sizeof(fast[0]));
                            ++v;
                            continue;
                        }
                        int16_t* lines[4] = {fast[v][0], fast[v][1], fast[v][2], fast[v][3]};
                        ASSERT_TRUE(vn_dequantize_block_fast16(words.data(), width, width, 4, lines, 0, p));
                        ++v;
                    }
                    vn_select_simd_variant(vn_simd_variant::automatic);
                    for (int r = 0; r < 4; ++r)
                        for (int i = 0; i < width; ++i) {
                            SCOPED_TRACE(testing::Message() << "K " << k << " step " << step << " rev " << rev
                                                            << " word " << std::hex << words[size_t(r * width + i)]);
                            ASSERT_EQ(fast[1][r][i], fast[0][r][i]);
                            ASSERT_EQ(fast[2][r][i], fast[0][r][i]);
                            if (rev)
                                ASSERT_EQ(fast[0][r][i], generic[r][i]);
                        }
                    if (rev || k < 1 || k > 14 || step > 2.0f || step < 1e-6f)
                        continue;
                    // Irreversible: words as the block decoder makes them
                    // (an index over K bit-planes and the midpoint bit) lie
                    // within one unit of each other on the two transfers.
                    for (int32_t& wv : words) {
                        const uint32_t q = rng() & ((1u << k) - 1);
                        wv = int32_t((q << (31 - k)) | (q ? 1u << (30 - k) : 0) | (rng() & 0x80000000u));
                    }
                    for (int r = 0; r < 4; ++r)
                        vn_dequantize_row16(words.data() + r * width, generic[r], width, p);
                    int16_t* lines[4] = {fast[0][0], fast[0][1], fast[0][2], fast[0][3]};
                    vn_dequantize_block_fast16(words.data(), width, width, 4, lines, 0, p);
                    for (int r = 0; r < 4; ++r)
                        for (int i = 0; i < width; ++i) {
                            SCOPED_TRACE(testing::Message() << "K " << k << " step " << step << " word " << std::hex
                                                            << words[size_t(r * width + i)]);
                            ASSERT_LE(std::abs(fast[0][r][i] - generic[r][i]), 1);
                        }
                }
}

}  // namespace
