// Code-blocks through acquire_block on whole code-streams: every block of
// every tile of the conformance streams and of peer-encoded streams, in
// default and resilient modes. The packet observer's sequence must follow
// the progression model, the packets must fill each tile-part exactly, and
// blocks must carry what the throwaway parser reads (where it applies) or
// the pass count a lossless single-layer block must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/packets/vn_block_state.h"
#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/packets/vn_tile_packets.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/blocks/vnu_block_decoder.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/params/vnu_params.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_packets.h"
#include "support/jpeg2000/vnu_test_progression.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_test_walk.h"

namespace {

namespace fs = std::filesystem;

using walk_result = vnu_walk_result;
using block_data = vnu_walk_block;

// Reads the blocks of a whole code-stream through the shared walker, setting only the source
// capabilities and whether reading is resilient; every other walk option keeps its default.
walk_result walk(const std::vector<uint8_t>& bytes, uint32_t flags, bool resilient) {
    vnu_walk_options o;
    o.source_flags = flags;
    o.resilient = resilient;
    return vnu_walk_blocks(bytes, o);
}

// Lists the .j2k and .j2c file names in the conformance input directory. The error_code overload
// leaves the iterator at its end when the directory is absent, so the list comes back empty and
// ConformanceStreams skips instead of failing.
std::vector<std::string> conformance_streams() {
    std::vector<std::string> names;
    const fs::path dir = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".j2k" || ext == ".j2c") names.push_back(e.path().filename().string());
    }
    // Directory iteration order is unspecified, so sorting gives a fixed order of streams and of
    // failure messages.
    std::sort(names.begin(), names.end());
    return names;
}

// Packets of each tile-part (stream headers) lie back to back from the body
// start to its end; with packed headers the bodies fill it.
bool any_by_seeking(const walk_result& w) {
    // True as soon as one observed packet was fetched by seeking; the order and byte-chain checks
    // below do not apply to such walks.
    for (const vn_packet_info& p : w.packets)
        if (p.by_seeking) return true;
    return false;
}

// Steps through the tile-parts in stream order with one cursor k into the packet list, so it
// relies on the observed packets of each tile-part being contiguous and in the same order as the
// tile-parts.
void expect_tile_parts_filled(const walk_result& w, const std::string& what) {
    if (any_by_seeking(w)) return;  // packets come in the order blocks are asked for
    // Tiles whose packets were all read (a tile finishes early once every
    // packet that matters is in, e.g. of resolutions without code-blocks).
    std::map<int, size_t> read;
    // Packets observed per tile; a tile with fewer packets than its progression model holds ended
    // early, and its tile-parts are not checked.
    for (const vn_packet_info& p : w.packets) ++read[p.tile];
    size_t k = 0;
    for (size_t tp = 0; tp < w.tparts.size(); ++tp) {
        const vn_tile_part_info& info = w.tparts[tp];
        // For a skipped tile-part the cursor still has to move past that tile-part's packets, or
        // the next tile-part would start matching against them.
        if (read[info.tile] != vnu_model_progression(w.models.at(info.tile)).size()) {
            while (k < w.packets.size() && w.packets[k].tile == info.tile && w.packets[k].tile_part == info.tpart) ++k;
            continue;
        }
        // at is the byte offset where the next packet must begin, starting at the tile-part body;
        // bodies totals the body bytes for the packed-header case.
        int64_t at = info.body_start, bodies = 0;
        bool packed = false;
        int n = 0;
        for (; k < w.packets.size() && w.packets[k].tile == info.tile; ++k) {
            const vn_packet_info& p = w.packets[k];
            if (p.tile_part != info.tpart) break;
            ++n;
            // Overwritten by every packet, so the last packet of the tile-part decides which total
            // is checked at the end.
            packed = p.packed_header;
            // An SOP marker segment takes 6 bytes in front of the packet and counts towards the
            // bytes the tile-part body holds.
            bodies += p.body_bytes + (p.sop_number >= 0 ? 6 : 0);
            if (packed) continue;
            // After a resynchronized packet its position cannot be predicted from the previous
            // one; with at set to -1 neither this packet nor the next is checked, and chaining
            // resumes from the packet after it.
            if (p.resynchronized) { at = -1; continue; }
            // The packet starts at its SOP marker when there is one, e.g. header_start 1006 with
            // SOP gives a start of 1000.
            const int64_t start = p.header_start - (p.sop_number >= 0 ? 6 : 0);
            if (at >= 0) EXPECT_EQ(start, at) << what << " tile-part " << tp << " packet " << n;
            // The next packet follows the header, an EPH marker of 2 bytes if present, and the
            // body: header at 1006, 20 header bytes, EPH and 100 body bytes give 1128.
            at = p.header_start + p.header_bytes + (p.eph ? 2 : 0) + p.body_bytes;
        }
        // A negative body length means the tile-part's length is unknown, so the end cannot be
        // checked; a tile-part without packets has nothing to check.
        if (info.body_length < 0 || n == 0) continue;
        // With packed headers the headers sit elsewhere, so only bodies and SOP markers have to
        // add up to the tile-part's body length.
        if (packed)
            EXPECT_EQ(bodies, info.body_length) << what << " tile-part " << tp;
        else if (at >= 0)
            EXPECT_EQ(at, info.body_start + info.body_length) << what << " tile-part " << tp;
    }
}

