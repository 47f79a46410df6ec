// J2KImageReader.h - the image handle of every JPEG 2000 image: a raw
// code-stream or a JP2/JPX file, from a path or from a caller's stream. It is
// a filter over the reader of code-stream 0 and owns what that reader stands
// on: the manager (handlers, boxes) and the stream source.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXFileSpec.h"
#include "framework/QXIImageFilter.h"

class JPCReader;
class Jpeg2000ReaderManager;
class Jpeg2000ReaderStreamSource;
class QXIOStreamInf;

class J2KImageReader : public QXIImageFilter {
public:
    // A new reader with one reference, or null.
    static J2KImageReader* create();

    // Must precede initialisation; the list may be freed once it returns.
    QXStatusCode setBlankedTiles(const uint32_t* tiles, uint32_t count);
    QXStatusCode initializeFromFile(const QXFileSpec& file, bool isPersistent, float rate,
                                    bool useWorldFile);
    // The stream must be open at the data's first byte (its offset 0) and
    // outlive the reader, which closes it between accesses and never
    // deletes it.
    QXStatusCode initializeFromStream(QXIOStreamInf* stream, bool isPersistent, float rate,
                                      bool unused = true);

    uint32_t getModifications(const QXIScene& scene) const override;
    int64_t estimateSceneKilobytes(const QXIScene& scene) const override;

    JPCReader* getCodestreamReader() const { return m_reader; }
    Jpeg2000ReaderManager* getManager() const { return m_manager; }

protected:
    J2KImageReader() = default;
    ~J2KImageReader() override;

private:
    QXStatusCode initializeFromSource(bool isPersistent, float rate);
    // Manager, handlers and an empty stream source.
    QXStatusCode prepare();

    Jpeg2000ReaderManager* m_manager = nullptr;
    Jpeg2000ReaderStreamSource* m_source = nullptr;
    JPCReader* m_reader = nullptr;
    const uint32_t* m_blankedTiles = nullptr;
    uint32_t m_numBlankedTiles = 0;
};
