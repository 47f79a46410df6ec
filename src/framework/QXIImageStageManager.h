// QXIImageStageManager.h - the reference-counted factory of the image stages
// of one file: it knows how many images the file holds and makes a stage for
// an image by its 0-based index. Each file format's manager derives from it
// and implements makeImageStage. A created stage carries one reference, owned
// by the caller.
#pragma once

#include <cstdint>

#include "framework/QXIReferenceCountedObject.h"
#include "framework/QXStatusCode.h"

class QXIImageStage;

class QXIImageStageManager : public QXIReferenceCountedObject {
public:
    QXIImageStageManager() = default;

    // makeImageStage into a local result, stored into `stage` whatever the
    // status.
    virtual QXStatusCode createImageStage(uint32_t index, QXIImageStage*& stage);
    // makeImageStage with the status dropped: the stage or null.
    virtual QXIImageStage* createImageStageOrNull(uint32_t index);
    // The hook every manager implements. The base asks createImageStageOrNull
    // and answers 1 for null, so a manager must override one of the two.
    virtual QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage);
    // The base has no overview image: null and 0.
    virtual QXStatusCode createOverviewImageStage(QXIImageStage*& stage);
    virtual void setNumImages(uint32_t count);

    uint32_t getNumImages() const { return m_numImages; }

protected:
    ~QXIImageStageManager() override;

private:
    uint32_t m_numImages = 0;
    bool m_inBaseMake = false;
};
