// vn_simd_variant.cpp - the engine's one SIMD build switch.
#include "jpeg2000/codec/engine/vn_simd_variant.h"

#include <atomic>

#include "jpeg2000/codec/engine/vn_processor_probe.h"

namespace {
// Relaxed is enough: the switch orders nothing else, and a kernel that reads
// the old value still runs a build that gives the same bits.
std::atomic<int32_t> g_forced{static_cast<int32_t>(vn_simd_variant::automatic)};
}  // namespace

bool vn_select_simd_variant(vn_simd_variant variant) {
    if (variant == vn_simd_variant::avx2 && !vn_has_avx2)
        return false;
    g_forced.store(static_cast<int32_t>(variant), std::memory_order_relaxed);
    return true;
}

vn_simd_variant vn_simd_variant_in_force() {
    const auto forced = static_cast<vn_simd_variant>(g_forced.load(std::memory_order_relaxed));
    if (forced != vn_simd_variant::automatic)
        return forced;
    return vn_has_avx2 ? vn_simd_variant::avx2 : vn_simd_variant::sse2;
}
