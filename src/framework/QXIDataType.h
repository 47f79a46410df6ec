// QXIDataType.h - the sample data type codes (1..8) with their value ranges,
// and a compile-time map from each code to its C++ sample type so that hot
// loops can be instantiated per type instead of switching per sample.
// Note the floats are 7 and 8 here; metadata records number them 9 and 10.
#pragma once

#include <cstdint>
#include <limits>

enum QXIDataType : int32_t {
    QXI_DATATYPE_NONE = 0,  // no type, or samples of mixed types
    QXI_DATATYPE_UINT8 = 1,
    QXI_DATATYPE_SINT8 = 2,
    QXI_DATATYPE_UINT16 = 3,
    QXI_DATATYPE_SINT16 = 4,
    QXI_DATATYPE_UINT32 = 5,
    QXI_DATATYPE_SINT32 = 6,
    QXI_DATATYPE_FLOAT32 = 7,
    QXI_DATATYPE_FLOAT64 = 8,
};

// True for the codes 1..8.
bool isValidDataType(QXIDataType type) noexcept;

// The nominal minimum and maximum of a type as doubles (floats 0.0 and 1.0);
// 0.0 for both when the code is not 1..8.
double dataTypeMinimum(QXIDataType type) noexcept;
double dataTypeMaximum(QXIDataType type) noexcept;

// Sample type, nominal range and code of each data type.
template <QXIDataType T>
struct QXIDataTypeTraits;

#define QXI_DATATYPE_TRAITS(code, ctype, lo, hi)              \
    template <>                                               \
    struct QXIDataTypeTraits<code> {                          \
        using type = ctype;                                   \
        static constexpr QXIDataType kType = code;            \
        static constexpr bool kIsFloat = !std::numeric_limits<ctype>::is_integer; \
        static constexpr ctype kMin = lo;                     \
        static constexpr ctype kMax = hi;                     \
    };

QXI_DATATYPE_TRAITS(QXI_DATATYPE_UINT8, uint8_t, 0, 255)
QXI_DATATYPE_TRAITS(QXI_DATATYPE_SINT8, int8_t, -128, 127)
QXI_DATATYPE_TRAITS(QXI_DATATYPE_UINT16, uint16_t, 0, 65535)
QXI_DATATYPE_TRAITS(QXI_DATATYPE_SINT16, int16_t, -32768, 32767)
QXI_DATATYPE_TRAITS(QXI_DATATYPE_UINT32, uint32_t, 0, 4294967295u)
QXI_DATATYPE_TRAITS(QXI_DATATYPE_SINT32, int32_t, INT32_MIN, INT32_MAX)
QXI_DATATYPE_TRAITS(QXI_DATATYPE_FLOAT32, float, 0.0f, 1.0f)
QXI_DATATYPE_TRAITS(QXI_DATATYPE_FLOAT64, double, 0.0, 1.0)

#undef QXI_DATATYPE_TRAITS

// Calls f(QXIDataTypeTraits<T>{}) for the code's traits and answers true; false
// (f not called) for codes outside 1..8. Lets an operation pick its typed loop
// once per call instead of per sample.
template <class F>
bool dispatchDataType(QXIDataType type, F&& f) {
    switch (type) {
        case QXI_DATATYPE_UINT8: f(QXIDataTypeTraits<QXI_DATATYPE_UINT8>{}); return true;
        case QXI_DATATYPE_SINT8: f(QXIDataTypeTraits<QXI_DATATYPE_SINT8>{}); return true;
        case QXI_DATATYPE_UINT16: f(QXIDataTypeTraits<QXI_DATATYPE_UINT16>{}); return true;
        case QXI_DATATYPE_SINT16: f(QXIDataTypeTraits<QXI_DATATYPE_SINT16>{}); return true;
        case QXI_DATATYPE_UINT32: f(QXIDataTypeTraits<QXI_DATATYPE_UINT32>{}); return true;
        case QXI_DATATYPE_SINT32: f(QXIDataTypeTraits<QXI_DATATYPE_SINT32>{}); return true;
        case QXI_DATATYPE_FLOAT32: f(QXIDataTypeTraits<QXI_DATATYPE_FLOAT32>{}); return true;
        case QXI_DATATYPE_FLOAT64: f(QXIDataTypeTraits<QXI_DATATYPE_FLOAT64>{}); return true;
        default: return false;
    }
}
