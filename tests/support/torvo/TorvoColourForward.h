// TorvoColourForward.h - test-only reference of the integer colour transform:
// the forward step an encoder applies to RGB coefficients (and its inverse),
// written straight from the rounding rule with 64-bit floor division so that
// the library's row kernels can be checked against it.
#pragma once

#include <cstdint>

struct TorvoTriple {
    int64_t v0, v1, v2;
    bool operator==(const TorvoTriple&) const = default;
};

// floor((v + 8192) / 16384), by floor division rather than a shift.
int64_t torvoRoundQ14(int64_t v);

// RGB to the stored luma/chroma triple.
TorvoTriple torvoColourForward(TorvoTriple rgb);
// The stored triple back to RGB.
TorvoTriple torvoColourInverse(TorvoTriple yiq);

// Applies the forward transform in place to three bands of n values.
void torvoColourForwardBands(int32_t* b0, int32_t* b1, int32_t* b2, uint64_t n);
