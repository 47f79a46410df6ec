// Multi-component transform stages decoded end to end through real tiles: a
// picture is forward-transformed here (a reversible dependency transform, with
// and without offsets, or a matrix), its planes are coded losslessly by
// opj_compress without a colour transform, and hand-written MCT, MCC, MCO and
// CBD segments are spliced into that stream's main header. The stripe
// decompressor must give the picture back: exactly for the reversible
// stages, within rounding for the matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "support/jpeg2000/vnu_test_database.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 37, kHeight = 29;
constexpr int kPlaneDepth = 12;  // signed, room for the transformed planes

using planes = std::vector<std::vector<int32_t>>;

// Signed 8-bit picture with smooth and noisy parts, three components.
planes picture() {
    planes p(3, std::vector<int32_t>(size_t(kWidth) * kHeight));
    uint32_t seed = 99;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int v = (x * (5 + c) + y * (3 - c) * 2 + int((seed >> 16) % 23)) % 256 - 128;
                p[size_t(c)][size_t(y) * kWidth + size_t(x)] = v;
            }
    return p;
}

// Codes signed planes of kPlaneDepth bits losslessly, no colour transform.
std::vector<uint8_t> code_planes(const planes& p, const std::string& name) {
    const fs::path dir = vnu_test::work_dir("stripe_part2");
    const fs::path raw = dir / (name + ".raw"), j2k = dir / (name + ".j2k");
    std::vector<uint8_t> bytes;
    for (const auto& plane : p)
        for (int32_t v : plane) {
            bytes.push_back(uint8_t(uint16_t(v) >> 8));
            bytes.push_back(uint8_t(v));
        }
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string cmd = "opj_compress -i " + raw.string() + " -o " + j2k.string() + " -F " +
                            std::to_string(kWidth) + "," + std::to_string(kHeight) + ",3," +
                            std::to_string(kPlaneDepth) + ",s -mct 0 -n 3 -t 24,16";
    if (!vnu_test::run_quietly(cmd))
        return {};
    return vnu_test::read_file(j2k);
}

// Marks the stream as using multi-component transforms (Rsiz and COD) and
// puts `segments` at the end of its main header.
std::vector<uint8_t> splice(std::vector<uint8_t> s, const std::vector<std::vector<uint8_t>>& segments) {
    size_t pos = 2, first_sot = 0;
    while (pos + 4 <= s.size()) {
        const uint16_t code = uint16_t(s[pos] << 8 | s[pos + 1]);
        if (code == 0xFF90) {
            first_sot = pos;
            break;
        }
        const size_t len = size_t(s[pos + 2] << 8 | s[pos + 3]);
        if (code == 0xFF51) {
            s[pos + 4] |= 0x81;  // Rsiz: extensions, multi-component transform
        } else if (code == 0xFF52) {
            s[pos + 8] = 2;  // array-based transform
        }
        pos += 2 + len;
    }
    if (!first_sot)
        return {};
    std::vector<uint8_t> extra;
    for (const auto& seg : segments)
        extra.insert(extra.end(), seg.begin(), seg.end());
    s.insert(s.begin() + ptrdiff_t(first_sot), extra.begin(), extra.end());
    return s;
}

// MCT of 16-bit integers (`kind` 0 dependency, 2 offsets) or 32-bit floats
// (kind 1, a decorrelation matrix).
std::vector<uint8_t> mct_ints(int idx, int kind, const std::vector<int>& values) {
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    vnu_put_big(b, uint32_t((kind << 8) | idx), 2);
    vnu_put_big(b, 0, 2);
    for (int v : values)
        vnu_put_big(b, uint16_t(int16_t(v)), 2);
    return vnu_make_segment(0xFF74, b);
}

