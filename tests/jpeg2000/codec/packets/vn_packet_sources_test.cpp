// Where packets come from and what they cost: a caching source that holds
// tile headers and precincts apart (built here from real code-streams)
// gives every tile and code-block exactly what the contiguous stream gives;
// simulated parsing charges only the packets that will be decoded to the
// byte limit; and packets whose headers were packed into PPM or PPT
// segments report where in the tile's packed data their headers lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/packets/vn_tile_packets.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/jp2_test_support.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_tile_blocks.h"
#include "support/jpeg2000/vnu_tile_fixtures.h"
#include "support/jpeg2000/vnu_tile_walk.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeq = VNU_SOURCE_CAP_SEQUENTIAL;
constexpr uint32_t kMem = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE | VNU_SOURCE_CAP_IN_MEMORY;

struct walk_options {
    bool persistent = false;
    int32_t max_layers = 0;
    int64_t max_bytes = -1;
    bool simulate = false;
};

// Every tile's blocks in raster order of tiles, and the observers' reports.
struct stream_walk {
    std::vector<vnu_tile_blocks> tiles;
    std::vector<vn_packet_info> packets;
    std::vector<vn_tile_part_info> tparts;
    // Precincts per (tile, component, resolution), and the counts.
    std::map<std::tuple<int, int, int>, int64_t> precincts;
    int32_t num_components = 0, num_tiles = 0;
    int64_t unloaded = 0;
    std::string error;
};

void on_packet(void* ctx, const vn_packet_info& p) { static_cast<stream_walk*>(ctx)->packets.push_back(p); }
void on_tpart(void* ctx, const vn_tile_part_info& p) { static_cast<stream_walk*>(ctx)->tparts.push_back(p); }

stream_walk walk(vnu_compressed_source& src, const walk_options& o = {}) {
    stream_walk w;
    w.error = vnu_error_text([&] {
        vnu_codestream cs;
        cs.create(&src);
        struct closer {
            vnu_codestream& c;
            ~closer() { c.destroy(); }
        } close_cs{cs};
        if (o.persistent)
            cs.set_persistent_mode();
        if (o.max_layers > 0)
            cs.apply_input_restrictions(0, 0, 0, o.max_layers, nullptr);
        if (o.max_bytes >= 0)
            cs.set_max_bytes(o.max_bytes, o.simulate);
        vn_set_packet_observer(cs, on_packet, &w);
        vn_set_tile_part_observer(cs, on_tpart, &w);
        const vnu_point n = cs.get_num_tiles();
        w.num_tiles = n.y * n.x;
        w.num_components = cs.get_internal_state()->num_components;
        for (int pass = 0; pass < (o.persistent ? 2 : 1); ++pass)
            for (int32_t k = 0; k < w.num_tiles; ++k) {
                // A second pass goes backwards over tiles read again.
                const int32_t tnum = pass == 0 ? k : w.num_tiles - 1 - k;
                vnu_tile_handle t = cs.acquire_tile(vnu_point(tnum / n.x, tnum % n.x));
                vnu_tile_blocks blocks = vnu_read_tile_blocks(t);
                vn_tile_state& ts = *t.state();
                for (int32_t c = 0; c < ts.num_components; ++c)
                    for (int32_t r = 0; r <= ts.comps[size_t(c)].num_levels; ++r) {
                        const vnu_rect& pi = ts.comps[size_t(c)].resolutions[r].precinct_indices;
                        w.precincts[{tnum, c, r}] = int64_t(pi.size.y) * pi.size.x;
                    }
                t.close();
                if (pass == 0) {
                    w.tiles.push_back(std::move(blocks));
                } else {
                    const std::string d = vnu_first_block_difference(blocks, w.tiles[size_t(tnum)]);
                    EXPECT_EQ(d, "") << "tile " << tnum << " read again";
                }
            }
        w.unloaded = cs.get_internal_state()->num_tiles_unloaded;
    });
    return w;
}

