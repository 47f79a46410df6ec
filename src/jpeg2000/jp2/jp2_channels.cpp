// jp2_channels.cpp - parsing the channel definition and opacity boxes and
// resolving channels to their sources.
#include "jpeg2000/jp2/jp2_channels.h"

#include <algorithm>

#include "jpeg2000/jp2/j2_component_map.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_report.h"

namespace {
// Reported when two cdef entries fill the same colour and kind slot, or when an all-colours entry
// meets an explicit entry for another colour.
const char* kMultipleChannels =
    "Malformed channel definition (cdef) box found in JP2-family data source.  The box appears to "
    "provide multiple channels with the same Assoc/Typ values.";
// Reported when a cdef colour index lies beyond what the box's entries could cover, or when a
// colour is left without a colour channel after finalize.
const char* kIncompleteColours =
    "Incomplete set of colour channel definitions found in a `jp2_channels' object.  This is "
    "likely due to a malformed channel definitions (cdef) box in the JP2-family data source.";
}  // namespace

// Any colour record or any opct flavour makes the object count as initialized; parsing and
// copy_from both refuse an initialized object.
bool jp2_channels::is_initialized() const {
    return m_num_colours > 0 || m_opct_opacity || m_opct_premult || m_chroma_key;
}

// Records and the count only ever grow. Records added here keep the source defaults until a box or
// finalize fills them.
void jp2_channels::ensure_colours(int n) {
    if (int(m_colours.size()) < n)
        m_colours.resize(size_t(n));
    m_num_colours = std::max(m_num_colours, n);
}

// Any box type other than cdef is read as an opct box.
void jp2_channels::parse_cdef_or_opct_box(jp2_input_box& box) {
    if (is_initialized())
        jp2_format_error(
            "JP2-family data source contains more than one channel definitions (cdef) or opacity "
            "(opct) box in one header box.");
    if (box.get_box_type() == jp2_channel_definition_4cc) {
        uint16_t n = 0;
        if (!box.read_u16(n) || n == 0)
            jp2_format_error(
                "Malformed channel definition (cdef) box found in JP2-family data source.  Missing "
                "or invalid fields.");
        for (int i = 0; i < n; ++i) {
            uint16_t cn = 0, typ = 0, asoc = 0;
            // Typ values above 2, other than 0xFFFF, are refused so that typ can index the three
            // kinds of a colour record.
            if (!box.read_u16(cn) || !box.read_u16(typ) || !box.read_u16(asoc) ||
                (typ > 2 && typ != 0xFFFF))
                jp2_format_error(
                    "Malformed channel definition (cdef) box found in JP2-family data source.  "
                    "Missing or invalid channel association information.");
            // Entries with an unspecified type or association define no colour slot and are
            // skipped.
            if (asoc == 0xFFFF || typ == 0xFFFF)
                continue;
            // Asoc 0 applies the channel to every colour; it is stored on colour 0 with
            // all_colours set and spread in finalize. Otherwise asoc k names colour k - 1, so asoc
            // 3 gives colour 2.
            const int colour = asoc == 0 ? 0 : asoc - 1;
            // Every colour up to this one needs a colour channel of its own,
            // which a box of n entries cannot give beyond colour n - 1; fail
            // now rather than allocate records for it.
            if (colour >= n)
                jp2_format_error(kIncompleteColours);
            ensure_colours(colour + 1);
            source& s = m_colours[size_t(colour)].kinds[typ];
            // A slot that already holds a channel means the same Assoc/Typ pair appeared twice.
            if (s.channel >= 0)
                jp2_format_error(kMultipleChannels);
            s.channel = cn;
            s.all_colours = asoc == 0;
        }
        if (!box.close())
            jp2_format_error(
                "Malformed channel definition (cdef) box found in JP2-family data source.  The box "
                "appears to be too long.");
        return;
    }
    uint8_t otyp = 0;
    if (!box.read_u8(otyp) || otyp > 2)
        jp2_format_error("Malformed opacity (opct) box found in JPX data source.  Failed to read valid Otyp field.");
    // Otyp 0 and 1 each add one opacity or pre-multiplied channel after the colours, and finalize
    // numbers it. Otyp 2 is a chroma key.
    if (otyp == 0) {
        m_opct_opacity = true;
    } else if (otyp == 1) {
        m_opct_premult = true;
    } else {
        uint8_t nch = 0;
        if (!box.read_u8(nch))
            jp2_format_error("Malformed opacity (opct) box found in JPX data source.  Failed to read valid Nch field.");
        m_chroma_key = true;
        // Nch fixes the colour count. The key bytes are only stored here and are decoded in
        // resolve_component_map, once the bit depths are known.
        ensure_colours(nch);
        // Keep the key bytes that are present, however long the box claims to be.
        uint8_t chunk[256];
        int32_t got;
        while ((got = box.read(chunk, sizeof chunk)) > 0)
            m_chroma_key_bytes.insert(m_chroma_key_bytes.end(), chunk, chunk + got);
    }
    if (!box.close())
        jp2_format_error("Malformed opacity (opct) box found in JPX data source.  The box appears to be too long.");
}

