// Jpeg12Color.h - upsampling of subsampled components to full rows and the
// conversion of component rows to interleaved output samples, with the
// rounding of the classic decoder (triangle "fancy" upsampling for 2:1
// ratios, replication otherwise; 16-bit fixed-point YCbCr tables).
#pragma once

#include <cstdint>
#include <vector>

// 2:1 horizontal triangle filter; needs dw > 2, writes 2 * dw samples.
void jpeg12FancyH2V1(const uint16_t* in, uint32_t dw, uint16_t* out);
// 2:1 horizontal and vertical triangle filter; near is the row the output
// row lies in, far its other vertical neighbour. Needs dw > 2, writes 2 * dw.
void jpeg12FancyH2V2(const uint16_t* near, const uint16_t* far, uint32_t dw, uint16_t* out);
// Replicates each input sample hExpand times for outWidth samples.
void jpeg12BoxUpsample(const uint16_t* in, int hExpand, uint32_t outWidth, uint16_t* out);

class Jpeg12ColorTables {
public:
    Jpeg12ColorTables();
    void yccToRgb(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, uint16_t* out, uint32_t width) const;
    void ycckToCmyk(const uint16_t* y, const uint16_t* cb, const uint16_t* cr, const uint16_t* k, uint16_t* out,
                    uint32_t width) const;

private:
    std::vector<int32_t> crR_, cbB_, crG_, cbG_;
};

// Interleaves n component rows unchanged.
void jpeg12Interleave(const uint16_t* const* comps, int n, uint16_t* out, uint32_t width);
