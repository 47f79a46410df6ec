// TG3SingleImageReader.cpp - initialisation from the header packet, the
// supplementary record and the metadata; the decoder made at the first
// decode; band remapping of generation 4.
#include "torvo/TG3SingleImageReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIMetadataEditor.h"
#include "framework/QXIMetadataReader.h"
#include "framework/QXIODynamicMemStream.h"
#include "framework/QXIOFileStream.h"
#include "framework/QXIOStreamUtils.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXMagnification.h"
#include "framework/QXWktFromMetadata.h"
#include "torvo/TG3BandBitSet.h"
#include "torvo/TG3ColorTransformSupport.h"
#include "torvo/TG3Container.h"
#include "torvo/TG3DecoderTool.h"
#include "torvo/TG3ImageSource.h"
#include "torvo/TG3PlaneIndex.h"
#include "torvo/TG3PlaneSource.h"

namespace {

// Every sample of the pixel to one value.
void setAll(QXIPixel& pixel, double value) { pixel.setAllFromDouble(value); }

}  // namespace

// ---------------------------------------------------------------------------
// TG3SingleImageReader

TG3SingleImageReader::TG3SingleImageReader(bool decoderSelectsBands)
    : TorvoSingleImageReaderBase(decoderSelectsBands) {
    setStripHeight(64);
}

TG3SingleImageReader::~TG3SingleImageReader() {
    if (m_tool) m_tool->release();
    m_tool = nullptr;
    m_planeSource.reset();
    m_imageSource.reset();
}

TG3SingleImageReader* TG3SingleImageReader::create() {
    return new (std::nothrow) TG3SingleImageReader(false);
}

QXStatusCode TG3SingleImageReader::createImageSource() {
    std::unique_ptr<TG3FileSimpleImageSource> source(
        new (std::nothrow) TG3FileSimpleImageSource(m_container, m_imageId));
    if (!source) return qxs::kOutOfMemory;
    const QXStatusCode status = source->load();
    if (status != qxs::kSuccess) return status;
    m_imageSource = std::move(source);
    return qxs::kSuccess;
}

QXStatusCode TG3SingleImageReader::loadMetadata() {
    TG3MetadataSupport* support = m_container ? m_container->getMetadataSupport() : nullptr;
    TG3MetadataDesc desc;
    desc.kind = TG3MetadataDesc::kKindMetadata;
    desc.key = 0;
    desc.imageId = m_imageId;
    if (!support || !support->hasMetadata(desc)) return qxs::kSuccess;
    QXIOStreamInf* stream = createDynamicMemStream();
    if (!stream) return qxs::kTorvoMetadataRead;
    QXStatusCode status = m_container->beginAccess();
    if (status == qxs::kSuccess) {
        status = support->readMetadata(desc, *stream);
        const QXStatusCode ended = m_container->endAccess();
        if (status == qxs::kSuccess) status = ended;
    }
    if (status == qxs::kSuccess) status = stream->seek(0, QXIOSeekBegin);
    if (status == qxs::kSuccess) {
        QXIMetadataClassicalReader reader(getMetadataForEdit(), stream);
        status = reader.read();
    }
    closeAndDeleteStream(stream);
    return status;
}

