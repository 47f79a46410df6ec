// QXIImageStageManager.cpp - the factory operations of the base manager.
#include "framework/QXIImageStageManager.h"

#include "framework/QXIImageStage.h"

QXIImageStageManager::~QXIImageStageManager() = default;

QXStatusCode QXIImageStageManager::createImageStage(uint32_t index, QXIImageStage*& stage) {
    QXIImageStage* made = nullptr;
    const QXStatusCode status = makeImageStage(index, made);
    stage = made;
    return status;
}

QXIImageStage* QXIImageStageManager::createImageStageOrNull(uint32_t index) {
    QXIImageStage* made = nullptr;
    makeImageStage(index, made);
    return made;
}

QXStatusCode QXIImageStageManager::makeImageStage(uint32_t index, QXIImageStage*& stage) {
    // The base forms of makeImageStage and createImageStageOrNull call each
    // other; a manager that overrides neither gets null instead of endless
    // recursion.
    stage = nullptr;
    if (m_inBaseMake) return qxs::kFailure;
    m_inBaseMake = true;
    stage = createImageStageOrNull(index);
    m_inBaseMake = false;
    return stage ? qxs::kSuccess : qxs::kFailure;
}

QXStatusCode QXIImageStageManager::createOverviewImageStage(QXIImageStage*& stage) {
    stage = nullptr;
    return qxs::kSuccess;
}

void QXIImageStageManager::setNumImages(uint32_t count) {
    m_numImages = count;
}
