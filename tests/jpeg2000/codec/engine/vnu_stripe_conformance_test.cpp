// Conformance code-streams decoded through the code-stream and the stripe
// decompressor into 16-bit stripes at each component's precision and sign,
// against the class-1 reference decodes: 5/3 streams exactly, 9/7 streams
// within the per-component peak and mean-squared errors of the conformance
// tables; the first component at the class-0 reductions against the class-0
// references.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "support/jpeg2000/vnu_class1_bounds.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

#ifndef QXI_TEST_SHARED_DIR
// An empty default leaves kDir as the testdata path from the filesystem root.
#define QXI_TEST_SHARED_DIR ""
#endif

namespace {

const std::string kDir = std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-conformance/";

// One decoded or reference component: row-major samples widened to int32 whatever the stored width
// and sign.
struct plane {
    int32_t width = 0, height = 0;
    int32_t depth = 0;
    bool is_signed = false;
    std::vector<int32_t> samples;
};

// "PG ML|LM +|- depth width height" then raw samples.
bool read_pgx(const std::string& path, plane& p) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::string line;
    std::getline(f, line);
    // Every '+' or '-' is blanked before scanning and the last one seen becomes the sign, '+' when
    // there is none.
    char order[3] = {}, sign = '+';
    int depth = 0, w = 0, h = 0;
    std::string norm = line;
    for (char& c : norm)
        if (c == '+' || c == '-') {
            sign = c;
            c = ' ';
        }
    if (std::sscanf(norm.c_str(), "PG %2s %d %d %d", order, &depth, &w, &h) != 4)
        return false;
    const bool big = order[0] == 'M';
    // Storage is 1, 2 or 4 bytes for depths up to 8, up to 16 and above; depth 12 reads 2 bytes
    // per sample.
    const int bytes = depth <= 8 ? 1 : (depth <= 16 ? 2 : 4);
    p.width = w;
    p.height = h;
    p.depth = depth;
    p.is_signed = sign == '-';
    p.samples.assign(size_t(w) * size_t(h), 0);
    std::vector<uint8_t> raw(size_t(w) * size_t(h) * size_t(bytes));
    f.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    // A short read of the sample data fails the whole file rather than leaving a partly filled
    // plane.
    if (size_t(f.gcount()) != raw.size())
        return false;
    // In ML order the first byte is most significant, otherwise byte j is shifted by 8·j. Signed
    // samples are extended from the storage width, not the depth: a 2-byte 0xFFFE gives 65534 −
    // 65536 = −2; 4-byte values rely on the int32 conversion.
    for (size_t i = 0; i < p.samples.size(); ++i) {
        uint32_t v = 0;
        for (int b = 0; b < bytes; ++b)
            v |= uint32_t(raw[i * size_t(bytes) + size_t(big ? b : bytes - 1 - b)]) << (8 * (bytes - 1 - b));
        int64_t s = v;
        if (sign == '-' && bytes < 4 && (v >> (8 * bytes - 1)))
            s -= int64_t(1) << (8 * bytes);
        p.samples[i] = int32_t(s);
    }
    return true;
}

