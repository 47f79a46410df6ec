// mosaic_test.cpp - the mosaic over tiles served by a counting test manager,
// through the read protocol: a picture cut into tiles (odd sizes, overlaps)
// read back exactly across seams; every magnification against the placement
// of each tile on the canvas (tile edges at half pixels included) and against
// the tiles' own filter chains; merge order; a tile of another resolution;
// the overview with its background; which tiles a read opens and when they
// close; positions that cannot make a grid; and composites of a photograph
// written by the test encoder, decoded by the Torvo readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filters/QXIEmbeddedImage.h"
#include "filters/QXIMosaicFilter.h"
#include "filters/QXIMultiResFilter.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXIODynamicMemStream.h"
#include "support/ClassicalBlobBuilder.h"
#include "support/MosaicTestManager.h"
#include "support/TestImageReader.h"
#include "support/torvo/TorvoMosaicEncoder.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3SingleImageReader.h"
#include "support/Owned.h"

using qxtest::MosaicTestManager;
using qxtest::MosaicTestTile;

namespace {

using qxtest::Owned;

// The common grid of the tests: 2 m pixels, north up.
constexpr double kX0 = 1000.0;
constexpr double kY0 = 5000.0;
constexpr double kRes = 2.0;
constexpr double kGarbage = 171.0;

MosaicTestTile::Options tileAt(int64_t column, int64_t row, uint32_t width, uint32_t height,
                               int32_t salt = 0) {
    MosaicTestTile::Options o;
    o.width = width;
    o.height = height;
    o.xOrigin = kX0 + static_cast<double>(column) * kRes;
    o.yOrigin = kY0 - static_cast<double>(row) * kRes;
    o.xResolution = kRes;
    o.yResolution = -kRes;
    o.columnShift = column;
    o.rowShift = row;
    o.salt = salt;
    return o;
}

// A picture of width x height cut into tiles of at most tw x th that overlap
// by `overlap` pixels; the last row and column are smaller.
std::vector<MosaicTestTile::Options> cut(uint32_t width, uint32_t height, uint32_t tw, uint32_t th,
                                         uint32_t overlap) {
    std::vector<MosaicTestTile::Options> tiles;
    for (uint32_t y = 0;; y += th - overlap) {
        const uint32_t h = std::min(th, height - y);
        for (uint32_t x = 0;; x += tw - overlap) {
            const uint32_t w = std::min(tw, width - x);
            tiles.push_back(tileAt(x, y, w, h));
            if (x + w >= width) break;
        }
        if (y + h >= height) break;
    }
    return tiles;
}

double sampleAt(const QXISceneBuffer& b, uint16_t band, uint32_t c, uint32_t r) {
    const void* p = b.getBandDataAt(c, r, band);
    switch (b.getPixelProps().getSample(band).getDataType()) {
        case QXI_DATATYPE_UINT8: return *static_cast<const uint8_t*>(p);
        case QXI_DATATYPE_UINT16: return *static_cast<const uint16_t*>(p);
        default: return -1.0;
    }
}

struct Mosaic {
    Owned<MosaicTestManager> manager{MosaicTestManager::create()};
    Owned<QXIMosaicFilter> mosaic{QXIMosaicFilter::create()};

