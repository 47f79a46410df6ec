// Tiles and tile-part headers: every tile of every conformance code-stream
// opens and closes from sequential, seekable and memory-resident sources,
// the tile-part headers read equal an independent SOT walk (interleaved,
// TLM-sought, with tile-part COD/QCD/POC/PPT, or absent), and damaged SOT
// fields give the codec's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_test_walk.h"
#include "support/jpeg2000/vnu_tile_blocks.h"
#include "support/jpeg2000/vnu_tile_fixtures.h"
#include "support/jpeg2000/vnu_tile_streams.h"
#include "support/jpeg2000/vnu_tile_walk.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeq = VNU_SOURCE_CAP_SEQUENTIAL;
constexpr uint32_t kSeek = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
constexpr uint32_t kMem = kSeek | VNU_SOURCE_CAP_IN_MEMORY;
const uint32_t kFlags[] = {kSeq, kSeek, kMem};

std::vector<std::string> conformance_streams() {
    std::vector<std::string> names;
    const fs::path dir = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".j2k" || ext == ".j2c")
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct recorder {
    std::vector<vn_tile_part_info> parts;
    static void observe(void* ctx, const vn_tile_part_info& info) {
        static_cast<recorder*>(ctx)->parts.push_back(info);
    }
};

struct opened {
    vnu_test_source source;
    vnu_codestream cs;
    recorder rec;
    opened(std::vector<uint8_t> bytes, uint32_t flags, int64_t ceiling = VN_STRUCTURE_MEMORY_CEILING)
        : source(std::move(bytes), flags) {
        cs.create(&source, nullptr, ceiling);
        vn_set_tile_part_observer(cs, &recorder::observe, &rec);
    }
    ~opened() { cs.destroy(); }
    vn_codestream_state& st() { return *cs.get_internal_state(); }
};

// Opens every tile in the order given, reads all its tile-part headers
// while it is open (as packet reading would) and closes it.
void read_all_tiles(opened& o, const std::vector<vnu_point>& order) {
    for (const vnu_point& idx : order) {
        vnu_tile_handle t = o.cs.acquire_tile(idx);
        ASSERT_TRUE(t.exists());
        EXPECT_EQ(t.get_tile_index(), idx);
        EXPECT_EQ(t.get_tile_number(), idx.y * o.st().num_tiles.x + idx.x);
        while (t.state()->read_tile_part_header()) {
        }
        t.close();
    }
}

std::vector<vnu_point> raster_order(opened& o) {
    std::vector<vnu_point> v;
    const vnu_point n = o.cs.get_num_tiles();
    for (int32_t y = 0; y < n.y; ++y)
        for (int32_t x = 0; x < n.x; ++x)
            v.emplace_back(y, x);
    return v;
}

bool same_part(const vn_tile_part_info& a, const vn_tile_part_info& b) {
    return a.tile == b.tile && a.tpart == b.tpart && a.num_tparts == b.num_tparts &&
           a.sot_address == b.sot_address && a.body_start == b.body_start &&
           a.body_length == b.body_length;
}

std::string describe(const vn_tile_part_info& p) {
    return "tile " + std::to_string(p.tile) + " part " + std::to_string(p.tpart) + " at " +
           std::to_string(p.sot_address) + " body " + std::to_string(p.body_start) + "+" +
           std::to_string(p.body_length);
}

