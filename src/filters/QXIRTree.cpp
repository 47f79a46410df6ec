// QXIRTree.cpp - insertion with least-growth descent and quadratic split, and
// the depth-first overlap search. Nodes are taken from a small pool of spares
// filled before an insertion changes anything, so an allocation failure never
// leaves a half-split tree behind.
#include "filters/QXIRTree.h"

#include <cmath>
#include <new>
#include <utility>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIScene.h"

namespace {

constexpr double kQuarterPi = 0.78539825;
constexpr int32_t kSplitEntries = QXIRTreeNode::kMaxEntries + 1;
constexpr int32_t kMaxGroup = 7;

bool isFiniteBox(const QXIRTreeBox& box) {
    return std::isfinite(box.minX) && std::isfinite(box.minY) && std::isfinite(box.maxX) &&
           std::isfinite(box.maxY);
}

QXIRTreeBox united(QXIRTreeBox a, const QXIRTreeBox& b) {
    a.unite(b);
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Boxes and nodes

void QXIRTreeBox::unite(const QXIRTreeBox& other) {
    if (other.minX < minX) minX = other.minX;
    if (other.minY < minY) minY = other.minY;
    if (other.maxX > maxX) maxX = other.maxX;
    if (other.maxY > maxY) maxY = other.maxY;
}

void QXIRTreeBox::intersect(const QXIRTreeBox& other) {
    if (other.minX > minX) minX = other.minX;
    if (other.minY > minY) minY = other.minY;
    if (other.maxX < maxX) maxX = other.maxX;
    if (other.maxY < maxY) maxY = other.maxY;
}

double QXIRTreeBox::measure() const {
    const double w = maxX - minX;
    const double h = maxY - minY;
    return (w * w + h * h) * kQuarterPi;
}

QXIRTreeBox QXIRTreeNode::getExtent() const {
    if (count == 0) return QXIRTreeBox{};
    QXIRTreeBox extent = entries[0].box;
    for (int32_t i = 1; i < count; ++i) extent.unite(entries[i].box);
    return extent;
}

// ---------------------------------------------------------------------------
// QXIRTree

QXIRTree::QXIRTree() : m_root(new (std::nothrow) QXIRTreeNode) {
    if (!m_root) throw QXUtilException(qxs::kOutOfMemory);
}

QXIRTree::~QXIRTree() = default;

bool QXIRTree::reserveSpares(int32_t count) {
    if (count > kMaxSpares) return false;
    while (m_spareCount < count) {
        std::unique_ptr<QXIRTreeNode> node(new (std::nothrow) QXIRTreeNode);
        if (!node) return false;
        m_spares[m_spareCount++] = std::move(node);
    }
    return true;
}

std::unique_ptr<QXIRTreeNode> QXIRTree::takeSpare() {
    // reserveSpares made enough for the insertion under way.
    std::unique_ptr<QXIRTreeNode> node = std::move(m_spares[--m_spareCount]);
    node->count = 0;
    return node;
}

QXStatusCode QXIRTree::insert(const QXIRTreeBox& box, int32_t tileIndex) {
    // NaN would defeat every comparison of the split.
    if (!isFiniteBox(box)) return qxs::kFilterInvalidArgument;
    // Each level may split once; a full root may need a new root above it.
    if (!reserveSpares(m_root->level + 1)) throw QXUtilException(qxs::kOutOfMemory);
    if (m_root->count == QXIRTreeNode::kMaxEntries && !reserveSpares(m_root->level + 2))
        return qxs::kFilterAllocationFailed;

    QXIRTreeEntry entry;
    entry.box = box;
    entry.tileIndex = tileIndex;
    QXIRTreeEntry sibling;
    if (!insertIntoNode(*m_root, entry, 0, sibling)) return qxs::kSuccess;

    std::unique_ptr<QXIRTreeNode> root = takeSpare();
    root->level = m_root->level + 1;
    root->entries[0].box = m_root->getExtent();
    root->entries[0].child = std::move(m_root);
    root->entries[1] = std::move(sibling);
    root->count = 2;
    m_root = std::move(root);
    return qxs::kSuccess;
}

bool QXIRTree::insertIntoNode(QXIRTreeNode& node, QXIRTreeEntry& entry, int32_t level,
                              QXIRTreeEntry& sibling) {
    QXIRTreeEntry childSibling;
    QXIRTreeEntry* toAdd = &entry;
    if (node.level > level) {
        const int32_t i = chooseSubtree(node, entry.box);
        QXIRTreeNode& child = *node.entries[i].child;
        const bool childSplit = insertIntoNode(child, entry, level, childSibling);
        node.entries[i].box = child.getExtent();
        if (!childSplit) return false;
        toAdd = &childSibling;
    }
    if (node.count == QXIRTreeNode::kMaxEntries) {
        splitNode(node, *toAdd, sibling);
        return true;
    }
    node.entries[node.count++] = std::move(*toAdd);
    return false;
}

int32_t QXIRTree::chooseSubtree(const QXIRTreeNode& node, const QXIRTreeBox& box) {
    int32_t chosen = 0;
    double bestGrowth = 0.0;
    double bestMeasure = 0.0;
    for (int32_t i = 0; i < node.count; ++i) {
        const double m = node.entries[i].box.measure();
        const double growth = united(node.entries[i].box, box).measure() - m;
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && m < bestMeasure)) {
            chosen = i;
            bestGrowth = growth;
            bestMeasure = m;
        }
    }
    return chosen;
}

