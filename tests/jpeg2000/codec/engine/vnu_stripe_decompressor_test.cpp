// The stripe decompressor over real code-stream geometry (hand-made main
// headers) with tiles whose engines deliver known rows: stripes of every
// height against a directly computed image, sub-sampled components
// interleaved, regions equal to windows of the full decode, tiles kept open
// across calls, the disproportion error, blanked tiles from an unsorted
// list, and the conversion of every line form (precisions up to 38, huge
// and NaN samples) with the clipping done before any narrowing.
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/jpeg2000/vnu_test_database.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

// Builds minimal main headers (SOC, a SIZ segment, then the two SOT marker bytes) so that
// vnu_codestream supplies real tile and component geometry, while fake_opener replaces each tile
// engine with a fake_engine whose rows come from a value function. decode8 sweeps all components
// in proportion into 8-bit planes, and the tests compare those planes against pattern. fake_opener
// counts opens and closes, letting tests see how many tiles the decompressor holds at once. The
// conversion tests fill one constant tile and read a single output sample, and the last test
// decodes each case twice, packed and with a sample gap, and compares the results.
struct comp_spec {
    int32_t depth;
    bool is_signed;
    int32_t sub_x, sub_y;
};

std::vector<uint8_t> header(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, const std::vector<comp_spec>& comps,
                            uint32_t x0 = 0, uint32_t y0 = 0) {
    std::vector<uint8_t> b;
    // The fields follow SIZ order: a 2-byte field, then w, h, the origin, the tile size and a tile
    // origin of 0, 0, each 4 bytes big-endian. w and h are the far edges of the canvas, so 45 x 35
    // with origin (3, 5) gives a 42 x 30 image.
    vnu_put_big(b, 2, 2);
    for (uint32_t v : {w, h, x0, y0, tw, th, 0u, 0u})
        vnu_put_big(b, v, 4);
    vnu_put_big(b, comps.size(), 2);
    for (const comp_spec& c : comps)
        b.insert(b.end(), {uint8_t((c.depth - 1) | (c.is_signed ? 0x80 : 0)), uint8_t(c.sub_x), uint8_t(c.sub_y)});
    std::vector<uint8_t> v = {0xFF, 0x4F};
    const auto siz = vnu_make_segment(0xFF51, b);
    v.insert(v.end(), siz.begin(), siz.end());
    v.insert(v.end(), {0xFF, 0x90});
    return v;
}

// Line forms the fake engine delivers.
enum class form { int16, int32, fixed16, float32 };

// A tile engine whose output rows come from value(comp, row, column) on
// the component (centred values for integer forms, nominal for the others).
class fake_engine : public vn_multi_synthesis_base {
public:
    using value_fn = std::function<double(int32_t, int32_t, int32_t)>;
    // Reserves one line per component at the width of the tile's region for that component.
    // Integer forms get integer lines, and int16 and fixed16 get 16-bit ones. The pool is
    // allocated in one block before any line is created.
    fake_engine(vnu_codestream cs, vnu_point idx, form f, value_fn value) : m_value(std::move(value)) {
        const int32_t n = cs.get_num_components(true);
        for (int32_t c = 0; c < n; ++c) {
            vnu_rect r;
            cs.get_tile_region(idx, c, r, true);
            m_regions.push_back(r);
            m_lines.push_back(std::make_unique<vn_multi_line>());
            const bool ints = f == form::int16 || f == form::int32;
            const bool use16 = f == form::int16 || f == form::fixed16;
            m_lines.back()->line.reserve(m_pool, r.size.x, ints, use16, 0, 0);
            m_next.push_back(0);
        }
        m_pool.allocate_block();
        for (auto& l : m_lines)
            l->line.create();
    }
    vnu_point get_component_size(int32_t c) override { return m_regions[size_t(c)].size; }
    // Each call refills this component's single line with its next row, taken from the value
    // function at absolute component coordinates. The EXPECT flags a decompressor that pulls more
    // rows than the tile region has.
    vn_multi_line* get_output_line(int32_t c) override {
        vn_multi_line& l = *m_lines[size_t(c)];
        const vnu_rect& r = m_regions[size_t(c)];
        const int32_t y = r.pos.y + m_next[size_t(c)]++;
        EXPECT_LE(m_next[size_t(c)], r.size.y);
        vnu_line_buffer& b = l.buf();
        for (int32_t k = 0; k < r.size.x; ++k) {
            const double v = m_value(c, y, r.pos.x + k);
            if (b.holds_integers()) {
                if (b.is_16bit())
                    b.samples16()[k] = int16_t(v);
                else
                    b.samples32()[k] = int32_t(v);
            } else if (b.is_16bit()) {
                b.samples16()[k] = int16_t(v);  // raw fixed-point value
            } else {
                b.samples_float()[k] = float(v);
            }
        }
        return &l;
    }
    bool line_has_high_precision(int32_t) override { return false; }
    bool line_is_reversible(int32_t) override { return true; }

private:
    vnu_sample_pool m_pool;
    std::vector<std::unique_ptr<vn_multi_line>> m_lines;
    std::vector<vnu_rect> m_regions;
    std::vector<int32_t> m_next;
    value_fn m_value;
};

