// MosaicTestManager.h - a stage manager for tests of the mosaic: it serves
// each tile (and an optional overview) as a fresh reader of computed samples,
// a window of one endless pattern, and counts how often each tile is made
// and how many tile readers are alive, so tests can see which tiles a read
// opens and whether idle tiles are closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIImageReader.h"
#include "framework/QXIImageStageManager.h"
#include "framework/QXIPixel.h"

namespace qxtest {

// A reader of computed samples: sample (band, column, row) at magnification m
// is the pattern at (column + shift x, row + shift y), shifts rounded as
// floor(shift x m + 0.5), plus the tile's salt, in the sample type.
class MosaicTestTile : public QXIGeoImageReader {
public:
    struct Options {
        uint32_t width = 64;
        uint32_t height = 64;
        uint16_t bands = 1;
        QXIDataType type = QXI_DATATYPE_UINT8;
        double minMagnification = 1.0;
        double maxMagnification = 1.0;
        bool anyMagnification = false;
        // Geographic position (no rotation unless set).
        double xOrigin = 0.0;
        double yOrigin = 0.0;
        double xResolution = 1.0;
        double yResolution = -1.0;
        double xRotation = 0.0;
        double yRotation = 0.0;
        // Pattern position of the tile's pixel (0, 0) at magnification 1.
        int64_t columnShift = 0;
        int64_t rowShift = 0;
        int32_t salt = 0;
        std::optional<double> background;  // every band at this value
        std::optional<double> noData;
        const char* inputName = nullptr;
        double inputFileSize = 0.0;
        int32_t stripHeight = 16;
        bool selective = true;
    };

    // A new reader with one reference; null when its set-up fails.
    static MosaicTestTile* create(const Options& options);

    // The pattern before the salt (any band, column and row).
    static int64_t pattern(uint16_t band, int64_t column, int64_t row);
    // What the tile delivers at its pixel (column, row) at magnification m.
    double sampleAt(uint16_t band, int64_t column, int64_t row, double magnification) const;

    const Options& getOptions() const { return m_options; }
    const char* getSourceName() const override { return "mosaic-test-tile"; }
    bool supportsCapability(int32_t capability) const override;

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override { return qxs::kSuccess; }

    // Decoded strips of all tile readers so far (a process-wide count).
    static int64_t stripsDecoded();

private:
    explicit MosaicTestTile(const Options& options, std::shared_ptr<int32_t> liveCount);
    ~MosaicTestTile() override;
    QXStatusCode setUp();

    Options m_options;
    std::shared_ptr<int32_t> m_liveCount;

    friend class MosaicTestManager;
};

class MosaicTestManager : public QXIImageStageManager {
public:
    // A new manager with one reference.
    static MosaicTestManager* create();

    // Tile i is the i-th added.
    void addTile(const MosaicTestTile::Options& options);
    void setOverview(const MosaicTestTile::Options& options) { m_overview = options; }
    const MosaicTestTile::Options& getTileOptions(uint32_t index) const { return m_tiles[index]; }
    // A reader of tile i outside the manager's counts (for expected values).
    MosaicTestTile* makeReference(uint32_t index) const;

    // makeImageStage fails with the status for this index (0 clears).
    void failMakeAt(uint32_t index, QXStatusCode status);

    // Tile readers made per index since the last reset, their sum, and the
    // tile readers alive now.
    int32_t getOpens(uint32_t index) const { return m_opens[index]; }
    int32_t getTotalOpens() const;
    int32_t getLiveTiles() const { return *m_live; }
    void resetCounts();

    QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage) override;
    QXStatusCode createOverviewImageStage(QXIImageStage*& stage) override;

protected:
    MosaicTestManager();
    ~MosaicTestManager() override;

private:
    std::vector<MosaicTestTile::Options> m_tiles;
    std::vector<int32_t> m_opens;
    std::vector<QXStatusCode> m_failures;
    std::optional<MosaicTestTile::Options> m_overview;
    std::shared_ptr<int32_t> m_live;
};

}  // namespace qxtest
