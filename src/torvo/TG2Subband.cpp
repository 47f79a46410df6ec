// TG2Subband.cpp - tree construction, leaf decoding, the sharing of leaf rows
// between strips and the inverse 9/7 synthesis of generation-2 images.
#include "torvo/TG2Subband.h"

#include <algorithm>
#include <cstring>

#include "framework/QXIDelegates.h"
#include "framework/QXStatusCode.h"
#include "torvo/TG2DBInfo.h"
#include "torvo/TG2Dequantizer.h"
#include "torvo/TG2SubbandInfo.h"

namespace {

[[noreturn]] void fail(QXStatusCode code) { throw QXUtilException(code); }

int64_t floorDiv2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
int64_t ceilDiv2(int64_t v) { return -floorDiv2(-v); }

// The child's range along one axis for the parent's range [a0, a1].
void childRange(int32_t a0, int32_t a1, int high, int32_t childLength, int32_t& c0, int32_t& c1) {
    int64_t start = ceilDiv2(int64_t{a0} - (high ? 5 : 3));
    int64_t end = floorDiv2(int64_t{a1} + 3);
    if (end < start + 4) end = start + 4;
    start = std::max<int64_t>(start, 0);
    end = std::min<int64_t>(end, int64_t{childLength} - 1);
    c0 = static_cast<int32_t>(start);
    c1 = static_cast<int32_t>(end);
}

float rootGain(int32_t level) {
    if (level >= 0) {
        float g = 1.0f;
        for (int32_t i = 0; i < level; ++i) g = g * kTG2LevelGain;
        return g;
    }
    float result = 1.0f;
    float base = kTG2LevelGain;
    for (uint32_t e = static_cast<uint32_t>(-int64_t{level}); e != 0; e >>= 1) {
        if (e & 1) result = result * base;
        base = base * base;
    }
    return 1.0f / result;
}

// The quantisation step of a leaf decoded at a file level.
float effectiveStep(int32_t fileLevel, float leafGain, float bandStep) {
    double power = 1.0;
    for (int32_t i = 0; i < std::abs(fileLevel); ++i) power *= kTG2StepBase;
    const float g = static_cast<float>(fileLevel >= 0 ? power : 1.0 / power);
    const float inverse = 1.0f / g;
    const float scaled = inverse / leafGain;
    return scaled * bandStep;
}

void poll(QXIInterruptDelegate* interrupt) {
    if (interrupt && interrupt->checkInterrupt() != qxs::kSuccess) fail(qxs::kTG2Interrupt);
}

// Whole-sample symmetric reflection of a position into [0, n - 1].
int64_t mirror(int64_t p, int64_t n) {
    if (n == 1) return 0;
    const int64_t period = 2 * (n - 1);
    p %= period;
    if (p < 0) p += period;
    return p > n - 1 ? period - p : p;
}

constexpr int kOrder[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

}  // namespace

TG2Subband::~TG2Subband() = default;

// ---------------------------------------------------------------------------
// Construction

std::unique_ptr<TG2Subband> TG2Subband::create(uint32_t imageWidth, uint32_t imageHeight,
                                               uint32_t bands, int32_t levels, int32_t level,
                                               const TG2Rect& region) {
    if (levels < level) fail(qxs::kTG2TreeLevel);
    int64_t w = imageWidth, h = imageHeight;
    if (level >= 0) {
        for (int32_t i = 0; i < level; ++i) {
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    } else {
        if (-int64_t{level} >= 31) fail(qxs::kTG2TreeRegion);
        w <<= -level;
        h <<= -level;
        if (w > INT32_MAX || h > INT32_MAX) fail(qxs::kTG2TreeRegion);
    }
    std::unique_ptr<TG2Subband> root = makeNode(bands, levels, level, static_cast<int32_t>(w),
                                                static_cast<int32_t>(h), rootGain(level), region, nullptr);
    int32_t next = 0;
    root->numberLeaves(next);
    return root;
}

std::unique_ptr<TG2Subband> TG2Subband::makeNode(uint32_t bands, int32_t levels, int32_t level,
                                                 int32_t levelWidth, int32_t levelHeight, float gain,
                                                 const TG2Rect& region, TG2Subband* parent) {
    if (region.x0 < 0 || region.y0 < 0 || region.x1 >= levelWidth || region.y1 >= levelHeight)
        fail(qxs::kTG2TreeRegion);
    if (levels < level) fail(qxs::kTG2TreeLevel);
    if (region.x1 < region.x0 || region.y1 < region.y0) fail(qxs::kTG2TreeRegion);
    std::unique_ptr<TG2Subband> node(new (std::nothrow) TG2Subband());
    if (!node) fail(qxs::kTG2MemAlloc);
    node->m_bands = bands;
    node->m_level = level;
    node->m_levels = levels;
    node->m_levelWidth = levelWidth;
    node->m_levelHeight = levelHeight;
    node->m_gain = gain;
    node->m_region = region;
    node->m_parent = parent;
    if (level >= levels) return node;
    for (const auto& hv : kOrder) {
        const int ch = hv[0], cv = hv[1];
        // 64-bit: a level may be as large as INT32_MAX samples.
        const int32_t cw = static_cast<int32_t>((int64_t{levelWidth} + 1 - ch) / 2);
        const int32_t chh = static_cast<int32_t>((int64_t{levelHeight} + 1 - cv) / 2);
        const float childGain = static_cast<float>(double{gain} * (ch ? kTG2KHigh : double{kTG2KLow}) *
                                                   (cv ? kTG2KHigh : double{kTG2KLow}));
        TG2Rect r;
        childRange(region.x0, region.x1, ch, cw, r.x0, r.x1);
        childRange(region.y0, region.y1, cv, chh, r.y0, r.y1);
        // Only the low-pass child carries the recursion on.
        const int32_t childLevels = (ch == 0 && cv == 0) ? levels : level + 1;
        node->m_children[ch][cv] = makeNode(bands, childLevels, level + 1, cw, chh, childGain, r, node.get());
        node->m_children[ch][cv]->m_levels = levels;
    }
    return node;
}

void TG2Subband::numberLeaves(int32_t& next) {
    if (isLeaf()) {
        m_leafNumber = next++;
        return;
    }
    for (const auto& hv : kOrder) m_children[hv[0]][hv[1]]->numberLeaves(next);
}

std::unique_ptr<TG2Subband> TG2Subband::shapeOf(const TG2Subband& t, TG2Subband* parent) {
    std::unique_ptr<TG2Subband> node(new (std::nothrow) TG2Subband());
    if (!node) fail(qxs::kTG2MemAlloc);
    node->m_bands = t.m_bands;
    node->m_level = t.m_level;
    node->m_levels = t.m_levels;
    node->m_levelWidth = t.m_levelWidth;
    node->m_levelHeight = t.m_levelHeight;
    node->m_gain = t.m_gain;
    node->m_leafNumber = t.m_leafNumber;
    node->m_parent = parent;
    return node;
}

void TG2Subband::ensurePlanes() {
    if (!hasPlanes()) allocate(m_bands, m_region.width(), m_region.height());
}

// ---------------------------------------------------------------------------
// Leaf decoding

void TG2Subband::decodeTree(TG2Subband& root, TG2DBInfo& description, int32_t fileLevel,
                            TG2BlockStateList& states, QXIInterruptDelegate* interrupt) {
    if (root.isLeaf()) {
        decodeLeaf(root, description, fileLevel, states, interrupt);
        return;
    }
    for (const auto& hv : kOrder)
        decodeTree(*root.m_children[hv[0]][hv[1]], description, fileLevel, states, interrupt);
}

namespace {

struct BlockGeometry {
    TG2Rect tile;
    uint32_t blockWidth;
    uint32_t blockHeight;
    uint64_t blocksPerRow;
};

void decodeBand(TG2Subband& leaf, uint32_t band, TG2Band& data, const TG2BandSet& set,
                const TG2SubbandInfo& info, TG2DBInfo& description, int32_t fileLevel,
                TG2BlockStateList& states, QXIInterruptDelegate* interrupt) {
    TG2HuffmanDecoder decoder;
    decoder.build(data.getCodeCounts(), data.getSymbols());
    const float step = effectiveStep(fileLevel, leaf.getGain(), data.getStep());
    BlockGeometry g{set.rect, 0, 0, 0};
    data.getBlockLayout(g.blockWidth, g.blockHeight);
    g.blocksPerRow = (static_cast<uint64_t>(g.tile.width()) + g.blockWidth - 1) / g.blockWidth;

    const TG2Rect& region = leaf.getRegion();
    const TG2Rect part = TG2Rect::intersect(g.tile, region);
    if (part.isEmpty()) return;
    const uint64_t r0 = static_cast<uint64_t>(part.y0 - g.tile.y0) / g.blockHeight;
    const uint64_t r1 = static_cast<uint64_t>(part.y1 - g.tile.y0) / g.blockHeight;
    const uint64_t c0 = static_cast<uint64_t>(part.x0 - g.tile.x0) / g.blockWidth;
    const uint64_t c1 = static_cast<uint64_t>(part.x1 - g.tile.x0) / g.blockWidth;
    const bool noise = band == 0 && description.dither;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    for (uint64_t br = r0; br <= r1; ++br) {
        for (uint64_t bc = c0; bc <= c1; ++bc) {
            const uint64_t index = br * g.blocksPerRow + bc;
            if (index >= data.getBlockCount()) fail(qxs::kTG2DecodeError);
            TG2Rect block;
            block.x0 = static_cast<int32_t>(g.tile.x0 + static_cast<int64_t>(bc) * g.blockWidth);
            block.y0 = static_cast<int32_t>(g.tile.y0 + static_cast<int64_t>(br) * g.blockHeight);
            block.x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{block.x0} + g.blockWidth - 1, g.tile.x1));
            block.y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{block.y0} + g.blockHeight - 1, g.tile.y1));
            const TG2Rect cut = TG2Rect::intersect(block, region);
            if (cut.isEmpty()) continue;

            const uint8_t* bytes = nullptr;
            size_t size = 0;
            const QXStatusCode status = data.readSegment(index, bytes, size);
            if (status != qxs::kSuccess) fail(status);
            const size_t count = static_cast<size_t>(cut.width() * cut.height());
            ints.assign(count, 0);
            poll(interrupt);
            const auto key = std::make_tuple(band, set.tile, leaf.getLeafNumber(), index);
            auto found = states.find(key);
            TG2BlockState next;
            const bool more = decoder.decode(bytes, size, ints.data(), block, cut,
                                             found != states.end() ? &found->second : nullptr, next);
            if (more)
                states[key] = next;
            else if (found != states.end())
                states.erase(found);
            poll(interrupt);

            floats.resize(count);
            const TG2Dequantizer dq = noise ? TG2Dequantizer(cut, info.getNoiseColumnOffset(),
                                                             info.getNoiseRowOffset())
                                            : TG2Dequantizer();
            dq.dequantize(floats.data(), ints.data(), count, step);

            if (band >= leaf.getNumBands()) fail(qxs::kTG2PlacementBands);
            if (!region.contains(cut)) fail(qxs::kTG2PlacementOutside);
            const size_t w = static_cast<size_t>(cut.width());
            for (int64_t r = 0; r < cut.height(); ++r)
                std::memcpy(leaf.row(band, cut.y0 - region.y0 + r) + (cut.x0 - region.x0),
                            floats.data() + static_cast<size_t>(r) * w, w * sizeof(float));
        }
    }
}

}  // namespace

