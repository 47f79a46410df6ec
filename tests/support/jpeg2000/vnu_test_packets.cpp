// vnu_test_packets.cpp - the test packet parser: main and tile-part headers,
// tag trees, packet headers with pass counts and length fields, bodies.
#include "support/jpeg2000/vnu_test_packets.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "jpeg2000/codec/blocks/vnu_code_block.h"

namespace {

// Thrown only in this file and caught in vnu_parse_test_stream, which turns it into the error
// string.
struct parse_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every read is bounded by end and throws past it; multi-byte values are big-endian.
struct byte_reader {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t u8() {
        if (p >= end) throw parse_failure("unexpected end of data");
        return *p++;
    }
    uint32_t u16() {
        const uint32_t hi = u8();
        return (hi << 8) | u8();
    }
    uint32_t u32() {
        const uint32_t hi = u16();
        return (hi << 16) | u16();
    }
};

// Packet-header bits: after a 0xFF byte only seven bits of the next count.
struct header_bits {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t byte = 0;
    int left = 0;
    // After a 0xFF byte the next one supplies only its low 7 bits: bytes FF 7F yield 8 bits, then
    // 7.
    int bit() {
        if (left == 0) {
            // Tested before `byte` is replaced, so it refers to the previous byte.
            const bool after_ff = byte == 0xFF;
            if (p >= end) throw parse_failure("packet header past the data");
            byte = *p++;
            left = after_ff ? 7 : 8;
        }
        return int((byte >> --left) & 1u);
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | uint32_t(bit());
        return v;
    }
    // Ends the header: the rest of the byte is padding; a final 0xFF is
    // followed by one more byte of the header.
    void finish() {
        // The unread bits of the current byte are dropped; after a final 0xFF the following byte
        // is skipped too.
        left = 0;
        if (byte == 0xFF) {
            if (p >= end) throw parse_failure("packet header past the data");
            ++p;
        }
    }
};

// Tag tree of the standard: values start unknown (very large) and each
// node's lower bound rises as bits arrive.
class tag_tree {
public:
    // Levels go from leaves to root, halving each side and rounding up, until one node is left;
    // all nodes are stored flat, each level from its offset. A 5x3 grid gives 5x3, 3x2, 2x1, 1x1:
    // 24 nodes.
    tag_tree(int w, int h) {
        for (;;) {
            m_levels.push_back({w, h, m_value.size()});
            m_value.resize(m_value.size() + size_t(w) * size_t(h), kUnknown);
            if (w * h <= 1) break;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
        // m_low holds each node's lower bound learned so far; all start at 0.
        m_low.assign(m_value.size(), 0);
    }
    // Decodes the leaf (x, y) up to `threshold`; answers whether its value is
    // below the threshold, and the value then.
    bool decode(header_bits& in, int x, int y, int threshold, int& value) {
        // path[0] is the leaf and the last entry is the root.
        std::vector<size_t> path;
        for (const level& l : m_levels) {
            path.push_back(l.first + size_t(y) * size_t(l.w) + size_t(x));
            x /= 2;
            y /= 2;
        }
        int low = 0;
        // Walks from the root down, and each node's bound is raised to at least its parent's.
        for (size_t i = path.size(); i-- > 0;) {
            const size_t n = path[i];
            if (low > m_low[n])
                m_low[n] = low;
            else
                low = m_low[n];
            // A 0 bit raises the bound by one and a 1 bit fixes the value at the bound; the walk
            // stops at the threshold or once the value is known.
            while (low < threshold && low < m_value[n]) {
                if (in.bit())
                    m_value[n] = low;
                else
                    ++low;
            }
            m_low[n] = low;
        }
        value = m_value[path[0]];
        // An unknown leaf still holds kUnknown, which is never below a threshold, so the answer is
        // false.
        return value < threshold;
    }

private:
    static constexpr int kUnknown = 1 << 30;
    struct level {
        int w, h;
        size_t first;
    };
    std::vector<level> m_levels;
    std::vector<int> m_value, m_low;
};

// Rounds up for non-negative a and positive b: 9 over 2 gives 5.
int ceil_div(int64_t a, int64_t b) { return int((a + b - 1) / b); }

struct component_info {
    int precision = 0;
    bool is_signed = false;
    int dx = 1, dy = 1;
    std::vector<int> exponents;  // LL first, then HL, LH, HH from the lowest level up
    // -1 until a QCC gives one; components without one take the QCD value.
    int guard = -1;
    // The ROI shift from RGN; 0 when there is none.
    int roi = 0;
};

struct block_grid {
    int cols = 0, rows = 0;
    std::vector<int> first_block;  // per component
};

}  // namespace

int vnu_test_block::total_passes() const {
    int n = 0;
    for (const piece& p : pieces) n += p.passes;
    return n;
}

bool vnu_parse_test_stream(const std::vector<uint8_t>& codestream, vnu_test_stream& out,
                           std::string& error) {
    try {
        // out is reset first, so after a failure it holds only what this call parsed.
        out = vnu_test_stream{};
        byte_reader r{codestream.data(), codestream.data() + codestream.size()};
        if (r.u16() != 0xFF4F) throw parse_failure("no SOC");
        std::vector<component_info> comps;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, levels = -1, scod = 0, xcb = 0, ycb = 0;
        std::vector<int> default_exponents;
        int default_guard = -1;
        for (;;) {
            const uint32_t marker = r.u16();
            if (marker == 0xFF90) break;
            const uint32_t length = r.u16();
            // The body must fit in the remaining data; the length counts its own two bytes.
            if (length < 2 || r.end - r.p < int64_t(length) - 2) throw parse_failure("bad marker length");
            byte_reader seg{r.p, r.p + length - 2};
            r.p += length - 2;
            if (marker == 0xFF51) {
                // Rsiz is skipped; image extent comes before its offset.
                seg.u16();
                x1 = int(seg.u32());
                y1 = int(seg.u32());
                x0 = int(seg.u32());
                y0 = int(seg.u32());
                const uint32_t tw = seg.u32(), th = seg.u32(), tx = seg.u32(), ty = seg.u32();
                // Only a single tile is accepted: the tile must start at or before the image
                // origin and reach its far corner.
                if (tx > uint32_t(x0) || ty > uint32_t(y0) || tx + tw < uint32_t(x1) ||
                    ty + th < uint32_t(y1))
                    throw parse_failure("more than one tile");
                const int n = int(seg.u16());
                comps.resize(size_t(n));
                for (component_info& c : comps) {
                    const uint32_t s = seg.u8();
                    // The low seven bits hold precision minus one; the top bit marks signed
                    // samples.
                    c.precision = int(s & 0x7F) + 1;
                    c.is_signed = (s & 0x80) != 0;
                    c.dx = int(seg.u8());
                    c.dy = int(seg.u8());
                }
            } else if (marker == 0xFF52) {
                // Scod bits used here: 1 precinct sizes (rejected), 2 SOP markers, 4 EPH markers.
                scod = int(seg.u8());
                if (seg.u8() != 0) throw parse_failure("progression other than LRCP");
                out.layers = int(seg.u16());
                // The multiple component transform byte is skipped.
                seg.u8();
                levels = int(seg.u8());
                out.levels = levels;
                // Code-block size exponents are stored minus 2.
                xcb = int(seg.u8()) + 2;
                ycb = int(seg.u8()) + 2;
                out.modes = int(seg.u8());
                out.reversible = seg.u8() == 1;
                if (scod & 1) throw parse_failure("precinct sizes given");
            } else if (marker == 0xFF53) {
                throw parse_failure("COC not supported");
            } else if (marker == 0xFF5C || marker == 0xFF5D) {
                size_t c = 0;
                // A component index takes one byte when there are fewer than 257 components,
                // otherwise two.
                if (marker == 0xFF5D) c = comps.size() < 257 ? seg.u8() : seg.u16();
                const uint32_t s = seg.u8();
                const int style = int(s & 0x1F), guard = int(s >> 5);
                std::vector<int> exponents;
                while (seg.p < seg.end) exponents.push_back(style == 0 ? int(seg.u8() >> 3) : int(seg.u16() >> 11));
                if (exponents.empty()) throw parse_failure("no quantisation exponents");
                if (marker == 0xFF5C) {
                    default_exponents = exponents;
                    default_guard = guard;
                } else if (c < comps.size()) {
                    comps[c].exponents = exponents;
                    comps[c].guard = guard;
                }
            } else if (marker == 0xFF5E) {
                const size_t c = comps.size() < 257 ? seg.u8() : seg.u16();
                if (seg.u8() != 0) throw parse_failure("unknown ROI style");
                if (c < comps.size()) comps[c].roi = int(seg.u8());
            }
        }
        // SIZ, COD and QCD must all have been seen before the first SOT.
        if (comps.empty() || levels < 0 || default_exponents.empty()) throw parse_failure("header incomplete");
        out.width = x1 - x0;
        out.height = y1 - y0;
        out.num_components = int(comps.size());
        out.block_width = 1 << xcb;
        out.block_height = 1 << ycb;
        out.guard_bits = default_guard;
        for (component_info& c : comps) {
            if (c.exponents.empty()) c.exponents = default_exponents;
            if (c.guard < 0) c.guard = default_guard;
            out.precision.push_back(c.precision);
            out.is_signed.push_back(c.is_signed);
        }

        // One precinct per resolution (the default precinct size covers it);
        // resolution 0 holds LL, the others HL, LH and HH of their level.
        struct band {
            int cols = 0, rows = 0;
            size_t first = 0;
            std::unique_ptr<tag_tree> inclusion, zero_planes;
        };
        // bands[(resolution * components + component) * 3 + band index]
        std::vector<band> bands(size_t(levels + 1) * comps.size() * 3);
        for (int res = 0; res <= levels; ++res)
            for (size_t ci = 0; ci < comps.size(); ++ci) {
                const component_info& c = comps[ci];
                // Component extent is the canvas extent divided by the sub-sampling, rounded up:
                // x0 0, x1 9 and dx 2 give columns 0 to 5.
                const int64_t cx0 = ceil_div(x0, c.dx), cx1 = ceil_div(x1, c.dx);
                const int64_t cy0 = ceil_div(y0, c.dy), cy1 = ceil_div(y1, c.dy);
                // Resolution 0 is LL at the deepest level; resolution r holds level levels - r +
                // 1, so with 3 levels resolution 1 is level 3 and resolution 3 is level 1.
                const int level = res == 0 ? levels : levels - res + 1;
                // o is 0 for LL only; 1 to 3 are HL (xo 1), LH (yo 1) and HH (both).
                for (int o = res == 0 ? 0 : 1; o <= (res == 0 ? 0 : 3); ++o) {
                    const int xo = o & 1, yo = o >> 1;
                    const int64_t half = level > 0 ? (int64_t(1) << (level - 1)) : 0;
                    const int64_t scale = int64_t(1) << level;
                    // Band extent is ceil((c - 2^(level-1) * offset) / 2^level): cx1 9, level 1,
                    // xo 1 gives ceil(8 / 2) = 4.
                    const int64_t bx0 = ceil_div(cx0 - half * xo, scale), bx1 = ceil_div(cx1 - half * xo, scale);
                    const int64_t by0 = ceil_div(cy0 - half * yo, scale), by1 = ceil_div(cy1 - half * yo, scale);
                    band& b = bands[(size_t(res) * comps.size() + ci) * 3 + size_t(res == 0 ? 0 : o - 1)];
                    b.first = out.blocks.size();
                    // An empty band gets no blocks and no tag trees, but b.first is already set,
                    // and the null inclusion tree later makes the packet loop skip it.
                    if (bx1 <= bx0 || by1 <= by0) continue;
                    // Code-blocks sit on a grid anchored at band coordinate 0, so the first and
                    // last blocks are clipped to the band.
                    const int64_t i0 = bx0 >> xcb, j0 = by0 >> ycb;
                    b.cols = int(ceil_div(bx1, int64_t(1) << xcb) - i0);
                    b.rows = int(ceil_div(by1, int64_t(1) << ycb) - j0);
                    // Exponent 0 is LL, then three per resolution in HL, LH, HH order; a shorter
                    // list reuses its last exponent.
                    const int exponent_index = res == 0 ? 0 : 1 + 3 * (res - 1) + (o - 1);
                    const int exponent = c.exponents[std::min<size_t>(size_t(exponent_index), c.exponents.size() - 1)];
                    for (int j = 0; j < b.rows; ++j)
                        for (int i = 0; i < b.cols; ++i) {
                            vnu_test_block blk;
                            blk.component = int(ci);
                            blk.resolution = res;
                            blk.orientation = o;
                            const int64_t gx = (i0 + i) << xcb, gy = (j0 + j) << ycb;
                            blk.x0 = int(std::max(gx, bx0));
                            blk.y0 = int(std::max(gy, by0));
                            blk.width = int(std::min(gx + (int64_t(1) << xcb), bx1) - blk.x0);
                            blk.height = int(std::min(gy + (int64_t(1) << ycb), by1) - blk.y0);
                            // k_max is guard + exponent - 1; the ROI shift is added later in
                            // vnu_fill_test_block.
                            blk.k_max = c.guard + exponent - 1;
                            blk.roi_shift = c.roi;
                            out.blocks.push_back(std::move(blk));
                        }
                    b.inclusion = std::make_unique<tag_tree>(b.cols, b.rows);
                    b.zero_planes = std::make_unique<tag_tree>(b.cols, b.rows);
                }
            }

        // Tile-parts of the single tile, their data back to back.
        std::vector<uint8_t> data;
        // Steps back over the SOT marker the header loop consumed, so the tile-part loop reads it
        // again.
        r.p -= 2;
        for (;;) {
            const uint8_t* sot = r.p;
            const uint32_t marker = r.u16();
            if (marker == 0xFFD9) break;
            if (marker != 0xFF90) throw parse_failure("expected SOT");
            r.u16();
            // Lsot is skipped; Isot must be 0.
            if (r.u16() != 0) throw parse_failure("tile other than 0");
            const uint32_t psot = r.u32();
            // TPsot and TNsot are skipped.
            r.u8();
            r.u8();
            // Tile-part header segments are skipped up to SOD.
            for (;;) {
                const uint32_t m = r.u16();
                if (m == 0xFF93) break;
                const uint32_t length = r.u16();
                if (length < 2 || r.end - r.p < int64_t(length) - 2) throw parse_failure("bad marker length");
                r.p += length - 2;
            }
            // Psot counts from the SOT marker; 0 means the tile-part runs to the end of the data.
            const uint8_t* end = psot ? sot + psot : r.end;
            if (end > r.end || end < r.p) throw parse_failure("bad Psot");
            // With Psot 0 a trailing EOC is kept out of the packet data.
            if (!psot && end - r.p >= 2 && end[-2] == 0xFF && end[-1] == 0xD9) end -= 2;
            data.insert(data.end(), r.p, end);
            r.p = end;
            if (r.p >= r.end) break;
        }

        // Packets, layer by layer, component by component.
        const uint8_t* p = data.data();
        const uint8_t* const data_end = data.data() + data.size();
        // Lblock starts at 3 for every block; passes_so_far counts the passes each block has seen.
        std::vector<int> lblock(out.blocks.size(), 3), passes_so_far(out.blocks.size(), 0);
        // LRCP order with one precinct per resolution: layer, then resolution, then component.
        for (int layer = 0; layer < out.layers; ++layer)
            for (int res = 0; res <= levels; ++res)
            for (size_t ci = 0; ci < comps.size(); ++ci) {
                // Once the data run out, each remaining packet is skipped.
                if (p >= data_end) break;
                // A 6-byte SOP segment is skipped when Scod bit 2 is set and one is present.
                if ((scod & 2) && data_end - p >= 6 && p[0] == 0xFF && p[1] == 0x91) p += 6;
                header_bits in{p, data_end};
                struct contribution {
                    size_t block;
                    std::vector<std::pair<int, int32_t>> pieces;  // passes, length
                };
                std::vector<contribution> included;
                // A first bit of 0 marks an empty packet: no block contributes and only the header
                // bytes are consumed.
                if (in.bit())
                    for (size_t bi3 = 0; bi3 < 3; ++bi3) {
                    band& b = bands[(size_t(res) * comps.size() + ci) * 3 + bi3];
                    if (!b.inclusion) continue;
                    for (int j = 0; j < b.rows; ++j)
                        for (int i = 0; i < b.cols; ++i) {
                            const size_t bi = b.first + size_t(j) * size_t(b.cols) + size_t(i);
                            vnu_test_block& blk = out.blocks[bi];
                            bool in_packet;
                            // A block already included needs one bit; a new one is included when
                            // its inclusion value, decoded up to layer + 1, is at most the layer.
                            if (blk.included) {
                                in_packet = in.bit() != 0;
                            } else {
                                int value = 0;
                                in_packet = b.inclusion->decode(in, i, j, layer + 1, value) && value <= layer;
                                if (in_packet) {
                                    int zero = 0;
                                    // The threshold rises one at a time until the zero bit-plane
                                    // count is known; more than 80 is rejected.
                                    for (int t = 1; !b.zero_planes->decode(in, i, j, t, zero); ++t) {
                                        if (t > 80) throw parse_failure("zero bit-planes too large");
                                    }
                                    blk.missing_msbs = zero;
                                    blk.included = true;
                                }
                            }
                            if (!in_packet) continue;
                            // Pass counts: 0 gives 1, 10 gives 2, 11 plus 2 bits gives 3 to 5, all
                            // ones then 5 bits gives 6 to 36, and five ones then 7 more bits give
                            // 37 to 164.
                            int n = 1;
                            if (in.bit()) {
                                n = 2;
                                if (in.bit()) {
                                    n = 3 + int(in.bits(2));
                                    if (n == 6) {
                                        n = 6 + int(in.bits(5));
                                        if (n == 37) n = 37 + int(in.bits(7));
                                    }
                                }
                            }
                            while (in.bit()) ++lblock[bi];
                            contribution cb{bi, {}};
                            int g = passes_so_far[bi];
                            int left = n;
                            // Passes are split into segments: one pass each in restart mode; in
                            // bypass mode up to pass 10 first, then 2 and 1 alternately. Example:
                            // g 0 and n 12 give 10, then 2.
                            while (left > 0) {
                                int h = left;
                                if (out.modes & VNU_CMODE_RESTART)
                                    h = 1;
                                else if (out.modes & VNU_CMODE_BYPASS)
                                    h = g < 10 ? 10 - g : ((g - 10) % 3 == 0 ? 2 : 1);
                                h = std::min(h, left);
                                int log2h = 0;
                                while ((2 << log2h) <= h) ++log2h;
                                // A length takes Lblock + floor(log2 h) bits: Lblock 3 with h 2
                                // gives 4 bits.
                                const int32_t length = int32_t(in.bits(lblock[bi] + log2h));
                                cb.pieces.push_back({h, length});
                                g += h;
                                left -= h;
                            }
                            passes_so_far[bi] = g;
                            included.push_back(std::move(cb));
                        }
                    }
                // The header ends on a byte boundary before the bodies begin.
                in.finish();
                p = in.p;
                if (scod & 4) {
                    // When Scod bit 4 is set, EPH must follow each header.
                    if (data_end - p < 2 || p[0] != 0xFF || p[1] != 0x92) throw parse_failure("no EPH");
                    p += 2;
                }
                // Bodies follow in header order; each piece records layer, first pass, pass count,
                // length and its offset in blk.bytes.
                for (contribution& c : included) {
                    vnu_test_block& blk = out.blocks[c.block];
                    int first = blk.total_passes();
                    for (auto& [h, length] : c.pieces) {
                        if (data_end - p < length) throw parse_failure("packet body past the data");
                        blk.pieces.push_back({layer, first, h, length, blk.bytes.size()});
                        blk.bytes.insert(blk.bytes.end(), p, p + length);
                        p += length;
                        first += h;
                    }
                }
            }
        return true;
    } catch (const parse_failure& f) {
        error = f.what();
        return false;
    }
}

// Copies the pieces of layers below `layers` into the code-block; all layers when `layers` is
// negative.
void vnu_fill_test_block(const vnu_test_stream& stream, const vnu_test_block& block,
                         vnu_code_block& cb, int layers) {
    cb.size = {block.height, block.width};
    cb.region = vnu_rect(0, 0, block.height, block.width);
    cb.modes = stream.modes;
    cb.orientation = block.orientation;
    cb.resilient = true;
    // The ROI shift raises the bit-plane count the block is decoded with.
    cb.k_max_prime = block.k_max + block.roi_shift;
    cb.missing_msbs = block.missing_msbs;
    int passes = 0;
    size_t bytes = 0;
    // Pieces are stored in layer order, so the last matching piece gives the total pass and byte
    // counts.
    for (const vnu_test_block::piece& p : block.pieces)
        if (layers < 0 || p.layer < layers) {
            passes = p.first_pass + p.passes;
            bytes = p.offset + size_t(p.length);
        }
    // At least one pass is reserved even when no piece is included.
    cb.reserve_passes(std::max(passes, 1), false);
    cb.reserve_bytes(int32_t(bytes));
    // Lengths start at zero; each piece's whole length is charged to its first pass.
    std::fill(cb.pass_lengths, cb.pass_lengths + passes, 0);
    for (const vnu_test_block::piece& p : block.pieces)
        if (layers < 0 || p.layer < layers) {
            cb.pass_lengths[p.first_pass] = p.length;
            // The last pass of each piece is marked with ~layer: layer 0 gives -1, layer 2 gives
            // -3.
            cb.pass_slopes[p.first_pass + p.passes - 1] = int16_t(~p.layer);
        }
    // Only the included prefix of the block's bytes is copied.
    if (bytes) std::memcpy(cb.byte_buffer, block.bytes.data(), bytes);
    cb.num_bytes = uint32_t(bytes);
    cb.num_passes = passes;
}
