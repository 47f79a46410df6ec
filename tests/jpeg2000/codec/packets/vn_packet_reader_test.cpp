// Packet reading over whole single-tile code-streams written by the peer
// encoders: a small test-side tile (geometry from the standard's formulas)
// drives the sequencer and the packet reader through every packet; the
// packets must end exactly where the tile-part does, and every code-block
// must equal the throwaway parser's where that parser applies, or carry the
// pass count a lossless single-layer block must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "jpeg2000/codec/packets/vn_block_state.h"
#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/packets/vn_packet_reader.h"
#include "jpeg2000/codec/packets/vn_packet_sequencer.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_messages.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_packets.h"
#include "support/jpeg2000/vnu_test_progression.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_tools.h"

namespace {

namespace fs = std::filesystem;

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Reads n bytes starting at p as one big-endian number, so the two bytes FF 90 read with n = 2
// give 0xFF90; marker codes, lengths and 32-bit fields of the header are all read this way.
uint32_t be(const std::vector<uint8_t>& b, size_t p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[p + size_t(i)];
    return v;
}

// What the test tile needs of a single-tile, single-tile-part stream.
struct header {
    vnu_model_tile tile;
    // xcb and ycb are log2 of the code-block width and height: the COD field plus 2, so a stored 4
    // gives 6, which is 64 samples. The defaults stand when no COD segment is met.
    int xcb = 6, ycb = 6, modes = 0, guard = 2;
    bool sop = false, eph = false;
    std::vector<int> exponents;  // LL, then HL LH HH per level
    // body_start is the first byte after the SOD marker, and body_end is where the tile-part ends
    // according to Psot; read_all starts reading at one and must stop at the other.
    size_t body_start = 0, body_end = 0;
};

// Walks the main-header marker segments. Each length counts itself but not the marker, hence the
// step of 2 + len. The walk stops at the first SOT, so only the first tile-part is described. It
// answers false for COC or POC, or when no SOD or no component was found.
bool scan_header(const std::vector<uint8_t>& s, header& h) {
    // Starts at 2 to step over the SOC marker, which has no length field.
    size_t p = 2;
    int scod = 0;
    std::vector<int> pp;
    int levels = 0;
    while (p + 4 <= s.size()) {
        const uint32_t m = be(s, p, 2), len = be(s, p + 2, 2);
        if (m == 0xFF90) {
            // Psot sits after the marker, Lsot and Isot. A zero Psot is taken to mean the
            // tile-part runs to the end of the bytes.
            const uint32_t psot = be(s, p + 6, 4);
            h.body_end = psot ? p + psot : s.size();
            // Scans from the SOT segment onward by segment lengths until SOD; SOD carries no
            // length, so the body begins 2 bytes after it.
            size_t q = p;
            while (q + 2 <= s.size() && be(s, q, 2) != 0xFF93) q += 2 + be(s, q + 2, 2);
            h.body_start = q + 2;
            break;
        }
        const size_t d = p + 4;
        if (m == 0xFF51) {
            // The SIZ fields follow Rsiz: Xsiz, Ysiz, XOsiz and YOsiz, so the one tile is taken to
            // span the whole image area. Csiz comes at d + 34, after the four tile-size fields,
            // and each component then has 3 bytes: Ssiz, XRsiz, YRsiz.
            h.tile.tx1 = be(s, d + 2, 4);
            h.tile.ty1 = be(s, d + 6, 4);
            h.tile.tx0 = be(s, d + 10, 4);
            h.tile.ty0 = be(s, d + 14, 4);
            const int n = int(be(s, d + 34, 2));
            for (int c = 0; c < n; ++c) {
                vnu_model_component k;
                k.sub_x = s[d + 36 + 3 * size_t(c) + 1];
                k.sub_y = s[d + 36 + 3 * size_t(c) + 2];
                h.tile.comps.push_back(k);
            }
        } else if (m == 0xFF52) {
            // COD lays out Scod, the progression order, a 2-byte layer count and the MCT byte,
            // then levels, block sizes, the mode byte and the transform. Precinct bytes start at d
            // + 10 only when bit 0 of Scod is set.
            scod = s[d];
            h.tile.order = s[d + 1];
            h.tile.layers = int(be(s, d + 2, 2));
            levels = s[d + 5];
            h.xcb = s[d + 6] + 2;
            h.ycb = s[d + 7] + 2;
            h.modes = s[d + 8];
            // Without explicit precincts, 0xFF stands in for each level, and it splits into
            // exponents 15 and 15 further down.
            for (int r = 0; r <= levels; ++r) pp.push_back((scod & 1) ? s[d + 10 + size_t(r)] : 0xFF);
        } else if (m == 0xFF5C) {
            // Sqcd keeps the style in its low 5 bits and the guard bits in its top 3. With style 0
            // each band has one byte, exponent in the top 5 bits; otherwise each band has two
            // bytes, exponent in the top 5 of 16. The loop runs to the segment's end at p + 2 +
            // len.
            const int style = s[d] & 0x1F;
            h.guard = s[d] >> 5;
            for (size_t q = d + 1; q < p + 2 + len; q += style == 0 ? 1 : 2)
                h.exponents.push_back(style == 0 ? s[q] >> 3 : int(be(s, q, 2) >> 11));
        } else if (m == 0xFF53 || m == 0xFF5F) {
            return false;  // per-component coding or POC: not for this tile
        }
        p += 2 + len;
    }
    // Bit 1 of Scod announces SOP markers and bit 2 EPH markers; both change the byte counts
    // checked in the test.
    h.sop = (scod & 2) != 0;
    h.eph = (scod & 4) != 0;
    for (auto& k : h.tile.comps) {
        k.levels = levels;
        for (int v : pp) {
            // The low nibble of a precinct byte is the width exponent and the high nibble the
            // height exponent, so 0x54 gives ppx 4 and ppy 5.
            k.ppx.push_back(v & 0xF);
            k.ppy.push_back(v >> 4);
        }
    }
    return h.body_start > 0 && !h.tile.comps.empty();
}

// Turns a parsed header into the sequencer's per-resolution records and, for each precinct,
// tag-tree block states that the packet reader fills. seq_comps, seq_res and refs are sized once
// in the constructor, because the sequencer keeps raw pointers into them.
struct test_tile {
    struct band {
        int orientation;
        // Band bounds are in the band's own sample coordinates, half-open at x1 and y1.
        int64_t x0, y0, x1, y1;  // band region
        int xcb, ycb;
    };
    struct precinct {
        // nodes owns the tag-tree storage of all bands of the precinct; bands, leaves and the
        // sequencer's reads all point into it. parsed is the number of packets read, which is also
        // the layer of the next one.
        std::vector<vn_block_state> nodes;
        vn_packet_band bands[3];
        int num_bands = 0;
        int parsed = 0;
        int c = 0, r = 0;
        // block_keys and leaves are parallel: entry i keys leaf i by orientation and the block's
        // clipped top-left corner.
        std::vector<std::tuple<int, int64_t, int64_t>> block_keys;  // orientation, x0, y0 per leaf
        std::vector<vn_block_state*> leaves;
    };

