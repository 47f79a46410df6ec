// QXIImageReader.h - the base of every format reader: an image stage with all
// the state mix-ins, initialisation from another image or from the IMAGE::
// metadata tags, dimensions at a magnification, and the reader's side of the
// read protocol: a temporary all-band buffer for decoders that cannot select
// bands, and the reader's source name left in the status detail on failure.
// QXIGeoImageReader adds world-file support.
#pragma once

#include <cstdint>

#include "framework/QXIImageStage.h"
#include "framework/QXIOverride.h"

class QXIOStreamInf;

using QXIImageReaderBase = QXIOverrideDimensions<QXIOverridePixelProps<QXIOverrideBackgroundPixel<
    QXIOverrideGeoCoord<QXIOverrideMagnification<QXIOverrideIsSelective<QXIOverrideStripHeight<
        QXIOverrideDelegates<QXIOverridePixelLookupTables<QXIOverrideMetadata<QXIImageStage>>>>>>>>>>;

class QXIImageReader : public QXIImageReaderBase {
public:
    // decoderSelectsBands: the decoder delivers any subset of bands in any
    // order itself; otherwise it always decodes every band.
    explicit QXIImageReader(bool decoderSelectsBands);

    // Takes over another image's properties (a copy of each), in order:
    // dimensions, pixel props, background, no-data, lookup table, dynamic
    // range, position, magnification range, metadata; then removes the
    // IMAGE:: records the fields now carry. With null: an empty metadata
    // database only. The first failure is returned.
    QXStatusCode initialize(const QXIImage* image);
    // Properties from the IMAGE:: tags of a database: with derive, the pixel
    // props themselves (written back to pixelProps); dynamic range,
    // background, no-data, lookup table and, with readGeo, the position.
    QXStatusCode initializeFromMetadata(const QXIMetadataDatabase& database, QXIPixel& pixelProps,
                                        bool derivePixelProps, bool readGeo);

    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    uint32_t getModifications(const QXIScene& scene) const override;

    QXStatusCode beginRead(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode readStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endRead() override;

    int64_t estimateSceneKilobytes(const QXIScene& scene) const override;
    bool mapSceneToReader(const QXIScene& scene, QXIScene& readerScene) const override;
    QXIMaskSource* getMaskSource() const override { return nullptr; }
    bool supportsCapability(int32_t) const override { return false; }

    // The reader's source (a path or a stream's identifier) for status detail.
    virtual const char* getSourceName() const = 0;

    // True when the wanted layout is not the image's bands in their order.
    bool needsBandSelection(const QXIPixel& wanted) const;
    bool decoderSelectsBands() const { return m_decoderSelectsBands; }

private:
    // Leaves the source name as the location of the newest status record.
    QXStatusCode nameSource(QXStatusCode status) const;
    QXStatusCode readStripThroughAllBands(QXISceneBuffer& strip, const QXIScene& stripScene);

    bool m_decoderSelectsBands;
};

class QXIGeoImageReader : public QXIImageReader {
public:
    explicit QXIGeoImageReader(bool decoderSelectsBands) : QXIImageReader(decoderSelectsBands) {}

    using QXIImageReader::initialize;
    // Stores the world-file flag, then initialize(null).
    QXStatusCode initialize(bool useWorldFile);
    bool usesWorldFile() const { return m_useWorldFile; }
    // Updates the position from a world file. With onlyWhenEnabled and the
    // flag off nothing is read (0, read false). On failure the position is
    // unchanged.
    QXStatusCode readWorldFile(QXIOStreamInf& stream, bool& read, bool onlyWhenEnabled);

private:
    bool m_useWorldFile = true;
};
