// rtree_test.cpp - the tile index: node splits and the tree's structure,
// searches against a brute-force scan of thousands of random boxes, edge
// contact, early stop, the geographic box of a scene, and allocation
// failures that must leave the tree intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "filters/QXIRTree.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIScene.h"

// Nothrow allocations of this program fail while the countdown is at 0
// (negative: never), so that the tree's own out-of-memory paths can be run.
namespace {
std::atomic<int> g_nothrowCountdown{-1};
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    int left = g_nothrowCountdown.load();
    if (left == 0) return nullptr;
    if (left > 0) g_nothrowCountdown.store(left - 1);
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

struct FailNothrowAfter {
    explicit FailNothrowAfter(int n) { g_nothrowCountdown.store(n); }
    ~FailNothrowAfter() { g_nothrowCountdown.store(-1); }
};

struct Hit {
    int32_t index;
    QXIRTreeBox overlap;
};

class Collect : public QXIRTree::SearchBBoxCallback {
public:
    QXStatusCode found(int32_t tileIndex, const QXIRTreeBox&, const QXIRTreeBox& overlap) override {
        hits.push_back({tileIndex, overlap});
        return stopAfter > 0 && static_cast<int>(hits.size()) >= stopAfter ? stopStatus : 0;
    }
    std::vector<int32_t> indices() const {
        std::vector<int32_t> out;
        for (const Hit& h : hits) out.push_back(h.index);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<Hit> hits;
    int stopAfter = 0;
    QXStatusCode stopStatus = 0;
};

bool overlaps(const QXIRTreeBox& a, const QXIRTreeBox& b) {
    return !(a.maxX < b.minX || b.maxX < a.minX || a.maxY < b.minY || b.maxY < a.minY);
}

std::vector<int32_t> bruteForce(const std::vector<QXIRTreeBox>& boxes, const QXIRTreeBox& query) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (overlaps(boxes[i], query)) out.push_back(static_cast<int32_t>(i));
    return out;
}

QXIRTreeBox box(double x0, double y0, double x1, double y1) { return QXIRTreeBox{x0, y0, x1, y1}; }

bool sameBox(const QXIRTreeBox& a, const QXIRTreeBox& b) {
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

// Checks levels, fill and extents below a node; collects the leaf indices.
void checkNode(const QXIRTreeNode& node, bool isRoot, std::vector<int32_t>& leaves) {
    if (!isRoot) {
        EXPECT_GE(node.count, 4);
    }
    EXPECT_LE(node.count, QXIRTreeNode::kMaxEntries);
    for (int32_t i = 0; i < node.count; ++i) {
        const QXIRTreeEntry& e = node.entries[i];
        if (node.level == 0) {
            EXPECT_EQ(e.child, nullptr);
            leaves.push_back(e.tileIndex);
        } else {
            ASSERT_NE(e.child, nullptr);
            EXPECT_EQ(e.child->level, node.level - 1);
            EXPECT_TRUE(sameBox(e.box, e.child->getExtent()));
            checkNode(*e.child, false, leaves);
        }
    }
}

TEST(RTreeBoxTest, UniteIntersectAndMeasure) {
    QXIRTreeBox a = box(0, 0, 3, 4);
    EXPECT_DOUBLE_EQ(a.measure(), 25.0 * 0.78539825);
    QXIRTreeBox u = a;
    u.unite(box(-1, 2, 2, 6));
    EXPECT_TRUE(sameBox(u, box(-1, 0, 3, 6)));
    QXIRTreeBox i = a;
    i.intersect(box(-1, 2, 2, 6));
    EXPECT_TRUE(sameBox(i, box(0, 2, 2, 4)));
}

TEST(RTreeTest, EmptyTreeHasZeroExtentAndFindsNothing) {
    QXIRTree tree;
    EXPECT_TRUE(sameBox(tree.getExtent(), QXIRTreeBox{}));
    Collect c;
    EXPECT_EQ(tree.search(box(-1e9, -1e9, 1e9, 1e9), c), 0);
    EXPECT_TRUE(c.hits.empty());
}

TEST(RTreeTest, TenBoxesFitTheRootAndTheEleventhSplitsIt) {
    QXIRTree tree;
    for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(tree.insert(box(i * 10, 0, i * 10 + 5, 5), i), 0);
    EXPECT_EQ(tree.getRoot().level, 0);
    EXPECT_EQ(tree.getRoot().count, 10);

    ASSERT_EQ(tree.insert(box(100, 0, 105, 5), 10), 0);
    const QXIRTreeNode& root = tree.getRoot();
    EXPECT_EQ(root.level, 1);
    ASSERT_EQ(root.count, 2);
    int32_t total = 0;
    for (int32_t i = 0; i < 2; ++i) {
        const QXIRTreeNode& leaf = *root.entries[i].child;
        EXPECT_EQ(leaf.level, 0);
        EXPECT_GE(leaf.count, 4);
        EXPECT_LE(leaf.count, 7);
        total += leaf.count;
    }
    EXPECT_EQ(total, 11);
    EXPECT_TRUE(sameBox(tree.getExtent(), box(0, 0, 105, 5)));
}

TEST(RTreeTest, BoxesThatOnlyTouchAreReportedWithAThinOverlap) {
    QXIRTree tree;
    ASSERT_EQ(tree.insert(box(0, 0, 10, 10), 7), 0);
    Collect c;
    ASSERT_EQ(tree.search(box(10, 2, 20, 8), c), 0);
    ASSERT_EQ(c.hits.size(), 1u);
    EXPECT_EQ(c.hits[0].index, 7);
    EXPECT_TRUE(sameBox(c.hits[0].overlap, box(10, 2, 10, 8)));

    Collect apart;
    ASSERT_EQ(tree.search(box(10.000001, 2, 20, 8), apart), 0);
    EXPECT_TRUE(apart.hits.empty());
}

TEST(RTreeTest, ACallbackStatusStopsTheSearch) {
    QXIRTree tree;
    for (int32_t i = 0; i < 50; ++i) ASSERT_EQ(tree.insert(box(i, i, i + 1, i + 1), i), 0);
    Collect c;
    c.stopAfter = 3;
    c.stopStatus = 12345;
    EXPECT_EQ(tree.search(box(0, 0, 100, 100), c), 12345);
    EXPECT_EQ(c.hits.size(), 3u);
}

TEST(RTreeTest, BoxesThatAreNotFiniteAreRefused) {
    QXIRTree tree;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(tree.insert(box(nan, 0, 1, 1), 0), qxs::kFilterInvalidArgument);
    EXPECT_EQ(tree.insert(box(0, 0, inf, 1), 0), qxs::kFilterInvalidArgument);
    EXPECT_EQ(tree.getRoot().count, 0);
}

// Thousands of random boxes of mixed sizes: the structure stays a valid
// R-tree and every search equals a scan of all boxes.
TEST(RTreeTest, SearchesEqualBruteForceOverRandomBoxes) {
    struct Case {
        uint32_t seed;
        int count;
        double maxSize;
    };
    const Case cases[] = {{12345u, 3000, 50.0}, {777u, 5000, 5.0}, {42u, 1200, 400.0}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.seed);
        std::mt19937 rng(tc.seed);
        std::uniform_real_distribution<double> position(-1000.0, 1000.0);
        std::uniform_real_distribution<double> size(0.0, tc.maxSize);
        QXIRTree tree;
        std::vector<QXIRTreeBox> boxes;
        QXIRTreeBox extent;
        for (int i = 0; i < tc.count; ++i) {
            const double x = position(rng);
            const double y = position(rng);
            const QXIRTreeBox b = box(x, y, x + size(rng), y + size(rng));
            boxes.push_back(b);
            if (i == 0)
                extent = b;
            else
                extent.unite(b);
            ASSERT_EQ(tree.insert(b, i), 0);
        }
        EXPECT_TRUE(sameBox(tree.getExtent(), extent));

        std::vector<int32_t> leaves;
        checkNode(tree.getRoot(), true, leaves);
        std::sort(leaves.begin(), leaves.end());
        ASSERT_EQ(leaves.size(), boxes.size());
        for (size_t i = 0; i < leaves.size(); ++i) ASSERT_EQ(leaves[i], static_cast<int32_t>(i));

        std::uniform_real_distribution<double> querySize(0.0, 300.0);
        for (int q = 0; q < 400; ++q) {
            const double x = position(rng);
            const double y = position(rng);
            const QXIRTreeBox query = box(x, y, x + querySize(rng), y + querySize(rng));
            Collect c;
            ASSERT_EQ(tree.search(query, c), 0);
            ASSERT_EQ(c.indices(), bruteForce(boxes, query)) << "query " << q;
            for (const Hit& h : c.hits) {
                QXIRTreeBox expected = query;
                expected.intersect(boxes[static_cast<size_t>(h.index)]);
                EXPECT_TRUE(sameBox(h.overlap, expected));
            }
        }
        // Queries that are the stored boxes themselves always find them.
        for (int k = 0; k < 50; ++k) {
            const int32_t i = static_cast<int32_t>(rng() % boxes.size());
            Collect c;
            ASSERT_EQ(tree.search(boxes[static_cast<size_t>(i)], c), 0);
            const std::vector<int32_t> found = c.indices();
            EXPECT_TRUE(std::binary_search(found.begin(), found.end(), i));
        }
    }
}

TEST(RTreeTest, DuplicateBoxesAreAllKept) {
    QXIRTree tree;
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(tree.insert(box(5, 5, 6, 6), i), 0);
    Collect c;
    ASSERT_EQ(tree.search(box(5.5, 5.5, 5.5, 5.5), c), 0);
    EXPECT_EQ(c.hits.size(), 40u);
    std::vector<int32_t> leaves;
    checkNode(tree.getRoot(), true, leaves);
}

// A failed allocation must not lose boxes already stored: a new root that
// cannot be made answers 50216, a split node that cannot be made raises 8,
// and the same insertion succeeds once memory is back.
TEST(RTreeTest, AllocationFailuresLeaveTheTreeIntact) {
    QXIRTree tree;
    for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(tree.insert(box(i * 10, 0, i * 10 + 5, 5), i), 0);
    const QXIRTreeBox all = box(-1e6, -1e6, 1e6, 1e6);
    {
        FailNothrowAfter fail(0);
        EXPECT_EQ(tree.insert(box(100, 0, 105, 5), 10), qxs::kFilterAllocationFailed);
    }
    Collect before;
    ASSERT_EQ(tree.search(all, before), 0);
    EXPECT_EQ(before.hits.size(), 10u);
    EXPECT_EQ(tree.getRoot().level, 0);

    ASSERT_EQ(tree.insert(box(100, 0, 105, 5), 10), 0);
    EXPECT_EQ(tree.getRoot().level, 1);

    // Growing further needs fresh split nodes.
    int32_t next = 11;
    bool threw = false;
    for (int attempt = 0; attempt < 200 && !threw; ++attempt) {
        FailNothrowAfter fail(0);
        try {
            if (tree.insert(box(next * 10, 0, next * 10 + 5, 5), next) == 0) ++next;
        } catch (const QXUtilException& e) {
            EXPECT_EQ(e.code, qxs::kOutOfMemory);
            threw = true;
        }
    }
    EXPECT_TRUE(threw);
    Collect after;
    ASSERT_EQ(tree.search(all, after), 0);
    EXPECT_EQ(after.hits.size(), static_cast<size_t>(next));
    std::vector<int32_t> leaves;
    checkNode(tree.getRoot(), true, leaves);
    ASSERT_EQ(tree.insert(box(next * 10, 0, next * 10 + 5, 5), next), 0);
    Collect last;
    ASSERT_EQ(tree.search(all, last), 0);
    EXPECT_EQ(last.hits.size(), static_cast<size_t>(next + 1));
}

TEST(SceneToGeoBoxTest, CornersOfTheSceneThroughThePosition) {
    struct Case {
        QXIScene scene;
        QXIGeoCoord position;
        QXIRTreeBox expected;
    };
    const Case cases[] = {
        {QXIScene(0, 0, 100, 50, 1.0), QXIGeoCoord(1000, 2000, 10, -10, 0, 0, nullptr),
         box(1000, 1500, 2000, 2000)},
        // Half magnification: a pixel covers twice the ground.
        {QXIScene(10, 4, 20, 6, 0.5), QXIGeoCoord(1000, 2000, 10, -10, 0, 0, nullptr),
         box(1200, 1800, 1600, 1920)},
        // Rotation spreads the corners; the box holds all four.
        {QXIScene(0, 0, 10, 10, 1.0), QXIGeoCoord(0, 0, 1, -1, 0.5, 0.5, nullptr),
         box(0, -10, 15, 5)},
    };
    for (const Case& tc : cases) {
        const QXIRTreeBox b = sceneToGeoBox(tc.scene, tc.position);
        EXPECT_TRUE(sameBox(b, tc.expected))
            << b.minX << " " << b.minY << " " << b.maxX << " " << b.maxY;
    }
}

}  // namespace
