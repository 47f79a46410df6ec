// mct_params.h - the ISO/IEC 15444-2 multi-component transform description: arrays
// of MCT segments (mct_params), transform stages of MCC segments
// (mcc_params) and the stage order of MCO segments (mco_params).
#pragma once

#include "jpeg2000/codec/params/vnu_params.h"

// Coefficient arrays, one instance per Imct index (1 to 255).
class mct_params : public vnu_params {
public:
    mct_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;
    void finalize(bool after_reading) override;

private:
    static const vn_attr_schema& attributes();
    // Series state per array kind (dependency, matrix, vector).
    int32_t m_segments_read[3] = {0, 0, 0};
    int32_t m_last_in_series[3] = {-1, -1, -1};
};

// Transform stages, one instance per Imcc index (0 to 255).
class mcc_params : public vnu_params {
public:
    mcc_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

private:
    static const vn_attr_schema& attributes();
};

// The ordered stages of the main header or of a tile.
class mco_params : public vnu_params {
public:
    mco_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

private:
    static const vn_attr_schema& attributes();
};

// Transform kinds of the first "Mstage_xforms" field.
inline constexpr int32_t VN_MCC_DEPENDENCY = 0;
inline constexpr int32_t VN_MCC_MATRIX = 9;
inline constexpr int32_t VN_MCC_DWT = 3;
inline constexpr int32_t VN_MCC_MAT = 1000;

// Component indices a stage may name.
inline constexpr int32_t VN_MAX_MCC_COMPONENT_IDX = 16383;
