// jp2_palette.cpp - parsing and checking the palette box.
#include "jpeg2000/jp2/jp2_palette.h"

#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_report.h"

// Masks the raw entry to its bit count and left-aligns it in 32 bits: depths up to 32 shift left,
// while deeper ones shift right and lose their low bits. Unsigned tables then subtract 2^31. For
// example, unsigned depth 8 with raw 0xFF gives 0xFF000000 - 0x80000000 = 0x7F000000, and signed
// depth -8 with raw 0x80 gives 0x80000000, the most negative int32.
int32_t jp2_palette::store_entry(uint64_t raw, int32_t depth) {
    // Unsigned 64-bit throughout: depths reach 38 bits and the entry bytes
    // may carry bits above the depth.
    const int bits = depth < 0 ? -depth : depth;
    if (bits <= 0)
        return 0;
    // Clears bits above the depth, because whole bytes are read; a 12-bit entry arrives in 2 bytes
    // whose top 4 bits must not reach the result.
    raw &= (uint64_t(1) << bits) - 1;
    uint64_t aligned = bits <= 32 ? raw << (32 - bits) : raw >> (bits - 32);
    if (depth > 0)
        aligned -= uint64_t(1) << 31;
    return static_cast<int32_t>(static_cast<uint32_t>(aligned));
}

void jp2_palette::parse_pclr_box(jp2_input_box& box) {
    // m_read is set even when the checks below raise, so a second pclr box in the same header is
    // always rejected.
    if (m_read)
        jp2_format_error(
            "JP2-family data source contains more than one palette (pclr) box in one header box.");
    m_read = true;
    uint16_t ne = 0;
    uint8_t npc = 0;
    if (!box.read_u16(ne) || !box.read_u8(npc) || ne < 1 || ne > 1024 || npc == 0)
        jp2_format_error(
            "Malformed palette (pclr) box found in JP2-family data source.  Insufficient or "
            "illegal fields encountered.");
    m_num_entries = ne;
    m_depths.assign(npc, 0);
    for (auto& d : m_depths) {
        uint8_t byte = 0;
        if (!box.read_u8(byte))
            jp2_format_error(
                "Malformed palette (pclr) box found in JP2-family data source.  The box contains "
                "insufficient bit-depth specifiers.");
        // The low 7 bits hold depth minus one and the top bit marks a signed table, so 0x87
        // becomes -8 and 0x25 becomes +38.
        if ((byte & 0x7F) > 37)
            jp2_format_error(
                "Malformed palette (pclr) box found in JP2-family data. source.  The box contains an "
                "illegal bit-depth specifier.  Bit depths may not exceed 38 bits per sample.");
        const int32_t bits = (byte & 0x7F) + 1;
        d = (byte & 0x80) ? -bits : bits;
    }
    // Tables grow with the entries actually read.
    m_luts.assign(npc, {});
    // Values are stored entry by entry, each entry giving one value per table in table order, so
    // table j grows by one value per outer pass.
    for (int e = 0; e < ne; ++e) {
        for (int j = 0; j < npc; ++j) {
            const int32_t depth = m_depths[size_t(j)];
            // Depths of 1 to 38 bits take 1 to 5 bytes, which always fits buf.
            const int nbytes = ((depth < 0 ? -depth : depth) + 7) / 8;
            uint8_t buf[5] = {};
            if (box.read(buf, nbytes) != nbytes)
                jp2_format_error(
                    "Malformed palette (pclr) box found in JP2-family data source.  The box "
                    "contains insufficient palette entries.");
            uint64_t raw = 0;
            for (int k = 0; k < nbytes; ++k)
                raw = (raw << 8) | buf[k];
            m_luts[size_t(j)].push_back(store_entry(raw, depth));
        }
    }
    // Clamping happens only after every entry is stored, since store_entry needs the true depth to
    // align it; afterwards a 38-bit table reports 32, matching the aligned range.
    for (auto& d : m_depths)
        d = d > 32 ? 32 : (d < -32 ? -32 : d);
    // A false close means unread bytes remain in the box.
    if (!box.close())
        jp2_format_error(
            "Malformed palette (pclr) box encountered in JP2-family data source.  Box appears to "
            "be too long.");
}

// An empty palette (none parsed or copied) passes; otherwise the table count, entry count and the
// clamped nonzero depths are checked.
void jp2_palette::validate() const {
    if (m_depths.empty())
        return;
    bool ok = m_depths.size() <= 255 && m_num_entries >= 1 && m_num_entries <= 1024;
    for (int32_t d : m_depths)
        ok = ok && d != 0 && d >= -32 && d <= 32;
    if (!ok)
        jp2_format_error(
            "Incomplete or invalid information provided when initializing a `jp2_palette' object.");
}

void jp2_palette::copy_from(const jp2_palette& src) {
    // Only a palette that has neither been parsed nor given depths may be overwritten; the
    // assignment copies m_read as well.
    if (m_read || !m_depths.empty())
        jp2_format_error(
            "Trying to copy a `jp2_palette' object to another object which has already been "
            "initialized.  Reinitialization is not permitted.");
    *this = src;
}
