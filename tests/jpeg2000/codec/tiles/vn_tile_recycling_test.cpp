// Recycled tile objects: every tile of every tiled stream, built in a
// recycled object, dumps exactly as when built afresh, under several
// restrictions; streams whose tiles differ in coding style or quantisation
// are rebuilt or requantised, and tiles of one structure reuse one object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_tile_dump.h"
#include "support/jpeg2000/vnu_tile_fixtures.h"

namespace {

namespace fs = std::filesystem;

struct run_result {
    std::vector<std::string> dumps;  // one per tile, in the order opened
    int reused = 0;                  // tiles built in an object used before
    std::string error;
};

struct restriction {
    int discard;
    bool region;
};

run_result run(const std::vector<uint8_t>& bytes, bool recycle, const restriction& r) {
    run_result out;
    out.error = vnu_error_text([&] {
        vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL);
        vnu_codestream cs;
        cs.create(&src);
        vn_set_tile_recycling(cs, recycle);
        vnu_rect canvas;
        cs.get_dims(-1, canvas);
        const vnu_rect region(canvas.pos.y + canvas.size.y / 5, canvas.pos.x + canvas.size.x / 3,
                              canvas.size.y / 2 + 1, canvas.size.x / 2 + 1);
        cs.apply_input_restrictions(0, 0, r.discard, 0, r.region ? &region : nullptr, 1);
        vnu_rect range;
        cs.get_tile_range(range);
        for (int32_t y = range.pos.y; y < range.pos.y + range.size.y; ++y)
            for (int32_t x = range.pos.x; x < range.pos.x + range.size.x; ++x) {
                vnu_tile_handle t = cs.acquire_tile(vnu_point(y, x));
                vn_tile_state* s = t.state();
                out.dumps.push_back(vnu_dump_tile(*s));
                // All its data in, as packet reading would leave it.
                while (s->read_tile_part_header()) {
                }
                s->finish();
                t.close();
            }
        out.reused = int(cs.get_internal_state()->num_tiles_recycled);
        cs.destroy();
    });
    return out;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> tiled_streams() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> v;
    const fs::path dir = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".j2k" || ext == ".j2c")
            v.emplace_back(e.path().filename().string(), vnu_read_file_bytes(e.path().string()));
    }
    for (const std::string& n : vnu_tile_fixture_streams())
        v.emplace_back(n, vnu_read_file_bytes(vnu_tile_fixture(n + ".j2k")));
    std::sort(v.begin(), v.end());
    return v;
}

TEST(TileRecycling, RecycledTilesDumpAsFreshOnes) {
    const auto streams = tiled_streams();
    if (streams.empty())
        GTEST_SKIP() << "no streams";
    const restriction restrictions[] = {{0, false}, {1, true}, {2, false}};
    int reused = 0, tiles = 0;
    for (const auto& [name, bytes] : streams) {
        for (const restriction& r : restrictions) {
            const std::string what = name + " discard " + std::to_string(r.discard) +
                                     (r.region ? " region" : "");
            const run_result fresh = run(bytes, false, r);
            const run_result recycled = run(bytes, true, r);
            EXPECT_EQ(fresh.error, recycled.error) << what;
            EXPECT_EQ(fresh.reused, 0) << what;
            ASSERT_EQ(fresh.dumps.size(), recycled.dumps.size()) << what;
            for (size_t i = 0; i < fresh.dumps.size(); ++i)
                EXPECT_EQ(fresh.dumps[i], recycled.dumps[i]) << what << " tile " << i;
            reused += recycled.reused;
            tiles += int(recycled.dumps.size());
        }
    }
    // Most tiles of the tiled streams are built in recycled objects.
    EXPECT_GT(reused, tiles / 2);
}

// Tiles with parameters of their own: a recycled object is requantised (QCD
// only) or rebuilt, and the dumps above show it.
TEST(TileRecycling, StreamsWhoseTilesDifferHaveTilesOfTheirOwn) {
    for (const char* name : {"d2_colr.j2c", "f1_mono.j2c", "p1_04.j2k"}) {
        const std::string path = vnu_conformance_stream(name);
        if (path.empty())
            continue;
        vnu_test_source src(vnu_read_file_bytes(path), VNU_SOURCE_CAP_SEQUENTIAL);
        vnu_codestream cs;
        cs.create(&src);
        const vnu_point n = cs.get_num_tiles();
        int own = 0;
        for (int32_t t = 0; t < n.y * n.x; ++t) {
            vnu_tile_handle h = cs.acquire_tile(vnu_point(t / n.x, t % n.x));
            own += !h.state()->is_typical;
            while (h.state()->read_tile_part_header()) {
            }
            h.state()->finish();
            h.close();
        }
        EXPECT_GT(own, 0) << name;
        cs.destroy();
    }
}

}  // namespace
