// vn_lifting_step.h - the record of one lifting step as the line loops read
// it (taps, shift, rounding, coefficients, the kernel and its fast form) and
// the fixed-point factors of the 9/7 fast form. Both the scalar loops of
// vn_lifting.h and the vector builds of vn_lifting_vector.h read these, so
// they sit apart from either: the vector builds need no more of the lifting
// interface than this.
#pragma once

#include <cstdint>

struct vn_lifting_step {
    uint8_t index = 0;      // position in the kernel's analysis order
    uint8_t taps = 0;
    uint8_t downshift = 0;  // D
    uint8_t extension = 0;  // samples read past either end (horizontal steps)
    int16_t first_tap = 0;  // N
    int16_t rounding = 0;   // R
    const float* float_coefs = nullptr;
    const int32_t* int_coefs = nullptr;
    uint8_t fast_form = 0;
    uint8_t reversible = 0;
    uint8_t kernel = 0;  // 0 W9X7, 1 W5X3, others ATK
};

// Fixed-point factors and biases of the 9/7 steps on 16-bit lines.
extern const int16_t vn_w97_step_factor[4];
extern const int16_t vn_w97_step_bias[4];
