// QXIDataType.cpp - value ranges of the sample data types.
#include "framework/QXIDataType.h"

bool isValidDataType(QXIDataType type) noexcept {
    return type >= QXI_DATATYPE_UINT8 && type <= QXI_DATATYPE_FLOAT64;
}

double dataTypeMinimum(QXIDataType type) noexcept {
    switch (type) {
        case QXI_DATATYPE_SINT8: return -128.0;
        case QXI_DATATYPE_SINT16: return -32768.0;
        case QXI_DATATYPE_SINT32: return -2147483648.0;
        default: return 0.0;
    }
}

double dataTypeMaximum(QXIDataType type) noexcept {
    switch (type) {
        case QXI_DATATYPE_UINT8: return 255.0;
        case QXI_DATATYPE_SINT8: return 127.0;
        case QXI_DATATYPE_UINT16: return 65535.0;
        case QXI_DATATYPE_SINT16: return 32767.0;
        case QXI_DATATYPE_UINT32: return 4294967295.0;
        case QXI_DATATYPE_SINT32: return 2147483647.0;
        case QXI_DATATYPE_FLOAT32:
        case QXI_DATATYPE_FLOAT64: return 1.0;
        default: return 0.0;
    }
}
