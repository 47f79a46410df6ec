// TG2Decoder.cpp - the strip pipeline of a generation-2 decode and the
// conversion of synthesised planes into output samples.
#include "torvo/TG2Decoder.h"

#include <algorithm>
#include <new>

#include "framework/QXIPixel.h"
#include "framework/QXISceneBuffer.h"
#include "torvo/TG2DBInfo.h"

namespace {

// YIQ to RGB.
constexpr float kRI = 0.94521606f, kRQ = 0.63271606f;
constexpr float kGI = -0.28935185f, kGQ = -0.6018519f;
constexpr float kBI = -1.099537f, kBQ = 1.712963f;

// Integer samples are rounded (+ 0.5, truncated) and clamped, NaN giving 0.
// Floats are stored as they are: the rounding step is for integers only.
template <class T>
struct Finish {
    float maximum;
    T operator()(float v) const {
        const float t = v + 0.5f;
        if (!(t > 0.0f)) return T(0);
        if (t >= maximum) return static_cast<T>(maximum);
        return static_cast<T>(t);
    }
};
template <>
struct Finish<float> {
    float maximum;
    float operator()(float v) const { return v; }
};

template <class T>
T* outRow(QXISceneBuffer& buffer, uint32_t row, uint16_t band) {
    return static_cast<T*>(buffer.getBandDataAt(0, row, band));
}

template <class T>
void convertGray(QXISceneBuffer& buffer, uint32_t columns, uint32_t rows, const float* const* planes,
                 size_t stride, Finish<T> finish) {
    for (uint32_t r = 0; r < rows; ++r) {
        const float* y = planes[0] + r * stride;
        T* out = outRow<T>(buffer, r, 0);
        for (uint32_t c = 0; c < columns; ++c) out[c] = finish(y[c]);
    }
}

template <class T>
void convertYiq(QXISceneBuffer& buffer, uint32_t columns, uint32_t rows, const float* const* planes,
                size_t stride, Finish<T> finish) {
    for (uint32_t r = 0; r < rows; ++r) {
        const float* y = planes[0] + r * stride;
        const float* i = planes[1] + r * stride;
        const float* q = planes[2] + r * stride;
        T* outR = outRow<T>(buffer, r, 0);
        T* outG = outRow<T>(buffer, r, 1);
        T* outB = outRow<T>(buffer, r, 2);
        for (uint32_t c = 0; c < columns; ++c) {
            const float red = y[c] + kRI * i[c] + kRQ * q[c];
            const float green = y[c] + kGI * i[c] + kGQ * q[c];
            const float blue = y[c] + kBI * i[c] + kBQ * q[c];
            outR[c] = finish(red);
            outG[c] = finish(green);
            outB[c] = finish(blue);
        }
    }
}

float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <class T>
void convertFourBand(QXISceneBuffer& buffer, uint32_t columns, uint32_t rows,
                     const float* const* planes, size_t stride, Finish<T> finish) {
    const float m = finish.maximum;
    for (uint32_t r = 0; r < rows; ++r) {
        const float* y = planes[0] + r * stride;
        const float* i = planes[1] + r * stride;
        const float* q = planes[2] + r * stride;
        const float* k4 = planes[3] + r * stride;
        T* out[4] = {outRow<T>(buffer, r, 0), outRow<T>(buffer, r, 1), outRow<T>(buffer, r, 2),
                     outRow<T>(buffer, r, 3)};
        for (uint32_t c = 0; c < columns; ++c) {
            const float red = y[c] + kRI * i[c] + kRQ * q[c];
            const float green = y[c] + kGI * i[c] + kGQ * q[c];
            const float blue = y[c] + kBI * i[c] + kBQ * q[c];
            const float c2 = clampTo(2.0f * (m - red), 0.0f, 2.0f * m);
            const float m2 = clampTo(2.0f * (m - green), 0.0f, 2.0f * m);
            const float y2 = clampTo(2.0f * (m - blue), 0.0f, 2.0f * m);
            const float k = std::min(c2, std::min(m2, y2));
            const float p = clampTo(k4[c], 0.0f, k);
            const float f = k - p;
            out[0][c] = finish(c2 - f);
            out[1][c] = finish(m2 - f);
            out[2][c] = finish(y2 - f);
            out[3][c] = finish(f);
        }
    }
}

template <class T>
QXStatusCode convertAs(uint32_t bands, QXISceneBuffer& buffer, uint32_t columns, uint32_t rows,
                       const float* const* planes, size_t stride, float maximum) {
    const Finish<T> finish{maximum};
    switch (bands) {
        case 1: convertGray<T>(buffer, columns, rows, planes, stride, finish); break;
        case 3: convertYiq<T>(buffer, columns, rows, planes, stride, finish); break;
        case 4: convertFourBand<T>(buffer, columns, rows, planes, stride, finish); break;
        default: break;
    }
    return qxs::kSuccess;
}

}  // namespace