    explicit Mosaic(const std::vector<MosaicTestTile::Options>& tiles) {
        for (const auto& t : tiles) manager->addTile(t);
    }
    QXStatusCode init(bool allowDifferent = true, const QXIPixel* fill = nullptr, int32_t alphaMode = 0,
                      int32_t stripHeight = 64) {
        const QXStatusCode status = mosaic->initialize(manager.get(), fill, allowDifferent, true, alphaMode);
        mosaic->setMergeOptions(QXI_MERGE_TOLERANT, 16.0);
        mosaic->setStripHeight(stripHeight);
        manager->resetCounts();
        return status;
    }
    // Offsets of tile i on the canvas at magnification 1, from the positions.
    double xOffset(uint32_t i) const {
        const auto& t = manager->getTileOptions(i);
        return (t.xOrigin - mosaic->getGeoCoord()->getXOrigin()) / mosaic->getGeoCoord()->getXResolution();
    }
    double yOffset(uint32_t i) const {
        const auto& t = manager->getTileOptions(i);
        return (t.yOrigin - mosaic->getGeoCoord()->getYOrigin()) / mosaic->getGeoCoord()->getYResolution();
    }
};

// A buffer of the scene's size full of garbage, then read.
std::unique_ptr<QXISceneBuffer> readScene(QXIImageStage& stage, const QXIScene& scene,
                                          QXStatusCode& status) {
    auto buffer = std::make_unique<QXISceneBuffer>(*stage.getPixelProps(),
                                                   static_cast<uint32_t>(scene.getColumnCount()),
                                                   static_cast<uint32_t>(scene.getRowCount()));
    QXIPixel garbage(*stage.getPixelProps());
    garbage.setAllFromDouble(kGarbage);
    buffer->fill(garbage);
    status = stage.read(scene, *buffer);
    return buffer;
}

// The background of the mosaic as a double per band.
double backgroundOf(const QXIImage& image, uint16_t band) {
    QXISceneBuffer one(*image.getPixelProps(), 1, 1);
    one.fill(*image.getBackgroundPixel());
    return sampleAt(one, band, 0, 0);
}

// Where tile i lands on the canvas at magnification m, as its embedded image
// places it: offset floor(o x m + 0.5), size ceil(size x m), clipped.
struct Placement {
    int64_t left, top, right, bottom;
};
Placement placementOf(const Mosaic& t, uint32_t i, double m) {
    const auto& o = t.manager->getTileOptions(i);
    const double sx = o.xResolution / t.mosaic->getGeoCoord()->getXResolution();
    const double sy = o.yResolution / t.mosaic->getGeoCoord()->getYResolution();
    const int64_t left = static_cast<int64_t>(std::floor(t.xOffset(i) * m + 0.5));
    const int64_t top = static_cast<int64_t>(std::floor(t.yOffset(i) * m + 0.5));
    const int64_t w = static_cast<int64_t>(std::ceil(std::ceil(o.width * sx) * m));
    const int64_t h = static_cast<int64_t>(std::ceil(std::ceil(o.height * sy) * m));
    const int64_t cw = static_cast<int64_t>(std::ceil(t.mosaic->getWidth() * m));
    const int64_t ch = static_cast<int64_t>(std::ceil(t.mosaic->getHeight() * m));
    return {left, top, std::min(left + w, cw), std::min(top + h, ch)};
}

// Expected samples where every tile serves magnification m itself: the
// highest tile index placed over a pixel gives it, else the background.
double modelAt(const Mosaic& t, const std::vector<Owned<MosaicTestTile>>& refs, uint16_t band,
               int64_t column, int64_t row, double m) {
    for (uint32_t i = static_cast<uint32_t>(refs.size()); i-- > 0;) {
        const Placement p = placementOf(t, i, m);
        if (column >= std::max<int64_t>(p.left, 0) && column < p.right &&
            row >= std::max<int64_t>(p.top, 0) && row < p.bottom)
            return refs[i]->sampleAt(band, column - p.left, row - p.top, m);
    }
    return backgroundOf(*t.mosaic.get(), band);
}

std::vector<Owned<MosaicTestTile>> referenceTiles(const Mosaic& t) {
    std::vector<Owned<MosaicTestTile>> refs;
    for (uint32_t i = 0; i < t.manager->getNumImages(); ++i) refs.emplace_back(t.manager->makeReference(i));
    return refs;
}

// The mosaic rebuilt from framework objects: over the background, each tile
// through a multi-resolution filter and an embedded image of its own, in
// index order.
std::unique_ptr<QXISceneBuffer> chainReference(const Mosaic& t, const QXIScene& scene) {
    auto buffer = std::make_unique<QXISceneBuffer>(*t.mosaic->getPixelProps(),
                                                   static_cast<uint32_t>(scene.getColumnCount()),
                                                   static_cast<uint32_t>(scene.getRowCount()));
    buffer->fill(*t.mosaic->getBackgroundPixel());
    for (uint32_t i = 0; i < t.manager->getNumImages(); ++i) {
        Owned<MosaicTestTile> tile(t.manager->makeReference(i));
        Owned<QXIMultiResFilter> filter(QXIMultiResFilter::create());
        const auto& o = t.manager->getTileOptions(i);
        filter->setScale(o.xResolution / t.mosaic->getGeoCoord()->getXResolution(),
                         o.yResolution / t.mosaic->getGeoCoord()->getYResolution());
        EXPECT_EQ(filter->initialize(tile.get(), 1.0, t.mosaic->getMinMagnification(),
                                     t.mosaic->getMaxMagnification()), 0);
        filter->setMagnificationRoundingBias(QXIMosaicFilter::kTileRoundingBias);
        Owned<QXIEmbeddedImage> embedded(QXIEmbeddedImage::create());
        EXPECT_EQ(embedded->initialize(filter.get(), t.mosaic->getWidth(), t.mosaic->getHeight(),
                                       t.xOffset(i), t.yOffset(i), nullptr, nullptr, 0), 0);
        embedded->setFillBackground(false);
        QXIScene part;
        if (!embedded->mapToInner(scene, part)) continue;
        EXPECT_EQ(embedded->read(scene, *buffer), 0) << "tile " << i;
    }
    return buffer;
}

// First differences between a read and an expectation, as text.
template <class Expected>
std::string differences(const QXISceneBuffer& got, const Expected& expected) {
    std::string out;
    int shown = 0;
    for (uint16_t b = 0; b < got.getNumBands(); ++b)
        for (uint32_t r = 0; r < got.getNumRows(); ++r)
            for (uint32_t c = 0; c < got.getNumColumns(); ++c) {
                const double want = expected(b, c, r);
                const double have = sampleAt(got, b, c, r);
                if (want != have && shown++ < 5)
                    out += "band " + std::to_string(b) + " (" + std::to_string(c) + ", " +
                           std::to_string(r) + "): " + std::to_string(have) + " instead of " +
                           std::to_string(want) + "\n";
            }
    return out;
}

// ---------------------------------------------------------------------------
// A picture cut into tiles reads back exactly at magnification 1.

struct CutCase {
    uint32_t overlap;
    int32_t stripHeight;
    uint16_t bands;
    QXIDataType type;
};

class MosaicPicture : public ::testing::TestWithParam<CutCase> {};

TEST_P(MosaicPicture, ReadsBackThePictureAcrossSeams) {
    const CutCase k = GetParam();
    auto tiles = cut(203, 141, 63, 47, k.overlap);
    for (auto& o : tiles) {
        o.bands = k.bands;
        o.type = k.type;
    }
    Mosaic t(tiles);
    ASSERT_EQ(t.init(true, nullptr, 0, k.stripHeight), 0);
    ASSERT_EQ(t.mosaic->getWidth(), 203u);
    ASSERT_EQ(t.mosaic->getHeight(), 141u);
    EXPECT_EQ(t.mosaic->getGeoCoord()->getXOrigin(), kX0);
    EXPECT_EQ(t.mosaic->getGeoCoord()->getYOrigin(), kY0);
    MosaicTestTile::Options whole = tileAt(0, 0, 203, 141);
    whole.bands = k.bands;
    whole.type = k.type;
    Owned<MosaicTestTile> picture(MosaicTestTile::create(whole));

    // The whole picture, then scenes across vertical, horizontal and
    // corner seams, and one inside a single tile.
    const QXIScene scenes[] = {{0, 0, 203, 141, 1.0},   {50, 10, 30, 20, 1.0}, {10, 40, 40, 12, 1.0},
                               {55, 40, 20, 20, 1.0},   {119, 86, 84, 55, 1.0}, {70, 50, 10, 10, 1.0},
                               {0, 140, 203, 1, 1.0},   {202, 0, 1, 141, 1.0}};
    for (const QXIScene& scene : scenes) {
        QXStatusCode status;
        auto got = readScene(*t.mosaic.get(), scene, status);
        ASSERT_EQ(status, 0);
        const std::string diff = differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
            return picture->sampleAt(b, scene.getFirstColumn() + c, scene.getFirstRow() + r, 1.0);
        });
        EXPECT_TRUE(diff.empty()) << "scene at " << scene.getX() << ", " << scene.getY() << "\n" << diff;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, MosaicPicture,
                         ::testing::Values(CutCase{0, 64, 1, QXI_DATATYPE_UINT8},
                                           CutCase{0, 7, 3, QXI_DATATYPE_UINT8},
                                           CutCase{5, 64, 3, QXI_DATATYPE_UINT16},
                                           CutCase{8, 13, 1, QXI_DATATYPE_UINT8}));

