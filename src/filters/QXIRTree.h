// QXIRTree.h - the spatial index of the tiles of a mosaic: one geographic
// bounding box per tile under the tile's index, searched for the tiles a strip
// overlaps. A classic R-tree (nodes of at most 10 entries, least-growth
// insertion, quadratic split) whose size measure is the area of the circle
// around a box's diagonal. The tree only grows. sceneToGeoBox turns a scene of
// an image into such a box.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"

class QXIGeoCoord;
class QXIScene;

struct QXIRTreeBox {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;

    // Grows to hold the other box.
    void unite(const QXIRTreeBox& other);
    // Shrinks to the common part; an empty result is not detected.
    void intersect(const QXIRTreeBox& other);
    // (width^2 + height^2) x 0.78539825.
    double measure() const;
};

struct QXIRTreeNode;

// A box with a tile index (leaf) or an owned child node (inner node).
struct QXIRTreeEntry {
    QXIRTreeBox box;
    int32_t tileIndex = 0;
    std::unique_ptr<QXIRTreeNode> child;
};

struct QXIRTreeNode {
    static constexpr int32_t kMaxEntries = 10;

    int32_t level = 0;  // 0 for a leaf
    int32_t count = 0;
    std::array<QXIRTreeEntry, kMaxEntries> entries;

    // The union of the entries' boxes; the zero box without entries.
    QXIRTreeBox getExtent() const;
};

class QXIRTree {
public:
    class SearchBBoxCallback {
    public:
        virtual ~SearchBBoxCallback() = default;
        // A non-zero answer stops the search and becomes its result.
        virtual QXStatusCode found(int32_t tileIndex, const QXIRTreeBox& entryBox,
                                   const QXIRTreeBox& overlap) = 0;
    };

    // An empty leaf root; throws QXUtilException(8) when it cannot be made.
    QXIRTree();
    QXIRTree(const QXIRTree&) = delete;
    QXIRTree& operator=(const QXIRTree&) = delete;
    ~QXIRTree();

    // Adds a tile's box. Every node the insertion may need is allocated before
    // the tree changes, so a failure leaves the tree as it was: a node for a
    // split that cannot be made raises QXUtilException(8), a new root that
    // cannot be made answers 50216.
    QXStatusCode insert(const QXIRTreeBox& box, int32_t tileIndex);
    // Reports every tile whose box overlaps or touches the search box, depth
    // first in entry order; the first non-zero answer of the callback.
    QXStatusCode search(const QXIRTreeBox& box, SearchBBoxCallback& callback) const;
    // The extent of the root; the zero box for an empty tree.
    QXIRTreeBox getExtent() const;
    // For inspection of the structure.
    const QXIRTreeNode& getRoot() const { return *m_root; }

private:
    // Deep enough for any tree of int32 tiles (nodes hold at least 4 entries).
    static constexpr int32_t kMaxSpares = 40;

    bool insertIntoNode(QXIRTreeNode& node, QXIRTreeEntry& entry, int32_t level,
                        QXIRTreeEntry& sibling);
    static int32_t chooseSubtree(const QXIRTreeNode& node, const QXIRTreeBox& box);
    void splitNode(QXIRTreeNode& node, QXIRTreeEntry& extra, QXIRTreeEntry& sibling);
    static QXStatusCode searchNode(const QXIRTreeNode& node, const QXIRTreeBox& box,
                                   SearchBBoxCallback& callback);

    // Ensures `count` spare nodes; false when one cannot be allocated.
    bool reserveSpares(int32_t count);
    std::unique_ptr<QXIRTreeNode> takeSpare();

    std::unique_ptr<QXIRTreeNode> m_root;
    std::array<std::unique_ptr<QXIRTreeNode>, kMaxSpares> m_spares;
    int32_t m_spareCount = 0;
};

// The geographic box of a scene: its four pixel corners through the position
// at the scene's magnification.
QXIRTreeBox sceneToGeoBox(const QXIScene& scene, const QXIGeoCoord& position);
