// TG3DecoderTool.cpp - level and region of a decode, band selection, the
// per-decode objects, strips, and the file tool's stream access.
#include "torvo/TG3DecoderTool.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3ImageSource.h"
#include "torvo/TG3PlaneSource.h"
#include "torvo/TG3PlaneStore.h"

QXIPixelRect tg3EmptyRect() { return QXIPixelRect{0, 1, -1, 0}; }

bool tg3IsEmpty(const QXIPixelRect& r) {
    return int64_t{r.lastColumn} - r.firstColumn + 1 <= 0 || int64_t{r.lastRow} - r.firstRow + 1 <= 0;
}

QXIPixelRect tg3Intersection(const QXIPixelRect& a, const QXIPixelRect& b) {
    const QXIPixelRect r{std::max(a.firstColumn, b.firstColumn), std::max(a.firstRow, b.firstRow),
                         std::min(a.lastColumn, b.lastColumn), std::min(a.lastRow, b.lastRow)};
    return tg3IsEmpty(r) ? tg3EmptyRect() : r;
}

QXIPixelRect tg3Translated(const QXIPixelRect& a, const QXIPixelRect& b) {
    return QXIPixelRect{a.firstColumn - b.firstColumn, a.firstRow - b.firstRow,
                        a.lastColumn - b.firstColumn, a.lastRow - b.firstRow};
}

namespace {

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The crop rectangle (at pyramid level l) reduced b times, or 2020.
QXStatusCode cropAtLevel(const TG3ImageInfo& info, int32_t b, QXIPixelRect& out) {
    const int64_t cropWidth = int64_t{info.cropX1} - info.cropX0 + 1;
    const int64_t cropHeight = int64_t{info.cropY1} - info.cropY0 + 1;
    if (!fitsInt32(cropWidth) || !fitsInt32(cropHeight)) return qxs::kTorvoIntegerOverflow;
    if (b < 0 && (shiftLeftOverflows(info.cropX0, b) || shiftLeftOverflows(info.cropY0, b) ||
                  shiftLeftOverflows(static_cast<int32_t>(cropWidth), b) ||
                  shiftLeftOverflows(static_cast<int32_t>(cropHeight), b)))
        return qxs::kTorvoIntegerOverflow;
    const int64_t x0 = shiftRoundDown(info.cropX0, b);
    const int64_t y0 = shiftRoundDown(info.cropY0, b);
    const int64_t x1 = x0 + shiftRoundUp(static_cast<int32_t>(cropWidth), b) - 1;
    const int64_t y1 = y0 + shiftRoundUp(static_cast<int32_t>(cropHeight), b) - 1;
    if (!fitsInt32(x1) || !fitsInt32(y1)) return qxs::kTorvoIntegerOverflow;
    out = QXIPixelRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                       static_cast<int32_t>(y1)};
    return qxs::kSuccess;
}

}  // namespace

// ---------------------------------------------------------------------------
// TG3DecoderTool

TG3DecoderTool::TG3DecoderTool() : QXIImageReader(true) {}

TG3DecoderTool::~TG3DecoderTool() {
    // The decoder refers to the cache; the cache to the client.
    m_decoder.reset();
    m_decodeBase.reset();
    m_client.reset();
}

QXStatusCode TG3DecoderTool::initialize(TG3ImageSource& imageSource, TG3PlaneSource& planeSource,
                                        std::unique_ptr<TG3PlaneStoreClient> client) {
    if (!client || !planeSource.getImageInfo()) return qxs::kTorvoBadContext;
    m_imageSource = &imageSource;
    m_planeSource = &planeSource;
    m_client = std::move(client);
    QXStatusCode status = QXIImageReader::initialize(nullptr);
    if (status != qxs::kSuccess) return status;
    status = setupFromImageInfo();
    if (status != qxs::kSuccess) return status;
    const TG3ImageInfo& info = *planeSource.getImageInfo();
    m_levels = info.levels;
    if (info.field34 != 0 || info.byte38 != 0) return qxs::kTorvoBadArgument;
    return qxs::kSuccess;
}

