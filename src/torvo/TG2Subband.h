// TG2Subband.h - the quadtree of subband regions that one strip of a
// generation-2 decode needs: building it from the strip's rectangle, filling
// its leaves with dequantised coefficients from the file's tiles and blocks,
// sharing leaf rows between neighbouring strips (overlap and remainder
// trees), and the floating-point inverse 9/7 synthesis up to the root.
// Failures are thrown as QXUtilException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "torvo/TG2Array2D.h"
#include "torvo/TG2HuffmanDecoder.h"
#include "torvo/TG2Rect.h"

class QXIInterruptDelegate;
class TG2DBInfo;

// Resume states keyed by (band, tile, leaf number, block index).
using TG2BlockStateList = std::map<std::tuple<uint32_t, uint32_t, int32_t, uint64_t>, TG2BlockState>;

// Lifting constants of the inverse 9/7 transform and the subband scaling.
inline constexpr float kTG2Alpha = 1.586134433746338f;
inline constexpr float kTG2Beta = 0.05298011749982834f;
inline constexpr float kTG2Gamma = 0.8829110860824585f;
inline constexpr float kTG2Delta = 0.4435068368911743f;
inline constexpr float kTG2KLow = 1.1496044397354126f;
inline constexpr double kTG2KHigh = 0.8698644206960049;
inline constexpr float kTG2LevelGain = 1.3215904235839844f;
inline constexpr double kTG2StepBase = 1.5133281569763917;

class TG2Subband : public Array2D<float> {
public:
    ~TG2Subband() override;

    // The root of a strip's tree at level n of an image with L levels; the
    // region is in level n's grid. 8008 for a region outside the level, 8009
    // for n > L.
    static std::unique_ptr<TG2Subband> create(uint32_t imageWidth, uint32_t imageHeight,
                                              uint32_t bands, int32_t levels, int32_t level,
                                              const TG2Rect& region);

    // Fills every leaf (in walk order) from the description's subbands.
    static void decodeTree(TG2Subband& root, TG2DBInfo& description, int32_t fileLevel,
                           TG2BlockStateList& states, QXIInterruptDelegate* interrupt);
    static void decodeLeaf(TG2Subband& leaf, TG2DBInfo& description, int32_t fileLevel,
                           TG2BlockStateList& states, QXIInterruptDelegate* interrupt);

    // The part of t's leaf coefficients that n needs too, or null when the
    // deepest low-pass leaves do not meet.
    static std::unique_ptr<TG2Subband> overlapTree(const TG2Subband& t, const TG2Subband& n);
    // t's shape with every region cut to the rows below o's.
    static std::unique_ptr<TG2Subband> remainderTree(const TG2Subband& t, const TG2Subband& o);
    // Copies every leaf of source into the same leaf of destination.
    static void copyInto(TG2Subband& destination, const TG2Subband& source);

    // Synthesises every inner node from the bottom up; the root's planes then
    // hold the samples of its region and all children are gone.
    static void synthesizeTree(TG2Subband& root, QXIInterruptDelegate* interrupt);
    // One node from its four children, which are deleted afterwards.
    void synthesize(QXIInterruptDelegate* interrupt);

    // One line (or width lines side by side) of the synthesis: outputs first..
    // last of a signal of length low level length + high level length, from
    // the low and high samples of the child regions [lowFirst, lowLast] and
    // [highFirst, highLast]. Consecutive samples are sampleStride floats
    // apart, each sample is width floats wide; out gets last - first + 1
    // samples outStride apart.
    static void inverse97(float* out, size_t outStride, int32_t first, int32_t last,
                          const float* low, int32_t lowFirst, int32_t lowLast, const float* high,
                          int32_t highFirst, int32_t highLast, size_t sampleStride, int32_t lowLength,
                          int32_t highLength, size_t width, std::vector<float>& scratch);

    bool isLeaf() const { return !m_children[0][0]; }
    TG2Subband* getChild(int h, int v) const { return m_children[h][v].get(); }
    const TG2Rect& getRegion() const { return m_region; }
    int32_t getLevelWidth() const { return m_levelWidth; }
    int32_t getLevelHeight() const { return m_levelHeight; }
    int32_t getLevel() const { return m_level; }
    float getGain() const { return m_gain; }
    int32_t getLeafNumber() const { return m_leafNumber; }
    uint32_t getBands() const { return m_bands; }

private:
    TG2Subband() = default;
    static std::unique_ptr<TG2Subband> makeNode(uint32_t bands, int32_t levels, int32_t level,
                                                int32_t levelWidth, int32_t levelHeight, float gain,
                                                const TG2Rect& region, TG2Subband* parent);
    // A node with t's level, dimensions, gain and leaf number, no children.
    static std::unique_ptr<TG2Subband> shapeOf(const TG2Subband& t, TG2Subband* parent);
    void numberLeaves(int32_t& next);
    void ensurePlanes();

    uint32_t m_bands = 0;
    int32_t m_level = 0;
    int32_t m_levels = 0;
    int32_t m_levelWidth = 0;
    int32_t m_levelHeight = 0;
    float m_gain = 1.0f;
    TG2Rect m_region;
    std::unique_ptr<TG2Subband> m_children[2][2];
    TG2Subband* m_parent = nullptr;
    int32_t m_leafNumber = -1;
};
