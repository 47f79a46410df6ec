// jp2_palette.h - the palette ("pclr") of a JP2-family image: up to 255
// lookup tables of up to 1024 entries. Entries are kept left-aligned in
// signed 32 bits (unsigned tables offset by -2^31), whatever their depth,
// so every table spans the same range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class jp2_input_box;

class jp2_palette {
public:
    void parse_pclr_box(jp2_input_box& box);
    void validate() const;
    void copy_from(const jp2_palette& src);

    bool is_read() const { return m_read; }
    int get_num_luts() const { return int(m_depths.size()); }
    int get_num_entries() const { return m_num_entries; }
    // Signed depth: +b unsigned, -b signed; within -32 .. 32 after parsing.
    int32_t get_depth(int lut) const { return m_depths.at(size_t(lut)); }
    int get_bit_depth(int lut) const {
        const int32_t d = get_depth(lut);
        return d < 0 ? -d : d;
    }
    bool get_signed(int lut) const { return get_depth(lut) < 0; }
    const std::vector<int32_t>& get_lut(int lut) const { return m_luts.at(size_t(lut)); }

    // The stored form of one raw entry of a table of the given signed depth.
    static int32_t store_entry(uint64_t raw, int32_t depth);

private:
    bool m_read = false;
    int m_num_entries = 0;
    std::vector<int32_t> m_depths;
    std::vector<std::vector<int32_t>> m_luts;
};
