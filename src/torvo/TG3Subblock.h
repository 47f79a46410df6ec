// TG3Subblock.h - the work record of one subblock on its way through the
// decode pipeline: which subblock it is, its size, the coefficient region the
// file codes, and the plane records the plane store fills (32 per selected
// band, bit 31 first).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXStatusCode.h"
#include "torvo/TG3BitPlaneDecoder.h"

class TG3ImageInfo;

// One stored plane as read: its bytes (owned with kOwnsData), length, tag,
// 16-bit value and flags.
struct TG3PlaneRecord {
    static constexpr uint8_t kValueRead = 0x80;
    static constexpr uint8_t kPresent = 0x40;
    static constexpr uint8_t kOwnsData = 0x04;
    static constexpr uint8_t kRaw = 0x02;

    TG3PlaneRecord() = default;
    TG3PlaneRecord(const TG3PlaneRecord&) = delete;
    TG3PlaneRecord& operator=(const TG3PlaneRecord&) = delete;
    ~TG3PlaneRecord() { release(); }

    // Frees owned data; the record keeps its other fields.
    void release() noexcept {
        if (flags & kOwnsData) delete[] data;
        data = nullptr;
        flags = static_cast<uint8_t>(flags & ~kOwnsData);
    }
    // Releases and forgets the plane.
    void clear() noexcept {
        release();
        length = 0;
        tag = 0;
        value = 0;
        flags = 0;
    }
    bool present() const noexcept { return (flags & kPresent) != 0; }

    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t tag = 0;
    uint16_t value = 0;
    uint8_t flags = 0;
};

class TG3Subblock {
public:
    TG3Subblock() { init(); }
    TG3Subblock(const TG3Subblock&) = delete;
    TG3Subblock& operator=(const TG3Subblock&) = delete;
    ~TG3Subblock() = default;

    // Subband 0, index 0, no bands, empty size and region, no records.
    void init() noexcept;
    // Takes subblock `index` of `subband` with `bandCount` bands: plane
    // records (2012 when they cannot be made), size and coded region. 2009
    // for a subband or index the image does not have.
    QXStatusCode setGeometry(const TG3ImageInfo& info, uint32_t subband, uint32_t index,
                             uint16_t bandCount);
    // Frees the plane records.
    void releasePlanes() noexcept;

    // The entropy decoder's view; planes receives one entry per record.
    void describe(std::vector<TG3StoredPlane>& planes, TG3SubblockCoding& coding) const;

    TG3PlaneRecord* planes() noexcept { return m_planes.get(); }
    const TG3PlaneRecord* planes() const noexcept { return m_planes.get(); }
    uint32_t planeCount() const noexcept { return uint32_t{m_bandCount} * 32; }

    uint8_t subband = 0;
    uint32_t index = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    int32_t firstColumn = 0;
    int32_t lastColumn = -1;
    int32_t firstRow = 0;
    int32_t lastRow = -1;

    uint16_t bandCount() const noexcept { return m_bandCount; }

private:
    uint16_t m_bandCount = 0;
    std::unique_ptr<TG3PlaneRecord[]> m_planes;
};

// The coded range along one direction of a subband, in subband coordinates
// (see TG3Subblock::setGeometry): crop bounds lo..hi at the crop level, the
// crop level's size, the halvings n down to the subband and its high flag.
void tg3CodedRange(int64_t lo, int64_t hi, int64_t size, int32_t halvings, int32_t high,
                   int64_t& first, int64_t& last);