QXStatusCode TG3SingleImageReader::initialize(QXIImageStageManager* manager,
                                              TG3FileSimpleContainer* container, uint32_t imageId,
                                              QXIOStreamInf* worldFile, int32_t memoryUsage,
                                              int32_t streamUsage) {
    if (!container) return qxs::kTorvoBadContext;
    m_container = container;
    m_imageId = imageId;
    try {
        QXStatusCode status = QXIGeoImageReader::initialize(false);
        if (status != qxs::kSuccess) return status;
        uint8_t header[8] = {'t', 'r', 'v', 'o'};
        std::memcpy(header + 4, container->getFileHeader().versionBytes(), 4);
        status = setVersionInfo(memoryUsage, streamUsage, header);
        if (status == qxs::kSuccess) status = setManager(manager);
        if (status == qxs::kSuccess) status = createImageSource();
        if (status == qxs::kSuccess) status = loadMetadata();
        if (status != qxs::kSuccess) return status;

        const TG3ImageSource& source = *m_imageSource;
        const TG3ImageInfo& info = source.getImageInfo();
        status = setDimensions(source.getWidth(), source.getHeight());
        if (status != qxs::kSuccess) return status;
        const QXIColorSpace colorSpace = tg3ColorSpaceToQXI(info.colorCode);
        if (colorSpace == QXI_COLORSPACE_NONE) return qxs::kTorvoUnsupportedColorSpace;
        const QXIDataType type = tg3DataTypeToQXI(info.dataType);
        if (type == QXI_DATATYPE_NONE) return qxs::kTorvoUnsupportedDataType;

        const QXIMetadataAccessor accessor(getMetadata());
        QXIPixel pixel(colorSpace, info.bands, type);
        status = accessor.getPixelProps(pixel);
        if (status != qxs::kSuccess) return status;
        QXIPixel minimum(pixel), maximum(pixel);
        if (accessor.getDynamicRange(minimum, maximum) != qxs::kSuccess) {
            double low = info.rangeMin, high = info.rangeMax;
            if (scalesFloatRange() && info.dataType == 13) {
                // Without stored pairs the natural scale 1 and offset 0 apply.
                const double scale = info.hasScaleOffset() ? info.scale[0] : 1.0;
                const double offset = info.hasScaleOffset() ? info.offset[0] : 0.0;
                low = low * scale + offset;
                high = high * scale + offset;
            }
            setAll(minimum, low);
            setAll(maximum, high);
        }
        status = setPixelProps(pixel);
        if (status == qxs::kSuccess) status = QXIOverridePixelPropsData::setDynamicRange(minimum, maximum);
        if (status != qxs::kSuccess) return status;

        QXIPixel background(pixel);
        status = accessor.getBackgroundPixel(background) == qxs::kSuccess
                     ? QXIOverrideBackgroundPixelData::setBackgroundPixel(&background)
                     : QXIOverrideBackgroundPixelData::setBackgroundPixel(source.getBackgroundPixel());
        if (status != qxs::kSuccess) return status;
        QXIPixel noData(pixel);
        status = accessor.getNoDataPixel(noData) == qxs::kSuccess
                     ? QXIOverrideBackgroundPixelData::setNoDataPixel(&noData)
                     : QXIOverrideBackgroundPixelData::setNoDataPixel(source.getNoDataPixel());
        if (status != qxs::kSuccess) return status;

        std::unique_ptr<QXIPixelLookupTable> table;
        status = accessor.getLookupTable(pixel, table);
        if (status != qxs::kSuccess && status != qxs::kTagNotFound) return status;
        status = QXIOverridePixelLookupTablesData::setPixelLookupTable(table.get());
        if (status != qxs::kSuccess) return status;

        status = setMagnification(levelToMag(static_cast<int32_t>(getNumLevels())), 1048576.0);
        if (status != qxs::kSuccess) return status;

        QXIGeoCoord geo;
        bool found = false;
        if (const QXIMetadataDatabase* metadata = getMetadata()) {
            status = readGeoCoordFromMetadata(*metadata, geo, found);
            if (status != qxs::kSuccess) return status;
        }
        if (source.hasGeo()) {
            geo.set(source.getXOrigin(), source.getYOrigin(), source.getXResolution(),
                    -std::fabs(source.getYResolution()), 0.0, 0.0);
            status = QXIOverrideGeoCoordData::setGeoCoord(geo);
        } else if (found) {
            status = QXIOverrideGeoCoordData::setGeoCoord(geo);
        } else {
            status = setImplicitGeoCoord(*this);
        }
        if (status != qxs::kSuccess) return status;
        if (worldFile) {
            bool read = false;
            status = readWorldFile(*worldFile, read, false);
            if (status != qxs::kSuccess) return status;
        }
        QXIMetadataEditor editor(getMetadataForEdit());
        return editor.removeImageTags();
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

QXStatusCode TG3SingleImageReader::getDimsAtMag(double magnification, uint32_t& width,
                                                uint32_t& height) const {
    if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
        return qxs::kMagOutOfRange;
    if (!m_imageSource) return qxs::kTorvoBadContext;
    return m_imageSource->getLevelDims(magToNearestLevel(magnification), width, height);
}

void TG3SingleImageReader::setProgressDelegate(QXIProgressDelegate* delegate) {
    TorvoSingleImageReaderBase::setProgressDelegate(delegate);
    if (m_tool) m_tool->setProgressDelegate(delegate);
}

void TG3SingleImageReader::setInterruptDelegate(QXIInterruptDelegate* delegate) {
    TorvoSingleImageReaderBase::setInterruptDelegate(delegate);
    if (m_tool) m_tool->setInterruptDelegate(delegate);
}

uint8_t TG3SingleImageReader::getNumLevels() const {
    return m_imageSource ? static_cast<uint8_t>(m_imageSource->getNumLevels()) : 0;
}

void TG3SingleImageReader::setNumThreads(int32_t count) {
    m_numThreads = count;
    if (m_tool) m_tool->setNumThreads(count);
}

int32_t TG3SingleImageReader::getNumThreads() const {
    return m_tool ? m_tool->getNumThreads() : m_numThreads;
}

const char* TG3SingleImageReader::getSourceName() const {
    return m_container ? m_container->getURI() : nullptr;
}

QXStatusCode TG3SingleImageReader::createDecoder() {
    if (m_tool) return qxs::kSuccess;
    if (!m_imageSource) return qxs::kTorvoBadContext;
    TG3MemoryModel model;
    switch (getVersionInfo().memoryUsage) {
    case TorvoMemoryUsageAuto: model = TG3MemoryModelDefault; break;
    case TorvoMemoryUsageLow: model = TG3MemoryModelPartial; break;
    case TorvoMemoryUsageMedium:
    case TorvoMemoryUsageHigh: model = TG3MemoryModelFull; break;
    default: return qxs::kTorvoInvalidMemoryModel;
    }
    m_planeSource.reset(new (std::nothrow) TG3FileSimplePlaneSource(m_imageSource.get(), model));
    if (!m_planeSource) return qxs::kOutOfMemory;
    QXStatusCode status = m_planeSource->load();
    if (status != qxs::kSuccess) return status;
    TG3FileSimpleDecoderTool* tool = TG3FileSimpleDecoderTool::create();
    if (!tool) return qxs::kOutOfMemory;
    status = tool->initialize(*m_imageSource, *m_planeSource);
    if (status == qxs::kSuccess) status = tool->setStripHeight(getStripHeight());
    if (status != qxs::kSuccess) {
        tool->release();
        return status;
    }
    tool->setProgressDelegate(getProgressDelegate());
    tool->setInterruptDelegate(getInterruptDelegate());
    tool->setNumThreads(m_numThreads);
    m_tool = tool;
    return qxs::kSuccess;
}

QXStatusCode TG3SingleImageReader::prepareDecode() {
    const QXStatusCode status = createDecoder();
    if (status != qxs::kSuccess) return status;
    return m_tool->setStripHeight(getStripHeight());
}

QXStatusCode TG3SingleImageReader::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    const QXStatusCode status = prepareDecode();
    if (status != qxs::kSuccess) return status;
    return m_tool->beginRead(wanted, scene);
}

QXStatusCode TG3SingleImageReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (!m_tool) return qxs::kTorvoBadContext;
    return m_tool->readStrip(strip, stripScene);
}

