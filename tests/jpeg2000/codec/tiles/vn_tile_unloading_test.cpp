// Closed tiles of persistent code-streams: on a seekable source every
// tile-part met is recorded by address, so closed tiles can be dropped
// (memory stays bounded however many tiles are walked) and built again on
// their next access by seeking straight to their tile-parts; what they
// deliver then is what they delivered the first time. Sequential sources
// cannot go back and keep their closed tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vn_tlm_store.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/params/vnu_params.h"
#include "support/jpeg2000/vnu_input_fixtures.h"
#include "support/jpeg2000/vnu_test_header.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"
#include "support/jpeg2000/vnu_tile_blocks.h"
#include "support/jpeg2000/vnu_tile_fixtures.h"
#include "support/jpeg2000/vnu_tile_walk.h"

namespace {

constexpr uint32_t kSeq = VNU_SOURCE_CAP_SEQUENTIAL;
constexpr uint32_t kSeek = VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE;
constexpr uint32_t kMem = kSeek | VNU_SOURCE_CAP_IN_MEMORY;

struct persistent_stream {
    vnu_test_source source;
    vnu_codestream cs;
    std::vector<vn_tile_part_info> parts;
    persistent_stream(const std::vector<uint8_t>& bytes, uint32_t flags) : source(bytes, flags) {
        cs.create(&source);
        cs.set_persistent_mode();
        vn_set_tile_part_observer(cs, &observe, this);
    }
    ~persistent_stream() { cs.destroy(); }
    static void observe(void* ctx, const vn_tile_part_info& info) {
        static_cast<persistent_stream*>(ctx)->parts.push_back(info);
    }
    vn_codestream_state& st() { return *cs.get_internal_state(); }
    int32_t tiles() { return st().num_tiles.y * st().num_tiles.x; }
    vnu_tile_blocks read_tile(int32_t tnum) {
        vnu_tile_handle t = cs.acquire_tile(vnu_point(tnum / st().num_tiles.x, tnum % st().num_tiles.x));
        vnu_tile_blocks blocks = vnu_read_tile_blocks(t);
        t.close();
        return blocks;
    }
};

struct stream_case {
    const char* name;
    bool conformance;
};

const stream_case kStreams[] = {
    {"tp_r", false},      // a tile-part per resolution
    {"tp_l", false},      // a tile-part per layer
    {"grk_cprl", false},  // a tile-part per component
    {"rpcl", false},      // tiles of 48 x 40, one tile-part each
    {"tlm", false},       // tile-parts sought through TLM segments
    {"p0_10.j2k", true},  // interleaved tile-parts, one of them empty
    {"e1_colr.j2c", true},  // POC in both tile-parts of a tile
    {"d2_colr.j2c", true},  // COD per tile
};

std::vector<uint8_t> stream_bytes(const stream_case& c) {
    const std::string path =
        c.conformance ? vnu_conformance_stream(c.name) : vnu_tile_fixture(std::string(c.name) + ".j2k");
    return path.empty() ? std::vector<uint8_t>() : vnu_read_file_bytes(path);
}

// Tile-parts of each tile in the independent walk, by tile.
std::map<int32_t, std::vector<int64_t>> walk_addresses(const std::vector<uint8_t>& bytes) {
    std::map<int32_t, std::vector<int64_t>> by_tile;
    for (const vn_tile_part_info& p : vnu_walk_tile_parts(bytes))
        by_tile[p.tile].push_back(p.sot_address);
    return by_tile;
}

TEST(TileUnloading, ClosedTilesAreDroppedAndReadAgainIdentically) {
    for (const stream_case& c : kStreams) {
        const std::vector<uint8_t> bytes = stream_bytes(c);
        if (bytes.empty())
            GTEST_SKIP() << "fixtures absent";
        const auto walk = walk_addresses(bytes);
        // What a sequential source (which keeps every closed tile) delivers.
        std::vector<vnu_tile_blocks> kept;
        int64_t kept_bytes = 0;
        ASSERT_EQ(vnu_error_text([&] {
                      persistent_stream s(bytes, kSeq);
                      for (int32_t t = 0; t < s.tiles(); ++t)
                          kept.push_back(s.read_tile(t));
                      EXPECT_EQ(s.st().num_tiles_unloaded, 0) << c.name;
                      kept_bytes = s.st().server->get_memory_in_use();
                  }),
                  "<no error>")
            << c.name;
        for (uint32_t flags : {kSeek, kMem}) {
            const std::string what = std::string(c.name) + " flags " + std::to_string(flags);
            EXPECT_EQ(vnu_error_text([&] {
                          persistent_stream s(bytes, flags);
                          const int32_t n = s.tiles();
                          int64_t peak = 0;
                          for (int32_t t = 0; t < n; ++t) {
                              EXPECT_EQ(vnu_first_block_difference(s.read_tile(t), kept[size_t(t)]), "")
                                  << what << " tile " << t;
                              peak = std::max(peak, s.st().server->get_memory_in_use());
                          }
                          // Every tile-part met has its address, in order (a
                          // tile whose packets are all in reads no further).
                          for (int32_t t = 0; t < n; ++t) {
                              const auto it = walk.find(t);
                              const std::vector<int64_t> all =
                                  it == walk.end() ? std::vector<int64_t>() : it->second;
                              const std::vector<int64_t>& got = s.st().tlm->addresses(t);
                              ASSERT_LE(got.size(), all.size()) << what << " tile " << t;
                              EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()))
                                  << what << " tile " << t;
                              EXPECT_FALSE(got.empty() && !all.empty()) << what << " tile " << t;
                          }
                          if (n > 2)
                              EXPECT_GE(s.st().num_tiles_unloaded, n - 2) << what;
                          if (n > 8)
                              EXPECT_LT(peak * 3, kept_bytes) << what;
                          int32_t sought = 0;
                          // Read again, last tile first: the same blocks, from
                          // the tile's own tile-parts and no others.
                          for (int32_t t = n - 1; t >= 0; --t) {
                              s.parts.clear();
                              EXPECT_EQ(vnu_first_block_difference(s.read_tile(t), kept[size_t(t)]), "")
                                  << what << " again, tile " << t;
                              std::vector<int64_t> seen;
                              for (const vn_tile_part_info& p : s.parts) {
                                  EXPECT_EQ(p.tile, t) << what;
                                  seen.push_back(p.sot_address);
                              }
                              // A tile still held reads nothing; a dropped one its
                              // recorded tile-parts.
                              if (!seen.empty()) {
                                  EXPECT_EQ(seen, s.st().tlm->addresses(t)) << what << " tile " << t;
                                  ++sought;
                              }
                          }
                          if (n > 2)
                              EXPECT_GE(sought, n - 2) << what;
                      }),
                      "<no error>")
                << what;
        }
    }
}

