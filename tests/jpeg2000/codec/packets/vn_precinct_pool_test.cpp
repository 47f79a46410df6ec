// Precinct records and their pool: records go back to their size class when
// precincts are unloaded and serve the next tiles, and precincts whose
// packets have an address are parked after their last block is released,
// come back with their data while parked, and are loaded again by seeking
// once memory pressure unloaded them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/packets/vn_precinct_size_class.h"
#include "jpeg2000/codec/packets/vn_tile_packets.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"
#include "jpeg2000/codec/tiles/vnu_tile_handles.h"
#include "support/jpeg2000/vnu_test_images.h"
#include "support/jpeg2000/vnu_test_source.h"
#include "support/jpeg2000/vnu_test_text.h"

namespace {

namespace fs = std::filesystem;

// A 97 x 70 RGB picture in 32 x 32 tiles, small precincts, made by the
// peer encoder once per build tree.
std::vector<uint8_t> peer_tiles(const std::string& name, const std::string& options) {
    const fs::path dir = vnu_test::work_dir("precinct_pool");
    const fs::path in = dir / "97x70x3.ppm";
    if (!fs::exists(in)) vnu_test::write_pnm(vnu_test::make_picture(97, 70, 3, 255, 100), in);
    const fs::path out = dir / (name + ".j2k");
    if (!fs::exists(out) &&
        !vnu_test::run_quietly("opj_compress -i " + in.string() + " -o " + out.string() + " " + options))
        return {};
    return vnu_test::read_file(out);
}

struct block_copy {
    int32_t passes = -1;
    std::vector<int32_t> lengths;
    std::vector<uint8_t> bytes;
    bool operator==(const block_copy&) const = default;
};

block_copy take(vnu_subband_handle sb, vnu_point idx) {
    vnu_code_block* cb = sb.acquire_block(idx);
    block_copy b;
    b.passes = cb->num_passes;
    b.lengths.assign(cb->pass_lengths, cb->pass_lengths + cb->num_passes);
    b.bytes.assign(cb->byte_buffer, cb->byte_buffer + cb->num_bytes);
    sb.release_block(cb);
    return b;
}

// Every block of the subband's first precinct, in raster order.
std::vector<block_copy> take_first_precinct(vnu_subband_handle sb) {
    const vn_subband_state& b = *sb.state();
    vnu_rect range;
    sb.get_block_range(range);
    const int32_t py = range.pos.y >> b.log2_blocks_per_precinct.y;
    const int32_t px = range.pos.x >> b.log2_blocks_per_precinct.x;
    std::vector<block_copy> out;
    for (int32_t y = range.pos.y; y < range.pos.y + range.size.y; ++y)
        for (int32_t x = range.pos.x; x < range.pos.x + range.size.x; ++x)
            if ((y >> b.log2_blocks_per_precinct.y) == py && (x >> b.log2_blocks_per_precinct.x) == px)
                out.push_back(take(sb, vnu_point(y, x)));
    return out;
}

TEST(PrecinctPool, RecordsGoBackToTheirClassAndServeLaterTiles) {
    struct stream_case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<stream_case> cases;
    const fs::path p105 = fs::path(QXI_TEST_SHARED_DIR) / "testdata/j2k-conformance/input/p1_05.j2k";
    if (fs::exists(p105)) cases.push_back({"p1_05", vnu_test::read_file(p105)});
    cases.push_back({"tiles", peer_tiles("tiles", "-t 32,32 -p RPCL -c [16,16],[8,8] -n 4 -r 20,10,1")});
    for (const stream_case& sc : cases) {
        SCOPED_TRACE(sc.name);
        ASSERT_FALSE(sc.bytes.empty());
        int64_t total_refs = 0, made = 0, free_records = 0, parked = 0;
        const std::string err = vnu_error_text([&] {
            vnu_test_source src(sc.bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_IN_MEMORY);
            vnu_codestream cs;
            cs.create(&src);
            vn_codestream_state& st = *cs.get_internal_state();
            const vnu_point n = cs.get_num_tiles();
            for (int32_t ty = 0; ty < n.y; ++ty)
                for (int32_t tx = 0; tx < n.x; ++tx) {
                    vnu_tile_handle t = cs.acquire_tile(vnu_point(ty, tx));
                    for (int32_t c = 0; c < cs.get_num_components(); ++c) {
                        vn_tile_component_state& tcs = t.state()->comps[size_t(c)];
                        for (int32_t r = 0; r <= tcs.num_levels; ++r) {
                            total_refs += tcs.resolutions[r].num_precinct_refs;
                            vnu_resolution_handle rh(&tcs.resolutions[r]);
                            const int32_t first = r == 0 ? 0 : 1;
                            for (int32_t b = first; b < first + rh.get_num_subbands(); ++b) {
                                vnu_subband_handle sb = rh.get_subband(b);
                                vnu_rect range;
                                sb.get_block_range(range);
                                for (int32_t y = range.pos.y; y < range.pos.y + range.size.y; ++y)
                                    for (int32_t x = range.pos.x; x < range.pos.x + range.size.x; ++x)
                                        sb.release_block(sb.acquire_block(vnu_point(y, x)));
                            }
                        }
                    }
                    t.close();
                    // Between tiles every record made sits on a free list.
                    const vn_precinct_pool& pool = *st.precinct_pool;
                    EXPECT_EQ(pool.get_records_free(), pool.get_records_made());
                }
            made = st.precinct_pool->get_records_made();
            free_records = st.precinct_pool->get_records_free();
            parked = st.precinct_pool->get_num_parked();
            cs.destroy();
        });
        EXPECT_EQ(err, "<no error>");
        EXPECT_GT(made, 0);
        EXPECT_EQ(free_records, made);
        EXPECT_EQ(parked, 0);
        // Many tiles of one structure share a handful of records.
        EXPECT_LT(made * 4, total_refs) << made << " records for " << total_refs << " precincts";
    }
}

// A precinct read by seeking (packet lengths) is parked when its block is
// released. While parked it comes back as it was; once a later allocation
// unloaded it, its packets are read again from their address. Either way the
// block carries the same passes and bytes.
TEST(PrecinctPool, ParkedPrecinctsComeBackOrAreReadAgain) {
    const auto bytes = peer_tiles("plt", "-PLT -t 32,32 -p RPCL -c [16,16] -n 4");
    ASSERT_FALSE(bytes.empty());
    struct mode_case {
        bool persistent;
        int64_t limit;
    };
    const mode_case kCases[] = {
        {true, std::numeric_limits<int64_t>::max()},
        {true, 0},
        {false, std::numeric_limits<int64_t>::max()},
        {false, 0},
    };
    for (const mode_case& mc : kCases) {
        SCOPED_TRACE(std::string(mc.persistent ? "persistent" : "non-persistent") + " limit " +
                     std::to_string(mc.limit));
        int64_t packets = 0;
        const std::string err = vnu_error_text([&] {
            vnu_test_source src(bytes, VNU_SOURCE_CAP_SEQUENTIAL | VNU_SOURCE_CAP_SEEKABLE);
            vnu_codestream cs;
            cs.create(&src);
            if (mc.persistent) cs.set_persistent_mode();
            vn_codestream_state& st = *cs.get_internal_state();
            st.precinct_pool->set_memory_limit(mc.limit);
            vn_set_packet_observer(cs, [](void* ctx, const vn_packet_info&) { ++*static_cast<int64_t*>(ctx); },
                                   &packets);
            vnu_tile_handle t = cs.acquire_tile(vnu_point(0, 1));
            vn_tile_component_state& tc = t.state()->comps[0];
            // The lowest resolution has one subband, so releasing every
            // block of one of its precincts releases the precinct; a block
            // of the next resolution belongs to a precinct that stays open.
            vnu_subband_handle lone(&tc.resolutions[0].subbands[0]);
            vnu_subband_handle other(&tc.resolutions[1].subbands[0]);
            vnu_rect other_range;
            other.get_block_range(other_range);

            const std::vector<block_copy> first = take_first_precinct(lone);
            ASSERT_FALSE(first.empty());
            ASSERT_GT(packets, 0);
            EXPECT_EQ(st.precinct_pool->get_num_parked(), 1);

            // Straight back: a persistent code-stream's parked record still
            // holds the data; otherwise the blocks gave their bytes back and
            // the packets are read again.
            int64_t before = packets;
            EXPECT_EQ(take_first_precinct(lone), first);
            EXPECT_EQ(packets > before, !mc.persistent);
            EXPECT_EQ(st.precinct_pool->get_num_parked(), 1);

            // Another precinct's record is wanted: with no memory to spare
            // the parked one is unloaded first and read again later.
            before = packets;
            take(other, other_range.pos);
            EXPECT_GT(packets, before);
            EXPECT_EQ(st.precinct_pool->get_num_parked(), mc.limit == 0 ? 0 : 1);
            before = packets;
            EXPECT_EQ(take_first_precinct(lone), first);
            EXPECT_EQ(packets > before, mc.limit == 0 || !mc.persistent);
            t.close();
            cs.destroy();
        });
        EXPECT_EQ(err, "<no error>");
    }
}

}  // namespace
