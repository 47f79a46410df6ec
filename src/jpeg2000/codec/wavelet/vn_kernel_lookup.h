// vn_kernel_lookup.h - turns a kernel identifier into lifting steps: the
// built-in 9/7 and 5/3 kernels, or the kernel of an ATK segment in force for
// a tile. Coding styles and multi-component DWT blocks both name kernels
// this way; the answer configures a vnu_kernels object.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/codec/wavelet/vnu_kernels.h"

class vnu_params;

struct vn_kernel_description {
    bool reversible = false;
    bool symmetric = false;
    bool symmetric_extension = false;
    std::vector<vn_kernel_step> steps;
    // Each step's taps in turn.
    std::vector<float> coefficients;
};

// kernel_id is VNU_KERNEL_W9X7, VNU_KERNEL_W5X3 or VNU_KERNEL_ATK (then
// atk_idx names the ATK instance, read for tile_idx, -1 for the main header).
// A missing or incomplete ATK kernel, or another id, is a codec error.
vn_kernel_description vn_lookup_kernel(int32_t kernel_id, int32_t atk_idx, vnu_params* root,
                                       int32_t tile_idx);

// Configures `kernels` from a description (kernel id ATK).
void vn_configure_kernels(vnu_kernels& kernels, const vn_kernel_description& d);