QXStatusCode TG3DecoderTool::setupFromImageInfo() {
    const TG3ImageInfo& info = *m_planeSource->getImageInfo();
    try {
        QXStatusCode status = setDimensions(info.width, info.height);
        if (status != qxs::kSuccess) return status;
        const QXIColorSpace colorSpace = tg3ColorSpaceToQXI(info.colorCode);
        if (colorSpace == QXI_COLORSPACE_NONE) return qxs::kUnsupportedColorSpace;
        const QXIDataType type = tg3DataTypeToQXI(info.dataType);
        if (type == QXI_DATATYPE_NONE) return qxs::kUnsupportedDataType;
        const QXIPixel pixel(colorSpace, info.bands, type);
        status = setPixelProps(pixel);
        if (status != qxs::kSuccess) return status;
        const TG3ImageExtras& extras = m_imageSource->getExtras();
        status = QXIOverrideBackgroundPixelData::setBackgroundPixel(m_imageSource->getBackgroundPixel());
        if (status == qxs::kSuccess)
            status = QXIOverrideBackgroundPixelData::setNoDataPixel(m_imageSource->getNoDataPixel());
        if (status != qxs::kSuccess) return status;
        if (extras.geoPresent) {
            const double yResolution = extras.geo[5] > 0 ? -extras.geo[5] : extras.geo[5];
            status = QXIOverrideGeoCoordData::setGeoCoord(
                QXIGeoCoord(extras.geo[0], extras.geo[1], extras.geo[4], yResolution, 0.0, 0.0, nullptr));
        } else {
            status = setImplicitGeoCoord(*this);
        }
        if (status != qxs::kSuccess) return status;
        double minimum = info.rangeMin, maximum = info.rangeMax;
        if (info.dataType == 13 && info.hasScaleOffset()) {
            minimum = minimum * info.scale[0] + info.offset[0];
            maximum = maximum * info.scale[0] + info.offset[0];
        }
        QXIPixel low(pixel), high(pixel);
        low.setAllFromDouble(minimum);
        high.setAllFromDouble(maximum);
        status = QXIOverridePixelPropsData::setDynamicRange(low, high);
        if (status != qxs::kSuccess) return status;
        const int32_t n = static_cast<int32_t>(m_imageSource->getNumLevels());
        status = setMagnification(levelToMag(n), std::ldexp(1.0, 127));
        if (status != qxs::kSuccess) return status;
        return setStripHeight(16);
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

int32_t TG3DecoderTool::getNumThreads() const {
    return m_threads > 0 ? m_threads : tg3DefaultThreadCount();
}

QXStatusCode TG3DecoderTool::getDimsAtMag(double magnification, uint32_t& width,
                                          uint32_t& height) const {
    if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
        return qxs::kMagOutOfRange;
    if (!m_imageSource) return qxs::kTorvoBadContext;
    return m_imageSource->getLevelDims(magToNearestLevel(magnification), width, height);
}

const char* TG3DecoderTool::getSourceName() const {
    if (!m_planeSource || !m_imageSource || !m_imageSource->getContainer()) return nullptr;
    return m_imageSource->getContainer()->getURI();
}

void TG3DecoderTool::dropDecoder() {
    if (m_decoder) m_decoder->finish();
    m_decoder.reset();
}

QXStatusCode TG3DecoderTool::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    if (!m_client || !m_planeSource) return qxs::kTorvoBadContext;
    const TG3ImageInfo& info = *m_planeSource->getImageInfo();
    if (m_client->planesChanged() && m_decodeBase) m_decodeBase->flushCache();

    // Level of the scene in the stored image and in the pyramid.
    const int32_t b = magToNearestLevel(scene.getMagnification());
    const int64_t c = int64_t{b} + info.cropLevels;
    if (c > info.levels || !fitsInt32(c)) return qxs::kTorvoBadArgument;
    uint32_t widthC = 0, heightC = 0;
    QXStatusCode status = tg3ScaleSize(info.width, info.height, static_cast<int32_t>(c), widthC, heightC);
    if (status != qxs::kSuccess) return status;
    QXIPixelRect crop;
    status = cropAtLevel(info, b, crop);
    if (status != qxs::kSuccess) return status;

    const QXIPixelRect sceneAtB = scene.toPixelRect();
    const int64_t moved[4] = {int64_t{sceneAtB.firstColumn} + crop.firstColumn,
                              int64_t{sceneAtB.firstRow} + crop.firstRow,
                              int64_t{sceneAtB.lastColumn} + crop.firstColumn,
                              int64_t{sceneAtB.lastRow} + crop.firstRow};
    for (int64_t v : moved)
        if (!fitsInt32(v)) return qxs::kTorvoIntegerOverflow;
    const QXIPixelRect sceneAtC{static_cast<int32_t>(moved[0]), static_cast<int32_t>(moved[1]),
                                static_cast<int32_t>(moved[2]), static_cast<int32_t>(moved[3])};
    const QXIPixelRect region = tg3Intersection(crop, sceneAtC);
    if (tg3IsEmpty(region) || region.firstColumn < 0 || region.firstRow < 0 ||
        uint32_t(region.lastColumn) >= widthC || uint32_t(region.lastRow) >= heightC)
        return qxs::kTorvoBadArgument;

    // Bands: each named once; buffer band i gets its band's rank among the
    // selected, so any order of the wanted bands lands right.
    TG3BandBitSet& bands = m_client->getBandSelection();
    bands.clearAll();
    const uint16_t wantedCount = wanted.getNumBands();
    for (uint16_t i = 0; i < wantedCount; ++i) {
        const uint16_t band = wanted.getSample(i).getBandIndex();
        if (band >= info.bands) return qxs::kTorvoBadBandSelection;
        bands.set(band);
    }
    if (bands.count() != wantedCount || wantedCount == 0) return qxs::kTorvoBadBandSelection;
    std::vector<uint16_t> map(wantedCount);
    for (uint16_t i = 0; i < wantedCount; ++i) {
        const uint16_t band = wanted.getSample(i).getBandIndex();
        uint16_t rank = 0;
        for (uint16_t j = 0; j < band; ++j) rank = static_cast<uint16_t>(rank + (bands.isSet(j) ? 1 : 0));
        map[i] = rank;
    }

    dropDecoder();
    m_decodeBase.reset();
    m_decodeBase = DecodeBase::create(info, *m_client, getInterruptDelegate(), getNumThreads());
    if (!m_decodeBase) return qxs::kTorvoOutOfMemory;
    m_decoder = PipelinedWaveletDecoder::create(info, region, static_cast<uint32_t>(info.levels - c),
                                                heightC, widthC, wantedCount,
                                                static_cast<int32_t>(c), *m_decodeBase);
    if (!m_decoder) return qxs::kTorvoBadArgument;
    status = m_decoder->setBandMap(map);
    if (status == qxs::kSuccess)
        status = m_decoder->initialize(getStripHeight(), info.rangeMin, info.rangeMax);
    if (status != qxs::kSuccess) {
        dropDecoder();
        return status;
    }
    m_level = b;
    m_codedLevel = static_cast<int32_t>(c);
    m_region = region;
    m_sceneAtB = sceneAtB;
    m_sceneAtC = sceneAtC;
    m_relative = tg3Translated(region, sceneAtC);
    const uint32_t h = static_cast<uint32_t>(std::max(1, getStripHeight()));
    m_stripCount = (static_cast<uint32_t>(m_relative.lastRow - m_relative.firstRow) + h) / h;
    m_stripIndex = 0;
    return qxs::kSuccess;
}

QXStatusCode TG3DecoderTool::decodeStrip(QXISceneBuffer& strip, const QXIScene&) {
    if (!m_decoder) return qxs::kTorvoBadArgument;
    const int64_t h = std::max(1, getStripHeight());
    const int64_t first = m_relative.firstRow + h * m_stripIndex;
    const int64_t last = std::min<int64_t>(first + h - 1, m_relative.lastRow);
    if (first > m_relative.lastRow) return qxs::kTorvoBadArgument;
    QXIPixelRect rows{m_relative.firstColumn, static_cast<int32_t>(first), m_relative.lastColumn,
                      static_cast<int32_t>(last)};
    rows = tg3Intersection(rows, m_relative);
    if (!tg3IsEmpty(rows)) {
        QXIPixelRect atC{rows.firstColumn + m_sceneAtC.firstColumn, rows.firstRow + m_sceneAtC.firstRow,
                         rows.lastColumn + m_sceneAtC.firstColumn, rows.lastRow + m_sceneAtC.firstRow};
        atC = tg3Intersection(atC, m_region);
        const QXStatusCode status = m_decoder->decodeStrip(atC, strip);
        // Look-ahead reading ends with the strip: the plane store's stream
        // may close. Its decoding goes on into the next strip.
        if (m_decodeBase) m_decodeBase->stopReading();
        if (status != qxs::kSuccess) {
            dropDecoder();
            return status;
        }
    }
    ++m_stripIndex;
    return qxs::kSuccess;
}

QXStatusCode TG3DecoderTool::endDecode() {
    QXStatusCode status = qxs::kSuccess;
    if (m_decoder) status = m_decoder->finish();
    m_decoder.reset();
    if (m_decodeBase) m_decodeBase->flushCache();
    return status;
}

// ---------------------------------------------------------------------------
// TG3FileSimpleDecoderTool

TG3FileSimpleDecoderTool::~TG3FileSimpleDecoderTool() = default;

TG3FileSimpleDecoderTool* TG3FileSimpleDecoderTool::create() {
    return new (std::nothrow) TG3FileSimpleDecoderTool();
}

QXStatusCode TG3FileSimpleDecoderTool::initialize(TG3FileSimpleImageSource& imageSource,
                                                  TG3FileSimplePlaneSource& planeSource) {
    std::unique_ptr<TG3FilePlaneStoreClient> client = planeSource.newClient();
    if (!client) return qxs::kOutOfMemory;
    m_fileImageSource = &imageSource;
    m_fileClient = client.get();
    return TG3DecoderTool::initialize(imageSource, planeSource, std::move(client));
}

template <class Operation>
QXStatusCode TG3FileSimpleDecoderTool::withAccess(Operation&& operation) {
    TG3FileSimpleContainer* container = m_fileImageSource ? m_fileImageSource->getFileContainer() : nullptr;
    if (!container || !m_fileClient) return qxs::kTorvoBadContext;
    QXStatusCode status = container->beginAccess();
    if (status != qxs::kSuccess) return status;
    status = m_fileClient->beginAccess();
    if (status != qxs::kSuccess) {
        // Leave nothing open behind a failed start.
        container->endAccess();
        return status;
    }
    const QXStatusCode result = operation();
    // Both ends always run, so that no stream stays open.
    const QXStatusCode containerEnd = container->endAccess();
    const QXStatusCode clientEnd = m_fileClient->endAccess();
    if (result != qxs::kSuccess) return result;
    return containerEnd != qxs::kSuccess ? containerEnd : clientEnd;
}

QXStatusCode TG3FileSimpleDecoderTool::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    return withAccess([&] { return TG3DecoderTool::beginDecode(wanted, scene); });
}

QXStatusCode TG3FileSimpleDecoderTool::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    return withAccess([&] { return TG3DecoderTool::decodeStrip(strip, stripScene); });
}