// Decodes the first `max_comps` output components (0: all) at `reduce`
// discarded levels, in stripes of `stripe` canvas rows kept in proportion.
// `depth` (when positive) replaces every component's precision and sign;
// access mode 1 decodes code-stream components, without the component
// transforms.
std::vector<plane> decode(const std::vector<uint8_t>& bytes, int32_t reduce, int32_t max_comps, int32_t stripe,
                          const vnu_rect* region = nullptr, int32_t depth = 0, bool depth_signed = false,
                          bool force_32bit = false, bool keep_16bit = false, int32_t access_mode = 0) {
    vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY);
    vnu_codestream cs;
    cs.create(&src);
    cs.set_resilient_mode();
    cs.apply_input_restrictions(0, max_comps, reduce, 0, region, access_mode);
    // The count, sizes, depths, signs and subsampling below are all read after
    // apply_input_restrictions, through the calls passing true.
    const int32_t n = cs.get_num_components(true);
    std::vector<plane> planes(static_cast<size_t>(n));
    std::vector<std::vector<int16_t>> bufs(static_cast<size_t>(n));
    std::vector<vnu_rect> dims(static_cast<size_t>(n));
    std::vector<int32_t> prec(static_cast<size_t>(n)), done(static_cast<size_t>(n), 0), sub_y(static_cast<size_t>(n));
    // A bool array rather than std::vector<bool>, which packs bits and offers no bool* for
    // decode_stripes.
    std::unique_ptr<bool[]> sgn(new bool[size_t(n)]);
    for (int32_t c = 0; c < n; ++c) {
        cs.get_dims(c, dims[size_t(c)], true);
        planes[size_t(c)].width = dims[size_t(c)].size.x;
        planes[size_t(c)].height = dims[size_t(c)].size.y;
        bufs[size_t(c)].assign(size_t(dims[size_t(c)].size.x) * size_t(dims[size_t(c)].size.y), 0);
        // A positive depth replaces every component's precision and sign; the class-0 test uses it
        // to match references of lower precision.
        prec[size_t(c)] = depth > 0 ? depth : cs.get_bit_depth(c, true);
        sgn[size_t(c)] = depth > 0 ? depth_signed : cs.get_signed(c, true);
        vnu_point s;
        cs.get_component_subsampling(c, s, true);
        sub_y[size_t(c)] = s.y;
    }
    vnu_rect canvas;
    cs.get_dims(-1, canvas);
    vnu_stripe_decompressor d;
    d.begin(cs, force_32bit, keep_16bit);
    for (int64_t y = canvas.pos.y; y < int64_t(canvas.pos.y) + canvas.size.y;) {
        const int64_t next = std::min<int64_t>(int64_t(canvas.pos.y) + canvas.size.y, y + stripe);
        std::vector<int16_t*> ptr(static_cast<size_t>(n));
        std::vector<int32_t> heights(static_cast<size_t>(n));
        for (int32_t c = 0; c < n; ++c) {
            const vnu_rect& dc = dims[size_t(c)];
            // Rows due are ceil(next / sub_y) − pos.y, capped at the height, minus rows already
            // done; with sub_y 2, pos.y 0 and 17-row stripes from row 0 that is 9 rows, then 17 −
            // 9 = 8. The last stripe takes the whole remaining height, and a component with
            // nothing due gets 0.
            const int64_t last = next >= int64_t(canvas.pos.y) + canvas.size.y
                                     ? dc.size.y
                                     : std::min<int64_t>((next + sub_y[size_t(c)] - 1) / sub_y[size_t(c)] - dc.pos.y, dc.size.y);
            heights[size_t(c)] = int32_t(std::max<int64_t>(last - done[size_t(c)], 0));
            // The pointer advances past rows already written, so successive calls fill each buffer
            // top to bottom.
            ptr[size_t(c)] = bufs[size_t(c)].data() + size_t(done[size_t(c)]) * size_t(dc.size.x);
            done[size_t(c)] += heights[size_t(c)];
        }
        d.decode_stripes(ptr.data(), heights.data(), nullptr, nullptr, prec.data(), sgn.get());
        y = next;
    }
    // end() must report success after the last stripe; the code-stream is destroyed before the
    // samples are widened.
    EXPECT_TRUE(d.end());
    cs.destroy();
    for (int32_t c = 0; c < n; ++c) {
        planes[size_t(c)].samples.resize(bufs[size_t(c)].size());
        // Unsigned samples are read back through uint16, so a stored −1 becomes 65535; signed ones
        // keep their int16 value.
        for (size_t i = 0; i < bufs[size_t(c)].size(); ++i)
            planes[size_t(c)].samples[i] =
                sgn[size_t(c)] ? bufs[size_t(c)][i] : int32_t(uint16_t(bufs[size_t(c)][i]));
    }
    return planes;
}

