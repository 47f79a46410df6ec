// TG2DBInfo.h - the description of one generation-2 image: geometry, version,
// crop, dither choice and the tile grid of every subband, with the level
// arithmetic that maps scenes to coefficient regions. TG2FileDBInfo reads it
// from the image's stream and opens and closes that stream around accesses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIOStreamInf.h"
#include "framework/QXMutex.h"
#include "framework/QXStatusCode.h"
#include "torvo/TG2Rect.h"
#include "torvo/TG2SubbandInfo.h"

class QXIOStreamInf;

class TG2DBInfo {
public:
    TG2DBInfo() = default;
    TG2DBInfo(const TG2DBInfo&) = delete;
    TG2DBInfo& operator=(const TG2DBInfo&) = delete;
    virtual ~TG2DBInfo();

    virtual QXStatusCode lockIfShared();
    virtual QXStatusCode unlockIfShared();
    // 3021 / 3022 on failure.
    virtual QXStatusCode lock();
    virtual QXStatusCode unlock();
    // An independent description, or null.
    virtual std::unique_ptr<TG2DBInfo> clone() const { return nullptr; }
    virtual QXStatusCode beginAccess() { return qxs::kSuccess; }
    virtual QXStatusCode endAccess() { return qxs::kSuccess; }

    // Width and height of the image at a file level: ceil(dim / 2^level), or
    // dim << -level; 50115 when that leaves the int32 range.
    QXStatusCode getFileLevelDims(int32_t fileLevel, int32_t& width, int32_t& height) const;
    // The crop rectangle at a level counted from the crop level, clamped to
    // the image at that file level; 50115 when it leaves the int32 range.
    QXStatusCode getLevelRect(int32_t level, TG2Rect& rect) const;
    QXStatusCode getDimsAtLevel(int32_t level, uint32_t& width, uint32_t& height) const;
    // The scene moved into the file level's grid; 8117 when it is not inside
    // the level rectangle.
    QXStatusCode getDecodeRegion(const TG2Rect& scene, int32_t level, TG2Rect& region,
                                 int32_t& fileLevel) const;

    // Null for a subband without block or tiles.
    TG2SubbandInfo* getSubband(uint32_t index) const {
        return index < m_subbands.size() ? m_subbands[index].get() : nullptr;
    }

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t numLevels = 0;
    uint32_t numBands = 0;
    uint8_t version[3] = {};
    bool cropped = false;
    TG2Rect crop;  // empty until read
    uint32_t cropLevel = 0;
    bool dither = true;
    bool shared = false;

protected:
    std::vector<std::unique_ptr<TG2SubbandInfo>> m_subbands;

private:
    QXMutex m_mutex;
};

class TG2FileDBInfo : public TG2DBInfo {
public:
    // The stream stays the caller's.
    TG2FileDBInfo(QXIOStreamInf* stream, bool keepOpen, bool cache)
        : m_stream(stream), m_keepOpen(keepOpen), m_cache(cache) {}
    ~TG2FileDBInfo() override;

    // Opens the stream when closed (8103 on failure).
    QXStatusCode beginAccess() override;
    // Closes it unless kept open (8103 on failure).
    QXStatusCode endAccess() override;
    // Over a duplicate of the stream, which the clone owns.
    std::unique_ptr<TG2DBInfo> clone() const override;

    // Header, crop and every subband's tiles; the first failure is returned.
    // 8106 also for a crop outside the image and for subband offsets that do
    // not increase.
    QXStatusCode read();

    uint32_t getMetadataOffset() const { return m_metadataOffset; }
    int64_t getDataStart() const { return m_dataStart; }

private:
    QXStatusCode readBody();
    QXStatusCode readSubbands(const std::vector<uint32_t>& offsets);

    QXIOStreamInf* m_stream;
    std::unique_ptr<QXIOStreamInf> m_ownedStream;
    bool m_keepOpen;
    bool m_cache;
    uint32_t m_metadataOffset = 0;
    int64_t m_dataStart = -1;
    int64_t m_streamSize = 0;
};
