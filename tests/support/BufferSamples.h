// BufferSamples.h - reads one sample of a scene buffer as a double, whatever
// its data type, for tests that compare buffers with expected values.
#pragma once

#include <cstdint>

#include "framework/QXISceneBuffer.h"

namespace qxtest {

// The sample of band `band` at (column, row); NaN for an unknown data type.
inline double sampleAt(const QXISceneBuffer& buffer, uint16_t band, uint32_t column, uint32_t row) {
    const void* p = buffer.getBandDataAt(column, row, band);
    switch (buffer.getPixelProps().getSample(band).getDataType()) {
        case QXI_DATATYPE_UINT8: return *static_cast<const uint8_t*>(p);
        case QXI_DATATYPE_SINT8: return *static_cast<const int8_t*>(p);
        case QXI_DATATYPE_UINT16: return *static_cast<const uint16_t*>(p);
        case QXI_DATATYPE_SINT16: return *static_cast<const int16_t*>(p);
        case QXI_DATATYPE_UINT32: return *static_cast<const uint32_t*>(p);
        case QXI_DATATYPE_SINT32: return *static_cast<const int32_t*>(p);
        case QXI_DATATYPE_FLOAT32: return *static_cast<const float*>(p);
        case QXI_DATATYPE_FLOAT64: return *static_cast<const double*>(p);
        default: return __builtin_nan("");
    }
}

}  // namespace qxtest