std::vector<uint8_t> mct_floats(int idx, const std::vector<double>& values) {
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    vnu_put_big(b, uint32_t((2 << 10) | (1 << 8) | idx), 2);
    vnu_put_big(b, 0, 2);
    for (double v : values) {
        const float f = float(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        vnu_put_big(b, u, 4);
    }
    return vnu_make_segment(0xFF74, b);
}

// One collection of one three-in, three-out block.
std::vector<uint8_t> mcc(int kind, bool reversible, int offsets_idx, int coeffs_idx) {
    std::vector<uint8_t> b;
    vnu_put_big(b, 0, 2);
    b.push_back(0);
    vnu_put_big(b, 0, 2);
    vnu_put_big(b, 1, 2);
    b.push_back(uint8_t(kind));
    for (int list = 0; list < 2; ++list) {
        vnu_put_big(b, 3, 2);
        b.insert(b.end(), {0, 1, 2});
    }
    b.insert(b.end(), {uint8_t(reversible ? 1 : 0), uint8_t(offsets_idx), uint8_t(coeffs_idx)});
    return vnu_make_segment(0xFF75, b);
}

std::vector<uint8_t> part2_tail() {
    return vnu_make_segment(0xFF78, {0x80, 0x03, 0x87});  // CBD: three signed 8-bit outputs
}

// Every output component as signed 8-bit samples, in stripes of 5 rows.
planes decode(const std::vector<uint8_t>& bytes, bool force_32bit) {
    vnu_open_codestream stream(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY);
    vnu_codestream& cs = stream.cs;
    const size_t n = size_t(cs.get_num_components(true));
    planes out(n, std::vector<int32_t>());
    std::vector<std::vector<int16_t>> bufs(n, std::vector<int16_t>(size_t(kWidth) * kHeight));
    std::vector<int32_t> prec(n, 8);
    std::unique_ptr<bool[]> sgn(new bool[n]);
    for (size_t c = 0; c < n; ++c) {
        vnu_rect d;
        cs.get_dims(int32_t(c), d, true);
        EXPECT_EQ(d.size.x, kWidth);
        EXPECT_EQ(d.size.y, kHeight);
        EXPECT_EQ(cs.get_bit_depth(int32_t(c), true), 8);
        EXPECT_TRUE(cs.get_signed(int32_t(c), true));
        sgn[c] = true;
    }
    vnu_stripe_decompressor d;
    d.begin(cs, force_32bit);
    for (int y = 0; y < kHeight; y += 5) {
        const int32_t h = std::min(5, kHeight - y);
        std::vector<int16_t*> ptr(n);
        std::vector<int32_t> heights(n, h);
        for (size_t c = 0; c < n; ++c)
            ptr[c] = bufs[c].data() + size_t(y) * kWidth;
        d.decode_stripes(ptr.data(), heights.data(), nullptr, nullptr, prec.data(), sgn.get());
    }
    EXPECT_TRUE(d.end());
    for (size_t c = 0; c < n; ++c)
        out[c].assign(bufs[c].begin(), bufs[c].end());
    return out;
}

int64_t peak_difference(const planes& a, const planes& b) {
    if (a.size() != b.size())
        return -1;
    int64_t peak = 0;
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return -1;
        for (size_t i = 0; i < a[c].size(); ++i)
            peak = std::max<int64_t>(peak, std::abs(int64_t(a[c][i]) - b[c][i]));
    }
    return peak;
}

}  // namespace

TEST(vnu_stripe_part2, spliced_stages_give_the_picture_back) {
    if (!vnu_test::run_quietly("command -v opj_compress"))
        GTEST_SKIP() << "opj_compress unavailable";
    const planes src = picture();
    // Reversible dependency: rows (1 | c10 d1 | c20 c21 d2), diagonals 2^D.
    const int c10 = 3, d1 = 4, c20 = -5, c21 = 7, d2 = 8;
    const int off[3] = {17, -40, 9};
    // The decoding matrix and its inverse, the forward transform.
    const double inv[9] = {1.0, 0.0, 1.402, 1.0, -0.344136, -0.714136, 1.0, 1.772, 0.0};
    const double fwd[9] = {0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688, -0.081312};

    struct stage_case {
        const char* name;
        int kind;  // 0 dependency, 1 matrix
        bool offsets;
        int64_t bound;
    };
    const stage_case cases[] = {
        {"reversible dependency", 0, false, 0},
        {"reversible dependency with offsets", 0, true, 0},
        {"irreversible matrix", 1, false, 1},
    };
    for (const stage_case& c : cases) {
        SCOPED_TRACE(c.name);
        planes coded(3, std::vector<int32_t>(src[0].size()));
        std::vector<std::vector<uint8_t>> segments;
        for (size_t i = 0; i < src[0].size(); ++i) {
            const int32_t s0 = src[0][i], s1 = src[1][i], s2 = src[2][i];
            if (c.kind == 0) {
                const int o0 = c.offsets ? off[0] : 0, o1 = c.offsets ? off[1] : 0, o2 = c.offsets ? off[2] : 0;
                // Inverse: out_i = in_i + o_i + ((d >> 1) + sum c(i, j) out_j) >> D.
                coded[0][i] = s0 - o0;
                coded[1][i] = s1 - o1 - ((d1 >> 1) + c10 * s0 >> 2);
                coded[2][i] = s2 - o2 - ((d2 >> 1) + c20 * s0 + c21 * s1 >> 3);
            } else {
                for (int k = 0; k < 3; ++k)
                    coded[size_t(k)][i] = int32_t(std::lround(fwd[3 * k] * s0 + fwd[3 * k + 1] * s1 + fwd[3 * k + 2] * s2));
            }
        }
        if (c.kind == 0) {
            segments.push_back(mct_ints(1, 0, {c10, d1, c20, c21, d2}));
            if (c.offsets)
                segments.push_back(mct_ints(2, 2, {off[0], off[1], off[2]}));
            segments.push_back(mcc(0, true, c.offsets ? 2 : 0, 1));
        } else {
            segments.push_back(mct_floats(1, std::vector<double>(inv, inv + 9)));
            segments.push_back(mcc(1, false, 0, 1));
        }
        segments.push_back(vnu_make_segment(0xFF77, {1, 0}));  // MCO: one stage, collection 0
        segments.push_back(part2_tail());
        const std::vector<uint8_t> plain = code_planes(coded, "stage" + std::to_string(&c - cases));
        ASSERT_FALSE(plain.empty());
        const std::vector<uint8_t> bytes = splice(plain, segments);
        ASSERT_FALSE(bytes.empty());
        for (bool force_32bit : {false, true}) {
            SCOPED_TRACE(force_32bit ? "32-bit lines" : "default lines");
            planes got;
            ASSERT_EQ(vnu_error_text([&] { got = decode(bytes, force_32bit); }), "<no error>");
            const int64_t peak = peak_difference(got, src);
            EXPECT_GE(peak, 0);
            EXPECT_LE(peak, c.bound);
        }
    }
}
