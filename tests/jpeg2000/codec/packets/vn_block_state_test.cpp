// Packet-header bits, tag trees and code-block contributions: hand-built
// headers and bodies read through the block state and handed out again.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "jpeg2000/codec/packets/vn_block_state.h"
#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/packets/vn_header_in.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "support/jpeg2000/vnu_test_source.h"

namespace {

// Writes header bits with the 0xFF stuffing rule.
struct bit_writer {
    std::vector<uint8_t> bytes;
    // cur collects bits most significant first, and nbits counts how many are held for the byte
    // being built.
    int cur = 0, nbits = 0;
    bool after_ff = false;
    void bit(int b) {
        cur = (cur << 1) | (b & 1);
        // After a 0xFF byte only seven bits fill the next byte, so its top bit stays zero as the
        // stuffing rule needs.
        if (++nbits == (after_ff ? 7 : 8))
            flush();
    }
    void bits(uint32_t v, int n) {
        // Bits go out high to low; positions 32 and above emit zero, which lets a length field
        // wider than 32 bits (262 in the Lblock rows) be written as leading zeros.
        for (int i = n - 1; i >= 0; --i)
            bit(i < 32 ? int((v >> i) & 1) : 0);
    }
    void flush() {
        bytes.push_back(uint8_t(cur));
        // Remembered so the following byte takes seven bits, and so finish knows whether a
        // trailing zero byte is owed.
        after_ff = cur == 0xFF;
        cur = nbits = 0;
    }
    std::vector<uint8_t> finish() {
        if (nbits) {
            // Left-aligns the partial byte: three held bits after an ordinary byte shift up by
            // five, padding with zero bits.
            cur <<= (after_ff ? 7 : 8) - nbits;
            flush();
        }
        // A header ending on 0xFF gets a 0x00 byte; the reader's finish expects it and throws
        // without it.
        if (after_ff)
            bytes.push_back(0);
        return bytes;
    }
    // Table B.4.
    void passes(int n) {
        // Codes for 1, 2, 3 to 5, 6 to 36 and 37 to 164 passes; 164 is the most the 7-bit
        // extension reaches (0x1FF then 127).
        if (n == 1) bit(0);
        else if (n == 2) bits(2, 2);
        else if (n <= 5) { bits(3, 2); bits(uint32_t(n - 3), 2); }
        else if (n <= 36) { bits(0xF, 4); bits(uint32_t(n - 6), 5); }
        else { bits(0x1FF, 9); bits(uint32_t(n - 37), 7); }
    }
};

// A tag-tree encoder of the standard's kind, independent of the decoder.
struct tree_encoder {
    // value is the leaf or minimum, low is how far this node's bits have been sent across calls,
    // and known marks that its terminating 1 was already emitted.
    struct node { int value = 0, low = 0; bool known = false; int parent = -1; };
    std::vector<node> nodes;
    // Leaves come first in raster order, then each coarser level; a 2x3 grid adds a 1x2 level and
    // a root, giving 9 nodes.
    tree_encoder(int rows, int cols, const std::vector<int>& leaves) {
        int r = rows, c = cols, base = 0;
        nodes.resize(size_t(r * c));
        for (int i = 0; i < r * c; ++i) nodes[size_t(i)].value = leaves[size_t(i)];
        while (r > 1 || c > 1) {
            const int pr = (r + 1) / 2, pc = (c + 1) / 2, pbase = base + r * c;
            nodes.resize(size_t(pbase + pr * pc));
            // Parents start high so the minimum pass lowers them; children always sit at smaller
            // indices than their parents, so one forward pass settles every level.
            for (int i = 0; i < pr * pc; ++i) nodes[size_t(pbase + i)].value = 1 << 30;
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < c; ++j) {
                    node& n = nodes[size_t(base + i * c + j)];
                    n.parent = pbase + (i / 2) * pc + j / 2;
                }
            base = pbase;
            r = pr;
            c = pc;
        }
        // Parents hold the minimum of their children (levels in order).
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].parent >= 0)
                nodes[size_t(nodes[i].parent)].value =
                    std::min(nodes[size_t(nodes[i].parent)].value, nodes[i].value);
    }
    // Walks root to leaf, carrying low downward; each node sends zeros until its value or the
    // threshold is reached, and one 1 when the value is reached. A leaf of value 2 sends 0 at
    // threshold 1, then 0 and 1 at threshold 3.
    void encode(int leaf, int threshold, bit_writer& w) {
        std::vector<int> path;
        for (int n = leaf; n >= 0; n = nodes[size_t(n)].parent) path.push_back(n);
        int low = 0;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            node& n = nodes[size_t(*it)];
            if (low > n.low) n.low = low; else low = n.low;
            while (low < threshold) {
                if (low >= n.value) {
                    if (!n.known) { w.bit(1); n.known = true; }
                    break;
                }
                w.bit(0);
                ++low;
            }
            n.low = low;
        }
    }
};