void TG2Subband::decodeLeaf(TG2Subband& leaf, TG2DBInfo& description, int32_t fileLevel,
                            TG2BlockStateList& states, QXIInterruptDelegate* interrupt) {
    if (leaf.m_region.isEmpty()) return;
    leaf.allocate(leaf.m_bands, leaf.m_region.width(), leaf.m_region.height());
    const uint32_t subbandCount = 3 * description.numLevels + 1;
    if (leaf.m_leafNumber < 0 || static_cast<uint32_t>(leaf.m_leafNumber) >= subbandCount) return;
    TG2SubbandInfo* info = description.getSubband(static_cast<uint32_t>(leaf.m_leafNumber));
    if (!info) return;
    TG2TileWalker walker(*info);
    QXStatusCode status = walker.start(leaf.m_region);
    if (status != qxs::kSuccess) fail(status);
    while (TG2BandSet* set = walker.current()) {
        for (uint32_t b = 0; b < leaf.m_bands && b < set->bands.size(); ++b) {
            TG2Band* data = set->bands[b].get();
            if (!data || data->isEmpty()) continue;
            decodeBand(leaf, b, *data, *set, *info, description, fileLevel, states, interrupt);
        }
        status = walker.next();
        if (status != qxs::kSuccess) fail(status);
    }
}