stream_walk walk_bytes(const std::vector<uint8_t>& bytes, uint32_t flags, const walk_options& o = {}) {
    vnu_test_source src(bytes, flags);
    return walk(src, o);
}

int64_t packet_start(const vn_packet_info& p) { return p.header_start - (p.sop_number >= 0 ? 6 : 0); }
int64_t packet_end(const vn_packet_info& p) {
    return p.header_start + p.header_bytes + (p.eph ? 2 : 0) + p.body_bytes;
}

// A caching source made from a contiguous code-stream: the main header is
// what plain reads deliver; each tile's header holds the marker segments of
// its tile-part headers; each precinct's scope holds its packets in layer
// order, found by the precinct identifier.
class split_source : public vnu_compressed_source {
public:
    split_source(const std::vector<uint8_t>& bytes, const stream_walk& ref) {
        const int64_t first = vnu_first_sot(bytes);
        m_current.assign(bytes.begin(), bytes.begin() + (first < 0 ? long(bytes.size()) : long(first)));
        for (const vn_tile_part_info& tp : vnu_walk_tile_parts(bytes)) {
            std::vector<uint8_t>& h = headers[tp.tile];
            h.insert(h.end(), bytes.begin() + long(tp.sot_address + 12), bytes.begin() + long(tp.body_start - 2));
        }
        // Sequence numbers of each tile-component's first precinct of a resolution.
        std::map<std::tuple<int, int, int>, int64_t> first_of;
        for (const auto& [key, count] : ref.precincts) {
            const auto [t, c, r] = key;
            first_of[key] = r == 0 ? 0 : first_of[{t, c, r - 1}] + ref.precincts.at({t, c, r - 1});
        }
        for (const vn_packet_info& p : ref.packets) {
            const int64_t sequence = first_of.at({p.tile, p.component, p.resolution}) + p.precinct;
            const int64_t id = (sequence * ref.num_components + p.component) * ref.num_tiles + p.tile;
            std::vector<uint8_t>& d = precincts[id];
            d.insert(d.end(), bytes.begin() + long(packet_start(p)), bytes.begin() + long(packet_end(p)));
            if (p.body_bytes > 0)
                with_body.insert(id);
        }
    }
    uint32_t get_capability_flags() override { return VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_CACHED; }
    int32_t read(uint8_t* buf, int32_t n) override {
        const int32_t got = int32_t(std::min<size_t>(size_t(std::max(n, 0)), m_current.size() - m_pos));
        std::copy(m_current.begin() + long(m_pos), m_current.begin() + long(m_pos + size_t(got)), buf);
        m_pos += size_t(got);
        return got;
    }
    bool select_tile_header(int32_t tnum, int32_t) override {
        ++header_selections[tnum];
        auto it = headers.find(tnum);
        if (it == headers.end())
            return false;
        m_current = it->second;
        m_pos = 0;
        return true;
    }
    bool select_precinct(int64_t id, int32_t, int32_t) override {
        ++precinct_selections[id];
        auto it = precincts.find(id);
        if (it == precincts.end())
            return false;
        m_current = it->second;
        m_pos = 0;
        return true;
    }
    std::map<int32_t, std::vector<uint8_t>> headers;
    std::map<int64_t, std::vector<uint8_t>> precincts;
    std::set<int64_t> with_body;  // precincts whose packets carry block bytes
    std::map<int32_t, int> header_selections;
    std::map<int64_t, int> precinct_selections;

private:
    std::vector<uint8_t> m_current;
    size_t m_pos = 0;
};

