// TG2Dequantizer.h - turns decoded integers into wavelet coefficients: a
// reconstruction point inside each quantisation bin, and optionally a fixed
// 128 x 128 noise table that dithers the first band.
#pragma once

#include <cstddef>
#include <cstdint>

#include "torvo/TG2Rect.h"

// The library's noise value at [row][column], both taken modulo 128; every
// value lies in [-0.25, 0.25] and the table's mean is 0.
float tg2NoiseValue(uint32_t row, uint32_t column);

class TG2Dequantizer {
public:
    // Plain: no noise. With noise: the region's origin and the subband's noise
    // offsets pick the table entries.
    TG2Dequantizer() = default;
    TG2Dequantizer(const TG2Rect& region, uint8_t noiseColumn, uint8_t noiseRow)
        : m_region(region), m_noise(true), m_noiseColumn(noiseColumn), m_noiseRow(noiseRow) {}

    // Over the region's width x height values (out and in do not overlap).
    void dequantize(float* out, const int32_t* in, size_t count, float step) const;

    // The value of one integer at a step, as dequantize stores it.
    static float reconstruct(int32_t q, float step);

private:
    TG2Rect m_region;
    bool m_noise = false;
    uint8_t m_noiseColumn = 0;
    uint8_t m_noiseRow = 0;
};
