// QXSpatialReferenceGuard.h - the three guards around every call of ours into
// the GIS libraries' spatial-reference code: the GIS data check, the
// process-wide spatial-reference mutex and the numeric locale, taken in that
// order and given back in reverse on every path.
#pragma once

#include "framework/QXMutex.h"
#include "framework/QXNumericLocaleGuard.h"
#include "framework/QXStatusCode.h"

#include <optional>

// 0 when GDAL can find its data files: the "GDAL_DATA" option names a
// directory, or GDAL's own lookup (its compiled-in data path, as used on a
// standard installation where the option is unset) finds them; 51306 when
// neither does.
QXStatusCode checkGdalData();

// Runs checkGdalData; when it passes, locks the spatial-reference mutex (a
// failed wait still runs the conversion) and switches the thread's numeric
// locale to "C". Destruction restores the locale, then unlocks.
class QXSpatialReferenceGuard {
public:
    QXSpatialReferenceGuard();
    QXSpatialReferenceGuard(const QXSpatialReferenceGuard&) = delete;
    QXSpatialReferenceGuard& operator=(const QXSpatialReferenceGuard&) = delete;
    ~QXSpatialReferenceGuard() = default;

    // The data check's status; the guards are held only when it is 0.
    QXStatusCode status() const noexcept { return m_status; }

private:
    QXStatusCode m_status;
    // Declared in taking order so that destruction runs in reverse.
    std::optional<QXMutexGuard> m_mutexGuard;
    std::optional<QXNumericLocaleGuard> m_localeGuard;
};
