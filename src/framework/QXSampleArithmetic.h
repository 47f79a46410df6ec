// QXSampleArithmetic.h - the sample-size and byte-order queries of the sample
// data types (codes 1 to 8: unsigned/signed 8, 16 and 32-bit integers, 32 and
// 64-bit floats) and the window/level to value-range conversion.
#pragma once

#include <cstdint>

// Bytes per sample of a data type code; 0 for an unknown code.
uint8_t getBytesPerSample(int32_t dataType);

// Whether samples of the data type stored with the byte-order code need
// swapping on this (little-endian) host: never for one-byte types; otherwise
// codes 1 and 2 are native and every other code is swapped.
bool isByteSwapNeeded(int32_t dataType, int32_t byteOrder);

// The value range of a display window: min = (2 x level - window + 1) / 2,
// max = min + window - 1.
void windowLevelToMinMax(double window, double level, double& minimum, double& maximum);