class fake_opener : public vn_stripe_tile_opener {
public:
    fake_opener(vnu_codestream cs, form f, fake_engine::value_fn value) : m_cs(cs), m_form(f), m_value(std::move(value)) {}
    // Tile numbers run in raster order. For example, idx (1, 2) on a grid 3 tiles wide is 2 * 3 +
    // 1 = 7.
    void open(vnu_point idx, bool, bool, int32_t, vn_stripe_open_tile& t) override {
        t.tile_number = idx.y * m_cs.get_num_tiles().x + idx.x;
        t.engine = std::make_unique<fake_engine>(m_cs, idx, m_form, m_value);
        ++opens;
        ++open_now;
        max_open = std::max(max_open, open_now);
    }
    void close(vn_stripe_open_tile& t) override {
        t.engine.reset();
        --open_now;
    }
    // opens counts every open, open_now counts the tiles held right now, and max_open records the
    // peak of open_now.
    int32_t opens = 0, open_now = 0, max_open = 0;

private:
    vnu_codestream m_cs;
    form m_form;
    fake_engine::value_fn m_value;
};

// A code-stream over a header, with its source, for one test.
struct stream_fixture {
    vnu_test_source src;
    vnu_codestream cs;
    // src is declared before cs, so it is built first and outlives cs, which reads from it until
    // destroy.
    explicit stream_fixture(std::vector<uint8_t> bytes) : src(std::move(bytes)) { cs.create(&src); }
    ~stream_fixture() { cs.destroy(); }
};

// Unsigned 8-bit samples of component c at (y, x): a pattern that changes
// across tiles and rows.
double pattern(int32_t c, int32_t y, int32_t x) { return (y * 37 + x * 11 + c * 50) % 256; }

