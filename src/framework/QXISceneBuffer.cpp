// QXISceneBuffer.cpp - construction of scene buffers and windows, and the row
// at a time copy, zero, fill and byte swap of their band planes. Sizes and
// offsets are computed in size_t with overflow checks.
#include "framework/QXISceneBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/QXIRunMask.h"

namespace {

size_t rowBytes(uint32_t samples, uint32_t bytesPerSample) {
    return size_t{samples} * bytesPerSample;
}

// Offset in bytes of sample (column, row); false when it does not fit size_t.
bool sampleOffset(uint32_t column, uint32_t row, uint32_t stride, uint32_t bytes, size_t& offset) {
    size_t index = 0;
    return !__builtin_mul_overflow(size_t{row}, size_t{stride}, &index) &&
           !__builtin_add_overflow(index, size_t{column}, &index) &&
           !__builtin_mul_overflow(index, size_t{bytes}, &offset);
}

// One row of `count` samples of `bytes` bytes, each a copy of `value`.
template <class T>
void fillRowTyped(unsigned char* dst, uint32_t count, const void* value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(dst + size_t{i} * sizeof v, &v, sizeof v);
}

template <class T, class Swap>
void swapRow(unsigned char* row, uint32_t count, Swap swap) {
    for (uint32_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, row + size_t{i} * sizeof v, sizeof v);
        v = swap(v);
        std::memcpy(row + size_t{i} * sizeof v, &v, sizeof v);
    }
}

}  // namespace

QXStatusCode QXISceneBuffer::checkWindow(uint32_t totalColumns, uint32_t totalRows, uint32_t column,
                                         uint32_t row, uint32_t columns, uint32_t rows) {
    if (uint64_t{column} + columns > totalColumns || uint64_t{row} + rows > totalRows) {
        return qxs::kSceneBufferSizeMismatch;
    }
    return qxs::kSuccess;
}

QXStatusCode QXISceneBuffer::computePlaneBytes(uint32_t rowStride, uint32_t rows,
                                               uint32_t bytesPerSample, size_t& bytes) {
    size_t samples = 0;
    size_t total = 0;
    if (__builtin_mul_overflow(size_t{rowStride}, size_t{rows}, &samples) ||
        __builtin_mul_overflow(samples, size_t{bytesPerSample}, &total) ||
        total > static_cast<size_t>(PTRDIFF_MAX)) {
        return qxs::kIntegerOverflow;
    }
    bytes = total;
    return qxs::kSuccess;
}

QXISceneBuffer::QXISceneBuffer(const QXIPixel& layout, uint32_t columns, uint32_t rows,
                               void* const* planes, uint32_t rowStride)
    : bandCount_(layout.getNumBands()),
      layout_(layout),
      columns_(columns),
      rows_(rows),
      stride_(rowStride == 0 ? columns : rowStride) {
    if (stride_ < columns_) throw QXUtilException(qxs::kInvalidArgument);
    if (planes != nullptr) {
        initPlanes(planes);
        return;
    }
    initPlanes(nullptr);
    ownedPlanes_.reset(new (std::nothrow) std::unique_ptr<unsigned char[]>[bandCount_]);
    if (!ownedPlanes_) throw QXUtilException(qxs::kOutOfMemory);
    ownsPlanes_ = true;
    for (uint16_t i = 0; i < bandCount_; ++i) {
        size_t bytes = 0;
        const QXStatusCode status = computePlaneBytes(stride_, rows_, getBandBytesPerSample(i), bytes);
        if (status != qxs::kSuccess) throw QXUtilException(status);
        if (bytes == 0) continue;
        ownedPlanes_[i].reset(new (std::nothrow) unsigned char[bytes]());
        if (!ownedPlanes_[i]) throw QXUtilException(qxs::kOutOfMemory);
        planes_[i] = ownedPlanes_[i].get();
    }
}

QXISceneBuffer::QXISceneBuffer(const QXIPixel& layout, uint32_t totalColumns, uint32_t totalRows,
                               uint32_t windowColumn, uint32_t windowRow, uint32_t columns,
                               uint32_t rows, void* const* planes)
    : bandCount_(layout.getNumBands()),
      layout_(layout),
      columns_(columns),
      rows_(rows),
      stride_(totalColumns) {
    const QXStatusCode status =
        checkWindow(totalColumns, totalRows, windowColumn, windowRow, columns, rows);
    if (status != qxs::kSuccess) throw QXUtilException(status);
    if (planes == nullptr) throw QXUtilException(qxs::kInvalidArgument);
    initPlanes(planes);
    for (uint16_t i = 0; i < bandCount_; ++i) {
        size_t offset = 0;
        if (!sampleOffset(windowColumn, windowRow, stride_, getBandBytesPerSample(i), offset)) {
            throw QXUtilException(qxs::kIntegerOverflow);
        }
        if (planes_[i] != nullptr) planes_[i] += offset;
    }
}

QXISceneBuffer::QXISceneBuffer(QXISceneBuffer& other, uint32_t column, uint32_t row,
                               uint32_t columns, uint32_t rows)
    : bandCount_(other.bandCount_),
      layout_(other.layout_),
      columns_(columns),
      rows_(rows),
      stride_(other.stride_) {
    const QXStatusCode status = checkWindow(other.columns_, other.rows_, column, row, columns, rows);
    if (status != qxs::kSuccess) throw QXUtilException(status);
    initPlanes(nullptr);
    for (uint16_t i = 0; i < bandCount_; ++i) {
        size_t offset = 0;
        // Inside the other buffer, so the offset is below its plane size.
        sampleOffset(column, row, stride_, getBandBytesPerSample(i), offset);
        planes_[i] = other.planes_[i] != nullptr ? other.planes_[i] + offset : nullptr;
    }
}

