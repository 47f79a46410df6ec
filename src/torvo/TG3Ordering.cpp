// TG3Ordering.cpp - the pipe order and its inverse. indexOf follows the
// stored format's definition; the inverse lists the contiguous runs of
// positions (one subband row group per level row step) once, so that a
// position is found by a cursor step or a binary search.
#include "torvo/TG3Ordering.h"

#include <algorithm>
#include <new>

Ordering::~Ordering() = default;

namespace {

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::unique_ptr<OrderingPipe> OrderingPipe::create(uint16_t subblockSize, uint8_t levels,
                                                   uint32_t height, uint32_t width) {
    if (subblockSize == 0 || levels > 62 || height == 0 || width == 0) return nullptr;
    std::unique_ptr<OrderingPipe> ordering(
        new (std::nothrow) OrderingPipe(subblockSize, levels, height, width));
    if (!ordering) return nullptr;
    try {
        if (!ordering->build()) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return ordering;
}

bool OrderingPipe::build() {
    const uint64_t S = m_subblockSize;
    const uint32_t L = m_levels;
    m_bands.assign(4 * L + 1, Band{});
    uint64_t w = m_width;
    uint64_t h = m_height;
    for (uint32_t m = L; m >= 1; --m) {
        const uint64_t hw = (w + 1) / 2, lw = w / 2, hh = (h + 1) / 2, lh = h / 2;
        m_bands[slot(m, 1)] = {hw, hh};
        m_bands[slot(m, 2)] = {lw, hh};
        m_bands[slot(m, 3)] = {hw, lh};
        m_bands[slot(m, 4)] = {lw, lh};
        w = hw;
        h = hh;
    }
    m_bands[0] = {w, h};
    for (Band& b : m_bands) {
        b.cols = ceilDiv(b.width, S);
        b.rows = ceilDiv(b.height, S);
        b.fullRows = b.height / S;
        m_full += b.fullRows * b.cols;
        m_total += b.rows * b.cols;
    }
    m_rowSize.assign(L + 1, 0);
    for (uint32_t m = 1; m <= L; ++m) {
        for (uint32_t t = 1; t <= 4; ++t) m_rowSize[m] += m_bands[slot(m, t)].cols;
        if (m == 1) m_rowSize[m] += m_bands[0].cols;
    }
    m_partialBefore.assign(m_bands.size() + 1, 0);
    for (size_t k = 0; k < m_bands.size(); ++k) {
        const Band& b = m_bands[k];
        m_partialBefore[k + 1] = m_partialBefore[k] + (b.height % S != 0 ? b.cols : 0);
    }
    return buildSegments();
}

uint64_t OrderingPipe::indexOf(uint32_t k, uint32_t r, uint32_t c) const {
    const uint64_t S = m_subblockSize;
    const uint32_t L = m_levels;
    if (L == 0) return uint64_t{r} * m_bands[0].cols + c;
    if (r >= m_bands[k].fullRows) return m_full + m_partialBefore[k] + c;
    const uint32_t m = k == 0 ? 1 : (k + 3) / 4;
    const uint32_t t = k == 0 ? 0 : k - 4 * (m - 1);
    uint64_t pos = m_rowSize[m] * r + c;
    if (m == 1 && t >= 1) pos += m_bands[0].cols;
    if (t >= 2) pos += m_bands[slot(m, 1)].cols;
    if (t >= 3) pos += m_bands[slot(m, 2)].cols;
    if (t == 4) pos += m_bands[slot(m, 3)].cols;
    uint64_t n0 = S * (r + 1) - 1;
    if (t >= 3 && S * (r + 1) < m_bands[slot(m, t - 2)].height) n0 = S * (r + 1);
    uint64_t n = n0;
    for (uint32_t mf = m + 1; mf <= L; ++mf) {
        const Band& s1 = m_bands[slot(mf, 1)];
        const Band& s3 = m_bands[slot(mf, 3)];
        n = std::min(2 * n + 3, s1.height);
        pos += m_rowSize[mf] * (n / S);
        if (n % S == 0 && (n < s1.height || s3.height < s1.height))
            pos -= s3.cols + m_bands[slot(mf, 4)].cols;
    }
    n = n0;
    for (uint32_t mc = m - 1; mc >= 1 && n >= 3; --mc) {
        n = (n - 3) / 2;
        pos += m_rowSize[mc] * ((n + 1) / S);
        if ((n + 1) % S == 0) pos -= m_bands[slot(mc, 3)].cols + m_bands[slot(mc, 4)].cols;
    }
    return pos;
}

bool OrderingPipe::buildSegments() {
    const uint32_t L = m_levels;
    m_segments.clear();
    if (L == 0) return true;
    auto addGroup = [this](uint32_t row, std::initializer_list<uint32_t> members) {
        Segment s;
        bool any = false;
        for (uint32_t k : members) {
            const Band& b = m_bands[k];
            if (b.cols == 0 || row >= b.fullRows) continue;
            if (!any) {
                s.start = indexOf(k, row, 0);
                s.first = static_cast<uint8_t>(k);
                any = true;
            }
            s.last = static_cast<uint8_t>(k);
            s.size += b.cols;
        }
        s.row = row;
        if (any) m_segments.push_back(s);
    };
    for (uint32_t m = 1; m <= L; ++m) {
        const uint64_t rowsA = m_bands[slot(m, 1)].fullRows;
        const uint64_t rowsB = m_bands[slot(m, 3)].fullRows;
        for (uint64_t r = 0; r < std::max(rowsA, rowsB); ++r) {
            const auto row = static_cast<uint32_t>(r);
            if (m == 1)
                addGroup(row, {0, slot(m, 1), slot(m, 2)});
            else
                addGroup(row, {slot(m, 1), slot(m, 2)});
            addGroup(row, {slot(m, 3), slot(m, 4)});
        }
    }
    std::sort(m_segments.begin(), m_segments.end(),
              [](const Segment& a, const Segment& b) { return a.start < b.start; });
    // The runs must tile the full-row part exactly, or the inverse is void.
    uint64_t expected = 0;
    for (const Segment& s : m_segments) {
        if (s.start != expected) return false;
        expected += s.size;
    }
    return expected == m_full;
}

bool OrderingPipe::subblockAt(uint64_t n, uint32_t& subband, uint32_t& row, uint32_t& column) {
    if (n >= m_total) return false;
    if (n >= m_full) {
        locatePartial(n, subband, row, column);
        return true;
    }
    if (m_levels == 0) {
        subband = 0;
        row = static_cast<uint32_t>(n / m_bands[0].cols);
        column = static_cast<uint32_t>(n % m_bands[0].cols);
        return true;
    }
    return locateFull(n, subband, row, column);
}

bool OrderingPipe::locateFull(uint64_t n, uint32_t& subband, uint32_t& row, uint32_t& column) {
    auto holds = [&](size_t i) {
        return i < m_segments.size() && n >= m_segments[i].start &&
               n - m_segments[i].start < m_segments[i].size;
    };
    if (!holds(m_cursor)) {
        if (holds(m_cursor + 1)) {
            ++m_cursor;
        } else {
            auto it = std::upper_bound(m_segments.begin(), m_segments.end(), n,
                                       [](uint64_t v, const Segment& s) { return v < s.start; });
            if (it == m_segments.begin()) return false;
            m_cursor = static_cast<size_t>(it - m_segments.begin()) - 1;
            if (!holds(m_cursor)) return false;
        }
    }
    const Segment& s = m_segments[m_cursor];
    uint64_t offset = n - s.start;
    for (uint32_t k = s.first; k <= s.last; ++k) {
        const Band& b = m_bands[k];
        if (b.cols == 0 || s.row >= b.fullRows) continue;
        if (offset < b.cols) {
            subband = k;
            row = s.row;
            column = static_cast<uint32_t>(offset);
            return true;
        }
        offset -= b.cols;
    }
    return false;
}

void OrderingPipe::locatePartial(uint64_t n, uint32_t& subband, uint32_t& row, uint32_t& column) {
    const uint64_t p = n - m_full;
    size_t k = m_partialCursor < m_bands.size() ? m_partialCursor : 0;
    if (p < m_partialBefore[k]) k = 0;
    while (p >= m_partialBefore[k + 1]) ++k;
    m_partialCursor = k;
    subband = static_cast<uint32_t>(k);
    row = static_cast<uint32_t>(m_bands[k].fullRows);
    column = static_cast<uint32_t>(p - m_partialBefore[k]);
}
