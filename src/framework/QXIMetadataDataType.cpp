// QXIMetadataDataType.cpp - element sizes of the metadata value types and
// their mapping onto the sample data types.
#include "framework/QXIMetadataDataType.h"

size_t metadataElementSize(QXIMetadataDataType type)
{
    switch (type) {
    case QXI_METADATA_DATATYPE_UINT8:
    case QXI_METADATA_DATATYPE_SINT8:
        return 1;
    case QXI_METADATA_DATATYPE_UINT16:
    case QXI_METADATA_DATATYPE_SINT16:
        return 2;
    case QXI_METADATA_DATATYPE_UINT32:
    case QXI_METADATA_DATATYPE_SINT32:
    case QXI_METADATA_DATATYPE_FLOAT32:
        return 4;
    case QXI_METADATA_DATATYPE_FLOAT64:
        return 8;
    case QXI_METADATA_DATATYPE_ASCII:
        return sizeof(char*);
    default:
        return 0;
    }
}

QXIDataType metadataTypeToDataType(QXIMetadataDataType type)
{
    if (type >= QXI_METADATA_DATATYPE_UINT8 && type <= QXI_METADATA_DATATYPE_SINT32)
        return static_cast<QXIDataType>(static_cast<int32_t>(type));
    if (type == QXI_METADATA_DATATYPE_FLOAT32)
        return QXI_DATATYPE_FLOAT32;
    if (type == QXI_METADATA_DATATYPE_FLOAT64)
        return QXI_DATATYPE_FLOAT64;
    return QXI_DATATYPE_NONE;
}