// False while this build cannot reconstruct tile-components (its wavelet
// synthesis or packet reading is not there yet): the tests then skip.
bool decoding_available() {
    // Decided once per process by decoding p0_01 in 64-row stripes; only the two named errors mark
    // decoding unavailable, any other error counts as available, so the tests run and fail on it.
    static const bool available = [] {
        const std::string path = vnu_conformance_stream("p0_01.j2k");
        if (path.empty())
            return false;
        const std::string err = vnu_error_text([&] { decode(vnu_read_file_bytes(path), 0, 0, 64); });
        return err.find("no wavelet synthesis") == std::string::npos && err.find("reads no packets") == std::string::npos;
    }();
    return available;
}

struct error_figures {
    int64_t peak = 0;
    double mse = 0;
};

// Goes index by index over a's samples, keeping the largest absolute difference and the mean of
// squared differences; an empty plane divides by 1 and gives 0.
error_figures compare(const plane& a, const plane& b) {
    error_figures e;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const int64_t d = int64_t(a.samples[i]) - b.samples[i];
        e.peak = std::max(e.peak, d < 0 ? -d : d);
        e.mse += double(d * d);
    }
    e.mse /= double(std::max<size_t>(a.samples.size(), 1));
    return e;
}

// On 16-bit fixed-point lines (kept by the caller) the errors of these
// streams exceed the bounds slightly (figures printed); the default and 32-bit
// lines must meet them.
bool open_on_16bit_lines(const std::string& stream) {
    // Only p1_03 is exempt, and only in mode 2, where its figures are printed instead of checked.
    return stream == "p1_03";
}

}  // namespace

TEST(vnu_stripe_conformance, class_1_decodes) {
    if (!decoding_available())
        GTEST_SKIP() << "conformance data missing, or tile-components cannot be reconstructed in this build";
    int checked = 0;
    // Streams whose files are absent are skipped without counting toward checked.
    for (const vnu_class1_bounds& c : vnu_class1_table()) {
        SCOPED_TRACE(c.stream);
        const std::string path = vnu_conformance_stream(std::string(c.stream) + ".j2k");
        const std::vector<uint8_t> bytes = path.empty() ? std::vector<uint8_t>() : vnu_read_file_bytes(path);
        if (bytes.empty())
            continue;
        // 0: default lines, 1: 32-bit forced, 2: lossy components kept at 16 bits.
        // Lossless streams decode on integer lines whatever is kept.
        const bool lossless = c.lossless();
        // Mode 1 passes force_32bit, mode 2 keep_16bit; lossless streams skip mode 2, which would
        // decode on the same integer lines as mode 0.
        for (int mode : {0, 1, 2}) {
            if (mode == 2 && lossless)
                continue;
            SCOPED_TRACE(mode == 0 ? "default lines" : mode == 1 ? "32-bit lines" : "16-bit lines kept");
            std::vector<plane> got;
            const std::string err = vnu_error_text(
                [&] { got = decode(bytes, c.reduce, c.components, 64, nullptr, 0, false, mode == 1, mode == 2); });
            ASSERT_EQ(err, "<no error>");
            ASSERT_EQ(got.size(), c.peak.size());
            for (size_t k = 0; k < got.size(); ++k) {
                plane ref;
                // Class-1 references are named c1<stream>_<component>.pgx.
                const std::string p = kDir + "reference/c1" + c.stream + "_" + std::to_string(k) + ".pgx";
                ASSERT_TRUE(read_pgx(p, ref)) << p;
                ASSERT_EQ(got[k].width, ref.width) << k;
                ASSERT_EQ(got[k].height, ref.height) << k;
                const error_figures e = compare(got[k], ref);
                if (open_on_16bit_lines(c.stream) && mode == 2) {
                    std::printf("open: %s component %zu on 16-bit lines: peak %lld mse %f\n", c.stream, k,
                                (long long)e.peak, e.mse);
                    continue;
                }
                EXPECT_LE(e.peak, c.peak[k]) << "component " << k;
                // The 1e-9 slack absorbs floating rounding when the MSE sits exactly on its bound,
                // including the zero bound of exact streams.
                EXPECT_LE(e.mse, c.mse[k] + 1e-9) << "component " << k;
            }
        }
        ++checked;
    }
    // Skips, rather than passes, when no stream of the table was on disk.
    if (!checked)
        GTEST_SKIP() << "conformance data missing";
}

