// jp2_colour.h - the colour space of a JP2 image or JPX compositing layer,
// from a colour box ("colr"): an enumerated space (with the
// CIE Lab and Jab parameters), an embedded ICC profile, or a vendor method.
// jp2_embedded_profile checks an ICC profile's structure: header, colour and
// connection spaces, and the curves and colorants of matrix profiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class jp2_input_box;
class jp2_channels;

// Colour space values (enumerated spaces under their standard numbers).
enum jp2_colour_space : int32_t {
    JP2_bilevel1_SPACE = 0,
    JP2_YCbCr1_SPACE = 1,
    JP2_YCbCr2_SPACE = 3,
    JP2_YCbCr3_SPACE = 4,
    JP2_PhotoYCC_SPACE = 9,
    JP2_CMY_SPACE = 11,
    JP2_CMYK_SPACE = 12,
    JP2_YCCK_SPACE = 13,
    JP2_CIELab_SPACE = 14,
    JP2_bilevel2_SPACE = 15,
    JP2_sRGB_SPACE = 16,
    JP2_sLUM_SPACE = 17,
    JP2_sYCC_SPACE = 18,
    JP2_CIEJab_SPACE = 19,
    JP2_esRGB_SPACE = 20,
    JP2_ROMMRGB_SPACE = 21,
    JP2_YPbPr60_SPACE = 22,
    JP2_YPbPr50_SPACE = 23,
    JP2_esYCC_SPACE = 24,
    JP2_iccLUM_SPACE = 100,
    JP2_iccRGB_SPACE = 101,
    JP2_iccANY_SPACE = 102,
    JP2_vendor_SPACE = 200,
};

class jp2_embedded_profile {
public:
    // Checks and keeps a profile; `available` is how many bytes are present.
    void parse(const uint8_t* bytes, size_t available);
    void parse(std::vector<uint8_t>&& bytes);

    const std::vector<uint8_t>& get_bytes() const { return m_bytes; }
    uint32_t get_size() const { return uint32_t(m_bytes.size()); }
    int get_num_colours() const { return m_num_colours; }
    bool is_input() const { return m_input; }
    bool is_display() const { return m_display; }
    bool is_output() const { return m_output; }
    bool pcs_is_xyz() const { return m_pcs_is_xyz; }
    uint32_t get_num_tags() const { return m_num_tags; }
    // Position of a curve's or colorant's data (after type and reserved
    // word) within the profile; 0 when absent.
    uint32_t get_trc_offset(int c) const { return m_trc[c]; }
    uint32_t get_colorant_offset(int c) const { return m_colorant[c]; }
    bool is_lookup_based() const { return m_lookup_based; }

private:
    void check();

    std::vector<uint8_t> m_bytes;
    bool m_input = false, m_display = false, m_output = false;
    int m_num_colours = 0;
    bool m_pcs_is_xyz = false;
    uint32_t m_num_tags = 0;
    uint32_t m_trc[3] = {};
    uint32_t m_colorant[3] = {};
    bool m_lookup_based = false;
};

class jp2_colour {
public:
    bool parse_colr_box(jp2_input_box& box);
    void finalize(const jp2_channels& channels);
    void copy_from(const jp2_colour& src);
    void reset();

    bool is_initialized() const { return m_defined; }
    int32_t get_space() const { return m_space; }
    int get_num_colours() const { return m_num_colours; }
    int get_precedence() const { return m_precedence; }
    int get_approximation() const { return m_approx; }
    const jp2_embedded_profile* get_icc_profile() const { return m_profile.get(); }
    const uint8_t* get_vendor_uuid() const { return m_vendor_uuid; }
    const std::vector<uint8_t>& get_vendor_data() const { return m_vendor_data; }
    int32_t get_precision(int c) const { return m_precisions[c]; }
    int32_t get_range(int c) const { return m_ranges[c]; }
    int32_t get_offset(int c) const { return m_offsets[c]; }
    uint32_t get_illuminant() const { return m_illuminant; }
    uint32_t get_temperature() const { return m_temperature; }

private:
    bool m_defined = false;
    int32_t m_space = 0;
    int m_num_colours = 0;
    int32_t m_precisions[3] = {-1, -1, -1};
    std::unique_ptr<jp2_embedded_profile> m_profile;
    uint8_t m_vendor_uuid[16] = {};
    std::vector<uint8_t> m_vendor_data;
    int32_t m_ranges[3] = {-1, -1, -1};
    int32_t m_offsets[3] = {};
    uint32_t m_illuminant = 0;
    uint32_t m_temperature = 0;
    int8_t m_precedence = 0;
    uint8_t m_approx = 0;
};
