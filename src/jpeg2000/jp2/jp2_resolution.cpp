// jp2_resolution.cpp - parsing the resolution box and its sub-boxes.
#include "jpeg2000/jp2/jp2_resolution.h"

#include <limits>

#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_report.h"

namespace {
// Exponents reach +-128, far outside single precision: saturate rather
// than convert an out-of-range value.
float to_float(long double v) {
    // Only the upper bound is tested: any value above the largest float becomes infinity instead
    // of an out-of-range conversion.
    if (v > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    return float(v);
}

const char* kBadSubBox =
    "Malformed capture or display resolution sub-box found in JP2-family data source.  "
    "Insufficient or illegal data fields.";
}

bool jp2_resolution_info::parse_res_box(jp2_input_box& box) {
    // Every parsed sub-box sets m_display_aspect to a positive value, so a positive value here
    // means an earlier res box in this header.
    if (m_display_aspect > 0)
        jp2_format_error(
            "JP2-family data source contains multiple instances of the resolution (res) box within "
            "the same JP2 header box or compositing layer header box!");
    jp2_input_box sub;
    // Sub-boxes other than capture and display resolution are closed unread.
    for (bool found = sub.open(&box); found; found = sub.open_next()) {
        const uint32_t type = sub.get_box_type();
        if (type == jp2_capture_resolution_4cc || type == jp2_display_resolution_4cc)
            parse_resolution_sub_box(sub);
        else
            sub.close();
    }
    if (!(m_display_res > 0) && !(m_capture_res > 0))
        jp2_format_error(
            "The JP2 resolution box must contain at least one of the capture or display resolution "
            "sub-boxes.");
    if (!box.close())
        jp2_format_error(
            "Malformed resolution box found in JP2-family data source.  Box appears to be too long.");
    return true;
}

// Fields are vertical numerator, vertical denominator, horizontal numerator, horizontal
// denominator, then signed vertical and horizontal exponents, each resolution being num/den ×
// 10^exp. For example, vn=72, vd=1, ve=2 gives v = 7200.
void jp2_resolution_info::parse_resolution_sub_box(jp2_input_box& box) {
    uint16_t vn = 0, vd = 0, hn = 0, hd = 0;
    uint8_t ve = 0, he = 0;
    if (!box.read_u16(vn) || !box.read_u16(vd) || !box.read_u16(hn) || !box.read_u16(hd) ||
        !box.read_u8(ve) || !box.read_u8(he) || vn == 0 || vd == 0 || hn == 0 || hd == 0)
        jp2_format_error(kBadSubBox);
    long double v = (long double)vn / vd;
    long double h = (long double)hn / hd;
    // Negative exponents multiply by the single-precision value of 0.1 rather than an exact tenth,
    // so ve=-1 scales by 0.100000001490116…
    const long double tenth = 0.1f;  // single precision, as the file format's writers use
    for (int e = static_cast<int8_t>(ve); e > 0; --e)
        v *= 10;
    for (int e = static_cast<int8_t>(ve); e < 0; ++e)
        v *= tenth;
    for (int e = static_cast<int8_t>(he); e > 0; --e)
        h *= 10;
    for (int e = static_cast<int8_t>(he); e < 0; ++e)
        h *= tenth;
    // The aspect is horizontal over vertical; hn=300, vn=150 with equal exponents and denominators
    // gives 2.
    const float aspect = to_float(h / v);
    const float vres = to_float(v);
    // The order of sub-boxes is free, so each kind lends its aspect to the other kind only while
    // that other kind has no resolution of its own.
    if (box.get_box_type() == jp2_capture_resolution_4cc) {
        m_capture_aspect = aspect;
        m_capture_res = vres;
        if (!(m_display_res > 0))
            m_display_aspect = aspect;
    } else {
        m_display_aspect = aspect;
        m_display_res = vres;
        if (!(m_capture_res > 0))
            m_capture_aspect = aspect;
    }
    if (!box.close())
        jp2_format_error(
            "Malformed capture or display resolution sub-box found in JP2-family data source.  Box "
            "appears to be too long.");
}

// Aspects that no sub-box set default to 1, so callers always see a positive ratio.
void jp2_resolution_info::finalize() {
    if (!(m_display_aspect > 0))
        m_display_aspect = 1;
    if (!(m_capture_aspect > 0))
        m_capture_aspect = 1;
}
