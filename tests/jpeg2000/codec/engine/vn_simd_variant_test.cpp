// vn_simd_variant_test.cpp - the engine's one build switch: `automatic` runs
// AVX2 only where the processor has it, a forced build stays in force, and
// AVX2 asked for without the processor's support is refused with the build
// in force left as it was. The probe's AVX2 flag is set per case (only the
// switch runs here, never a kernel) so both processors are covered anywhere.
#include "jpeg2000/codec/engine/vn_simd_variant.h"

#include <gtest/gtest.h>

#include "jpeg2000/codec/engine/vn_processor_probe.h"

namespace {

using v = vn_simd_variant;

// Puts back the probe's answer and the default build, whatever a case did.
struct restore_switch {
    const bool avx2 = vn_has_avx2;
    ~restore_switch() {
        vn_has_avx2 = avx2;
        vn_select_simd_variant(v::automatic);
    }
};

TEST(SimdVariant, SelectAndInForce) {
    struct row {
        bool has_avx2;
        v asked;
        bool accepted;
        v in_force;  // every case starts with scalar forced
    };
    const row rows[] = {
        {false, v::automatic, true, v::sse2}, {true, v::automatic, true, v::avx2},
        {false, v::avx2, false, v::scalar},   {true, v::avx2, true, v::avx2},
        {false, v::sse2, true, v::sse2},      {true, v::sse2, true, v::sse2},
        {false, v::scalar, true, v::scalar},  {true, v::scalar, true, v::scalar},
    };
    const restore_switch restore;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "avx2 " << r.has_avx2 << " asked " << int(r.asked));
        vn_has_avx2 = r.has_avx2;
        ASSERT_TRUE(vn_select_simd_variant(v::scalar));
        EXPECT_EQ(vn_select_simd_variant(r.asked), r.accepted);
        EXPECT_EQ(vn_simd_variant_in_force(), r.in_force);
    }
}

}  // namespace
