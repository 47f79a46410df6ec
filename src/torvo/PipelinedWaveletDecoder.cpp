// PipelinedWaveletDecoder.cpp - streamed 5/3 synthesis: per level a vertical
// lifting step on interleaved rows (low-pass rows hold LL' and HL, high-pass
// rows LH and HH), then a horizontal step on each output row, with the edges
// mirrored about the edge sample. Arithmetic wraps in 32 bits like the
// format's registers, so corrupt coefficients give wrong samples, never
// undefined behaviour.
#include "torvo/PipelinedWaveletDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/QXISceneBuffer.h"
#include "torvo/DecodeBase.h"
#include "torvo/TG3ImageInfo.h"

namespace {

inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// x - R4(l + r) and x + R2(l + r).
inline int32_t liftEven(int32_t x, int32_t l, int32_t r) {
    return wrapSub(x, tg3RoundQuarter(wrapAdd(l, r)));
}
inline int32_t liftOdd(int32_t x, int32_t l, int32_t r) {
    return wrapAdd(x, tg3RoundHalf(wrapAdd(l, r)));
}

// The span of columns a level computes for wanted output columns [a, b]:
// starting on an even column, with the neighbours every wanted sample needs.
void levelSpan(int32_t a, int32_t b, int32_t width, int32_t& lo, int32_t& hi) {
    lo = a - 2 < 0 ? 0 : ((a - 2) & ~1);
    hi = std::min(width - 1, b + 2);
}

uint32_t ceilHalf(uint32_t v) { return v / 2 + (v & 1); }

}  // namespace

// ---------------------------------------------------------------------------
// PipeSeg

PipeSeg::PipeSeg(uint32_t m, uint32_t width, uint32_t height, int32_t a, int32_t b, uint16_t bands,
                 PipeSeg* coarser)
    : m_m(m),
      m_w(static_cast<int32_t>(width)),
      m_h(static_cast<int32_t>(height)),
      m_bands(bands),
      m_coarser(coarser) {
    levelSpan(a, b, m_w, m_lo, m_hi);
    m_n = m_hi - m_lo + 1;
    m_lowCount = m_hi / 2 - m_lo / 2 + 1;
    m_highCount = m_n / 2;
    m_lowRows = static_cast<int32_t>(ceilHalf(height));
    m_highRows = m_h / 2;
}

PipeSeg::~PipeSeg() = default;

bool PipeSeg::allocate() {
    try {
        const size_t n = static_cast<size_t>(m_n);
        m_block.reset(new int32_t[n * 6 * m_bands]);
        int32_t* p = m_block.get();
        for (auto* set : {&m_even[0], &m_even[1], &m_high[0], &m_high[1], &m_high[2], &m_out}) {
            set->resize(m_bands);
            for (uint16_t j = 0; j < m_bands; ++j, p += n) (*set)[j] = p;
        }
        for (auto* set : {&m_fetch[0], &m_fetch[1], &m_above, &m_below, &m_rowA, &m_rowB, &m_rowC})
            set->resize(m_bands);
        m_zero.assign(n, 0);
        return true;
    } catch (...) {
        return false;
    }
}