// The observed packets of each tile, as (layer, resolution, component, precinct), must be a prefix
// of the model's progression: stopping early is allowed, extra or reordered packets are not.
void expect_order_follows_model(const walk_result& w, const std::string& what) {
    if (any_by_seeking(w)) return;
    std::map<int, std::vector<vnu_model_packet>> got;
    for (const vn_packet_info& p : w.packets)
        got[p.tile].push_back({p.layer, p.resolution, p.component, int(p.precinct)});
    for (const auto& [tile, seq] : got) {
        const auto expected = vnu_model_progression(w.models.at(tile));
        const size_t n = std::min(seq.size(), expected.size());
        EXPECT_TRUE(std::equal(seq.begin(), seq.begin() + long(n), expected.begin()))
            << what << " tile " << tile;
        EXPECT_LE(seq.size(), expected.size()) << what << " tile " << tile;
    }
}

TEST(AcquireBlock, ConformanceStreams) {
    const auto names = conformance_streams();
    if (names.empty()) GTEST_SKIP() << "conformance streams absent";
    for (const std::string& name : names) {
        const auto bytes = vnu_read_file_bytes(vnu_conformance_stream(name));
        // Plain sequential source read non-resiliently, the baseline the resilient walk is
        // compared with.
        const walk_result a = walk(bytes, 0, false);
        EXPECT_EQ(a.error, "<no error>") << name;
        EXPECT_FALSE(a.packets.empty()) << name;
        expect_tile_parts_filled(a, name);
        expect_order_follows_model(a, name);
        int64_t block_bytes = 0, body_bytes = 0;
        // The bytes handed to blocks must total exactly the packet body bytes the observer saw.
        for (const auto& [k, d] : a.blocks) block_bytes += int64_t(d.bytes.size());
        for (const auto& p : a.packets) body_bytes += p.body_bytes;
        EXPECT_EQ(block_bytes, body_bytes) << name;
        // Resilient reading of intact streams sees the same blocks, and
        // memory-resident sources hand out the same bytes.
        const walk_result b = walk(bytes, VNU_SOURCE_CAP_IN_MEMORY, true);
        EXPECT_EQ(b.error, "<no error>") << name;
        EXPECT_EQ(a.packets.size(), b.packets.size()) << name;
        // Compares the two block collections entry by entry in step; the size check comes first,
        // so j cannot run past the end of b's blocks.
        bool same = a.blocks.size() == b.blocks.size();
        for (auto i = a.blocks.begin(), j = b.blocks.begin(); same && i != a.blocks.end(); ++i, ++j)
            same = i->first == j->first && i->second.bytes == j->second.bytes && i->second.lengths == j->second.lengths;
        EXPECT_TRUE(same) << name;
    }
}