TG2Decoder::~TG2Decoder() {
    freeState();
    if (m_locked) m_description->unlockIfShared();
}

void TG2Decoder::freeState() {
    m_current.reset();
    m_next.reset();
    m_overlap.reset();
    m_nextRect = TG2Rect();
    m_blockStates.clear();
}

QXStatusCode TG2Decoder::beginDecode(const TG2Rect& region, int32_t level, int32_t stripHeight) {
    try {
        freeState();
        if (m_locked) {
            m_locked = false;
            const QXStatusCode status = m_description->unlockIfShared();
            if (status != qxs::kSuccess) return status;
        }
        m_region = region;
        m_level = level;
        m_stripHeight = std::max(stripHeight, 1);
        QXStatusCode status = m_description->lockIfShared();
        if (status != qxs::kSuccess) return status;
        m_locked = true;
        m_stripsDone = 0;
        m_stripCount = 0;
        int32_t w = 0, h = 0;
        status = m_description->getFileLevelDims(level, w, h);
        if (status != qxs::kSuccess) return status;
        m_clipped = TG2Rect::intersect(region, TG2Rect{0, 0, w - 1, h - 1});
        m_stripCount = static_cast<int32_t>((m_clipped.height() + m_stripHeight - 1) / m_stripHeight);
        return qxs::kSuccess;
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (...) {
        return qxs::kTG2UnknownException;
    }
}

TG2Rect TG2Decoder::stripRect(int64_t index) const {
    if (m_clipped.isEmpty()) return TG2Rect();
    const int64_t y0 = int64_t{m_clipped.y0} + index * m_stripHeight;
    const int64_t y1 = std::min<int64_t>(y0 + m_stripHeight - 1, m_clipped.y1);
    if (y0 > y1) return TG2Rect();
    return TG2Rect{m_clipped.x0, static_cast<int32_t>(y0), m_clipped.x1, static_cast<int32_t>(y1)};
}

QXStatusCode TG2Decoder::decodeStrip(QXISceneBuffer& strip) {
    try {
        const TG2Rect rect = stripRect(m_stripsDone);
        if (!rect.isEmpty()) {
            if (strip.getNumColumns() < rect.width() || strip.getNumRows() < rect.height())
                return qxs::kSceneBufferSizeMismatch;
            QXStatusCode status = m_description->beginAccess();
            if (status != qxs::kSuccess) return status;
            try {
                status = decodeStripRows(rect, strip);
            } catch (const QXUtilException& e) {
                status = e.code;
            } catch (...) {
                status = qxs::kTG2UnknownException;
            }
            // A failed strip leaves no shared state behind: a later strip
            // starts its blocks from the beginning.
            if (status != qxs::kSuccess) freeState();
            const QXStatusCode endStatus = m_description->endAccess();
            if (status != qxs::kSuccess) return status;
            if (endStatus != qxs::kSuccess) return endStatus;
        }
        ++m_stripsDone;
        return qxs::kSuccess;
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (...) {
        return qxs::kTG2UnknownException;
    }
}

QXStatusCode TG2Decoder::endDecode() {
    freeState();
    if (!m_locked) return qxs::kSuccess;
    m_locked = false;
    return m_description->unlockIfShared();
}

QXStatusCode TG2Decoder::decodeStripRows(const TG2Rect& strip, QXISceneBuffer& buffer) {
    TG2DBInfo& d = *m_description;
    const int32_t levels = static_cast<int32_t>(d.numLevels);
    m_current.reset();
    std::unique_ptr<TG2Subband> tree;
    if (m_next && m_nextRect == strip) {
        tree = std::move(m_next);
        if (m_overlap) {
            std::unique_ptr<TG2Subband> rest = TG2Subband::remainderTree(*tree, *m_overlap);
            TG2Subband::decodeTree(*rest, d, m_level, m_blockStates, m_interrupt);
            TG2Subband::copyInto(*tree, *rest);
            rest.reset();
            TG2Subband::copyInto(*tree, *m_overlap);
            m_overlap.reset();
        } else {
            TG2Subband::decodeTree(*tree, d, m_level, m_blockStates, m_interrupt);
        }
    } else {
        // Not the strip prepared for: nothing of the previous strip applies.
        m_next.reset();
        m_overlap.reset();
        m_blockStates.clear();
        tree = TG2Subband::create(d.width, d.height, d.numBands, levels, m_level, strip);
        TG2Subband::decodeTree(*tree, d, m_level, m_blockStates, m_interrupt);
    }
    m_next.reset();
    m_nextRect = stripRect(int64_t{m_stripsDone} + 1);
    if (!m_nextRect.isEmpty()) {
        m_next = TG2Subband::create(d.width, d.height, d.numBands, levels, m_level, m_nextRect);
        m_overlap = TG2Subband::overlapTree(*tree, *m_next);
    }
    TG2Subband::synthesizeTree(*tree, m_interrupt);

    std::vector<const float*> planes(tree->getNumBands());
    for (uint32_t b = 0; b < planes.size(); ++b) planes[b] = tree->plane(b);
    const QXStatusCode status =
        convertOutput(buffer, static_cast<uint32_t>(strip.width()), static_cast<uint32_t>(strip.height()),
                      planes.data(), tree->getStride());
    m_current = std::move(tree);
    return status;
}

QXStatusCode TG2Decoder::convertOutput(QXISceneBuffer& buffer, uint32_t columns, uint32_t rows,
                                       const float* const* planes, size_t stride) const {
    const uint32_t bands = m_description->numBands;
    if (buffer.getNumBands() == 0) return qxs::kBandCountMismatch;
    const QXIDataType type = buffer.getPixelProps().getSample(0).getDataType();
    if (type != QXI_DATATYPE_UINT8 && type != QXI_DATATYPE_UINT16 && type != QXI_DATATYPE_FLOAT32)
        return qxs::kUnsupportedDataType;
    if (bands != 1 && bands != 3 && bands != 4) return qxs::kSuccess;
    if (type == QXI_DATATYPE_FLOAT32 && bands == 4) return qxs::kTG2BadColorConversion;
    if (buffer.getNumBands() < bands) return qxs::kBandCountMismatch;
    for (uint16_t b = 1; b < bands; ++b)
        if (buffer.getPixelProps().getSample(b).getDataType() != type) return qxs::kDataTypeMismatch;
    if (buffer.getNumColumns() < columns || buffer.getNumRows() < rows) return qxs::kSceneBufferSizeMismatch;
    switch (type) {
        case QXI_DATATYPE_UINT8: return convertAs<uint8_t>(bands, buffer, columns, rows, planes, stride, 255.0f);
        case QXI_DATATYPE_UINT16:
            return convertAs<uint16_t>(bands, buffer, columns, rows, planes, stride, 65535.0f);
        default:
            return convertAs<float>(bands, buffer, columns, rows, planes, stride, 3.4028235e38f);
    }
}