// A tile taken before the walk has reached its later tile-parts seeks its
// recorded ones and then walks on from where the walk stopped.
TEST(TileUnloading, AnUnloadedTileFinishesItsTilePartsFromWhereTheWalkStopped) {
    const std::vector<uint8_t> bytes = stream_bytes({"p0_10.j2k", true});
    if (bytes.empty())
        GTEST_SKIP() << "conformance streams absent";
    std::vector<vnu_tile_blocks> kept;
    ASSERT_EQ(vnu_error_text([&] {
                  persistent_stream s(bytes, kSeq);
                  for (int32_t t = 0; t < s.tiles(); ++t)
                      kept.push_back(s.read_tile(t));
              }),
              "<no error>");
    EXPECT_EQ(vnu_error_text([&] {
                  persistent_stream s(bytes, kSeek);
                  const int32_t n = s.tiles();
                  ASSERT_GT(n, 1);
                  // Only the first tile-part of tile 0 is read, then tile 0
                  // is dropped while tile 1 is read.
                  {
                      vnu_tile_handle t = s.cs.acquire_tile(vnu_point(0, 0));
                      t.close();
                  }
                  EXPECT_EQ(vnu_first_block_difference(s.read_tile(1), kept[1]), "");
                  EXPECT_GE(s.st().num_tiles_unloaded, 1);
                  for (int32_t t = 0; t < n; ++t)
                      EXPECT_EQ(vnu_first_block_difference(s.read_tile(t), kept[size_t(t)]), "")
                          << "tile " << t;
              }),
              "<no error>");
}

