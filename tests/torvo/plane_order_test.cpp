// plane_order_test.cpp - the stored subblock orders of plane sets: the pipe
// order maps the subblocks one-to-one onto their positions and subblockAt
// inverts indexOf, over a sweep of image sizes, level counts and subblock
// sizes; the SBCP walk passes over subbands without subblocks.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/torvo/TorvoContainerEncoder.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3Ordering.h"
#include "torvo/TG3SubblockIter.h"

namespace {

using qxtest::torvo::makeImageInfo;

struct Geometry {
    uint32_t width, height;
    uint8_t levels;
    uint16_t subblock;
};

std::vector<Geometry> sweep() {
    const uint32_t sizes[] = {1, 2, 3, 5, 7, 8, 13, 31, 64, 65, 100, 127, 200};
    const uint16_t subblocks[] = {1, 2, 3, 4, 7, 8, 16, 32, 64};
    std::vector<Geometry> out;
    for (uint32_t w : sizes)
        for (uint32_t h : sizes)
            for (uint8_t l = 0; l <= 5; ++l)
                for (uint16_t s : subblocks) {
                    // Keep the sweep quick: small subblocks only on small images.
                    const uint64_t approx = (uint64_t{w} / s + 1) * (uint64_t{h} / s + 1) * 2;
                    if (approx <= 6000) out.push_back({w, h, l, s});
                }
    return out;
}

std::string describe(const Geometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " L" +
           std::to_string(g.levels) + " S" + std::to_string(g.subblock);
}

TEST(PipeOrder, IsABijectionAndSubblockAtInvertsIndexOf) {
    const std::vector<Geometry> cases = sweep();
    ASSERT_GT(cases.size(), 2000u);
    size_t checked = 0;
    for (const Geometry& g : cases) {
        const TG3ImageInfo info = makeImageInfo(1, g.width, g.height, g.levels, 1, g.subblock);
        auto pipe = OrderingPipe::create(g.subblock, g.levels, g.height, g.width);
        ASSERT_TRUE(pipe) << describe(g);
        ASSERT_EQ(pipe->getTotal(), info.totalSubblocks) << describe(g);
        std::vector<uint8_t> seen(info.totalSubblocks, 0);
        for (uint32_t k = 0; k < info.subbands.size(); ++k) {
            const TG3SubbandGeometry& sb = info.subbands[k];
            for (uint32_t r = 0; r < sb.subblockRows; ++r)
                for (uint32_t c = 0; c < sb.subblockColumns; ++c) {
                    const uint64_t n = pipe->indexOf(k, r, c);
                    ASSERT_LT(n, info.totalSubblocks) << describe(g);
                    ASSERT_FALSE(seen[n]) << describe(g) << " position " << n << " twice";
                    seen[n] = 1;
                }
        }
        // Walk the positions in order, as the iterator does.
        for (uint64_t n = 0; n < info.totalSubblocks; ++n) {
            uint32_t k = 0, r = 0, c = 0;
            ASSERT_TRUE(pipe->subblockAt(n, k, r, c)) << describe(g);
            ASSERT_EQ(pipe->indexOf(k, r, c), n) << describe(g);
        }
        uint32_t k = 0, r = 0, c = 0;
        EXPECT_FALSE(pipe->subblockAt(info.totalSubblocks, k, r, c));
        ++checked;
    }
    EXPECT_EQ(checked, cases.size());
}

TEST(PipeOrder, RandomAccessAfterSequentialAccess) {
    const TG3ImageInfo info = makeImageInfo(1, 200, 131, 3, 1, 8);
    auto pipe = OrderingPipe::create(8, 3, 131, 200);
    ASSERT_TRUE(pipe);
    for (uint64_t step : {97u, 13u, 1u}) {
        for (uint64_t i = 0; i < info.totalSubblocks; ++i) {
            const uint64_t n = (i * step + 5) % info.totalSubblocks;
            uint32_t k = 0, r = 0, c = 0;
            ASSERT_TRUE(pipe->subblockAt(n, k, r, c));
            ASSERT_EQ(pipe->indexOf(k, r, c), n);
        }
    }
}

TEST(PipeOrder, NoLevelsIsRowMajor) {
    auto pipe = OrderingPipe::create(4, 0, 10, 9);  // 3 columns, 3 rows, last row short
    ASSERT_TRUE(pipe);
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(pipe->indexOf(0, r, c), r * 3 + c);
}

TEST(PipeOrder, FullRowsComeBeforeShortRows) {
    // 40 x 36, one level, S 8: the four level subbands are 20 x 18 (3 full
    // rows and a short one) and subband 0 is 20 x 18 as well.
    const TG3ImageInfo info = makeImageInfo(1, 40, 36, 1, 1, 8);
    auto pipe = OrderingPipe::create(8, 1, 36, 40);
    ASSERT_TRUE(pipe);
    uint64_t full = 0;
    for (const TG3SubbandGeometry& g : info.subbands) full += uint64_t{g.subblockColumns} * (g.height / 8);
    for (uint32_t k = 0; k < info.subbands.size(); ++k) {
        const TG3SubbandGeometry& g = info.subbands[k];
        for (uint32_t c = 0; c < g.subblockColumns; ++c) {
            EXPECT_LT(pipe->indexOf(k, 0, c), full);
            EXPECT_GE(pipe->indexOf(k, g.subblockRows - 1, c), full);
        }
    }
    // Row 0 of level 1: subband 0, then slots 1 to 4, each left to right.
    uint64_t n = 0;
    for (uint32_t k = 0; k < 5; ++k)
        for (uint32_t c = 0; c < info.subbands[k].subblockColumns; ++c)
            EXPECT_EQ(pipe->indexOf(k, 0, c), n++) << k;
}

// Collects the subblocks an iterator yields.
std::vector<std::pair<uint32_t, uint32_t>> walk(TG3SubblockIter& iter) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int64_t i = iter.first(); i >= 0; i = iter.advance(1))
        out.emplace_back(iter.key().subband, iter.key().subblock);
    EXPECT_EQ(iter.key().subblock, TG3PlaneKey::kEndSubblock);
    return out;
}

