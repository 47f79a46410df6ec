// QXIMosaicFilter.cpp - the survey of the tiles (pixels, metadata, positions),
// the common grid and magnification range, the tile chains opened on demand,
// and the strip loop that fills each strip with the background and merges
// the tiles that are written to it in index order.
#include "filters/QXIMosaicFilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <string>

#include "filters/QXIEmbeddedImage.h"
#include "filters/QXIMultiResFilter.h"
#include "filters/QXIResampler.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIImageStageManager.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"

namespace {

// Builds one image from the tiles of an image-stage manager. initialize surveys every tile's
// pixels, metadata and geographic position, indexes the tiles' boxes in an R-tree, derives a
// common grid and magnification range from them, records where each tile lands on that grid, and
// optionally wraps an overview image. Reading runs beginDecode, then decodeStrip once per strip,
// then endDecode: each strip is filled with the background, and every tile found for it or still
// reading is opened on demand and merged in ascending index order. Per-tile counters hold the
// strips left in each tile's read, so every read is ended once and idle tiles can be closed.
constexpr double kInt32Max = 2147483647.0;
// Offsets must stay inside what the embedded image accepts.
constexpr double kOffsetLimit = 2147483648.0;
// A resolution below origin x 2^-40 leaves the origin's precision unable to
// tell pixels apart (positions would be off by whole pixels).
constexpr double kResolutionPrecision = 1.0 / 1099511627776.0;
// Tiles an embedded image could ever need: the hit list is int32-indexed.
constexpr uint32_t kMaxTiles = 1u << 30;

// The resolution must be finite, at least DBL_MIN in magnitude (zero and subnormals fail), and at
// least |origin| x 2^-40; for example an origin of 1e6 needs a resolution of about 9.1e-7 or more.
bool usableResolution(double resolution, double origin) {
    const double magnitude = std::fabs(resolution);
    return std::isfinite(resolution) && magnitude >= DBL_MIN &&
           magnitude >= std::fabs(origin) * kResolutionPrecision;
}

// Origins and resolutions of a position that the grid arithmetic can use:
// 50203 for origins or rotations that are not finite, 50206 / 50207 for
// resolutions that are zero, not finite or too small for their origin.
QXStatusCode checkPosition(const QXIGeoCoord& geo) {
    // Origins are tested first because an infinite origin makes usableResolution's product
    // infinite, which would otherwise be reported as a resolution error.
    if (!std::isfinite(geo.getXOrigin()) || !std::isfinite(geo.getYOrigin()) ||
        !std::isfinite(geo.getXRotation()) || !std::isfinite(geo.getYRotation()))
        return qxs::kFilterInvalidArgument;
    if (!usableResolution(geo.getXResolution(), geo.getXOrigin()))
        return qxs::kFilterIncompatibleXResolution;
    if (!usableResolution(geo.getYResolution(), geo.getYOrigin()))
        return qxs::kFilterIncompatibleYResolution;
    return qxs::kSuccess;
}

bool finiteBox(const QXIRTreeBox& box) {
    return std::isfinite(box.minX) && std::isfinite(box.minY) && std::isfinite(box.maxX) &&
           std::isfinite(box.maxY);
}

// Samples 0 .. source bands - 1 of the target take the source's values; the
// rest go to their type minimum. The source's samples must match the
// target's types.
QXStatusCode copyPixelSamples(QXIPixel& target, const QXIPixel& source) {
    // A source with more bands than the target fails instead of being cut; a source with fewer
    // bands is allowed, and the loop below fills the rest.
    if (source.getNumBands() > target.getNumBands()) return qxs::kBandCountMismatch;
    for (uint16_t j = 0; j < target.getNumBands(); ++j) {
        QXISample& sample = target.getSample(j);
        if (j >= source.getNumBands()) {
            sample.setToMinimum();
            continue;
        }
        if (source.getSample(j).getDataType() != sample.getDataType())
            return qxs::kDataTypeMismatchImpedance;
        // Copying raw bytes is only sound because the data type check just above matched the two
        // samples.
        sample.setValueBytes(source.getSample(j).getValueAddress());
    }
    return qxs::kSuccess;
}

void setLastToMinimum(QXIPixel& pixel) {
    // Used on the alpha band, taken as the last band; a pixel with no bands is left untouched.
    if (pixel.getNumBands() > 0)
        pixel.getSample(static_cast<uint16_t>(pixel.getNumBands() - 1)).setToMinimum();
}

// floor(v + 0.5) of an offset at a magnification, as the embedded image
// places its inner image.
int64_t placeAt(double offset, double magnification) {
    // For example offset 10.3 at magnification 0.5 gives floor(5.15 + 0.5) = 5, and offset -1.5 at
    // 1 gives floor(-1.0) = -1.
    const double v = std::floor(offset * magnification + 0.5);
    constexpr double kLimit = 1099511627776.0;  // 2^40
    // Clamping to +/- 2^40 keeps the int64 conversion defined for huge or infinite products; NaN
    // fails both tests and lands on the negative limit.
    if (!(v > -kLimit)) return -static_cast<int64_t>(kLimit);
    if (!(v < kLimit)) return static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(v);
}

}  // namespace

QXIMosaicTileInfo::QXIMosaicTileInfo() = default;
QXIMosaicTileInfo::~QXIMosaicTileInfo() = default;

// ---------------------------------------------------------------------------
// Search callback