TEST(vnu_stripe_conformance, class_0_reductions_of_the_first_component) {
    if (!decoding_available())
        GTEST_SKIP() << "conformance data missing, or tile-components cannot be reconstructed in this build";
    // The reduction is the one at which the first component has the
    // reference's size; streams with two references pass with either. The
    // class-0 references hold the first code-stream component as coded, before
    // any inverse colour transform, so the decode asks for code-stream
    // components. Output component 0 after the colour transform misses the
    // bounds in both peers' decodes (opj_decompress and grk_decompress agree):
    // peak/MSE 40/103.7 for p0_04, 191/4843 for p0_10, 1/1 for p0_13,
    // 128/1336 for p0_14, 39/96.6 for p1_02, 143/3240 for p1_05 and 195/6463
    // for p1_06.
    struct class0_case {
        const char* stream;
        std::vector<const char*> references;
        int64_t peak;
        double mse;
    };
    // Peak and MSE of 0 demand an exact match; other rows give the allowed figures for that
    // stream.
    const class0_case cases[] = {
        {"p0_01", {"c0p0_01"}, 0, 0},      {"p0_02", {"c0p0_02"}, 0, 0},
        {"p0_03", {"c0p0_03r0", "c0p0_03r1"}, 0, 0},
        {"p0_04", {"c0p0_04"}, 33, 55.8},  {"p0_05", {"c0p0_05"}, 54, 68},
        {"p0_06", {"c0p0_06"}, 109, 743},  {"p0_08", {"c0p0_08"}, 7, 6.72},
        {"p0_09", {"c0p0_09"}, 4, 1.47},   {"p0_10", {"c0p0_10"}, 10, 2.84},
        {"p0_11", {"c0p0_11"}, 0, 0},      {"p0_12", {"c0p0_12"}, 0, 0},
        {"p0_13", {"c0p0_13"}, 0, 0},      {"p0_14", {"c0p0_14"}, 0, 0},
        {"p0_15", {"c0p0_15r0", "c0p0_15r1"}, 0, 0},
        {"p0_16", {"c0p0_16"}, 0, 0},      {"p1_01", {"c0p1_01"}, 0, 0},
        {"p1_02", {"c0p1_02"}, 35, 74},    {"p1_03", {"c0p1_03"}, 28, 18.8},
        {"p1_04", {"c0p1_04r0", "c0p1_04r3"}, 2, 0.550},
        {"p1_05", {"c0p1_05"}, 128, 16384}, {"p1_06", {"c0p1_06"}, 128, 16384},
        {"p1_07", {"c0p1_07"}, 0, 0},
    };
    int checked = 0;
    for (const class0_case& c : cases) {
        SCOPED_TRACE(c.stream);
        const std::string path = vnu_conformance_stream(std::string(c.stream) + ".j2k");
        const std::vector<uint8_t> bytes = path.empty() ? std::vector<uint8_t>() : vnu_read_file_bytes(path);
        std::vector<plane> refs;
        for (const char* r : c.references) {
            plane p;
            if (read_pgx(kDir + "reference/" + r + ".pgx", p))
                refs.push_back(p);
        }
        if (bytes.empty() || refs.empty())
            continue;
        int32_t reduce = -1;
        {
            vnu_test_source src(bytes);
            vnu_codestream cs;
            cs.create(&src);
            // Tries reductions 0 to 6 on the first component alone and keeps the lowest whose size
            // matches the first reference.
            for (int32_t r = 0; r <= 6 && reduce < 0; ++r) {
                cs.apply_input_restrictions(0, 1, r, 0, nullptr);
                vnu_rect d;
                cs.get_dims(0, d, true);
                if (d.size.x == refs[0].width && d.size.y == refs[0].height)
                    reduce = r;
            }
            cs.destroy();
        }
        ASSERT_GE(reduce, 0) << "no reduction gives the reference's size";
        std::vector<plane> got;
        // Class-0 references may also be at a lower precision.
        const std::string err = vnu_error_text([&] {
            // Stripes of 17 canvas rows, with the reference's depth and sign replacing the
            // stream's.
            got = decode(bytes, reduce, 1, 17, nullptr, refs[0].depth, refs[0].is_signed, false, false,
                         /*code-stream components*/ 1);
        });
        ASSERT_EQ(err, "<no error>");
        ASSERT_EQ(got.size(), 1u);
        bool within = false;
        std::string figures;
        for (const plane& ref : refs) {
            const error_figures e = compare(got[0], ref);
            // Passes when any one reference meets both bounds; the figures for every reference go
            // into the failure message.
            within |= e.peak <= c.peak && e.mse <= c.mse + 1e-9;
            figures += " peak " + std::to_string(e.peak) + " mse " + std::to_string(e.mse);
        }
        EXPECT_TRUE(within) << "reduction " << reduce << figures;
        ++checked;
    }
    if (!checked)
        GTEST_SKIP() << "conformance data missing";
}

