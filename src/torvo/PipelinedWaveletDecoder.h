// PipelinedWaveletDecoder.h - the reversible integer 5/3 inverse transform of
// a generation-3/4 decode, streamed row by row on the caller's thread. A
// Pipe chains one PipeSeg per synthesised level, coarsest first; each level
// keeps only a few rows of its span of columns, pulls the rows it needs from
// its coarser neighbour and from the subband row cache (DecodeBase), strictly
// in increasing row order, and hands finished rows to the finer level. The
// decoder adds the residual of the level it stops at and converts the rows
// into the caller's strips.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/QXIScene.h"
#include "framework/QXStatusCode.h"
#include "torvo/DecodeBase.h"
#include "torvo/TG3OutputConversion.h"

class QXISceneBuffer;
class TG3ImageInfo;

// The lifting roundings: b/4 and b/2 to the nearest integer, ties to even.
inline int32_t tg3RoundQuarter(int32_t b) {
    return (b >> 2) + ((((b >> 2) | b) & (b >> 1)) & 1);
}
inline int32_t tg3RoundHalf(int32_t b) { return (b >> 1) + ((b >> 1) & b & 1); }

// One synthesised level: output rows of width w, height h, computed over the
// column span [lo, hi] that the finer level (or the region) needs.
class PipeSeg {
public:
    // Pyramid level m rebuilds from subbands 4m-3 (residual), 4m-2 (HL),
    // 4m-1 (LH) and 4m (HH); indices beyond the image read as zero. The
    // coarsest level (coarser null) takes its low-pass rows from subbands 0
    // and 1. [a, b] are the output columns wanted.
    PipeSeg(uint32_t m, uint32_t width, uint32_t height, int32_t a, int32_t b, uint16_t bands,
            PipeSeg* coarser);
    PipeSeg(const PipeSeg&) = delete;
    PipeSeg& operator=(const PipeSeg&) = delete;
    virtual ~PipeSeg();

    // Allocates the work rows; false when memory is short.
    bool allocate();
    // Columns of the coarser level's output this level needs.
    int32_t coarserFirst() const { return m_lo / 2; }
    int32_t coarserLast() const { return m_hi / 2; }
    // Makes output row y (rows come in increasing order); row(band) then
    // holds it over the span, column a at index a - lo.
    QXStatusCode produce(int32_t y, DecodeBase& base);
    const int32_t* row(uint16_t band) const { return m_out[band]; }
    int32_t spanFirst() const { return m_lo; }
    // The last output row the decode asks of this level; answers the last
    // row of its coarser neighbour's output it will need.
    int32_t setLastRow(int32_t lastRow);

private:
    // Requests of a chain of at most 32 levels, five per level.
    static constexpr size_t kMaxRequests = 5 * 32;
    QXStatusCode prefetch(int32_t r, DecodeBase& base);
    void collect(int32_t r, DecodeBase& base, DecodeBase::RowRequest* requests, size_t& n);
    QXStatusCode loadLow(int32_t r, DecodeBase& base);
    QXStatusCode high(int32_t r, DecodeBase& base, int32_t** rows);
    QXStatusCode even(int32_t r, DecodeBase& base, int32_t** rows);
    void horizontal(int32_t* x) const;

    uint32_t m_m;
    int32_t m_w, m_h;
    int32_t m_lo, m_hi, m_n;
    int32_t m_lowCount, m_highCount;  // samples of the LL-sized and HL-sized spans
    int32_t m_highRows, m_lowRows;
    uint16_t m_bands;
    PipeSeg* m_coarser;
    int32_t m_evenTag[2] = {-1, -1};
    int32_t m_highTag[3] = {-1, -1, -1};
    int32_t m_prefetched = -1;  // subblock row of the last prefetch
    int32_t m_lastLow = 0, m_lastHigh = 0;  // last input rows the decode needs
    std::unique_ptr<int32_t[]> m_block;
    std::vector<int32_t*> m_even[2];
    std::vector<int32_t*> m_high[3];
    std::vector<int32_t*> m_out;
    std::vector<int32_t*> m_fetch[2];
    // Pointer sets reused from row to row.
    std::vector<int32_t*> m_above, m_below, m_rowA, m_rowB, m_rowC;
    std::vector<int32_t> m_zero;
};

// The chain of levels of one decode, or none (a decode at the pyramid's
// coarsest level).
class Pipe {
public:
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    virtual ~Pipe();

    // Null when the geometry cannot be decoded (a level one or two samples
    // wide or high, a coarsest synthesised level of one column or one row, a
    // region outside the image, no bands) or memory is short.
    static std::unique_ptr<Pipe> create(uint32_t levels, uint32_t heightC, uint32_t widthC,
                                        uint16_t bands, const QXIPixelRect& region,
                                        int32_t levelC, uint32_t pyramidLevels);

    // Row y of the decode (level-c coordinates) over the region's columns,
    // residual added, into out[band][0 .. region width - 1].
    QXStatusCode pump(int32_t y, int32_t* const* out, DecodeBase& base);

private:
    std::vector<std::unique_ptr<PipeSeg>> m_segs;  // finest first
    QXIPixelRect m_region;
    uint32_t m_residual = 0;  // subband added to the output
    uint16_t m_bands = 0;
    int32_t m_nextRow = 0;
    std::vector<int32_t*> m_fetch;
    std::vector<int32_t*> m_fetch2;
    std::vector<int32_t> m_zero;
};

class PipelinedWaveletDecoder {
public:
    PipelinedWaveletDecoder(const TG3ImageInfo& info, DecodeBase& base, uint16_t bands,
                            const QXIPixelRect& region, std::unique_ptr<Pipe> pipe);
    PipelinedWaveletDecoder(const PipelinedWaveletDecoder&) = delete;
    PipelinedWaveletDecoder& operator=(const PipelinedWaveletDecoder&) = delete;
    virtual ~PipelinedWaveletDecoder();

    // levels = L - c synthesis levels over an image of widthC x heightC at
    // level c. Null when the pipe cannot be built or memory is short.
    static std::unique_ptr<PipelinedWaveletDecoder> create(const TG3ImageInfo& info,
                                                           const QXIPixelRect& region,
                                                           uint32_t levels, uint32_t heightC,
                                                           uint32_t widthC, uint16_t bands,
                                                           int32_t levelC, DecodeBase& base);
    // Output rows and conversion; 2012 when memory is short.
    QXStatusCode initialize(int32_t stripHeight, int32_t minimum, int32_t maximum);
    // Rows rect.firstRow..rect.lastRow (level c, inside the region, in
    // order) into the buffer from its row 0 and column 0.
    QXStatusCode decodeStrip(const QXIPixelRect& rect, QXISceneBuffer& buffer);
    QXStatusCode finish();
    // Buffer band i receives decoded band map[i] (the identity by default).
    QXStatusCode setBandMap(const std::vector<uint16_t>& map);

    // Converts n rows of the output block (from row src) into buffer rows
    // dst.. of every band.
    QXStatusCode convertRows(QXISceneBuffer& buffer, uint32_t n, uint32_t dst, uint32_t src);

private:
    const TG3ImageInfo& m_info;
    DecodeBase& m_base;
    uint16_t m_bands;
    QXIPixelRect m_region;
    std::unique_ptr<Pipe> m_pipe;
    std::unique_ptr<TG3OutputConverter> m_converter;
    uint32_t m_rowsPerBlock = 0;
    std::unique_ptr<int32_t[]> m_rows;
    std::vector<int32_t*> m_rowPointers;
    std::vector<const int32_t*> m_sources;
    std::vector<uint16_t> m_bandMap;
    int32_t m_nextRow = 0;
};
