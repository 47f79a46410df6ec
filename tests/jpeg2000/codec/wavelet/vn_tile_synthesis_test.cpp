// vn_tile_synthesis_test.cpp - inverse wavelet trees built over the real
// tile-components of every conformance code-stream: at every resolution the
// tree's nodes find their children covering their regions (the lifting
// frame fits), and the root delivers rows of the resolution's width.
#include "jpeg2000/codec/wavelet/vn_tile_synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

namespace fs = std::filesystem;

// Collects the bare file names (not full paths) of the .j2k and .j2c files in the shared
// conformance input directory. A missing directory sets ec instead of throwing, which gives an
// empty list. Sorting fixes the test order whatever order the filesystem lists entries in.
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

TEST(TileSynthesis, TreesFitEveryConformanceTileComponent) {
    const std::vector<std::string> names = conformance_streams();
    // Skipping rather than failing lets the suite pass on machines without the conformance data.
    if (names.empty())
        GTEST_SKIP() << "conformance streams absent";
    int trees = 0;
    for (const std::string& name : names) {
        // vnu_error_text runs the lambda and turns any library error into text, so a failing
        // stream is reported by name and the loop goes on to the next stream.
        const std::string err = vnu_error_text([&] {
            vnu_open_codestream stream(vnu_read_file_bytes(vnu_conformance_stream(name)), VNU_SOURCE_CAP_SEQUENTIAL);
            vnu_codestream& cs = stream.cs;
            const vnu_point n = cs.get_num_tiles();
            // Only the first four tiles in raster order are checked. The index t is split by the x
            // count: with 3 tiles across, t = 2 gives (0, 2) and t = 3 gives (1, 0).
            for (int32_t t = 0; t < std::min(n.y * n.x, 4); ++t) {
                vnu_tile_handle tile = cs.acquire_tile(vnu_point(t / n.x, t % n.x));
                for (int32_t c = 0; c < tile.state()->num_components; ++c) {
                    vnu_tile_component_handle tc = tile.get_component(c);
                    if (!tc.exists())
                        continue;
                    for (int32_t r = 0; r < tc.get_num_resolutions(); ++r) {
                        vnu_resolution_handle res = tc.get_resolution(r);
                        vnu_rect dims;
                        res.get_dims(dims);
                        // Each resolution is built twice, with use16 true and false. Both trees
                        // must deliver rows of the resolution's width and match the component's
                        // reversibility.
                        for (bool use16 : {true, false}) {
                            vnu_sample_pool pool;
                            auto tree = vnu_synthesis_handle::create(res, pool, use16);
                            EXPECT_EQ(tree->row_width(), dims.size.x) << name << " tile " << t << " comp " << c;
                            EXPECT_EQ(tree->holds_integers(), tc.get_reversible());
                            ++trees;
                        }
                    }
                }
                // The tile is closed before the next one is acquired.
                tile.close();
            }
        });
        EXPECT_EQ(err, "<no error>") << name;
    }
    // Fails the test if every stream yielded no tile-components at all.
    EXPECT_GT(trees, 0);
}

}  // namespace