    header h;
    std::vector<std::vector<vn_seq_resolution>> seq_res;
    std::vector<std::vector<std::vector<uint64_t>>> refs;
    std::vector<std::vector<std::vector<precinct>>> precincts;
    std::vector<vn_seq_component> seq_comps;
    vn_packet_sequencer seq;
    vn_buffer_server server;

    // A reference holds (packets read + 1) * 2, so the starting 0 yields -1, and 4 yields 1 once
    // one packet is read.
    static int32_t progress(uint64_t ref) { return int32_t(ref >> 1) - 1; }

    explicit test_tile(const header& hd) : h(hd) {
        const vnu_model_tile& t = h.tile;
        const size_t nc = t.comps.size();
        seq_res.resize(nc);
        refs.resize(nc);
        precincts.resize(nc);
        seq_comps.resize(nc);
        for (size_t c = 0; c < nc; ++c) {
            const vnu_model_component& k = t.comps[c];
            const int nl = k.levels;
            seq_res[c].resize(size_t(nl + 1));
            refs[c].resize(size_t(nl + 1));
            precincts[c].resize(size_t(nl + 1));
            // The tile-component extent is ceil(t / sub): with tx1 = 67 and sub_x = 2 it is 34.
            const int64_t tcx0 = ceil_div(t.tx0, k.sub_x), tcx1 = ceil_div(t.tx1, k.sub_x);
            const int64_t tcy0 = ceil_div(t.ty0, k.sub_y), tcy1 = ceil_div(t.ty1, k.sub_y);
            for (int r = 0; r <= nl; ++r) {
                const vnu_model_resolution m = vnu_model_resolution_of(t, int(c), r);
                vn_seq_resolution& sr = seq_res[c][size_t(r)];
                sr.prec_rows = int32_t(m.prec_rows);
                sr.prec_cols = int32_t(m.prec_cols);
                sr.first_prec_row = int32_t(m.prec_y0);
                sr.first_prec_col = int32_t(m.prec_x0);
                sr.log2_prec_h = k.ppy[size_t(r)];
                sr.log2_prec_w = k.ppx[size_t(r)];
                sr.halvings_y = sr.halvings_x = nl - r;
                refs[c][size_t(r)].assign(size_t(m.prec_rows * m.prec_cols), 0);
                sr.refs = refs[c][size_t(r)].data();
                // Bands of this resolution.
                std::vector<band> bands;
                // nb is the number of decompositions that produce the bands of this resolution: nl
                // for the LL band at r = 0, nl - r + 1 otherwise. With nl = 3, r = 1 gives 3 and r
                // = 3 gives 1.
                const int nb = r == 0 ? nl : nl - r + 1;
                // Orientation 0 is LL. Bit 0 marks a high-pass step in x (HL = 1, HH = 3) and bit
                // 1 a high-pass step in y (LH = 2, HH = 3).
                for (int o : r == 0 ? std::vector<int>{0} : std::vector<int>{1, 2, 3}) {
                    const int xo = o & 1, yo = o >> 1;
                    // Band edges are ceil((tc - 2^(nb-1) * offset) / 2^nb), for example ceil((13 -
                    // 1) / 2) = 6 for HL with tcx0 = 13 and nb = 1. The numerator stays above
                    // -scale, so ceil_div's truncation still rounds correctly.
                    const int64_t half = nb > 0 ? int64_t(1) << (nb - 1) : 0, scale = int64_t(1) << nb;
                    band b;
                    b.orientation = o;
                    b.x0 = ceil_div(tcx0 - half * xo, scale);
                    b.x1 = ceil_div(tcx1 - half * xo, scale);
                    b.y0 = ceil_div(tcy0 - half * yo, scale);
                    b.y1 = ceil_div(tcy1 - half * yo, scale);
                    // Code-blocks may not exceed the precinct partition as seen in the band, which
                    // is one exponent smaller for r > 0: with xcb = 6 and ppx = 5 the blocks are
                    // 2^4 wide.
                    b.xcb = std::min(h.xcb, r > 0 ? k.ppx[size_t(r)] - 1 : k.ppx[size_t(r)]);
                    b.ycb = std::min(h.ycb, r > 0 ? k.ppy[size_t(r)] - 1 : k.ppy[size_t(r)]);
                    bands.push_back(b);
                }
                auto& precs = precincts[c][size_t(r)];
                precs.resize(size_t(m.prec_rows * m.prec_cols));
                for (int64_t py = 0; py < m.prec_rows; ++py)
                    for (int64_t px = 0; px < m.prec_cols; ++px) {
                        precinct& P = precs[size_t(py * m.prec_cols + px)];
                        P.c = int(c);
                        P.r = r;
                        // Precinct index times 2^shift gives the precinct's bounds in band
                        // coordinates; each band's region is clipped to them.
                        const int shift_x = r > 0 ? k.ppx[size_t(r)] - 1 : k.ppx[size_t(r)];
                        const int shift_y = r > 0 ? k.ppy[size_t(r)] - 1 : k.ppy[size_t(r)];
                        struct grid { int64_t bx0, by0, cols, rows; };
                        std::vector<grid> grids;
                        int64_t nodes = 0;
                        for (const band& b : bands) {
                            const int64_t x0 = std::max(b.x0, (m.prec_x0 + px) << shift_x);
                            const int64_t x1 = std::min(b.x1, (m.prec_x0 + px + 1) << shift_x);
                            const int64_t y0 = std::max(b.y0, (m.prec_y0 + py) << shift_y);
                            const int64_t y1 = std::min(b.y1, (m.prec_y0 + py + 1) << shift_y);
                            grid g{0, 0, 0, 0};
                            // A band that misses the precinct keeps a 0 x 0 grid. It is still
                            // pushed so that grid index and band index stay aligned.
                            if (x1 > x0 && y1 > y0) {
                                // The block grid runs from floor(x0 / 2^xcb) to ceil(x1 / 2^xcb).
                                // With x0 = 6, x1 = 17 and xcb = 3 that is 3 columns starting at
                                // column 0.
                                g.bx0 = x0 >> b.xcb;
                                g.by0 = y0 >> b.ycb;
                                g.cols = ceil_div(x1, int64_t(1) << b.xcb) - g.bx0;
                                g.rows = ceil_div(y1, int64_t(1) << b.ycb) - g.by0;
                            }
                            grids.push_back(g);
                            nodes += vn_tag_tree_nodes(g.rows, g.cols);
                        }
                        // All trees are sized before any is built, so the vector never reallocates
                        // under the leaf pointers kept in bands and leaves.
                        P.nodes.resize(size_t(nodes));
                        int64_t at = 0;
                        for (size_t bi = 0; bi < bands.size(); ++bi) {
                            const grid& g = grids[bi];
                            const band& b = bands[bi];
                            // Each band's tree is placed at offset at; its leaves are row-major
                            // with g.cols per row.
                            vn_block_state* leaf = vn_build_tag_tree(int32_t(g.rows), int32_t(g.cols), P.nodes.data() + at);
                            P.bands[bi] = {leaf, int32_t(g.rows), int32_t(g.cols)};
                            for (int64_t i = 0; i < g.rows; ++i)
                                for (int64_t j = 0; j < g.cols; ++j) {
                                    leaf[i * g.cols + j].modes = uint8_t(h.modes);
                                    P.leaves.push_back(&leaf[i * g.cols + j]);
                                    // The key is the block's top-left corner clamped to the band
                                    // start, the form find is asked with.
                                    P.block_keys.emplace_back(b.orientation,
                                                              std::max(b.x0, (g.bx0 + j) << b.xcb),
                                                              std::max(b.y0, (g.by0 + i) << b.ycb));
                                }
                            at += vn_tag_tree_nodes(g.rows, g.cols);
                        }
                        P.num_bands = int(bands.size());
                    }
            }
            // Points into seq_res, which must not be resized after this.
            seq_comps[c].levels = nl;
            seq_comps[c].sub_x = k.sub_x;
            seq_comps[c].sub_y = k.sub_y;
            seq_comps[c].res = seq_res[c].data();
        }
        // The tile origin and size are given on the reference grid; the sequencer derives precinct
        // positions from these and from the halvings.
        vn_packet_sequencer::tile_layout lay;
        lay.comps = seq_comps.data();
        lay.num_comps = int32_t(nc);
        lay.layers = t.layers;
        lay.order = t.order;
        lay.y0 = t.ty0;
        lay.x0 = t.tx0;
        lay.height = t.ty1 - t.ty0;
        lay.width = t.tx1 - t.tx0;
        lay.progress = progress;
        seq.initialize(lay);
    }
    // Returns every leaf's buffers to the server. This runs in the destructor body, before the
    // member server is destroyed.
    ~test_tile() {
        for (auto& a : precincts)
            for (auto& b : a)
                for (auto& P : b)
                    for (auto* l : P.leaves) l->release_buffers(server);
    }

