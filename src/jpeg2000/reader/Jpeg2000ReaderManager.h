// Jpeg2000ReaderManager.h - the stage manager of one JPEG 2000 image. It owns
// the image's codec message handlers, checks every code-stream once at open,
// reads the metadata and geo boxes (the classical metadata, TVWR and GeoJP2
// UUID boxes once per image, the GML association through GDAL) and builds
// the code-stream reader of any code-stream with that metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIGeoCoord.h"
#include "framework/QXIImageStageManager.h"
#include "framework/QXIMetadataDatabase.h"
#include "jpeg2000/reader/J2KErrorHandler.h"

class JPCReader;
class Jpeg2000ReaderSource;

struct Jpeg2000CodestreamOptions {
    bool isPersistent = true;
    float rate = -1.0f;
};

class Jpeg2000ReaderManager : public QXIImageStageManager {
public:
    // A new manager with one reference, or null.
    static Jpeg2000ReaderManager* create();

    // Makes the warning (ignore) and error (record and throw) handlers. 0, or
    // 8 when either cannot be made.
    QXStatusCode installMessageHandlers();
    J2KErrorHandler* getWarningHandler() const { return m_warningHandler.get(); }
    J2KErrorHandler* getErrorHandler() const { return m_errorHandler.get(); }

    // Learns the code-streams, reads the UUID boxes, builds and drops a
    // reader of every code-stream, then reads the GML box.
    QXStatusCode initialize(Jpeg2000ReaderSource* source, bool ownsSource);
    // Keeps a copy of the list. 0 or 8.
    QXStatusCode setBlankedTiles(const uint32_t* tiles, uint32_t count);
    // The reader of code-stream `index`; `reader` holds one reference as
    // soon as it exists, also on failure.
    virtual QXStatusCode createReader(int32_t index, bool isPersistent, float rate, JPCReader*& reader);
    virtual QXStatusCode setCodestreamOptions(int32_t index, bool isPersistent, float rate);
    QXStatusCode makeImageStage(uint32_t index, QXIImageStage*& stage) override;

    Jpeg2000ReaderSource* getSource() const { return m_source; }
    bool hasGMLGeoCoord() const { return m_gmlFound; }
    const QXIGeoCoord& getGMLGeoCoord() const { return m_gmlGeoCoord; }
    // Records the UUID boxes gave; empty for a raw code-stream.
    const QXIMetadataDatabase& getBoxMetadata() const { return m_boxMetadata; }

    // Each reads one box into the database; a missing box gives 0.
    QXStatusCode readClassicalMetadataBox(QXIMetadataDatabase& database);
    QXStatusCode readMDChunkBox(QXIMetadataDatabase& database);
    QXStatusCode readGeoJP2Box(QXIMetadataDatabase& database);
    QXStatusCode readGMLBox();

protected:
    Jpeg2000ReaderManager() = default;
    ~Jpeg2000ReaderManager() override;

private:
    Jpeg2000ReaderSource* m_source = nullptr;
    bool m_ownsSource = false;
    std::unique_ptr<J2KErrorHandler> m_warningHandler;
    std::unique_ptr<J2KErrorHandler> m_errorHandler;
    std::vector<Jpeg2000CodestreamOptions> m_options;
    std::vector<uint32_t> m_blankedTiles;
    bool m_gmlFound = false;
    QXIGeoCoord m_gmlGeoCoord;
    QXIMetadataDatabase m_boxMetadata;
};