// ---------------------------------------------------------------------------
// Sharing rows between strips

std::unique_ptr<TG2Subband> TG2Subband::overlapTree(const TG2Subband& t, const TG2Subband& n) {
    if (t.m_bands != n.m_bands) fail(qxs::kTG2TreeBandCount);
    struct Builder {
        static std::unique_ptr<TG2Subband> node(const TG2Subband& t, const TG2Subband& n,
                                                TG2Subband* parent, bool parentMeets) {
            if (t.isLeaf() != n.isLeaf() || t.m_level != n.m_level) fail(qxs::kTG2OverlapShape);
            std::unique_ptr<TG2Subband> o = shapeOf(t, parent);
            o->m_region = TG2Rect::intersect(t.m_region, n.m_region);
            const bool meets = !o->m_region.isEmpty();
            if (t.isLeaf()) {
                if (!meets && parentMeets) fail(qxs::kTG2OverlapRegion);
                if (meets) {
                    if (!t.hasPlanes()) fail(qxs::kTG2OverlapRegion);
                    o->ensurePlanes();
                    const size_t w = static_cast<size_t>(o->m_region.width());
                    for (uint32_t b = 0; b < t.m_bands; ++b)
                        for (int64_t r = 0; r < o->m_region.height(); ++r)
                            std::memcpy(o->row(b, r),
                                        t.row(b, o->m_region.y0 - t.m_region.y0 + r) +
                                            (o->m_region.x0 - t.m_region.x0),
                                        w * sizeof(float));
                }
                return o;
            }
            for (const auto& hv : kOrder)
                o->m_children[hv[0]][hv[1]] =
                    node(*t.m_children[hv[0]][hv[1]], *n.m_children[hv[0]][hv[1]], o.get(), meets);
            return o;
        }
    };
    std::unique_ptr<TG2Subband> o = Builder::node(t, n, nullptr, false);
    const TG2Subband* deepest = o.get();
    while (!deepest->isLeaf()) deepest = deepest->m_children[0][0].get();
    if (deepest->m_region.isEmpty()) return nullptr;
    return o;
}

