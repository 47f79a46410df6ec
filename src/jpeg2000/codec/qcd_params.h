// qcd_params.h - quantisation of a code-stream: what QCD segments say for the
// image or a tile and QCC segments for one component of either (guard bits,
// and per subband the reversible range exponent or the irreversible step
// relative to the subband's nominal range), with accessors that hand a
// tile-component the value of one band or report that the segments lack it.
#pragma once

#include "jpeg2000/codec/vnu_params.h"

class qcd_params : public vnu_params {
public:
    qcd_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

    // Band values as this tile-component's governing segment gives them,
    // bands in "Qabs_steps" order (lowest resolution first). The governing
    // segment is the most specific one with any band values; a band it does
    // not cover (too few values, or ranges where steps are needed and the
    // reverse) is a QCD/QCC error. With "Qderived", every band answers the
    // recorded LL step and the caller scales it.
    int32_t get_band_range(int32_t band_idx);
    float get_band_step(int32_t band_idx);

private:
    static const vn_attr_schema& attributes();
    int32_t num_components() const;
    vnu_params* governing_object();
    [[noreturn]] void missing_band(int32_t band_idx, const char* wanted, const char* held) const;
};

inline constexpr uint16_t VN_MARKER_QCD = 0xFF5C;
inline constexpr uint16_t VN_MARKER_QCC = 0xFF5D;
