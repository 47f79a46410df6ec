// rgn_params.h - the small parameter classes of the remaining segments: the
// region-of-interest up-shift of a component (RGN, rgn_params), progression
// order changes (POC, poc_params), component registration offsets (CRG,
// crg_params), and tile-part organisation settings that no segment carries
// (org_params).
#pragma once

#include "jpeg2000/codec/params/vnu_params.h"

// RGN parameters: each component-specific object reads the RGN segment whose index byte(s) name
// its own component, and keeps the up-shift in Rshift.
class rgn_params : public vnu_params {
public:
    rgn_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

private:
    static const vn_attr_schema& attributes();
};

// POC parameters: claims every POC segment and stores each progression entry as one Porder record
// of six fields.
class poc_params : public vnu_params {
public:
    poc_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

private:
    static const vn_attr_schema& attributes();
};

// CRG parameters: read only by the main-header object, giving one vertical and horizontal offset
// pair per component as fractions of 65536.
class crg_params : public vnu_params {
public:
    crg_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    bool claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                       int32_t& idx) const override;
    bool read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                      int32_t tpart_idx) override;

private:
    static const vn_attr_schema& attributes();
};

// ORG parameters: they have a schema but no marker segment.
class org_params : public vnu_params {
public:
    org_params();
    std::unique_ptr<vnu_params> make_instance() const override;
    // Returns false for every marker, so ORG attributes can only be set through set calls, never
    // from a code-stream.
    bool claims_marker(uint16_t, int32_t, const uint8_t*, int32_t&) const override {
        return false;
    }
    bool read_segment(uint16_t, int32_t, const uint8_t*, int32_t) override { return false; }

private:
    static const vn_attr_schema& attributes();
};

// These marker codes are compared against in claims_marker and read_segment of the classes above.
inline constexpr uint16_t VN_MARKER_RGN = 0xFF5E;
inline constexpr uint16_t VN_MARKER_POC = 0xFF5F;
inline constexpr uint16_t VN_MARKER_CRG = 0xFF63;