std::unique_ptr<TG2Subband> TG2Subband::remainderTree(const TG2Subband& t, const TG2Subband& o) {
    if (t.m_bands != o.m_bands) fail(qxs::kTG2RemainderBandCount);
    struct Builder {
        static std::unique_ptr<TG2Subband> node(const TG2Subband& t, const TG2Subband& o,
                                                TG2Subband* parent) {
            if (t.isLeaf() != o.isLeaf() || t.m_level != o.m_level) fail(qxs::kTG2RemainderShape);
            std::unique_ptr<TG2Subband> r = shapeOf(t, parent);
            const TG2Rect& tr = t.m_region;
            const TG2Rect& orr = o.m_region;
            if (orr.isEmpty()) {
                r->m_region = tr;
            } else {
                if (orr.x0 != tr.x0 || orr.x1 != tr.x1 || orr.y0 != tr.y0 || orr.y1 > tr.y1)
                    fail(qxs::kTG2OverlapRegion);
                r->m_region = orr.y1 == tr.y1 ? TG2Rect() : TG2Rect{tr.x0, orr.y1 + 1, tr.x1, tr.y1};
            }
            if (!t.isLeaf())
                for (const auto& hv : kOrder)
                    r->m_children[hv[0]][hv[1]] =
                        node(*t.m_children[hv[0]][hv[1]], *o.m_children[hv[0]][hv[1]], r.get());
            return r;
        }
    };
    return Builder::node(t, o, nullptr);
}