QXStatusCode TG3SingleImageReader::endDecode() {
    if (!m_tool) return qxs::kTorvoBadContext;
    return m_tool->endRead();
}

// ---------------------------------------------------------------------------
// TG4SingleImageReader

TG4SingleImageReader::~TG4SingleImageReader() = default;

TG4SingleImageReader* TG4SingleImageReader::create() {
    return new (std::nothrow) TG4SingleImageReader();
}

void TG4SingleImageReader::forgetSelection() {
    m_selection.clear();
    m_positions.clear();
    m_wantedBands.clear();
    m_selectedPixel.reset();
}

QXStatusCode TG4SingleImageReader::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    QXStatusCode status = prepareDecode();
    if (status != qxs::kSuccess) return status;
    forgetSelection();
    const TG3ImageInfo& info = m_imageSource->getImageInfo();
    try {
        TG3BandBitSet marked(info.bands);
        marked.clearAll();
        bool remap = false;
        int32_t previous = -1;
        const uint16_t count = wanted.getNumBands();
        m_wantedBands.resize(count);
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t band = wanted.getSample(i).getBandIndex();
            m_wantedBands[i] = band;
            if (static_cast<int32_t>(band) <= previous) remap = true;
            previous = band;
            marked.set(band);
        }
        if (TG3ColorTransformSupport::isTransformCode(info.colorTransform) && info.bands >= 3) {
            const int firstThree = marked.isSet(0) + marked.isSet(1) + marked.isSet(2);
            if (firstThree == 1 || firstThree == 2) {
                marked.set(0);
                marked.set(1);
                marked.set(2);
                remap = true;
            }
        }
        if (!remap) {
            m_wantedBands.clear();
            return m_tool->beginRead(wanted, scene);
        }
        for (uint16_t band = 0; band < info.bands; ++band)
            if (marked.isSet(band)) m_selection.push_back(band);
        m_positions.assign(m_selection.size(), -1);
        for (size_t j = 0; j < m_selection.size(); ++j)
            for (uint16_t i = 0; i < count; ++i)
                if (m_wantedBands[i] == m_selection[j]) {
                    m_positions[j] = i;
                    break;
                }
        m_selectedPixel = std::make_unique<QXIPixel>(*m_tool->getPixelProps(), m_selection.data(),
                                                     static_cast<uint16_t>(m_selection.size()));
        status = m_tool->beginRead(*m_selectedPixel, scene);
        if (status != qxs::kSuccess) forgetSelection();
        return status;
    } catch (const QXUtilException& e) {
        forgetSelection();
        return e.code;
    } catch (const std::bad_alloc&) {
        forgetSelection();
        return qxs::kOutOfMemory;
    }
}