// The tile-parts read equal the walk's, in code-stream order unless TLM
// data led the reading. A tile whose needed packets are all in skips its
// further tile-parts, so in general each tile's parts read are a prefix of
// its parts in the walk, its first always included; opened persistent
// (every packet needed), the code-stream reads them all.
void expect_walk(const std::vector<vn_tile_part_info>& got, const std::vector<vn_tile_part_info>& want,
                 bool any_order, const std::string& what, bool all = true) {
    if (all)
        EXPECT_EQ(got.size(), want.size()) << what;
    std::map<int64_t, const vn_tile_part_info*> by_address;
    std::map<int32_t, int32_t> parts_of_tile;
    for (const vn_tile_part_info& w : want)
        by_address[w.sot_address] = &w;
    int64_t last = -1;
    for (const vn_tile_part_info& g : got) {
        auto it = by_address.find(g.sot_address);
        ASSERT_NE(it, by_address.end()) << what << ": not in the walk: " << describe(g);
        EXPECT_TRUE(same_part(g, *it->second))
            << what << ": got " << describe(g) << ", want " << describe(*it->second);
        if (!any_order)
            EXPECT_GT(g.sot_address, last) << what << ": out of order: " << describe(g);
        last = g.sot_address;
        EXPECT_EQ(g.tpart, parts_of_tile[g.tile]++) << what << ": " << describe(g);
    }
    for (const vn_tile_part_info& w : want)
        if (w.tpart == 0)
            EXPECT_TRUE(parts_of_tile.count(w.tile)) << what << ": never read: " << describe(w);
}

TEST(TileParts, EveryConformanceTileOpensAndItsTilePartsEqualTheSotWalk) {
    const std::vector<std::string> names = conformance_streams();
    if (names.empty())
        GTEST_SKIP() << "conformance streams absent";
    for (const std::string& name : names) {
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(vnu_conformance_stream(name));
        const std::vector<vn_tile_part_info> walk = vnu_walk_tile_parts(bytes);
        for (uint32_t flags : kFlags) {
            const std::string what = name + " flags " + std::to_string(flags);
            std::string warnings;
            std::string err = vnu_error_text(
                [&] {
                    opened o(bytes, flags);
                    o.cs.set_persistent_mode();
                    read_all_tiles(o, raster_order(o));
                    const bool tlm = o.st().tlm && o.st().tlm->has_lists();
                    expect_walk(o.rec.parts, walk, tlm, what);
                },
                &warnings);
            EXPECT_EQ(err, "<no error>") << what;
            // Every structure byte charged to a tile was refunded.
            EXPECT_EQ(warnings.find("size accounting"), std::string::npos) << what;
            EXPECT_EQ(warnings.find("buffers have been returned"), std::string::npos) << what;
        }
    }
}

TEST(TileParts, PeerStreamsFromEverySourceEqualTheSotWalk) {
    const std::vector<std::string> names = vnu_tile_fixture_streams();
    if (names.empty())
        GTEST_SKIP() << "peer fixtures absent";
    for (const std::string& name : names) {
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(vnu_tile_fixture(name + ".j2k"));
        const std::vector<vn_tile_part_info> walk = vnu_walk_tile_parts(bytes);
        ASSERT_FALSE(walk.empty()) << name;
        for (uint32_t flags : kFlags)
            for (bool persistent : {true, false}) {
                const std::string what = name + " flags " + std::to_string(flags) +
                                         (persistent ? " persistent" : "");
                EXPECT_EQ(vnu_error_text([&] {
                              opened o(bytes, flags);
                              if (persistent)
                                  o.cs.set_persistent_mode();
                              read_all_tiles(o, raster_order(o));
                              expect_walk(o.rec.parts, walk,
                                          o.st().tlm && o.st().tlm->has_lists(), what, persistent);
                          }),
                          "<no error>")
                    << what;
            }
    }
}

TEST(TileParts, TlmTilesTakenInReverseOrderAreSoughtOnASeekableSource) {
    const std::string path = vnu_tile_fixture("tlm.j2k");
    if (path.empty())
        GTEST_SKIP() << "peer fixtures absent";
    const std::vector<uint8_t> bytes = vnu_read_file_bytes(path);
    const std::vector<vn_tile_part_info> walk = vnu_walk_tile_parts(bytes);
    opened o(bytes, kSeek);
    o.cs.set_persistent_mode();
    ASSERT_TRUE(o.st().tlm && o.st().tlm->has_lists());
    std::vector<vnu_point> order = raster_order(o);
    std::reverse(order.begin(), order.end());
    read_all_tiles(o, order);
    expect_walk(o.rec.parts, walk, true, "tlm reverse");
    // The last tile's tile-parts come first: the source was sought back.
    ASSERT_FALSE(o.rec.parts.empty());
    EXPECT_EQ(o.rec.parts.front().tile, order.front().y * o.st().num_tiles.x + order.front().x);
    EXPECT_GT(o.source.seeks, 0);
}