// The parameter segments of a tile-part read again (here POC, which adds
// an instance per segment) are not added to the database a second time.
TEST(TileUnloading, TilesReadManyTimesKeepTheirParametersOnce) {
    const std::vector<uint8_t> bytes = stream_bytes({"e1_colr.j2c", true});
    if (bytes.empty())
        GTEST_SKIP() << "conformance streams absent";
    EXPECT_EQ(vnu_error_text([&] {
                  persistent_stream s(bytes, kSeek);
                  ASSERT_GT(s.tiles(), 1);
                  auto poc_instances = [&](int32_t tile) {
                      int n = 0;
                      vnu_params* head = s.st().siz->find_cluster("POC");
                      vnu_params* obj = head ? head->find_object(tile, -1, 0) : nullptr;
                      for (vnu_params* i = obj; i; i = i->get_next_instance())
                          ++n;
                      return n;
                  };
                  const vnu_tile_blocks first = s.read_tile(1);
                  const int instances = poc_instances(1);
                  EXPECT_GT(instances, 1);
                  for (int round = 0; round < 4; ++round) {
                      s.read_tile(0);
                      EXPECT_EQ(vnu_first_block_difference(s.read_tile(1), first), "") << round;
                  }
                  EXPECT_GE(s.st().num_tiles_unloaded, 8);
                  EXPECT_EQ(poc_instances(1), instances);
              }),
              "<no error>");
}

TEST(TileUnloading, LimitsKeepAFewClosedTilesPreferringThoseInTheRegion) {
    const std::vector<uint8_t> bytes = stream_bytes({"tp_r", false});
    if (bytes.empty())
        GTEST_SKIP() << "fixtures absent";
    struct limit_case {
        int32_t max_tiles;
        bool region;
    };
    for (const limit_case& lc : {limit_case{3, false}, limit_case{3, true}, limit_case{64, false}}) {
        const std::string what = "limit " + std::to_string(lc.max_tiles) + (lc.region ? " region" : "");
        EXPECT_EQ(vnu_error_text([&] {
                      persistent_stream s(bytes, kSeek);
                      vn_set_closed_tile_limits(s.cs, lc.max_tiles, INT64_MAX);
                      const vnu_point nt = s.st().num_tiles;
                      if (lc.region) {
                          // The first row of tiles; every tile stays reachable.
                          vnu_rect r(0, 0, 32, 64 * 1024);
                          s.cs.apply_input_restrictions(0, 0, 0, 0, &r);
                      }
                      const int32_t n = nt.y * nt.x;
                      for (int32_t t = 0; t < n; ++t) {
                          vnu_tile_handle h = s.cs.acquire_tile(vnu_point(t / nt.x, t % nt.x));
                          h.close();
                          // Tiles are dropped before a tile header is read,
                          // so the tile just closed comes on top of the limit.
                          EXPECT_LE(s.st().num_unloadable, lc.max_tiles + 1) << what;
                      }
                      EXPECT_EQ(s.st().num_unloadable, std::min(lc.max_tiles + 1, n)) << what;
                      EXPECT_EQ(s.st().num_tiles_unloaded, std::max(0, n - lc.max_tiles - 1)) << what;
                      // With the region on the first row, its tiles are kept
                      // over later ones whenever a later one (not still being
                      // read) can go instead; without it the latest stay.
                      int32_t first_row = 0;
                      for (vn_tile_state* t = s.st().unloadable_head; t; t = t->unload_next)
                          first_row += t->t_idx.y == 0;
                      if (lc.region)
                          EXPECT_GE(first_row, lc.max_tiles - 1) << what;
                      else if (lc.max_tiles < nt.x * (nt.y - 1))
                          EXPECT_EQ(first_row, 0) << what;
                  }),
                  "<no error>")
            << what;
    }
}

}  // namespace