struct named_stream {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Streams without packed headers or packet lengths (which a caching source
// cannot carry): tile COD per tile, SOP and EPH, small precincts, tile-parts
// per resolution and per component, sub-sampled components.
std::vector<named_stream> cacheable_streams() {
    std::vector<named_stream> out;
    for (const char* name : {"d2_colr.j2c", "f1_mono.j2c", "p0_10.j2k"}) {
        const std::string path = vnu_conformance_stream(name);
        if (!path.empty())
            out.push_back({name, vnu_read_file_bytes(path)});
    }
    for (const char* name : {"tp_r", "prec", "yuv420", "grk_cprl", "rpcl"}) {
        const std::string path = vnu_tile_fixture(std::string(name) + ".j2k");
        if (!path.empty())
            out.push_back({name, vnu_read_file_bytes(path)});
    }
    return out;
}

TEST(CachedSources, TilesAndCodeBlocksEqualTheContiguousStream) {
    const std::vector<named_stream> streams = cacheable_streams();
    if (streams.size() < 8)
        GTEST_SKIP() << "conformance streams or fixtures absent";
    for (const named_stream& s : streams) {
        const stream_walk ref = walk_bytes(s.bytes, kMem);
        ASSERT_EQ(ref.error, "<no error>") << s.name;
        for (bool persistent : {false, true}) {
            const std::string what = s.name + (persistent ? " persistent" : "");
            split_source src(s.bytes, ref);
            walk_options o;
            o.persistent = persistent;
            const stream_walk got = walk(src, o);
            ASSERT_EQ(got.error, "<no error>") << what;
            ASSERT_EQ(got.tiles.size(), ref.tiles.size()) << what;
            for (size_t t = 0; t < ref.tiles.size(); ++t)
                EXPECT_EQ(vnu_first_block_difference(got.tiles[t], ref.tiles[t]), "") << what << " tile " << t;
            // One header per building of a tile (a persistent stream drops
            // every closed tile but the last one read), no tile-part
            // headers, and every precinct with data read by identifier once
            // per reading of its blocks.
            EXPECT_TRUE(got.tparts.empty()) << what;
            for (const auto& [tile, n] : src.header_selections)
                EXPECT_EQ(n, persistent && tile != got.num_tiles - 1 ? 2 : 1) << what << " tile " << tile;
            EXPECT_EQ(src.header_selections.size(), size_t(got.num_tiles)) << what;
            for (int64_t id : src.with_body)
                EXPECT_EQ(src.precinct_selections[id], persistent ? 2 : 1) << what << " precinct " << id;
            for (const auto& [id, n] : src.precinct_selections)
                EXPECT_TRUE(src.precincts.count(id)) << what << " precinct " << id;
            // Closed tiles of a persistent stream go; they come back the same.
            if (persistent && got.num_tiles > 1)
                EXPECT_GE(got.unloaded, got.num_tiles - 1) << what;
            for (const vn_packet_info& p : got.packets)
                EXPECT_TRUE(p.by_seeking) << what;
        }
    }
}

TEST(CachedSources, AMissingTileHeaderGivesAnEmptyTileAndAMissingPrecinctAnError) {
    const std::string path = vnu_tile_fixture("tp_r.j2k");
    if (path.empty())
        GTEST_SKIP() << "fixtures absent";
    const std::vector<uint8_t> bytes = vnu_read_file_bytes(path);
    const stream_walk ref = walk_bytes(bytes, kMem);
    ASSERT_EQ(ref.error, "<no error>");
    {
        split_source src(bytes, ref);
        src.headers.erase(1);
        const stream_walk got = walk(src);
        ASSERT_EQ(got.error, "<no error>");
        ASSERT_EQ(got.tiles.size(), ref.tiles.size());
        EXPECT_EQ(vnu_blocks_with_passes(got.tiles[1]), 0);
        EXPECT_GT(vnu_blocks_with_passes(ref.tiles[1]), 0);
        for (size_t t = 0; t < ref.tiles.size(); ++t)
            if (t != 1)
                EXPECT_EQ(vnu_first_block_difference(got.tiles[t], ref.tiles[t]), "") << "tile " << t;
    }
    {
        // A tile has one header: asking for a further one answers false.
        split_source src(bytes, ref);
        EXPECT_EQ(vnu_error_text([&] {
                      vnu_codestream cs;
                      cs.create(&src);
                      vnu_tile_handle t = cs.acquire_tile(vnu_point(0, 1));
                      for (int i = 0; i < 3; ++i)
                          EXPECT_FALSE(t.state()->read_tile_part_header());
                      t.close();
                      cs.destroy();
                  }),
                  "<no error>");
        EXPECT_EQ(src.header_selections[1], 1);
    }
    {
        split_source src(bytes, ref);
        src.precincts.erase(src.precincts.begin()->first);
        const stream_walk got = walk(src);
        EXPECT_NE(got.error.find("cached precinct packets"), std::string::npos) << got.error;
    }
}

// An RLCP stream of three layers in one tile of a small picture, made by
// the peer encoder in the build tree once.
std::vector<uint8_t> layered_stream() {
    const std::string fixture = vnu_tile_fixture("tp_r.j2k");
    if (fixture.empty())
        return {};
    const fs::path dir = fs::path(fixture).parent_path().parent_path();
    const fs::path out = dir / "packet_sources_rlcp.j2k";
    if (!fs::exists(out)) {
        const std::string tag = std::to_string(::getpid());
        const fs::path ppm = dir / ("packet_sources_" + tag + ".ppm");
        const fs::path tmp = dir / ("packet_sources_" + tag + ".j2k");
        const int w = 96, h = 80;
        std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                data += char((x * 3 + y) & 255);
                data += char((y * 5 + x / 7) & 255);
                data += char((x * y) & 255);
            }
        jp2test::write_file(ppm.string(), std::vector<uint8_t>(data.begin(), data.end()));
        const std::string cmd = "opj_compress -i '" + ppm.string() + "' -o '" + tmp.string() +
                                "' -p RLCP -r 20,10,1 -n 4 >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        std::error_code ec;
        fs::remove(ppm, ec);
        if (rc != 0)
            return {};
        fs::rename(tmp, out, ec);
    }
    return vnu_read_file_bytes(out.string());
}

TEST(SimulatedParsing, OnlyPacketsToDecodeAreChargedToTheByteLimit) {
    const std::vector<uint8_t> bytes = layered_stream();
    if (bytes.empty())
        GTEST_SKIP() << "peer encoder or fixtures absent";
    walk_options first_layer;
    first_layer.max_layers = 1;
    const stream_walk ref = walk_bytes(bytes, kMem, first_layer);
    ASSERT_EQ(ref.error, "<no error>");
    ASSERT_EQ(ref.tparts.size(), 1u);
    // Bytes of the first layer's packets, and where the last one ends
    // (later layers' packets are interleaved with them in RLCP).
    int64_t needed = 0, last_needed_end = 0, last_body = 0;
    for (const vn_packet_info& p : ref.packets)
        if (p.layer == 0) {
            needed += packet_end(p) - packet_start(p);
            last_needed_end = packet_end(p);
            last_body = p.body_bytes;
        }
    ASSERT_LT(ref.tparts[0].body_start + needed, last_needed_end) << "layers are not interleaved";
    ASSERT_GT(last_body, 0);
    const int64_t limit = ref.tparts[0].body_start + needed;
    struct limit_case {
        int64_t limit;
        bool simulate;
        bool all_first_layer;  // every block as without a limit
    };
    const limit_case cases[] = {
        {limit, true, true},
        {last_needed_end, true, true},
        {limit - 1, true, false},  // the last needed packet is cut
        {limit, false, false},     // later layers' packets use up the limit
        {last_needed_end, false, true},
    };
    for (uint32_t flags : {kSeq, kMem})
        for (const limit_case& c : cases) {
            const std::string what = "limit " + std::to_string(c.limit) + (c.simulate ? " simulated" : "") +
                                     " flags " + std::to_string(flags);
            walk_options o = first_layer;
            o.max_bytes = c.limit;
            o.simulate = c.simulate;
            const stream_walk got = walk_bytes(bytes, flags, o);
            ASSERT_EQ(got.error, "<no error>") << what;
            ASSERT_EQ(got.tiles.size(), 1u) << what;
            const std::string d = vnu_first_block_difference(got.tiles[0], ref.tiles[0]);
            if (c.all_first_layer)
                EXPECT_EQ(d, "") << what;
            else
                EXPECT_LT(vnu_block_bytes(got.tiles[0]), vnu_block_bytes(ref.tiles[0])) << what;
        }
}

// Packed data of each tile-part from its PPM (main header, Nppm counted)
// or PPT segments, in code-stream order.
std::vector<int64_t> packed_lengths(const std::vector<uint8_t>& b, const std::vector<vn_tile_part_info>& parts) {
    auto u16 = [&](size_t i) { return (size_t(b[i]) << 8) | b[i + 1]; };
    std::map<int, std::vector<uint8_t>> ppm;
    size_t i = 2;
    while (i + 4 <= b.size() && u16(i) != 0xFF90) {
        const size_t len = u16(i + 2);
        if (u16(i) == 0xFF60)
            ppm[b[i + 4]].insert(ppm[b[i + 4]].end(), b.begin() + long(i + 5), b.begin() + long(i + 2 + len));
        i += 2 + len;
    }
    std::vector<uint8_t> ppm_data;
    for (const auto& kv : ppm)
        ppm_data.insert(ppm_data.end(), kv.second.begin(), kv.second.end());
    std::vector<int64_t> out;
    size_t at = 0;
    for (const vn_tile_part_info& tp : parts) {
        if (!ppm_data.empty()) {
            const int64_t n = (int64_t(ppm_data[at]) << 24) | (int64_t(ppm_data[at + 1]) << 16) |
                              (int64_t(ppm_data[at + 2]) << 8) | ppm_data[at + 3];
            out.push_back(n);
            at += 4 + size_t(n);
            continue;
        }
        int64_t n = 0;
        for (size_t k = size_t(tp.sot_address) + 12; k + 4 <= size_t(tp.body_start);) {
            const size_t len = u16(k + 2);
            if (u16(k) == 0xFF61)
                n += int64_t(len) - 3;
            if (u16(k) == 0xFF93)
                break;
            k += 2 + len;
        }
        out.push_back(n);
    }
    return out;
}

TEST(PackedHeaders, PacketsReportTheirPlaceInTheTilesPackedData) {
    for (const char* name : {"p1_06.j2k", "g1_colr.j2c", "g4_colr.j2c", "g3_colr.j2c"}) {
        const std::string path = vnu_conformance_stream(name);
        if (path.empty())
            GTEST_SKIP() << "conformance streams absent";
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(path);
        const std::vector<vn_tile_part_info> parts = vnu_walk_tile_parts(bytes);
        const std::vector<int64_t> lengths = packed_lengths(bytes, parts);
        // Where each tile-part's packed data start within its tile's.
        std::map<std::pair<int, int>, int64_t> part_start;
        std::map<int, int64_t> tile_total;
        for (size_t k = 0; k < parts.size(); ++k) {
            part_start[{parts[k].tile, parts[k].tpart}] = tile_total[parts[k].tile];
            tile_total[parts[k].tile] += lengths[k];
        }
        const stream_walk w = walk_bytes(bytes, kSeq);
        ASSERT_EQ(w.error, "<no error>") << name;
        ASSERT_FALSE(w.packets.empty()) << name;
        std::map<int, int64_t> at;
        std::set<std::pair<int, int>> started;
        for (const vn_packet_info& p : w.packets) {
            ASSERT_TRUE(p.packed_header) << name;
            EXPECT_EQ(p.header_start, -1) << name;
            // Headers follow one another without a gap, each tile-part's
            // first at the start of that tile-part's data.
            EXPECT_EQ(p.packed_header_start, at[p.tile]) << name << " tile " << p.tile;
            if (started.insert({p.tile, p.tile_part}).second)
                EXPECT_EQ(p.packed_header_start, (part_start[{p.tile, p.tile_part}]))
                    << name << " tile " << p.tile << " part " << p.tile_part;
            at[p.tile] = p.packed_header_start + p.header_bytes + (p.eph ? 2 : 0);
        }
        // All packed bytes are accounted for.
        for (const auto& [tile, total] : tile_total)
            EXPECT_EQ(at[tile], total) << name << " tile " << tile;
    }
}

}  // namespace