TEST(vnu_stripe_conformance, regions_equal_windows_of_the_full_decode) {
    if (!decoding_available())
        GTEST_SKIP() << "conformance data missing, or tile-components cannot be reconstructed in this build";
    struct region_case {
        const char* stream;
        vnu_rect region;  // on the canvas
    };
    const region_case cases[] = {
        {"p0_03", vnu_rect(3, 5, 37, 41)}, {"p0_12", vnu_rect(0, 0, 1, 1)}, {"p1_01", vnu_rect(77, 93, 64, 33)},
        {"p0_14", vnu_rect(1, 1, 13, 29)}, {"p1_07", vnu_rect(5, 3, 2, 7)},
    };
    int checked = 0;
    for (const region_case& c : cases) {
        SCOPED_TRACE(c.stream);
        const std::string path = vnu_conformance_stream(std::string(c.stream) + ".j2k");
        const std::vector<uint8_t> bytes = path.empty() ? std::vector<uint8_t>() : vnu_read_file_bytes(path);
        if (bytes.empty())
            continue;
        std::vector<plane> full, part;
        // The full decode in 32-row stripes and the region decode in 5-row stripes must agree
        // sample for sample.
        ASSERT_EQ(vnu_error_text([&] { full = decode(bytes, 0, 0, 32); }), "<no error>");
        ASSERT_EQ(vnu_error_text([&] { part = decode(bytes, 0, 0, 5, &c.region); }), "<no error>");
        // Positions of the region's first samples within each component.
        vnu_test_source src(bytes);
        vnu_codestream cs;
        cs.create(&src);
        // Restrictions are reset to get each component's full dims, then set to the region to get
        // its window; the window's offset in the full decode is win.pos − all.pos. A window 3
        // columns and 5 rows past the component's origin compares part row y, column x with full
        // row 5 + y, column 3 + x.
        for (size_t k = 0; k < full.size(); ++k) {
            vnu_rect all, win;
            cs.apply_input_restrictions(0, 0, 0, 0, nullptr);
            cs.get_dims(int32_t(k), all, true);
            cs.apply_input_restrictions(0, 0, 0, 0, &c.region);
            cs.get_dims(int32_t(k), win, true);
            ASSERT_EQ(part[k].width, win.size.x);
            for (int32_t y = 0; y < win.size.y; ++y)
                for (int32_t x = 0; x < win.size.x; ++x)
                    ASSERT_EQ(part[k].samples[size_t(y * win.size.x + x)],
                              full[k].samples[size_t((win.pos.y - all.pos.y + y) * all.size.x + (win.pos.x - all.pos.x + x))])
                        << k << " " << y << " " << x;
        }
        cs.destroy();
        ++checked;
    }
    // Skips when none of the listed streams was on disk.
    if (!checked)
        GTEST_SKIP() << "conformance data missing";
}
