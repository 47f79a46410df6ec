// jp2_channels.h - which image channels carry each colour, its opacity and
// its premultiplied opacity: the channel definition box ("cdef") or the
// opacity box ("opct"), later resolved to code-stream components and
// palette tables through the component maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class jp2_input_box;
class j2_component_map;

class jp2_channels {
public:
    // Kinds of channel a colour may have.
    static constexpr int kColour = 0, kOpacity = 1, kPremultiplied = 2;

    void parse_cdef_or_opct_box(jp2_input_box& box);
    void finalize(int num_colours, bool for_writing);
    void resolve_component_map(const j2_component_map& map, int codestream_idx);
    bool all_sources_known() const;
    void copy_from(const jp2_channels& src);

    bool is_initialized() const;
    int get_num_colours() const { return m_num_colours; }
    // The channel number (cdef Cn) of a colour's channel of a kind, or -1.
    int get_channel(int colour, int kind) const;
    bool get_colour_mapping(int colour, int& comp, int& lut, int& codestream) const {
        return get_source(colour, kColour, comp, lut, codestream);
    }
    bool get_opacity_source(int colour, int& comp, int& lut, int& codestream) const {
        return get_source(colour, kOpacity, comp, lut, codestream);
    }
    bool get_premult_source(int colour, int& comp, int& lut, int& codestream) const {
        return get_source(colour, kPremultiplied, comp, lut, codestream);
    }
    // Bit depth of a colour's channel (-1 until resolved) and its sign.
    int get_bit_depth(int colour) const;
    bool get_signed(int colour) const;
    bool has_chroma_key() const { return m_chroma_key; }
    int32_t get_chroma_key(int colour) const;

private:
    struct source {
        int channel = -1;
        int codestream = -1;
        int component = -1;
        int lut = -1;
        bool all_colours = false;
    };
    struct colour_rec {
        source kinds[3];
        int32_t chroma_key = 0;
        int bit_depth = -1;
        bool is_signed = false;
    };

    bool get_source(int colour, int kind, int& comp, int& lut, int& codestream) const;
    void ensure_colours(int n);

    std::vector<colour_rec> m_colours;
    int m_num_colours = 0;
    bool m_opct_opacity = false;
    bool m_opct_premult = false;
    bool m_chroma_key = false;
    std::vector<uint8_t> m_chroma_key_bytes;
    int m_comp_base = 0;
};