void TG2Subband::copyInto(TG2Subband& d, const TG2Subband& x) {
    if (d.isLeaf() != x.isLeaf() || d.m_bands != x.m_bands) fail(qxs::kTG2TreeShape);
    if (!d.isLeaf()) {
        for (const auto& hv : kOrder) copyInto(*d.m_children[hv[0]][hv[1]], *x.m_children[hv[0]][hv[1]]);
        return;
    }
    const TG2Rect& xr = x.m_region;
    if (xr.isEmpty()) return;
    const TG2Rect& dr = d.m_region;
    if (xr.x0 != dr.x0 || xr.x1 != dr.x1 || xr.y0 < dr.y0 || xr.y1 > dr.y1 || !x.hasPlanes())
        fail(qxs::kTG2CopyRegion);
    d.ensurePlanes();
    const size_t w = static_cast<size_t>(xr.width());
    for (uint32_t b = 0; b < d.m_bands; ++b)
        for (int64_t r = 0; r < xr.height(); ++r)
            std::memcpy(d.row(b, xr.y0 - dr.y0 + r), x.row(b, r), w * sizeof(float));
}

// ---------------------------------------------------------------------------
// Synthesis

void TG2Subband::inverse97(float* out, size_t outStride, int32_t first, int32_t last,
                           const float* low, int32_t lowFirst, int32_t lowLast, const float* high,
                           int32_t highFirst, int32_t highLast, size_t sampleStride,
                           int32_t lowLength, int32_t highLength, size_t width,
                           std::vector<float>& scratch) {
    const int64_t n = int64_t{lowLength} + highLength;
    if (last < first) return;
    if (n == 1) {
        // A single low-pass sample is the signal itself.
        if (lowFirst > 0 || lowLast < 0) fail(qxs::kTG2SynthesisColumns);
        std::memcpy(out, low, width * sizeof(float));
        return;
    }
    // Four lifting steps each need one neighbour on either side.
    const int64_t p0 = int64_t{first} - 4;
    const int64_t count = int64_t{last} - first + 9;
    scratch.resize(static_cast<size_t>(count) * width);
    float* x = scratch.data();
    for (int64_t i = 0; i < count; ++i) {
        const int64_t m = mirror(p0 + i, n);
        float* dst = x + static_cast<size_t>(i) * width;
        const float* src = nullptr;
        if ((m & 1) == 0) {
            const int64_t k = m / 2;
            if (k >= lowFirst && k <= lowLast) src = low + static_cast<size_t>(k - lowFirst) * sampleStride;
        } else {
            const int64_t k = (m - 1) / 2;
            if (k >= highFirst && k <= highLast) src = high + static_cast<size_t>(k - highFirst) * sampleStride;
        }
        // Samples outside the child regions never reach an output.
        if (src)
            std::memcpy(dst, src, width * sizeof(float));
        else
            std::fill(dst, dst + width, 0.0f);
    }
    auto lift = [&](int parity, int margin, float c, bool add) {
        int64_t i = margin;
        if (((p0 + i) & 1) != parity) ++i;
        for (; i < count - margin; i += 2) {
            float* cur = x + static_cast<size_t>(i) * width;
            const float* prev = cur - width;
            const float* next = cur + width;
            if (width == 1)
                cur[0] = add ? cur[0] + c * (prev[0] + next[0]) : cur[0] - c * (prev[0] + next[0]);
            else if (add)
                for (size_t j = 0; j < width; ++j) cur[j] = cur[j] + c * (prev[j] + next[j]);
            else
                for (size_t j = 0; j < width; ++j) cur[j] = cur[j] - c * (prev[j] + next[j]);
        }
    };
    lift(0, 1, kTG2Delta, false);
    lift(1, 2, kTG2Gamma, false);
    lift(0, 3, kTG2Beta, true);
    lift(1, 4, kTG2Alpha, true);
    for (int64_t p = first; p <= last; ++p)
        std::memcpy(out + static_cast<size_t>(p - first) * outStride, x + static_cast<size_t>(p - p0) * width,
                    width * sizeof(float));
}