// ---------------------------------------------------------------------------
// Every magnification: tiles of odd sizes at odd positions, distinct salts
// so that merge order shows.

std::vector<MosaicTestTile::Options> oddTiles(double minMagnification) {
    std::vector<MosaicTestTile::Options> tiles = cut(203, 141, 63, 47, 3);
    for (size_t i = 0; i < tiles.size(); ++i) {
        tiles[i].salt = static_cast<int32_t>(i) * 41;
        tiles[i].minMagnification = minMagnification;
    }
    return tiles;
}

TEST(MosaicMagnifications, EveryMagnificationMatchesTilePlacement) {
    for (const int32_t stripHeight : {64, 5}) {
        Mosaic t(oddTiles(0.125));
        ASSERT_EQ(t.init(true, nullptr, 0, stripHeight), 0);
        const auto refs = referenceTiles(t);
        for (double m = t.mosaic->getMaxMagnification(); m >= 0.125; m *= 0.5) {
            uint32_t w = 0;
            uint32_t h = 0;
            ASSERT_EQ(t.mosaic->getDimsAtMag(m, w, h), 0);
            const QXIScene scenes[] = {{0, 0, double(w), double(h), m},
                                       {double(w / 4), double(h / 3), double(w / 2), double(h / 2), m},
                                       {double(w / 3), 1, 3, double(h - 1), m}};
            for (const QXIScene& scene : scenes) {
                QXStatusCode status;
                auto got = readScene(*t.mosaic.get(), scene, status);
                ASSERT_EQ(status, 0) << m;
                const std::string diff = differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
                    return modelAt(t, refs, b, scene.getFirstColumn() + c, scene.getFirstRow() + r, m);
                });
                EXPECT_TRUE(diff.empty()) << "magnification " << m << " strip height " << stripHeight
                                          << " scene x " << scene.getX() << "\n" << diff;
            }
        }
    }
}

TEST(MosaicMagnifications, BelowTheTilesOwnRangeMatchesTheTileChains) {
    Mosaic t(oddTiles(0.25));
    ASSERT_EQ(t.init(), 0);
    // The range was halved until the whole image fits 1024 pixels, below
    // what the tiles serve themselves.
    EXPECT_EQ(t.mosaic->getMinMagnification(), 0.125);
    const double minimum = t.mosaic->getMinMagnification();
    EXPECT_LE(203.0 * 141.0 * minimum * minimum, 1024.0);
    EXPECT_GT(203.0 * 141.0 * 4.0 * minimum * minimum, 1024.0);
    for (double m = 1.0; m >= minimum; m *= 0.5) {
        uint32_t w = 0;
        uint32_t h = 0;
        ASSERT_EQ(t.mosaic->getDimsAtMag(m, w, h), 0);
        const QXIScene scene(0, 0, w, h, m);
        QXStatusCode status;
        auto got = readScene(*t.mosaic.get(), scene, status);
        ASSERT_EQ(status, 0);
        auto want = chainReference(t, scene);
        EXPECT_TRUE(differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
                        return sampleAt(*want, b, c, r);
                    }).empty())
            << "magnification " << m;
    }
}

// A tile's last row (column) at a reduced magnification lies outside its
// geographic box; a strip that reaches only that row still shows it.
TEST(MosaicMagnifications, LastRowAndColumnOfATileAtHalfSize) {
    // Tile 0: 63 rows from row 65; tile 1 beside it makes the canvas taller.
    // Tile 2: 63 columns from column 165, with tile 3 making the canvas wider.
    std::vector<MosaicTestTile::Options> tiles = {tileAt(0, 65, 50, 63, 0), tileAt(50, 0, 40, 140, 60),
                                                  tileAt(165, 200, 63, 30, 120), tileAt(0, 230, 240, 10, 180)};
    for (auto& o : tiles) o.minMagnification = 0.5;
    Mosaic t(tiles);
    ASSERT_EQ(t.init(), 0);
    const auto refs = referenceTiles(t);
    const double m = 0.5;
    // Rows [33, 65) of tile 0 at half size, 64 its last; columns [83, 115) of tile 2.
    ASSERT_EQ(placementOf(t, 0, m).bottom, 65);
    ASSERT_EQ(placementOf(t, 2, m).right, 115);
    const QXIScene scenes[] = {{0, 64, 30, 6, m}, {0, 64, 25, 1, m}, {114, 100, 4, 10, m},
                               {0, 0, 120, 120, m}};
    for (const int32_t stripHeight : {64, 1, 3}) {
        t.mosaic->setStripHeight(stripHeight);
        for (const QXIScene& scene : scenes) {
            QXStatusCode status;
            auto got = readScene(*t.mosaic.get(), scene, status);
            ASSERT_EQ(status, 0);
            const std::string diff = differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
                return modelAt(t, refs, b, scene.getFirstColumn() + c, scene.getFirstRow() + r, m);
            });
            EXPECT_TRUE(diff.empty()) << "strip height " << stripHeight << " scene " << scene.getX()
                                      << ", " << scene.getY() << "\n" << diff;
        }
    }
    // The last row of tile 0 is not background.
    QXStatusCode status;
    auto row = readScene(*t.mosaic.get(), QXIScene(0, 64, 20, 1, m), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(sampleAt(*row, 0, 3, 0), refs[0]->sampleAt(0, 3, 31, m));
}