QXStatusCode QXIMosaicFilter::ListImageStagesInSceneCallback::found(int32_t tileIndex,
                                                                    const QXIRTreeBox&,
                                                                    const QXIRTreeBox& overlap) {
    // Overlaps with zero width or height, such as tiles that only share an edge or a corner with
    // the search box, are not recorded.
    const bool area = std::fabs(overlap.maxX - overlap.minX) > 0.0 &&
                      std::fabs(overlap.maxY - overlap.minY) > 0.0;
    // Hits past the buffer's capacity are dropped without error and the search goes on; findTiles
    // sizes the buffer to the tile count.
    if (area && m_count < m_capacity) m_hits[m_count++] = tileIndex;
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// Set-up

QXIMosaicFilter::QXIMosaicFilter() = default;

QXIMosaicFilter::~QXIMosaicFilter() {
    // Tiles before the overview and the manager that made them.
    m_tiles.clear();
    m_overview.reset();
    m_manager.reset();
}

QXIMosaicFilter* QXIMosaicFilter::create() {
    // Allocation failure yields null instead of an exception, so callers test the result.
    return new (std::nothrow) QXIMosaicFilter();
}

// Only stored here: the values reach a tile when buildTileChain builds its chain, so chains
// already open keep the options they were built with.
QXStatusCode QXIMosaicFilter::setMergeOptions(QXIMergeMode mode, double tolerance) {
    m_mergeMode = mode;
    m_tolerance = tolerance;
    return qxs::kSuccess;
}

QXStatusCode QXIMosaicFilter::initialize(QXIImageStageManager* manager, const QXIPixel* fillPixel,
                                         bool allowDifferentResolutions, bool mergeMetadata,
                                         int32_t alphaMode) {
    // Nonzero asks for an alpha band on the mosaic; the value 2 makes added alpha opaque (see
    // addAlphaArgument). It is stored even if the checks below fail.
    m_alphaMode = alphaMode;
    if (!manager) return qxs::kFilterInvalidArgument;
    // The filter takes a reference of its own before m_manager holds the pointer, so the caller
    // keeps its own reference.
    manager->retain();
    m_manager.reset(manager);
    const uint32_t n = manager->getNumImages();
    // At least one image is needed; the kMaxTiles bound keeps every tile index within int32 for
    // the tree and the hit list.
    if (n < 1) return qxs::kFilterInvalidArgument;
    if (n >= kMaxTiles) return qxs::kOutOfMemory;
    // Each step needs the ones before: geometry uses the surveyed positions, placement needs the
    // mosaic geo-coordinate computeGeometry sets, and the overview widens the range
    // computeGeometry set. Utility exceptions and allocation failures turn into status codes.
    try {
        m_tree = std::make_unique<QXIRTree>();
        std::vector<QXIMosaicTileInfo> records(n);
        QXStatusCode status = surveyTiles(records, fillPixel, mergeMetadata);
        if (status == qxs::kSuccess) status = computeGeometry(records, allowDifferentResolutions);
        if (status == qxs::kSuccess) status = allocateTileState(n);
        if (status == qxs::kSuccess) status = placeTiles(records);
        if (status == qxs::kSuccess) status = openOverview();
        return status;
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

// Each tile's stage is made once, only to copy its size, magnification range, pixel properties,
// dynamic range and position into its record; the stage is let go at the end of each pass. The
// mosaic is selective only if every tile is, and gets alpha if any tile has alpha or the alpha
// mode is nonzero. Metadata, no-data and background come from tile 0.
QXStatusCode QXIMosaicFilter::surveyTiles(std::vector<QXIMosaicTileInfo>& records,
                                          const QXIPixel* fillPixel, bool mergeMetadata) {
    const uint32_t n = static_cast<uint32_t>(records.size());
    bool selective = true;
    bool addAlpha = m_alphaMode != 0;
    std::string names;
    double totalSize = 0.0;
    QXIModificationFlags modifications = 0;
    std::unique_ptr<QXIPixel> tileNoData;
    std::unique_ptr<QXIPixel> tileBackground;

    for (uint32_t i = 0; i < n; ++i) {
        QXIImageStage* made = nullptr;
        QXStatusCode status = m_manager->createImageStage(i, made);
        // The stage is wrapped before the status is tested, so a stage returned together with an
        // error still goes through Ref.
        Ref<QXIImageStage> stage(made);
        if (status != qxs::kSuccess) return status;
        if (!stage || !stage->getPixelProps() || !stage->getGeoCoord()) return qxs::kFilterInvalidArgument;
        // A tile without pixels has no place on any grid.
        if (stage->getWidth() == 0 || stage->getHeight() == 0) return qxs::kFilterInvalidArgument;

        QXIMosaicTileInfo& record = records[i];
        record.width = stage->getWidth();
        record.height = stage->getHeight();
        record.minMagnification = stage->getMinMagnification();
        record.maxMagnification = stage->getMaxMagnification();
        record.pixelProps = std::make_unique<QXIPixel>(*stage->getPixelProps());
        if (const QXIPixel* p = stage->getMinDynamicRange()) record.minDynamicRange = std::make_unique<QXIPixel>(*p);
        if (const QXIPixel* p = stage->getMaxDynamicRange()) record.maxDynamicRange = std::make_unique<QXIPixel>(*p);
        record.position = std::make_unique<QXIGeoCoord>(*stage->getGeoCoord());
        selective = selective && stage->isSelective();
        if (record.pixelProps->hasAlpha()) addAlpha = true;

        if (mergeMetadata) {
            const QXIMetadataAccessor accessor(stage->getMetadata());
            const char* name = nullptr;
            if (stage->getMetadata() && accessor.getInputName(name) == qxs::kSuccess && name && *name) {
                names += name;
                // Names are joined in index order; a separator follows every name except one from
                // the last index.
                if (i < n - 1) names += ", ";
            }
            double size = 0.0;
            if (stage->getMetadata() && accessor.getInputFileSize(size) == qxs::kSuccess) totalSize += size;
            // Each tile's modifications are taken over its full extent at magnification 1 and ORed
            // together.
            modifications |= stage->getModifications(
                QXIScene(0.0, 0.0, record.width, record.height, 1.0));
        }
        if (i == 0) {
            status = setMetadata(stage->getMetadata());
            if (status != qxs::kSuccess) return status;
            if (const QXIPixel* p = stage->getNoDataPixel()) tileNoData = std::make_unique<QXIPixel>(*p);
            // A tile background is kept only when no fill pixel was given, since a given fill
            // pixel takes precedence in setUpPixels.
            if (!fillPixel)
                if (const QXIPixel* p = stage->getBackgroundPixel())
                    tileBackground = std::make_unique<QXIPixel>(*p);
        }
    }

    setSelective(selective);
    if (mergeMetadata) {
        QXIMetadataEditor editor(getMetadataForEdit());
        QXStatusCode status = qxs::kSuccess;
        if (!names.empty()) status = editor.setInputName(names.c_str());
        // A total of zero is treated as unknown and not written.
        if (status == qxs::kSuccess && totalSize != 0.0) status = editor.setInputFileSize(totalSize);
        if (status == qxs::kSuccess) status = editor.setModifications(modifications);
        if (status != qxs::kSuccess) return status;
    }
    return setUpPixels(records, fillPixel, tileNoData.get(), tileBackground.get(), addAlpha);
}

QXStatusCode QXIMosaicFilter::setUpPixels(const std::vector<QXIMosaicTileInfo>& records,
                                          const QXIPixel* fillPixel, const QXIPixel* tileNoData,
                                          const QXIPixel* tileBackground, bool addAlpha) {
    // Tile 0's properties are the template; every tile, tile 0 included, is checked against them
    // below, ignoring alpha.
    const QXIPixel& tileProps = *records[0].pixelProps;
    QXIPixel props(tileProps);
    if (addAlpha && !props.hasAlpha()) {
        // The pixel with its added band replaces the copy, and its last band is then set to its
        // minimum.
        props = addAlphaBand(tileProps);
        setLastToMinimum(props);
    }
    QXStatusCode status = setPixelProps(props);
    if (status != qxs::kSuccess) return status;

    if (tileNoData) {
        QXIPixel noData(props);
        status = copyPixelSamples(noData, *tileNoData);
        if (status != qxs::kSuccess) return status;
        // With alpha added, the no-data pixel's last band is forced to the minimum, whatever the
        // tile's own value was.
        if (addAlpha) setLastToMinimum(noData);
        status = setNoDataPixel(&noData);
        if (status != qxs::kSuccess) return status;
    }

    QXIPixel background(props);
    // Precedence: the caller's fill pixel, then tile 0's background, then the default from
    // createFillPixel.
    if (fillPixel) {
        status = copyPixelSamples(background, *fillPixel);
    } else if (tileBackground) {
        status = copyPixelSamples(background, *tileBackground);
    } else {
        const std::unique_ptr<QXIPixel> fill = createFillPixel();
        if (!fill) return qxs::kOutOfMemory;
        status = copyPixelSamples(background, *fill);
    }
    if (status != qxs::kSuccess) return status;
    if (addAlpha) setLastToMinimum(background);
    status = setBackgroundPixel(&background);
    if (status != qxs::kSuccess) return status;

    QXIPixel minimum(props);
    QXIPixel maximum(props);
    // Starting the minimum at the type maximum and the maximum at the type minimum lets the first
    // reported range replace them; tiles without a range contribute nothing.
    minimum.setAllToMaximum();
    maximum.setAllToMinimum();
    bool stillAdding = addAlpha;
    for (const QXIMosaicTileInfo& record : records) {
        status = props.checkCompatibleIgnoringAlpha(*record.pixelProps);
        if (status != qxs::kSuccess) return status;
        if (const QXIPixel* low = record.minDynamicRange.get()) {
            // stillAdding holds only while every reported range lacks alpha; in that case the
            // alpha band's range is set after the loop to the whole type range.
            stillAdding = stillAdding && !low->hasAlpha();
            // Only the bands both pixels have are compared, so a range with a different band count
            // is cut to the shorter.
            const uint16_t bands = std::min(low->getNumBands(), minimum.getNumBands());
            for (uint16_t j = 0; j < bands; ++j) minimum.getSample(j).keepMinimum(low->getSample(j));
        }
        if (const QXIPixel* high = record.maxDynamicRange.get()) {
            stillAdding = stillAdding && !high->hasAlpha();
            const uint16_t bands = std::min(high->getNumBands(), maximum.getNumBands());
            for (uint16_t j = 0; j < bands; ++j) maximum.getSample(j).keepMaximum(high->getSample(j));
        }
    }
    if (stillAdding && minimum.getNumBands() > 0) {
        const uint16_t last = static_cast<uint16_t>(minimum.getNumBands() - 1);
        minimum.getSample(last).setToMinimum();
        maximum.getSample(last).setToMaximum();
    }
    return setDynamicRange(minimum, maximum);
}

QXStatusCode QXIMosaicFilter::computeGeometry(const std::vector<QXIMosaicTileInfo>& records,
                                              bool allowDifferentResolutions) {
    // Tile 0's resolution signs fix the orientation, and every tile must share them. Without
    // allowDifferentResolutions the grid uses tile 0's resolution; with it, the smallest magnitude
    // on each axis, so the finest tile sets the grid.
    const QXIGeoCoord& first = *records[0].position;
    const bool negX = first.getXResolution() < 0.0;
    const bool negY = first.getYResolution() < 0.0;
    double resX = std::fabs(first.getXResolution());
    double resY = std::fabs(first.getYResolution());

    for (size_t i = 0; i < records.size(); ++i) {
        const QXIGeoCoord& geo = *records[i].position;
        QXStatusCode status = checkPosition(geo);
        if (status != qxs::kSuccess) return status;
        if ((geo.getXResolution() < 0.0) != negX) return qxs::kFilterIncompatibleXResolution;
        if ((geo.getYResolution() < 0.0) != negY) return qxs::kFilterIncompatibleYResolution;
        if (allowDifferentResolutions) {
            resX = std::min(resX, std::fabs(geo.getXResolution()));
            resY = std::min(resY, std::fabs(geo.getYResolution()));
        }
        // Each tile's pixel extent at magnification 1 becomes a geographic box, indexed by its
        // position in records, which is also its index in m_tiles and in the manager.
        const QXIRTreeBox box = sceneToGeoBox(
            QXIScene(0.0, 0.0, records[i].width, records[i].height, 1.0), geo);
        if (!finiteBox(box)) return qxs::kIntegerOverflow;
        status = m_tree->insert(box, static_cast<int32_t>(i));
        if (status != qxs::kSuccess) return status;
    }
    if (negX) resX = -resX;
    if (negY) resY = -resY;

    const QXIRTreeBox extent = m_tree->getExtent();
    // The extent in pixels must be a 32-bit size before anything converts it.
    const double width = std::floor((extent.maxX - extent.minX) / std::fabs(resX) + 0.5);
    const double height = std::floor((extent.maxY - extent.minY) / std::fabs(resY) + 0.5);
    // The negated tests also reject NaN sizes.
    if (!(width <= kInt32Max) || !(height <= kInt32Max)) return qxs::kIntegerOverflow;
    if (!(width >= 1.0) || !(height >= 1.0)) return qxs::kFilterInvalidArgument;
    QXStatusCode status =
        setGeoCoord(QXIGeoCoord(extent.minX, extent.maxY, resX, resY, 0.0, 0.0, first.getWKT()));
    if (status != qxs::kSuccess) return status;
    setDimensions(static_cast<uint32_t>(width), static_cast<uint32_t>(height));

    double lo = 1.0;
    double hi = 1.0;
    for (const QXIMosaicTileInfo& record : records) {
        // rx and ry are each tile's pixel size in mosaic pixels; a tile at 0.6 on a 0.3 grid gives
        // 2, so a tile maximum magnification of 1 allows only 0.5 on the mosaic.
        const double rx = record.position->getXResolution() / resX;
        const double ry = record.position->getYResolution() / resY;
        if (!(std::isfinite(rx) && rx > 0.0)) return qxs::kFilterIncompatibleXResolution;
        if (!(std::isfinite(ry) && ry > 0.0)) return qxs::kFilterIncompatibleYResolution;
        if (!allowDifferentResolutions) {
            // With a shared resolution, each tile may drift under half a pixel over its whole
            // size: width 1000 with rx 1.0004 drifts 0.4 and passes, while rx 1.0005 drifts 0.5
            // and fails.
            if (std::fabs(record.width * rx - record.width) >= 0.5) return qxs::kFilterIncompatibleXResolution;
            if (std::fabs(record.height * ry - record.height) >= 0.5) return qxs::kFilterIncompatibleYResolution;
        }
        // The geometric mean of the two scales turns a tile's magnification limits into mosaic
        // magnifications. lo and hi start at 1, so the range always includes 1.
        const double s = std::sqrt(rx * ry);
        lo = std::min(lo, record.minMagnification / s);
        hi = std::max(hi, record.maxMagnification / s);
    }
    if (!(std::isfinite(lo) && lo > 0.0) || !(std::isfinite(hi) && hi > 0.0))
        return qxs::kFilterInvalidArgument;

    const double maximum = roundMagToPowerOfTwo(hi, kTileRoundingBias);
    double minimum = roundMagToPowerOfTwo(lo, kTileRoundingBias);
    while (width * height * minimum * minimum > 1024.0) minimum *= 0.5;
    if (!(minimum > 0.0) || !(maximum >= minimum) || !std::isfinite(maximum))
        return qxs::kFilterInvalidArgument;
    return setMagnification(minimum, maximum);
}

// m_hits gets one slot per tile so findTiles can collect every index without growing it.
QXStatusCode QXIMosaicFilter::allocateTileState(uint32_t count) {
    if (count >= kMaxTiles) return qxs::kOutOfMemory;
    m_tiles.clear();
    m_tiles.resize(count);
    m_hits.assign(count, 0);
    return qxs::kSuccess;
}

QXStatusCode QXIMosaicFilter::placeTiles(const std::vector<QXIMosaicTileInfo>& records) {
    // Where each tile's embedded image will put it, known without opening it.
    const QXIGeoCoord& mosaic = *getGeoCoord();
    for (size_t i = 0; i < records.size(); ++i) {
        const QXIGeoCoord& geo = *records[i].position;
        Tile& tile = m_tiles[i];
        // Scales are tile resolution over mosaic resolution; offsets are the tile origin in mosaic
        // pixels, so an origin 30 to the right of the mosaic's on a 0.3 grid gives xOffset 100.
        tile.scaleX = geo.getXResolution() / mosaic.getXResolution();
        tile.scaleY = geo.getYResolution() / mosaic.getYResolution();
        tile.xOffset = (geo.getXOrigin() - mosaic.getXOrigin()) / mosaic.getXResolution();
        tile.yOffset = (geo.getYOrigin() - mosaic.getYOrigin()) / mosaic.getYResolution();
        if (!(std::fabs(tile.xOffset) < kOffsetLimit) || !(std::fabs(tile.yOffset) < kOffsetLimit))
            return qxs::kIntegerOverflow;
        // Rounding up keeps a partial pixel at the far edge: 101 pixels at scale 0.5 give 51.
        const double width = std::ceil(static_cast<double>(records[i].width) * tile.scaleX);
        const double height = std::ceil(static_cast<double>(records[i].height) * tile.scaleY);
        if (!(width <= kInt32Max) || !(height <= kInt32Max)) return qxs::kIntegerOverflow;
        tile.gridWidth = static_cast<uint32_t>(width);
        tile.gridHeight = static_cast<uint32_t>(height);
    }
    return qxs::kSuccess;
}

int32_t QXIMosaicFilter::addAlphaArgument(const QXIImageStage& inner) const {
    // No alpha is added when the inner image and the mosaic agree on alpha; otherwise mode 2 asks
    // for opaque alpha and any other mode for the plain added alpha.
    if (inner.getPixelProps()->hasAlpha() == getPixelProps()->hasAlpha()) return QXIEmbeddedImage::kNoAlpha;
    return m_alphaMode == 2 ? QXIEmbeddedImage::kAddOpaqueAlpha : QXIEmbeddedImage::kAddAlpha;
}

// The overview is optional: a manager that returns no overview leaves the filter reading tiles at
// every magnification.
QXStatusCode QXIMosaicFilter::openOverview() {
    QXIImageStage* made = nullptr;
    QXStatusCode status = m_manager->createOverviewImageStage(made);
    Ref<QXIImageStage> overview(made);
    if (status != qxs::kSuccess) return status;
    if (!overview) return qxs::kSuccess;
    if (!overview->getPixelProps() || !overview->getGeoCoord()) return qxs::kFilterInvalidArgument;

    status = getPixelProps()->checkCompatibleIgnoringAlpha(*overview->getPixelProps());
    if (status != qxs::kSuccess) return status;
    const QXIGeoCoord& geo = *overview->getGeoCoord();
    const QXIGeoCoord& mosaic = *getGeoCoord();
    status = checkPosition(geo);
    if (status != qxs::kSuccess) return status;
    if ((geo.getXResolution() < 0.0) != (mosaic.getXResolution() < 0.0))
        return qxs::kFilterIncompatibleXResolution;
    if ((geo.getYResolution() < 0.0) != (mosaic.getYResolution() < 0.0))
        return qxs::kFilterIncompatibleYResolution;

    const double sx = geo.getXResolution() / mosaic.getXResolution();
    const double sy = geo.getYResolution() / mosaic.getYResolution();
    // Mosaic magnifications at or below this are served by the overview; an overview eight times
    // coarser on both axes gives sx = sy = 8 and a threshold of 0.125. The scales are tested after
    // this division, and the threshold just after them.
    const double threshold = 1.0 / std::sqrt(sx * sy);
    if (!(std::isfinite(sx) && sx > 0.0)) return qxs::kFilterIncompatibleXResolution;
    if (!(std::isfinite(sy) && sy > 0.0)) return qxs::kFilterIncompatibleYResolution;
    if (!(std::isfinite(threshold) && threshold > 0.0)) return qxs::kFilterInvalidArgument;

    // The range widens to what the overview can serve, converted into mosaic magnifications by the
    // threshold.
    const double minimum = std::min(getMinMagnification(), overview->getMinMagnification() * threshold);
    const double maximum = std::max(getMaxMagnification(), overview->getMaxMagnification() * threshold);
    Ref<QXIMultiResFilter> filter(QXIMultiResFilter::create());
    if (!filter) return qxs::kOutOfMemory;
    filter->setScale(sx, sy);
    status = filter->initialize(overview.get(), 0.0, minimum, maximum);
    if (status != qxs::kSuccess) return status;

    Ref<QXIEmbeddedImage> embedded(QXIEmbeddedImage::create());
    if (!embedded) return qxs::kOutOfMemory;
    const double xOffset = (filter->getGeoCoord()->getXOrigin() - mosaic.getXOrigin()) / mosaic.getXResolution();
    const double yOffset = (filter->getGeoCoord()->getYOrigin() - mosaic.getYOrigin()) / mosaic.getYResolution();
    if (!(std::fabs(xOffset) < kOffsetLimit) || !(std::fabs(yOffset) < kOffsetLimit))
        return qxs::kIntegerOverflow;
    // The overview is embedded in a canvas of the full mosaic size, at its own offset in mosaic
    // pixels.
    status = embedded->initialize(filter.get(), getWidth(), getHeight(), xOffset, yOffset, nullptr,
                                  nullptr, addAlphaArgument(*filter));
    if (status != qxs::kSuccess) return status;
    // The widened range replaces the one computeGeometry set; the overview and its threshold are
    // stored only after every step has succeeded.
    status = setMagnification(minimum, maximum);
    if (status != qxs::kSuccess) return status;
    m_overview = std::move(embedded);
    m_overviewThreshold = threshold;
    return qxs::kSuccess;
}

QXStatusCode QXIMosaicFilter::getDimsAtMag(double magnification, uint32_t& width,
                                           uint32_t& height) const {
    // NaN fails both comparisons.
    if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
        return qxs::kMagOutOfRange;
    // Both limits are inclusive, and the size is scaled from the mosaic's size at magnification 1.
    return computeDimsAtMag(getWidth(), getHeight(), magnification, width, height);
}

// ---------------------------------------------------------------------------
// Tiles

QXStatusCode QXIMosaicFilter::buildTileChain(uint32_t index, QXIImageStage* stage,
                                             Ref<QXIEmbeddedImage>& out) const {
    // Wraps a tile stage in a multi-resolution filter with the tile's scale, the mosaic's full
    // magnification range and nearest-neighbour resampling, then embeds it at the tile's offsets
    // in a canvas of the mosaic's size. It changes no tile state, so askTiles can also build
    // throwaway chains with it.
    const Tile& tile = m_tiles[index];
    Ref<QXIMultiResFilter> filter(QXIMultiResFilter::create());
    if (!filter) return qxs::kOutOfMemory;
    filter->setScale(tile.scaleX, tile.scaleY);
    QXStatusCode status = filter->initialize(stage, 1.0, getMinMagnification(), getMaxMagnification());
    if (status != qxs::kSuccess) return status;
    filter->setMagnificationRoundingBias(kTileRoundingBias);
    status = filter->setResampler(QXI_RESAMPLER_NEAREST_NEIGHBOR);
    if (status != qxs::kSuccess) return status;

    Ref<QXIEmbeddedImage> embedded(QXIEmbeddedImage::create());
    if (!embedded) return qxs::kOutOfMemory;
    // The offsets are the ones the tile was found by.
    status = embedded->initialize(filter.get(), getWidth(), getHeight(), tile.xOffset, tile.yOffset,
                                  nullptr, nullptr, addAlphaArgument(*filter));
    if (status != qxs::kSuccess) return status;
    embedded->setFillBackground(false);  // the mosaic fills each strip itself
    embedded->setMergeOptions(m_mergeMode, m_tolerance);
    out = std::move(embedded);
    return qxs::kSuccess;
}

QXStatusCode QXIMosaicFilter::openTile(uint32_t index, QXIEmbeddedImage*& embedded,
                                       QXIImageStage*& stage) {
    // The outputs are cleared first, so a failure never leaves stale pointers with the caller.
    embedded = nullptr;
    stage = nullptr;
    if (index >= m_tiles.size() || !m_manager) return qxs::kFilterInvalidArgument;
    Tile& tile = m_tiles[index];
    // The stage and the chain are each made once and kept until closeTile; if the chain fails to
    // build, the stage stays held for the next attempt.
    if (!tile.stage) {
        QXIImageStage* made = nullptr;
        const QXStatusCode status = m_manager->makeImageStage(index, made);
        Ref<QXIImageStage> held(made);
        if (status != qxs::kSuccess) return status;
        if (!held || !held->getPixelProps()) return qxs::kFilterInvalidArgument;
        tile.stage = std::move(held);
    }
    if (!tile.embedded) {
        const QXStatusCode status = buildTileChain(index, tile.stage.get(), tile.embedded);
        if (status != qxs::kSuccess) return status;
        // -1 marks a chain with no read running.
        tile.counter = -1;
    }
    embedded = tile.embedded.get();
    stage = tile.stage.get();
    return qxs::kSuccess;
}

void QXIMosaicFilter::closeTile(Tile& tile) {
    // The chain goes before the stage it wraps.
    tile.embedded.reset();
    tile.stage.reset();
    tile.counter = -1;
}

QXStatusCode QXIMosaicFilter::releaseTile(uint32_t index) {
    if (index >= m_tiles.size()) return qxs::kFilterInvalidArgument;
    Tile& tile = m_tiles[index];
    if (!tile.stage && !tile.embedded) return qxs::kSuccess;
    // 0 means decodeStrip just counted the tile down from 1, so the strip it last wrote was its
    // read's final strip.
    if (tile.counter == 0 && tile.embedded) {
        // The read ended with its last strip; count on so it is ended once.
        tile.counter = -1;
        const QXStatusCode status = tile.embedded->endRead();
        if (status != qxs::kSuccess) return status;
    }
    // Tiles with strips left stay open; the rest are closed only when m_closeUnusedTiles is set,
    // and otherwise kept for later strips or reads.
    if (tile.counter > 0 || !m_closeUnusedTiles) return qxs::kSuccess;
    closeTile(tile);
    return qxs::kSuccess;
}

bool QXIMosaicFilter::tileTouches(const Tile& tile, const QXIScene& scene) const {
    // The tile's canvas pixels at the scene's magnification: its offset there
    // and its size there, clipped to the canvas, as its embedded image writes
    // them. Its geographic box may miss the last row or column of these.
    const double m = scene.getMagnification();
    uint32_t canvasWidth = 0;
    uint32_t canvasHeight = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    if (computeDimsAtMag(getWidth(), getHeight(), m, canvasWidth, canvasHeight) != qxs::kSuccess ||
        computeDimsAtMag(tile.gridWidth, tile.gridHeight, m, tileWidth, tileHeight) != qxs::kSuccess)
        return false;
    const int64_t left = std::max<int64_t>(placeAt(tile.xOffset, m), 0);
    const int64_t top = std::max<int64_t>(placeAt(tile.yOffset, m), 0);
    // Right and bottom use the unclamped placement, so a tile starting left of the canvas ends at
    // its offset plus its size, not at 0 plus its size.
    const int64_t right = std::min<int64_t>(placeAt(tile.xOffset, m) + tileWidth, canvasWidth);
    const int64_t bottom = std::min<int64_t>(placeAt(tile.yOffset, m) + tileHeight, canvasHeight);
    const int64_t sceneLeft = scene.getFirstColumn();
    const int64_t sceneTop = scene.getFirstRow();
    const int64_t sceneRight = int64_t{scene.getLastColumn()} + 1;
    const int64_t sceneBottom = int64_t{scene.getLastRow()} + 1;
    // The intervals are half-open, so a tile ending exactly where the scene starts does not touch
    // it.
    return std::max(left, sceneLeft) < std::min(right, sceneRight) &&
           std::max(top, sceneTop) < std::min(bottom, sceneBottom);
}

QXStatusCode QXIMosaicFilter::findTiles(const QXIScene& scene, std::vector<int32_t>& hits) const {
    hits.clear();
    const QXIGeoCoord* geo = getGeoCoord();
    // Scenes whose views fail checkIntegerViews are rejected, as are non-finite or non-positive
    // magnifications below.
    if (!m_tree || !geo || scene.checkIntegerViews() != qxs::kSuccess) return qxs::kInvalidScene;
    const double m = scene.getMagnification();
    if (!(std::isfinite(m) && m > 0.0)) return qxs::kInvalidScene;

    // The tree holds geographic boxes; a tile is written up to a pixel and a
    // half beyond its box at magnification m (rounded offset, rounded-up
    // size), so the search reaches a few pixels further and the exact
    // placement decides.
    const double pad = 3.0 + std::ceil(m);
    const double left = scene.getFirstColumn() - pad;
    const double top = scene.getFirstRow() - pad;
    const double right = static_cast<double>(scene.getLastColumn()) + 1.0 + pad;
    const double bottom = static_cast<double>(scene.getLastRow()) + 1.0 + pad;
    const double corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    QXIRTreeBox box;
    // All four corners are converted and their bounds taken, so the box holds for any resolution
    // sign.
    for (int k = 0; k < 4; ++k) {
        double x = 0.0;
        double y = 0.0;
        geo->pixelToGeo(corners[k][0], corners[k][1], m, x, y);
        if (k == 0) {
            box = QXIRTreeBox{x, y, x, y};
        } else {
            box.minX = std::min(box.minX, x);
            box.maxX = std::max(box.maxX, x);
            box.minY = std::min(box.minY, y);
            box.maxY = std::max(box.maxY, y);
        }
    }

    // The buffer holds every tile, so the callback never runs out of room; it is trimmed to the
    // count afterwards, even when the search fails.
    hits.resize(m_tiles.size());
    ListImageStagesInSceneCallback callback(hits.data(), static_cast<int32_t>(hits.size()));
    const QXStatusCode status = m_tree->search(box, callback);
    hits.resize(static_cast<size_t>(callback.getCount()));
    if (status != qxs::kSuccess) return status;
    // Sorting gives the ascending order decodeStrip's merge walk relies on; the filter then drops
    // indices out of range and tiles whose exact placement misses the scene.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::remove_if(hits.begin(), hits.end(),
                              [&](int32_t i) {
                                  return i < 0 || static_cast<size_t>(i) >= m_tiles.size() ||
                                         !tileTouches(m_tiles[static_cast<size_t>(i)], scene);
                              }),
               hits.end());
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// Reading

bool QXIMosaicFilter::readsOverview(double magnification) const {
    // Without an overview this is never true; with one, magnifications at or below the threshold
    // read only the overview.
    return m_overview && magnification <= m_overviewThreshold;
}

// Only the overview is prepared here; each tile read starts in decodeStrip, at the first strip
// that finds the tile.
QXStatusCode QXIMosaicFilter::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    if (!readsOverview(scene.getMagnification())) return qxs::kSuccess;
    const QXStatusCode status = m_overview->setStripHeight(getStripHeight());
    if (status != qxs::kSuccess) return status;
    return m_overview->beginRead(wanted, scene);
}

// Starts a tile read covering this strip through the tile's last row in the read scene, reads the
// first strip at once, and sets the counter to the read's strip count.
QXStatusCode QXIMosaicFilter::startTileRead(Tile& tile, QXISceneBuffer& strip,
                                            const QXIScene& stripScene) {
    QXIEmbeddedImage& embedded = *tile.embedded;
    QXStatusCode status = embedded.setStripHeight(getStripHeight());
    if (status != qxs::kSuccess) return status;
    // The tile read runs from this strip to the tile's last row in the read,
    // in the mosaic's strips, so each later mosaic strip is one of its strips.
    QXIScene part;
    // The whole read scene is mapped into the tile; if they do not meet, nothing is read and the
    // counter stays at -1.
    if (!embedded.mapToInner(getReadScene(), part) || part.getRowCount() <= 0 ||
        part.getColumnCount() <= 0)
        return qxs::kSuccess;
    const double m = stripScene.getMagnification();
    // end is one past the last mosaic row the tile writes in this read: y offset 40 with mapped
    // last row 59 gives 100, so a strip starting at row 64 reads rows 64 to 99.
    const int64_t end = int64_t{embedded.getYOffsetAtMag(m)} + part.getLastRow() + 1;
    const int64_t first = stripScene.getFirstRow();
    if (end <= first) return qxs::kSuccess;
    const QXIScene scene(stripScene.getFirstColumn(), static_cast<double>(first),
                         stripScene.getColumnCount(), static_cast<double>(end - first), m);
    status = embedded.beginRead(strip.getPixelProps(), scene);
    if (status != qxs::kSuccess) return status;
    // The count includes this strip; decodeStrip subtracts one after the loop. At least 1 keeps
    // the read counted until that decrement.
    tile.counter = std::max<int32_t>(embedded.getNumStrips(), 1);
    return embedded.readStrip(strip, stripScene);
}

QXStatusCode QXIMosaicFilter::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    QXStatusCode status;
    if (readsOverview(stripScene.getMagnification())) {
        // The overview need not cover the whole canvas.
        status = fillWithBackground(stripScene, strip);
        if (status != qxs::kSuccess) return status;
        return m_overview->readStrip(strip, stripScene);
    }
    try {
        // m_hits is reused from strip to strip; findTiles may grow it, and the bad_alloc becomes a
        // status code.
        status = findTiles(stripScene, m_hits);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    if (status != qxs::kSuccess) return status;
    status = fillWithBackground(stripScene, strip);
    if (status != qxs::kSuccess) return status;

    // Hits and tiles still reading, in ascending index order.
    size_t next = 0;
    // m_hits is sorted, so next steps along it while i walks every tile; a tile is visited if
    // found or still reading. With hits {2, 5} and tile 3 still reading, tiles 2, 3 and 5 are
    // merged in that order.
    for (uint32_t i = 0; i < m_tiles.size(); ++i) {
        const bool hit = next < m_hits.size() && m_hits[next] == static_cast<int32_t>(i);
        if (hit) ++next;
        if (!hit && m_tiles[i].counter < 1) continue;
        QXIEmbeddedImage* embedded = nullptr;
        QXIImageStage* stage = nullptr;
        status = openTile(i, embedded, stage);
        if (status != qxs::kSuccess) return status;
        Tile& tile = m_tiles[i];
        // A running read gets its next strip; any other visited tile starts a new read here.
        status = tile.counter >= 1 ? embedded->readStrip(strip, stripScene)
                                   : startTileRead(tile, strip, stripScene);
        if (status != qxs::kSuccess) return status;
    }

    // Every running counter drops by one after each strip, and a tile reaching 0 has its read
    // ended in releaseTile; counters at -1 stay there. Tiles not visited are released too, so idle
    // tiles close when m_closeUnusedTiles is set.
    for (uint32_t i = 0; i < m_tiles.size(); ++i) {
        if (m_tiles[i].counter >= 0) --m_tiles[i].counter;
        status = releaseTile(i);
        if (status != qxs::kSuccess) return status;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMosaicFilter::endDecode() {
    // A read served by the overview ends only the overview, since no tile read starts at those
    // magnifications.
    if (readsOverview(getReadScene().getMagnification())) return m_overview->endRead();
    QXStatusCode result = qxs::kSuccess;
    for (Tile& tile : m_tiles) {
        // Reads with strips left are ended; the first failure is kept as the result, but every
        // tile is still reset and, if m_closeUnusedTiles is set, closed.
        if (tile.embedded && tile.counter > 0) {
            const QXStatusCode status = tile.embedded->endRead();
            if (result == qxs::kSuccess) result = status;
        }
        tile.counter = -1;
        if (m_closeUnusedTiles) closeTile(tile);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Queries

template <class Ask>
void QXIMosaicFilter::askTiles(const std::vector<int32_t>& hits, Ask&& ask) const {
    // Open chains are asked directly; any other tile gets a throwaway chain from a fresh stage,
    // dropped after the call, and tiles that fail to open are skipped without a status.
    for (const int32_t i : hits) {
        const Tile& tile = m_tiles[static_cast<size_t>(i)];
        if (tile.embedded) {
            ask(*tile.embedded);
            continue;
        }
        QXIImageStage* made = nullptr;
        const QXStatusCode status = m_manager->makeImageStage(static_cast<uint32_t>(i), made);
        Ref<QXIImageStage> stage(made);
        Ref<QXIEmbeddedImage> embedded;
        if (status != qxs::kSuccess || !stage ||
            buildTileChain(static_cast<uint32_t>(i), stage.get(), embedded) != qxs::kSuccess)
            continue;
        ask(*embedded);
    }
}

uint32_t QXIMosaicFilter::getModifications(const QXIScene& scene) const {
    std::vector<int32_t> hits;
    try {
        // A failed search reports the modifications as unknown, while running out of memory
        // reports no flags.
        if (findTiles(scene, hits) != qxs::kSuccess) return QXI_MODIFICATION_UNKNOWN;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // More than one tile meeting the scene marks it as mosaicked.
    uint32_t flags = hits.size() > 1 ? QXI_MODIFICATION_MOSAICKED : 0;
    askTiles(hits, [&](const QXIEmbeddedImage& tile) { flags |= tile.getModifications(scene); });
    return flags;
}

int64_t QXIMosaicFilter::estimateSceneKilobytes(const QXIScene& scene) const {
    const QXIPixel* props = getPixelProps();
    if (!props || scene.checkIntegerViews() != qxs::kSuccess) return 0;
    // The scene's own size: columns x bytes per pixel x rows, in whole kilobytes.
    const int64_t own = int64_t{scene.getColumnCount()} * props->getNumBytes() *
                        int64_t{scene.getRowCount()} / 1024;
    std::vector<int32_t> hits;
    try {
        if (findTiles(scene, hits) != qxs::kSuccess) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    int64_t sum = 0;
    askTiles(hits, [&](const QXIEmbeddedImage& tile) { sum += tile.estimateSceneKilobytes(scene); });
    // The smaller of the scene's own size and the tiles' total; when no tile meets the scene the
    // sum, and so the result, is 0.
    return std::min(own, sum);
}
