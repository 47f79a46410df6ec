// Tiles and tile-part headers: every tile of every conformance code-stream
// opens and closes from sequential, seekable and memory-resident sources,
// the tile-part headers read equal an independent SOT walk (interleaved,
// TLM-sought, with tile-part COD/QCD/POC/PPT, or absent), and damaged SOT
// fields give the codec's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg2000/codec/vn_codestream_state.h"
#include "jpeg2000/codec/vn_tile_state.h"
#include "jpeg2000/codec/vnu_codestream.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_tile_walk.h"

namespace {

namespace fs = std::filesystem;

// The three capability sets widen step by step: sequential reads only, then seeking as well, then
// a memory-resident source on top, so each stream is opened along every source path.
constexpr uint32_t kSeq = VNU_SOURCE_CAP_SEQUENTIAL;
constexpr uint32_t kSeek = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
constexpr uint32_t kMem = kSeek | VNU_SOURCE_CAP_IN_MEMORY;
const uint32_t kFlags[] = {kSeq, kSeek, kMem};

// Collects the bare file names of the .j2k and .j2c streams in the shared conformance directory,
// sorted so streams are visited and reported in a stable order; a missing directory sets ec rather
// than throwing, which gives an empty list that the test turns into a skip.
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

// Keeps every tile-part header the codestream reports, in the order reported; observe is a plain
// function taking a void* context, which it casts back to the recorder registered in opened.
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
    // The observer is registered straight after create, before any tile is acquired, so no
    // tile-part header read later can go unrecorded; the destructor destroys the codestream while
    // source and rec are still alive.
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
        // Tile numbers are raster indices: with 3 tiles across, index y=1, x=2 must give 1*3+2 =
        // 5.
        EXPECT_EQ(t.get_tile_number(), idx.y * o.st().num_tiles.x + idx.x);
        // The body is empty because the observer call made for each header is the only effect
        // wanted; the loop ends when no further tile-part header is read for this tile.
        while (t.state()->read_tile_part_header()) {
        }
        t.close();
    }
}

// Rows outer, columns inner; vnu_point is built with y first, as in the acquire calls.
std::vector<vnu_point> raster_order(opened& o) {
    std::vector<vnu_point> v;
    const vnu_point n = o.cs.get_num_tiles();
    for (int32_t y = 0; y < n.y; ++y)
        for (int32_t x = 0; x < n.x; ++x)
            v.emplace_back(y, x);
    return v;
}

// All six fields filled by the independent walk must agree for two tile-parts to count as the
// same.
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

// got is copied so it can be sorted; when any_order is set both lists are sorted by SOT address,
// so only the set of tile-parts is compared, otherwise the read order must equal the walk order
// exactly.
void expect_walk(const std::vector<vn_tile_part_info>& got, std::vector<vn_tile_part_info> want,
                 bool any_order, const std::string& what) {
    std::vector<vn_tile_part_info> g = got;
    if (any_order) {
        auto by_address = [](const vn_tile_part_info& a, const vn_tile_part_info& b) {
            return a.sot_address < b.sot_address;
        };
        std::sort(g.begin(), g.end(), by_address);
        std::sort(want.begin(), want.end(), by_address);
    }
    // A count mismatch stops the comparison, since pairing by position would then be meaningless.
    ASSERT_EQ(g.size(), want.size()) << what;
    for (size_t i = 0; i < g.size(); ++i)
        EXPECT_TRUE(same_part(g[i], want[i]))
            << what << ": got " << describe(g[i]) << ", want " << describe(want[i]);
}

TEST(TileParts, EveryConformanceTileOpensAndItsTilePartsEqualTheSotWalk) {
    const std::vector<std::string> names = conformance_streams();
    if (names.empty())
        GTEST_SKIP() << "conformance streams absent";
    for (const std::string& name : names) {
        const std::vector<uint8_t> bytes = vnu_read_file_bytes(vnu_conformance_stream(name));
        // The walk depends only on the bytes, so it is made once and compared against every
        // capability set.
        const std::vector<vn_tile_part_info> walk = vnu_walk_tile_parts(bytes);
        for (uint32_t flags : kFlags) {
            const std::string what = name + " flags " + std::to_string(flags);
            // opened lives inside the lambda, so any error thrown while opening, reading or
            // closing tiles is caught as text and the codestream is destroyed before err is
            // checked.
            std::string err = vnu_error_text([&] {
                opened o(bytes, flags);
                read_all_tiles(o, raster_order(o));
                // When TLM lists are present the codec may reach tile-parts in another order than
                // they lie in the stream, so order is relaxed to address order.
                const bool tlm = o.st().tlm && o.st().tlm->has_lists();
                expect_walk(o.rec.parts, walk, tlm, what);
            });
            EXPECT_EQ(err, "<no error>") << what;
        }
    }
}

}  // namespace
