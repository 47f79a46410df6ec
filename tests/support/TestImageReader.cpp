// TestImageReader.cpp - computed samples, hook records and injected failures.
#include "support/TestImageReader.h"

#include <cstring>

#include "capi/qxic_handle.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"

namespace qxtest {

namespace {

int64_t rawValue(uint16_t band, int64_t column, int64_t row) {
    return int64_t{band} * 97 + column * 3 + row * 7;
}

template <class T>
T typedValue(QXIDataType type, uint16_t band, int64_t column, int64_t row) {
    const int64_t v = rawValue(band, column, row);
    switch (type) {
        case QXI_DATATYPE_UINT32:
        case QXI_DATATYPE_SINT32:
            return static_cast<T>(static_cast<uint32_t>(v * 65537));
        case QXI_DATATYPE_FLOAT32:
        case QXI_DATATYPE_FLOAT64:
            return static_cast<T>(static_cast<double>(v) / 8.0);
        default:
            return static_cast<T>(static_cast<uint64_t>(v));  // wraps in the narrow types
    }
}

template <class T>
void fillRows(QXISceneBuffer& strip, uint16_t band, QXIDataType type, int64_t firstColumn,
              int64_t firstRow) {
    const uint16_t imageBand = strip.getSourceBandIndex(band);
    for (uint32_t r = 0; r < strip.getNumRows(); ++r) {
        T* out = static_cast<T*>(strip.getBandDataAt(0, r, band));
        for (uint32_t c = 0; c < strip.getNumColumns(); ++c)
            out[c] = typedValue<T>(type, imageBand, firstColumn + c, firstRow + r);
    }
}

std::vector<uint16_t> bandsOf(const QXIPixel& pixel) {
    std::vector<uint16_t> bands;
    for (uint16_t i = 0; i < pixel.getNumBands(); ++i)
        bands.push_back(pixel.getSample(i).getBandIndex());
    return bands;
}

}  // namespace

TestImageReader::TestImageReader(const Options& options)
    : QXIGeoImageReader(options.selectsBands), m_options(options) {}

TestImageReader* TestImageReader::create(const Options& options) {
    auto* reader = new TestImageReader(options);
    if (reader->setUp() != qxs::kSuccess) {
        reader->release();
        return nullptr;
    }
    return reader;
}

QXStatusCode TestImageReader::setUp() {
    QXStatusCode status = QXIGeoImageReader::initialize(false);
    if (status != qxs::kSuccess) return status;
    setDimensions(m_options.width, m_options.height);
    QXIColorSpace space = m_options.colorSpace;
    if (space == QXI_COLORSPACE_NONE)
        space = m_options.bands == 1   ? QXI_COLORSPACE_GRAYSCALE
                : m_options.bands == 3 ? QXI_COLORSPACE_RGB
                                       : QXI_COLORSPACE_MULTISPECTRAL;
    status = setPixelProps(QXIPixel(space, m_options.bands, m_options.type));
    if (status != qxs::kSuccess) return status;
    setMagnification(m_options.minMagnification, m_options.maxMagnification);
    status = QXIOverrideGeoCoordData::setGeoCoord(
        QXIGeoCoord(500000.0, 4200000.0, 2.5, -2.5, 0.125, -0.25, nullptr));
    if (status != qxs::kSuccess) return status;

    QXIMetadataDatabase* metadata = getMetadataForEdit();
    const char* name = "computed";
    status = metadata->addRecord(QXIMetadataRecord("TEST::Name", QXI_METADATA_DATATYPE_ASCII, &name));
    if (status != qxs::kSuccess) return status;
    const uint16_t values[3] = {1, 2, 3};
    return metadata->addRecord(
        QXIMetadataRecord("TEST::Values", QXI_METADATA_DATATYPE_UINT16, values, 3u));
}

double TestImageReader::sampleValue(QXIDataType type, uint16_t band, int64_t column, int64_t row) {
    switch (type) {
        case QXI_DATATYPE_UINT8: return typedValue<uint8_t>(type, band, column, row);
        case QXI_DATATYPE_SINT8: return typedValue<int8_t>(type, band, column, row);
        case QXI_DATATYPE_UINT16: return typedValue<uint16_t>(type, band, column, row);
        case QXI_DATATYPE_SINT16: return typedValue<int16_t>(type, band, column, row);
        case QXI_DATATYPE_UINT32: return typedValue<uint32_t>(type, band, column, row);
        case QXI_DATATYPE_SINT32: return typedValue<int32_t>(type, band, column, row);
        case QXI_DATATYPE_FLOAT32: return typedValue<float>(type, band, column, row);
        case QXI_DATATYPE_FLOAT64: return typedValue<double>(type, band, column, row);
        default: return 0.0;
    }
}

void TestImageReader::failAt(Hook hook, QXStatusCode status, int32_t stripIndex) {
    switch (hook) {
        case Hook::Begin: m_beginFailure = status; break;
        case Hook::Strip:
            m_stripFailure = status;
            m_failStrip = stripIndex;
            break;
        case Hook::End: m_endFailure = status; break;
    }
}

QXStatusCode TestImageReader::fail(QXStatusCode status) const {
    if (status != qxs::kSuccess && m_throw) throw QXUtilException(status);
    return status;
}

size_t TestImageReader::countCalls(Hook hook) const {
    size_t n = 0;
    for (const HookCall& call : m_calls) n += call.hook == hook ? 1 : 0;
    return n;
}

bool TestImageReader::supportsCapability(int32_t capability) const {
    return capability == kQXICapabilityAnyMagnification && m_options.anyMagnification;
}

QXStatusCode TestImageReader::beginDecode(const QXIPixel& wanted, const QXIScene& scene) {
    m_calls.push_back({Hook::Begin, scene, bandsOf(wanted), 0, 0, nullptr});
    m_stripsSinceBegin = 0;
    return fail(m_beginFailure);
}

QXStatusCode TestImageReader::decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) {
    m_calls.push_back({Hook::Strip, stripScene, bandsOf(strip.getPixelProps()), strip.getNumColumns(),
                       strip.getNumRows(), strip.getNumBands() ? strip.getBandData(0) : nullptr});
    const int32_t index = m_stripsSinceBegin++;
    if (m_stripFailure != 0 && index == m_failStrip) return fail(m_stripFailure);
    const int64_t column = stripScene.getFirstColumn();
    const int64_t row = stripScene.getFirstRow();
    for (uint16_t b = 0; b < strip.getNumBands(); ++b) {
        const QXIDataType type = strip.getPixelProps().getSample(b).getDataType();
        switch (type) {
            case QXI_DATATYPE_UINT8: fillRows<uint8_t>(strip, b, type, column, row); break;
            case QXI_DATATYPE_SINT8: fillRows<int8_t>(strip, b, type, column, row); break;
            case QXI_DATATYPE_UINT16: fillRows<uint16_t>(strip, b, type, column, row); break;
            case QXI_DATATYPE_SINT16: fillRows<int16_t>(strip, b, type, column, row); break;
            case QXI_DATATYPE_UINT32: fillRows<uint32_t>(strip, b, type, column, row); break;
            case QXI_DATATYPE_SINT32: fillRows<int32_t>(strip, b, type, column, row); break;
            case QXI_DATATYPE_FLOAT32: fillRows<float>(strip, b, type, column, row); break;
            case QXI_DATATYPE_FLOAT64: fillRows<double>(strip, b, type, column, row); break;
            default: return qxs::kUnsupportedDataType;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode TestImageReader::endDecode() {
    m_calls.push_back({Hook::End, QXIScene(), {}, 0, 0, nullptr});
    return fail(m_endFailure);
}

namespace {
class PassThroughFilter : public QXIImageFilter {};
}  // namespace

QXIImageFilter* createPassThroughFilter(QXIImageStage* previous) {
    auto* filter = new PassThroughFilter();
    filter->setPreviousStage(previous);
    return filter;
}

QXStatusCode RecordingProgress::reportProgress(float fraction) {
    fractions.push_back(fraction);
    if (failOnCall > 0 && static_cast<int>(fractions.size()) >= failOnCall) return failStatus;
    return qxs::kSuccess;
}

QXStatusCode CountingInterrupt::checkInterrupt() {
    ++calls;
    return stopOnCall > 0 && calls >= stopOnCall ? status : qxs::kSuccess;
}

QXIImageHandle openTestImage(const TestImageReader::Options& options, TestImageReader** reader) {
    TestImageReader* made = TestImageReader::create(options);
    if (reader) *reader = made;
    return handleFromImageStage(made);
}

}  // namespace qxtest