// One encoder run: the tool and its options, the picture it is fed, and which extra checks of
// PeerStreams apply to the result.
struct peer_stream {
    const char* name;
    const char* tool;     // opj_compress or grk_compress
    int width, height, components;  // 0 components: the 4:2:0 raw picture
    const char* options;
    bool parser;          // single tile, LRCP, default precincts
    bool lossless;        // single layer, reversible
    char tile_part_split; // 'R', 'L', 'C' or 0
};

// LayerLimitsKeepOnlyKeptLayers takes entry 0 by index as the three-layer LRCP stream, and
// PacketLengthsLetBlocksBeReadBySeeking looks up "plt" by name, so both must stay as they are.
const peer_stream kPeerStreams[] = {
    {"lrcp", "opj_compress", 57, 43, 3, "-n 4 -r 20,10,1 -b 16,16", true, false, 0},
    {"sop_eph", "opj_compress", 57, 43, 3, "-SOP -EPH -r 10,5,1", true, false, 0},
    {"bypass", "opj_compress", 57, 43, 3, "-M 1 -r 10,5,1", true, false, 0},
    {"restart", "opj_compress", 57, 43, 1, "-M 4 -r 10,5,1", true, false, 0},
    {"all_modes", "opj_compress", 57, 43, 3, "-M 63 -r 10,5,1", true, false, 0},
    {"opj_default", "opj_compress", 57, 43, 3, "", true, true, 0},
    {"opj_small_blocks", "opj_compress", 57, 43, 3, "-b 16,16 -n 4", true, true, 0},
    {"grk_default", "grk_compress", 57, 43, 3, "", true, true, 0},
    {"grk_small_blocks", "grk_compress", 57, 43, 1, "-b 16,16 -n 4", true, true, 0},
    {"lrcp_prec", "opj_compress", 97, 70, 3, "-p LRCP -c [16,16],[8,8] -n 4 -r 20,10,1", false, false, 0},
    {"rlcp_prec", "opj_compress", 97, 70, 3, "-p RLCP -c [16,16],[8,8] -n 4 -r 20,10,1", false, false, 0},
    {"rpcl_prec", "opj_compress", 97, 70, 3, "-p RPCL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false, 0},
    {"pcrl_prec", "opj_compress", 97, 70, 3, "-p PCRL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false, 0},
    {"cprl_prec", "opj_compress", 97, 70, 3, "-p CPRL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false, 0},
    {"rpcl_tiles", "opj_compress", 97, 70, 3, "-p RPCL -c [16,16],[8,8] -n 4 -r 20,10,1 -t 32,32", false, false, 0},
    {"pcrl_tiles", "opj_compress", 97, 70, 3, "-p PCRL -c [16,16],[8,8] -n 4 -r 20,10,1 -t 32,32", false, false, 0},
    {"rpcl_420", "opj_compress", 0, 0, 0, "-p RPCL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false, 0},
    {"cprl_420", "opj_compress", 0, 0, 0, "-p CPRL -c [16,16],[8,8] -n 4 -r 20,10,1", false, false, 0},
    {"tp_r", "opj_compress", 97, 70, 3, "-t 32,32 -TP R -p RLCP -r 10,5,1", false, false, 'R'},
    {"tp_l", "opj_compress", 97, 70, 3, "-t 32,32 -TP L -p LRCP -r 10,5,1", false, false, 'L'},
    {"tp_c", "opj_compress", 97, 70, 3, "-t 32,32 -TP C -p CPRL -r 10,5,1", false, false, 'C'},
    {"plt", "opj_compress", 97, 70, 3, "-PLT -t 32,32 -p RPCL -c [16,16] -n 4", false, true, 0},
    {"grk_poc_rlcp_lrcp", "grk_compress", 97, 70, 3, "-P T0=0,0,1,3,3,RLCP/T0=0,0,3,6,3,LRCP -r 10,5,1", false, false, 0},
    {"grk_poc_cprl_pcrl", "grk_compress", 97, 70, 3,
     "-P T0=0,0,2,6,3,CPRL/T0=0,0,3,6,3,PCRL -r 10,5,1 -c [16,16] -n 4", false, false, 0},
};

// Input pictures are written once into the work directory and reused, but the encoder runs on
// every call; an encoder failure returns an empty vector, which callers assert against.
std::vector<uint8_t> make_peer_stream(const peer_stream& ps) {
    const fs::path dir = vnu_test::work_dir("acquire");
    fs::path in;
    std::string options = ps.options;
    // Raw planar input: the 96 x 64 luma plane from the test picture, then both chroma planes
    // together; the -F option tells the encoder this raw layout.
    if (ps.components == 0) {
        // 96 x 64 with two chroma planes sub-sampled by 2 both ways.
        in = dir / "yuv420.raw";
        if (!fs::exists(in)) {
            const auto pic = vnu_test::make_picture(96, 64, 1, 255, 7);
            std::vector<uint8_t> raw;
            // Samples are narrowed to bytes; the picture is made with a maximum of 255, so nothing
            // is lost.
            for (uint32_t v : pic.samples) raw.push_back(uint8_t(v));
            // Two chroma planes of 48 x 32 give 3072 bytes of a fixed pattern; k / 48 adds the row
            // number, e.g. k = 48 gives 1777, stored as 241.
            for (int k = 0; k < 2 * 48 * 32; ++k) raw.push_back(uint8_t(k * 37 + k / 48));
            FILE* f = std::fopen(in.c_str(), "wb");
            std::fwrite(raw.data(), 1, raw.size(), f);
            std::fclose(f);
        }
        options += " -F 96,64,3,8,u@1x1:2x2:2x2";
    } else {
        in = dir / (std::to_string(ps.width) + "x" + std::to_string(ps.height) + "x" +
                    std::to_string(ps.components) + (ps.components == 1 ? ".pgm" : ".ppm"));
        // The picture is named by size and component count, e.g. 57x43x3.ppm or a .pgm for one
        // component, so entries of the same shape share one file; its seed is width plus
        // components, 60 for 57 wide with 3 components.
        if (!fs::exists(in))
            vnu_test::write_pnm(vnu_test::make_picture(ps.width, ps.height, ps.components, 255,
                                                       uint32_t(ps.width + ps.components)), in);
    }
    const fs::path out = dir / (std::string(ps.name) + ".j2k");
    if (!vnu_test::run_quietly(std::string(ps.tool) + " -i " + in.string() + " -o " + out.string() + " " + options))
        return {};
    return vnu_test::read_file(out);
}

// In a single-layer lossless stream an included block must carry every coding pass: three per
// bit-plane less two, since the top plane has only its cleanup pass. kmax 10 with 3 missing planes
// leaves 7 planes and 19 passes.
void expect_lossless_pass_counts(const walk_result& w, const std::string& what) {
    int included = 0;
    for (const auto& [k, d] : w.blocks) {
        // Blocks that were never included have no passes and are left out; at least one block must
        // be included.
        if (d.total_passes == 0) continue;
        ++included;
        EXPECT_EQ(d.total_passes, 3 * (d.kmax - d.missing) - 2) << what;
        EXPECT_EQ(d.passes, d.total_passes) << what;
    }
    EXPECT_GT(included, 0) << what;
}

TEST(AcquireBlock, PeerStreams) {
    for (const peer_stream& ps : kPeerStreams) {
        // Entries whose encoder is not on the shell's path are skipped rather than failed.
        if (!vnu_test::run_quietly(std::string("command -v ") + ps.tool)) continue;
        SCOPED_TRACE(ps.name);
        const auto bytes = make_peer_stream(ps);
        ASSERT_FALSE(bytes.empty()) << "encoder failed";
        // Each stream is read from a plain sequential source and from one that is in memory and
        // seekable; both must pass the same checks.
        for (uint32_t flags : {0u, uint32_t(VNU_SOURCE_CAP_IN_MEMORY | VNU_SOURCE_CAP_SEEKABLE)}) {
            const walk_result w = walk(bytes, flags, false);
            ASSERT_EQ(w.error, "<no error>");
            expect_tile_parts_filled(w, ps.name);
            expect_order_follows_model(w, ps.name);
            int64_t block_bytes = 0, body_bytes = 0;
            for (const auto& [k, d] : w.blocks) block_bytes += int64_t(d.bytes.size());
            for (const auto& p : w.packets) body_bytes += p.body_bytes;
            EXPECT_EQ(block_bytes, body_bytes);
            if (ps.lossless) expect_lossless_pass_counts(w, ps.name);
            if (ps.tile_part_split) {
                // Every packet of a tile-part shares the split index; the
                // tile-parts of a tile are the runs of that index.
                std::map<std::pair<int, int>, std::set<int>> per_part;
                std::map<int, int> runs, last;
                for (const vn_packet_info& p : w.packets) {
                    const int x = ps.tile_part_split == 'R' ? p.resolution : ps.tile_part_split == 'L' ? p.layer : p.component;
                    per_part[{p.tile, p.tile_part}].insert(x);
                    // Counts the runs of the split index in each tile's packet order, e.g. RLCP
                    // over three resolutions gives runs R0, R1, R2; with tile-parts split on that
                    // index there must be as many tile-parts as runs.
                    if (!last.count(p.tile) || last[p.tile] != x) ++runs[p.tile];
                    last[p.tile] = x;
                }
                for (const auto& [key, xs] : per_part) EXPECT_EQ(xs.size(), 1u) << key.first << "/" << key.second;
                std::map<int, int> parts;
                for (const auto& tp : w.tparts) ++parts[tp.tile];
                // Map equality needs the same tiles with the same counts on both sides.
                EXPECT_EQ(parts, runs);
            }
            if (!ps.parser) continue;
            vnu_test_stream ts;
            std::string why;
            ASSERT_TRUE(vnu_parse_test_stream(bytes, ts, why)) << why;
            vnu_code_block want;
            int compared = 0;
            // The walk's block keys are (tile, component, resolution, band, block row, block
            // column); the parser's stream has one tile, so the tile is not compared, and the last
            // matching block wins.
            for (const vnu_test_block& tb : ts.blocks) {
                // The parser's blocks are in subband coordinates; find ours by position.
                const block_data* got = nullptr;
                for (const auto& [k, d] : w.blocks)
                    if (std::get<1>(k) == tb.component && std::get<2>(k) == tb.resolution &&
                        std::get<3>(k) == (tb.resolution == 0 ? 0 : tb.orientation - 1) &&
                        std::get<4>(k) == tb.y0 / ts.block_height && std::get<5>(k) == tb.x0 / ts.block_width)
                        got = &d;
                ASSERT_NE(got, nullptr);
                vnu_fill_test_block(ts, tb, want);
                // Asserting the pass count first keeps the comparisons below, which read want's
                // arrays over the length of got's data, to blocks whose counts agree.
                ASSERT_EQ(got->passes, want.num_passes);
                EXPECT_EQ(got->missing, want.missing_msbs);
                EXPECT_TRUE(std::equal(got->lengths.begin(), got->lengths.end(), want.pass_lengths));
                EXPECT_TRUE(std::equal(got->bytes.begin(), got->bytes.end(), want.byte_buffer));
                ++compared;
            }
            EXPECT_GT(compared, 0);
        }
    }
}

TEST(AcquireBlock, BlocksDecodeToTheSourceWithoutWavelet) {
    // No wavelet levels and no colour transform: the single subband is the
    // picture, so every decoded block must equal its samples less half the
    // range. Tiles, precincts and modes vary.
    const char* options[] = {"-b 16,16", "-t 32,32 -b 8,8 -M 63", "-c [8,8] -b 8,8 -p RPCL -SOP -EPH",
                             "-r 4,2,1 -b 32,16 -M 1"};
    const fs::path dir = vnu_test::work_dir("acquire_decode");
    const auto pic = vnu_test::make_picture(61, 45, 3, 255, 11);
    const fs::path in = dir / "in.ppm";
    vnu_test::write_pnm(pic, in);
    vn_block_decoder decoder;
    for (const char* opt : options) {
        SCOPED_TRACE(opt);
        const fs::path out = dir / "out.j2k";
        // One output file is rewritten for each option set in turn.
        ASSERT_TRUE(vnu_test::run_quietly("opj_compress -n 1 -mct 0 -i " + in.string() + " -o " + out.string() + " " + opt));
        const auto bytes = vnu_test::read_file(out);
        vnu_test_source src(bytes);
        vnu_codestream cs;
        cs.create(&src);
        int64_t mismatches = 0, blocks = 0;
        const vnu_point n = cs.get_num_tiles();
        for (int32_t ty = 0; ty < n.y; ++ty)
            for (int32_t tx = 0; tx < n.x; ++tx) {
                vnu_tile_handle t = cs.acquire_tile(vnu_point(ty, tx));
                for (int32_t c = 0; c < 3; ++c) {
                    // With no wavelet levels, subband 0 of resolution 0 covers the whole
                    // tile-component.
                    vn_subband_state& b = t.state()->comps[size_t(c)].resolutions[0].subbands[0];
                    vnu_subband_handle sb(&b);
                    vnu_rect range;
                    sb.get_block_range(range);
                    for (int32_t y = range.pos.y; y < range.pos.y + range.size.y; ++y)
                        for (int32_t x = range.pos.x; x < range.pos.x + range.size.x; ++x) {
                            vnu_code_block* cb = sb.acquire_block(vnu_point(y, x));
                            // The block's top-left sample in picture coordinates: grid origin plus
                            // index times block size, clamped to the subband's start for a partial
                            // first block, e.g. origin 0, size 16, index 2 and a subband starting
                            // at 40 give 40.
                            const int32_t y0 = std::max(b.dims.pos.y, b.block_origin.y + y * b.block_size.y);
                            const int32_t x0 = std::max(b.dims.pos.x, b.block_origin.x + x * b.block_size.x);
                            const vnu_point size = cb->size;
                            const int k = cb->k_max_prime;
                            decoder.decode_block(cb);
                            ++blocks;
                            for (int32_t i = 0; i < size.y; ++i)
                                for (int32_t j = 0; j < size.x; ++j) {
                                    // Decoded words are sign and magnitude: bit 31 holds the sign
                                    // and the magnitude's top bit sits just below it, so shifting
                                    // by 31 - k leaves k bits, e.g. k = 8 turns 0x40000000 into
                                    // 128.
                                    const uint32_t word = uint32_t(cb->sample_buffer[i * size.x + j]);
                                    const int64_t mag = int64_t((word & 0x7FFFFFFFu) >> (31 - k));
                                    const int64_t got = (word >> 31) ? -mag : mag;
                                    // Each sample must equal the source sample less the 128 level
                                    // shift of 8-bit unsigned data; mismatches are counted so one
                                    // failure does not flood the log.
                                    mismatches += got != int64_t(pic.at(x0 + j, y0 + i, c)) - 128;
                                }
                            sb.release_block(cb);
                        }
                }
                t.close();
            }
        cs.destroy();
        EXPECT_GT(blocks, 0);
        EXPECT_EQ(mismatches, 0);
    }
}

// SOP packet numbers are 16 bits, so the count is pinned at 131072, twice 65536, and the numbering
// wraps exactly once.
TEST(AcquireBlock, SopNumbersWrapInA131072PacketTile) {
    if (!vnu_test::run_quietly("command -v grk_compress")) GTEST_SKIP() << "grk_compress missing";
    // Encoding takes a while: the stream is kept between runs.
    const fs::path dir = vnu_test::cache_dir("packets");
    const fs::path out = dir / "sop_wrap.j2k";
    if (!fs::exists(out)) {
        const fs::path in = dir / "grey1024.pgm";
        vnu_test::write_pnm(vnu_test::make_picture(1024, 1024, 1, 255, 3), in);
        ASSERT_TRUE(vnu_test::run_quietly("grk_compress -i " + in.string() + " -o " + out.string() +
                                          " -S -E -c [8,8] -n 4 -r 20,1"));
    }
    const auto bytes = vnu_test::read_file(out);
    for (bool resilient : {false, true}) {
        vnu_walk_options o;
        o.resilient = resilient;
        // Only packet records are checked, so block contents are not kept.
        o.keep_blocks = false;
        const walk_result w = vnu_walk_blocks(bytes, o);
        EXPECT_EQ(w.error, "<no error>");
        ASSERT_EQ(w.packets.size(), 131072u);
        int wrong = 0;
        for (size_t i = 0; i < w.packets.size(); ++i)
            wrong += w.packets[i].sop_number != int32_t(i % 65536) || w.packets[i].resynchronized;
        EXPECT_EQ(wrong, 0);
    }
}

TEST(AcquireBlockThreads, TwoThreadsWalkDifferentStreams) {
    // Code-streams share nothing: two walks at once give what each gives alone.
    const auto a = vnu_read_file_bytes(vnu_conformance_stream("p0_04.j2k"));
    const auto b = vnu_read_file_bytes(vnu_conformance_stream("c1_mono.j2c"));
    if (a.empty() || b.empty()) GTEST_SKIP() << "conformance streams absent";
    // Each stream is first walked alone, one non-resilient and one resilient, to give the results
    // the concurrent walks must repeat.
    const walk_result alone_a = walk(a, 0, false), alone_b = walk(b, 0, true);
    walk_result together_a, together_b;
    std::thread ta([&] { together_a = walk(a, 0, false); });
    std::thread tb([&] { together_b = walk(b, 0, true); });
    ta.join();
    tb.join();
    EXPECT_EQ(together_a.error, "<no error>");
    EXPECT_EQ(together_b.error, "<no error>");
    EXPECT_TRUE(together_a.blocks == alone_a.blocks);
    EXPECT_TRUE(together_b.blocks == alone_b.blocks);
}

TEST(AcquireBlock, LayerLimitsKeepOnlyKeptLayers) {
    const peer_stream& ps = kPeerStreams[0];  // LRCP, three layers
    const auto bytes = make_peer_stream(ps);
    ASSERT_FALSE(bytes.empty());
    vnu_test_stream ts;
    std::string why;
    ASSERT_TRUE(vnu_parse_test_stream(bytes, ts, why)) << why;
    ASSERT_EQ(ts.layers, 3);
    // For each layer limit the walker's blocks must match what the parser keeps from the same
    // number of layers.
    for (int32_t layers : {1, 2}) {
        vnu_walk_options o;
        o.max_layers = layers;
        const walk_result w = vnu_walk_blocks(bytes, o);
        ASSERT_EQ(w.error, "<no error>");
        vnu_code_block want;
        for (const vnu_test_block& tb : ts.blocks) {
            // The single-tile stream puts every block under tile 0.
            const auto key = std::make_tuple(0, tb.component, tb.resolution, tb.resolution == 0 ? 0 : tb.orientation - 1,
                                             tb.y0 / ts.block_height, tb.x0 / ts.block_width);
            const block_data& got = w.blocks.at(key);
            vnu_fill_test_block(ts, tb, want, layers);
            ASSERT_EQ(got.passes, want.num_passes) << layers;
            EXPECT_TRUE(std::equal(got.lengths.begin(), got.lengths.end(), want.pass_lengths));
            EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), want.byte_buffer));
        }
    }
}

TEST(AcquireBlock, PacketLengthsLetBlocksBeReadBySeeking) {
    const peer_stream* plt = nullptr;
    for (const peer_stream& ps : kPeerStreams)
        if (std::string(ps.name) == "plt") plt = &ps;
    ASSERT_NE(plt, nullptr);
    const auto bytes = make_peer_stream(*plt);
    ASSERT_FALSE(bytes.empty());
    // A sequential source cannot seek, so no packet may come by seeking; it gives the reference
    // for both seekable runs.
    const walk_result sequential = walk(bytes, 0, false);
    ASSERT_EQ(sequential.error, "<no error>");
    EXPECT_FALSE(any_by_seeking(sequential));
    for (uint32_t flags : {uint32_t(VNU_SOURCE_CAP_SEEKABLE), uint32_t(VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY)}) {
        const walk_result seeking = walk(bytes, flags, false);
        ASSERT_EQ(seeking.error, "<no error>");
        EXPECT_TRUE(any_by_seeking(seeking));
        EXPECT_TRUE(seeking.blocks == sequential.blocks);
        // Every packet is read once, with the same lengths as in sequence.
        ASSERT_EQ(seeking.packets.size(), sequential.packets.size());
        // Keyed by packet position, with header plus body size as the value; with equal packet
        // counts the maps match only if both reads saw the same packets at the same sizes.
        std::map<std::tuple<int, int, int, int, int64_t>, int64_t> a, b;
        for (const auto& p : sequential.packets) a[{p.tile, p.layer, p.resolution, p.component, p.precinct}] = p.header_bytes + p.body_bytes;
        for (const auto& p : seeking.packets) b[{p.tile, p.layer, p.resolution, p.component, p.precinct}] = p.header_bytes + p.body_bytes;
        EXPECT_TRUE(a == b);
    }
    // One block of the top resolution of the second tile: only its precinct's
    // packets are read.
    walk_result w;
    const std::string err = vnu_error_text([&] {
        vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE);
        vnu_codestream cs;
        cs.create(&src);
        // The observer gets w as its context and appends every packet it reports.
        vn_set_packet_observer(cs, [](void* ctx, const vn_packet_info& i) { static_cast<walk_result*>(ctx)->packets.push_back(i); }, &w);
        const vnu_point n = cs.get_num_tiles();
        // Tile (0, 1) is used below, so the stream needs at least two tile columns.
        ASSERT_GT(n.x, 1);
        vnu_tile_handle t = cs.acquire_tile(vnu_point(0, 1));
        vn_tile_component_state& tc = t.state()->comps[0];
        // Index num_levels is the top resolution; one block there is acquired and released, and
        // nothing else of the tile is asked for.
        vnu_subband_handle sb(&tc.resolutions[tc.num_levels].subbands[0]);
        vnu_rect range;
        sb.get_block_range(range);
        sb.release_block(sb.acquire_block(range.pos));
        t.close();
        cs.destroy();
    });
    EXPECT_EQ(err, "<no error>");
    ASSERT_FALSE(w.packets.empty());
    // All packets read must come by seeking, from component 0 and the single precinct and
    // resolution of the first one.
    for (const auto& p : w.packets) {
        EXPECT_TRUE(p.by_seeking);
        EXPECT_EQ(p.precinct, w.packets[0].precinct);
        EXPECT_EQ(p.component, 0);
        EXPECT_EQ(p.resolution, w.packets[0].resolution);
    }
}

}  // namespace
