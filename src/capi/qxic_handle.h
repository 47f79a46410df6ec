// qxic_handle.h - how an opaque image handle of the C interface maps to the
// image stage behind it. A handle is the stage itself; the caller owns one
// reference to it.
#pragma once

#include "framework/QXIImageStage.h"
#include "qxi/qxic.h"

inline QXIImageStage* imageStageFromHandle(QXIImageHandle handle) noexcept {
    return reinterpret_cast<QXIImageStage*>(handle);
}

inline QXIImageHandle handleFromImageStage(QXIImageStage* stage) noexcept {
    return reinterpret_cast<QXIImageHandle>(stage);
}
