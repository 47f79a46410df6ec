// vnu_stripe_decompressor.cpp - tile-row walking, component interleaving
// and the conversion of engine lines into caller samples. Conversion works
// in 64 bits (or in float before any integer step), so precisions up to 38
// bits, hostile sample values and NaN all land inside the caller's range.
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Prefixed to the text of every error this file raises.
const char* const kBanner = "Error in Vantle Stripe Decompressor:\n";

// Declared noreturn, so each check that calls it has no path that carries on past the failure.
[[noreturn]] void stripe_error(const char* text) {
    vn_raise_error([text](vnu_message& e) { e << text; }, kBanner);
}

// The conversion of one engine line into caller samples of type T.
struct conversion {
    // The component's bit depth as the code-stream gives it, taken as an absolute value; the
    // engine's integer lines use this many bits.
    int32_t bit_depth;  // P
    // The caller's precision, already clamped to 1..8 or 1..16 by the output width.
    int32_t precision;  // B
    bool is_signed;     // S
};

// Contiguous output of 16-bit lines whose offsets stay inside 24 bits: the
// general arithmetic done in 32 bits, which the compiler turns into vector
// code. Narrowing keeps the low bits, as the 64-bit form does.
template <class T>
void convert16_packed(const int16_t* s, int32_t w, T* dst, int32_t offset, int32_t top, int32_t centre, int32_t down,
                      int32_t up) {
    // A left shift happens only when the caller wants more bits than the line has, so `down` is
    // zero here; shifting as uint32_t keeps a negative signed value defined.
    if (up) {
        for (int32_t k = 0; k < w; ++k)
            dst[k] = T(uint32_t(std::clamp<int32_t>(int32_t(s[k]) + offset, 0, top) - centre) << up);
    } else {
        for (int32_t k = 0; k < w; ++k)
            dst[k] = T((std::clamp<int32_t>(int32_t(s[k]) + offset, 0, top) - centre) >> down);
    }
}

// Integer lines hold samples centred on zero at P bits. Adding half makes them unsigned in
// 0..2^P-1, the clamp bounds them, signed output subtracts the centre again, and a shift moves
// them to B bits. Example with P=12, B=8, unsigned: offset=2048+8=2056 and down=4, so -2048 gives
// 0, 0 gives 128, and 2047 gives 4103, clamped to 4095, then 255.
template <class T>
void convert_integers(const vnu_line_buffer& line, int32_t w, T* dst, ptrdiff_t gap, const conversion& c) {
    // Keeps every `1 << p` inside int64_t and keeps `p - 1` non-negative.
    const int32_t p = std::clamp(c.bit_depth, 1, 62);
    const int32_t b = c.precision;
    const int64_t half = int64_t(1) << (p - 1);
    const int64_t top = (int64_t(1) << p) - 1;
    // The extra half step of the output scale rounds to nearest when bits are dropped, instead of
    // truncating.
    const int64_t offset = half + (b < p ? (int64_t(1) << (p - b - 1)) : 0);
    const int64_t centre = c.is_signed ? half : 0;
    // At most one of these is non-zero, and both are zero when B equals P.
    const int32_t down = b < p ? p - b : 0, up = b > p ? b - p : 0;
    auto put = [&](int64_t v) -> T {
        int64_t u = std::clamp<int64_t>(v + offset, 0, top) - centre;
        u = down ? (u >> down) : (u * (int64_t(1) << up));
        return T(u);
    };
    // The 32-bit form is used only for contiguous output from 16-bit lines with P up to 24, so a
    // 16-bit sample plus an offset below 2^24 cannot overflow int32_t.
    if (line.is_16bit() && gap == 1 && p <= 24) {
        convert16_packed(line.samples16(), w, dst, int32_t(offset), int32_t(top), int32_t(centre), down, up);
    } else if (line.is_16bit()) {
        const int16_t* s = line.samples16();
        for (int32_t k = 0; k < w; ++k, dst += gap)
            *dst = put(s[k]);
    } else {
        const int32_t* s = line.samples32();
        for (int32_t k = 0; k < w; ++k, dst += gap)
            *dst = put(s[k]);
    }
}