TEST(SubblockIter, BothOrdersVisitEverySubblockOnceAndNoEmptySubband) {
    for (const Geometry& g : {Geometry{64, 4, 3, 8}, Geometry{5, 3, 1, 2}, Geometry{1, 1, 4, 1},
                              Geometry{100, 7, 5, 4}, Geometry{13, 200, 4, 16}}) {
        const TG3ImageInfo info = makeImageInfo(1, g.width, g.height, g.levels, 2, g.subblock);
        for (uint32_t ordering : {1u, 5u}) {
            auto iter = TG3SubblockIter::create(ordering);
            ASSERT_TRUE(iter);
            ASSERT_TRUE(iter->init(info));
            const auto visited = walk(*iter);
            EXPECT_EQ(visited.size(), info.totalSubblocks) << describe(g) << " order " << ordering;
            std::set<std::pair<uint32_t, uint32_t>> unique(visited.begin(), visited.end());
            EXPECT_EQ(unique.size(), visited.size());
            for (const auto& [k, i] : visited) {
                const TG3SubbandGeometry& sb = info.subbands[k];
                EXPECT_LT(i, uint32_t{sb.subblockRows} * sb.subblockColumns) << describe(g);
            }
        }
    }
}

TEST(SubblockIter, LongAdvancesJumpWholeSubbands) {
    const TG3ImageInfo info = makeImageInfo(1, 64, 4, 3, 1, 8);
    auto iter = TG3SubblockIter::create(5);
    ASSERT_TRUE(iter->init(info));
    iter->first();
    EXPECT_EQ(iter->advance(info.totalSubblocks - 1), iter->key().subblock);
    EXPECT_NE(iter->key().subband, TG3PlaneKey::kAnySubband);
    EXPECT_EQ(iter->advance(uint64_t{1} << 50), -1);
    EXPECT_EQ(iter->key().subband, TG3PlaneKey::kAnySubband);
}

TEST(SubblockIter, CreateKnowsOnlyTheTwoOrderings) {
    EXPECT_FALSE(TG3SubblockIter::create(2));
    EXPECT_FALSE(TG3SubblockIter::create(0));
    EXPECT_TRUE(TG3SubblockIter::create(1));
    EXPECT_TRUE(TG3SubblockIter::create(5));
}

TEST(PlaneDescIter, SkipsCarryAcrossBandsAndSubblocks) {
    const TG3ImageInfo info = makeImageInfo(1, 16, 16, 1, 3, 8);  // 3 bands: 96 planes a subblock
    TG3PlaneDescIter iter;
    ASSERT_TRUE(iter.init(info, 5));
    iter.first();
    iter.skip(31);
    EXPECT_EQ(iter.key().band, 0);
    EXPECT_EQ(iter.key().plane, 31);
    iter.next();
    EXPECT_EQ(iter.key().band, 1);
    EXPECT_EQ(iter.key().plane, 0);
    // The rest of the subblock, one more subblock and 3 planes: each subband
    // of this image has one subblock.
    iter.skip(64 + 96 + 3);
    EXPECT_EQ(iter.key().subband, 2);
    EXPECT_EQ(iter.key().subblock, 0u);
    EXPECT_EQ(iter.key().band, 0);
    EXPECT_EQ(iter.key().plane, 3);
    iter.skip(uint64_t{1} << 53);
    EXPECT_TRUE(iter.atEnd());
}

}  // namespace
