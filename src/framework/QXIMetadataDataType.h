// QXIMetadataDataType.h - the value type code of a metadata record and the
// size of one element of each type. Codes 1-6 coincide with the integer sample
// types; the floats are 9 and 10 here (not 7 and 8 as for samples), so the two
// codings must not be mixed up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/QXIDataType.h"

enum QXIMetadataDataType : int32_t {
    QXI_METADATA_DATATYPE_INVALID = 0,
    QXI_METADATA_DATATYPE_UINT8 = 1,
    QXI_METADATA_DATATYPE_SINT8 = 2,
    QXI_METADATA_DATATYPE_UINT16 = 3,
    QXI_METADATA_DATATYPE_SINT16 = 4,
    QXI_METADATA_DATATYPE_UINT32 = 5,
    QXI_METADATA_DATATYPE_SINT32 = 6,
    QXI_METADATA_DATATYPE_FLOAT32 = 9,
    QXI_METADATA_DATATYPE_FLOAT64 = 10,
    // One NUL-terminated text per element; the data is an array of text pointers.
    QXI_METADATA_DATATYPE_ASCII = 11,
};

// Bytes of one element: 1, 2, 4 or 8 for the numeric types, the size of one
// text pointer for ASCII, 0 for every other code (such records hold no values).
size_t metadataElementSize(QXIMetadataDataType type);

// The sample data type (QXIDataType code) of a metadata type: 1-6 unchanged,
// 9 -> 7, 10 -> 8, anything else 0.
QXIDataType metadataTypeToDataType(QXIMetadataDataType type);