// What particular conformance streams hold in their tile-part headers.
struct named_case {
    const char* name;
    int tiles_without_parts;   // finish empty, no error
    bool packed_headers;       // PPM or PPT data reach the tiles
    bool tile_coding_styles;   // some tile has parameters of its own beyond QCD and RGN
    int max_parts_per_tile;
};

TEST(TileParts, ConformanceStreamsWithTilePartHeaderData) {
    const named_case cases[] = {
        {"p0_10.j2k", 0, false, false, 3},  // interleaved, one empty tile-part
        {"e1_colr.j2c", 0, false, true, 2},  // POC in both parts of tile 1
        {"p1_04.j2k", 0, false, false, 1},
        {"d2_colr.j2c", 0, false, true, 1},
        {"f1_mono.j2c", 0, false, true, 1},
        {"p1_02.j2k", 0, true, false, 1},
        {"p1_06.j2k", 0, true, false, 1},
        {"g4_colr.j2c", 0, true, false, 1},
        {"b2_mono.j2c", 9, false, false, 1},
    };
    for (const named_case& c : cases) {
        const std::string path = vnu_conformance_stream(c.name);
        if (path.empty())
            continue;
        opened o(vnu_read_file_bytes(path), kSeq);
        vn_set_tile_recycling(o.cs, false);
        o.cs.set_persistent_mode();
        int without = 0, max_parts = 0;
        bool packed = false, styles = false;
        for (const vnu_point& idx : raster_order(o)) {
            vnu_tile_handle t = o.cs.acquire_tile(idx);
            vn_tile_state& s = *t.state();
            while (s.read_tile_part_header()) {
            }
            without += s.tparts_read == 0;
            max_parts = std::max(max_parts, s.tparts_read);
            packed = packed || s.packed_headers != nullptr;
            styles = styles || !s.is_structure_typical;
            t.close();
        }
        EXPECT_EQ(without, c.tiles_without_parts) << c.name;
        EXPECT_EQ(packed, c.packed_headers) << c.name;
        EXPECT_EQ(styles, c.tile_coding_styles) << c.name;
        EXPECT_EQ(max_parts, c.max_parts_per_tile) << c.name;
    }
}

// Four 32 x 32 tiles of one 8-bit component, two reversible levels.
vnu_siz_spec four_tiles() {
    vnu_siz_spec s;
    s.tile_w = s.tile_h = 32;
    return s;
}

std::vector<uint8_t> main_segments(int comps = 1, bool ycc = false) {
    std::vector<uint8_t> m;
    vnu_cod_spec cod;
    cod.levels = 2;
    cod.ycc = ycc;
    vnu_append_segment(m, 0xFF52, vnu_cod_body(cod));
    vnu_append_segment(m, 0xFF5C, vnu_qcd_reversible_body(1, 7, 9));
    (void)comps;
    return m;
}

std::vector<vnu_tpart_spec> one_part_each(int tiles) {
    std::vector<vnu_tpart_spec> v;
    for (int t = 0; t < tiles; ++t) {
        vnu_tpart_spec p;
        p.tile = t;
        p.body = {0x12, 0x34, 0x56};
        v.push_back(p);
    }
    return v;
}

struct error_case {
    const char* what;
    std::vector<uint8_t> stream;
    const char* expected;  // part of the error text; "" for no error
};