// Low-pass input row r (LL' at even columns, HL at odd ones) into the even
// slot of r.
QXStatusCode PipeSeg::loadLow(int32_t r, DecodeBase& base) {
    int32_t** low = m_fetch[0].data();
    int32_t** other = m_fetch[1].data();
    const uint32_t first = static_cast<uint32_t>(m_lo / 2);
    const uint32_t lastLow = first + static_cast<uint32_t>(m_lowCount) - 1;
    std::vector<int32_t*>& slot = m_even[r & 1];
    QXStatusCode status;
    if (m_coarser) {
        status = m_coarser->produce(r, base);
        if (status != qxs::kSuccess) return status;
        const int32_t offset = static_cast<int32_t>(first) - m_coarser->spanFirst();
        for (uint16_t j = 0; j < m_bands; ++j)
            low[j] = const_cast<int32_t*>(m_coarser->row(j)) + offset;
        // The residual of this level is added to the coarser output.
        for (uint16_t j = 0; j < m_bands; ++j) other[j] = m_zero.data();
        status = base.getSubbandRows(other, 4 * m_m - 3, static_cast<uint32_t>(r), first, lastLow);
    } else {
        status = base.getSubbandRows(low, 0, static_cast<uint32_t>(r), first, lastLow);
        if (status != qxs::kSuccess) return status;
        for (uint16_t j = 0; j < m_bands; ++j) other[j] = m_zero.data();
        status = base.getSubbandRows(other, 1, static_cast<uint32_t>(r), first, lastLow);
    }
    if (status != qxs::kSuccess) return status;
    for (uint16_t j = 0; j < m_bands; ++j) {
        int32_t* x = slot[j];
        const int32_t* l = low[j];
        const int32_t* res = other[j];
        for (int32_t i = 0; i < m_lowCount; ++i) x[2 * i] = wrapAdd(l[i], res[i]);
    }
    if (m_highCount > 0) {
        for (uint16_t j = 0; j < m_bands; ++j) other[j] = m_zero.data();
        status = base.getSubbandRows(other, 4 * m_m - 2, static_cast<uint32_t>(r), first,
                                     first + static_cast<uint32_t>(m_highCount) - 1);
        if (status != qxs::kSuccess) return status;
        for (uint16_t j = 0; j < m_bands; ++j) {
            int32_t* x = slot[j];
            const int32_t* hl = other[j];
            for (int32_t i = 0; i < m_highCount; ++i) x[2 * i + 1] = hl[i];
        }
    }
    return qxs::kSuccess;
}

// High-pass input row r (LH at even columns, HH at odd ones), mirrored at
// the top and bottom; rows[j] receives band j's row.
QXStatusCode PipeSeg::high(int32_t r, DecodeBase& base, int32_t** rows) {
    if (r < 0) r = 0;
    if (r >= m_highRows) r = m_highRows - 1;
    std::vector<int32_t*>& slot = m_high[r % 3];
    if (m_highTag[r % 3] != r) {
        m_highTag[r % 3] = -1;
        const uint32_t first = static_cast<uint32_t>(m_lo / 2);
        int32_t** fetched = m_fetch[1].data();
        for (uint16_t j = 0; j < m_bands; ++j) fetched[j] = m_zero.data();
        QXStatusCode status = base.getSubbandRows(fetched, 4 * m_m - 1, static_cast<uint32_t>(r),
                                                  first, first + m_lowCount - 1);
        if (status != qxs::kSuccess) return status;
        for (uint16_t j = 0; j < m_bands; ++j) {
            int32_t* x = slot[j];
            const int32_t* lh = fetched[j];
            for (int32_t i = 0; i < m_lowCount; ++i) x[2 * i] = lh[i];
        }
        if (m_highCount > 0) {
            for (uint16_t j = 0; j < m_bands; ++j) fetched[j] = m_zero.data();
            status = base.getSubbandRows(fetched, 4 * m_m, static_cast<uint32_t>(r), first,
                                         first + m_highCount - 1);
            if (status != qxs::kSuccess) return status;
            for (uint16_t j = 0; j < m_bands; ++j) {
                int32_t* x = slot[j];
                const int32_t* hh = fetched[j];
                for (int32_t i = 0; i < m_highCount; ++i) x[2 * i + 1] = hh[i];
            }
        }
        m_highTag[r % 3] = r;
    }
    for (uint16_t j = 0; j < m_bands; ++j) rows[j] = slot[j];
    return qxs::kSuccess;
}

int32_t PipeSeg::setLastRow(int32_t lastRow) {
    m_lastLow = std::min(m_lowRows - 1, (lastRow + 1) / 2);
    m_lastHigh = std::min(m_highRows - 1, (lastRow + 1) / 2);
    return m_lastLow;
}