// ---------------------------------------------------------------------------
// Merging, modifications, the empty strip.

TEST(MosaicMerge, HigherIndexWinsWhereTilesOverlap) {
    for (const bool secondOnTop : {true, false}) {
        // The same two tiles, in both orders.
        auto a = tileAt(0, 0, 40, 30, 10);
        auto b = tileAt(25, 12, 40, 30, 90);
        Mosaic t(secondOnTop ? std::vector<MosaicTestTile::Options>{a, b}
                             : std::vector<MosaicTestTile::Options>{b, a});
        ASSERT_EQ(t.init(), 0);
        ASSERT_EQ(t.mosaic->getWidth(), 65u);
        ASSERT_EQ(t.mosaic->getHeight(), 42u);
        const auto refs = referenceTiles(t);
        QXStatusCode status;
        auto got = readScene(*t.mosaic.get(), QXIScene(0, 0, 65, 42, 1.0), status);
        ASSERT_EQ(status, 0);
        // Pixel (30, 20) lies on both tiles; the later one shows.
        const uint32_t top = 1;
        EXPECT_EQ(sampleAt(*got, 0, 30, 20), refs[top]->sampleAt(0, 30 - (secondOnTop ? 25 : 0),
                                                                  20 - (secondOnTop ? 12 : 0), 1.0));
        // Corners covered by neither tile are the background.
        EXPECT_EQ(sampleAt(*got, 0, 64, 0), backgroundOf(*t.mosaic.get(), 0));
        EXPECT_EQ(sampleAt(*got, 0, 0, 41), backgroundOf(*t.mosaic.get(), 0));

        EXPECT_TRUE(t.mosaic->getModifications(QXIScene(20, 5, 20, 20, 1.0)) & QXI_MODIFICATION_MOSAICKED);
        EXPECT_FALSE(t.mosaic->getModifications(QXIScene(0, 0, 10, 10, 1.0)) & QXI_MODIFICATION_MOSAICKED);
        EXPECT_EQ(t.mosaic->estimateSceneKilobytes(QXIScene(64, 0, 1, 1, 1.0)), 0);
        EXPECT_EQ(t.manager->getLiveTiles(), 0);
    }
}

TEST(MosaicMerge, StripsThatTouchNoTileAreBackground) {
    auto a = tileAt(0, 0, 20, 20, 0);
    a.background = 33.0;
    Mosaic t({a, tileAt(0, 100, 20, 20, 0)});
    ASSERT_EQ(t.init(true, nullptr, 0, 16), 0);
    QXStatusCode status;
    auto got = readScene(*t.mosaic.get(), QXIScene(0, 30, 20, 60, 1.0), status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(differences(*got, [](uint16_t, uint32_t, uint32_t) { return 33.0; }).empty());
    EXPECT_EQ(t.manager->getTotalOpens(), 0);
}

// ---------------------------------------------------------------------------
// A tile of another resolution is the multi-resolution filter over it.

TEST(MosaicResolution, CoarserTileMatchesTheMultiResolutionFilter) {
    auto fine = tileAt(0, 0, 61, 45, 0);
    fine.minMagnification = 0.25;
    // 20 x 15 pixels of 4 m (twice the grid's), starting at column 61.
    auto coarse = tileAt(61, 7, 20, 15, 70);
    coarse.xResolution = 2.0 * kRes;
    coarse.yResolution = -2.0 * kRes;
    coarse.minMagnification = 0.25;
    Mosaic t({fine, coarse});
    ASSERT_EQ(t.init(), 0);
    ASSERT_EQ(t.mosaic->getWidth(), 101u);
    ASSERT_EQ(t.mosaic->getHeight(), 45u);
    EXPECT_EQ(t.mosaic->getGeoCoord()->getXResolution(), kRes);

    for (const double m : {1.0, 0.5, 0.25}) {
        uint32_t w = 0;
        uint32_t h = 0;
        ASSERT_EQ(t.mosaic->getDimsAtMag(m, w, h), 0);
        QXStatusCode status;
        auto got = readScene(*t.mosaic.get(), QXIScene(0, 0, w, h, m), status);
        ASSERT_EQ(status, 0);

        // The coarse tile alone through the filter the mosaic is built of.
        Owned<MosaicTestTile> tile(MosaicTestTile::create(coarse));
        Owned<QXIMultiResFilter> filter(QXIMultiResFilter::create());
        filter->setScale(2.0, 2.0);
        ASSERT_EQ(filter->initialize(tile.get(), 1.0, t.mosaic->getMinMagnification(),
                                     t.mosaic->getMaxMagnification()), 0);
        filter->setMagnificationRoundingBias(QXIMosaicFilter::kTileRoundingBias);
        uint32_t fw = 0;
        uint32_t fh = 0;
        ASSERT_EQ(filter->getDimsAtMag(m, fw, fh), 0);
        auto want = readScene(*filter.get(), QXIScene(0, 0, fw, fh, m), status);
        ASSERT_EQ(status, 0);
        const Placement p = placementOf(t, 1, m);
        ASSERT_EQ(p.right - p.left, std::min<int64_t>(fw, w - p.left));
        const std::string diff = differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
            if (c >= p.left && c < p.right && r >= p.top && r < p.bottom)
                return sampleAt(*want, b, c - p.left, r - p.top);
            return sampleAt(*got, b, c, r);
        });
        EXPECT_TRUE(diff.empty()) << "magnification " << m << "\n" << diff;
    }
}

