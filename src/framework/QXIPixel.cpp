// QXIPixel.cpp - building, copying and selecting the samples of a pixel
// layout, the colour space that the kept roles make up, compatibility checks
// and the colour lookup table.
#include "framework/QXIPixel.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "framework/QXSampleArithmetic.h"

namespace {

std::unique_ptr<QXISample[]> allocateSamples(uint16_t count) {
    std::unique_ptr<QXISample[]> samples(new (std::nothrow) QXISample[count]);
    if (!samples) throw QXUtilException(qxs::kOutOfMemory);
    return samples;
}

uint32_t roleBit(QXIColorRole role) {
    return (role >= 0 && role < 32) ? (1u << static_cast<uint32_t>(role)) : 0u;
}

bool hasRoles(uint32_t seen, std::initializer_list<QXIColorRole> roles) {
    for (QXIColorRole r : roles) {
        if ((seen & roleBit(r)) == 0) return false;
    }
    return true;
}

// Whether the roles kept still make up the colour model `base` (flags cleared).
bool isStillComplete(QXIColorSpace base, uint32_t seen, uint32_t selectedColorBands) {
    switch (base) {
        case QXI_COLORSPACE_NONE: return false;
        case QXI_COLORSPACE_GRAYSCALE: return hasRoles(seen, {QXI_COLORROLE_GRAY});
        case QXI_COLORSPACE_RGB:
            return hasRoles(seen, {QXI_COLORROLE_RED, QXI_COLORROLE_GREEN, QXI_COLORROLE_BLUE});
        case QXI_COLORSPACE_CMY:
            return hasRoles(seen, {QXI_COLORROLE_CYAN, QXI_COLORROLE_MAGENTA, QXI_COLORROLE_YELLOW});
        case QXI_COLORSPACE_RGBK:
            return hasRoles(seen, {QXI_COLORROLE_RED, QXI_COLORROLE_GREEN, QXI_COLORROLE_BLUE,
                                   QXI_COLORROLE_BLACK});
        case QXI_COLORSPACE_CMYK:
            return hasRoles(seen, {QXI_COLORROLE_CYAN, QXI_COLORROLE_MAGENTA, QXI_COLORROLE_YELLOW,
                                   QXI_COLORROLE_BLACK});
        case QXI_COLORSPACE_OTHER3: return selectedColorBands >= 3;
        case QXI_COLORSPACE_OTHER4: return selectedColorBands >= 4;
        default: return true;
    }
}

// The colour model that the roles seen make up, first match winning.
QXIColorSpace deriveColorSpace(uint32_t seen) {
    if (hasRoles(seen, {QXI_COLORROLE_GRAY})) return QXI_COLORSPACE_GRAYSCALE;
    if (hasRoles(seen, {QXI_COLORROLE_RED, QXI_COLORROLE_GREEN, QXI_COLORROLE_BLUE,
                        QXI_COLORROLE_BLACK})) {
        return QXI_COLORSPACE_RGBK;
    }
    if (hasRoles(seen, {QXI_COLORROLE_RED, QXI_COLORROLE_GREEN, QXI_COLORROLE_BLUE})) {
        return QXI_COLORSPACE_RGB;
    }
    if (hasRoles(seen, {QXI_COLORROLE_CYAN, QXI_COLORROLE_MAGENTA, QXI_COLORROLE_YELLOW,
                        QXI_COLORROLE_BLACK})) {
        return QXI_COLORSPACE_CMYK;
    }
    if (hasRoles(seen, {QXI_COLORROLE_CYAN, QXI_COLORROLE_MAGENTA, QXI_COLORROLE_YELLOW})) {
        return QXI_COLORSPACE_CMY;
    }
    return QXI_COLORSPACE_MULTISPECTRAL;
}

}  // namespace

QXIPixel::QXIPixel(QXIColorSpace colorSpace, uint16_t bandCount, QXIDataType type,
                   const QXISample* samples)
    : bandCount_(bandCount), colorSpace_(colorSpace) {
    if (samples != nullptr) {
        setSamples(samples, bandCount, nullptr, bandCount);
    } else {
        makeSamples(type, bandCount);
    }
}

QXIPixel::QXIPixel(const QXIPixel& source, const uint16_t* bandList, uint16_t count)
    : colorSpace_(source.colorSpace_) {
    setSamples(source.samples_.get(), source.bandCount_, bandList, count);
}

QXIPixel::QXIPixel(const QXIPixel& other)
    : bandCount_(other.bandCount_), colorSpace_(other.colorSpace_) {
    setSamples(other.samples_.get(), other.bandCount_, nullptr, other.bandCount_);
}