// Members are built in declaration order: input takes the source and hin takes input, so
// reordering them would hand over unbuilt objects.
struct reader {
    vn_buffer_server server;
    vnu_test_source source;
    vn_compressed_input input;
    vn_header_in hin;
    reader(const std::vector<uint8_t>& bytes, bool in_memory)
        : source(bytes, VNU_SOURCE_CAP_SEQUENTIAL | (in_memory ? VNU_SOURCE_CAP_IN_MEMORY : 0u)),
          input(&source), hin(&input) {}
};

TEST(HeaderBits, StuffingAndEnd) {
    struct row { std::vector<uint8_t> bytes; int bits; uint32_t value; int left_after_finish; };
    // In the first row, 0xFF gives eight bits and 0x7F, its stuffed zero skipped, gives seven
    // more, 0x7FFF; finish then leaves only 0xAB.
    const row rows[] = {
        {{0xFF, 0x7F, 0xAB}, 15, 0x7FFF, 1},   // 8 bits, then 7 of the stuffed byte
        {{0xFF, 0x00, 0xAB}, 8, 0xFF, 1},      // ends on 0xFF: finish takes 0x00
        {{0x12, 0xFF, 0x00, 0xAB}, 16, 0x12FF, 1},
        {{0x80, 0xAB}, 1, 1, 1},
    };
    for (const row& r : rows) {
        reader rd(r.bytes, false);
        EXPECT_EQ(rd.hin.get_bits(r.bits), r.value);
        rd.hin.finish();
        uint8_t b = 0;
        int left = 0;
        while (rd.input.get(b)) ++left;
        EXPECT_EQ(left, r.left_after_finish) << r.bits;
    }
    // A lone 0xFF has no stuffed byte after it, so both a further bit and finish run out of input.
    reader rd({0xFF}, false);
    EXPECT_EQ(rd.hin.get_bits(8), 0xFFu);
    EXPECT_THROW(rd.hin.get_bit(), vn_header_exhausted);
    reader rd2({0xFF}, false);
    rd2.hin.get_bits(8);
    EXPECT_THROW(rd2.hin.finish(), vn_header_exhausted);
}

TEST(TagTree, ShapeAndDecodingMatchAnEncoder) {
    struct shape { int rows, cols; int64_t nodes; };
    // Node counts follow the level sizes: 7x2 is 14 + 4 + 2 + 1 = 21, and 1x5 is 5 + 3 + 2 + 1 =
    // 11.
    for (const shape s : {shape{1, 1, 1}, shape{2, 3, 9}, shape{3, 3, 14}, shape{1, 5, 11}, shape{7, 2, 21}}) {
        EXPECT_EQ(vn_tag_tree_nodes(s.rows, s.cols), s.nodes);
        std::vector<vn_block_state> nodes(size_t(s.nodes));
        vn_block_state* leaf = vn_build_tag_tree(s.rows, s.cols, nodes.data());
        // The leaves head the array, so the returned leaf is its first element.
        ASSERT_EQ(leaf, nodes.data());
        if (s.nodes == 1) EXPECT_EQ(leaf->parent, nullptr);  // the root is the leaf
        std::vector<vn_block_state*> parents;
        for (auto& n : nodes) parents.push_back(n.parent);

        std::mt19937 rng(uint32_t(s.rows * 31 + s.cols));
        std::vector<int> values(size_t(s.rows * s.cols));
        // Values below 6 guarantee that every leaf is reached by threshold 6, so decoded ends with
        // no -1 left.
        for (int& v : values) v = int(rng() % 6);
        tree_encoder enc(s.rows, s.cols, values);
        bit_writer w;
        // Thresholds rising as layers do, leaves in raster order.
        for (int t = 1; t <= 6; ++t)
            for (int i = 0; i < s.rows * s.cols; ++i) enc.encode(i, t, w);
        reader rd(w.finish(), false);
        std::vector<int> decoded(values.size(), -1);
        // The decoder is driven in the same threshold and raster order as the encoder; each leaf's
        // value is taken only the first time it reports inclusion.
        for (int t = 1; t <= 6; ++t)
            for (int i = 0; i < s.rows * s.cols; ++i)
                if (vn_decode_inclusion(&nodes[size_t(i)], t, rd.hin) && decoded[size_t(i)] < 0)
                    decoded[size_t(i)] = nodes[size_t(i)].incl_value;
        EXPECT_EQ(decoded, values) << s.rows << "x" << s.cols;
        // Decoding must not rewire the tree; parents were recorded before any bits were read.
        for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].parent, parents[i]);
    }
}

