// QXIResampler.h - turns rows of a source buffer into rows of a destination
// buffer at a constant scale per axis, for one sample data type, with one of
// three kernels: nearest neighbour, bilinear and bicubic (cubic convolution
// with parameter -1). The kernels are class templates over the sample type;
// the column positions, clamped source columns and fractions of a row are
// computed once per call, so the loop over a row holds no virtual call, no
// allocation and no test but the one the kernel needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/QXIDataType.h"
#include "framework/QXIScene.h"
#include "framework/QXStatusCode.h"

class QXIImage;
class QXISceneBuffer;

enum QXIResamplerKind : int32_t {
    QXI_RESAMPLER_NEAREST_NEIGHBOR = 1,
    QXI_RESAMPLER_BILINEAR = 2,
    QXI_RESAMPLER_BICUBIC = 3,
};

class QXIResampler {
public:
    // A resampler of the kind for the data type; null for a type outside 1..8,
    // a kind outside 1..3, or when memory runs out.
    static std::unique_ptr<QXIResampler> create(QXIDataType type, QXIResamplerKind kind);

    QXIResampler(const QXIResampler&) = delete;
    QXIResampler& operator=(const QXIResampler&) = delete;
    virtual ~QXIResampler();

    // Source rows and columns the kernel reads before (<= 0) and after (>= 0)
    // the sampled position.
    int32_t getLeadingMargin() const { return m_leadingMargin; }
    int32_t getTrailingMargin() const { return m_trailingMargin; }
    QXIDataType getDataType() const { return m_dataType; }

    // The part of the source that resampling a scene (in source pixels)
    // needs: widened by the margins, clipped to the source at the scene's
    // magnification. getDimsAtMag's status when that fails.
    QXStatusCode getSourceScene(QXIScene& out, const QXIImage& source, const QXIScene& scene) const;

    // Writes the destination box of every band of the destination buffer from
    // the same band of the source: destination column c samples source column
    // xStart + (c - first column) x xStep, relative to the source box's first
    // column, and row r samples source row yStart + (r - first row) x yStep
    // of the buffer. Positions outside the source box take the edge rows and
    // columns. 50003 for an empty box, a box outside its buffer or a position
    // or step that is not finite; 50018 when the source has fewer bands, 50016
    // when a band is not of the resampler's type. QXUtilException(8) from
    // beginRows passes through.
    QXStatusCode resampleRows(QXISceneBuffer& destination, const QXIPixelRect& destinationBox,
                              const QXISceneBuffer& source, const QXIPixelRect& sourceBox,
                              double xStart, double yStart, double xStep, double yStep);
    // The same with the source rows taken from two buffers, the first's rows
    // followed by the second's; the source box counts rows across both.
    QXStatusCode resampleRowsFromTwo(QXISceneBuffer& destination, const QXIPixelRect& destinationBox,
                                     const QXISceneBuffer& first, const QXISceneBuffer& second,
                                     const QXIPixelRect& sourceBox, double xStart, double yStart,
                                     double xStep, double yStep);

    // Prepares the row table and the column tables of one call. Throws
    // QXUtilException(8) when they cannot be allocated and (50003) for empty
    // boxes or a position that is not finite.
    virtual void beginRows(const QXIPixelRect& destinationBox, const QXIPixelRect& sourceBox,
                           double xStart, double yStart, double xStep, double yStep);
    // Writes one destination row (pointing at the destination box's first
    // column) from source row `row` and the fraction towards the next; a row
    // beyond the table is taken as the edge row with fraction 0.
    virtual void resampleRow(void* destinationRow, int32_t row, double rowFraction) = 0;
    virtual void endRows();

protected:
    QXIResampler(QXIDataType type, int32_t leadingMargin, int32_t trailingMargin);

    // Keeps every row the kernel touches inside the table.
    void clampRow(int32_t& row, double& fraction) const {
        if (row < m_firstRow - 1) {
            row = m_firstRow - 1;
            fraction = 0.0;
        } else if (row > m_lastRow + 1) {
            row = m_lastRow + 1;
            fraction = 0.0;
        }
    }
    // The table entry of a source row (first row - 1 + leading margin up to
    // last row + 1 + trailing margin).
    const unsigned char* rowAt(int32_t row) const { return m_rowTable[row - m_tableBase]; }

    uint32_t m_outputWidth = 0;
    int32_t m_sourceWidth = 0;
    double m_xStart = 0.0;
    double m_xStep = 0.0;
    // Per destination column: (trailing - leading + 1) clamped source columns
    // and the fraction of the position.
    std::unique_ptr<int32_t[]> m_taps;
    std::unique_ptr<double[]> m_fractions;

private:
    QXStatusCode resample(QXISceneBuffer& destination, const QXIPixelRect& destinationBox,
                          const QXISceneBuffer& first, const QXISceneBuffer* second,
                          const QXIPixelRect& sourceBox, double xStart, double yStart,
                          double xStep, double yStep);
    void fillRowTable(const QXISceneBuffer& first, const QXISceneBuffer* second, uint16_t band,
                      const QXIPixelRect& sourceBox);

    QXIDataType m_dataType;
    int32_t m_leadingMargin;
    int32_t m_trailingMargin;
    int32_t m_firstRow = 0;
    int32_t m_lastRow = -1;
    int32_t m_tableBase = 0;
    size_t m_tableSize = 0;
    std::unique_ptr<const unsigned char*[]> m_rowTable;
};

// The kernels, one class per kind over the sample type T with arithmetic in A.
template <class T, class A = double>
class NearestNeighbor final : public QXIResampler {
public:
    explicit NearestNeighbor(QXIDataType type) : QXIResampler(type, 0, 0) {}
    void resampleRow(void* destinationRow, int32_t row, double rowFraction) override;
};

template <class T, class A = double>
class BiLinear final : public QXIResampler {
public:
    explicit BiLinear(QXIDataType type) : QXIResampler(type, 0, 1) {}
    void resampleRow(void* destinationRow, int32_t row, double rowFraction) override;
};

template <class T, class A = double>
class BiCubic final : public QXIResampler {
public:
    // Results are clamped into [minimum, maximum].
    BiCubic(QXIDataType type, A minimum, A maximum)
        : QXIResampler(type, -1, 2), m_minimum(minimum), m_maximum(maximum) {}
    void resampleRow(void* destinationRow, int32_t row, double rowFraction) override;

private:
    A m_minimum;
    A m_maximum;
};
