// TG3ColorRowKernels.h - the luma/chroma-to-RGB row of generation-3/4
// decoding in three forms that give identical results for every 32-bit
// input: plain C++, SSE2 (four samples at a time) and AVX2 (eight). The
// fastest one the processor has is chosen once; tests can force each in turn.
#pragma once

#include <cstdint>

namespace TG3ColorRowKernels {

enum class Kernel { Automatic, Scalar, Sse2, Avx2 };

// Converts samples 0 to width - 1 of the three rows in place.
void yiqToRgbRow(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width);

// The forms themselves; the SSE2 and AVX2 ones finish a row's tail with the
// plain one. yiqToRgbRowAvx2 must only run where the processor has AVX2.
void yiqToRgbRowScalar(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width);
void yiqToRgbRowSse2(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width);
void yiqToRgbRowAvx2(int32_t* b0, int32_t* b1, int32_t* b2, uint32_t width);

// Whether this processor can run a kernel.
bool isAvailable(Kernel kernel);
// For tests and benchmarks: makes yiqToRgbRow use one form (Automatic: the
// fastest available). False, and nothing changed, when it is not available.
bool forceKernel(Kernel kernel);
// The form yiqToRgbRow uses now.
Kernel activeKernel();

}  // namespace TG3ColorRowKernels
