// atk_params.h - arbitrary wavelet kernels of ISO/IEC 15444-2 ATK segments, as
// lifting steps and coefficients, one instance per kernel index (2 to 255).
#pragma once

#include "jpeg2000/codec/params/vnu_params.h"

class atk_params : public vnu_params {
public:
    atk_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;
    void finalize(bool after_reading) override;

private:
    static const vn_attr_schema& attributes();
};

// "Kextension" values.
inline constexpr int32_t VN_ATK_EXT_CON = 0;
inline constexpr int32_t VN_ATK_EXT_SYM = 1;
