// qxic_image.cpp - the exported functions over an opened image: closing,
// queries, metadata records and decoding. Each checks its pointers, calls the
// stage behind the handle and turns any exception into a status (or 0 for a
// value), so that none leaves the library.
#include <cmath>

#include "capi/qxic_handle.h"
#include "framework/QXIGeoCoord.h"
#include "framework/QXIMetadataDatabase.h"
#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "framework/QXStatusGuard.h"
#include "qxi/qxic.h"

namespace {

// Runs a query; 0 when there is no image or something throws.
template <class T, class Op>
T query(QXIImageHandle image, Op&& op) noexcept {
    QXIImageStage* stage = imageStageFromHandle(image);
    if (!stage) return T{};
    return guardValue(T{}, [&] { return op(*stage); });
}

// One of the six numbers of the image's position; 0.0 without one.
template <class Get>
double geoValue(QXIImageHandle image, Get get) noexcept {
    return query<double>(image, [&](QXIImageStage& stage) {
        const QXIGeoCoord* geo = stage.getGeoCoord();
        return geo ? get(*geo) : 0.0;
    });
}

QXStatusCode decode(QXIImageStage& stage, const QXIScene& scene, void** bands) {
    const QXIPixel* props = stage.getPixelProps();
    if (!props) return qxs::kBadContext;
    for (uint16_t b = 0; b < props->getNumBands(); ++b)
        if (!bands[b]) return qxs::kNullArgument;
    // The request is checked before its numbers size the buffer: a NaN,
    // infinite or negative extent never becomes a plane size.
    const QXStatusCode status = stage.checkScene(*props, scene);
    if (status != qxs::kSuccess) return status;
    const auto columns = static_cast<uint32_t>(scene.getColumnCount());
    const auto rows = static_cast<uint32_t>(scene.getRowCount());
    QXISceneBuffer buffer(*props, columns, rows, bands, columns);
    return stage.read(scene, buffer);
}

}  // namespace

extern "C" QXI_API QXStatusCode qxic_closeImage(QXIImageHandle image) {
    QXIImageStage* stage = imageStageFromHandle(image);
    if (!stage) return qxs::kNullArgument;
    stage->release();
    return qxs::kSuccess;
}

extern "C" QXI_API uint32_t qxic_getWidth(QXIImageHandle image) {
    return query<uint32_t>(image, [](QXIImageStage& s) { return s.getWidth(); });
}

extern "C" QXI_API uint32_t qxic_getHeight(QXIImageHandle image) {
    return query<uint32_t>(image, [](QXIImageStage& s) { return s.getHeight(); });
}

extern "C" QXI_API QXStatusCode qxic_getDimsAtMag(QXIImageHandle image, double magnification,
                                                  uint32_t* width, uint32_t* height) {
    QXIImageStage* stage = imageStageFromHandle(image);
    if (!stage || !width || !height) return qxs::kNullArgument;
    // Whatever stage is behind the handle, a magnification that is not a
    // finite positive number never reaches its arithmetic.
    if (!std::isfinite(magnification) || !(magnification > 0.0)) return qxs::kMagOutOfRange;
    return guardStatus([&] { return stage->getDimsAtMag(magnification, *width, *height); });
}

extern "C" QXI_API uint16_t qxic_getNumBands(QXIImageHandle image) {
    return query<uint16_t>(image, [](QXIImageStage& s) { return s.getNumBands(); });
}

extern "C" QXI_API int32_t qxic_getColorSpace(QXIImageHandle image) {
    return query<int32_t>(image, [](QXIImageStage& s) { return s.getColorSpace(); });
}

extern "C" QXI_API int32_t qxic_getDataType(QXIImageHandle image) {
    return query<int32_t>(image, [](QXIImageStage& s) { return s.getDataType(); });
}

extern "C" QXI_API double qxic_getMinMagnification(QXIImageHandle image) {
    return query<double>(image, [](QXIImageStage& s) { return s.getMinMagnification(); });
}

extern "C" QXI_API double qxic_getMaxMagnification(QXIImageHandle image) {
    return query<double>(image, [](QXIImageStage& s) { return s.getMaxMagnification(); });
}

extern "C" QXI_API double qxic_getGeoXOrigin(QXIImageHandle image) {
    return geoValue(image, [](const QXIGeoCoord& g) { return g.getXOrigin(); });
}

extern "C" QXI_API double qxic_getGeoYOrigin(QXIImageHandle image) {
    return geoValue(image, [](const QXIGeoCoord& g) { return g.getYOrigin(); });
}

extern "C" QXI_API double qxic_getGeoXResolution(QXIImageHandle image) {
    return geoValue(image, [](const QXIGeoCoord& g) { return g.getXResolution(); });
}

extern "C" QXI_API double qxic_getGeoYResolution(QXIImageHandle image) {
    return geoValue(image, [](const QXIGeoCoord& g) { return g.getYResolution(); });
}

extern "C" QXI_API double qxic_getGeoXRotation(QXIImageHandle image) {
    return geoValue(image, [](const QXIGeoCoord& g) { return g.getXRotation(); });
}

extern "C" QXI_API double qxic_getGeoYRotation(QXIImageHandle image) {
    return geoValue(image, [](const QXIGeoCoord& g) { return g.getYRotation(); });
}

extern "C" QXI_API uint32_t qxic_getNumMetadataRecords(QXIImageHandle image) {
    return query<uint32_t>(image, [](QXIImageStage& s) {
        const QXIMetadataDatabase* database = s.getMetadata();
        return database ? database->getRecordCount() : 0u;
    });
}

extern "C" QXI_API QXStatusCode qxic_getMetadataRecord(QXIImageHandle image, uint32_t index,
                                                       const char** tagName, int32_t* dataType,
                                                       uint32_t* numDims, const uint32_t** dims,
                                                       const void** data) {
    QXIImageStage* stage = imageStageFromHandle(image);
    if (!stage || !tagName || !dataType || !numDims || !dims || !data) return qxs::kNullArgument;
    return guardStatus([&] {
        const QXIMetadataDatabase* database = stage->getMetadata();
        if (!database) return qxs::kTagNotFound;
        const QXIMetadataRecord* record = nullptr;
        const QXStatusCode status = database->getRecordByIndex(index, record);
        if (status != qxs::kSuccess) return status;
        if (!record) return qxs::kNullArgument;
        uint32_t count = 0;
        const uint32_t* shape = nullptr;
        const void* values = record->getArrayData(count, shape);
        // Outputs are written only once everything is in hand.
        *tagName = record->getTagName();
        *dataType = record->getDataType();
        *numDims = count;
        *dims = shape;
        *data = values;
        return qxs::kSuccess;
    });
}

extern "C" QXI_API QXStatusCode qxic_decode(QXIImageHandle image, double x, double y,
                                            double width, double height, double magnification,
                                            void** bands) {
    QXIImageStage* stage = imageStageFromHandle(image);
    if (!stage || !bands) return qxs::kNullArgument;
    return guardStatus(
        [&] { return decode(*stage, QXIScene(x, y, width, height, magnification), bands); });
}