// Fixed-point 16-bit lines get the same steps as integer lines, with the line's range fixed at
// 0..8191 after adding 4096.
template <class T>
void convert_fixed(const vnu_line_buffer& line, int32_t w, T* dst, ptrdiff_t gap, const conversion& c) {
    const int32_t b = c.precision;
    const int32_t offset = 4096 + (b < kVnFixedBits ? (1 << (12 - b)) : 0);
    const int32_t centre = c.is_signed ? 4096 : 0;
    const int32_t down = b < kVnFixedBits ? kVnFixedBits - b : 0, up = b > kVnFixedBits ? b - kVnFixedBits : 0;
    const int16_t* s = line.samples16();
    // Contiguous output goes through the packed loop with the same constants; strided output takes
    // the scalar loop below.
    if (gap == 1) {
        convert16_packed(s, w, dst, offset, 8191, centre, down, up);
        return;
    }
    for (int32_t k = 0; k < w; ++k, dst += gap) {
        int32_t u = std::clamp<int32_t>(int32_t(s[k]) + offset, 0, 8191) - centre;
        u = down ? (u >> down) : (u * (1 << up));
        *dst = T(u);
    }
}

// Float lines hold samples scaled to [-0.5, 0.5). They are scaled to the
// caller's precision (exact: a power of two), clipped there and rounded to
// the nearest sample, ties to even, as the float decoders of other
// implementations do; NaN reads as 0, which is mid-grey.
template <class T>
void convert_float(const vnu_line_buffer& line, int32_t w, T* dst, ptrdiff_t gap, const conversion& c) {
    // Clamped so that `1 << b` is exact as a float and the results fit the 16-bit output.
    const int32_t b = std::clamp(c.precision, 1, 16);
    const int32_t half = 1 << (b - 1);
    const int32_t offset = c.is_signed ? 0 : half;
    // Multiplying by 2^b maps the line's [-0.5, 0.5) range onto [-half, half).
    const __m128 scale = _mm_set1_ps(float(1 << b));
    const __m128 lo = _mm_set1_ps(-float(half)), hi = _mm_set1_ps(float(half - 1));
    const __m128i shift = _mm_set1_epi32(offset);
    const float* s = line.samples_float();
    // Results are staged 64 at a time. Because k steps by four and stays below n, which is at most
    // 64, each four-wide store stays inside this array.
    alignas(16) int32_t v[64];
    for (int32_t k0 = 0; k0 < w; k0 += 64) {
        const int32_t n = std::min(64, w - k0);
        for (int32_t k = 0; k < n; k += 4) {
            __m128 x;
            // A tail of fewer than four samples is copied into a zeroed temporary, so the load
            // reads only the samples that remain.
            if (n - k >= 4) {
                x = _mm_loadu_ps(s + k0 + k);
            } else {
                alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                std::copy(s + k0 + k, s + k0 + n, t);
                x = _mm_load_ps(t);
            }
            // The ordered compare gives an all-ones mask for ordinary lanes and zero for NaN
            // lanes, so the AND turns NaN into 0 while leaving infinities to the clamp.
            x = _mm_and_ps(_mm_mul_ps(x, scale), _mm_cmpord_ps(x, x));
            // Clamping before the conversion keeps every value inside int32 range. Example with
            // b=8: lo=-128 and hi=127; 0.25 becomes 64, and unsigned output adds 128 to give 192.
            x = _mm_max_ps(_mm_min_ps(x, hi), lo);
            // The conversion rounds by the current mode: nearest, ties to even.
            _mm_store_si128(reinterpret_cast<__m128i*>(v + k), _mm_add_epi32(_mm_cvtps_epi32(x), shift));
        }
        // The staged results are written at the caller's sample gap.
        for (int32_t k = 0; k < n; ++k, dst += gap)
            *dst = T(v[k]);
    }
}

