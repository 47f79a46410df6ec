// qcd_params.cpp - reading QCD and QCC segments and the per-band accessors.
#include "jpeg2000/codec/params/qcd_params.h"

#include <cmath>

#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

const vn_attr_schema& qcd_params::attributes() {
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Qguard", "Number of guard bits, 0 to 7 (default 1).", "I", 0);
        s.declare_attribute("Qderived",
                            "Only the lowest resolution's LL step is recorded; the others follow "
                            "by powers of 2.",
                            "B", 0);
        s.declare_attribute("Qstep", "Base step for deriving irreversible steps (default 1/256).",
                            "F", 0);
        s.declare_attribute("Qabs_steps",
                            "Irreversible step of each subband relative to its nominal range, "
                            "lowest resolution first.",
                            "F", VN_ATTR_SEVERAL_RECORDS);
        s.declare_attribute("Qabs_ranges",
                            "Reversible range exponent of each subband, lowest resolution first.",
                            "I", VN_ATTR_SEVERAL_RECORDS);
        s.add_dependent_cluster("COD");
        s.add_dependent_cluster("ADS");
        return s;
    }();
    return schema;
}

qcd_params::qcd_params() : vnu_params("QCD", attributes(), true, true, false, false) {}

std::unique_ptr<vnu_params> qcd_params::make_instance() const {
    return std::make_unique<qcd_params>();
}

// The component count comes from the "Scomponents" of the cluster found by find_cluster(nullptr).
// It is 0 when no such cluster is present.
int32_t qcd_params::num_components() const {
    int32_t n = 0;
    if (vnu_params* siz = find_cluster(nullptr))
        siz->get("Scomponents", 0, 0, n);
    return n;
}

bool qcd_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    if (code == VN_MARKER_QCD) {
        idx = -1;
        return true;
    }
    if (code != VN_MARKER_QCC || num_bytes < 2 || !bytes)
        return false;
    // With 257 or more components, the QCC index takes 2 bytes. For example, bytes 0x01 0x05 give
    // component 261.
    idx = num_components() >= 257 ? (bytes[0] << 8) | bytes[1] : bytes[0];
    return true;
}

bool qcd_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    if (tpart_idx != 0 || (!bytes && num_bytes != 0) || num_bytes < 0)
        return false;
    // An object without a component is a QCD object and takes only QCD; a component object takes
    // only QCC.
    const bool is_qcd = get_comp_idx() < 0;
    if (code != (is_qcd ? VN_MARKER_QCD : VN_MARKER_QCC))
        return false;
    const uint8_t* bp = bytes;
    const uint8_t* end = bytes + num_bytes;
    int32_t count = 0;
    try {
        // A QCC for another component is declined, not treated as an error.
        if (!is_qcd &&
            vn_read_big(bp, end, num_components() >= 257 ? 2 : 1) != get_comp_idx())
            return false;
        // In a tile header, Profile 0 earns only a warning. The profile counts as 2 when none is
        // recorded.
        if (get_tile_idx() >= 0) {
            int32_t profile = 2;
            if (vnu_params* siz = find_cluster(nullptr))
                siz->get("Sprofile", 0, 0, profile);
            if (profile == 0) {
                vnu_warning w(kVnuCoreWarningBanner);
                w << "Profile violation detected (code-stream is technically illegal).  QCD/QCC "
                     "marker segments may only appear in the main header of a Profile-0 "
                     "code-stream.  You should set \"Sprofile\" to 1 or 2.  Problem detected in "
                     "tile "
                  << get_tile_idx() << ".";
            }
        }
        // The top 3 bits of Sqcd are the guard bits, and the low 5 bits are the style. For
        // example, 0x42 gives 2 guard bits and style 2.
        const int32_t sqcd = vn_read_big(bp, end, 1);
        set("Qguard", 0, 0, sqcd >> 5);
        const int32_t style = sqcd & 31;
        if (style == 0) {
            // Style 0 gives one byte per band, with the exponent in its upper 5 bits; 0x48 gives
            // 9.
            for (; bp < end; ++count)
                set("Qabs_ranges", count, 0, vn_read_big(bp, end, 1) >> 3);
        } else if (style == 1 || style == 2) {
            set("Qderived", 0, 0, style == 1);
            // Styles 1 and 2 use 16-bit fields: exponent in the top 5 bits, mantissa in the low
            // 11. The step is (1 + m/2048)·2^-e, so 0x4800 gives 2^-9. An odd leftover byte stops
            // the loop and reaches the not-consumed error.
            for (; end - bp >= 2; ++count) {
                const int32_t field = vn_read_big(bp, end, 2);
                const float step =
                    std::ldexp(1.0f + float(field & 0x7FF) / 2048.0f, -(field >> 11));
                set("Qabs_steps", count, 0, step);
            }
        } else {
            vn_raise_error("Undefined style byte found in QCD/QCC marker segment!");
        }
    } catch (const vn_segment_overrun&) {
        // A truncated field, like a segment with no bands, is reported as too small.
        count = 0;
    }
    if (count == 0)
        vn_raise_error(
            "Malformed QCD/QCC marker segment encountered. Marker segment is too small.");
    if (bp < end)
        vn_raise_error([&](vnu_message& e) {
            e << "Malformed QCD/QCC marker segment encountered. The final " << int32_t(end - bp)
              << " bytes were not consumed!";
        });
    return true;
}

