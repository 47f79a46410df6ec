// QXIMosaicFilter.h - all images (tiles) of a multi-image file shown as one
// image. The tiles come from the file's stage manager and are placed on a
// common pixel grid from their geographic positions; their boxes are indexed
// in an R-tree. A read opens only the tiles a strip touches, each as a chain
// of tile stage, multi-resolution filter (to the mosaic's resolution) and
// embedded image (at its offset on a canvas of the mosaic's size), merges
// their strips in ascending tile index order (the higher index wins where
// tiles overlap) and closes idle tiles again. An overview image, when the
// manager offers one, serves reads at small magnifications instead.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/QXIRTree.h"
#include "framework/QXIImageStage.h"
#include "framework/QXIMerge.h"
#include "framework/QXIOverride.h"

class QXIEmbeddedImage;
class QXIImageStageManager;
class QXIMultiResFilter;

using QXIMosaicFilterBase = QXIOverrideDimensions<QXIOverridePixelProps<QXIOverrideBackgroundPixel<
    QXIOverrideGeoCoord<QXIOverrideMagnification<QXIOverrideIsSelective<QXIOverrideStripHeight<
        QXIOverrideDelegates<QXIOverridePixelLookupTables<QXIOverrideMetadata<QXIImageStage>>>>>>>>>>;

// What initialisation learns of one tile.
struct QXIMosaicTileInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    double minMagnification = 1.0;
    double maxMagnification = 1.0;
    std::unique_ptr<QXIPixel> pixelProps;
    std::unique_ptr<QXIPixel> minDynamicRange;
    std::unique_ptr<QXIPixel> maxDynamicRange;
    std::unique_ptr<QXIGeoCoord> position;

    QXIMosaicTileInfo();
    ~QXIMosaicTileInfo();
};

class QXIMosaicFilter : public QXIMosaicFilterBase {
public:
    // Tiles are resampled with this bias of the power-of-two rounding.
    static constexpr double kTileRoundingBias = 0.4150374992788438;

    // Collects the tiles an R-tree search reports with an overlap of some
    // width and height.
    class ListImageStagesInSceneCallback : public QXIRTree::SearchBBoxCallback {
    public:
        ListImageStagesInSceneCallback(int32_t* hits, int32_t capacity)
            : m_hits(hits), m_capacity(capacity) {}
        QXStatusCode found(int32_t tileIndex, const QXIRTreeBox& entryBox,
                           const QXIRTreeBox& overlap) override;
        int32_t getCount() const { return m_count; }

    private:
        int32_t* m_hits;
        int32_t m_capacity;
        int32_t m_count = 0;
    };

    // A new mosaic with one reference, or null.
    static QXIMosaicFilter* create();

    // Set: a tile that is not reading is closed after every strip, and every
    // tile at the end of a read. Clear: opened tiles stay open.
    void setCloseUnusedTiles(bool close) { m_closeUnusedTiles = close; }
    bool getCloseUnusedTiles() const { return m_closeUnusedTiles; }
    // For tiles opened afterwards.
    QXStatusCode setMergeOptions(QXIMergeMode mode, double tolerance);

    // Surveys the manager's images (retained), places them and opens the
    // overview. 50203 without images or for a null stage; 50206 / 50207 for
    // resolutions that differ in sign, are zero, not finite or too small for
    // their origin, or that differ when they must not; 50203 for an origin or
    // rotation that is not finite; 50115 when the mosaic or a tile on its grid
    // leaves the 32-bit range; pixel mismatches 50018 / 50017 / 50016.
    QXStatusCode initialize(QXIImageStageManager* manager, const QXIPixel* fillPixel,
                            bool allowDifferentResolutions, bool mergeMetadata, int32_t alphaMode);

    // Opens a tile (if closed) and answers its embedded image and stage, which
    // stay owned by the mosaic.
    QXStatusCode openTile(uint32_t index, QXIEmbeddedImage*& embedded, QXIImageStage*& stage);
    // Ends a finished tile read; closes the tile when it is idle and idle
    // tiles are to be closed.
    QXStatusCode releaseTile(uint32_t index);

    bool hasOverview() const { return m_overview != nullptr; }
    double getOverviewThreshold() const { return m_overviewThreshold; }

    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QXIScene& scene) const override;
    int64_t estimateSceneKilobytes(const QXIScene& scene) const override;
    bool mapSceneToReader(const QXIScene&, QXIScene&) const override { return false; }
    QXIMaskSource* getMaskSource() const override { return nullptr; }
    bool supportsCapability(int32_t capability) const override {
        return capability == kQXICapabilityAnyMagnification;
    }

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;

protected:
    QXIMosaicFilter();
    ~QXIMosaicFilter() override;

private:
    template <class T>
    using Ref = QXIRef<T>;

    // A tile's open chain and read counter, and where it lands on the canvas.
    struct Tile {
        Ref<QXIImageStage> stage;
        Ref<QXIEmbeddedImage> embedded;
        int32_t counter = -1;  // strips left of its read; below 1 when not reading
        double scaleX = 1.0;   // tile resolution / mosaic resolution
        double scaleY = 1.0;
        double xOffset = 0.0;  // canvas column and row of its origin at magnification 1
        double yOffset = 0.0;
        uint32_t gridWidth = 0;  // its size on the mosaic grid
        uint32_t gridHeight = 0;
    };

    QXStatusCode surveyTiles(std::vector<QXIMosaicTileInfo>& records, const QXIPixel* fillPixel,
                             bool mergeMetadata);
    QXStatusCode setUpPixels(const std::vector<QXIMosaicTileInfo>& records, const QXIPixel* fillPixel,
                             const QXIPixel* tileNoData, const QXIPixel* tileBackground, bool addAlpha);
    QXStatusCode computeGeometry(const std::vector<QXIMosaicTileInfo>& records,
                                 bool allowDifferentResolutions);
    QXStatusCode placeTiles(const std::vector<QXIMosaicTileInfo>& records);
    QXStatusCode allocateTileState(uint32_t count);
    QXStatusCode openOverview();
    int32_t addAlphaArgument(const QXIImageStage& inner) const;

    // The chain of one tile over its stage; null with the status on failure.
    QXStatusCode buildTileChain(uint32_t index, QXIImageStage* stage, Ref<QXIEmbeddedImage>& out) const;
    // Calls ask(chain) for each tile of hits: its open chain, or for a closed
    // tile a chain of its own, gone afterwards. Tiles that cannot be made
    // are skipped.
    template <class Ask>
    void askTiles(const std::vector<int32_t>& hits, Ask&& ask) const;
    // Tiles written to some pixel of the scene, ascending.
    QXStatusCode findTiles(const QXIScene& scene, std::vector<int32_t>& hits) const;
    bool tileTouches(const Tile& tile, const QXIScene& scene) const;
    bool readsOverview(double magnification) const;
    QXStatusCode startTileRead(Tile& tile, QXISceneBuffer& strip, const QXIScene& stripScene);
    void closeTile(Tile& tile);

    Ref<QXIImageStageManager> m_manager;
    std::unique_ptr<QXIRTree> m_tree;
    std::vector<Tile> m_tiles;
    std::vector<int32_t> m_hits;
    QXIMergeMode m_mergeMode = QXI_MERGE_EXACT;
    double m_tolerance = 16.0;
    int32_t m_alphaMode = 0;
    bool m_closeUnusedTiles = true;
    Ref<QXIEmbeddedImage> m_overview;
    double m_overviewThreshold = 0.0;
};