template <class T>
void write_line(const vn_multi_line* l, int32_t w, T* dst, ptrdiff_t gap, const conversion& c, bool blanked) {
    // A blanked tile's line is never read; every sample gets the same constant, whatever the
    // precision or signedness.
    if (blanked) {
        const T fill = sizeof(T) == 1 ? T(127) : T(0x7FFF);
        for (int32_t k = 0; k < w; ++k, dst += gap)
            *dst = fill;
        return;
    }
    const vnu_line_buffer& line = l->buf();
    // Before any read, the line must reach the tile-component's width and hold storage of the
    // width it claims.
    if (line.width() < w || (!line.is_16bit() && !line.samples32()) || (line.is_16bit() && !line.samples16()))
        stripe_error("A tile's multi-component synthesis delivered a line narrower than its tile-component.");
    // Integer lines of either width take the integer path. Non-integer 16-bit lines are fixed
    // point, and non-integer 32-bit lines are float.
    if (line.holds_integers())
        convert_integers(line, w, dst, gap, c);
    else if (line.is_16bit())
        convert_fixed(line, w, dst, gap, c);
    else
        convert_float(line, w, dst, gap, c);
}

}  // namespace

// Per-component state that lasts across calls. The buffer pointers advance as stripe rows are
// filled, `stripe_rows` counts the rows still owed in the current call, and `tile_rows_left`
// counts this component's rows left in the current tile row.
struct vnu_stripe_decompressor::stripe_comp {
    int32_t x0 = 0, width = 0, bit_depth = 0;
    uint8_t* buf8 = nullptr;
    int16_t* buf16 = nullptr;
    int32_t row_gap = 0, sample_gap = 0, precision = 0;
    bool is_signed = false;
    int32_t stripe_rows = 0;
    int32_t tile_rows_left = 0;
};

// Per-tile, per-component progress. `pass_rows` is what this call may still write, and `counter`
// paces rows by vertical subsampling. `counter` is never reset by a pass, so the interleaving
// phase carries over between calls.
struct vnu_stripe_decompressor::tile_comp {
    int32_t rows_left = 0, width = 0, x_off = 0, counter = 0, pass_rows = 0;
    int32_t sample_gap = 0, row_gap = 0;
    conversion conv{};
    uint8_t* buf8 = nullptr;
    int16_t* buf16 = nullptr;
    // `sub_y` is this component's vertical subsampling factor; `min_sub_y` is the smallest factor
    // over all components of the tile.
    int32_t sub_y = 1, min_sub_y = 1;
};

struct vnu_stripe_decompressor::tile_rec {
    vn_stripe_open_tile tile;
    bool open = false;
    // Set once every component of the tile has been written and the tile closed. The slot stays in
    // the row until the whole row is done.
    bool done = false;  // finished within the current tile row
    bool blanked = false;
    std::vector<tile_comp> comps;
};

vnu_stripe_decompressor::vnu_stripe_decompressor() = default;

// The destructor swallows any exception from `end`, so a decompressor can be destroyed after a
// codec error.
vnu_stripe_decompressor::~vnu_stripe_decompressor() {
    try {
        end();
    } catch (...) {
        // Closing after a codec error must not end the process.
    }
}

