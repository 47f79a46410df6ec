// rgn_params.cpp - reading RGN, POC and CRG segments.
#include "jpeg2000/codec/params/rgn_params.h"

#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Returns the Scomponents value of the object that find_cluster(nullptr) yields. When there is no
// such object, the count stays 0, and the readers below then use one-byte component fields.
int32_t num_components(const vnu_params* obj) {
    int32_t n = 0;
    if (vnu_params* siz = obj->find_cluster(nullptr))
        siz->get("Scomponents", 0, 0, n);
    return n;
}

// Shared by the RGN, POC and CRG readers to turn a caught vn_segment_overrun into a codec error
// that names the segment kind. It never returns.
[[noreturn]] void too_small(const char* kind) {
    vn_raise_error([kind](vnu_message& e) {
        e << "Malformed " << kind << " marker segment encountered. Marker segment is too small.";
    });
}

// Reports the number of bytes left after a complete parse, cast to int32_t for the message. It
// never returns, so a body with trailing bytes is never accepted.
[[noreturn]] void not_consumed(const char* kind, int64_t left) {
    vn_raise_error([&](vnu_message& e) {
        e << "Malformed " << kind << " marker segment encountered. The final " << int32_t(left)
          << " bytes were not consumed!";
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// RGN

const vn_attr_schema& rgn_params::attributes() {
    // The schema is built once, on the first call, through the lambda. Every rgn_params object
    // then shares that one static instance.
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Rshift", "Region-of-interest up-shift, 0 to 255 (default 0).", "I", 0);
        s.declare_attribute("Rlevels",
                            "DWT levels through which an encoder propagates the region "
                            "(default 4).",
                            "I", 0);
        s.declare_attribute("Rweight", "Encoder-side weight of region code-blocks (default 1).",
                            "F", 0);
        return s;
    }();
    return schema;
}

rgn_params::rgn_params() : vnu_params("RGN", attributes(), true, true, false, false) {}

// Gives a new default-constructed rgn_params of the same class.
std::unique_ptr<vnu_params> rgn_params::make_instance() const {
    return std::make_unique<rgn_params>();
}

bool rgn_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    // Two bytes are enough to read the component index in either width. A shorter body, a null
    // body or another marker is never claimed.
    if (code != VN_MARKER_RGN || num_bytes < 2 || !bytes)
        return false;
    // The component index is two big-endian bytes when the image has more than 256 components, and
    // one byte otherwise. For example, bytes 0x01 0x02 give index 258 with 300 components, but
    // index 1 with 3 components.
    idx = num_components(this) > 256 ? (bytes[0] << 8) | bytes[1] : bytes[0];
    return true;
}

bool rgn_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    // Only component-specific objects (get_comp_idx() >= 0) read RGN, and only in tile-part 0. A
    // null body is accepted only when it is empty; the first read then throws an overrun and
    // too_small reports it.
    if (tpart_idx != 0 || code != VN_MARKER_RGN || get_comp_idx() < 0 ||
        (!bytes && num_bytes != 0) || num_bytes < 0)
        return false;
    const uint8_t* bp = bytes;
    const uint8_t* end = bytes + num_bytes;
    try {
        // The index width must match the one claims_marker used. A segment for a different
        // component is refused with false rather than an error.
        if (vn_read_big(bp, end, num_components(this) > 256 ? 2 : 1) != get_comp_idx())
            return false;
        // The ROI style byte must be 0. Any other value raises an error instead of returning
        // false.
        if (vn_read_big(bp, end, 1) != 0)
            vn_raise_error("Encountered non-Part1 RGN marker segment!");
        set("Rshift", 0, 0, vn_read_big(bp, end, 1));
    } catch (const vn_segment_overrun&) {
        // The message is "too small" whether the index, the style or the shift byte was missing.
        too_small("RGN");
    }
    // With one-byte indices a valid body is exactly 3 bytes. A 4-byte body therefore reports 1
    // byte not consumed.
    if (bp < end)
        not_consumed("RGN", end - bp);
    return true;
}

// ---------------------------------------------------------------------------
// POC

const vn_attr_schema& poc_params::attributes() {
    // The single Porder attribute holds one record for each progression entry of the segment.
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Porder",
                            "Per progression: first resolution, first component, end layer, end "
                            "resolution, end component (exclusive), order.",
                            "IIIII(LRCP=0,RLCP=1,RPCL=2,PCRL=3,CPRL=4)", VN_ATTR_SEVERAL_RECORDS);
        return s;
    }();
    return schema;
}

poc_params::poc_params() : vnu_params("POC", attributes(), true, false, true, false) {}

std::unique_ptr<vnu_params> poc_params::make_instance() const {
    return std::make_unique<poc_params>();
}

// Every POC segment is claimed whatever its body, with idx -1, so no component object is selected
// for it.
bool poc_params::claims_marker(uint16_t code, int32_t, const uint8_t*, int32_t& idx) const {
    if (code != VN_MARKER_POC)
        return false;
    idx = -1;
    return true;
}

