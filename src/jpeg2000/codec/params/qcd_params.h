// qcd_params.h - quantisation of a code-stream: what QCD segments say for the
// image or a tile and QCC segments for one component of either (guard bits,
// and per subband the reversible range exponent or the irreversible step
// relative to the subband's nominal range), with accessors that hand a
// tile-component the value of one band or report that the segments lack it.
#pragma once

#include "jpeg2000/codec/params/vnu_params.h"

class qcd_params : public vnu_params {
public:
    qcd_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

    // Called on any object of the cluster for the tile-component (tile,
    // comp), -1 meaning the main header or all components. The governing
    // object is the most specific one holding band values (tile-component,
    // tile, main-header component, main header), as a later segment
    // replaces the whole quantisation of a broader one; nullptr if none.
    vnu_params* find_governing_object(int32_t tile_idx, int32_t comp_idx) const;
    // Band values as the governing object gives them, bands in "Qabs_steps"
    // order (lowest resolution first). A band it does not cover (too few
    // values, or ranges where steps are needed and the reverse) is a QCD/QCC
    // error; extra values are legal. With "Qderived", every band answers the
    // recorded LL step and the caller scales it.
    int32_t get_band_range(int32_t tile_idx, int32_t comp_idx, int32_t band_idx) const;
    float get_band_step(int32_t tile_idx, int32_t comp_idx, int32_t band_idx) const;

private:
    static const vn_attr_schema& attributes();
    int32_t num_components() const;
    [[noreturn]] static void missing_band(int32_t tile_idx, int32_t comp_idx, int32_t band_idx,
                                          const char* wanted, const char* held);
};

inline constexpr uint16_t VN_MARKER_QCD = 0xFF5C;
inline constexpr uint16_t VN_MARKER_QCC = 0xFF5D;
