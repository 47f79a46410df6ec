// TorvoColourForward.cpp - the reference transform: each step exactly as the
// format defines it, in 64-bit arithmetic without wrap-around.
#include "support/torvo/TorvoColourForward.h"

int64_t torvoRoundQ14(int64_t v) {
    const int64_t n = v + 8192;
    int64_t q = n / 16384;
    if (n % 16384 != 0 && n < 0) --q;
    return q;
}

TorvoTriple torvoColourForward(TorvoTriple rgb) {
    const int64_t d = rgb.v0 - rgb.v1;
    const int64_t e = rgb.v2 - rgb.v1;
    const int64_t p = rgb.v1 + torvoRoundQ14(24279 * e - 11469 * d);
    const int64_t c = d + torvoRoundQ14(-22640 * e);
    const int64_t e1 = e + torvoRoundQ14(19309 * c);
    return {c + p, e1, torvoRoundQ14(19637 * e1) - c};
}

TorvoTriple torvoColourInverse(TorvoTriple yiq) {
    const int64_t s0 = yiq.v0, s1 = yiq.v1, s2 = yiq.v2;
    const int64_t p = s2 + s0 - torvoRoundQ14(19637 * s1);
    const int64_t c = s0 - p;
    const int64_t e = s1 - torvoRoundQ14(19309 * c);
    const int64_t d = c - torvoRoundQ14(-22640 * e);
    const int64_t g = p - torvoRoundQ14(24279 * e - 11469 * d);
    return {d + g, g, e + g};
}

void torvoColourForwardBands(int32_t* b0, int32_t* b1, int32_t* b2, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        const TorvoTriple t = torvoColourForward({b0[i], b1[i], b2[i]});
        b0[i] = static_cast<int32_t>(t.v0);
        b1[i] = static_cast<int32_t>(t.v1);
        b2[i] = static_cast<int32_t>(t.v2);
    }
}
