// jpx_compatibility.h - what a JP2-family file declares about itself: the
// brands of its file-type box ("ftyp"), which decide whether it is read as
// plain JP2 or as JPX, and the features of its reader-requirements box
// ("rreq").
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class jp2_input_box;

class jpx_compatibility {
public:
    using mask = std::array<uint32_t, 8>;  // up to 256 bits, first byte on top
    struct feature {
        uint16_t number = 0;
        bool supported = false;
        mask fmask{};
    };
    struct vendor_feature {
        uint8_t uuid[16] = {};
        bool supported = false;
        mask vmask{};
    };

    // False when neither JP2 nor JPX is a compatible type; closes the box.
    bool parse_ftyp(jp2_input_box& box);
    void parse_rreq(jp2_input_box& box);

    bool is_jp2_only() const { return m_jp2_only; }
    bool is_jp2_compatible() const { return m_jp2; }
    bool is_jpx_baseline_compatible() const { return m_jpxb; }
    bool has_reader_requirements() const { return m_have_rreq; }
    const mask& fully_understand_mask() const { return m_fuam; }
    const mask& decode_completely_mask() const { return m_dcm; }
    const std::vector<feature>& standard_features() const { return m_features; }
    const std::vector<vendor_feature>& vendor_features() const { return m_vendor; }

private:
    bool m_jp2_only = false;
    bool m_jp2 = false;
    bool m_jpxb = false;
    bool m_have_rreq = false;
    mask m_fuam{};
    mask m_dcm{};
    std::vector<feature> m_features;
    std::vector<vendor_feature> m_vendor;
};
