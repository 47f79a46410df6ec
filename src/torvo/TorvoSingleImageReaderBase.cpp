// TorvoSingleImageReaderBase.cpp - manager reference and modification flags.
#include "torvo/TorvoSingleImageReaderBase.h"

#include "framework/QXIImageStageManager.h"
#include "framework/QXIMetadataAccessor.h"
#include "framework/QXIModificationFlags.h"
#include "framework/QXIScene.h"

TorvoSingleImageReaderBase::~TorvoSingleImageReaderBase() = default;

QXStatusCode TorvoSingleImageReaderBase::setManager(QXIImageStageManager* manager) {
    m_manager.assign(manager);
    return qxs::kSuccess;
}

QXIImageStageManager* TorvoSingleImageReaderBase::getManager() const {
    return static_cast<QXIImageStageManager*>(m_manager.get());
}

uint32_t TorvoSingleImageReaderBase::getModifications(const QXIScene& scene) const {
    QXIModificationFlags flags = QXI_MODIFICATION_UNKNOWN;
    const QXIMetadataDatabase* metadata = getMetadata();
    if (metadata) {
        QXIModificationFlags read = 0;
        if (QXIMetadataAccessor(metadata).getModifications(read) == qxs::kSuccess) flags = read;
    }
    const double mag = scene.getMagnification();
    if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification())
        flags |= QXI_MODIFICATION_SCALED;
    return flags;
}
