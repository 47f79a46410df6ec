// vn_colour_transform.h - the inverse component transforms that turn the
// first three component lines of a tile back into R, G and B, in place: RCT
// on the integer forms, ICT on fixed-point and float lines.
//
// Each form runs as a scalar loop, an SSE2 loop or an AVX2 loop, all giving
// the same bits. The vector loops work in whole groups (8 samples for 16-bit
// lines, 4 for 32-bit lines) up to the group boundary past the width, which
// the line layout of vnu_sample_pool.h makes safe; callers of the pointer
// forms must give lines with that layout (16-byte-aligned sample 0 and room
// up to the next group boundary).
//
// Arithmetic: the 16-bit RCT computes exactly and saturates only what it
// stores; the 32-bit RCT computes (Cb + Cr) >> 2 exactly and wraps what it
// stores (only hostile data get there); the 16-bit ICT uses 16-bit
// saturating steps with signed high-half products; the float ICT computes
// in single precision, one order of operations in every build.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/engine/vnu_sample_pool.h"

// Eight rows of eight equal 16-bit constants in units of 2^-16, one 128-bit
// vector per row. Rows 4 to 7 are the inverse ICT's factors; rows 0 to 3
// belong to the forward transform and are kept for completeness.
struct alignas(16) vn_ict_table {
    int16_t row[8][8];
};
// The table, filled when the library loads.
const vn_ict_table* vn_init_ict_table();

// Transforms the three lines (Y, Cb, Cr in; R, G, B out). A negative width
// means the first line's width. Lines of different forms, or a width beyond
// any line, are a codec error.
void vn_inverse_colour_transform(vnu_line_buffer& line_y, vnu_line_buffer& line_cb, vnu_line_buffer& line_cr,
                                 int32_t width = -1);

// Vector forms of the two 16-bit paths: false, with nothing touched, when
// the scalar variant is in force (vn_simd_variant.h); true otherwise (also
// for width <= 0).
bool vn_inverse_ict_simd16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width);
bool vn_inverse_rct_simd16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width);

// Every form on raw lines, by the variant in force.
void vn_inverse_rct16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width);
void vn_inverse_ict16(int16_t* y, int16_t* cb, int16_t* cr, int32_t width);
void vn_inverse_rct32(int32_t* y, int32_t* cb, int32_t* cr, int32_t width);
void vn_inverse_ict32(float* y, float* cb, float* cr, int32_t width);
