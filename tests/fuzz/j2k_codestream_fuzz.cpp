// libFuzzer target: the code-stream object over arbitrary bytes. The first
// byte picks the kind of compressed source (sequential, seekable or
// memory-resident) and its largest read, the second the restrictions; the
// rest is the code-stream. Creation, every geometry query under those
// restrictions, and the replay of packed headers and TLM address lists must
// end in a return or a codec exception, within a lowered structure ceiling.
// Before the replay, in default or resilient mode (by the length's parity),
// one of three walks runs: small images decode through the stripe
// decompressor (an image of many tiles only through a window of its first
// few); every code-block of the first tiles is acquired and released, which
// parses every packet; or the tiles in range are acquired, their structures,
// handles and transform queries walked, and closed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_packed_header_store.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vn_tlm_store.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "jpeg2000/codec/engine/vnu_stripe_decompressor.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"

namespace {

constexpr int64_t kCeiling = int64_t(16) << 20;
// A decode costs per tile-component whatever the data holds, so a header of
// a few kilobytes can ask for hundreds of them; past this many only a window
// of the first tiles is decoded.
constexpr int64_t kDecodeTileComponents = 24;

class fuzz_source : public vnu_compressed_source {
public:
    fuzz_source(const uint8_t* data, size_t size, uint32_t flags, int32_t max_read)
        : m_data(data), m_size(int64_t(size)), m_flags(flags), m_max_read(max_read) {}
    uint32_t get_capability_flags() override { return m_flags; }
    int32_t read(uint8_t* buf, int32_t n) override {
        int64_t k = std::min<int64_t>(n, m_size - m_pos);
        if (m_max_read > 0)
            k = std::min<int64_t>(k, m_max_read);
        if (k <= 0)
            return 0;
        std::memcpy(buf, m_data + m_pos, size_t(k));
        m_pos += k;
        return int32_t(k);
    }
    bool seek(int64_t offset) override {
        if (!(m_flags & VNU_SOURCE_CAP_SEEKABLE))
            return false;
        m_pos = std::clamp<int64_t>(offset, 0, m_size);
        return true;
    }
    int64_t get_pos() override { return m_pos; }
    const uint8_t* get_memory_block(int64_t& pos, const uint8_t*& lim) override {
        if (!(m_flags & VNU_SOURCE_CAP_IN_MEMORY))
            return vnu_compressed_source::get_memory_block(pos, lim);
        pos = m_pos;
        lim = m_data + m_size;
        return m_data;
    }

private:
    const uint8_t* m_data;
    int64_t m_size;
    uint32_t m_flags;
    int32_t m_max_read;
    int64_t m_pos = 0;
};

void queries(vnu_codestream& cs, bool out) {
    vnu_rect r, d;
    vnu_point p;
    cs.get_dims(-1, r, out);
    cs.get_tile_range(d);
    cs.get_tile_region(d.pos, -1, d, out);
    for (int32_t c = 0; c < std::min(cs.get_num_components(out), 8); ++c) {
        cs.get_bit_depth(c, out);
        cs.get_signed(c, out);
        cs.get_component_subsampling(c, p, out);
        cs.get_dims(c, d, out);
        cs.map_region_to_canvas(c, d, d, out);
        cs.get_tile_region(vnu_point(0, 0), c, d, out);
        cs.get_tile_region(vnu_point(INT32_MAX, INT32_MIN), c, d, out);
    }
    cs.get_fewest_dwt_levels();
}

// Decodes the visible output components through the stripe decompressor in
// stripes of at most 8 canvas rows into one reused buffer per component;
// images too large to decode quickly are left alone.
void decode_in_stripes(vnu_codestream& cs) {
    const int32_t n = cs.get_num_components(true);
    if (n < 1 || n > 16)
        return;
    vnu_rect canvas;
    cs.get_dims(-1, canvas);
    if (int64_t(canvas.size.x) * canvas.size.y > (int64_t(1) << 18))
        return;
    std::vector<std::vector<uint8_t>> bufs(static_cast<size_t>(n));
    std::vector<vnu_rect> dims(static_cast<size_t>(n));
    std::vector<int32_t> sub(static_cast<size_t>(n)), done(static_cast<size_t>(n), 0);
    for (int32_t c = 0; c < n; ++c) {
        cs.get_dims(c, dims[size_t(c)], true);
        vnu_point f;
        cs.get_component_subsampling(c, f, true);
        sub[size_t(c)] = std::max(f.y, 1);
        bufs[size_t(c)].assign(size_t(std::max(dims[size_t(c)].size.x, 1)) * 8, 0);
    }
    vnu_stripe_decompressor d;
    d.begin(cs);
    const int64_t end = int64_t(canvas.pos.y) + canvas.size.y;
    for (int64_t y = canvas.pos.y; y < end;) {
        const int64_t next = std::min<int64_t>(end, y + 8);
        std::vector<uint8_t*> ptr(static_cast<size_t>(n));
        std::vector<int32_t> heights(static_cast<size_t>(n));
        for (int32_t c = 0; c < n; ++c) {
            const vnu_rect& dc = dims[size_t(c)];
            const int64_t last = next >= end ? dc.size.y
                                             : std::min<int64_t>((next + sub[size_t(c)] - 1) / sub[size_t(c)] - dc.pos.y,
                                                                 dc.size.y);
            heights[size_t(c)] = int32_t(std::clamp<int64_t>(last - done[size_t(c)], 0, 8));
            done[size_t(c)] += heights[size_t(c)];
            ptr[size_t(c)] = bufs[size_t(c)].data();
        }
        if (!d.decode_stripes(ptr.data(), heights.data()))
            break;
        y = next;
    }
    d.end();
}

// What the second control byte restricts: components, discarded levels,
// access mode; the region is given separately.
struct restrictions {
    uint8_t bits;
    void apply(vnu_codestream& cs, const vnu_rect& region) const {
        const int32_t discard = (bits & 0x3F) - 4;  // a few negative, some above 32
        const int32_t mode = bits >> 7;
        if (bits & 0x40) {
            const int32_t list[] = {int32_t(bits & 3), 0, int32_t(bits >> 4)};
            cs.apply_input_restrictions(1 + (bits % 3), list, discard, 0, &region, mode);
        } else {
            cs.apply_input_restrictions(bits & 7, bits >> 3, discard, 0, &region, mode);
        }
    }
};

// The canvas region of the first k x k tiles in range (fewer where the range
// is narrower).
vnu_rect first_tiles(vnu_codestream& cs, const vnu_rect& tiles, int32_t k) {
    vnu_rect first, last;
    cs.get_tile_region(tiles.pos, -1, first);
    const vnu_point corner(tiles.pos.y + std::min(k, tiles.size.y) - 1, tiles.pos.x + std::min(k, tiles.size.x) - 1);
    cs.get_tile_region(corner, -1, last);
    auto span = [](int32_t from, int32_t pos, int32_t size) {
        return int32_t(std::clamp<int64_t>(int64_t(pos) + size - from, 0, INT32_MAX));
    };
    return vnu_rect(first.pos.y, first.pos.x, span(first.pos.y, last.pos.y, last.size.y),
                    span(first.pos.x, last.pos.x, last.size.x));
}

// Decodes the image, or when it has more tile-components than a quick
// decode allows, the window of its first k x k tiles that stays within them.
void decode(vnu_codestream& cs, const restrictions& r) {
    vnu_rect tiles;
    cs.get_tile_range(tiles);
    const int64_t n = std::max(cs.get_num_components(true), 1);
    if (int64_t(tiles.size.y) * tiles.size.x * n > kDecodeTileComponents) {
        int32_t k = 1;
        while (int64_t(k + 1) * (k + 1) * n <= kDecodeTileComponents)
            ++k;
        const vnu_rect window = first_tiles(cs, tiles, k);
        try {
            r.apply(cs, window);
        } catch (const vnu_codec_exception&) {
            // Restrictions the code-stream refuses leave the window alone.
            cs.apply_input_restrictions(0, 0, 0, 0, &window, 0);
        }
    }
    decode_in_stripes(cs);
}

// Acquires and releases every block of up to 16 tiles (at most 20,000
// blocks), so that every packet of those tiles is parsed; a persistent
// code-stream is walked twice, the second time backwards over tiles it may
// have dropped.
void walk_blocks(vnu_codestream& cs, bool twice) {
    const vnu_point n = cs.get_num_tiles();
    int64_t budget = 20000;
    const int64_t last = std::min<int64_t>(int64_t(n.y) * n.x, 16);
    for (int64_t k = 0; k < (twice ? 2 * last : last); ++k) {
        const int64_t tnum = k < last ? k : 2 * last - 1 - k;
        const int32_t ty = int32_t(tnum / std::max(n.x, 1)), tx = int32_t(tnum % std::max(n.x, 1));
        vnu_tile_handle t;
        try {
            t = cs.acquire_tile(vnu_point(ty, tx));
        } catch (const vnu_codec_exception&) {
            continue;
        }
        try {
            for (int32_t c = 0; c < std::min(cs.get_num_components(), 4); ++c) {
                vnu_tile_component_handle tc = t.get_component(c);
                if (!tc.exists())
                    continue;
                vnu_resolution_handle top = tc.get_resolution();
                for (int32_t r = 0; r <= top.get_level(); ++r) {
                    vnu_resolution_handle rh = tc.get_resolution(r);
                    const int32_t first = r == 0 ? 0 : 1;
                    for (int32_t b = first; b < first + rh.get_num_subbands(); ++b) {
                        vnu_subband_handle sb = rh.get_subband(b);
                        if (!sb.exists())
                            continue;
                        vnu_rect range;
                        sb.get_block_range(range);
                        for (int32_t y = 0; y < range.size.y && budget > 0; ++y)
                            for (int32_t x = 0; x < range.size.x && budget-- > 0; ++x) {
                                vnu_code_block* blk = sb.acquire_block(
                                    vnu_point(range.pos.y + y, range.pos.x + x));
                                sb.release_block(blk);
                            }
                    }
                }
            }
        } catch (const vnu_codec_exception&) {
        }
        t.close();
    }
}

void walk_node(vnu_node_handle n, int depth) {
    if (!n.exists() || depth > 8)
        return;
    vnu_rect d;
    n.get_dims(d);
    int32_t steps = 0;
    n.get_stability_gains(false, steps);
    n.get_stability_gains(true, steps);
    if (vnu_subband_handle b = n.get_subband(); b.exists()) {
        vnu_point nominal, first;
        b.get_dims(d);
        b.get_block_range(d);
        b.get_block_dims(nominal, first);
        b.get_max_bitplanes_roi();
        b.get_step_size();
        return;
    }
    for (int32_t c = 1; c < 4; ++c)
        walk_node(n.get_child(c), depth + 1);
}

void walk_tile(vnu_tile_handle t) {
    t.uses_colour_transform();
    int32_t si = 0, so = 0, bi = 0, bo = 0;
    for (int32_t stage = 0; stage < 4; ++stage)
        for (int32_t block = 0; block < 4; ++block) {
            if (!t.describe_mct_block(stage, block, si, so, bi, bo))
                continue;
            const size_t n = size_t(std::max({si, so, bi, bo, 1}));
            std::vector<int32_t> a(n), b(n), e(n), f(n * (n + 1));
            std::vector<float> c(n), g(n * n);
            t.describe_mct_block(stage, block, si, so, bi, bo, a.data(), b.data(), c.data(),
                                 nullptr, e.data());
            t.get_mct_matrix(stage, block, g.data());
            t.get_mct_rxform(stage, block, f.data(), a.data());
            bool rev;
            const float* coeffs;
            int32_t levels, lo, hi, steps;
            bool sym, symext;
            t.get_mct_dwt(stage, block, rev, levels, lo, hi, steps, sym, symext, coeffs, a.data(),
                          b.data());
        }
    for (int32_t c = 0; c < 8; ++c) {
        vnu_tile_component_handle tc = t.get_component(c);
        if (!tc.exists())
            continue;
        tc.get_bit_depth(true);
        try {
            for (int32_t r = 0; r < tc.get_num_resolutions() && r < 33; ++r) {
                vnu_resolution_handle res = tc.get_resolution(r);
                vnu_rect d;
                res.get_dims(d);
                res.get_valid_precincts(d);
                walk_node(res.get_node(), 0);
                res.get_subband(0);
            }
        } catch (const vnu_codec_exception&) {
        }
    }
    // As packet reading would: every further tile-part of the tile.
    for (int i = 0; i < 300 && t.state()->read_tile_part_header(); ++i) {
    }
}

void walk_tiles(vnu_codestream& cs) {
    vnu_rect range;
    cs.get_tile_range(range);
    int visited = 0;
    for (int32_t y = range.pos.y; y < range.pos.y + range.size.y; ++y)
        for (int32_t x = range.pos.x; x < range.pos.x + range.size.x && visited < 64; ++x) {
            ++visited;
            vnu_tile_handle t = cs.acquire_tile(vnu_point(y, x));
            walk_tile(t);
            t.close();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const uint32_t kinds[] = {VNU_SOURCE_CAP_SEQUENTIAL,
                                     VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE,
                                     VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE |
                                         VNU_SOURCE_CAP_IN_MEMORY};
    const uint32_t flags = kinds[(data[0] & 3) % 3];
    const int32_t max_read = data[0] >> 2;  // 0: no limit
    const uint8_t restrict = data[1];
    const restrictions restricted{restrict};
    fuzz_source src(data + 2, size - 2, flags, max_read);
    vnu_handler_scope no_handlers(nullptr, nullptr);
    vnu_codestream cs;
    try {
        cs.create(&src, nullptr, kCeiling);
        queries(cs, true);
        const int32_t mode = restrict >> 7;
        const bool persistent = (size >> 3) & 1;
        if (persistent)
            cs.set_persistent_mode();
        const vnu_rect region(int32_t(restrict) * 977 - 5000, int32_t(restrict) * 131, 1 << (restrict & 31),
                              INT32_MAX);
        try {
            restricted.apply(cs, region);
            queries(cs, mode == 0);
        } catch (const vnu_codec_exception&) {
        }
        // Before the replay below, which consumes the packed headers.
        if (size & 1)
            cs.set_resilient_mode();
        try {
            switch ((size >> 1) % 3) {
            case 0: decode(cs, restricted); break;
            case 1: walk_blocks(cs, persistent); break;
            default: walk_tiles(cs); break;
            }
        } catch (const vnu_codec_exception&) {
        }
        if (vn_packed_header_store* ppm = cs.get_ppm_store())
            for (int i = 0; i < 64 && !ppm->empty(); ++i) {
                vn_pph_input pph(cs.get_buffer_server());
                if (i & 1)
                    ppm->skip_tpart();
                else
                    ppm->transfer_tpart(pph);
                uint8_t b;
                while (pph.get(b)) {
                }
            }
        if (vn_tlm_store* tlm = cs.get_tlm_store()) {
            const vnu_point n = cs.get_num_tiles();
            for (int32_t t = 0; t < std::min(n.x * n.y, 256); ++t)
                tlm->addresses(t);
        }
        cs.set_max_bytes(int64_t(restrict) * 3);
    } catch (const vnu_codec_exception&) {
    }
    if (cs.exists() && cs.get_buffer_server()->get_structure_bytes() > kCeiling)
        std::abort();
    cs.destroy();
    return 0;
}