// n is the colour count of the colour space, or n <= 0 to keep the count the boxes gave. Reading
// spreads all-colour entries, numbers opct channels and checks completeness; writing only checks
// chroma-key conflicts.
void jp2_channels::finalize(int n, bool for_writing) {
    if (n <= 0)
        n = m_num_colours;
    // This is only a warning: the extra colour records are kept.
    if (n < m_num_colours)
        jp2_format_warning(
            "A `jp2_channels' object indicates the presence of more colour channels than the "
            "number which is associated with the specified colour space.  This may happen while "
            "reading a JP2-family data source which contains an illegal channel definitions (cdef) "
            "box, or it may happen while writing a JP2-family file if the `jp2_channels' object "
            "has been incorrectly initialized.");
    // A chroma key requires Nch to equal the colour-space count; for example, Nch 3 fails against
    // a one-colour space.
    if (!m_chroma_key_bytes.empty() && n != m_num_colours)
        jp2_format_error(
            "Malformed opacity (opct) box encountered in a JPX file indicates a different number "
            "of colour channels to that associated with the specified colour space.");
    // This is taken before ensure_colours, because raising m_num_colours would make is_initialized
    // true.
    const bool nothing_defined = !is_initialized();
    ensure_colours(n);
    // With no boxes, colour c is channel c when reading, or component c of codestream 0 when
    // writing.
    if (nothing_defined) {
        for (int c = 0; c < m_num_colours; ++c) {
            source& s = m_colours[size_t(c)].kinds[kColour];
            if (for_writing) {
                s.codestream = 0;
                s.component = c;
            } else {
                s.channel = c;
            }
        }
    }
    if (!for_writing && m_num_colours > 0) {
        for (int k = 0; k < 3; ++k) {
            // s0 is copied because the loop below assigns into slots of the same array.
            const source s0 = m_colours[0].kinds[k];
            if (!s0.all_colours)
                continue;
            for (int c = 1; c < m_num_colours; ++c) {
                source& s = m_colours[size_t(c)].kinds[k];
                if (s.channel >= 0)
                    jp2_format_error(kMultipleChannels);
                s = s0;
            }
        }
        for (int c = 0; c < m_num_colours; ++c) {
            colour_rec& rec = m_colours[size_t(c)];
            // With an opct box, colours are channels 0..n-1 in order and the one opacity channel
            // follows them, e.g. three colours give opacity channel 3.
            if (m_opct_opacity || m_opct_premult || m_chroma_key)
                rec.kinds[kColour].channel = c;
            if (m_opct_opacity)
                rec.kinds[kOpacity].channel = m_num_colours;
            if (m_opct_premult)
                rec.kinds[kPremultiplied].channel = m_num_colours;
        }
        for (int c = 0; c < m_num_colours; ++c)
            if (m_colours[size_t(c)].kinds[kColour].channel < 0)
                jp2_format_error(kIncompleteColours);
    } else if (for_writing && m_chroma_key) {
        for (int c = 0; c < m_num_colours; ++c)
            if (m_colours[size_t(c)].kinds[kOpacity].codestream >= 0 ||
                m_colours[size_t(c)].kinds[kPremultiplied].codestream >= 0)
                jp2_format_error(
                    "The chroma-key feature offered by the `jp2_channels' interface may not be used "
                    "in conjunction with opacity or pre-multiplied opacity channels.");
    }
}

