// vn_processor_probe.h - what the processor offers the decoding engine's hot
// loops, asked once when the library loads and never changed afterwards.
//
// The level keeps the engine's historical scale (0 none, 1 MMX, 2 SSE2,
// 3 SSE3, 4 SSSE3); every loop compares it only with 2, and on x86-64 it is
// never below 2 because SSE2 is part of the architecture. AVX2 is a separate
// flag: loops that have a 256-bit variant choose it by that flag alone, through
// the switch in vn_simd_variant.h.
#pragma once

#include <cstdint>

extern int32_t vn_simd_level;
extern bool vn_has_cmov;
extern bool vn_has_avx2;

// The level the given instruction-set extensions give. SSSE3 counts only
// on top of SSE3, and nothing counts without SSE2.
int32_t vn_simd_level_from(bool sse2, bool sse3, bool ssse3);

// Ask the processor; the globals above hold what these answered at load.
int32_t vn_probe_simd_level();
bool vn_probe_cmov();
bool vn_probe_avx2();
