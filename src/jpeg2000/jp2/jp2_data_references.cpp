// jp2_data_references.cpp - parsing the data reference box.
#include "jpeg2000/jp2/jp2_data_references.h"

#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_report.h"

namespace {
const char* kBadEntries =
    "Malformed data reference box (dtbl).  Unable to read sufficient correctly formatted data "
    "entry URL boxes.";
}

bool jp2_data_reference_table::parse_dtbl_box(jp2_input_box& box) {
    // Any other box type is closed and its close result returned, leaving the table unparsed.
    if (box.get_box_type() != jp2_dtbl_4cc)
        return box.close();
    uint16_t ndr = 0;
    if (!box.read_u16(ndr))
        jp2_format_error("Malformed data reference box (dtbl) found in JPX data source.  Not all fields were present.");
    // Marks the table parsed before entries are read and discards earlier URLs.
    m_parsed = true;
    // Entries are added as their boxes arrive, never sized by NDR alone.
    m_urls.clear();
    bool result = true;
    jp2_input_box sub;
    for (int i = 0; i < ndr; ++i) {
        uint32_t flags = 0;
        // The first entry opens the first sub-box inside the table, later entries open its next
        // sibling. Each must be a url box with a flags word and a known length.
        const bool found = i == 0 ? sub.open(&box) : sub.open_next();
        if (!found || sub.get_box_type() != jp2_url_4cc || !sub.read_u32(flags) ||
            sub.get_remaining_bytes() < 0)
            jp2_format_error(kBadEntries);
        const int64_t stated = sub.get_remaining_bytes();
        std::string text;
        char chunk[1024];
        int32_t got;
        while ((got = sub.read(reinterpret_cast<uint8_t*>(chunk), sizeof chunk)) > 0)
            text.append(chunk, size_t(got));
        // Fewer text bytes than the sub-box states means the entry was cut short.
        if (int64_t(text.size()) < stated)
            jp2_format_error(kBadEntries);
        // The stored text ends at its first NUL, as a C string would.
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        m_urls.push_back(std::move(text));
        result = sub.close();
    }
    uint8_t extra = 0;
    // Leftover bytes after NDR entries, or another byte in a box of unstated length, count as
    // extra content.
    if (box.get_remaining_bytes() > 0 || (box.is_rubber() && box.read_u8(extra)))
        jp2_format_error(
            "Malformed data reference box (dtbl).  Box appears to contain additional content "
            "beyond the declared number of data entry URL boxes.");
    box.close();
    return result;
}

const char* jp2_data_reference_table::get_url(int idx) const {
    // Index 0 is the file itself, so valid indices are 0 .. count, and entry k is stored at k - 1.
    if (!m_parsed || idx < 0 || idx > int(m_urls.size()))
        return nullptr;
    if (idx == 0)
        return "";
    return m_urls[size_t(idx - 1)].c_str();
}
