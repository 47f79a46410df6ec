// QXIPixel.h - a pixel layout, with or without values: an ordered set of
// samples, one per band, and the colour space of the whole set. Copying or
// selecting bands recomputes the colour space from the colour roles of the
// samples kept, so the red band alone of an RGB pixel is multispectral.
// QXIPixelLookupTable extends a pixel (the layout of one entry) into a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/QXIColorRole.h"
#include "framework/QXIColorSpace.h"
#include "framework/QXIDataType.h"
#include "framework/QXISample.h"
#include "framework/QXStatusCode.h"

class QXIPixel {
public:
    // No samples, no bands, colour space 0.
    QXIPixel() = default;
    // With samples: a selection of all of them (the colour space may change);
    // without: fresh samples of the data type with the space's roles.
    // Throws QXUtilException(8) when the samples cannot be allocated.
    QXIPixel(QXIColorSpace colorSpace, uint16_t bandCount, QXIDataType type,
             const QXISample* samples = nullptr);
    // Band selection: the source's samples at the listed indices, in order.
    // Indices at or beyond the source's band count are skipped.
    QXIPixel(const QXIPixel& source, const uint16_t* bandList, uint16_t count);
    QXIPixel(const QXIPixel& other);
    QXIPixel& operator=(const QXIPixel& other);
    virtual ~QXIPixel();

    uint16_t getNumBands() const { return bandCount_; }
    QXIColorSpace getColorSpace() const { return colorSpace_; }
    QXIColorSpace getColorSpaceWithoutAlpha() const { return colorSpaceWithoutAlpha(colorSpace_); }
    bool hasAlpha() const { return colorSpaceHasAlpha(colorSpace_); }
    // Band count, less one with alpha.
    uint16_t getNumColorBands() const;
    // No range check: index must be below getNumBands().
    QXISample& getSample(uint16_t index) { return samples_[index]; }
    const QXISample& getSample(uint16_t index) const { return samples_[index]; }

    // The common data type of the samples; 0 when they differ or there are none.
    QXIDataType getDataType() const;
    uint32_t getNumBytes() const;
    uint32_t getMaxBytesPerSample() const;

    void setAllToMinimum();
    void setAllToMaximum();
    void setAllFromDouble(double v);

    // 50018 band counts differ; 50017 colour spaces differ (when asked);
    // 50016 first band whose data types differ; else 0.
    QXStatusCode checkCompatible(const QXIPixel& other, bool compareColorSpaces) const;
    // The same over the colour bands only, colour spaces without alpha flags.
    QXStatusCode checkCompatibleIgnoringAlpha(const QXIPixel& other) const;
    // Each sample of `selection` must name a band of `source` (50018) of the
    // same data type (50016).
    static QXStatusCode checkBandSelection(const QXIPixel& selection, const QXIPixel& source);

    // Fresh samples for the stored colour space: roles of the colour model,
    // 9 for further colour bands, 10 or 11 for the alpha band.
    void makeSamples(QXIDataType type, uint16_t bandCount);
    // Copies the listed source samples (all of them without a list), skipping
    // indices beyond sourceCount, and recomputes the colour space from the
    // roles kept. A count of 0 changes nothing.
    void setSamples(const QXISample* source, uint16_t sourceCount, const uint16_t* list,
                    uint16_t count);

private:
    std::unique_ptr<QXISample[]> samples_;
    uint16_t bandCount_ = 0;
    QXIColorSpace colorSpace_ = QXI_COLORSPACE_NONE;
};

// A copy of the pixel with an alpha band appended (band index = old band count,
// role 10, the common data type); a pixel with alpha is copied unchanged.
QXIPixel addAlphaBand(const QXIPixel& pixel);

class QXIPixelLookupTable : public QXIPixel {
public:
    // Copies the entry layout and allocates a zero-filled table (throws
    // QXUtilException(8) when it cannot).
    QXIPixelLookupTable(const QXIPixel& entryLayout, uint32_t entryCount);
    QXIPixelLookupTable(const QXIPixelLookupTable& other);
    QXIPixelLookupTable& operator=(const QXIPixelLookupTable&) = delete;
    ~QXIPixelLookupTable() override;

    // Allocates the zero-filled table and copies `bytes` in when given; 8 when
    // the allocation fails, 50115 when the size does not fit size_t.
    QXStatusCode allocateTable(const void* bytes);
    // With bytes: copies table-size bytes into an existing table. Answers the
    // table size in bytes either way.
    size_t setTable(const void* bytes);

    uint32_t getNumEntries() const { return entryCount_; }
    const unsigned char* getTable() const { return table_.get(); }
    unsigned char* getTable() { return table_.get(); }

private:
    // entry count x band count x bytes per sample, false on size_t overflow.
    bool tableSize(size_t& size) const;

    uint32_t entryCount_ = 0;
    std::unique_ptr<unsigned char[]> table_;
};
