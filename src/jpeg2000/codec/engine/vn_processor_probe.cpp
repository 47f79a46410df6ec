// vn_processor_probe.cpp - the load-time processor probe of the decoding
// engine. The compiler's CPU-feature query already accounts for the operating
// system's saving of the vector state (it reads XCR0 for AVX), so no trial
// instruction or fault guard is needed.
#include "jpeg2000/codec/engine/vn_processor_probe.h"

namespace {
// SSE2 and CMOV are part of x86-64 itself.
#if defined(__x86_64__)
constexpr bool kBaselineX86_64 = true;
#else
constexpr bool kBaselineX86_64 = false;
#endif

bool cpu_supports(int which) {
    // The feature table is filled by a constructor of its own; ask for it
    // explicitly, since these probes run from static initialisers too.
    __builtin_cpu_init();
    switch (which) {
    case 0: return __builtin_cpu_supports("sse2") != 0;
    case 1: return __builtin_cpu_supports("sse3") != 0;
    case 2: return __builtin_cpu_supports("ssse3") != 0;
    case 3: return __builtin_cpu_supports("avx2") != 0;
    default: return __builtin_cpu_supports("cmov") != 0;
    }
}
}  // namespace

int32_t vn_simd_level_from(bool sse2, bool sse3, bool ssse3) {
    if (!sse2)
        return 0;
    if (!sse3)
        return 2;
    return ssse3 ? 4 : 3;
}

int32_t vn_probe_simd_level() {
    return vn_simd_level_from(kBaselineX86_64 || cpu_supports(0), cpu_supports(1), cpu_supports(2));
}

bool vn_probe_cmov() { return kBaselineX86_64 || cpu_supports(4); }

bool vn_probe_avx2() { return cpu_supports(3); }

// Constant-initialised to what x86-64 guarantees, so a load-time
// initialiser elsewhere that runs before the probe still sees a valid level
// (and no AVX2); the probe then refines them once.
int32_t vn_simd_level = kBaselineX86_64 ? 2 : 0;
bool vn_has_cmov = kBaselineX86_64;
bool vn_has_avx2 = false;

namespace {
[[maybe_unused]] const bool g_probed = [] {
    vn_simd_level = vn_probe_simd_level();
    vn_has_cmov = vn_probe_cmov();
    vn_has_avx2 = vn_probe_avx2();
    return true;
}();
}  // namespace
