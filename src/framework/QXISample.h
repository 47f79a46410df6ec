// QXISample.h - one band of a pixel layout: the image band it stands for, its
// data type, colour role and precision, and optionally a value (background,
// no-data, range limits, fill values) held in the machine's byte order in the
// first bytes-per-sample bytes of an 8-byte field.
#pragma once

#include <cstdint>

#include "framework/QXIColorRole.h"
#include "framework/QXIDataType.h"

class QXISample {
public:
    static constexpr uint16_t kNoBand = 0xFFFF;

    // Unset entry: band 0xFFFF, type 0, role 0, no bytes, precision 0, value 0.
    QXISample() = default;
    // Precision 8 x bytes per sample; the value is zeroed, then bytes-per-sample
    // bytes are copied from `value` when given.
    QXISample(uint16_t bandIndex, QXIColorRole role, QXIDataType type, const void* value = nullptr);
    QXISample(const QXISample& other) = default;
    virtual ~QXISample() = default;
    // Copies every field and all 8 value bytes.
    virtual QXISample& operator=(const QXISample& other);

    uint16_t getBandIndex() const { return bandIndex_; }
    QXIDataType getDataType() const { return dataType_; }
    QXIColorRole getColorRole() const { return colorRole_; }
    uint32_t getNumBytes() const { return numBytes_; }
    uint32_t getPrecision() const { return precision_; }
    void* getValueAddress() { return value_; }
    const void* getValueAddress() const { return value_; }

    // Each writes only its own width at the start of the value field; a sample
    // whose type is not 1..8 is left unchanged.
    void setValue8(uint8_t v);
    void setValue16(uint16_t v);
    void setValue32(uint32_t v);
    void setFloat32(float v);
    void setFloat64(double v);
    // Copies bytes-per-sample bytes from `bytes`.
    void setValueBytes(const void* bytes);

    // Integer types truncate toward zero and keep the low-order bytes without
    // clamping (300.7 -> 44 in uint8, -1.0 -> 255); the truncation goes through
    // 64 bits, reducing modulo 2^64 beyond that range, so no out-of-range
    // conversion occurs. NaN and infinities store 0 in an integer sample.
    // float32 rounds to single precision; float64 stores the number.
    void setFromDouble(double v);

    // 0 and 1 become 1; at or above 8 x bytes per sample, 8 x bytes.
    void setPrecision(uint32_t bits);

    void setToMinimum();
    void setToMaximum();

    // Replace this value by the other's when the other is strictly smaller
    // (larger), compared in the sample type; NaN on either side changes nothing.
    void keepMinimum(const QXISample& other);
    void keepMaximum(const QXISample& other);

private:
    uint16_t bandIndex_ = kNoBand;
    QXIDataType dataType_ = QXI_DATATYPE_NONE;
    QXIColorRole colorRole_ = QXI_COLORROLE_NONE;
    uint32_t numBytes_ = 0;
    uint32_t precision_ = 0;
    alignas(8) unsigned char value_[8] = {};
};