// Decodes everything in stripes of `rows` (per component, scaled by its
// sub-sampling) into 8-bit planes.
std::vector<std::vector<uint8_t>> decode8(vnu_codestream cs, vn_stripe_tile_opener& op, int32_t rows) {
    const int32_t n = cs.get_num_components(true);
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(n));
    std::vector<vnu_rect> dims(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; ++c) {
        cs.get_dims(c, dims[size_t(c)], true);
        // Planes start filled with 0xEE so that any sample the decode leaves unwritten stands out.
        planes[size_t(c)].assign(size_t(dims[size_t(c)].size.x) * size_t(dims[size_t(c)].size.y), 0xEE);
    }
    vnu_stripe_decompressor d;
    d.begin(cs, false, false, nullptr, nullptr, 0, &op);
    std::vector<int32_t> done(size_t(n), 0);
    bool more = true;
    while (more) {
        std::vector<uint8_t*> bufs(static_cast<size_t>(n));
        std::vector<int32_t> heights(static_cast<size_t>(n));
        bool any = false;
        // Components keep in proportion: each asks for the rows that cover
        // the canvas rows component 0 reaches with this stripe.
        vnu_point sub0;
        cs.get_component_subsampling(0, sub0, true);
        const bool last = done[0] + rows >= dims[0].size.y;
        // goal is the canvas row just past component 0's next stripe. For example, with pos.y 5,
        // done 0, rows 4 and sub0.y 1, goal is 9, and a component with sub 2 and pos.y 3 then asks
        // for ceil(9/2) - 3 = 2 rows.
        const int64_t goal = int64_t(dims[0].pos.y + std::min(done[0] + rows, dims[0].size.y)) * sub0.y;
        for (int32_t c = 0; c < n; ++c) {
            vnu_point sub;
            cs.get_component_subsampling(c, sub, true);
            const vnu_rect& dc = dims[size_t(c)];
            // On the last stripe, every component takes all of its remaining rows.
            const int64_t target = last ? dc.size.y : std::min<int64_t>((goal + sub.y - 1) / sub.y - dc.pos.y, dc.size.y);
            heights[size_t(c)] = int32_t(std::max<int64_t>(target - done[size_t(c)], 0));
            // Each call writes at the row that component has reached in its plane.
            bufs[size_t(c)] = planes[size_t(c)].data() + size_t(done[size_t(c)]) * size_t(dc.size.x);
            any |= heights[size_t(c)] > 0;
        }
        // When no component has rows left the loop ends, even if decode_stripes never returned
        // false.
        if (!any)
            break;
        more = d.decode_stripes(bufs.data(), heights.data());
        for (int32_t c = 0; c < n; ++c)
            done[size_t(c)] += heights[size_t(c)];
    }
    // end() reports true only when every row was delivered; tile_rows_stay_open_between_calls
    // shows it returning false for a partial decode.
    EXPECT_TRUE(d.end());
    return planes;
}

}  // namespace

TEST(vnu_stripe_decompressor, stripes_of_every_height_equal_the_image) {
    // 40 x 30 on 16 x 12 tiles (3 x 3), one component.
    stream_fixture f(header(40, 30, 16, 12, {{8, false, 1, 1}}));
    auto value = [](int32_t c, int32_t y, int32_t x) { return pattern(c, y, x) - 128; };
    // Both integer forms are run with stripe heights of 1, 5 (not dividing the 12-row tiles), 12
    // (exactly one tile row), 13 (one past it) and 30 (the whole image).
    for (form fm : {form::int16, form::int32}) {
        for (int32_t rows : {1, 5, 12, 13, 30}) {
            fake_opener op(f.cs, fm, value);
            const auto planes = decode8(f.cs, op, rows);
            for (int32_t y = 0; y < 30; ++y)
                for (int32_t x = 0; x < 40; ++x)
                    ASSERT_EQ(planes[0][size_t(y * 40 + x)], pattern(0, y, x)) << rows << " " << y << " " << x;
            // Each of the 9 tiles is opened once, and all are closed by the end of the decode.
            EXPECT_EQ(op.opens, 9);
            EXPECT_EQ(op.open_now, 0);
            EXPECT_LE(op.max_open, 3);  // one row of tiles at a time
        }
    }
}

TEST(vnu_stripe_decompressor, regions_are_windows_of_the_full_decode) {
    // Two components, the second sub-sampled 2 x 2, on an offset canvas.
    const auto bytes = header(45, 35, 16, 12, {{8, false, 1, 1}, {8, false, 2, 2}}, 3, 5);
    auto value = [](int32_t c, int32_t y, int32_t x) { return pattern(c, y, x) - 128; };
    struct region_case {
        int32_t y, x, h, w;
    };
    // Regions are given as (y, x, h, w) on the canvas. The first is the whole 42 x 30 image from
    // origin (3, 5), the second a single sample, and the others cut through tile and sub-sampling
    // edges.
    const region_case cases[] = {{5, 3, 30, 42}, {6, 4, 1, 1}, {11, 15, 7, 9}, {16, 18, 12, 17}, {20, 30, 15, 15}};
    for (const region_case& rc : cases) {
        for (int32_t rows : {1, 4}) {
            stream_fixture f(bytes);
            const vnu_rect region(rc.y, rc.x, rc.h, rc.w);
            f.cs.apply_input_restrictions(0, 0, 0, 0, &region);
            fake_opener op(f.cs, form::int16, value);
            const auto planes = decode8(f.cs, op, rows);
            for (int32_t c = 0; c < 2; ++c) {
                vnu_rect d;
                f.cs.get_dims(c, d, true);
                for (int32_t y = 0; y < d.size.y; ++y)
                    for (int32_t x = 0; x < d.size.x; ++x)
                        ASSERT_EQ(planes[size_t(c)][size_t(y * d.size.x + x)], pattern(c, d.pos.y + y, d.pos.x + x))
                            << rc.y << "," << rc.x << " comp " << c << " at " << y << "," << x;
            }
        }
    }
}

