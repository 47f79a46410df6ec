// QXSpatialReferenceGuard.cpp - the GIS data check and the guard sequence.
#include "framework/QXSpatialReferenceGuard.h"

#include "framework/QXFileSpec.h"

#include <cpl_conv.h>

namespace {
// A file that every installation of GDAL's data directory carries.
constexpr const char* kGdalDataProbe = "gdalvrt.xsd";
}  // namespace

QXStatusCode checkGdalData() {
    const char* option = CPLGetConfigOption("GDAL_DATA", nullptr);
    if (option != nullptr && QXFileSpec(option, QXFileSpec::kEncodingAnsi).isDirectory())
        return qxs::kSuccess;
    // The option is normally unset: GDAL then searches its compiled-in path.
    if (CPLFindFile("gdal", kGdalDataProbe) != nullptr)
        return qxs::kSuccess;
    return qxs::kGdalDataNotSet;
}

QXSpatialReferenceGuard::QXSpatialReferenceGuard() : m_status(checkGdalData()) {
    if (m_status != qxs::kSuccess)
        return;
    QXMutex* mutex = getSpatialReferenceMutex();
    if (mutex != nullptr)
        (void)mutex->lock();  // a failed wait still runs the conversion
    m_mutexGuard.emplace(mutex);
    m_localeGuard.emplace();
}
