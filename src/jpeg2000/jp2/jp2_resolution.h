// jp2_resolution.h - capture and display resolution of an image or
// compositing layer, from the resolution super box ("res ") and its "resc"
// and "resd" sub-boxes.
#pragma once

class jp2_input_box;

class jp2_resolution_info {
public:
    bool parse_res_box(jp2_input_box& box);
    void parse_resolution_sub_box(jp2_input_box& box);
    void finalize();

    // Horizontal over vertical resolution.
    float get_aspect_ratio(bool for_display) const { return for_display ? m_display_aspect : m_capture_aspect; }
    // Grid points per metre; 0 when not given.
    float get_vertical_resolution(bool for_display) const { return for_display ? m_display_res : m_capture_res; }

private:
    float m_display_aspect = 0, m_capture_aspect = 0;
    float m_display_res = 0, m_capture_res = 0;
};