// Channel numbers run across successive codestreams: each call claims the next block of map
// channels starting at m_comp_base. For example, a 3-channel map covers 0-2 and the next 1-channel
// map covers 3, so calls must follow codestream order.
void jp2_channels::resolve_component_map(const j2_component_map& map, int codestream_idx) {
    if (m_num_colours == 0)
        finalize(map.get_num_channels(), false);
    const int base = m_comp_base;
    const int lim = base + map.get_num_channels();
    m_comp_base = lim;
    for (int c = 0; c < m_num_colours; ++c) {
        colour_rec& rec = m_colours[size_t(c)];
        for (int k = 0; k < 3; ++k) {
            source& s = rec.kinds[k];
            // Channels outside this block belong to another codestream's map.
            if (s.channel < base || s.channel >= lim)
                continue;
            const int ch = s.channel - base;
            s.codestream = codestream_idx;
            s.component = map.get_component(ch);
            s.lut = map.get_lut(ch);
            // Only the colour kind sets the record's bit depth and sign.
            if (k == kColour) {
                rec.bit_depth = map.get_bit_depth(ch);
                rec.is_signed = map.get_signed(ch);
            }
        }
    }
    // The key depends on every colour's bit depth, so it is decoded only after the last source is
    // resolved; earlier calls return here.
    if (m_chroma_key_bytes.empty() || !all_sources_known())
        return;
    const char* kBadKey =
        "Malformed opacity (opct) box in JPX data source.  The length of a chroma key "
        "specification is incompatible with the bit-depths of the colour channels.";
    size_t at = 0;
    for (int c = 0; c < m_num_colours; ++c) {
        colour_rec& rec = m_colours[size_t(c)];
        const int depth = std::max(rec.bit_depth, 0);
        // Each colour takes ceil(depth/8) big-endian bytes, so a 10-bit colour uses 2 bytes.
        const size_t nbytes = size_t(depth + 7) / 8;
        // Comparing against the remaining count keeps at within the vector, since at never passes
        // its size.
        if (nbytes > m_chroma_key_bytes.size() - at)
            jp2_format_error(kBadKey);
        uint64_t v = 0;
        for (size_t i = 0; i < nbytes; ++i)
            v = (v << 8) | m_chroma_key_bytes[at + i];
        at += nbytes;
        // Signed keys are sign-extended from their top bit: a 10-bit 0x3FF becomes -1.
        if (rec.is_signed && depth > 0 && depth < 32 && ((v >> (depth - 1)) & 1))
            v |= ~((uint64_t(1) << depth) - 1);
        rec.chroma_key = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    // Bytes left over after the last colour also mean the key length does not fit the bit depths.
    if (at != m_chroma_key_bytes.size())
        jp2_format_error(kBadKey);
}

// A source holding a channel but no codestream is still waiting for its component map.
bool jp2_channels::all_sources_known() const {
    for (int c = 0; c < m_num_colours; ++c)
        for (const source& s : m_colours[size_t(c)].kinds)
            if (s.channel >= 0 && s.codestream < 0)
                return false;
    return true;
}

void jp2_channels::copy_from(const jp2_channels& src) {
    if (is_initialized())
        jp2_format_error(
            "Trying to copy a `jp2_channels' object to another object which has already been "
            "initialized.  Reinitialization is not permitted.");
    *this = src;
}

int jp2_channels::get_channel(int colour, int kind) const {
    if (colour < 0 || colour >= m_num_colours || kind < 0 || kind > 2)
        return -1;
    return m_colours[size_t(colour)].kinds[kind].channel;
}

// All outputs become -1 first, and the result is true only when the source already has a
// codestream.
bool jp2_channels::get_source(int colour, int kind, int& comp, int& lut, int& codestream) const {
    comp = lut = codestream = -1;
    if (colour < 0 || colour >= m_num_colours)
        return false;
    const source& s = m_colours[size_t(colour)].kinds[kind];
    comp = s.component;
    lut = s.lut;
    codestream = s.codestream;
    return codestream >= 0;
}

int jp2_channels::get_bit_depth(int colour) const {
    return (colour >= 0 && colour < m_num_colours) ? m_colours[size_t(colour)].bit_depth : -1;
}

bool jp2_channels::get_signed(int colour) const {
    return colour >= 0 && colour < m_num_colours && m_colours[size_t(colour)].is_signed;
}

int32_t jp2_channels::get_chroma_key(int colour) const {
    return (colour >= 0 && colour < m_num_colours) ? m_colours[size_t(colour)].chroma_key : 0;
}
