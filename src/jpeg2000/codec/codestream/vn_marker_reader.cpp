// vn_marker_reader.cpp - marker scanning and segment reading.
#include "jpeg2000/codec/codestream/vn_marker_reader.h"

#include "jpeg2000/codec/codestream/vnu_messages.h"

namespace {

// One entry of the table of known marker codes: the 16-bit code and the short name used in
// messages.
struct marker_entry {
    uint16_t code;
    const char* name;
};

// Searched one entry at a time by vn_marker_name. A code missing from this table is still read
// with its segment, but read warns that it is unrecognized and vn_print_marker_code writes it as
// hexadecimal rather than by name.
constexpr marker_entry kMarkers[] = {
    {0xFF4F, "SOC"}, {0xFF51, "SIZ"}, {0xFF52, "COD"}, {0xFF53, "COC"}, {0xFF55, "TLM"},
    {0xFF57, "PLM"}, {0xFF58, "PLT"}, {0xFF5C, "QCD"}, {0xFF5D, "QCC"}, {0xFF5E, "RGN"},
    {0xFF5F, "POC"}, {0xFF60, "PPM"}, {0xFF61, "PPT"}, {0xFF63, "CRG"}, {0xFF64, "COM"},
    {0xFF72, "DFS"}, {0xFF73, "ADS"}, {0xFF74, "MCT"}, {0xFF75, "MCC"}, {0xFF77, "MCO"},
    {0xFF78, "CBD"}, {0xFF79, "ATK"}, {0xFF90, "SOT"}, {0xFF91, "SOP"}, {0xFF92, "EPH"},
    {0xFF93, "SOD"}, {0xFFD9, "EOC"},
};

// Writes a single line of text as a warning under the core warning banner.
void warn(const char* text) {
    vnu_warning w(kVnuCoreWarningBanner);
    w << text;
}

}  // namespace

// Returns the name of the first matching entry. The nullptr result is how read and
// vn_print_marker_code tell that a code is not in the table.
const char* vn_marker_name(uint16_t code) {
    for (const marker_entry& m : kMarkers)
        if (m.code == code)
            return m.name;
    return nullptr;
}

void vn_print_marker_code(uint16_t code, vnu_message& out) {
    if (const char* name = vn_marker_name(code)) {
        out << "<" << name << ">";
        return;
    }
    // hex_mode is a setting that stays on the message, so its old value is restored once the code
    // is written. Numbers written later then keep the caller's base. For example, 0xFF70 is not in
    // the table, so it comes out as "0x" followed by its hex digits.
    const bool was_hex = out.hex_mode;
    out << "0x";
    out.hex_mode = true;
    out << uint32_t(code);
    out.hex_mode = was_hex;
}

// m_code and m_length are cleared first, so every early return leaves code 0. A byte other than
// 0xFF either fails the read, after being put back, or is stepped over when skip is set. A 0xFF
// byte and the byte after it form a candidate code, which the checks below accept as a marker or
// reject.
bool vn_marker_reader::read(bool only_high, bool skip) {
    m_code = 0;
    m_length = 0;
    m_input->disable_marker_detection();
    uint8_t b = 0;
    if (!m_input->get(b))
        return false;
    // -1 means no length field has been read yet. Only SOP and SOT read their length inside the
    // loop, because their fixed lengths are what shows whether the code is real.
    int32_t length = -1;  // read with SOP/SOT
    uint16_t code = 0;
    for (;;) {
        if (b != 0xFF) {
            if (!skip) {
                m_input->putback(b);
                return false;
            }
            if (!m_input->get(b))
                return false;
            continue;
        }
        uint8_t b2 = 0;
        if (!m_input->get(b2))
            return false;
        code = uint16_t(0xFF00 | b2);
        // FF FF is fill: the second 0xFF may start the next marker.
        bool is_marker = b2 != 0xFF && (!only_high || b2 > 0x8F);
        bool keep_scanning = false;
        length = -1;
        if (is_marker && (code == VN_MARKER_SOP || code == VN_MARKER_SOT)) {
            uint8_t l1 = 0, l2 = 0;
            if (!m_input->get(l1) || !m_input->get(l2))
                return false;
            // SOP must carry length 4 and SOT length 10. Any other value puts the two length bytes
            // back as one 16-bit value, so scanning resumes at those bytes and the FF 90 or FF 91
            // pair counts as ordinary data.
            length = (l1 << 8) | l2;
            if ((code == VN_MARKER_SOP && length != 4) || (code == VN_MARKER_SOT && length != 10)) {
                m_input->putback(uint16_t(length));
                length = -1;
                is_marker = false;
                warn(code == VN_MARKER_SOP ? "Skipping over corrupt SOP marker code!"
                                           : "Skipping over corrupt SOT marker code!");
            }
        } else if (is_marker && code == VN_MARKER_EOC) {
            // One byte is peeked after EOC. If no byte follows, the EOC is final and the read
            // fails with code 0. If a byte does follow, a non-resilient reader marks the input
            // exhausted, while a resilient one warns and scans past the EOC.
            uint8_t next = 0;
            if (!m_input->get(next))
                return false;  // a final EOC ends reading
            m_input->putback(next);
            if (!m_resilient) {
                m_input->set_exhausted();
                return false;
            }
            warn("Disregarding non-terminal EOC marker.");
            is_marker = false;
        } else if (is_marker && code >= 0xFF30 && code <= 0xFF3F) {
            is_marker = false;
            keep_scanning = true;
            if (!m_warned_ff30) {
                m_warned_ff30 = true;
                warn("Encountered one or more marker codes in the range 0xFF30 to 0xFF3F.  "
                     "These are to be ignored.");
            }
        }
        if (is_marker)
            break;
        // A rejected code with no skip puts both of its bytes back, so the caller's position does
        // not move.
        if (!skip && !keep_scanning) {
            m_input->putback(code);
            return false;
        }
        // A second 0xFF byte can be the first byte of the next marker, so it is reused rather than
        // dropped. For example, FF FF 52 still yields COD.
        if (b2 == 0xFF) {
            b = 0xFF;
            continue;
        }
        if (!m_input->get(b))
            return false;
    }
    // These four markers carry no segment, so they return without reading a length.
    if (code == VN_MARKER_SOC || code == VN_MARKER_SOD || code == VN_MARKER_EOC ||
        code == VN_MARKER_EPH) {
        m_code = code;
        return true;
    }
    if (!vn_marker_name(code)) {
        vnu_warning w(kVnuCoreWarningBanner);
        w << "Unrecognized/unimplemented marker code, ";
        vn_print_marker_code(code, w);
        w << ", found in code-stream.";
    }
    if (length < 0) {
        uint8_t l1 = 0, l2 = 0;
        if (!m_input->get(l1) || !m_input->get(l2))
            return false;
        length = (l1 << 8) | l2;
    }
    // The length field counts its own two bytes. A field of 12 gives 10 segment bytes; a field
    // below 2 fails the read.
    length -= 2;
    if (length < 0)
        return false;
    // The buffer grows to twice the size needed, so a run of slightly larger segments does not
    // resize it each time. It never shrinks.
    if (m_segment.size() < size_t(length))
        m_segment.resize(size_t(length) * 2);
    // A short read fails the whole read, and m_code stays 0.
    if (m_input->read(m_segment.data(), length) != length)
        return false;
    m_code = code;
    m_length = length;
    return true;
}