TEST(MosaicResolution, DifferentResolutionsWhenNotAllowed) {
    auto coarse = tileAt(61, 7, 20, 15, 0);
    coarse.xResolution = 20.0;
    coarse.yResolution = -20.0;
    Mosaic t({tileAt(0, 0, 61, 45), coarse});
    EXPECT_EQ(t.init(false), qxs::kFilterIncompatibleXResolution);
}

// ---------------------------------------------------------------------------
// The overview serves reads at or below its threshold, over the background.

TEST(MosaicOverview, ServesSmallMagnificationsOverTheBackground) {
    auto tiles = cut(200, 120, 64, 64, 0);
    for (auto& o : tiles) o.minMagnification = 0.5;
    tiles[0].background = 7.0;
    Mosaic t(tiles);
    // Four times coarser, covering only the left 120 x 80 pixels.
    auto overview = tileAt(0, 0, 30, 20, 50);
    overview.xResolution = 4.0 * kRes;
    overview.yResolution = -4.0 * kRes;
    overview.maxMagnification = 1.0;
    overview.minMagnification = 1.0 / 16.0;
    t.manager->setOverview(overview);
    ASSERT_EQ(t.init(), 0);
    ASSERT_TRUE(t.mosaic->hasOverview());
    EXPECT_EQ(t.mosaic->getOverviewThreshold(), 0.25);
    EXPECT_LE(t.mosaic->getMinMagnification(), 0.25 / 16.0);

    Owned<MosaicTestTile> ref(MosaicTestTile::create(overview));
    QXStatusCode status;
    auto got = readScene(*t.mosaic.get(), QXIScene(0, 0, 50, 30, 0.25), status);
    ASSERT_EQ(status, 0);
    const std::string diff = differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
        return c < 30 && r < 20 ? ref->sampleAt(b, c, r, 1.0) : 7.0;
    });
    EXPECT_TRUE(diff.empty()) << diff;
    EXPECT_EQ(t.manager->getTotalOpens(), 0);

    // Above the threshold the tiles serve.
    auto half = readScene(*t.mosaic.get(), QXIScene(0, 0, 100, 60, 0.5), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(t.manager->getTotalOpens(), static_cast<int32_t>(tiles.size()));
    const auto refs = referenceTiles(t);
    EXPECT_EQ(sampleAt(*half, 0, 40, 40), modelAt(t, refs, 0, 40, 40, 0.5));
}

// ---------------------------------------------------------------------------
// Which tiles a read opens, and when they close.

struct OpenCase {
    QXIScene scene;
    std::set<uint32_t> tiles;  // indices of a 4 x 4 grid of 50 x 40 tiles
};

class MosaicOpens : public ::testing::TestWithParam<OpenCase> {};

