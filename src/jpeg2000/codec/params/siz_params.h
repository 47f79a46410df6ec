// siz_params.h - image and tile geometry of a code-stream (SIZ segment) and
// its multi-component transform output components (CBD segment). Its single
// object is the root of the code-stream's parameter database.
#pragma once

#include "jpeg2000/codec/params/vnu_params.h"

class siz_params : public vnu_params {
public:
    siz_params();

    std::unique_ptr<vnu_params> make_instance() const override { return nullptr; }
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;
    void finalize(bool after_reading) override;

private:
    static const vn_attr_schema& attributes();
    void read_siz(const uint8_t* body, int32_t num_bytes);
    void read_cbd(const uint8_t* body, int32_t num_bytes);
    [[noreturn]] void fail_with_values(const char* text) const;

    bool m_siz_read = false;
    bool m_cbd_read = false;
};

// Marker codes of the parameter segments read so far.
inline constexpr uint16_t VN_MARKER_SIZ = 0xFF51;
inline constexpr uint16_t VN_MARKER_CBD = 0xFF78;
inline constexpr uint16_t VN_MARKER_MCT = 0xFF74;
inline constexpr uint16_t VN_MARKER_MCC = 0xFF75;
inline constexpr uint16_t VN_MARKER_MCO = 0xFF77;
inline constexpr uint16_t VN_MARKER_ATK = 0xFF79;

// Largest component counts and bit depths a code-stream may declare.
inline constexpr int32_t VN_MAX_COMPONENTS = 16384;
inline constexpr int32_t VN_MAX_PRECISION = 38;