std::string read_everything(const std::vector<uint8_t>& bytes, uint32_t flags,
                            int64_t ceiling = VN_STRUCTURE_MEMORY_CEILING) {
    return vnu_error_text([&] {
        opened o(bytes, flags, ceiling);
        read_all_tiles(o, raster_order(o));
    });
}

TEST(TileParts, DamagedTilePartHeadersTable) {
    const vnu_siz_spec siz = four_tiles();
    const std::vector<uint8_t> main = main_segments();
    std::vector<error_case> cases;
    auto with = [&](const char* what, auto edit, const char* expected) {
        std::vector<vnu_tpart_spec> parts = one_part_each(4);
        edit(parts);
        cases.push_back({what, vnu_make_stream(siz, main, parts), expected});
    };
    with("well formed", [](auto&) {}, "");
    with("Psot 1", [](auto& p) { p[1].psot = 1; }, "tile-part length (Psot) is smaller");
    with("Psot 13", [](auto& p) { p[1].psot = 13; }, "tile-part length (Psot) is smaller");
    with("Psot below the header", [](auto& p) {
        vnu_cod_spec cod;
        cod.levels = 2;
        vnu_append_segment(p[1].header, 0xFF52, vnu_cod_body(cod));
        p[1].psot = 20;
    }, "ends inside the tile-part header");
    with("Psot past the data", [](auto& p) { p[3].psot = 1 << 20; }, "");
    with("Psot 0 in mid-stream", [](auto& p) { p[1].psot = 0; }, "");
    with("TPsot 0 then 2", [](auto& p) {
        p[0].num_tparts = 0;
        p[0].body.clear();  // no packets yet: the tile waits for more
        vnu_tpart_spec second = p[0];
        second.tpart = 2;
        p.insert(p.begin() + 1, second);
    }, "Missing or out-of-sequence tile-parts for tile number 0 in code-stream!");
    with("TNsot 3 then 4", [](auto& p) {
        p[0].num_tparts = 3;
        p[0].body.clear();  // no packets yet: the tile waits for more
        vnu_tpart_spec second = p[0];
        second.tpart = 1;
        second.num_tparts = 4;
        p.insert(p.begin() + 1, second);
    }, "The number of tile-parts for tile number 0 is identified by different non-zero values");
    with("TNsot 0 never conflicts", [](auto& p) {
        p[0].num_tparts = 0;
        p[0].body.clear();  // no packets yet: the tile waits for more
        vnu_tpart_spec second = p[0];
        second.tpart = 1;
        second.num_tparts = 2;
        p.insert(p.begin() + 1, second);
    }, "");
    with("Isot beyond the tiles", [](auto& p) { p[2].tile = 4; },
         "tile-number lies outside the range of available tiles");
    with("no SOD before other data", [](auto& p) {
        p[1].sod = false;
        p[1].body = {0x00, 0x11};
    }, "Found non-marker code while looking for SOD marker");
    // A last header cut off at the end of the data: finished, no packets.
    {
        std::vector<vnu_tpart_spec> parts = one_part_each(4);
        parts[3].sod = false;
        parts[3].body.clear();
        parts[3].psot = 14;
        cases.push_back({"no SOD at the end", vnu_make_stream(siz, main, parts, false), ""});
    }
    {
        vnu_siz_spec two = siz;
        two.comps = {{7, 1, 1}, {7, 1, 1}};
        cases.push_back({"Cycc with two components",
                         vnu_make_stream(two, main_segments(2, true), one_part_each(4)),
                         "Illegal colour transform specified"});
    }
    for (const error_case& c : cases)
        for (uint32_t flags : kFlags) {
            const std::string err = read_everything(c.stream, flags);
            if (!*c.expected)
                EXPECT_EQ(err, "<no error>") << c.what << " flags " << flags;
            else
                EXPECT_NE(err.find(c.expected), std::string::npos)
                    << c.what << " flags " << flags << ": " << err;
        }
}

