// QXSampleArithmetic.cpp - sample sizes, byte-order decisions and window/level
// ranges.
#include "framework/QXSampleArithmetic.h"

uint8_t getBytesPerSample(int32_t dataType) {
    switch (dataType) {
        case 1:
        case 2: return 1;
        case 3:
        case 4: return 2;
        case 5:
        case 6:
        case 7: return 4;
        case 8: return 8;
        default: return 0;
    }
}

bool isByteSwapNeeded(int32_t dataType, int32_t byteOrder) {
    if (dataType == 1 || dataType == 2) return false;
    // Codes 1 and 2 are little-endian data; the NITF reader's 3 and anything
    // unknown are treated as big-endian.
    return byteOrder != 1 && byteOrder != 2;
}

void windowLevelToMinMax(double window, double level, double& minimum, double& maximum) {
    minimum = (2.0 * level - window + 1.0) * 0.5;
    maximum = minimum + window - 1.0;
}