QXISceneBuffer::~QXISceneBuffer() = default;

void QXISceneBuffer::initPlanes(void* const* planes) {
    planes_.reset(new (std::nothrow) unsigned char*[bandCount_ > 0 ? bandCount_ : 1]());
    if (!planes_) throw QXUtilException(qxs::kOutOfMemory);
    if (planes == nullptr) return;
    for (uint16_t i = 0; i < bandCount_; ++i) planes_[i] = static_cast<unsigned char*>(planes[i]);
}

int32_t QXISceneBuffer::findBand(uint16_t imageBand) const {
    for (uint16_t i = 0; i < bandCount_; ++i) {
        if (getSourceBandIndex(i) == imageBand) return i;
    }
    return -1;
}

void* QXISceneBuffer::getBandDataAt(uint32_t column, uint32_t row, uint16_t band) const {
    return planes_[band] + (size_t{row} * stride_ + column) * getBandBytesPerSample(band);
}

QXStatusCode QXISceneBuffer::copyBand(uint16_t band, const QXISceneBuffer& source,
                                      uint16_t sourceBand, const QXIRunMask* mask) {
    if (band >= bandCount_ || sourceBand >= source.bandCount_) return qxs::kInvalidArgument;
    const uint32_t bytes = getBandBytesPerSample(band);
    if (bytes != source.getBandBytesPerSample(sourceBand)) return qxs::kDataTypeMismatch;
    const uint32_t columns = std::min(columns_, source.columns_);
    const uint32_t rows = std::min(rows_, source.rows_);
    if (columns == 0 || rows == 0 || bytes == 0) return qxs::kSuccess;

    const size_t dstStride = rowBytes(stride_, bytes);
    const size_t srcStride = rowBytes(source.stride_, bytes);
    unsigned char* dst = planes_[band];
    const unsigned char* src = source.planes_[sourceBand];
    // memmove: a buffer may be copied from a window of itself.
    if (mask == nullptr) {
        const size_t n = rowBytes(columns, bytes);
        for (uint32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
            std::memmove(dst, src, n);
        }
        return qxs::kSuccess;
    }
    for (uint32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
        const QXIRunList* list = mask->getRow(r);
        if (list == nullptr) continue;
        for (const QXIRun* run = list->findRun(0); run != list->end(); ++run) {
            const int64_t first = std::max<int64_t>(run->first, 0);
            const int64_t end = std::min<int64_t>(int64_t{run->last} + 1, columns);
            if (first >= end) continue;
            const size_t at = static_cast<size_t>(first) * bytes;
            std::memmove(dst + at, src + at, static_cast<size_t>(end - first) * bytes);
        }
    }
    return qxs::kSuccess;
}

void QXISceneBuffer::zeroBand(uint16_t band) {
    if (band >= bandCount_ || planes_[band] == nullptr) return;
    const uint32_t bytes = getBandBytesPerSample(band);
    const size_t stride = rowBytes(stride_, bytes);
    const size_t n = rowBytes(columns_, bytes);
    unsigned char* row = planes_[band];
    for (uint32_t r = 0; r < rows_; ++r, row += stride) std::memset(row, 0, n);
}

void QXISceneBuffer::zero() {
    for (uint16_t i = 0; i < bandCount_; ++i) zeroBand(i);
}

void QXISceneBuffer::fillBand(const QXIPixel& pixel, uint16_t band) {
    if (band >= bandCount_ || planes_[band] == nullptr || columns_ == 0 || rows_ == 0) return;
    const uint16_t imageBand = getSourceBandIndex(band);
    if (imageBand >= pixel.getNumBands()) return;
    const void* value = pixel.getSample(imageBand).getValueAddress();
    const uint32_t bytes = getBandBytesPerSample(band);
    unsigned char* first = planes_[band];
    switch (bytes) {
        case 1: {
            const unsigned char v = *static_cast<const unsigned char*>(value);
            unsigned char* row = first;
            for (uint32_t r = 0; r < rows_; ++r, row += stride_) std::memset(row, v, columns_);
            return;
        }
        case 2: fillRowTyped<uint16_t>(first, columns_, value); break;
        case 4: fillRowTyped<uint32_t>(first, columns_, value); break;
        case 8: fillRowTyped<uint64_t>(first, columns_, value); break;
        default: return;
    }
    // Every further row is a copy of the first, which stays in cache.
    const size_t stride = rowBytes(stride_, bytes);
    const size_t n = rowBytes(columns_, bytes);
    unsigned char* row = first + stride;
    for (uint32_t r = 1; r < rows_; ++r, row += stride) std::memcpy(row, first, n);
}

QXStatusCode QXISceneBuffer::fill(const QXIPixel& pixel) {
    const QXStatusCode status = QXIPixel::checkBandSelection(layout_, pixel);
    if (status != qxs::kSuccess) return status;
    for (uint16_t i = 0; i < bandCount_; ++i) fillBand(pixel, i);
    return qxs::kSuccess;
}

void QXISceneBuffer::byteSwap() {
    for (uint16_t band = 0; band < bandCount_; ++band) {
        unsigned char* row = planes_[band];
        if (row == nullptr) continue;
        const uint32_t bytes = getBandBytesPerSample(band);
        const size_t stride = rowBytes(stride_, bytes);
        for (uint32_t r = 0; r < rows_; ++r, row += stride) {
            switch (bytes) {
                case 2: swapRow<uint16_t>(row, columns_, [](uint16_t v) { return __builtin_bswap16(v); }); break;
                case 4: swapRow<uint32_t>(row, columns_, [](uint32_t v) { return __builtin_bswap32(v); }); break;
                case 8: swapRow<uint64_t>(row, columns_, [](uint64_t v) { return __builtin_bswap64(v); }); break;
                default: break;
            }
        }
    }
}