// A repeated `begin` first ends the earlier run. A supplied opener is borrowed; without one, the
// decompressor builds and owns a code-stream opener.
void vnu_stripe_decompressor::begin(vnu_codestream cs, bool force_32bit, bool keep_16bit, vnu_thread_entity*,
                                    void*, int32_t, vn_stripe_tile_opener* opener) {
    if (m_started)
        end();
    m_cs = cs;
    m_force_32bit = force_32bit;
    m_keep_16bit = keep_16bit;
    if (opener) {
        m_own_opener.reset();
        m_opener = opener;
    } else {
        m_own_opener = vn_make_codestream_tile_opener(cs);
        m_opener = m_own_opener.get();
    }
    m_num_comps = m_cs.get_num_components(true);
    vnu_rect range;
    m_cs.get_tile_range(range);
    m_tile_row = range.pos.y;
    m_first_col = range.pos.x;
    m_rows_to_come = std::max(range.size.y, 0);
    m_tiles_per_row = std::max(range.size.x, 0);
    // An empty tile range finishes at once, so `decode_stripes` returns false on its first call.
    m_finished = m_rows_to_come == 0 || m_tiles_per_row == 0;
    m_comps.assign(size_t(std::max(m_num_comps, 0)), stripe_comp{});
    for (int32_t c = 0; c < m_num_comps; ++c) {
        stripe_comp& sc = m_comps[size_t(c)];
        vnu_rect dims;
        m_cs.get_dims(c, dims, true);
        sc.x0 = dims.pos.x;
        sc.width = dims.size.x;
        sc.bit_depth = std::abs(m_cs.get_bit_depth(c, true));
        sc.tile_rows_left = m_finished ? 0 : first_tile_rows(c);
    }
    // A null list reads as empty; sorting lets `is_blanked` binary-search it.
    const uint32_t* list = nullptr;
    int32_t count = 0;
    m_cs.get_blanked_tiles(list, count);
    m_blanked.assign(list, list + (list ? std::max(count, 0) : 0));
    std::sort(m_blanked.begin(), m_blanked.end());
    m_started = true;
}

// The current row's first tile stands for the whole row when counting a component's rows.
int32_t vnu_stripe_decompressor::first_tile_rows(int32_t comp) {
    vnu_rect r;
    m_cs.get_tile_region(vnu_point(m_tile_row, m_first_col), comp, r, true);
    return std::max(r.size.y, 0);
}

// A negative tile number never counts as blanked.
bool vnu_stripe_decompressor::is_blanked(int32_t tile_number) const {
    return tile_number >= 0 && std::binary_search(m_blanked.begin(), m_blanked.end(), uint32_t(tile_number));
}

// The 8-bit overload passes no signedness, so its output is always unsigned.
bool vnu_stripe_decompressor::decode_stripes(uint8_t* const* buffers, const int32_t* heights,
                                             const int32_t* sample_gaps, const int32_t* row_gaps,
                                             const int32_t* precisions) {
    return run(false, reinterpret_cast<void* const*>(buffers), heights, sample_gaps, row_gaps, precisions, nullptr);
}

bool vnu_stripe_decompressor::decode_stripes(int16_t* const* buffers, const int32_t* heights,
                                             const int32_t* sample_gaps, const int32_t* row_gaps,
                                             const int32_t* precisions, const bool* is_signed) {
    return run(true, reinterpret_cast<void* const*>(buffers), heights, sample_gaps, row_gaps, precisions, is_signed);
}

// Records this call's stripe layout per component, then fills the stripes. The result is true
// while rows of the image remain.
bool vnu_stripe_decompressor::run(bool sixteen, void* const* buffers, const int32_t* heights,
                                  const int32_t* sample_gaps, const int32_t* row_gaps, const int32_t* precisions,
                                  const bool* is_signed) {
    if (!m_started)
        stripe_error("Stripes may be decoded only between `vnu_stripe_decompressor::begin' and "
                     "`vnu_stripe_decompressor::end'.");
    const int32_t max_precision = sixteen ? 16 : 8;
    for (int32_t c = 0; c < m_num_comps; ++c) {
        stripe_comp& sc = m_comps[size_t(c)];
        sc.buf8 = sixteen ? nullptr : static_cast<uint8_t*>(buffers[c]);
        sc.buf16 = sixteen ? static_cast<int16_t*>(buffers[c]) : nullptr;
        sc.stripe_rows = std::max(heights[c], 0);
        sc.sample_gap = sample_gaps ? sample_gaps[c] : 1;
        // With no row gaps given, rows are packed: sample gap times component width.
        sc.row_gap = row_gaps ? row_gaps[c] : sc.sample_gap * sc.width;
        sc.precision = std::clamp(precisions ? precisions[c] : max_precision, 1, max_precision);
        // 16-bit output defaults to signed when no signedness array is given.
        sc.is_signed = sixteen && (is_signed ? is_signed[c] : true);
        if (sc.stripe_rows > 0 && !buffers[c])
            stripe_error("A stripe buffer is missing for a component whose stripe height is not zero.");
    }
    common_loop();
    return !m_finished;
}