QXStatusCode TG4SingleImageReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    if (!m_tool) return qxs::kTorvoBadContext;
    if (m_selection.empty()) return m_tool->readStrip(strip, stripScene);
    try {
        const QXIPixel& selected = *m_selectedPixel;
        const uint32_t stride = strip.getRowStride();
        const uint32_t rows = strip.getNumRows();
        const uint32_t columns = strip.getNumColumns();
        std::unique_ptr<unsigned char[]> scratch;
        std::vector<void*> planes(m_selection.size());
        for (size_t j = 0; j < m_selection.size(); ++j) {
            if (m_positions[j] >= 0) {
                planes[j] = strip.getBandData(static_cast<uint16_t>(m_positions[j]));
                continue;
            }
            if (!scratch) {
                size_t bytes = 0;
                const QXStatusCode status = QXISceneBuffer::computePlaneBytes(
                    stride, rows, selected.getMaxBytesPerSample(), bytes);
                if (status != qxs::kSuccess) return status;
                scratch.reset(new (std::nothrow) unsigned char[bytes]);
                if (!scratch) return qxs::kOutOfMemory;
            }
            planes[j] = scratch.get();
        }
        QXISceneBuffer decoded(selected, columns, rows, planes.data(), stride);
        const QXStatusCode status = m_tool->readStrip(decoded, stripScene);
        if (status != qxs::kSuccess) return status;
        // A band wanted more than once fills every plane that names it.
        for (uint16_t i = 0; i < m_wantedBands.size(); ++i) {
            const size_t j = static_cast<size_t>(
                std::find(m_selection.begin(), m_selection.end(), m_wantedBands[i]) -
                m_selection.begin());
            const int32_t first = m_positions[j];
            if (first == i || first < 0) continue;
            const uint32_t bytes = strip.getBandBytesPerSample(i);
            for (uint32_t y = 0; y < rows; ++y)
                std::memcpy(strip.getBandDataAt(0, y, i),
                            strip.getBandDataAt(0, y, static_cast<uint16_t>(first)),
                            size_t{columns} * bytes);
        }
        return qxs::kSuccess;
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
}

QXStatusCode TG4SingleImageReader::endDecode() {
    forgetSelection();
    return TG3SingleImageReader::endDecode();
}