// At the first row of each subblock row, the level's subbands are decoded
// together with those of the coarser levels that start a subblock row then:
// one pipeline run instead of several keeps the workers busy.
QXStatusCode PipeSeg::prefetch(int32_t r, DecodeBase& base) {
    DecodeBase::RowRequest requests[kMaxRequests];
    size_t n = 0;
    collect(r, base, requests, n);
    return n > 0 ? base.prefetch(requests, n) : qxs::kSuccess;
}

void PipeSeg::collect(int32_t r, DecodeBase& base, DecodeBase::RowRequest* requests, size_t& n) {
    const int32_t s = base.getSubblockSize();
    if (s <= 0 || r / s == m_prefetched) return;
    m_prefetched = r / s;
    // The coarser level's rows come first (its output row r is this level's
    // low-pass row r).
    if (m_coarser && r >= 0 && r < m_coarser->m_h) m_coarser->collect(r / 2, base, requests, n);
    if (n + 5 > kMaxRequests) return;
    const uint32_t first = static_cast<uint32_t>(m_lo / 2);
    const uint32_t lastLow = first + static_cast<uint32_t>(m_lowCount) - 1;
    const uint32_t lastHigh = first + static_cast<uint32_t>(m_highCount) - 1;
    const uint32_t y = static_cast<uint32_t>(r);
    const uint32_t yh = static_cast<uint32_t>(std::min(r, m_highRows - 1));
    const auto lowEnd = static_cast<uint32_t>(m_lastLow);
    const auto highEnd = static_cast<uint32_t>(m_lastHigh);
    if (!m_coarser) requests[n++] = {0, y, first, lastLow, lowEnd};
    requests[n++] = {m_coarser ? 4 * m_m - 3 : 1, y, first, lastLow, lowEnd};
    if (m_highCount > 0) requests[n++] = {4 * m_m - 2, y, first, lastHigh, lowEnd};
    requests[n++] = {4 * m_m - 1, yh, first, lastLow, highEnd};
    if (m_highCount > 0) requests[n++] = {4 * m_m, yh, first, lastHigh, highEnd};
}

// Even output row 2r after the vertical step, before the horizontal one.
QXStatusCode PipeSeg::even(int32_t r, DecodeBase& base, int32_t** rows) {
    std::vector<int32_t*>& slot = m_even[r & 1];
    if (m_evenTag[r & 1] != r) {
        m_evenTag[r & 1] = -1;
        QXStatusCode status = prefetch(r, base);
        if (status == qxs::kSuccess) status = loadLow(r, base);
        if (status != qxs::kSuccess) return status;
        int32_t** above = m_above.data();
        int32_t** below = m_below.data();
        status = high(r - 1, base, above);
        if (status == qxs::kSuccess) status = high(r, base, below);
        if (status != qxs::kSuccess) return status;
        for (uint16_t j = 0; j < m_bands; ++j) {
            int32_t* x = slot[j];
            const int32_t* hp = above[j];
            const int32_t* hc = below[j];
            for (int32_t i = 0; i < m_n; ++i) x[i] = liftEven(x[i], hp[i], hc[i]);
        }
        m_evenTag[r & 1] = r;
    }
    for (uint16_t j = 0; j < m_bands; ++j) rows[j] = slot[j];
    return qxs::kSuccess;
}

void PipeSeg::horizontal(int32_t* x) const {
    const int32_t n = m_n;
    const bool leftEdge = m_lo == 0;
    const bool rightEdge = m_hi == m_w - 1;
    // Even columns; the span's first and last even columns inside the image
    // lack a neighbour and are not needed.
    if (leftEdge) x[0] = liftEven(x[0], x[1], x[1]);
    int32_t i = 2;
    for (; i + 1 < n; i += 2) x[i] = liftEven(x[i], x[i - 1], x[i + 1]);
    if (i == n - 1 && rightEdge) x[i] = liftEven(x[i], x[i - 1], x[i - 1]);
    // Odd columns.
    for (i = 1; i + 1 < n; i += 2) x[i] = liftOdd(x[i], x[i - 1], x[i + 1]);
    if (i == n - 1 && rightEdge) x[i] = liftOdd(x[i], x[i - 1], x[i - 1]);
}

