// JPCReader.h - the image reader of one code-stream of a JPEG 2000 source.
// At initialisation it opens its code-stream, checks that the output
// components share one geometry, depth and sign, and fixes the dimensions,
// pixel properties (colour space from the JP2/JPX descriptions), magnification
// range, metadata and position. Every codec call runs under the image's own
// message handlers and every codec failure comes back as a status.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIImageReader.h"
#include "jpeg2000/codec/codestream/vnu_geometry.h"
#include "jpeg2000/reader/Jpeg2000ReaderSource.h"

class Jpeg2000CompressedSource;
class Jpeg2000CompressedSourceControl;
class Jpeg2000ReaderManager;
class QXIMetadataDatabase;
class vnu_codestream;
class vnu_stripe_decompressor;

class JPCReader : public QXIImageReader, private Jpeg2000ReaderSource::HeldDecode {
public:
    static JPCReader* create();

    QXStatusCode initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source, int32_t index,
                            bool isPersistent, float rate, const QXIMetadataDatabase& database);
    // The list is used in place; the manager's copy outlives the code-stream.
    QXStatusCode setBlankedTiles(const uint32_t* tiles, uint32_t count);

    // Dimensions at the nearest resolution level: those of the image's
    // region on the code-stream's grid at that level; no range check.
    void computeDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const;
    QXStatusCode getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
    int64_t estimateSceneKilobytes(const QXIScene&) const override { return 0; }

    QXStatusCode beginDecode(const QXIPixel& wanted, const QXIScene& scene) override;
    QXStatusCode decodeStrip(QXISceneBuffer& strip, const QXIScene& stripScene) override;
    QXStatusCode endDecode() override;
    const char* getSourceName() const override;

    int32_t getCodestreamIndex() const { return m_index; }
    uint32_t getXOrigin() const { return m_xOrigin; }
    uint32_t getYOrigin() const { return m_yOrigin; }
    int32_t getMaxLayers() const { return m_maxLayers; }

protected:
    JPCReader();
    ~JPCReader() override;

private:
    QXStatusCode readCodestreamParameters(Jpeg2000ReaderSource* source, int32_t index,
                                          bool isPersistent, float rate);
    QXStatusCode initializeMetadata(const QXIMetadataDatabase& database);
    QXStatusCode computeColorSpace(uint32_t& colorSpace) const;
    QXStatusCode computeLevelRegions(int32_t& deepestCommon);
    QXStatusCode setMagnificationRange(int32_t deepestCommon);
    const vnu_rect& levelRegion(int32_t level) const;
    // Defined in JPCReader.cpp, its only user.
    template <class Fn>
    QXStatusCode guarded(Fn&& fn) const noexcept;

    Jpeg2000ReaderSource* m_source = nullptr;
    int32_t m_index = 0;
    vnu_codestream* m_codestream = nullptr;
    Jpeg2000CompressedSource* m_compressedSource = nullptr;
    Jpeg2000CompressedSourceControl* m_control = nullptr;
    Jpeg2000ReaderManager* m_manager = nullptr;
    bool m_isPersistent = true;
    int32_t m_decodeCount = 0;
    // Canvas origin of the image; SIZ keeps it below 2^32.
    uint32_t m_xOrigin = 0;
    uint32_t m_yOrigin = 0;
    int32_t m_maxLayers = 0;
    int32_t m_bitDepth = 0;
    int32_t m_numComponents = 0;
    // The image's region on the code-stream's grid with 0 to 32 levels
    // discarded: where a scene of that magnification lies and how large the
    // image is there. Sub-sampling and the canvas origin both shape it.
    std::vector<vnu_rect> m_levelRegions;
    std::vector<int32_t> m_precisions;
    std::vector<uint8_t> m_signed;
    // Between beginDecode and endDecode, and held past endDecode while a
    // read that continues it may come.
    std::unique_ptr<vnu_stripe_decompressor> m_decompressor;

    // The window of the latest decode on the code-stream's grid at its
    // level: a read of the same columns starting at nextRow continues it.
    // Once one read continues another, the decode is opened down to the
    // image's bottom and held between reads.
    struct DecodeWindow {
        int32_t level = -1;
        std::vector<int32_t> components;
        int64_t x0 = 0, x1 = 0, nextRow = 0, bottom = 0;
        int64_t imageX = 0, imageY = 0, imageWidth = 0, imageHeight = 0;
    };
    DecodeWindow m_window;
    bool m_windowValid = false;  // the latest decode ended cleanly at nextRow
    bool m_held = false;
    bool m_stripFailed = false;
    void dropHeldDecode() noexcept override;
};