TEST(TagTree, LinksSurviveRunningOutOfBits) {
    std::vector<vn_block_state> nodes(size_t(vn_tag_tree_nodes(4, 4)));
    vn_build_tag_tree(4, 4, nodes.data());
    std::vector<vn_block_state*> parents;
    for (auto& n : nodes) parents.push_back(n.parent);
    reader rd({0x00}, false);  // eight zero bits, then nothing
    // Threshold 40 on a 4x4 tree needs more zero bits than the eight given, so the read runs out
    // partway down the path.
    EXPECT_THROW(vn_decode_inclusion(&nodes[15], 40, rd.hin), vn_header_exhausted);
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].parent, parents[i]);
}

// One code-block's header: inclusion (1x1 tree), missing MSBs, passes,
// Lblock increments and segment lengths of `bits` bits each.
struct block_header {
    // lblock_ups adds to the starting Lblock of 3, and each length's bit count is chosen by the
    // caller to match Lblock plus the log2 of that segment's passes.
    bool first = true;
    int include_layer = 0;  // first inclusion, for the first header
    int msbs = 0;
    int passes = 1;
    int lblock_ups = 0;
    std::vector<std::pair<uint32_t, int>> lengths;  // value, bits
    void write(bit_writer& w, int layer) const {
        if (first) {
            // A 1x1 inclusion tree at layer `layer` sends one zero per layer still before
            // include_layer, then 1; the missing-MSB tree sends msbs zeros, then 1.
            for (int l = layer; l < include_layer; ++l) w.bit(0);
            w.bit(1);
            for (int i = 0; i < msbs; ++i) w.bit(0);
            w.bit(1);
        } else {
            w.bit(1);
        }
        w.passes(passes);
        for (int i = 0; i < lblock_ups; ++i) w.bit(1);
        w.bit(0);
        for (auto [v, n] : lengths) w.bits(v, n);
    }
};