QXIPixel& QXIPixel::operator=(const QXIPixel& other) {
    if (this == &other) return *this;
    colorSpace_ = other.colorSpace_;
    bandCount_ = other.bandCount_;
    samples_.reset();
    setSamples(other.samples_.get(), other.bandCount_, nullptr, other.bandCount_);
    return *this;
}

QXIPixel::~QXIPixel() = default;

uint16_t QXIPixel::getNumColorBands() const {
    return (hasAlpha() && bandCount_ > 0) ? static_cast<uint16_t>(bandCount_ - 1) : bandCount_;
}

QXIDataType QXIPixel::getDataType() const {
    if (bandCount_ == 0 || !samples_) return QXI_DATATYPE_NONE;
    const QXIDataType first = samples_[0].getDataType();
    for (uint16_t i = 1; i < bandCount_; ++i) {
        if (samples_[i].getDataType() != first) return QXI_DATATYPE_NONE;
    }
    return first;
}

uint32_t QXIPixel::getNumBytes() const {
    uint32_t total = 0;
    for (uint16_t i = 0; i < bandCount_; ++i) total += samples_[i].getNumBytes();
    return total;
}

uint32_t QXIPixel::getMaxBytesPerSample() const {
    uint32_t most = 0;
    for (uint16_t i = 0; i < bandCount_; ++i) {
        if (samples_[i].getNumBytes() > most) most = samples_[i].getNumBytes();
    }
    return most;
}

void QXIPixel::setAllToMinimum() {
    for (uint16_t i = 0; i < bandCount_; ++i) samples_[i].setToMinimum();
}

void QXIPixel::setAllToMaximum() {
    for (uint16_t i = 0; i < bandCount_; ++i) samples_[i].setToMaximum();
}

void QXIPixel::setAllFromDouble(double v) {
    for (uint16_t i = 0; i < bandCount_; ++i) samples_[i].setFromDouble(v);
}

