// TG3Subblock.cpp - a subblock's geometry, coded region and plane records.
#include "torvo/TG3Subblock.h"

#include <algorithm>
#include <new>

#include "torvo/TG3ImageInfo.h"

void TG3Subblock::init() noexcept {
    releasePlanes();
    subband = 0;
    index = 0;
    width = 0;
    height = 0;
    firstColumn = 0;
    lastColumn = -1;
    firstRow = 0;
    lastRow = -1;
}

void TG3Subblock::releasePlanes() noexcept {
    m_planes.reset();
    m_bandCount = 0;
}

void tg3CodedRange(int64_t lo, int64_t hi, int64_t size, int32_t halvings, int32_t high,
                   int64_t& first, int64_t& last) {
    if (halvings == 0) {
        first = lo;
        last = hi;
        return;
    }
    if (halvings < 0) {
        // A subband finer than the crop level: code it whole; the caller
        // clips to the subblock.
        first = 0;
        last = INT64_MAX / 4;
        return;
    }
    const int32_t n = std::min(halvings, 62);
    first = std::max<int64_t>(0, (lo >> n) - high);
    if (hi == 0) {
        last = 0;
        return;
    }
    const int64_t edge = (size - 1 - high * (int64_t{1} << (n - 1))) >> n;
    last = std::min(((hi - 1) >> n) + 1, edge);
}

QXStatusCode TG3Subblock::setGeometry(const TG3ImageInfo& info, uint32_t k, uint32_t idx,
                                      uint16_t n) {
    if (k >= info.subbands.size()) return qxs::kTorvoBadArgument;
    const TG3SubbandGeometry& g = info.subbands[k];
    if (idx >= uint64_t{g.subblockRows} * g.subblockColumns) return qxs::kTorvoBadArgument;
    if (n != m_bandCount || !m_planes) {
        releasePlanes();
        if (n > 0) {
            m_planes.reset(new (std::nothrow) TG3PlaneRecord[uint32_t{n} * 32]);
            if (!m_planes) return qxs::kTorvoOutOfMemory;
        }
        m_bandCount = n;
    }
    subband = static_cast<uint8_t>(k);
    index = idx;
    uint32_t row = 0, column = 0, w = 0, h = 0;
    info.getSubblockGeometry(k, idx, row, column, w, h);
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);

    const int32_t level = k == 0 ? 1 : static_cast<int32_t>((k + 3) / 4);
    const int32_t slot = k == 0 ? 0 : static_cast<int32_t>(k) - 4 * (level - 1);
    const int32_t l = info.cropLevels;
    const int32_t halvings = info.levels + 1 - level - l;
    const uint32_t shift = std::min<uint32_t>(info.cropLevels, 40);
    const int64_t wl = (int64_t{info.width} + (int64_t{1} << shift) - 1) >> shift;
    const int64_t hl = (int64_t{info.height} + (int64_t{1} << shift) - 1) >> shift;
    const int32_t hx = (slot == 2 || slot == 4) ? 1 : 0;
    const int32_t hy = (slot == 3 || slot == 4) ? 1 : 0;
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    tg3CodedRange(info.cropX0, info.cropX1, wl, halvings, hx, x0, x1);
    tg3CodedRange(info.cropY0, info.cropY1, hl, halvings, hy, y0, y1);
    auto toSubblock = [](int64_t first, int64_t last, int64_t origin, int64_t size, int32_t& f,
                         int32_t& t) {
        first = std::max<int64_t>(first - origin, 0);
        last = std::min<int64_t>(last - origin, size - 1);
        if (last < first) {
            f = 1;
            t = 0;
        } else {
            f = static_cast<int32_t>(first);
            t = static_cast<int32_t>(last);
        }
    };
    const int64_t s = info.subblockSize;
    toSubblock(x0, x1, int64_t{column} * s, w, firstColumn, lastColumn);
    toSubblock(y0, y1, int64_t{row} * s, h, firstRow, lastRow);
    return qxs::kSuccess;
}

void TG3Subblock::describe(std::vector<TG3StoredPlane>& planes, TG3SubblockCoding& coding) const {
    const uint32_t count = planeCount();
    planes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const TG3PlaneRecord& r = m_planes[i];
        TG3StoredPlane& p = planes[i];
        p.data = r.data;
        p.length = r.length;
        p.kind = !r.present() ? TG3PlaneKind::Absent
                 : (r.flags & TG3PlaneRecord::kRaw) ? TG3PlaneKind::Raw
                                                    : TG3PlaneKind::Coded;
    }
    coding.subband = subband;
    coding.bandCount = m_bandCount;
    coding.width = width;
    coding.height = height;
    coding.firstColumn = firstColumn;
    coding.lastColumn = lastColumn;
    coding.firstRow = firstRow;
    coding.lastRow = lastRow;
    coding.planes = planes.data();
}
