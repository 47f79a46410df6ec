// TorvoSingleImageReaderBase.h - the common base of the readers of one image
// of a Torvo file: a geo image reader with the Torvo reader interface that
// keeps its stage manager alive and answers the modification query.
#pragma once

#include <cstdint>

#include "framework/QXIImageReader.h"
#include "framework/QXIReferenceCountedObject.h"
#include "torvo/TorvoImageReaderInterface.h"

class QXIImageStageManager;

class TorvoSingleImageReaderBase : public QXIGeoImageReader, public TorvoImageReaderInterface {
public:
    explicit TorvoSingleImageReaderBase(bool decoderSelectsBands)
        : QXIGeoImageReader(decoderSelectsBands) {}

    // Holds a reference to the manager (null clears it).
    QXStatusCode setManager(QXIImageStageManager* manager);
    QXIImageStageManager* getManager() const;

    // The IMAGE::MODIFICATIONS flags (1 without them), plus "scaled" for a
    // magnification other than 1 inside the image's range.
    uint32_t getModifications(const QXIScene& scene) const override;

protected:
    // Destruction releases the manager.
    ~TorvoSingleImageReaderBase() override;

private:
    QXIRefHolder m_manager;
};
