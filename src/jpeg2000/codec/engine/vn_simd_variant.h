// vn_simd_variant.h - which build of the decoding engine's hot loops runs. The
// lifting steps, the dequantising transfer and the colour transforms all
// follow this one switch, so a test or benchmark that pins a build pins it
// everywhere; by default AVX2 runs where the processor has it and SSE2
// otherwise. Kernels read the switch once per call, never per sample, and it
// is atomic so that a switch made while other threads decode is no data race.
#pragma once

#include <cstdint>

// The three builds of every hot loop; each gives the same bits.
enum class vn_simd_variant : int32_t { automatic, scalar, sse2, avx2 };

// Test and benchmark switch for every kernel (`automatic` restores the
// default). False, with nothing changed, when AVX2 is asked for on a
// processor without it.
bool vn_select_simd_variant(vn_simd_variant variant);

// The variant that runs now (never `automatic`).
vn_simd_variant vn_simd_variant_in_force();
