// j2_component_map.cpp - parsing and resolving the component mapping box.
#include "jpeg2000/jp2/j2_component_map.h"

#include "jpeg2000/jp2/jp2_dimensions.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_palette.h"
#include "jpeg2000/jp2/jp2_report.h"

// Reads the body as 4-byte records (16-bit component, 8-bit mapping type, 8-bit palette column).
// Type 1 sends the channel through that palette column, and type 0 leaves the lut at -1. m_read is
// set before any check, so a later resolve without a palette reports the cmap box as unmatched.
bool j2_component_map::parse_cmap_box(jp2_input_box& box) {
    m_read = true;
    // A non-empty channel list means a cmap box was already parsed into this object, so a second
    // box is refused.
    if (!m_channels.empty())
        jp2_format_error(
            "JP2-family data source contains more than one component mapping (cmap) box in one "
            "header box.");
    const int64_t length = box.get_remaining_bytes();
    // For example, a 12-byte body gives 3 channels, while a 10-byte body or an empty body is
    // refused.
    if (length <= 0 || (length % 4) != 0)
        jp2_format_error(
            "Malformed component mapping (cmap) box encountered in JP2-family data source.  The "
            "body of any such box must contain exactly four bytes for each cmap-channel and there "
            "must be at least one cmap-channel.");
    // The stated length may exceed the bytes present: grow as channels arrive.
    for (int64_t n = length / 4; n > 0; --n) {
        uint16_t cmp = 0;
        uint8_t mtyp = 0, pcol = 0;
        // A mapping type above 1 is refused along with a short read, so lut ends up either -1 or a
        // column from 0 to 255.
        if (!box.read_u16(cmp) || !box.read_u8(mtyp) || !box.read_u8(pcol) || mtyp > 1)
            jp2_format_error(
                "Malformed component mapping (cmap) box encountered in JP2-family data source.  "
                "Invalid or truncated mapping specs.");
        channel ch;
        ch.component = cmp;
        ch.lut = mtyp == 1 ? pcol : -1;
        m_channels.push_back(ch);
    }
    // The close result goes back to the caller rather than being reported here.
    return box.close();
}

// Without LUTs, the map becomes one channel per component, in component order, with depth and sign
// from the image header. With a palette, each parsed channel is range-checked and takes its depth
// and sign from either its component or its LUT.
void j2_component_map::resolve(const jp2_dimensions* dimensions, const jp2_palette* palette) {
    m_dimensions = dimensions;
    m_palette = palette;
    if (!palette || palette->get_num_luts() == 0) {
        if (m_read)
            jp2_format_error(
                "JP2-family data source appears to contain a Component Mapping (cmap) box without "
                "any matching Palette (pclr) box.  Palette and Component Mapping boxes must be in "
                "one-to-one correspondence.");
        // Clearing first means the list is rebuilt from the header, not appended to.
        m_channels.clear();
        for (int c = 0; c < dimensions->get_num_components(); ++c) {
            channel ch;
            ch.component = uint16_t(c);
            ch.bit_depth = dimensions->get_bit_depth(c);
            ch.is_signed = dimensions->get_signed(c);
            m_channels.push_back(ch);
        }
        return;
    }
    // With a palette present, the map counts as read even when no cmap box was parsed; the channel
    // list then stays empty and copy_from will refuse this object.
    m_read = true;
    for (auto& ch : m_channels) {
        // A lut of -1 always passes the palette test, so only mapped channels are checked against
        // the LUT count.
        if (ch.component >= dimensions->get_num_components() || ch.lut >= palette->get_num_luts())
            jp2_format_error(
                "JP2-family data source appears to contain an illegal Component Mapping (cmap) "
                "box, one of whose channels refers to a non-existent image component or palette "
                "lookup table.");
        if (ch.lut < 0) {
            ch.bit_depth = dimensions->get_bit_depth(ch.component);
            ch.is_signed = dimensions->get_signed(ch.component);
        } else {
            ch.bit_depth = palette->get_bit_depth(ch.lut);
            ch.is_signed = palette->get_signed(ch.lut);
        }
    }
}

// A bad index is reported as a format error rather than returned, so the at() accessors are only
// reached with valid channels.
void j2_component_map::verify_channel(int channel) const {
    if (channel < 0 || channel >= get_num_channels())
        jp2_format_error(
            "Attempting to associate a reproduction function (e.g., colour intensity, opacity, "
            "etc.) with a non-existent image channel in a JP2-family file.  The problem may be a "
            "missing or invalid Component Mapping (cmap) box, or a corrupt or illegal Channel "
            "Definitions (cdef) box.");
}

// Only an untouched map may take a copy. The copy brings the dimension and palette pointers with
// it, so both maps then refer to the same objects.
void j2_component_map::copy_from(const j2_component_map& src) {
    if (m_read || !m_channels.empty())
        jp2_format_error(
            "Trying to copy an internal `j2_component_map' object to another object which has "
            "already been initialized.  This is an internal fault within the file format "
            "reading/writing logic.");
    *this = src;
}