TEST(vnu_stripe_decompressor, tile_rows_stay_open_between_calls) {
    // Three tiles across and two down; stripes of 5 rows in tile rows of 12.
    stream_fixture f(header(48, 24, 16, 12, {{8, false, 1, 1}}));
    fake_opener op(f.cs, form::int16, [](int32_t, int32_t, int32_t) { return 0.0; });
    // Every stripe goes into the same buffer, because this test checks only how many tiles are
    // open.
    std::vector<uint8_t> buf(48 * 5);
    vnu_stripe_decompressor d;
    d.begin(f.cs, false, false, nullptr, nullptr, 0, &op);
    uint8_t* b = buf.data();
    int32_t h = 5;
    // The first 5-row stripe opens all three tiles of tile row 0 and keeps them open for the next
    // call.
    EXPECT_TRUE(d.decode_stripes(&b, &h));
    EXPECT_EQ(op.open_now, 3);
    EXPECT_TRUE(d.decode_stripes(&b, &h));
    EXPECT_EQ(op.open_now, 3);
    h = 2;  // rows 10 and 11 finish the first tile row
    EXPECT_TRUE(d.decode_stripes(&b, &h));
    // Delivering the last row of a tile row closes that row's tiles within the same call.
    EXPECT_EQ(op.open_now, 0);
    // Heights of 0 open the next row's tiles and write nothing.
    h = 0;
    std::fill(buf.begin(), buf.end(), 0xAB);
    EXPECT_TRUE(d.decode_stripes(&b, &h));
    EXPECT_EQ(op.open_now, 3);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_FALSE(d.end());  // partial decode
    // end() closes the tiles still open even when it reports a partial decode.
    EXPECT_EQ(op.open_now, 0);
    EXPECT_FALSE(d.end());  // already ended
}

TEST(vnu_stripe_decompressor, disproportionate_requests) {
    stream_fixture f(header(32, 24, 16, 12, {{8, false, 1, 1}, {8, false, 1, 1}}));
    // Each run uses a fresh opener and decompressor on the same two equal 32 x 24 components with
    // 12-row tiles.
    auto run = [&](std::vector<int32_t> heights) {
        return vnu_error_text([&] {
            fake_opener op(f.cs, form::int16, [](int32_t, int32_t, int32_t) { return 0.0; });
            std::vector<uint8_t> a(32 * 24), b(32 * 24);
            uint8_t* bufs[2] = {a.data(), b.data()};
            vnu_stripe_decompressor d;
            d.begin(f.cs, false, false, nullptr, nullptr, 0, &op);
            d.decode_stripes(bufs, heights.data());
        });
    };
    // 10 rows from one component while the other gives none is accepted. 13 rows reach past the
    // first 12-row tile row and raise the disproportion error, while 24 rows from both components
    // is the whole image.
    EXPECT_EQ(run({10, 0}), "<no error>");
    EXPECT_NE(run({13, 0}).find("disproportionate fashion"), std::string::npos);
    EXPECT_EQ(run({24, 24}), "<no error>");
}

