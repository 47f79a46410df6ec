// ads_params.h - ISO/IEC 15444-2 decomposition tables: the primary split of
// every DWT level for the whole image (DFS segments, dfs_params) and the
// further splitting of detail subbands per tile (ADS segments, ads_params).
// COD and COC objects refer to them by index and rebuild their decomposition
// words from them.
#pragma once

#include "jpeg2000/codec/params/vnu_params.h"

// Downsampling factor styles, one main-header instance per index (1 to 127).
class dfs_params : public vnu_params {
public:
    dfs_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

private:
    static const vn_attr_schema& attributes();
};

// Arbitrary decomposition styles, one instance per index (1 to 127) and tile.
class ads_params : public vnu_params {
public:
    ads_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;
    void textualize_custom_field(vnu_message& out, const char* attr_name, int field_idx,
                                 int32_t value) override;

private:
    static const vn_attr_schema& attributes();
};

inline constexpr uint16_t VN_MARKER_DFS = 0xFF72;
inline constexpr uint16_t VN_MARKER_ADS = 0xFF73;