void vnu_stripe_decompressor::advance_row() {
    m_rows_to_come--;
    m_tile_row++;
    if (m_rows_to_come <= 0)
        m_finished = true;
}

// Each round lets every unfinished tile of the current row deliver what the stripes can take. A
// finished row has its records recycled, and then the stripe pointers move past the rows just
// written. The loop stops when every stripe is full or the image is done.
bool vnu_stripe_decompressor::common_loop() {
    for (;;) {
        if (m_finished)
            return true;
        // One slot per tile of the row; a finished tile keeps its slot,
        // marked done, until the whole row is done.
        m_open.resize(size_t(m_tiles_per_row));
        bool row_done = true;
        for (int32_t t = 0; t < m_tiles_per_row; ++t) {
            std::unique_ptr<tile_rec>& rec = m_open[size_t(t)];
            if (rec && rec->done)
                continue;
            if (!rec) {
                if (!m_free.empty()) {
                    rec = std::move(m_free.back());
                    m_free.pop_back();
                } else {
                    rec = std::make_unique<tile_rec>();
                }
                rec->done = false;
                open_tile(*rec, m_first_col + t);
            }
            start_pass(*rec);
            if (process_tile(*rec))
                rec->done = true;
            else
                row_done = false;
        }
        if (row_done) {
            for (auto& rec : m_open)
                if (rec)
                    m_free.push_back(std::move(rec));
            m_open.clear();
            advance_row();
        }
        bool complete = true;
        for (int32_t c = 0; c < m_num_comps; ++c) {
            stripe_comp& sc = m_comps[size_t(c)];
            // One component's stripe can cross into the next tile row only when that component's
            // tile rows are used up.
            const int32_t n = std::min(sc.stripe_rows, sc.tile_rows_left);
            sc.stripe_rows -= n;
            sc.tile_rows_left -= n;
            // `row_gap` counts samples, so the step is in elements of the buffer's own type.
            const ptrdiff_t step = ptrdiff_t(n) * ptrdiff_t(sc.row_gap);
            if (sc.buf8)
                sc.buf8 += step;
            if (sc.buf16)
                sc.buf16 += step;
            if (sc.tile_rows_left == 0 && !m_finished && row_done)
                sc.tile_rows_left = first_tile_rows(c);
            if (sc.stripe_rows > 0)
                complete = false;
        }
        if (complete || m_finished)
            return true;
        // Some stripes are full while tiles of the row are still open, yet another stripe wants
        // rows beyond this tile row; meeting that would need two tile rows open at once.
        if (!m_open.empty())
            stripe_error("Inappropriate use of `vnu_stripe_decompressor' object.  Image component samples must "
                         "not be processed by this object in such disproportionate fashion as to require the "
                         "object to maintain multiple rows of open tile pointers!  See description of the "
                         "`vnu_stripe_decompressor::decode_stripes' interface function for more details on how "
                         "to use it correctly.");
    }
}

void vnu_stripe_decompressor::open_tile(tile_rec& t, int32_t column) {
    const vnu_point idx(m_tile_row, column);
    t.tile = vn_stripe_open_tile{};
    // Open before the call, so that a failure inside it is closed by `end`.
    t.open = true;
    m_opener->open(idx, m_force_32bit, m_keep_16bit, 1, t.tile);
    if (!t.tile.engine)
        stripe_error("A tile could not be opened for decoding.");
    t.blanked = is_blanked(t.tile.tile_number);
    t.comps.assign(size_t(m_num_comps), tile_comp{});
    int32_t min_sub = INT32_MAX;
    for (int32_t c = 0; c < m_num_comps; ++c) {
        tile_comp& tc = t.comps[size_t(c)];
        const vnu_point size = t.tile.engine->get_component_size(c);
        tc.rows_left = std::max(size.y, 0);
        tc.width = std::max(size.x, 0);
        vnu_rect r;
        m_cs.get_tile_region(idx, c, r, true);
        tc.x_off = r.pos.x - m_comps[size_t(c)].x0;
        // The tile's columns must lie inside the component, or writes would land outside the
        // caller's row.
        if (tc.x_off < 0 || int64_t(tc.x_off) + tc.width > m_comps[size_t(c)].width)
            stripe_error("A tile's component lies outside the component's region.");
        vnu_point f;
        m_cs.get_component_subsampling(c, f, true);
        tc.sub_y = std::max(f.y, 1);
        min_sub = std::min(min_sub, tc.sub_y);
    }
    // With no components the minimum stays INT32_MAX, and 1 is used instead.
    for (tile_comp& tc : t.comps)
        tc.min_sub_y = min_sub == INT32_MAX ? 1 : min_sub;
}