    struct result {
        std::vector<vnu_model_packet> order;
        int64_t end_position = 0;
        int64_t body_bytes = 0, header_bytes = 0, sops = 0;
        vn_packet_status last = vn_packet_status::read;
    };

    // Skips to the tile-part body, then lets the sequencer pick precincts and reads each one's
    // next packet, with parsed as its layer. It stops at the first status other than read or when
    // the sequencer returns null, and records (layer, resolution, component, precinct) in reading
    // order.
    result read_all(vnu_compressed_source* src, bool resilient = false) {
        result res;
        vn_compressed_input input(src);
        input.skip(int64_t(h.body_start));
        vn_packet_io io;
        io.input = &input;
        io.server = &server;
        io.in_place = input.is_in_place();
        io.use_sop = h.sop;
        io.use_eph = h.eph;
        io.resilient = resilient;
        vn_sop_state sop;
        // sequence counts the packets read, giving the number each SOP marker is checked against.
        int32_t sequence = 0, c, r, row, col;
        while (uint64_t* ref = seq.next_precinct(c, r, row, col)) {
            // row and col index the resolution's precinct grid row-major, the same index the
            // constructor used.
            precinct& P = precincts[size_t(c)][size_t(r)][size_t(row) * size_t(seq_res[size_t(c)][size_t(r)].prec_cols) + size_t(col)];
            vn_packet_facts facts;
            res.last = vn_read_packet(io, sop, P.bands, P.num_bands, P.parsed, sequence, false, &facts);
            if (res.last != vn_packet_status::read) break;
            res.order.push_back({P.parsed, r, c, row * seq_res[size_t(c)][size_t(r)].prec_cols + col});
            res.body_bytes += facts.body_bytes;
            res.header_bytes += facts.header_bytes;
            res.sops += facts.sop_number >= 0;
            ++P.parsed;
            *ref = uint64_t(P.parsed + 1) << 1;
            ++sequence;
        }
        // The final input position must equal body_end, showing the packets used up the tile-part
        // exactly.
        res.end_position = input.get_position();
        return res;
    }