// TLM data that do not describe the tile-parts: each read still moves on
// (every TLM address is used once), so the result is an error or a read,
// never a loop.
TEST(TileParts, MisleadingTlmDataNeverMakeTheReadingLoop) {
    const std::vector<vnu_tpart_spec> parts = one_part_each(4);
    const int64_t length = 12 + 2 + 3;
    struct tlm_case {
        const char* what;
        std::vector<std::pair<int, int64_t>> records;  // tile, length
    };
    const tlm_case cases[] = {
        {"true", {{0, length}, {1, length}, {2, length}, {3, length}}},
        {"all tile 0", {{0, length}, {0, length}, {0, length}, {0, length}}},
        {"reversed tiles", {{3, length}, {2, length}, {1, length}, {0, length}}},
        {"short lengths", {{0, 14}, {1, 14}, {2, 14}, {3, 14}}},
        {"tile 0 listed last again", {{0, length}, {1, length}, {2, length}, {3, length}, {0, 14}}},
    };
    for (const tlm_case& c : cases) {
        std::vector<uint8_t> main = main_segments();
        std::vector<uint8_t> tlm{0, 0x60};
        for (auto [tile, len] : c.records) {
            tlm.push_back(uint8_t(tile >> 8));
            tlm.push_back(uint8_t(tile));
            for (int i = 3; i >= 0; --i)
                tlm.push_back(uint8_t(len >> (8 * i)));
        }
        vnu_append_segment(main, 0xFF55, tlm);
        const std::vector<uint8_t> bytes = vnu_make_stream(four_tiles(), main, parts);
        for (uint32_t flags : {kSeek, kMem}) {
            const std::string err = read_everything(bytes, flags);
            if (std::string(c.what) == "true")
                EXPECT_EQ(err, "<no error>");
            SUCCEED() << c.what << ": " << err;
        }
    }
}