void vnu_stripe_decompressor::start_pass(tile_rec& t) {
    for (int32_t c = 0; c < m_num_comps; ++c) {
        const stripe_comp& sc = m_comps[size_t(c)];
        tile_comp& tc = t.comps[size_t(c)];
        tc.pass_rows = std::min(tc.rows_left, sc.stripe_rows);
        tc.sample_gap = sc.sample_gap;
        tc.row_gap = sc.row_gap;
        tc.conv = conversion{sc.bit_depth, sc.precision, sc.is_signed};
        const ptrdiff_t off = ptrdiff_t(tc.x_off) * ptrdiff_t(sc.sample_gap);
        tc.buf8 = sc.buf8 ? sc.buf8 + off : nullptr;
        tc.buf16 = sc.buf16 ? sc.buf16 + off : nullptr;
    }
}

// Rows are pulled in proportion to each component's share: each round, counter drops by
// `min_sub_y` and a row is written once it goes negative, then `sub_y` is added back. With factors
// 1 and 2, the first component gets a row every round and the second every other round. The tile
// closes only when every component has no rows left.
bool vnu_stripe_decompressor::process_tile(tile_rec& t) {
    for (;;) {
        bool any = false;
        for (int32_t c = 0; c < m_num_comps; ++c) {
            tile_comp& tc = t.comps[size_t(c)];
            if (tc.pass_rows == 0)
                continue;
            any = true;
            tc.counter -= tc.min_sub_y;
            if (tc.counter >= 0)
                continue;
            tc.pass_rows--;
            tc.rows_left--;
            tc.counter += tc.sub_y;
            const vn_multi_line* line = t.tile.engine->get_output_line(c);
            if (!line)
                stripe_error("A tile's multi-component synthesis could not deliver the next row of a component.");
            if (tc.buf8) {
                write_line(line, tc.width, tc.buf8, tc.sample_gap, tc.conv, t.blanked);
                tc.buf8 += ptrdiff_t(tc.row_gap);
            } else if (tc.buf16) {
                write_line(line, tc.width, tc.buf16, tc.sample_gap, tc.conv, t.blanked);
                tc.buf16 += ptrdiff_t(tc.row_gap);
            }
        }
        if (any)
            continue;
        for (const tile_comp& tc : t.comps)
            if (tc.rows_left > 0)
                return false;
        close_tile(t);
        return true;
    }
}

// The `open` flag makes a second close do nothing. The engine is dropped here even if the opener
// leaves it in place.
void vnu_stripe_decompressor::close_tile(tile_rec& t) {
    if (!t.open)
        return;
    t.open = false;
    m_opener->close(t.tile);
    t.tile.engine.reset();
}

// The result tells whether every row of the image was delivered. Open tiles are closed, and all
// state is dropped so that `begin` can start afresh.
bool vnu_stripe_decompressor::end() {
    if (!m_started)
        return false;
    m_started = false;
    for (auto& rec : m_open)
        if (rec)
            close_tile(*rec);
    m_open.clear();
    m_free.clear();
    m_comps.clear();
    m_blanked.clear();
    m_opener = nullptr;
    m_own_opener.reset();
    m_cs = vnu_codestream();
    return m_finished;
}