bool poc_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t) {
    // Unlike RGN and CRG, the tile-part index is ignored, so a POC in any tile-part is parsed.
    if (code != VN_MARKER_POC || num_bytes < 0)
        return false;
    // This uses the same 256-component threshold as RGN (fewer than 257 means one byte).
    const int comp_bytes = num_components(this) < 257 ? 1 : 2;
    // A record holds RSpoc(1), CSpoc(comp_bytes), LYEpoc(2), REpoc(1), CEpoc(comp_bytes) and
    // Ppoc(1). That is 7 bytes with one-byte component fields, or 9 with two-byte ones.
    const int32_t record_size = 5 + 2 * comp_bytes;
    // Integer division drops a partial record. For example, 16 bytes with 7-byte records give 2
    // records and leave 2 bytes, which not_consumed then reports.
    const int32_t num_records = num_bytes / record_size;
    const uint8_t* bp = bytes;
    // With a null body the end pointer stays null, so no arithmetic is done on a null pointer.
    const uint8_t* end = bytes ? bytes + num_bytes : bytes;
    try {
        // A body shorter than one record, or a null body, is reported as too small through the
        // same catch as a short read.
        if (num_records == 0 || !bytes)
            throw vn_segment_overrun{bp};
        for (int32_t r = 0; r < num_records; ++r) {
            const int32_t rs = vn_read_big(bp, end, 1);
            const int32_t cs = vn_read_big(bp, end, comp_bytes);
            const int32_t lye = vn_read_big(bp, end, 2);
            const int32_t re = vn_read_big(bp, end, 1);
            int32_t ce = vn_read_big(bp, end, comp_bytes);
            // With one-byte fields an end component of 0 stands for 256, because the exclusive end
            // 256 does not fit in a byte.
            if (comp_bytes == 1 && ce == 0)
                ce = 256;
            const int32_t order = vn_read_big(bp, end, 1);
            // The order byte is 0 to 255. Values 0 to 4 are the five orders named in the schema;
            // any higher value is an error.
            if (order > 4)
                vn_raise_error([order](vnu_message& e) {
                    e << "Malformed POC marker segment encountered. Progression order " << order
                      << " is not defined!";
                });
            set("Porder", r, 0, rs);
            set("Porder", r, 1, cs);
            set("Porder", r, 2, lye);
            set("Porder", r, 3, re);
            set("Porder", r, 4, ce);
            set("Porder", r, 5, order);
        }
    } catch (const vn_segment_overrun&) {
        // A partial final record cannot reach this path; it only arises from a body with no full
        // record or a null body.
        too_small("POC");
    }
    // Any bytes left over here are the tail of a partial record.
    if (bp < end)
        not_consumed("POC", end - bp);
    return true;
}

// ---------------------------------------------------------------------------
// CRG

const vn_attr_schema& crg_params::attributes() {
    // VN_ATTR_EXTEND_LAST is set together with several records, so later components can reuse the
    // last offset given.
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("CRGoffset",
                            "Per component: vertical then horizontal registration offset as a "
                            "fraction of the sub-sampling factor.",
                            "FF", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        return s;
    }();
    return schema;
}

crg_params::crg_params() : vnu_params("CRG", attributes(), false, false, false, false) {}

std::unique_ptr<vnu_params> crg_params::make_instance() const {
    return std::make_unique<crg_params>();
}

// Every CRG segment is claimed with idx -1, whatever its body.
bool crg_params::claims_marker(uint16_t code, int32_t, const uint8_t*, int32_t& idx) const {
    if (code != VN_MARKER_CRG)
        return false;
    idx = -1;
    return true;
}

bool crg_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    // CRG is read only by the main-header object: both tile and component indices must be
    // negative, and the tile-part must be 0.
    if (tpart_idx != 0 || code != VN_MARKER_CRG || get_tile_idx() >= 0 || get_comp_idx() >= 0 ||
        (!bytes && num_bytes != 0) || num_bytes < 0)
        return false;
    const uint8_t* bp = bytes;
    const uint8_t* end = bytes + num_bytes;
    try {
        // The loop reads exactly one 4-byte record per component. If the count is 0, nothing is
        // read and any body bytes are reported as not consumed.
        const int32_t n = num_components(this);
        for (int32_t c = 0; c < n; ++c) {
            // The horizontal offset comes first in the segment but is stored in field 1. The
            // vertical offset is stored in field 0, which matches the schema's
            // vertical-then-horizontal order.
            const int32_t x = vn_read_big(bp, end, 2);
            const int32_t y = vn_read_big(bp, end, 2);
            set("CRGoffset", c, 1, float(x) / 65536.0f);
            set("CRGoffset", c, 0, float(y) / 65536.0f);
        }
    } catch (const vn_segment_overrun&) {
        // A body shorter than 4 bytes times the component count ends here.
        too_small("CRG");
    }
    // Bytes beyond the per-component records are an error, not ignored.
    if (bp < end)
        not_consumed("CRG", end - bp);
    return true;
}

// ---------------------------------------------------------------------------
// ORG

const vn_attr_schema& org_params::attributes() {
    // ORG attributes describe how tile-parts are organised; no marker segment fills them.
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("ORGtparts",
                            "Start a new tile-part at each resolution, layer or component change.",
                            "[R=1|L=2|C=4]", VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("ORGgen_plt", "Write PLT segments.", "B", VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("ORGgen_tlm", "Write TLM segments with room for this many tile-parts.",
                            "I", VN_ATTR_NOT_PER_COMPONENT);
        return s;
    }();
    return schema;
}

// ORG uses the same four constructor flags as POC.
org_params::org_params() : vnu_params("ORG", attributes(), true, false, true, false) {}

std::unique_ptr<vnu_params> org_params::make_instance() const {
    return std::make_unique<org_params>();
}