// A peer stream rebuilt with every TNsot lowered by `lower` (as encoders
// that announce one tile-part too few write it), its tile-parts in tile
// order or interleaved (all first tile-parts, then all second ones, ...).
std::vector<uint8_t> restamped(const std::vector<uint8_t>& bytes, int lower, bool interleave) {
    std::vector<vn_tile_part_info> parts = vnu_walk_tile_parts(bytes);
    if (interleave)
        std::stable_sort(parts.begin(), parts.end(),
                         [](const vn_tile_part_info& a, const vn_tile_part_info& b) { return a.tpart < b.tpart; });
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + vnu_first_sot(bytes));
    for (const vn_tile_part_info& p : parts) {
        const size_t at = out.size();
        out.insert(out.end(), bytes.begin() + p.sot_address, bytes.begin() + p.body_start + p.body_length);
        out[at + 11] = uint8_t(std::max(0, out[at + 11] - lower));
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

struct persistent_read {
    std::vector<vnu_tile_blocks> blocks;  // per tile, read in raster order, then again last first
    std::vector<std::vector<int64_t>> addresses;  // recorded tile-part addresses per tile
    std::string warnings;
};

// Every tile of a persistent code-stream that keeps at most one closed
// tile, read in raster order and again last first (from the tile-part
// addresses it recorded).
persistent_read read_persistent(const std::vector<uint8_t>& bytes, std::string& error) {
    persistent_read r;
    error = vnu_error_text([&] {
        opened o(bytes, kSeek);
        o.cs.set_persistent_mode();
        vn_set_closed_tile_limits(o.cs, 1, INT64_MAX);
        const vnu_point n = o.cs.get_num_tiles();
        auto read = [&](int32_t t) {
            vnu_tile_handle h = o.cs.acquire_tile(vnu_point(t / n.x, t % n.x));
            r.blocks.push_back(vnu_read_tile_blocks(h));
            h.close();
        };
        for (int32_t t = 0; t < n.y * n.x; ++t)
            read(t);
        for (int32_t t = n.y * n.x - 1; t >= 0; --t)
            read(t);
        for (int32_t t = 0; t < n.y * n.x; ++t)
            r.addresses.push_back(o.st().tlm->addresses(t));
    }, &r.warnings);
    return r;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Streams whose every SOT announces one tile-part fewer than its tile has,
// on sources that can seek or lie in memory (those of the image reader):
// each tile-part is still read as its tile's, whether a tile's tile-parts
// follow each other or interleave with other tiles', TLM data lead the
// reading, or a persistent code-stream drops closed tiles and reads them
// again from the addresses it recorded; one warning tells. Different
// non-zero TNsot values within a tile stay an error.
TEST(TileParts, TilePartsBeyondTheAnnouncedCountAreRead) {
    const char* kWarning = "more tile-parts than its SOT marker segments announce";
    struct row {
        const char* stream;
        bool interleave;
    };
    for (const row& r : {row{"tp_r", false}, row{"tp_r", true}, row{"tlm", false}}) {
        const std::string path = vnu_tile_fixture(std::string(r.stream) + ".j2k");
        if (path.empty())
            GTEST_SKIP() << "fixtures absent";
        const std::string what = std::string(r.stream) + (r.interleave ? " interleaved" : "");
        const std::vector<uint8_t> intact = restamped(vnu_read_file_bytes(path), 0, r.interleave);
        const std::vector<uint8_t> short_counts = restamped(intact, 1, false);
        const vnu_walk_result want = vnu_walk_blocks(intact, {kSeek});
        ASSERT_EQ(want.error, "<no error>") << what;
        for (uint32_t flags : {kSeek, kMem}) {
            const vnu_walk_result got = vnu_walk_blocks(short_counts, {flags});
            EXPECT_EQ(got.error, "<no error>") << what;
            EXPECT_EQ(got.tparts.size(), want.tparts.size()) << what << " flags " << flags;
            EXPECT_TRUE(got.blocks == want.blocks) << what << " flags " << flags;
        }
        std::string error;
        const persistent_read p_want = read_persistent(intact, error);
        ASSERT_EQ(error, "<no error>") << what;
        const persistent_read p_got = read_persistent(short_counts, error);
        ASSERT_EQ(error, "<no error>") << what;
        EXPECT_EQ(occurrences(p_got.warnings, kWarning), 1u) << what;
        ASSERT_EQ(p_got.blocks.size(), p_want.blocks.size()) << what;
        for (size_t i = 0; i < p_want.blocks.size(); ++i)
            EXPECT_EQ(vnu_first_block_difference(p_got.blocks[i], p_want.blocks[i]), "") << what << " read " << i;
        EXPECT_EQ(p_got.addresses, p_want.addresses) << what;

        // The extra tile-part of the first tile announcing yet another count.
        std::vector<uint8_t> conflict = short_counts;
        for (const vn_tile_part_info& p : vnu_walk_tile_parts(conflict))
            if (p.tile == 0 && p.tpart == p.num_tparts)
                conflict[size_t(p.sot_address) + 11] = uint8_t(p.num_tparts + 1);
        EXPECT_NE(vnu_walk_blocks(conflict, {kSeek})
                      .error.find("The number of tile-parts for tile number 0 is identified by different non-zero"),
                  std::string::npos)
            << what;
    }
}

TEST(TileParts, HugeSingleTileWithUnitPrecinctsHitsTheCeilingBeforeAllocating) {
    vnu_siz_spec siz;
    siz.width = siz.height = siz.tile_w = siz.tile_h = 0x7FFFFFFF;
    std::vector<uint8_t> main;
    vnu_cod_spec cod;
    cod.levels = 0;
    cod.precincts = {0x00};
    vnu_append_segment(main, 0xFF52, vnu_cod_body(cod));
    vnu_append_segment(main, 0xFF5C, vnu_qcd_reversible_body(1, 1, 9));
    const std::vector<uint8_t> bytes = vnu_make_stream(siz, main, one_part_each(1));
    const std::string err = read_everything(bytes, kSeq);
    EXPECT_NE(err.find("need more memory than the limit"), std::string::npos) << err;
}

TEST(TileParts, LastTilePartRunningToTheEndHasNoSuccessor) {
    std::vector<vnu_tpart_spec> parts = one_part_each(4);
    parts[3].psot = 0;
    parts[3].num_tparts = 0;
    const std::vector<uint8_t> bytes = vnu_make_stream(four_tiles(), main_segments(), parts);
    for (uint32_t flags : kFlags) {
        opened o(bytes, flags);
        o.cs.set_persistent_mode();
        read_all_tiles(o, raster_order(o));
        ASSERT_EQ(o.rec.parts.size(), 4u);
        EXPECT_EQ(o.rec.parts[3].body_length, -1);
        vn_tile_state* last = o.st().tile_refs[3].tile;
        ASSERT_NE(last, nullptr);
        EXPECT_FALSE(last->read_tile_part_header());
        EXPECT_EQ(last->tparts_read, 1);
    }
}

TEST(TileParts, OpeningAnOpenTileAndDiscardedTilesAreErrors) {
    const std::vector<uint8_t> bytes = vnu_make_stream(four_tiles(), main_segments(), one_part_each(4));
    EXPECT_NE(vnu_error_text([&] {
                  opened o(bytes, kSeq);
                  o.cs.set_persistent_mode();
                  vnu_tile_handle a = o.cs.acquire_tile(vnu_point(0, 0));
                  o.cs.acquire_tile(vnu_point(0, 0));
              }).find("You must close a tile before you can re-open it."),
              std::string::npos);
    // Closed in a non-persistent code-stream: gone for good.
    EXPECT_NE(vnu_error_text([&] {
                  opened o(bytes, kSeq);
                  o.cs.acquire_tile(vnu_point(0, 0)).close();
                  o.cs.acquire_tile(vnu_point(0, 0));
              }).find("already been discarded or closed"),
              std::string::npos);
    // Outside the region of a non-persistent code-stream: never built.
    opened o(bytes, kSeq);
    const vnu_rect region(0, 0, 20, 20);
    o.cs.apply_input_restrictions(0, 0, 0, 0, &region);
    EXPECT_NE(vnu_error_text([&] { o.cs.acquire_tile(vnu_point(1, 1)); })
                  .find("already been discarded or closed"),
              std::string::npos);
    EXPECT_TRUE(o.st().tile_refs[3].discarded);
    EXPECT_EQ(o.st().tile_refs[3].tile, nullptr);
}

TEST(TileParts, PptInAProfileZeroStreamWarnsOnce) {
    vnu_siz_spec siz = four_tiles();
    siz.rsiz = 1;  // profile 0
    siz.tile_w = siz.tile_h = 64;
    std::vector<vnu_tpart_spec> parts = one_part_each(1);
    // Packed headers of three empty packets, split over two segments.
    vnu_append_segment(parts[0].header, 0xFF61, {0, 0x00});
    vnu_append_segment(parts[0].header, 0xFF61, {1, 0x00, 0x00});
    std::string warnings;
    std::vector<uint8_t> main;
    vnu_cod_spec cod;
    cod.levels = 2;
    cod.xcb = cod.ycb = 3;
    vnu_append_segment(main, 0xFF52, vnu_cod_body(cod));
    vnu_append_segment(main, 0xFF5C, vnu_qcd_reversible_body(1, 7, 9));
    const std::vector<uint8_t> bytes = vnu_make_stream(siz, main, parts);
    EXPECT_EQ(vnu_error_text([&] {
                  opened o(bytes, kSeq);
                  read_all_tiles(o, raster_order(o));
              }, &warnings),
              "<no error>");
    const std::string ppt = "PPT marker segments may not appear within a Profile-0";
    const size_t first = warnings.find(ppt);
    ASSERT_NE(first, std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(ppt, first + 1), std::string::npos);
}

}  // namespace
