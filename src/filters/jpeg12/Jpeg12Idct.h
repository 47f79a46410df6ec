// Jpeg12Idct.h - the accurate integer inverse DCT for 12-bit samples, with
// the wrap-around range limiting of the classic decoder so that corrupt
// coefficients give the same samples as it does (and never index out of range).
#pragma once

#include <cstddef>
#include <cstdint>

// Dequantising multipliers of one component, in natural order (0..65535).
struct Jpeg12QuantTable {
    int32_t q[64];
};

// Coefficients (natural order) -> 8x8 samples written at out + r * stride.
void jpeg12InverseDct(const int16_t* coef, const Jpeg12QuantTable& quant, uint16_t* out, std::ptrdiff_t stride);
// The same for a block whose AC coefficients are all zero.
void jpeg12InverseDctDcOnly(const int16_t* coef, const Jpeg12QuantTable& quant, uint16_t* out, std::ptrdiff_t stride);

// Whether the processor runs AVX2 code (the vector paths of these files).
bool jpeg12CpuHasAvx2() noexcept;
