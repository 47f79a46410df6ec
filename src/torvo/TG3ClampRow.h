// TG3ClampRow.h - the integer row kernel of generation-3/4 output
// conversion: signed 32-bit samples clamped to the image's range, then the
// low bits of the destination type kept. A scalar loop, an SSE2 loop (the
// x86-64 baseline) and an AVX2 loop give the same bytes; the dispatching
// entry point takes AVX2 when the processor has it. Served destination
// types: 8, 16 and 32-bit, signed and unsigned.
#pragma once

#include <cstdint>

enum class TG3ClampKernel : uint8_t { Scalar, Sse2, Avx2 };

// Whether this processor runs a kernel (Scalar and Sse2 always).
bool tg3ClampKernelAvailable(TG3ClampKernel kernel) noexcept;

// dst[x] = T(clamp(src[x], minimum, maximum)) for x < width, by a chosen
// kernel (which must be available) or by the best one.
template <class T>
void tg3ClampRowWith(TG3ClampKernel kernel, const int32_t* src, T* dst, uint32_t width, int32_t minimum,
                     int32_t maximum) noexcept;
template <class T>
void tg3ClampRow(const int32_t* src, T* dst, uint32_t width, int32_t minimum, int32_t maximum) noexcept;