// The step of 7 makes neighbouring bytes differ, so a body handed out in the wrong order fails the
// memcmp.
std::vector<uint8_t> bytes_of(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

TEST(BlockHeader, FaultsAndLimits) {
    struct row {
        const char* name;
        block_header h;
        int code;  // 0: reads; else the thrown fault
        uint32_t bytes;
    };
    // Bit counts follow 3 + ups + floor(log2 passes): 164 passes give 3 + 7 = 10 bits, and 12 ups
    // on one pass give 15 bits, so 32767 fits and 32768 needs 16 bits and is refused. Lblock 3 +
    // 252 = 255 reads, 3 + 253 = 256 does not.
    const row rows[] = {
        {"164 passes use the 7-bit extension", {true, 0, 2, 164, 0, {{300, 3 + 7}}}, 0, 300},
        {"segment of 32767", {true, 0, 0, 1, 12, {{32767, 15}}}, 0, 32767},
        {"segment of 32768", {true, 0, 0, 1, 13, {{32768, 16}}}, VN_FAULT_TOO_LARGE, 0},
        {"Lblock 255 with 7 more bits, small value", {true, 0, 0, 164, 252, {{5, 262}}}, 0, 5},
        {"Lblock 255 with 7 more bits, huge value", {true, 0, 0, 164, 252, {{0xFFFFFFFF, 262}}},
         VN_FAULT_TOO_LARGE, 0},
        {"Lblock past 255", {true, 0, 0, 1, 253, {}}, VN_FAULT_TOO_LARGE, 0},
        {"74 missing MSBs", {true, 0, 74, 1, 0, {{5, 3}}}, 0, 5},
        {"75 missing MSBs", {true, 0, 75, 1, 0, {{5, 3}}}, VN_FAULT_MISSING_MSBS, 0},
    };
    for (const row& r : rows) {
        bit_writer w;
        r.h.write(w, 0);
        reader rd(w.finish(), false);
        vn_block_state b[1];
        vn_build_tag_tree(1, 1, b);
        // A faulting row must throw that code and nothing else; a reading row must not throw and
        // must report its bytes, MSBs and passes.
        if (r.code) {
            try {
                b->read_header(rd.hin, rd.server, 0);
                ADD_FAILURE() << r.name;
            } catch (const vn_packet_fault& f) {
                EXPECT_EQ(f.code, r.code) << r.name;
            } catch (...) {
                ADD_FAILURE() << r.name;
            }
        } else {
            uint32_t got = 0;
            try {
                got = b->read_header(rd.hin, rd.server, 0);
            } catch (const vn_packet_fault& f) {
                ADD_FAILURE() << r.name << " fault " << f.code;
            } catch (const vn_header_exhausted&) {
                ADD_FAILURE() << r.name << " exhausted";
            }
            EXPECT_EQ(got, r.bytes) << r.name;
            EXPECT_EQ(b->msb_value, r.h.msbs) << r.name;
            EXPECT_EQ(b->passes_total, r.h.passes) << r.name;
        }
        b->release_buffers(rd.server);
    }
}

TEST(BlockHeader, InclusionAcrossLayers) {
    // Included first in layer 2, the layer-1 packet being empty (its header
    // bits never read): reads. The same tree value read at layer 2 when the
    // tree says 1 contradicts the layer.
    for (int value : {2, 1}) {
        // Value 2 sends 0 at layer 0 and 0, 1 at layer 2; value 1 sends 0 and then 1, which at
        // layer 2 says the block belonged in layer 1.
        std::vector<int> leaves{value};
        tree_encoder enc(1, 1, leaves);
        bit_writer w;
        enc.encode(0, 1, w);  // layer 0: not yet
        enc.encode(0, 3, w);  // layer 2
        if (value == 2) {
            w.bit(1);  // MSB tree: 0
            w.passes(1);
            w.bit(0);
            w.bits(4, 3);
        }
        reader rd(w.finish(), false);
        vn_block_state b[1];
        vn_build_tag_tree(1, 1, b);
        // At layer 0 the block is not yet included, so no bytes are claimed.
        EXPECT_EQ(b->read_header(rd.hin, rd.server, 0), 0u);
        if (value == 2) {
            EXPECT_EQ(b->read_header(rd.hin, rd.server, 2), 4u);
        } else {
            try {
                b->read_header(rd.hin, rd.server, 2);
                ADD_FAILURE();
            } catch (const vn_packet_fault& f) {
                EXPECT_EQ(f.code, VN_FAULT_INCLUSION);
            }
        }
        b->release_buffers(rd.server);
    }
}

// A block fed packet by packet: each layer's header, then its body, from
// one stream; then retrieved.
struct contribution {
    int passes;
    std::vector<uint32_t> segment_lengths;  // as the modes split the passes
    int lblock_ups = 0;
};

struct fed_block {
    vn_block_state b[1];
    std::vector<uint8_t> all_bytes;  // bodies in order
    std::unique_ptr<reader> rd;

    // Each layer gets its own finished header followed by its body, as packets do; the body
    // lengths are also appended to all_bytes for the later comparison.
    void feed(const std::vector<contribution>& cs, uint8_t modes, bool in_memory, uint32_t cut = 0) {
        bit_writer w;  // headers and bodies interleave: build the stream piecewise
        std::vector<uint8_t> stream;
        std::vector<std::pair<size_t, size_t>> bodies;
        int lblock = 3;
        int g = 0;
        for (size_t i = 0; i < cs.size(); ++i) {
            bit_writer h;
            block_header bh;
            bh.first = i == 0;
            bh.passes = cs[i].passes;
            bh.lblock_ups = cs[i].lblock_ups;
            lblock += cs[i].lblock_ups;
            int left = cs[i].passes;
            for (uint32_t len : cs[i].segment_lengths) {
                // Passes per segment: one under RESTART; under BYPASS, 10 first and then
                // alternately 2 and 1, as g counts passes already placed; otherwise all of this
                // layer's passes. In the BYPASS row, layer 1 starts at g = 12 and splits 5 passes
                // as 1, 2, 1, then 2 cut to the 1 left.
                int hseg = (modes & 4) ? 1 : (modes & 1) ? (g < 10 ? 10 - g : ((g - 10) % 3 == 0 ? 2 : 1)) : left;
                hseg = std::min(hseg, left);
                int nb = lblock;
                // Adds floor(log2 hseg): 10 passes with Lblock 3 give 6 bits.
                for (int v = hseg; v > 1; v >>= 1) ++nb;
                EXPECT_LT(len, 1u << nb) << "fixture length does not fit its bits";
                bh.lengths.push_back({len, nb});
                g += hseg;
                left -= hseg;
            }
            bh.write(h, int(i));
            auto hb = h.finish();
            stream.insert(stream.end(), hb.begin(), hb.end());
            uint32_t total = 0;
            for (uint32_t len : cs[i].segment_lengths) total += len;
            auto body = bytes_of(total, uint8_t(i * 13 + 1));
            all_bytes.insert(all_bytes.end(), body.begin(), body.end());
            stream.insert(stream.end(), body.begin(), body.end());
        }
        // Drops the tail of the last body, leaving a segment that is only partly present.
        if (cut) stream.resize(stream.size() - cut);
        rd = std::make_unique<reader>(stream, in_memory);
        vn_build_tag_tree(1, 1, b);
        b->modes = modes;
        for (size_t i = 0; i < cs.size(); ++i) {
            try {
                // A header that runs out of bits ends the feeding; body reading follows each
                // header only after finish has consumed its padding.
                b->read_header(rd->hin, rd->server, int(i));
                rd->hin.finish();
            } catch (const vn_header_exhausted&) {
                break;
            }
            b->read_body(rd->input, rd->server, rd->input.is_in_place());
        }
    }
    // Buffers come from the reader's server, so they are released here while rd is still alive.
    ~fed_block() {
        if (rd) b->release_buffers(rd->server);
    }
};

TEST(BlockContributions, SegmentsSlopesAndBytes) {
    struct row {
        const char* name;
        uint8_t modes;
        std::vector<contribution> cs;
        int layers;
        int max_passes;
        std::vector<int32_t> lengths;  // expected per pass
        std::vector<int16_t> slopes;
    };
    // Each layer's first pass carries its segment's length, and later passes of that segment carry
    // 0; the last pass of layer L carries ~L as its slope (~0 is -1, ~1 is -2).
    const row rows[] = {
        {"one segment per layer", 0, {{3, {20}, 1}, {2, {7}}}, 99, 999,
         {20, 0, 0, 7, 0}, {0, 0, ~0, 0, ~1}},
        {"layer limit keeps kept layers", 0, {{3, {20}, 1}, {2, {7}}}, 1, 999, {20, 0, 0}, {0, 0, ~0}},
        {"pass cap", 0, {{3, {20}, 1}, {2, {7}}}, 99, 4, {20, 0, 0, 7}, {0, 0, ~0, 0}},
        {"BYPASS: 10, then 2, 1, 2, 1", 1, {{12, {30, 4}}, {5, {2, 5, 3, 1}}}, 99, 999,
         {30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 5, 0, 3, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ~0, 0, 0, 0, 0, ~1}},
        {"RESTART: one pass each", 4, {{3, {1, 2, 3}}}, 99, 999, {1, 2, 3}, {0, 0, ~0}},
    };
    for (bool in_memory : {false, true})
        for (const row& r : rows) {
            fed_block fb;
            fb.feed(r.cs, r.modes, in_memory);
            vnu_code_block cb;
            fb.b->retrieve(cb, r.layers, r.max_passes, in_memory);
            ASSERT_EQ(cb.num_passes, int(r.lengths.size())) << r.name;
            uint32_t bytes = 0;
            for (int i = 0; i < cb.num_passes; ++i) {
                EXPECT_EQ(cb.pass_lengths[i], r.lengths[size_t(i)]) << r.name << " pass " << i;
                EXPECT_EQ(cb.pass_slopes[i], r.slopes[size_t(i)]) << r.name << " pass " << i;
                bytes += uint32_t(cb.pass_lengths[i]);
            }
            ASSERT_EQ(cb.num_bytes, bytes) << r.name;
            EXPECT_EQ(0, std::memcmp(cb.byte_buffer, fb.all_bytes.data(), bytes)) << r.name;
        }
}

TEST(BlockContributions, WideTotals) {
    // Three layers of 30000 bytes: 90000 held, all handed out. Passes over
    // 255: all counted, and the decoder's cap applies.
    for (bool in_memory : {false, true}) {
        fed_block fb;
        // Twelve increments give 15-bit lengths, so each layer carries 30000 bytes, 90000 in all.
        fb.feed({{1, {30000}, 12}, {1, {30000}}, {1, {30000}}}, 0, in_memory);
        EXPECT_EQ(fb.b->stored_bytes, 90000u);
        vnu_code_block cb;
        fb.b->retrieve(cb, 99, 999, in_memory);
        EXPECT_EQ(cb.num_passes, 3);
        EXPECT_EQ(cb.num_bytes, 90000u);
        EXPECT_EQ(0, std::memcmp(cb.byte_buffer, fb.all_bytes.data(), 90000));

        fed_block many;
        // 164 + 100 + 36 = 300 passes; a cap of 58 passes cuts the count to 58.
        many.feed({{164, {40}}, {100, {40}}, {36, {40}}}, 0, in_memory);
        EXPECT_EQ(many.b->passes_total, 300);
        many.b->retrieve(cb, 99, 999, in_memory);
        EXPECT_EQ(cb.num_passes, 300);
        many.b->retrieve(cb, 99, 3 * 20 - 2, in_memory);
        EXPECT_EQ(cb.num_passes, 58);
    }
}

TEST(BlockContributions, CutBodyKeepsWholePassesOnly) {
    // RESTART segments of 5 bytes; the body loses its last 7 bytes: the
    // segments wholly present survive.
    for (bool in_memory : {false, true}) {
        fed_block fb;
        // Four RESTART segments make 20 bytes; cutting 7 leaves 13 stored, of which only the two
        // whole segments, 10 bytes, are handed out.
        fb.feed({{4, {5, 5, 5, 5}}}, 4, in_memory, 7);
        vnu_code_block cb;
        fb.b->retrieve(cb, 99, 999, in_memory);
        EXPECT_EQ(cb.num_passes, 2);
        EXPECT_EQ(cb.num_bytes, 10u);
        EXPECT_EQ(fb.b->stored_bytes, 13u);
    }
}

TEST(BlockContributions, PacketTotalPast65535IsRefused) {
    bit_writer w;
    // Each segment fits in 15 bits, but 32767 + 32767 + 2 = 65536 bytes in one packet is over the
    // 65535 the reader accepts.
    block_header h{true, 0, 0, 3, 12, {{32767, 15}, {32767, 15}, {2, 15}}};
    h.write(w, 0);
    reader rd(w.finish(), false);
    vn_block_state b[1];
    vn_build_tag_tree(1, 1, b);
    b->modes = 4;
    try {
        b->read_header(rd.hin, rd.server, 0);
        ADD_FAILURE();
    } catch (const vn_packet_fault& f) {
        EXPECT_EQ(f.code, VN_FAULT_TOO_LARGE);
    }
    b->release_buffers(rd.server);
}

}  // namespace