QXStatusCode PipeSeg::produce(int32_t y, DecodeBase& base) {
    if (y < 0 || y >= m_h) return qxs::kTorvoBadArgument;
    int32_t** e0 = m_rowA.data();
    const int32_t r = y / 2;
    QXStatusCode status = even(r, base, e0);
    if (status != qxs::kSuccess) return status;
    if ((y & 1) == 0) {
        for (uint16_t j = 0; j < m_bands; ++j) {
            std::memcpy(m_out[j], e0[j], sizeof(int32_t) * static_cast<size_t>(m_n));
            horizontal(m_out[j]);
        }
        return qxs::kSuccess;
    }
    int32_t** e1 = m_rowB.data();
    int32_t** h = m_rowC.data();
    if (2 * r + 2 < m_h) {
        status = even(r + 1, base, e1);
        if (status != qxs::kSuccess) return status;
    } else {
        e1 = e0;  // the bottom edge mirrors row 2r
    }
    status = high(r, base, h);
    if (status != qxs::kSuccess) return status;
    for (uint16_t j = 0; j < m_bands; ++j) {
        int32_t* out = m_out[j];
        const int32_t* a = e0[j];
        const int32_t* b = e1[j];
        const int32_t* hv = h[j];
        for (int32_t i = 0; i < m_n; ++i) out[i] = liftOdd(hv[i], a[i], b[i]);
        horizontal(out);
    }
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// Pipe

Pipe::~Pipe() = default;

std::unique_ptr<Pipe> Pipe::create(uint32_t levels, uint32_t heightC, uint32_t widthC,
                                   uint16_t bands, const QXIPixelRect& region, int32_t levelC,
                                   uint32_t pyramidLevels) {
    if (bands == 0 || heightC <= 2 || widthC <= 2) return nullptr;
    if (widthC > 0x7FFFFFFFu || heightC > 0x7FFFFFFFu) return nullptr;
    if (region.firstColumn < 0 || region.firstRow < 0 || region.firstColumn > region.lastColumn ||
        region.firstRow > region.lastRow || region.lastColumn >= static_cast<int32_t>(widthC) ||
        region.lastRow >= static_cast<int32_t>(heightC))
        return nullptr;
    if (levels > 0) {
        // The coarsest synthesised level must be at least two samples in
        // both directions.
        if (levels - 1 >= 32) return nullptr;
        const uint64_t coarsest = uint64_t{1} << (levels - 1);
        if (widthC <= coarsest || heightC <= coarsest) return nullptr;
    }
    try {
        auto pipe = std::make_unique<Pipe>();
        pipe->m_region = region;
        pipe->m_bands = bands;
        pipe->m_nextRow = region.firstRow;
        // Subband 4(L - c) + 1: the residual of the level the decode stops
        // at; beyond the image for full resolution and zoom.
        const int64_t residual = 4 * (int64_t{pyramidLevels} - levelC) + 1;
        pipe->m_residual = residual > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(residual);
        pipe->m_fetch.resize(bands);
        pipe->m_fetch2.resize(bands);
        pipe->m_zero.assign(static_cast<size_t>(region.lastColumn - region.firstColumn + 1), 0);

        // Spans from the finest level down, then the levels from the
        // coarsest up so that each can hold its coarser neighbour.
        struct Geometry {
            uint32_t width, height;
            int32_t a, b;
        };
        std::vector<Geometry> geometry(levels);
        uint32_t w = widthC, h = heightC;
        int32_t a = region.firstColumn, b = region.lastColumn;
        for (uint32_t j = 0; j < levels; ++j) {
            geometry[j] = {w, h, a, b};
            int32_t lo = 0, hi = 0;
            levelSpan(a, b, static_cast<int32_t>(w), lo, hi);
            a = lo / 2;
            b = hi / 2;
            w = ceilHalf(w);
            h = ceilHalf(h);
        }
        pipe->m_segs.resize(levels);
        PipeSeg* coarser = nullptr;
        for (uint32_t j = levels; j-- > 0;) {
            const int64_t m = int64_t{pyramidLevels} - levelC - j;
            const uint32_t level = m > 0x3FFF ? 0x3FFF : static_cast<uint32_t>(m);
            auto seg = std::make_unique<PipeSeg>(level, geometry[j].width, geometry[j].height,
                                                 geometry[j].a, geometry[j].b, bands, coarser);
            if (!seg->allocate()) return nullptr;
            coarser = seg.get();
            pipe->m_segs[j] = std::move(seg);
        }
        int32_t lastRow = region.lastRow;
        for (auto& seg : pipe->m_segs) lastRow = seg->setLastRow(lastRow);
        return pipe;
    } catch (...) {
        return nullptr;
    }
}

QXStatusCode Pipe::pump(int32_t y, int32_t* const* out, DecodeBase& base) {
    if (y < m_nextRow || y > m_region.lastRow) return qxs::kTorvoBadArgument;
    const uint32_t x0 = static_cast<uint32_t>(m_region.firstColumn);
    const uint32_t x1 = static_cast<uint32_t>(m_region.lastColumn);
    const size_t width = x1 - x0 + 1;
    QXStatusCode status;
    if (!m_segs.empty()) {
        PipeSeg& finest = *m_segs.front();
        status = finest.produce(y, base);
        if (status != qxs::kSuccess) return status;
        const int32_t offset = m_region.firstColumn - finest.spanFirst();
        for (uint16_t j = 0; j < m_bands; ++j)
            std::memcpy(out[j], finest.row(j) + offset, sizeof(int32_t) * width);
    } else {
        status = base.getSubbandRows(m_fetch.data(), 0, static_cast<uint32_t>(y), x0, x1);
        if (status != qxs::kSuccess) return status;
        for (uint16_t j = 0; j < m_bands; ++j)
            std::memcpy(out[j], m_fetch[j], sizeof(int32_t) * width);
    }
    for (uint16_t j = 0; j < m_bands; ++j) m_fetch2[j] = m_zero.data();
    status = base.getSubbandRows(m_fetch2.data(), m_residual, static_cast<uint32_t>(y), x0, x1);
    if (status != qxs::kSuccess) return status;
    for (uint16_t j = 0; j < m_bands; ++j) {
        if (m_fetch2[j] == m_zero.data()) continue;
        int32_t* o = out[j];
        const int32_t* r = m_fetch2[j];
        for (size_t i = 0; i < width; ++i) o[i] = wrapAdd(o[i], r[i]);
    }
    m_nextRow = y + 1;
    return qxs::kSuccess;
}

// ---------------------------------------------------------------------------
// PipelinedWaveletDecoder

PipelinedWaveletDecoder::PipelinedWaveletDecoder(const TG3ImageInfo& info, DecodeBase& base,
                                                 uint16_t bands, const QXIPixelRect& region,
                                                 std::unique_ptr<Pipe> pipe)
    : m_info(info), m_base(base), m_bands(bands), m_region(region), m_pipe(std::move(pipe)),
      m_nextRow(region.firstRow) {}

PipelinedWaveletDecoder::~PipelinedWaveletDecoder() = default;

std::unique_ptr<PipelinedWaveletDecoder> PipelinedWaveletDecoder::create(
    const TG3ImageInfo& info, const QXIPixelRect& region, uint32_t levels, uint32_t heightC,
    uint32_t widthC, uint16_t bands, int32_t levelC, DecodeBase& base) {
    std::unique_ptr<Pipe> pipe =
        Pipe::create(levels, heightC, widthC, bands, region, levelC, info.levels);
    if (!pipe) return nullptr;
    try {
        return std::make_unique<PipelinedWaveletDecoder>(info, base, bands, region,
                                                         std::move(pipe));
    } catch (...) {
        return nullptr;
    }
}

QXStatusCode PipelinedWaveletDecoder::initialize(int32_t stripHeight, int32_t minimum,
                                                 int32_t maximum) {
    try {
        const uint32_t pairs = m_info.hasScaleOffset()
                                   ? static_cast<uint32_t>(std::min(m_info.scale.size(),
                                                                    m_info.offset.size()))
                                   : 0;
        m_converter = std::make_unique<TG3OutputConverter>(
            minimum, maximum, pairs ? m_info.scale.data() : nullptr,
            pairs ? m_info.offset.data() : nullptr, pairs);
        // A few rows at a time keep the conversion's loops long.
        m_rowsPerBlock = static_cast<uint32_t>(std::clamp(stripHeight, 1, 8));
        const size_t width = static_cast<size_t>(m_region.lastColumn - m_region.firstColumn + 1);
        m_rows.reset(new int32_t[width * m_rowsPerBlock * m_bands]);
        m_rowPointers.resize(m_bands);
        if (m_bandMap.empty()) {
            m_bandMap.resize(m_bands);
            for (uint16_t j = 0; j < m_bands; ++j) m_bandMap[j] = j;
        }
        m_sources.resize(m_bandMap.size());
    } catch (...) {
        return qxs::kTorvoOutOfMemory;
    }
    return qxs::kSuccess;
}

QXStatusCode PipelinedWaveletDecoder::convertRows(QXISceneBuffer& buffer, uint32_t n, uint32_t dst,
                                                  uint32_t src) {
    const size_t width = static_cast<size_t>(m_region.lastColumn - m_region.firstColumn + 1);
    const size_t perBand = width * m_rowsPerBlock;
    if (buffer.getNumBands() != m_bandMap.size()) return qxs::kTorvoBadArgument;
    for (size_t i = 0; i < m_bandMap.size(); ++i)
        m_sources[i] = m_rows.get() + m_bandMap[i] * perBand + src * width;
    return m_converter->convertRows(buffer, n, dst, m_sources.data(), width,
                                    static_cast<uint32_t>(width));
}

QXStatusCode PipelinedWaveletDecoder::decodeStrip(const QXIPixelRect& rect,
                                                  QXISceneBuffer& buffer) {
    if (!m_pipe || !m_converter) return qxs::kTorvoBadContext;
    if (rect.firstColumn != m_region.firstColumn || rect.lastColumn != m_region.lastColumn ||
        rect.firstRow < m_nextRow || rect.lastRow > m_region.lastRow || rect.firstRow > rect.lastRow)
        return qxs::kTorvoBadArgument;
    if (buffer.getNumBands() != m_bandMap.size()) return qxs::kTorvoBadArgument;
    const size_t width = static_cast<size_t>(m_region.lastColumn - m_region.firstColumn + 1);
    const size_t perBand = width * m_rowsPerBlock;
    uint32_t dst = 0;
    uint32_t pending = 0;
    for (int32_t y = rect.firstRow; y <= rect.lastRow; ++y) {
        for (uint16_t j = 0; j < m_bands; ++j)
            m_rowPointers[j] = m_rows.get() + j * perBand + pending * width;
        QXStatusCode status = m_pipe->pump(y, m_rowPointers.data(), m_base);
        if (status != qxs::kSuccess) return status;
        if (++pending == m_rowsPerBlock || y == rect.lastRow) {
            status = convertRows(buffer, pending, dst, 0);
            if (status != qxs::kSuccess) return status;
            dst += pending;
            pending = 0;
        }
    }
    m_nextRow = rect.lastRow + 1;
    return qxs::kSuccess;
}

QXStatusCode PipelinedWaveletDecoder::setBandMap(const std::vector<uint16_t>& map) {
    for (uint16_t band : map)
        if (band >= m_bands) return qxs::kTorvoBadArgument;
    try {
        m_bandMap = map;
        m_sources.resize(m_bandMap.size());
    } catch (...) {
        return qxs::kTorvoOutOfMemory;
    }
    return qxs::kSuccess;
}

QXStatusCode PipelinedWaveletDecoder::finish() {
    m_pipe.reset();
    m_rows.reset();
    m_rowPointers.clear();
    return qxs::kSuccess;
}
