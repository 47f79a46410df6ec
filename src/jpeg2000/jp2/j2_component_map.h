// j2_component_map.h - how code-stream components become image channels:
// the component mapping box ("cmap") resolved against the image header and
// the palette, or the direct one-channel-per-component map without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class jp2_input_box;
class jp2_dimensions;
class jp2_palette;

class j2_component_map {
public:
    bool parse_cmap_box(jp2_input_box& box);
    void resolve(const jp2_dimensions* dimensions, const jp2_palette* palette);
    void verify_channel(int channel) const;
    void copy_from(const j2_component_map& src);

    bool is_read() const { return m_read; }
    int get_num_channels() const { return int(m_channels.size()); }
    int get_component(int channel) const { return m_channels.at(size_t(channel)).component; }
    // -1 when the channel is the component itself.
    int get_lut(int channel) const { return m_channels.at(size_t(channel)).lut; }
    int get_bit_depth(int channel) const { return m_channels.at(size_t(channel)).bit_depth; }
    bool get_signed(int channel) const { return m_channels.at(size_t(channel)).is_signed; }

private:
    struct channel {
        uint16_t component = 0;
        int lut = -1;
        int bit_depth = 0;
        bool is_signed = false;
    };
    bool m_read = false;
    const jp2_dimensions* m_dimensions = nullptr;
    const jp2_palette* m_palette = nullptr;
    std::vector<channel> m_channels;
};