void TG2Subband::synthesizeTree(TG2Subband& root, QXIInterruptDelegate* interrupt) {
    if (root.isLeaf()) return;
    for (const auto& hv : kOrder) synthesizeTree(*root.m_children[hv[0]][hv[1]], interrupt);
    root.synthesize(interrupt);
}

void TG2Subband::synthesize(QXIInterruptDelegate* interrupt) {
    if (isLeaf()) return;
    TG2Subband& c00 = *m_children[0][0];
    TG2Subband& c01 = *m_children[0][1];
    TG2Subband& c10 = *m_children[1][0];
    TG2Subband& c11 = *m_children[1][1];
    if (c00.m_region.x0 != c01.m_region.x0 || c00.m_region.x1 != c01.m_region.x1)
        fail(qxs::kTG2SynthesisColumns);
    if (!c00.hasPlanes() || !c01.hasPlanes() || c00.getWidth() != c01.getWidth())
        fail(qxs::kTG2SynthesisWidths);
    if (c10.m_region.x0 != c11.m_region.x0 || c10.m_region.x1 != c11.m_region.x1)
        fail(qxs::kTG2SynthesisHighColumns);
    if (!c10.hasPlanes() || !c11.hasPlanes() || c10.getWidth() != c11.getWidth())
        fail(qxs::kTG2SynthesisHighWidths);

    allocate(m_bands, m_region.width(), m_region.height());
    const int64_t rows = m_region.height();
    Array2D<float> lowColumns, highColumns;
    lowColumns.allocate(1, c00.getWidth(), rows);
    highColumns.allocate(1, c10.getWidth(), rows);
    std::vector<float> scratch;
    for (uint32_t b = 0; b < m_bands; ++b) {
        // Vertical passes: every column of each horizontal half at once.
        inverse97(lowColumns.plane(0), lowColumns.getStride(), m_region.y0, m_region.y1, c00.plane(b),
                  c00.m_region.y0, c00.m_region.y1, c01.plane(b), c01.m_region.y0, c01.m_region.y1,
                  c00.getStride(), c00.m_levelHeight, c01.m_levelHeight,
                  static_cast<size_t>(c00.getWidth()), scratch);
        poll(interrupt);
        inverse97(highColumns.plane(0), highColumns.getStride(), m_region.y0, m_region.y1, c10.plane(b),
                  c10.m_region.y0, c10.m_region.y1, c11.plane(b), c11.m_region.y0, c11.m_region.y1,
                  c10.getStride(), c10.m_levelHeight, c11.m_levelHeight,
                  static_cast<size_t>(c10.getWidth()), scratch);
        poll(interrupt);
        // Horizontal pass, row by row.
        for (int64_t r = 0; r < rows; ++r)
            inverse97(row(b, r), 1, m_region.x0, m_region.x1, lowColumns.row(0, r), c00.m_region.x0,
                      c00.m_region.x1, highColumns.row(0, r), c10.m_region.x0, c10.m_region.x1, 1,
                      c00.m_levelWidth, c10.m_levelWidth, 1, scratch);
    }
    for (const auto& hv : kOrder) m_children[hv[0]][hv[1]].reset();
}