TEST(vnu_stripe_decompressor, blanked_tiles_from_an_unsorted_list) {
    // 3 x 2 tiles of 8 x 4; tiles 5 and 1 blanked, listed larger first.
    stream_fixture f(header(24, 8, 8, 4, {{8, false, 1, 1}}));
    // In raster order tile 1 is the top middle and tile 5 the bottom right. Listing 5 first checks
    // that the list need not be sorted.
    const uint32_t blanked[] = {5, 1};
    f.cs.set_blanked_tiles(blanked, 2);
    auto value = [](int32_t c, int32_t y, int32_t x) { return pattern(c, y, x) - 128; };
    for (bool sixteen : {false, true}) {
        fake_opener op(f.cs, form::int16, value);
        vnu_stripe_decompressor d;
        d.begin(f.cs, false, false, nullptr, nullptr, 0, &op);
        std::vector<uint8_t> p8(24 * 8);
        std::vector<int16_t> p16(24 * 8);
        int32_t h = 8, prec = 8;
        if (sixteen) {
            int16_t* b = p16.data();
            bool sgn = false;
            // A single call asks for all 8 rows, so nothing is left and decode_stripes returns
            // false.
            EXPECT_FALSE(d.decode_stripes(&b, &h, nullptr, nullptr, &prec, &sgn));
        } else {
            uint8_t* b = p8.data();
            EXPECT_FALSE(d.decode_stripes(&b, &h));
        }
        EXPECT_TRUE(d.end());
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                // This maps a sample to its tile on the 8 x 4 grid. For example, sample (5, 20)
                // lies in tile 1 * 3 + 2 = 5.
                const int32_t tile = (y / 4) * 3 + x / 8;
                const int32_t got = sixteen ? p16[size_t(y * 24 + x)] : p8[size_t(y * 24 + x)];
                const int32_t want = (tile == 1 || tile == 5) ? (sixteen ? 32767 : 127) : int32_t(pattern(0, y, x));
                ASSERT_EQ(got, want) << sixteen << " " << y << " " << x;
            }
    }
}