void QXIRTree::splitNode(QXIRTreeNode& node, QXIRTreeEntry& extra, QXIRTreeEntry& sibling) {
    std::unique_ptr<QXIRTreeNode> other = takeSpare();
    other->level = node.level;

    std::array<QXIRTreeEntry, kSplitEntries> e;
    for (int32_t k = 0; k < QXIRTreeNode::kMaxEntries; ++k) e[k] = std::move(node.entries[k]);
    e[kSplitEntries - 1] = std::move(extra);
    node.count = 0;

    double m[kSplitEntries];
    bool assigned[kSplitEntries] = {};
    for (int32_t k = 0; k < kSplitEntries; ++k) m[k] = e[k].box.measure();

    // Seeds: the pair that would waste most when kept together.
    int32_t seed1 = 0;
    int32_t seed2 = 1;
    double worst = united(e[0].box, e[1].box).measure() - m[0] - m[1];
    for (int32_t i = 0; i < kSplitEntries; ++i) {
        for (int32_t j = i + 1; j < kSplitEntries; ++j) {
            const double waste = united(e[i].box, e[j].box).measure() - m[i] - m[j];
            if (waste > worst) {
                worst = waste;
                seed1 = i;
                seed2 = j;
            }
        }
    }

    QXIRTreeNode* groups[2] = {&node, other.get()};
    QXIRTreeBox boxes[2] = {e[seed1].box, e[seed2].box};
    double measures[2] = {m[seed1], m[seed2]};
    auto assign = [&](int32_t k, int32_t g) {
        boxes[g].unite(e[k].box);
        measures[g] = boxes[g].measure();
        groups[g]->entries[groups[g]->count++] = std::move(e[k]);
        assigned[k] = true;
    };
    assign(seed1, 0);
    assign(seed2, 1);
    int32_t assignedCount = 2;

    while (assignedCount < kSplitEntries && node.count < kMaxGroup && other->count < kMaxGroup) {
        double best = 0.0;
        int32_t choice = -1;
        int32_t group = 0;
        for (int32_t k = 0; k < kSplitEntries; ++k) {
            if (assigned[k]) continue;
            const double d1 = united(boxes[0], e[k].box).measure() - measures[0];
            const double d2 = united(boxes[1], e[k].box).measure() - measures[1];
            if (d2 - d1 > best) {
                choice = k;
                group = 0;
                best = d2 - d1;
            } else if (d1 - d2 > best) {
                choice = k;
                group = 1;
                best = d1 - d2;
            } else if (d1 - d2 == best) {
                choice = k;
                group = (measures[1] > measures[0] || node.count < other->count) ? 0 : 1;
            }
        }
        // Unreachable with finite boxes; keeps the loop finite regardless.
        if (choice < 0) {
            for (choice = 0; assigned[choice]; ++choice) {
            }
            group = node.count < other->count ? 0 : 1;
        }
        assign(choice, group);
        ++assignedCount;
    }

    if (assignedCount < kSplitEntries) {
        const int32_t g = node.count < other->count ? 0 : 1;
        for (int32_t k = 0; k < kSplitEntries; ++k)
            if (!assigned[k]) assign(k, g);
    }

    sibling.box = other->getExtent();
    sibling.tileIndex = 0;
    sibling.child = std::move(other);
}

QXStatusCode QXIRTree::search(const QXIRTreeBox& box, SearchBBoxCallback& callback) const {
    return searchNode(*m_root, box, callback);
}

QXStatusCode QXIRTree::searchNode(const QXIRTreeNode& node, const QXIRTreeBox& box,
                                  SearchBBoxCallback& callback) {
    for (int32_t i = 0; i < node.count; ++i) {
        const QXIRTreeEntry& e = node.entries[i];
        if (box.maxX < e.box.minX || e.box.maxX < box.minX || box.maxY < e.box.minY ||
            e.box.maxY < box.minY)
            continue;
        QXStatusCode status;
        if (node.level > 0) {
            status = searchNode(*e.child, box, callback);
        } else {
            QXIRTreeBox overlap = box;
            overlap.intersect(e.box);
            status = callback.found(e.tileIndex, e.box, overlap);
        }
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXIRTreeBox QXIRTree::getExtent() const {
    return m_root->getExtent();
}

QXIRTreeBox sceneToGeoBox(const QXIScene& scene, const QXIGeoCoord& position) {
    const double m = scene.getMagnification();
    const double left = scene.getFirstColumn();
    const double top = scene.getFirstRow();
    const double right = static_cast<double>(scene.getLastColumn()) + 1.0;
    const double bottom = static_cast<double>(scene.getLastRow()) + 1.0;
    const double corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    QXIRTreeBox box;
    for (int k = 0; k < 4; ++k) {
        double x = 0.0;
        double y = 0.0;
        position.pixelToGeo(corners[k][0], corners[k][1], m, x, y);
        if (k == 0) {
            box = QXIRTreeBox{x, y, x, y};
        } else {
            if (x < box.minX) box.minX = x;
            if (x > box.maxX) box.maxX = x;
            if (y < box.minY) box.minY = y;
            if (y > box.maxY) box.maxY = y;
        }
    }
    return box;
}
