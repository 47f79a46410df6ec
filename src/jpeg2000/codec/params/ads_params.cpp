// ads_params.cpp - reading DFS and ADS segments into split codes.
#include "jpeg2000/codec/params/ads_params.h"

#include <cstring>

#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// The segments code "both" as 1 and the directions as 2 and 3.
constexpr int32_t kFromMarkerCode[4] = {0, 3, 1, 2};

// Reads `count` 2-bit values, four to a byte, most significant pair first.
template <class Store>
void read_packed(const uint8_t*& bp, const uint8_t* end, int32_t count, Store&& store) {
    // A byte is read at every fourth value. The byte 0b10011100 with a count of 3 gives 2, 1, 3,
    // and a count of 5 reads 2 bytes.
    int32_t byte = 0;
    for (int32_t i = 0; i < count; ++i) {
        if ((i & 3) == 0)
            byte = vn_read_big(bp, end, 1);
        // Pair i & 3 of the byte is shifted down by 6, 4, 2 or 0 bits.
        store(i, (byte >> (6 - 2 * (i & 3))) & 3);
    }
}

// Raises an error naming the segment kind and how many trailing bytes were left unread.
[[noreturn]] void not_consumed(const char* kind, int64_t left) {
    vn_raise_error([&](vnu_message& e) {
        e << "Malformed " << kind << " marker segment encountered. The final " << int32_t(left)
          << " bytes were not consumed!";
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// DFS

const vn_attr_schema& dfs_params::attributes() {
    // The schema is built once, on first use, and shared by every instance.
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("DSdfs",
                            "Primary split of each DWT level, highest resolution first; the last "
                            "stands for further levels.",
                            "(X=0,H=1,V=2,B=3)", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        return s;
    }();
    return schema;
}

dfs_params::dfs_params() : vnu_params("DFS", attributes(), false, false, true, true) {}

std::unique_ptr<vnu_params> dfs_params::make_instance() const {
    return std::make_unique<dfs_params>();
}

// The instance index is the second byte and must be between 1 and 127. Otherwise the segment is
// not claimed.
bool dfs_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    if (code != VN_MARKER_DFS || num_bytes < 2 || !bytes || bytes[1] < 1 || bytes[1] > 127)
        return false;
    idx = bytes[1];
    return true;
}

// Accepted only for the main header (tile and component -1), in tile-part 0, and when the second
// byte matches this instance's index.
bool dfs_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    if (tpart_idx != 0 || get_tile_idx() != -1 || get_comp_idx() != -1 || code != VN_MARKER_DFS ||
        num_bytes < 2 || !bytes || bytes[1] != get_instance_idx())
        return false;
    const uint8_t* bp = bytes + 2;
    const uint8_t* end = bytes + num_bytes;
    try {
        // The level count is one byte after the two leading bytes. Each packed code is mapped: 1
        // becomes 3, 2 becomes 1, 3 becomes 2, and 0 stays 0.
        const int32_t levels = vn_read_big(bp, end, 1);
        read_packed(bp, end, levels,
                    [this](int32_t i, int32_t v) { set("DSdfs", i, 0, kFromMarkerCode[v]); });
    } catch (const vn_segment_overrun&) {
        vn_raise_error("Malformed DFS marker segment encountered. Marker segment is too small.");
    }
    // Bytes left over after the packed values are an error, not ignored.
    if (bp < end)
        not_consumed("DFS", end - bp);
    return true;
}

// ---------------------------------------------------------------------------
// ADS

const vn_attr_schema& ads_params::attributes() {
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Ddecomp",
                            "Decomposition words of the tile-components that use this index, one "
                            "per DWT level; made from COD/COC information, never set directly.",
                            "C", VN_ATTR_SEVERAL_RECORDS);
        s.declare_attribute("DOads",
                            "Sub-levels (1 to 3) of each DWT level, highest first; the last "
                            "stands for further levels.",
                            "I", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        s.declare_attribute("DSads",
                            "Split codes of the detail subbands, consumed in order; the last "
                            "stands for further ones.",
                            "(X=0,H=1,V=2,B=3)", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        return s;
    }();
    return schema;
}

ads_params::ads_params() : vnu_params("ADS", attributes(), true, false, true, true) {}

std::unique_ptr<vnu_params> ads_params::make_instance() const {
    return std::make_unique<ads_params>();
}

bool ads_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    // For ADS, the instance index is the first byte, again between 1 and 127.
    if (code != VN_MARKER_ADS || num_bytes < 1 || !bytes || bytes[0] < 1 || bytes[0] > 127)
        return false;
    idx = bytes[0];
    return true;
}

bool ads_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    // Unlike DFS, there is no tile or component check here, so any tile's instance with a matching
    // first byte reads the segment.
    if (tpart_idx != 0 || code != VN_MARKER_ADS || num_bytes < 2 || !bytes ||
        bytes[0] != get_instance_idx())
        return false;
    const uint8_t* bp = bytes + 1;
    const uint8_t* end = bytes + num_bytes;
    try {
        const int32_t num_levels = vn_read_big(bp, end, 1);
        // The sub-level values are stored exactly as read, without the marker-code mapping and
        // without a range check.
        read_packed(bp, end, num_levels, [this](int32_t i, int32_t v) { set("DOads", i, 0, v); });
        // The code count follows the whole bytes of the sub-level list. Unused pairs of that
        // list's last byte are skipped, so 5 levels take 2 bytes.
        const int32_t num_codes = vn_read_big(bp, end, 1);
        read_packed(bp, end, num_codes,
                    [this](int32_t i, int32_t v) { set("DSads", i, 0, kFromMarkerCode[v]); });
    } catch (const vn_segment_overrun&) {
        vn_raise_error("Malformed ADS marker segment encountered. Marker segment is too small.");
    }
    if (bp < end)
        not_consumed("ADS", end - bp);
    return true;
}

// Only field 0 of Ddecomp gets custom text, from the decomposition-word converter of cod_params.
// Every other attribute or field writes nothing here.
void ads_params::textualize_custom_field(vnu_message& out, const char* attr_name, int field_idx,
                                         int32_t value) {
    if (std::strcmp(attr_name, "Ddecomp") != 0 || field_idx != 0)
        return;
    char buf[32];
    cod_params::decomp_word_to_text(value, buf);
    out << buf;
}