TEST(vnu_stripe_decompressor, conversion_of_every_line_form) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct conv_case {
        const char* name;
        int32_t depth;
        bool sixteen;
        int32_t precision;
        bool is_signed;
        form fm;
        double sample;
        int32_t want;
    };
    // Each case fills a constant one-tile image and checks one output sample. For example, 200 at
    // precision 4 is 12.5, which rounds to 13, not 12. Unsigned 16-bit results above 32767 read
    // back through int16, so those wants subtract 65536: 65535 becomes -1. The float at 16 adds
    // half the range to 0.25, giving 0.75 of 65536 = 49152, read back as -16384. The tie cases are
    // 128.5 going to 128 and 129.5 going to 130.
    const conv_case cases[] = {
        {"8 bits at 8", 8, false, 8, false, form::int16, 200 - 128, 200},
        {"8 bits at 4 round before the shift", 8, false, 4, false, form::int16, 200 - 128, 13},
        {"8 bits clip high", 8, false, 8, false, form::int16, 300, 255},
        {"8 bits clip low", 8, false, 8, false, form::int16, -300, 0},
        {"12 bits to 16 unsigned", 12, true, 16, false, form::int16, 1000 - 2048, 1000 << 4},
        {"12 bits to 16 signed", 12, true, 16, true, form::int16, 1000 - 2048, (1000 - 2048) * 16},
        {"32 bits at 16: no 32-bit offset overflow", 32, true, 16, false, form::int32, 2147483647.0, 65535 - 65536},
        {"38 bits at 8: 64-bit offsets", 38, false, 8, false, form::int32, -2147483648.0, 126},
        {"38 bits at 16 signed", 38, true, 16, true, form::int32, 2147483647.0, 512},
        {"fixed point 0 at 8", 8, false, 8, false, form::fixed16, 0, 128},
        {"fixed point at 13 signed", 8, true, 13, true, form::fixed16, -4096, -4096},
        {"fixed point at 16", 8, true, 16, false, form::fixed16, 4095, 8191 * 8 - 65536},
        {"float 0 at 8", 8, false, 8, false, form::float32, 0.0, 128},
        {"float NaN is mid-grey", 8, false, 8, false, form::float32, nan, 128},
        {"float NaN signed is 0", 8, true, 16, true, form::float32, nan, 0},
        {"float huge clips", 8, false, 8, false, form::float32, 1e30, 255},
        {"float minus huge clips", 8, false, 8, false, form::float32, -1e30, 0},
        {"float at 16", 8, true, 16, false, form::float32, 0.25, int32_t((0.75 * 65536)) - 65536},
        // Floats round to the nearest sample, ties to even.
        {"float tie at 8 goes down to even", 8, false, 8, false, form::float32, 0.5 / 256, 128},
        {"float tie at 8 goes up to even", 8, false, 8, false, form::float32, 1.5 / 256, 130},
        {"float negative tie at 8", 8, false, 8, false, form::float32, -1.5 / 256, 126},
        {"float past a tie at 8", 8, false, 8, false, form::float32, 0.51 / 256, 129},
        {"float tie at 16 signed", 16, true, 16, true, form::float32, 2.5 / 65536, 2},
        {"float tie at 4 of 8 bits", 8, false, 4, false, form::float32, 0.5 / 16, 8},
    };
    for (const conv_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The component is always declared unsigned. is_signed affects only the 16-bit output
        // request.
        stream_fixture f(header(4, 2, 4, 2, {{c.depth, false, 1, 1}}));
        fake_opener op(f.cs, c.fm, [&](int32_t, int32_t, int32_t) { return c.sample; });
        vnu_stripe_decompressor d;
        d.begin(f.cs, false, false, nullptr, nullptr, 0, &op);
        int32_t h = 2, prec = c.precision;
        if (c.sixteen) {
            std::vector<int16_t> p(8);
            int16_t* b = p.data();
            const bool sgn = c.is_signed;
            d.decode_stripes(&b, &h, nullptr, nullptr, &prec, &sgn);
            // p[7] is the last sample of the 4 x 2 image, and every sample holds the same value.
            EXPECT_EQ(p[7], c.want);
        } else {
            std::vector<uint8_t> p(8);
            uint8_t* b = p.data();
            // The 8-bit call passes a precision but no sign flags.
            d.decode_stripes(&b, &h, nullptr, nullptr, &prec);
            EXPECT_EQ(p[7], c.want);
        }
        EXPECT_TRUE(d.end());
    }
}

TEST(vnu_stripe_decompressor, gaps_and_interleaved_buffers) {
    // Two components written into one interleaved buffer with sample gap 2
    // and a row gap of twice the width plus padding.
    stream_fixture f(header(10, 6, 4, 3, {{8, false, 1, 1}, {8, false, 1, 1}}));
    auto value = [](int32_t c, int32_t y, int32_t x) { return pattern(c, y, x) - 128; };
    fake_opener op(f.cs, form::int32, value);
    std::vector<uint8_t> buf(24 * 6, 0xEE);
    // Component 1 starts one byte in, so with a sample gap of 2 each pixel holds component 0 then
    // component 1.
    uint8_t* bufs[2] = {buf.data(), buf.data() + 1};
    // A row gap of 24 bytes holds 10 pixels times 2 components (20 bytes) plus 4 bytes of padding.
    // The 4 x 3 tiles make a 3 x 2 grid.
    int32_t heights[2] = {6, 6}, gaps[2] = {2, 2}, rows[2] = {24, 24};
    vnu_stripe_decompressor d;
    d.begin(f.cs, false, false, nullptr, nullptr, 0, &op);
    // One call takes all 6 rows of both components, so nothing is left and it returns false.
    EXPECT_FALSE(d.decode_stripes(bufs, heights, gaps, rows));
    EXPECT_TRUE(d.end());
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 10; ++x)
            for (int32_t c = 0; c < 2; ++c)
                ASSERT_EQ(buf[size_t(y * 24 + 2 * x + c)], pattern(c, y, x));
        EXPECT_EQ(buf[size_t(y * 24 + 20)], 0xEE);  // padding untouched
    }
}