vnu_params* qcd_params::find_governing_object(int32_t t, int32_t c) const {
    const int32_t order[4][2] = {{t, c}, {t, -1}, {-1, c}, {-1, -1}};
    for (const auto& tc : order) {
        vnu_params* obj = find_object(tc[0], tc[1]);
        if (obj && (obj->get_num_records("Qabs_steps") > 0 ||
                    obj->get_num_records("Qabs_ranges") > 0))
            return obj;
    }
    return nullptr;
}

void qcd_params::missing_band(int32_t t, int32_t c, int32_t band_idx, const char* wanted,
                              const char* held) {
    vn_raise_error([&](vnu_message& e) {
        e << "Malformed QCD/QCC marker segment information: no " << wanted
          << " is available for subband " << band_idx << " of tile " << t << ", component " << c
          << " (-1 meaning all); the governing QCD/QCC marker segment " << held << ".";
    });
}

int32_t qcd_params::get_band_range(int32_t t, int32_t c, int32_t band_idx) const {
    vnu_params* obj = find_governing_object(t, c);
    const char* what = "reversible range exponent";
    int32_t range = 0;
    if (!obj)
        missing_band(t, c, band_idx, what, "is missing");
    // missing_band never returns, so a null obj is never dereferenced here.
    if (obj->get_num_records("Qabs_ranges") == 0)
        missing_band(t, c, band_idx, what, "holds step sizes instead");
    if (band_idx < 0 || !obj->get("Qabs_ranges", band_idx, 0, range, false, false))
        missing_band(t, c, band_idx, what, "holds too few values");
    return range;
}

float qcd_params::get_band_step(int32_t t, int32_t c, int32_t band_idx) const {
    vnu_params* obj = find_governing_object(t, c);
    const char* what = "quantization step size";
    float step = 0.0f;
    if (!obj)
        missing_band(t, c, band_idx, what, "is missing");
    if (obj->get_num_records("Qabs_steps") == 0)
        missing_band(t, c, band_idx, what, "holds reversible ranges instead");
    bool derived = false;
    obj->get("Qderived", 0, 0, derived, false);
    // With derived steps, only the recorded LL step at index 0 is read for every band. A negative
    // band_idx is still refused.
    if (band_idx < 0 || !obj->get("Qabs_steps", derived ? 0 : band_idx, 0, step, false, false))
        missing_band(t, c, band_idx, what, "holds too few values");
    return step;
}
