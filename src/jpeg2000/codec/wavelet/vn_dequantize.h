// vn_dequantize.h - turns a decoded code-block's sign-magnitude words into
// line samples of the four sample forms: the region-of-interest shift is
// undone first, then reversible words are shifted down to integers and
// irreversible ones scaled by the subband's step size into float or 16-bit
// fixed point. A fast transfer handles whole blocks 32 or 64 samples wide
// on 16-bit lines in scalar, SSE2 and AVX2 builds that give the same bits.
//
// Hostile bit-plane counts and shifts never reach undefined arithmetic:
// every shift is bounded or done in 64 bits, products are 64-bit and results
// saturate to what the line can hold.
#pragma once

#include <cstdint>

struct vn_dequant_params {
    int32_t bitplanes = 0;  // K: magnitude bit-planes of the band, below bit 31
    bool reversible = false;
    float scaled_step = 1.0f;  // step size times the normalisation factor
};

// Raises the codec's precision error when reversible words carry more
// bit-planes than 32-bit integers can hold exactly.
void vn_check_reversible_precision(const vn_dequant_params& p);

// Background words (no magnitude bit at 30 down to 31 - K) that are not 0
// get their magnitude shifted up by `shift` (0..255), saturated to 31 bits.
void vn_undo_roi_shift(int32_t* words, int64_t count, int32_t bitplanes, int32_t shift);

// One row of `n` words into each form (the generic transfer).
void vn_dequantize_row16(const int32_t* words, int16_t* out, int32_t n, const vn_dequant_params& p);
void vn_dequantize_row32(const int32_t* words, int32_t* out, int32_t n, const vn_dequant_params& p);
void vn_dequantize_row_float(const int32_t* words, float* out, int32_t n, const vn_dequant_params& p);

// Rows of a whole block 32 or 64 words wide (`stride` words apart) into 16-bit
// lines at sample `column`, by the variant in force (vn_simd_variant.h);
// false, with nothing written, for other widths.
bool vn_dequantize_block_fast16(const int32_t* words, int32_t width, int32_t stride, int32_t rows,
                                int16_t* const* lines, int32_t column, const vn_dequant_params& p);
