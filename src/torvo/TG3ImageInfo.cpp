// TG3ImageInfo.cpp - defaults, the subband table, subblock addressing,
// comparison, the code tables and the level rectangle arithmetic.
#include "torvo/TG3ImageInfo.h"

#include <algorithm>
#include <limits>
#include <new>

#include "framework/QXMagnification.h"

namespace {

uint32_t ceilHalf(uint32_t v) { return v / 2 + (v & 1); }

// ceil(value / size) when it fits 16 bits.
bool subblockCount(uint32_t value, uint16_t size, uint16_t& count) {
    const uint64_t n = (static_cast<uint64_t>(value) + size - 1) / size;
    if (n > 0xFFFF) return false;
    count = static_cast<uint16_t>(n);
    return true;
}

bool fitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// One axis of tg3RectToLevel / tg3ScaleRect: false on overflow.
bool scaleAxis(int32_t first, int32_t last, int32_t level, bool roundFirstDown, int32_t& outFirst,
               int32_t& outLast) {
    const int64_t extent = static_cast<int64_t>(last) - first + 1;
    if (!fitsInt32(extent)) return false;
    if (level < 0 && (shiftLeftOverflows(first, level) ||
                      shiftLeftOverflows(static_cast<int32_t>(extent), level)))
        return false;
    int32_t f;
    if (level >= 0)
        f = roundFirstDown ? shiftRoundDown(first, level) : (first >> std::min(level, 31));
    else
        f = shiftRoundDown(first, level);
    const int32_t size = shiftRoundUp(static_cast<int32_t>(extent), level);
    const int64_t l = static_cast<int64_t>(f) + size - 1;
    if (!fitsInt32(l)) return false;
    outFirst = f;
    outLast = static_cast<int32_t>(l);
    return true;
}

struct DataTypeRow {
    uint32_t code;
    uint32_t bits;
    bool isSigned;
    QXIDataType type;
};

constexpr DataTypeRow kDataTypes[] = {
    {5, 8, false, QXI_DATATYPE_UINT8},    {6, 7, true, QXI_DATATYPE_SINT8},
    {7, 16, false, QXI_DATATYPE_UINT16},  {8, 15, true, QXI_DATATYPE_SINT16},
    {9, 32, false, QXI_DATATYPE_UINT32},  {10, 31, true, QXI_DATATYPE_SINT32},
    {11, 64, false, QXI_DATATYPE_NONE},   {12, 63, true, QXI_DATATYPE_NONE},
    {13, 24, true, QXI_DATATYPE_FLOAT32}, {14, 48, true, QXI_DATATYPE_NONE},
};

const DataTypeRow* dataTypeRow(uint32_t code) {
    for (const DataTypeRow& row : kDataTypes)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

TG3ImageInfo::TG3ImageInfo(const TG3ImageInfo& other) { *this = other; }

TG3ImageInfo& TG3ImageInfo::operator=(const TG3ImageInfo& other) {
    if (this == &other) return *this;
    try {
        imageId = other.imageId;
        levels = other.levels;
        width = other.width;
        height = other.height;
        subblockSize = other.subblockSize;
        bands = other.bands;
        fixedByte = other.fixedByte;
        dataType = other.dataType;
        if (other.hasScaleOffset()) {
            scale = other.scale;
            offset = other.offset;
        } else {
            scale.clear();
            offset.clear();
        }
        rangeMin = other.rangeMin;
        rangeMax = other.rangeMax;
        colorCode = other.colorCode;
        byte32 = other.byte32;
        colorTransform = other.colorTransform;
        field34 = other.field34;
        byte38 = other.byte38;
        byte39 = other.byte39;
        cropX0 = other.cropX0;
        cropY0 = other.cropY0;
        cropX1 = other.cropX1;
        cropY1 = other.cropY1;
        cropLevels = other.cropLevels;
        cropped = other.cropped;
        planeTag = other.planeTag;
        planeTagWidth = other.planeTagWidth;
        planeValue = other.planeValue;
        subblockOrdering = other.subblockOrdering;
        planeLayout = other.planeLayout;
    } catch (const std::bad_alloc&) {
        throw QXUtilException(qxs::kOutOfMemory);
    }
    subbandCount = 0;
    totalSubblocks = 0;
    subbands.clear();
    // A record never read has no geometry worth a table.
    if (other.subbands.empty()) return *this;
    if (buildSubbandTable() != qxs::kSuccess) throw QXUtilException(qxs::kOutOfMemory);
    return *this;
}

void TG3ImageInfo::init() {
    imageId = 0xFFFFFFFFu;
    levels = 0;
    width = 0;
    height = 0;
    subblockSize = 0;
    bands = 0;
    fixedByte = kFixedByte;
    dataType = 0;
    scale.clear();
    offset.clear();
    rangeMin = 0;
    rangeMax = 0;
    colorCode = 0;
    byte32 = 0;
    colorTransform = 254;
    field34 = 254;
    byte38 = 5;
    byte39 = 0;
    subbandCount = 0;
    totalSubblocks = 0;
    subbands.clear();
    // The marker of a crop rectangle that was never set.
    cropX0 = 0;
    cropY0 = 1;
    cropX1 = -1;
    cropY1 = 0;
    cropLevels = 0;
    cropped = false;
    planeTag = false;
    planeTagWidth = 0;
    planeValue = false;
    subblockOrdering = 0;
    planeLayout = 5;
}

QXStatusCode TG3ImageInfo::buildSubbandTable() {
    if (levels > kMaxLevels) return qxs::kTorvoBadLevelCount;
    if (subblockSize == 0) return qxs::kTorvoCorruptFile;
    const uint32_t count = 4u * levels + 1;
    if (cropX0 == 0 && cropY0 == 1 && cropX1 == -1 && cropY1 == 0) {
        cropY0 = 0;
        cropX1 = static_cast<int32_t>(width - 1);
        cropY1 = static_cast<int32_t>(height - 1);
    }
    std::vector<TG3SubbandGeometry> table;
    try {
        table.resize(count);
    } catch (const std::bad_alloc&) {
        return qxs::kTorvoOutOfMemory;
    }
    uint32_t w = width;
    uint32_t h = height;
    for (uint32_t m = levels; m >= 1; --m) {
        const uint32_t k = 4 * m;
        table[k - 3].width = ceilHalf(w);
        table[k - 3].height = ceilHalf(h);
        table[k - 2].width = w / 2;
        table[k - 2].height = ceilHalf(h);
        table[k - 1].width = ceilHalf(w);
        table[k - 1].height = h / 2;
        table[k].width = w / 2;
        table[k].height = h / 2;
        w = ceilHalf(w);
        h = ceilHalf(h);
    }
    table[0].width = w;
    table[0].height = h;
    uint64_t total = 0;
    for (TG3SubbandGeometry& g : table) {
        if (!subblockCount(g.height, subblockSize, g.subblockRows) ||
            !subblockCount(g.width, subblockSize, g.subblockColumns))
            return qxs::kTorvoIntegerOverflow;
        const uint64_t n = static_cast<uint64_t>(g.subblockRows) * g.subblockColumns;
        if (total > std::numeric_limits<uint64_t>::max() - n) return qxs::kTorvoIntegerOverflow;
        total += n;
    }
    subbands = std::move(table);
    subbandCount = static_cast<uint8_t>(count);
    totalSubblocks = total;
    return qxs::kSuccess;
}

uint32_t TG3ImageInfo::getSubblockIndex(uint32_t subband, uint32_t row, uint32_t column) const {
    return column + row * subbands[subband].subblockColumns;
}

void TG3ImageInfo::getSubblockPosition(uint32_t subband, uint32_t index, uint32_t& row,
                                       uint32_t& column) const {
    const uint32_t columns = subbands[subband].subblockColumns;
    row = columns ? index / columns : 0;
    column = columns ? index % columns : 0;
}

void TG3ImageInfo::getSubblockGeometry(uint32_t subband, uint32_t index, uint32_t& row,
                                       uint32_t& column, uint32_t& w, uint32_t& h) const {
    getSubblockPosition(subband, index, row, column);
    const TG3SubbandGeometry& g = subbands[subband];
    w = column + 1 == g.subblockColumns ? g.width - column * subblockSize : subblockSize;
    h = row + 1 == g.subblockRows ? g.height - row * subblockSize : subblockSize;
}

bool TG3ImageInfo::equals(const TG3ImageInfo& o) const {
    return imageId == o.imageId && levels == o.levels && width == o.width && height == o.height &&
           subblockSize == o.subblockSize && bands == o.bands && fixedByte == o.fixedByte &&
           dataType == o.dataType && scale == o.scale && offset == o.offset &&
           rangeMin == o.rangeMin && rangeMax == o.rangeMax && colorCode == o.colorCode &&
           byte32 == o.byte32 && colorTransform == o.colorTransform && field34 == o.field34 &&
           byte38 == o.byte38 && byte39 == o.byte39 && cropX0 == o.cropX0 &&
           cropY0 == o.cropY0 && cropX1 == o.cropX1 && cropY1 == o.cropY1 &&
           cropLevels == o.cropLevels && cropped == o.cropped && planeTag == o.planeTag &&
           planeTagWidth == o.planeTagWidth && planeValue == o.planeValue &&
           subblockOrdering == o.subblockOrdering && planeLayout == o.planeLayout;
}

QXStatusCode TG3ImageInfo::rectAtLevel(int32_t level, const QXIPixelRect& rect,
                                       bool storedCoordinates, QXIPixelRect& out) const {
    QXIPixelRect moved = rect;
    int32_t n = level;
    if (storedCoordinates) {
        const int64_t c0 = static_cast<int64_t>(rect.firstColumn) + cropX0;
        const int64_t r0 = static_cast<int64_t>(rect.firstRow) + cropY0;
        const int64_t c1 = static_cast<int64_t>(rect.lastColumn) + cropX0;
        const int64_t r1 = static_cast<int64_t>(rect.lastRow) + cropY0;
        if (!fitsInt32(c0) || !fitsInt32(r0) || !fitsInt32(c1) || !fitsInt32(r1))
            return qxs::kTorvoIntegerOverflow;
        moved = {static_cast<int32_t>(c0), static_cast<int32_t>(r0), static_cast<int32_t>(c1),
                 static_cast<int32_t>(r1)};
        n += cropLevels;
    }
    if (tg3RectToLevel(n, out, moved) != 0) return qxs::kTorvoIntegerOverflow;
    if (level < 0) {
        uint32_t w = 0;
        uint32_t h = 0;
        const QXStatusCode status = tg3ScaleSize(width, height, n, w, h);
        if (status != qxs::kSuccess) return status;
        out.lastColumn = std::min<int64_t>(out.lastColumn, static_cast<int64_t>(w) - 1);
        out.lastRow = std::min<int64_t>(out.lastRow, static_cast<int64_t>(h) - 1);
    }
    return qxs::kSuccess;
}

QXStatusCode TG3ImageInfo::imageRectAtLevel(int32_t level, bool fromStoredImage, bool isCropped,
                                            QXIPixelRect& out) const {
    QXIPixelRect rect;
    if (isCropped)
        rect = {cropX0, cropY0, cropX1, cropY1};
    else
        rect = {0, 0, static_cast<int32_t>(width - 1), static_cast<int32_t>(height - 1)};
    const int32_t n = fromStoredImage ? level + cropLevels : level;
    return rectAtLevel(n, rect, false, out);
}

uint32_t tg3DataTypeBits(uint32_t code) {
    const DataTypeRow* row = dataTypeRow(code);
    return row ? row->bits : 0;
}

uint32_t tg3DataTypeFromBits(uint32_t bits) {
    const uint32_t low = bits & 0xFF;
    for (const DataTypeRow& row : kDataTypes)
        if (row.bits == low) return row.code;
    return 0;
}

bool tg3DataTypeIsSigned(uint32_t code) {
    const DataTypeRow* row = dataTypeRow(code);
    return row && row->isSigned;
}

QXIDataType tg3DataTypeToQXI(uint32_t code) {
    const DataTypeRow* row = dataTypeRow(code);
    return row ? row->type : QXI_DATATYPE_NONE;
}

QXIColorSpace tg3ColorSpaceToQXI(uint32_t code) {
    switch (code) {
    case 1: return 0x101;
    case 4: return 0x10303;
    case 5: return 0xFF01;
    case 8: return 0x303;
    case 9: return 0x403;
    case 10: return 0x301;
    case 11: return 0x402;
    case 12: return 0x401;
    case 65: return 0x10101;
    case 69: return 0x1FF01;
    case 72: return 0x10303;
    case 73: return 0x10403;
    case 74: return 0x10301;
    case 75: return 0x10402;
    case 76: return 0x10401;
    case 129: return 0x30101;
    case 133: return 0x3FF01;
    case 136: return 0x30303;
    case 137: return 0x30403;
    case 138: return 0x30301;
    case 139: return 0x30402;
    case 140: return 0x30401;
    default: return QXI_COLORSPACE_NONE;
    }
}

QXStatusCode tg3ScaleSize(uint32_t width, uint32_t height, int32_t level, uint32_t& outWidth,
                          uint32_t& outHeight) {
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return qxs::kTorvoIntegerOverflow;
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    if (shiftLeftOverflows(w, level) || shiftLeftOverflows(h, level))
        return qxs::kTorvoIntegerOverflow;
    outWidth = static_cast<uint32_t>(shiftRoundUp(w, level));
    outHeight = static_cast<uint32_t>(shiftRoundUp(h, level));
    return qxs::kSuccess;
}

void tg3ScaleRect(const QXIPixelRect& rect, int32_t level, QXIPixelRect& out) {
    if (level == 0) {
        out = rect;
        return;
    }
    QXIPixelRect result = rect;
    if (scaleAxis(rect.firstColumn, rect.lastColumn, level, false, result.firstColumn,
                  result.lastColumn) &&
        scaleAxis(rect.firstRow, rect.lastRow, level, false, result.firstRow, result.lastRow))
        out = result;
    else
        out = rect;
}

int32_t tg3ScaleRectInside(const QXIPixelRect& rect, int32_t level, const QXIPixelRect& bounds,
                           QXIPixelRect& out) {
    if (rect.firstColumn < bounds.firstColumn || rect.firstRow < bounds.firstRow ||
        rect.lastColumn > bounds.lastColumn || rect.lastRow > bounds.lastRow)
        return 1;
    tg3ScaleRect(rect, level, out);
    return 0;
}

int32_t tg3RectToLevel(int32_t level, QXIPixelRect& out, const QXIPixelRect& rect) {
    if (level == 0) {
        out = rect;
        return 0;
    }
    QXIPixelRect result = rect;
    if (!scaleAxis(rect.firstColumn, rect.lastColumn, level, true, result.firstColumn,
                   result.lastColumn) ||
        !scaleAxis(rect.firstRow, rect.lastRow, level, true, result.firstRow, result.lastRow))
        return 1;
    out = result;
    return 0;
}
