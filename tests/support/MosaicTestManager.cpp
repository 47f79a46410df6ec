// MosaicTestManager.cpp - computed tile readers and the counting manager.
#include "support/MosaicTestManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <type_traits>

#include "framework/QXIMetadataEditor.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXIScene.h"

namespace qxtest {

namespace {

std::atomic<int64_t> g_strips{0};

int64_t shiftAt(int64_t shift, double magnification) {
    return static_cast<int64_t>(std::floor(static_cast<double>(shift) * magnification + 0.5));
}

template <class T>
T typed(int64_t v) {
    if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(static_cast<double>(v) / 8.0);
    else
        return static_cast<T>(static_cast<uint64_t>(v));  // wraps in the narrow types
}

template <class T>
void fillBand(QXISceneBuffer& strip, uint16_t band, uint16_t imageBand, int64_t column, int64_t row,
              int32_t salt) {
    const uint32_t columns = strip.getNumColumns();
    for (uint32_t r = 0; r < strip.getNumRows(); ++r) {
        T* out = static_cast<T*>(strip.getBandDataAt(0, r, band));
        const int64_t base = MosaicTestTile::pattern(imageBand, column, row + r) + salt;
        for (uint32_t c = 0; c < columns; ++c) out[c] = typed<T>(base + int64_t{c} * 3);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// MosaicTestTile

MosaicTestTile::MosaicTestTile(const Options& options, std::shared_ptr<int32_t> liveCount)
    : QXIGeoImageReader(true), m_options(options), m_liveCount(std::move(liveCount)) {
    if (m_liveCount) ++*m_liveCount;
}

MosaicTestTile::~MosaicTestTile() {
    if (m_liveCount) --*m_liveCount;
}

MosaicTestTile* MosaicTestTile::create(const Options& options) {
    auto* tile = new MosaicTestTile(options, nullptr);
    if (tile->setUp() != qxs::kSuccess) {
        tile->release();
        return nullptr;
    }
    return tile;
}

QXStatusCode MosaicTestTile::setUp() {
    QXStatusCode status = QXIGeoImageReader::initialize(false);
    if (status != qxs::kSuccess) return status;
    setDimensions(m_options.width, m_options.height);
    const QXIColorSpace space = m_options.bands == 1   ? QXI_COLORSPACE_GRAYSCALE
                                : m_options.bands == 3 ? QXI_COLORSPACE_RGB
                                                       : QXI_COLORSPACE_MULTISPECTRAL;
    const QXIPixel props(space, m_options.bands, m_options.type);
    status = setPixelProps(props);
    if (status != qxs::kSuccess) return status;
    setMagnification(m_options.minMagnification, m_options.maxMagnification);
    setSelective(m_options.selective);
    setStripHeight(m_options.stripHeight);
    status = QXIOverrideGeoCoordData::setGeoCoord(
        QXIGeoCoord(m_options.xOrigin, m_options.yOrigin, m_options.xResolution,
                    m_options.yResolution, m_options.xRotation, m_options.yRotation, nullptr));
    if (status != qxs::kSuccess) return status;
    if (m_options.background) {
        QXIPixel background(props);
        background.setAllFromDouble(*m_options.background);
        status = setBackgroundPixel(&background);
        if (status != qxs::kSuccess) return status;
    }
    if (m_options.noData) {
        QXIPixel noData(props);
        noData.setAllFromDouble(*m_options.noData);
        status = setNoDataPixel(&noData);
        if (status != qxs::kSuccess) return status;
    }
    QXIMetadataEditor editor(getMetadataForEdit());
    if (m_options.inputName) {
        status = editor.setInputName(m_options.inputName);
        if (status != qxs::kSuccess) return status;
    }
    if (m_options.inputFileSize != 0.0) status = editor.setInputFileSize(m_options.inputFileSize);
    return status;
}

int64_t MosaicTestTile::pattern(uint16_t band, int64_t column, int64_t row) {
    return int64_t{band} * 97 + column * 3 + row * 7;
}

double MosaicTestTile::sampleAt(uint16_t band, int64_t column, int64_t row,
                                double magnification) const {
    const int64_t v = pattern(band, column + shiftAt(m_options.columnShift, magnification),
                              row + shiftAt(m_options.rowShift, magnification)) +
                      m_options.salt;
    switch (m_options.type) {
        case QXI_DATATYPE_UINT8: return typed<uint8_t>(v);
        case QXI_DATATYPE_UINT16: return typed<uint16_t>(v);
        case QXI_DATATYPE_SINT16: return typed<int16_t>(v);
        case QXI_DATATYPE_FLOAT32: return typed<float>(v);
        default: return typed<double>(v);
    }
}

bool MosaicTestTile::supportsCapability(int32_t capability) const {
    return capability == kQXICapabilityAnyMagnification && m_options.anyMagnification;
}

QXStatusCode MosaicTestTile::beginDecode(const QXIPixel&, const QXIScene&) {
    return qxs::kSuccess;
}

QXStatusCode MosaicTestTile::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    ++g_strips;
    const double m = stripScene.getMagnification();
    const int64_t column = stripScene.getFirstColumn() + shiftAt(m_options.columnShift, m);
    const int64_t row = stripScene.getFirstRow() + shiftAt(m_options.rowShift, m);
    for (uint16_t b = 0; b < strip.getNumBands(); ++b) {
        const uint16_t imageBand = strip.getSourceBandIndex(b);
        switch (strip.getPixelProps().getSample(b).getDataType()) {
            case QXI_DATATYPE_UINT8: fillBand<uint8_t>(strip, b, imageBand, column, row, m_options.salt); break;
            case QXI_DATATYPE_UINT16: fillBand<uint16_t>(strip, b, imageBand, column, row, m_options.salt); break;
            case QXI_DATATYPE_SINT16: fillBand<int16_t>(strip, b, imageBand, column, row, m_options.salt); break;
            case QXI_DATATYPE_FLOAT32: fillBand<float>(strip, b, imageBand, column, row, m_options.salt); break;
            case QXI_DATATYPE_FLOAT64: fillBand<double>(strip, b, imageBand, column, row, m_options.salt); break;
            default: return qxs::kUnsupportedDataType;
        }
    }
    return qxs::kSuccess;
}

int64_t MosaicTestTile::stripsDecoded() {
    return g_strips.load();
}

// ---------------------------------------------------------------------------
// MosaicTestManager

MosaicTestManager::MosaicTestManager() : m_live(std::make_shared<int32_t>(0)) {}
MosaicTestManager::~MosaicTestManager() = default;

MosaicTestManager* MosaicTestManager::create() {
    return new MosaicTestManager();
}

void MosaicTestManager::addTile(const MosaicTestTile::Options& options) {
    m_tiles.push_back(options);
    m_opens.push_back(0);
    m_failures.push_back(qxs::kSuccess);
    setNumImages(static_cast<uint32_t>(m_tiles.size()));
}

MosaicTestTile* MosaicTestManager::makeReference(uint32_t index) const {
    return MosaicTestTile::create(m_tiles.at(index));
}

void MosaicTestManager::failMakeAt(uint32_t index, QXStatusCode status) {
    m_failures.at(index) = status;
}

int32_t MosaicTestManager::getTotalOpens() const {
    int32_t total = 0;
    for (const int32_t n : m_opens) total += n;
    return total;
}

void MosaicTestManager::resetCounts() {
    std::fill(m_opens.begin(), m_opens.end(), 0);
}

QXStatusCode MosaicTestManager::makeImageStage(uint32_t index, QXIImageStage*& stage) {
    stage = nullptr;
    if (index >= m_tiles.size()) return qxs::kFilterInvalidArgument;
    if (m_failures[index] != qxs::kSuccess) return m_failures[index];
    auto* tile = new MosaicTestTile(m_tiles[index], m_live);
    const QXStatusCode status = tile->setUp();
    if (status != qxs::kSuccess) {
        tile->release();
        return status;
    }
    ++m_opens[index];
    stage = tile;
    return qxs::kSuccess;
}

QXStatusCode MosaicTestManager::createOverviewImageStage(QXIImageStage*& stage) {
    stage = nullptr;
    if (!m_overview) return qxs::kSuccess;
    MosaicTestTile* tile = MosaicTestTile::create(*m_overview);
    if (!tile) return qxs::kFailure;
    stage = tile;
    return qxs::kSuccess;
}

}  // namespace qxtest
