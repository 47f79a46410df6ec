// TG3ImageInfo.h - what a generation-3/4 header packet says about one image
// (pyramid size, levels, bands, subblock size, sample type, colour, crop,
// per-band scale and offset, plane flags) together with the subband table
// every decoding stage indexes by; the sample-type and colour-code tables;
// and the rectangle arithmetic between pyramid levels.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/QXIColorSpace.h"
#include "framework/QXIDataType.h"
#include "framework/QXIScene.h"
#include "framework/QXStatusCode.h"

// Size of one subband, in coefficients and in subblocks.
struct TG3SubbandGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t subblockRows = 0;
    uint16_t subblockColumns = 0;
};

class TG3ImageInfo {
public:
    static constexpr uint8_t kMaxLevels = 62;
    static constexpr uint8_t kFixedByte = 32;

    TG3ImageInfo() { init(); }
    // Deep copy with a rebuilt subband table; throws QXUtilException(8).
    TG3ImageInfo(const TG3ImageInfo& other);
    TG3ImageInfo& operator=(const TG3ImageInfo& other);
    ~TG3ImageInfo() = default;

    // The values of a new record.
    void init();
    // 4L + 1 subbands from W, H, L and S; sets the whole-image crop when none
    // was set. 2027 for L > 62; 2020 when a subband has more than 65535
    // subblock rows or columns or the total does not fit 64 bits; 2012.
    QXStatusCode buildSubbandTable();

    uint32_t getSubblockIndex(uint32_t subband, uint32_t row, uint32_t column) const;
    void getSubblockPosition(uint32_t subband, uint32_t index, uint32_t& row,
                             uint32_t& column) const;
    void getSubblockGeometry(uint32_t subband, uint32_t index, uint32_t& row, uint32_t& column,
                             uint32_t& width, uint32_t& height) const;

    bool equals(const TG3ImageInfo& other) const;
    bool hasScaleOffset() const { return !scale.empty() && !offset.empty(); }

    // Rectangle at pyramid level n (see tg3RectToLevel); with storedCoordinates
    // the rectangle is relative to the crop origin and n counts from the
    // stored image. A negative n also clips to the pyramid there.
    QXStatusCode rectAtLevel(int32_t level, const QXIPixelRect& rect, bool storedCoordinates,
                             QXIPixelRect& out) const;
    // The crop rectangle or the whole pyramid at level n.
    QXStatusCode imageRectAtLevel(int32_t level, bool fromStoredImage, bool cropped,
                                  QXIPixelRect& out) const;

    uint32_t imageId;
    uint8_t levels;
    uint32_t width;
    uint32_t height;
    uint16_t subblockSize;
    uint16_t bands;
    uint8_t fixedByte;
    uint32_t dataType;
    std::vector<float> scale;   // one per band, or empty
    std::vector<float> offset;  // one per band, or empty
    int32_t rangeMin;
    int32_t rangeMax;
    uint32_t colorCode;
    uint32_t byte32;
    uint32_t colorTransform;
    uint32_t field34;
    uint32_t byte38;
    uint32_t byte39;
    uint8_t subbandCount;
    uint64_t totalSubblocks;
    std::vector<TG3SubbandGeometry> subbands;
    int32_t cropX0;
    int32_t cropY0;
    int32_t cropX1;
    int32_t cropY1;
    uint8_t cropLevels;
    bool cropped;
    bool planeTag;
    uint8_t planeTagWidth;
    bool planeValue;
    uint32_t subblockOrdering;
    uint32_t planeLayout;
};

// Sample-type codes: bit counts, signedness and framework types.
uint32_t tg3DataTypeBits(uint32_t code);
uint32_t tg3DataTypeFromBits(uint32_t bits);
bool tg3DataTypeIsSigned(uint32_t code);
QXIDataType tg3DataTypeToQXI(uint32_t code);
// Colour codes: the framework colour space, 0 when unsupported.
QXIColorSpace tg3ColorSpaceToQXI(uint32_t code);

// Level geometry between pyramid levels; 2020 (or 1) when a left shift
// would leave 32 bits.
QXStatusCode tg3ScaleSize(uint32_t width, uint32_t height, int32_t level, uint32_t& outWidth,
                          uint32_t& outHeight);
void tg3ScaleRect(const QXIPixelRect& rect, int32_t level, QXIPixelRect& out);
int32_t tg3ScaleRectInside(const QXIPixelRect& rect, int32_t level, const QXIPixelRect& bounds,
                           QXIPixelRect& out);
int32_t tg3RectToLevel(int32_t level, QXIPixelRect& out, const QXIPixelRect& rect);
