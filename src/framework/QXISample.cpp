// QXISample.cpp - value setters, conversions and comparisons of one sample,
// dispatched once per call on the sample's data type.
#include "framework/QXISample.h"

#include <cmath>
#include <cstring>

#include "framework/QXSampleArithmetic.h"

namespace {

template <class T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Truncates toward zero and reduces modulo 2^64, so every finite double has a
// defined integer image whose low-order bytes are what integer samples keep.
uint64_t wrapToUint64(double v) {
    if (!std::isfinite(v)) return 0;
    const double t = std::trunc(v);
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    if (t >= -kTwo63 && t < kTwo63) return static_cast<uint64_t>(static_cast<int64_t>(t));
    const double m = std::fmod(t, kTwo64);  // exact, |m| < 2^64
    if (m < 0) return uint64_t{0} - static_cast<uint64_t>(-m);
    return static_cast<uint64_t>(m);
}

}  // namespace

QXISample::QXISample(uint16_t bandIndex, QXIColorRole role, QXIDataType type, const void* value)
    : bandIndex_(bandIndex),
      dataType_(type),
      colorRole_(role),
      numBytes_(getBytesPerSample(type)),
      precision_(8 * numBytes_) {
    if (value != nullptr) std::memcpy(value_, value, numBytes_);
}

QXISample& QXISample::operator=(const QXISample& other) {
    bandIndex_ = other.bandIndex_;
    dataType_ = other.dataType_;
    colorRole_ = other.colorRole_;
    numBytes_ = other.numBytes_;
    precision_ = other.precision_;
    std::memcpy(value_, other.value_, sizeof value_);
    return *this;
}

void QXISample::setValue8(uint8_t v) {
    if (isValidDataType(dataType_)) store(value_, v);
}

void QXISample::setValue16(uint16_t v) {
    if (isValidDataType(dataType_)) store(value_, v);
}

void QXISample::setValue32(uint32_t v) {
    if (isValidDataType(dataType_)) store(value_, v);
}

void QXISample::setFloat32(float v) {
    if (isValidDataType(dataType_)) store(value_, v);
}

void QXISample::setFloat64(double v) {
    if (isValidDataType(dataType_)) store(value_, v);
}

void QXISample::setValueBytes(const void* bytes) {
    if (bytes != nullptr) std::memcpy(value_, bytes, numBytes_);
}

void QXISample::setFromDouble(double v) {
    dispatchDataType(dataType_, [&](auto traits) {
        using T = typename decltype(traits)::type;
        if constexpr (decltype(traits)::kIsFloat) {
            store(value_, static_cast<T>(v));
        } else {
            // Low-order bytes of the wrapped integer (little-endian host).
            const uint64_t bits = wrapToUint64(v);
            std::memcpy(value_, &bits, sizeof(T));
        }
    });
}

void QXISample::setPrecision(uint32_t bits) {
    const uint32_t full = 8 * numBytes_;
    if (bits <= 1) {
        precision_ = 1;
    } else if (bits >= full) {
        precision_ = full;
    } else {
        precision_ = bits;
    }
}

void QXISample::setToMinimum() {
    dispatchDataType(dataType_, [&](auto traits) { store(value_, traits.kMin); });
}

void QXISample::setToMaximum() {
    dispatchDataType(dataType_, [&](auto traits) { store(value_, traits.kMax); });
}

void QXISample::keepMinimum(const QXISample& other) {
    dispatchDataType(dataType_, [&](auto traits) {
        using T = typename decltype(traits)::type;
        // Comparisons with NaN are false, so NaN on either side keeps this value.
        if (load<T>(other.value_) < load<T>(value_)) std::memcpy(value_, other.value_, sizeof value_);
    });
}

void QXISample::keepMaximum(const QXISample& other) {
    dispatchDataType(dataType_, [&](auto traits) {
        using T = typename decltype(traits)::type;
        if (load<T>(other.value_) > load<T>(value_)) std::memcpy(value_, other.value_, sizeof value_);
    });
}