// Output packed sample after sample takes a vectorised conversion; output
// with a sample gap keeps the general one. Both must give the same bits for
// every width (vector bodies and their tails), line form, depth, precision
// and sign, over samples that reach both clipping ends.
TEST(vnu_stripe_decompressor, packed_and_gapped_conversions_agree) {
    struct conv_case {
        form fm;
        int32_t depth;
        bool sixteen;
        int32_t precision;
        bool is_signed;
    };
    // The cases cover all three line forms here, depths from 1 to 25, precisions from 3 to 16, and
    // 8-bit and 16-bit outputs, both signed and unsigned.
    const conv_case cases[] = {
        {form::int16, 8, false, 8, false},   {form::int16, 8, false, 5, false},  {form::int16, 3, false, 8, false},
        {form::int16, 12, true, 16, false},  {form::int16, 12, true, 16, true},  {form::int16, 16, true, 12, true},
        {form::int16, 16, true, 16, false},  {form::int16, 24, true, 16, true},  {form::int16, 25, true, 16, false},
        {form::int16, 1, true, 16, true},    {form::fixed16, 8, false, 8, false}, {form::fixed16, 8, false, 3, false},
        {form::fixed16, 8, true, 16, true},  {form::fixed16, 8, true, 13, false}, {form::int32, 8, false, 8, false},
    };
    // Full 16-bit range, with extra weight at the ends.
    auto value = [](int32_t, int32_t y, int32_t x) {
        // A hash of (y, x) gives repeatable values over the 16-bit range. When h % 7 is 0, the
        // value is forced to 32767 or -32768 by h % 2, so both clipping ends appear.
        uint32_t h = uint32_t(y * 7919 + x) * 2654435761u;
        h ^= h >> 15;
        const int32_t v = int32_t(h % 65536) - 32768;
        return double(h % 7 == 0 ? (h % 2 ? 32767 : -32768) : v);
    };
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 40; ++w)
        widths.push_back(w);
    // Widths 1 to 40 give every short tail, and 63, 64, 65 and 131 sit on both sides of larger
    // multiples.
    widths.insert(widths.end(), {63, 64, 65, 131});
    for (const conv_case& c : cases) {
        for (int32_t w : widths) {
            SCOPED_TRACE("form " + std::to_string(int(c.fm)) + ", depth " + std::to_string(c.depth) + ", precision " +
                         std::to_string(c.precision) + (c.is_signed ? " signed" : "") + ", width " +
                         std::to_string(w));
            // Each case is one tile of width w and 3 rows, so a single call decodes the whole
            // image.
            stream_fixture f(header(uint32_t(w), 3, uint32_t(w), 3, {{c.depth, false, 1, 1}}));
            auto run = [&](int32_t gap, auto* plane) {
                fake_opener op(f.cs, c.fm, value);
                vnu_stripe_decompressor d;
                d.begin(f.cs, false, false, nullptr, nullptr, 0, &op);
                // row_gap is gap times w, so packed rows are contiguous and gapped rows take twice
                // the samples.
                int32_t h = 3, prec = c.precision, row_gap = gap * w;
                // if constexpr chooses the overload by sample size. Only 16-bit planes pass the
                // sign flag.
                if constexpr (sizeof(*plane) == 2) {
                    const bool sgn = c.is_signed;
                    d.decode_stripes(&plane, &h, &gap, &row_gap, &prec, &sgn);
                } else {
                    d.decode_stripes(&plane, &h, &gap, &row_gap, &prec);
                }
                EXPECT_TRUE(d.end());
            };
            const size_t n = size_t(w) * 3;
            if (c.sixteen) {
                std::vector<int16_t> packed(n), gapped(2 * n);
                run(1, packed.data());
                run(2, gapped.data());
                // Only the even indices of the gapped plane receive samples, so those are the ones
                // compared.
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(packed[i], gapped[2 * i]) << "sample " << i;
            } else {
                std::vector<uint8_t> packed(n), gapped(2 * n);
                run(1, packed.data());
                run(2, gapped.data());
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(packed[i], gapped[2 * i]) << "sample " << i;
            }
        }
    }
}