    // Searches every precinct of the component and resolution linearly for the key, returning null
    // if no block matches.
    vn_block_state* find(int c, int r, int o, int64_t x0, int64_t y0) {
        for (auto& P : precincts[size_t(c)][size_t(r)])
            for (size_t i = 0; i < P.leaves.size(); ++i)
                if (P.block_keys[i] == std::make_tuple(o, x0, y0)) return P.leaves[i];
        return nullptr;
    }
};

struct stream_case {
    const char* name;
    int width, height, components;
    const char* options;
    bool compare_with_parser;  // LRCP, default precincts
    // When set, each included block must carry the pass count of a lossless block coded in one
    // layer.
    bool lossless_single_layer;
};

// Writes a synthetic picture once per size and component count, reusing it when it exists. It then
// runs the encoder with the case's options and returns the code-stream, or an empty vector if the
// command fails.
std::vector<uint8_t> make_stream(const stream_case& sc, const char* tool = "opj_compress") {
    const fs::path dir = vnu_test::work_dir("packets");
    const std::string base = std::to_string(sc.width) + "x" + std::to_string(sc.height) + "x" + std::to_string(sc.components);
    const fs::path in = dir / (base + (sc.components == 1 ? ".pgm" : ".ppm"));
    if (!fs::exists(in))
        vnu_test::write_pnm(vnu_test::make_picture(sc.width, sc.height, sc.components, 255, uint32_t(sc.width * 7 + sc.components)), in);
    const fs::path out = dir / (std::string(sc.name) + ".j2k");
    const std::string cmd = std::string(tool) + " -i " + in.string() + " -o " + out.string() + " " + sc.options;
    if (!vnu_test::run_quietly(cmd)) return {};
    return vnu_test::read_file(out);
}

const stream_case kCases[] = {
    {"lrcp_layers", 67, 45, 3, "-n 4 -r 20,10,1 -b 16,16", true, false},
    {"sop_eph", 67, 45, 3, "-SOP -EPH -r 10,5,1 -n 3", true, false},
    {"bypass", 67, 45, 1, "-M 1 -r 10,5,1 -n 3", true, false},
    {"restart", 67, 45, 1, "-M 4 -r 10,5,1 -n 3", true, false},
    {"all_modes", 67, 45, 3, "-M 63 -r 10,5,1 -n 3", true, false},
    {"lossless", 67, 45, 3, "-b 16,16 -n 4", true, true},
    {"prec_lrcp", 67, 45, 3, "-p LRCP -c [16,16],[8,8] -n 4 -r 20,10,1", false, false},
    {"prec_rlcp", 67, 45, 3, "-p RLCP -c [16,16],[8,8] -n 4 -r 20,10,1", false, false},
    {"prec_rpcl", 67, 45, 3, "-p RPCL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false},
    {"prec_pcrl", 67, 45, 3, "-p PCRL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false},
    {"prec_cprl", 67, 45, 3, "-p CPRL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false},
    {"prec_lossless_rpcl", 67, 45, 3, "-p RPCL -c [16,16],[8,8] -n 4 -b 8,8", false, true},
    {"prec_lossless_cprl", 67, 45, 1, "-p CPRL -c [32,32],[16,16],[8,8] -n 3", false, true},
};

TEST(PacketReader, PeerStreamsParseExactly) {
    // Skipped when the encoder is not on the command path. Each case is then read twice: from a
    // sequential-only source and from one that is also in memory.
    if (!vnu_test::run_quietly("command -v opj_compress")) GTEST_SKIP() << "opj_compress missing";
    for (const stream_case& sc : kCases)
        for (uint32_t flags : {0u, uint32_t(VNU_SOURCE_CAP_IN_MEMORY)}) {
            SCOPED_TRACE(std::string(sc.name) + (flags ? " in memory" : ""));
            const auto bytes = make_stream(sc);
            ASSERT_FALSE(bytes.empty());
            header h;
            ASSERT_TRUE(scan_header(bytes, h));
            test_tile tile(h);
            vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL | flags);
            const auto res = tile.read_all(&src);
            // Every packet of the model's order, ending at the tile-part's end.
            const auto expected = vnu_model_progression(h.tile);
            EXPECT_TRUE(res.order == expected) << res.order.size() << " of " << expected.size();
            EXPECT_EQ(res.end_position, int64_t(h.body_end));
            EXPECT_EQ(res.sops, h.sop ? int64_t(expected.size()) : 0);
            // The tile-part body splits into packet bodies and headers, plus 6 bytes per SOP
            // marker and 2 per EPH marker.
            EXPECT_EQ(int64_t(h.body_end - h.body_start),
                      res.body_bytes + res.header_bytes + (h.sop ? 6 : 0) * res.sops + (h.eph ? 2 : 0) * int64_t(expected.size()));

            vnu_code_block cb;
            int64_t blocks = 0, block_bytes = 0;
            for (auto& per_comp : tile.precincts)
                for (auto& per_res : per_comp)
                    for (auto& P : per_res)
                        for (size_t i = 0; i < P.leaves.size(); ++i) {
                            const vn_block_state* b = P.leaves[i];
                            // Passing flags != 0 retrieves the block data in place for the
                            // in-memory source.
                            b->retrieve(cb, 1 << 16, 1 << 20, flags != 0);
                            block_bytes += cb.num_bytes;
                            if (sc.lossless_single_layer && b->is_included()) {
                                const int o = std::get<0>(P.block_keys[i]);
                                // Band index in QCD order: LL is 0, then HL, LH and HH of each
                                // resolution, so r = 2, HH gives 1 + 3 + 2 = 6.
                                const int band = P.r == 0 ? 0 : 1 + 3 * (P.r - 1) + (o - 1);
                                // kmax = guard bits + exponent - 1 magnitude bit-planes. All coded
                                // planes arrive in one layer: one cleanup pass for the first, then
                                // three passes per further plane. With kmax 9 and 2 missing
                                // most-significant bits that is 7 planes, giving 19 passes.
                                const int kmax = h.guard + h.exponents[size_t(band)] - 1;
                                EXPECT_EQ(cb.num_passes, 3 * (kmax - cb.missing_msbs) - 2);
                                ++blocks;
                            }
                        }
            // Every body byte the packets reported must belong to some code-block.
            EXPECT_EQ(block_bytes, res.body_bytes);
            if (sc.lossless_single_layer) EXPECT_GT(blocks, 0);

            if (!sc.compare_with_parser) continue;
            vnu_test_stream ts;
            std::string why;
            ASSERT_TRUE(vnu_parse_test_stream(bytes, ts, why)) << why;
            vnu_code_block want;
            for (const vnu_test_block& tb : ts.blocks) {
                // Looks up the parser's block by component, resolution, orientation and top-left
                // corner; a null result means the tile geometry disagrees with the parser's.
                vn_block_state* b = tile.find(tb.component, tb.resolution, tb.orientation, tb.x0, tb.y0);
                ASSERT_NE(b, nullptr) << tb.component << " " << tb.resolution << " " << tb.x0 << "," << tb.y0;
                vnu_fill_test_block(ts, tb, want);
                b->retrieve(cb, 1 << 16, 1 << 20, flags != 0);
                ASSERT_EQ(cb.num_passes, want.num_passes);
                EXPECT_EQ(cb.missing_msbs, want.missing_msbs);
                int64_t n = 0;
                for (int p = 0; p < cb.num_passes; ++p) {
                    EXPECT_EQ(cb.pass_lengths[p], want.pass_lengths[p]) << p;
                    n += cb.pass_lengths[p];
                }
                // Pass lengths already matched, so their sum bounds the bytes compared.
                EXPECT_EQ(0, std::memcmp(cb.byte_buffer, want.byte_buffer, size_t(n)));
            }
        }
}

}  // namespace