QXStatusCode QXIPixel::checkCompatible(const QXIPixel& other, bool compareColorSpaces) const {
    if (bandCount_ != other.bandCount_) return qxs::kBandCountMismatch;
    if (compareColorSpaces && colorSpace_ != other.colorSpace_) {
        return qxs::kColorSpaceMismatchImpedance;
    }
    for (uint16_t i = 0; i < bandCount_; ++i) {
        if (samples_[i].getDataType() != other.samples_[i].getDataType()) {
            return qxs::kDataTypeMismatchImpedance;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode QXIPixel::checkCompatibleIgnoringAlpha(const QXIPixel& other) const {
    const uint16_t colorBands = getNumColorBands();
    if (colorBands != other.getNumColorBands()) return qxs::kBandCountMismatch;
    if (getColorSpaceWithoutAlpha() != other.getColorSpaceWithoutAlpha()) {
        return qxs::kColorSpaceMismatchImpedance;
    }
    for (uint16_t i = 0; i < colorBands; ++i) {
        if (samples_[i].getDataType() != other.samples_[i].getDataType()) {
            return qxs::kDataTypeMismatchImpedance;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode QXIPixel::checkBandSelection(const QXIPixel& selection, const QXIPixel& source) {
    for (uint16_t i = 0; i < selection.bandCount_; ++i) {
        const QXISample& s = selection.samples_[i];
        if (s.getBandIndex() >= source.bandCount_) return qxs::kBandCountMismatch;
        if (source.samples_[s.getBandIndex()].getDataType() != s.getDataType()) {
            return qxs::kDataTypeMismatchImpedance;
        }
    }
    return qxs::kSuccess;
}

void QXIPixel::makeSamples(QXIDataType type, uint16_t bandCount) {
    samples_.reset();
    bandCount_ = 0;
    if (bandCount == 0) return;
    std::unique_ptr<QXISample[]> fresh = allocateSamples(bandCount);
    const bool alpha = colorSpaceHasAlpha(colorSpace_);
    const uint16_t colorBands = alpha ? static_cast<uint16_t>(bandCount - 1) : bandCount;
    QXIColorRole roles[4];
    const uint32_t roleCount = colorSpaceRoles(colorSpace_, roles);
    for (uint16_t i = 0; i < colorBands; ++i) {
        fresh[i] = QXISample(i, i < roleCount ? roles[i] : QXI_COLORROLE_OTHER, type);
    }
    if (alpha) {
        const QXIColorRole role = colorSpaceIsPremultiplied(colorSpace_)
                                      ? QXI_COLORROLE_PREMULTIPLIED_ALPHA
                                      : QXI_COLORROLE_ALPHA;
        fresh[colorBands] = QXISample(colorBands, role, type);
    }
    samples_ = std::move(fresh);
    bandCount_ = bandCount;
}

void QXIPixel::setSamples(const QXISample* source, uint16_t sourceCount, const uint16_t* list,
                          uint16_t count) {
    if (count == 0) return;
    std::unique_ptr<QXISample[]> fresh;
    try {
        fresh = allocateSamples(count);
    } catch (const QXUtilException&) {
        samples_.reset();
        bandCount_ = 0;
        throw;
    }
    const uint32_t modelBands = colorSpaceFixedBandCount(colorSpace_);
    uint32_t seen = 0;
    uint32_t selectedColorBands = 0;
    uint16_t kept = 0;
    for (uint16_t j = 0; j < count; ++j) {
        const uint16_t index = list ? list[j] : j;
        if (source == nullptr || index >= sourceCount) continue;
        fresh[kept++] = source[index];
        seen |= roleBit(source[index].getColorRole());
        if (index < modelBands) ++selectedColorBands;
    }
    const bool alphaKept =
        (seen & (roleBit(QXI_COLORROLE_ALPHA) | roleBit(QXI_COLORROLE_PREMULTIPLIED_ALPHA))) != 0;
    const QXIColorSpace flags = alphaKept ? (colorSpace_ & QXI_COLORSPACE_ALPHA_FLAGS) : 0;
    const QXIColorSpace base = colorSpaceWithoutAlpha(colorSpace_);
    const QXIColorSpace model =
        isStillComplete(base, seen, selectedColorBands) ? base : deriveColorSpace(seen);
    colorSpace_ = model | flags;
    samples_ = std::move(fresh);
    bandCount_ = kept;
}

QXIPixel addAlphaBand(const QXIPixel& pixel) {
    if (pixel.hasAlpha()) return pixel;
    const uint16_t oldCount = pixel.getNumBands();
    if (oldCount == 0xFFFF) throw QXUtilException(qxs::kUnsupportedBandCount);
    std::unique_ptr<QXISample[]> samples = allocateSamples(static_cast<uint16_t>(oldCount + 1));
    for (uint16_t i = 0; i < oldCount; ++i) samples[i] = pixel.getSample(i);
    samples[oldCount] = QXISample(oldCount, QXI_COLORROLE_ALPHA, pixel.getDataType());
    return QXIPixel(pixel.getColorSpace() | QXI_COLORSPACE_ALPHA_FLAG,
                    static_cast<uint16_t>(oldCount + 1), pixel.getDataType(), samples.get());
}

QXIPixelLookupTable::QXIPixelLookupTable(const QXIPixel& entryLayout, uint32_t entryCount)
    : QXIPixel(entryLayout), entryCount_(entryCount) {
    const QXStatusCode status = allocateTable(nullptr);
    if (status != qxs::kSuccess) throw QXUtilException(status);
}

QXIPixelLookupTable::QXIPixelLookupTable(const QXIPixelLookupTable& other)
    : QXIPixel(other), entryCount_(other.entryCount_) {
    const QXStatusCode status = allocateTable(other.table_.get());
    if (status != qxs::kSuccess) throw QXUtilException(status);
}

QXIPixelLookupTable::~QXIPixelLookupTable() = default;

bool QXIPixelLookupTable::tableSize(size_t& size) const {
    const size_t bytes = getBytesPerSample(getDataType());
    size_t entryBytes = 0;
    return !__builtin_mul_overflow(size_t{getNumBands()}, bytes, &entryBytes) &&
           !__builtin_mul_overflow(entryBytes, size_t{entryCount_}, &size);
}

QXStatusCode QXIPixelLookupTable::allocateTable(const void* bytes) {
    table_.reset();
    size_t size = 0;
    if (!tableSize(size)) return qxs::kIntegerOverflow;
    if (size == 0) return qxs::kSuccess;
    table_.reset(new (std::nothrow) unsigned char[size]());
    if (!table_) return qxs::kOutOfMemory;
    if (bytes != nullptr) std::memcpy(table_.get(), bytes, size);
    return qxs::kSuccess;
}

size_t QXIPixelLookupTable::setTable(const void* bytes) {
    size_t size = 0;
    if (!tableSize(size)) return 0;
    if (bytes != nullptr && table_) std::memcpy(table_.get(), bytes, size);
    return size;
}
