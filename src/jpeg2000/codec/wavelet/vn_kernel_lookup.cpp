// vn_kernel_lookup.cpp - kernel lookup for coding styles and DWT blocks.
#include "jpeg2000/codec/wavelet/vn_kernel_lookup.h"

#include "jpeg2000/codec/params/atk_params.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/params/vnu_params.h"

namespace {

// The four 9/7 lifting-step factors, used in order for steps 0 to 3. Each one fills both taps of
// its step.
constexpr float kW97Factors[4] = {-1.586134342059924f, -0.052980118572961f, 0.882911075530934f,
                                  0.443506852043971f};

// An ATK segment describes at most 255 steps plus an empty one, each of at
// most 510 taps; anything beyond comes from hand-set attributes.
constexpr int32_t kMaxSteps = 256;
constexpr int32_t kMaxTaps = 510;

// Called both when the segment cannot be found and when it has no Kreversible attribute.
[[noreturn]] void no_atk() {
    vn_raise_error("Unable to find ATK marker segment referenced from within an COD/COC or MCC "
                   "marker segment.");
}

}  // namespace

// The built-in kernels are produced directly. 5/3 gets two steps with factors -0.5 and then 0.25,
// and 9/7 gets the four steps of kW97Factors. Every step has two equal taps, and the first tap
// offset alternates between 0 on even steps and -1 on odd ones.
vn_kernel_description vn_lookup_kernel(int32_t kernel_id, int32_t atk_idx, vnu_params* root,
                                       int32_t tile_idx) {
    vn_kernel_description d;
    if (kernel_id == VNU_KERNEL_W5X3 || kernel_id == VNU_KERNEL_W9X7) {
        const bool w53 = kernel_id == VNU_KERNEL_W5X3;
        d.reversible = w53;
        d.symmetric = d.symmetric_extension = true;
        for (int32_t s = 0; s < (w53 ? 2 : 4); ++s) {
            // Only the 5/3 steps get a non-zero value here: s + 1, so 1 and then 2. With 2^shift
            // scaling, -0.5 and 0.25 become the integers -1 and 1. The 9/7 steps get 0 because
            // their shifts are derived later from the coefficients.
            const int32_t shift = w53 ? s + 1 : 0;
            d.steps.push_back({2, (s & 1) ? -1 : 0, shift, shift});
            const float c = w53 ? (s ? 0.25f : -0.5f) : kW97Factors[s];
            d.coefficients.insert(d.coefficients.end(), {c, c});
        }
        return d;
    }
    if (kernel_id != VNU_KERNEL_ATK)
        vn_raise_error("Illegal DWT kernel ID used to construct a `vnu_kernels' object.");
    vnu_params* cluster = root ? root->find_cluster("ATK") : nullptr;
    // Index values outside 2 to 255, a null root or a missing ATK cluster all end in no_atk.
    vnu_params* atk = (cluster && atk_idx >= 2 && atk_idx <= 255)
                          ? cluster->get_object(tile_idx, -1, atk_idx, true)
                          : nullptr;
    if (!atk || !atk->get("Kreversible", 0, 0, d.reversible))
        no_atk();
    // If there is no Kextension, symmetric_extension keeps its default of false. The local default
    // only fills `ext` before the lookup.
    int32_t ext = VN_ATK_EXT_CON;
    if (!atk->get("Ksymmetric", 0, 0, d.symmetric))
        d.symmetric = false;
    if (atk->get("Kextension", 0, 0, ext))
        d.symmetric_extension = ext == VN_ATK_EXT_SYM;
    // k runs across all the steps, so Kcoeffs is one flat list. With steps of 2 and 3 taps, step 0
    // reads entries 0 and 1, and step 1 reads entries 2, 3 and 4.
    int32_t k = 0;
    // The loop stops at the first step index that has no Ksteps record.
    for (int32_t s = 0, taps; atk->get("Ksteps", s, 0, taps, true, false); ++s) {
        vn_kernel_step st;
        st.taps = taps;
        // This check runs before the step is stored, so at most 256 steps, 0 to 255, can be
        // accepted.
        if (s >= kMaxSteps || taps < 0 || taps > kMaxTaps)
            vn_raise_error("Illegal wavelet kernel: an ATK kernel has at most 256 lifting steps "
                           "of at most 510 taps each.");
        if (!atk->get("Ksteps", s, 1, st.first, true, false) ||
            !atk->get("Ksteps", s, 2, st.downshift, true, false) ||
            !atk->get("Ksteps", s, 3, st.rounding, true, false))
            vn_raise_error("Incomplete `Ksteps' record (need 4 fields in each record) found while "
                           "in `atk_params::finalize'.");
        for (int32_t t = 0; t < taps; ++t) {
            float c;
            if (!atk->get("Kcoeffs", k++, 0, c, true, false))
                vn_raise_error("Insufficient `Kcoeffs' records found while in "
                               "`atk_params::finalize'.  The number of coefficients must be equal "
                               "to the sum of the lifting step lengths recorded in the `Ksteps' "
                               "attribute.");
            d.coefficients.push_back(c);
        }
        d.steps.push_back(st);
    }
    return d;
}

// The coefficient array is the flat list, one run of taps per step in step order.
void vn_configure_kernels(vnu_kernels& kernels, const vn_kernel_description& d) {
    kernels.configure(int32_t(d.steps.size()), d.steps.data(), d.coefficients.data(), d.symmetric,
                      d.symmetric_extension, d.reversible);
}
