// jp2_dimensions.h - the image header of a JP2-family image: size,
// component count, compression type and the bit depth of every component,
// read from the image header ("ihdr") and bits-per-component ("bpcc") boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class jp2_input_box;
class vnu_params;

class jp2_dimensions {
public:
    void parse_ihdr_box(jp2_input_box& box);
    void parse_bpcc_box(jp2_input_box& box);
    void validate() const;
    void set(uint32_t height, uint32_t width, uint16_t num_components, bool colour_space_unknown,
             uint32_t compression_type = 7);
    void copy_from(const jp2_dimensions& src);
    // Takes the profile from the code-stream's parameters and clears JP2
    // compatibility when the code-stream uses Part-2 features a plain JP2
    // reader cannot undo (anything but an irreversible matrix decorrelation).
    void check_jp2_compatibility(vnu_params* root);

    bool is_initialized() const { return m_num_components != 0; }
    void get_image_size(uint32_t& height, uint32_t& width) const {
        height = m_height;
        width = m_width;
    }
    uint32_t get_height() const { return m_height; }
    uint32_t get_width() const { return m_width; }
    int get_num_components() const { return m_num_components; }
    // Signed depth: +b unsigned, -b signed, 0 not known yet.
    int32_t get_depth(int comp) const { return m_depths.at(size_t(comp)); }
    int get_bit_depth(int comp) const {
        const int32_t d = get_depth(comp);
        return d < 0 ? -d : d;
    }
    bool get_signed(int comp) const { return get_depth(comp) < 0; }
    uint32_t get_compression_type() const { return m_compression_type; }
    bool get_colour_space_unknown() const { return m_colour_space_unknown; }
    bool get_ipr_box_available() const { return m_ipr; }
    int get_profile() const { return m_profile; }
    bool is_jp2_compatible() const { return m_jp2_compatible; }

private:
    uint32_t m_height = 0;
    uint32_t m_width = 0;
    uint32_t m_compression_type = 0;
    int m_profile = 2;
    bool m_jp2_compatible = false;
    uint16_t m_num_components = 0;
    bool m_colour_space_unknown = false;
    bool m_ipr = false;
    std::vector<int32_t> m_depths;
};