TEST_P(MosaicOpens, AReadOpensOnlyTheTilesItTouches) {
    const OpenCase& k = GetParam();
    for (const bool close : {true, false}) {
        Mosaic t(cut(200, 160, 50, 40, 0));
        t.mosaic->setCloseUnusedTiles(close);
        ASSERT_EQ(t.init(true, nullptr, 0, 16), 0);
        QXStatusCode status;
        readScene(*t.mosaic.get(), k.scene, status);
        ASSERT_EQ(status, 0);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(t.manager->getOpens(i), k.tiles.count(i) ? 1 : 0) << "tile " << i;
        EXPECT_EQ(t.manager->getLiveTiles(), close ? 0 : static_cast<int32_t>(k.tiles.size()));
        // Kept open, they are not made again.
        readScene(*t.mosaic.get(), k.scene, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(t.manager->getTotalOpens(), static_cast<int32_t>(k.tiles.size()) * (close ? 2 : 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, MosaicOpens,
    ::testing::Values(OpenCase{QXIScene(10, 10, 20, 20, 1.0), {0}},
                      OpenCase{QXIScene(49, 10, 2, 20, 1.0), {0, 1}},
                      OpenCase{QXIScene(50, 40, 50, 40, 1.0), {5}},
                      OpenCase{QXIScene(99, 79, 2, 2, 1.0), {5, 6, 9, 10}},
                      OpenCase{QXIScene(0, 150, 200, 10, 1.0), {12, 13, 14, 15}},
                      // Half size: tile 1 is columns [25, 50) and tile 5 rows [20, 40).
                      OpenCase{QXIScene(25, 20, 25, 20, 0.5), {5}},
                      OpenCase{QXIScene(24, 19, 2, 2, 0.5), {0, 1, 4, 5}}));

TEST(MosaicClosing, IdleTilesCloseAfterEachStrip) {
    Mosaic t(cut(200, 160, 50, 40, 0));
    ASSERT_EQ(t.init(true, nullptr, 0, 8), 0);
    // The progress report after each strip sees only the tiles of its band
    // of rows (a strip of 8 rows never spans two tile rows here).
    struct LiveTiles : QXIProgressDelegate {
        MosaicTestManager* manager;
        std::vector<int32_t> seen;
        QXStatusCode reportProgress(float) override {
            seen.push_back(manager->getLiveTiles());
            return qxs::kSuccess;
        }
    } live;
    live.manager = t.manager.get();
    t.mosaic->setProgressDelegate(&live);
    QXStatusCode status;
    readScene(*t.mosaic.get(), QXIScene(0, 0, 200, 160, 1.0), status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(live.seen.empty());
    for (const int32_t n : live.seen) EXPECT_LE(n, 4);
    EXPECT_EQ(t.manager->getTotalOpens(), 16);
    EXPECT_EQ(t.manager->getLiveTiles(), 0);
    t.mosaic->setProgressDelegate(nullptr);
}

TEST(MosaicClosing, AFailedReadStillClosesItsTiles) {
    Mosaic t(cut(200, 160, 50, 40, 0));
    ASSERT_EQ(t.init(true, nullptr, 0, 16), 0);
    t.manager->failMakeAt(6, qxs::kTorvoCorruptFile);
    QXStatusCode status;
    readScene(*t.mosaic.get(), QXIScene(0, 0, 200, 160, 1.0), status);
    EXPECT_EQ(status, qxs::kTorvoCorruptFile);
    EXPECT_EQ(t.manager->getLiveTiles(), 0);
    // Reads that do not reach the failing tile go on working.
    readScene(*t.mosaic.get(), QXIScene(0, 0, 200, 40, 1.0), status);
    EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------
// Positions that cannot make a grid answer statuses.

struct BadGeo {
    const char* what;
    double xOrigin, yOrigin, xResolution, yResolution, xRotation;
    QXStatusCode status;
};

class MosaicBadPositions : public ::testing::TestWithParam<BadGeo> {};

TEST_P(MosaicBadPositions, AnswerAStatus) {
    const BadGeo& k = GetParam();
    auto second = tileAt(64, 0, 64, 64);
    second.xOrigin = k.xOrigin;
    second.yOrigin = k.yOrigin;
    second.xResolution = k.xResolution;
    second.yResolution = k.yResolution;
    second.xRotation = k.xRotation;
    Mosaic t({tileAt(0, 0, 64, 64), second});
    EXPECT_EQ(t.init(), k.status) << k.what;

    // The same position on the overview.
    Mosaic o({tileAt(0, 0, 64, 64)});
    second.width = 8;
    second.height = 8;
    o.manager->setOverview(second);
    EXPECT_EQ(o.init(), k.status) << "overview " << k.what;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kX1 = kX0 + 128.0;

INSTANTIATE_TEST_SUITE_P(
    Positions, MosaicBadPositions,
    ::testing::Values(BadGeo{"zero x resolution", kX1, kY0, 0.0, -kRes, 0.0, qxs::kFilterIncompatibleXResolution},
                      BadGeo{"zero y resolution", kX1, kY0, kRes, 0.0, 0.0, qxs::kFilterIncompatibleYResolution},
                      BadGeo{"negative x resolution", kX1, kY0, -kRes, -kRes, 0.0, qxs::kFilterIncompatibleXResolution},
                      BadGeo{"positive y resolution", kX1, kY0, kRes, kRes, 0.0, qxs::kFilterIncompatibleYResolution},
                      BadGeo{"NaN x resolution", kX1, kY0, kNaN, -kRes, 0.0, qxs::kFilterIncompatibleXResolution},
                      BadGeo{"NaN y resolution", kX1, kY0, kRes, kNaN, 0.0, qxs::kFilterIncompatibleYResolution},
                      BadGeo{"infinite x resolution", kX1, kY0, kInf, -kRes, 0.0, qxs::kFilterIncompatibleXResolution},
                      BadGeo{"tiny x resolution", kX1, kY0, 1e-300, -kRes, 0.0, qxs::kFilterIncompatibleXResolution},
                      BadGeo{"denormal y resolution", kX1, kY0, kRes, -1e-310, 0.0, qxs::kFilterIncompatibleYResolution},
                      BadGeo{"NaN x origin", kNaN, kY0, kRes, -kRes, 0.0, qxs::kFilterInvalidArgument},
                      BadGeo{"infinite y origin", kX1, -kInf, kRes, -kRes, 0.0, qxs::kFilterInvalidArgument},
                      BadGeo{"NaN rotation", kX1, kY0, kRes, -kRes, kNaN, qxs::kFilterInvalidArgument},
                      BadGeo{"extent beyond 32 bits", 1e11, kY0, kRes, -kRes, 0.0, qxs::kIntegerOverflow},
                      BadGeo{"huge resolution", kX1, kY0, 1e300, -kRes, 0.0, qxs::kIntegerOverflow}));

TEST(MosaicSetUp, NoImagesAndFailingTiles) {
    Mosaic none({});
    EXPECT_EQ(none.init(), qxs::kFilterInvalidArgument);
    Mosaic failing({tileAt(0, 0, 10, 10), tileAt(10, 0, 10, 10)});
    failing.manager->failMakeAt(1, qxs::kTorvoCorruptFile);
    EXPECT_EQ(failing.init(), qxs::kTorvoCorruptFile);
}

TEST(MosaicSetUp, MetadataSelectivityAndPixels) {
    auto a = tileAt(0, 0, 30, 30);
    a.inputName = "a.tvo";
    a.inputFileSize = 100.0;
    a.background = 12.0;
    a.noData = 3.0;
    auto b = tileAt(30, 0, 30, 30);
    b.inputName = "b.tvo";
    b.inputFileSize = 50.0;
    b.selective = false;
    auto c = tileAt(60, 0, 30, 30);  // no name: the merged name ends with ", "
    Mosaic t({a, b, c});
    ASSERT_EQ(t.init(), 0);
    const QXIMetadataAccessor accessor(t.mosaic->getMetadata());
    const char* name = nullptr;
    ASSERT_EQ(accessor.getInputName(name), 0);
    EXPECT_STREQ(name, "a.tvo, b.tvo, ");
    double size = 0.0;
    ASSERT_EQ(accessor.getInputFileSize(size), 0);
    EXPECT_EQ(size, 150.0);
    EXPECT_FALSE(t.mosaic->isSelective());
    EXPECT_EQ(backgroundOf(*t.mosaic.get(), 0), 12.0);
    ASSERT_NE(t.mosaic->getNoDataPixel(), nullptr);

    // A fill pixel replaces the tiles' background; alpha mode 1 adds a band
    // whose background is transparent.
    Owned<MosaicTestTile> first(t.manager->makeReference(0));
    QXIPixel fill(*first->getPixelProps());
    fill.setAllFromDouble(99.0);
    Mosaic alpha({a, b});
    ASSERT_EQ(alpha.init(true, &fill, 1), 0);
    ASSERT_EQ(alpha.mosaic->getNumBands(), 2);
    EXPECT_TRUE(alpha.mosaic->getPixelProps()->hasAlpha());
    EXPECT_EQ(backgroundOf(*alpha.mosaic.get(), 0), 99.0);
    EXPECT_EQ(backgroundOf(*alpha.mosaic.get(), 1), 0.0);
}

TEST(MosaicSetUp, MagnificationRangeFromTheTiles) {
    auto a = tileAt(0, 0, 400, 300);
    a.minMagnification = 1.0 / 32.0;
    auto b = tileAt(400, 0, 400, 300);
    b.minMagnification = 1.0 / 32.0;
    b.maxMagnification = 2.0;
    Mosaic t({a, b});
    ASSERT_EQ(t.init(), 0);
    EXPECT_EQ(t.mosaic->getMaxMagnification(), 2.0);
    // 800 x 300 x (1/32)^2 = 234 pixels already fit.
    EXPECT_EQ(t.mosaic->getMinMagnification(), 1.0 / 32.0);
    Mosaic small({tileAt(0, 0, 400, 300), tileAt(400, 0, 400, 300)});
    ASSERT_EQ(small.init(), 0);
    EXPECT_EQ(small.mosaic->getMinMagnification(), 1.0 / 16.0);
}

// ---------------------------------------------------------------------------
// Composite Torvo files of a photograph.

namespace tv = qxtest::torvo;

// Serves the images of a composite in memory as a file's stage manager would:
// tile i is image i + 1; the overview is the image the contents packet names.
class CompositeManager : public QXIImageStageManager {
public:
    explicit CompositeManager(const tv::EncodedMosaic& mosaic)
        : m_mosaic(mosaic), m_stream(qxtest::memoryStreamOf(mosaic.file.bytes)),
          m_container(m_stream.get(), false) {
        m_status = m_container.open();
        setNumImages(static_cast<uint32_t>(mosaic.tiles.size()));
    }
    QXStatusCode status() const { return m_status; }
    int32_t opens = 0;

    TG3SingleImageReader* openImage(uint32_t id) {
        TG3SingleImageReader* reader = TG4SingleImageReader::create();
        if (reader->initialize(this, &m_container, id, nullptr, 1, 3) != qxs::kSuccess) {
            reader->release();
            return nullptr;
        }
        return reader;
    }
    QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage) override {
        stage = index < m_mosaic.tiles.size() ? openImage(m_mosaic.tiles[index].imageId) : nullptr;
        if (stage) ++opens;
        return stage ? qxs::kSuccess : qxs::kFailure;
    }
    QXStatusCode createOverviewImageStage(QXIImageStage*& stage) override {
        stage = m_mosaic.overview ? openImage(m_mosaic.overview->imageId) : nullptr;
        return m_mosaic.overview && !stage ? qxs::kFailure : qxs::kSuccess;
    }

private:
    const tv::EncodedMosaic& m_mosaic;
    std::unique_ptr<QXIODynamicMemStream> m_stream;
    TG3FileSimpleContainer m_container;
    QXStatusCode m_status = 0;
};

class MosaicComposite : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        const std::string path =
            std::string(QXI_TEST_SHARED_DIR) + "/testdata/j2k-conformance/reference/a2_colr.ppm";
        if (!tv::readPnm(path, photo, error)) GTEST_SKIP() << "no photograph: " << error;
    }

    // Encodes the photograph as a composite and opens it as a mosaic.
    void open(const tv::MosaicEncodeOptions& options) {
        std::string error;
        // A second composite replaces the first: the mosaic goes before its manager.
        if (mosaic.ptr) mosaic.ptr->release();
        if (manager.ptr) manager.ptr->release();
        mosaic.ptr = nullptr;
        manager.ptr = nullptr;
        ASSERT_TRUE(tv::encodeMosaic(photo, options, encoded, error)) << error;
        manager.ptr = new CompositeManager(encoded);
        ASSERT_EQ(manager->status(), 0);
        mosaic.ptr = QXIMosaicFilter::create();
        ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, true, true, 0), 0);
        mosaic->setMergeOptions(QXI_MERGE_TOLERANT, 16.0);
        mosaic->setStripHeight(64);
        manager->opens = 0;
    }

    static tv::MosaicEncodeOptions options(uint32_t overlap) {
        tv::MosaicEncodeOptions o;
        o.tileWidth = 61;
        o.tileHeight = 47;
        o.overlap = overlap;
        o.geo = {300000.0, 4000000.0, 0.5, -0.5};
        o.image.levels = 3;
        o.image.subblock = 32;
        return o;
    }

    tv::SourceImage photo;
    tv::EncodedMosaic encoded;
    Owned<CompositeManager> manager;
    Owned<QXIMosaicFilter> mosaic;
};

TEST_F(MosaicComposite, DecodesToThePhotographAcrossSeams) {
    for (const uint32_t overlap : {0u, 5u}) {
        open(options(overlap));
        ASSERT_EQ(mosaic->getWidth(), photo.width);
        ASSERT_EQ(mosaic->getHeight(), photo.height);
        ASSERT_EQ(mosaic->getNumBands(), 3);
        const QXIScene scenes[] = {{0, 0, double(photo.width), double(photo.height), 1.0},
                                   {50, 30, 40, 40, 1.0},
                                   {110, 80, 90, 30, 1.0},
                                   {0, 92, 256, 3, 1.0}};
        for (const QXIScene& scene : scenes) {
            QXStatusCode status;
            auto got = readScene(*mosaic.get(), scene, status);
            ASSERT_EQ(status, 0);
            const std::string diff = differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
                return double(photo.planes[b].at(scene.getFirstColumn() + c, scene.getFirstRow() + r));
            });
            EXPECT_TRUE(diff.empty()) << "overlap " << overlap << " scene " << scene.getX() << ", "
                                      << scene.getY() << "\n" << diff;
        }
    }
}

TEST_F(MosaicComposite, OverviewServesBelowItsThreshold) {
    tv::MosaicEncodeOptions o = options(3);
    o.overview = true;
    open(o);
    ASSERT_TRUE(mosaic->hasOverview());
    EXPECT_EQ(mosaic->getOverviewThreshold(), 0.25);
    // At a quarter the overview's own pixels show, and no tile is opened.
    const tv::SourceImage reduced = tv::reduceImage(photo, 4);
    QXStatusCode status;
    auto got = readScene(*mosaic.get(), QXIScene(0, 0, reduced.width, reduced.height, 0.25), status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
                    return double(reduced.planes[b].at(c, r));
                }).empty());
    EXPECT_EQ(manager->opens, 0);
    // At half size the tiles serve.
    readScene(*mosaic.get(), QXIScene(0, 0, 128, 75, 0.5), status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(manager->opens, static_cast<int32_t>(encoded.tiles.size()));
}

TEST_F(MosaicComposite, TileOfAnotherResolutionMatchesTheMultiResolutionFilter) {
    tv::MosaicEncodeOptions o = options(0);
    o.coarseTile = 6;  // second row, second column: columns 61-121, rows 47-93
    open(o);
    const tv::MosaicImage& coarse = encoded.tiles[6];
    ASSERT_TRUE(coarse.coarse);
    EXPECT_EQ(mosaic->getGeoCoord()->getXResolution(), 0.5);
    for (const double m : {1.0, 0.5}) {
        uint32_t w = 0;
        uint32_t h = 0;
        ASSERT_EQ(mosaic->getDimsAtMag(m, w, h), 0);
        QXStatusCode status;
        auto got = readScene(*mosaic.get(), QXIScene(0, 0, w, h, m), status);
        ASSERT_EQ(status, 0);

        Owned<TG3SingleImageReader> tile(manager->openImage(coarse.imageId));
        ASSERT_NE(tile.get(), nullptr);
        Owned<QXIMultiResFilter> filter(QXIMultiResFilter::create());
        filter->setScale(2.0, 2.0);
        ASSERT_EQ(filter->initialize(tile.get(), 1.0, mosaic->getMinMagnification(),
                                     mosaic->getMaxMagnification()), 0);
        filter->setMagnificationRoundingBias(QXIMosaicFilter::kTileRoundingBias);
        uint32_t fw = 0;
        uint32_t fh = 0;
        ASSERT_EQ(filter->getDimsAtMag(m, fw, fh), 0);
        auto want = readScene(*filter.get(), QXIScene(0, 0, fw, fh, m), status);
        ASSERT_EQ(status, 0);
        // The tile's pixels on the canvas: later tiles (higher index) may
        // cover its right and bottom edges.
        const int64_t left = static_cast<int64_t>(std::floor(coarse.column * m + 0.5));
        const int64_t top = static_cast<int64_t>(std::floor(coarse.row * m + 0.5));
        const std::string diff = differences(*got, [&](uint16_t b, uint32_t c, uint32_t r) {
            const bool inside = c >= left && r >= top && c < left + (coarse.width - 1) * m &&
                                r < top + (coarse.height - 1) * m;
            return inside ? sampleAt(*want, b, c - left, r - top) : sampleAt(*got, b, c, r);
        });
        EXPECT_TRUE(diff.empty()) << "magnification " << m << "\n" << diff;
    }
}

TEST(MosaicEncoder, GridOptions) {
    uint32_t w = 0;
    uint32_t h = 0;
    EXPECT_TRUE(tv::parseMosaicSize("63x47", w, h));
    EXPECT_EQ(w, 63u);
    EXPECT_EQ(h, 47u);
    for (const char* bad : {"", "x", "0x5", "5x", "5x-1", "5*5", "99999999999x1"})
        EXPECT_FALSE(tv::parseMosaicSize(bad, w, h)) << bad;
    // The last row and column are smaller; overlapping tiles start earlier.
    const auto grid = tv::mosaicGrid(100, 50, 40, 30, 0);
    ASSERT_EQ(grid.size(), 6u);
    EXPECT_EQ(grid[2], (std::array<uint32_t, 4>{80, 0, 20, 30}));
    EXPECT_EQ(grid[5], (std::array<uint32_t, 4>{80, 30, 20, 20}));
    const auto overlapping = tv::mosaicGrid(100, 50, 40, 30, 10);
    EXPECT_EQ(overlapping[1], (std::array<uint32_t, 4>{30, 0, 40, 30}));
    EXPECT_TRUE(tv::mosaicGrid(100, 50, 10, 10, 10).empty());
}

}  // namespace
