// jpx_compatibility.cpp - parsing the file-type and reader-requirements boxes.
#include "jpeg2000/jp2/jpx_compatibility.h"

#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_report.h"

namespace {
// Brand codes compared against the file-type box fields.
constexpr uint32_t kJp2Brand = jp2_box_type("jp2 ");
constexpr uint32_t kJpxBrand = jp2_box_type("jpx ");
constexpr uint32_t kJpxbBrand = jp2_box_type("jpxb");

const char* kRreqShort =
    "Malformed reader requirements (rreq) box found in JPX data source.  Box terminated "
    "unexpectedly.";

// Reads ml mask bytes, keeping the first 32. A mask may be longer than what
// is kept, but every byte of it must be present.
bool read_mask(jp2_input_box& box, uint8_t ml, jpx_compatibility::mask& m) {
    // Mask bytes are packed big-endian into 32-bit words: byte i lands in word i/4 at shift 24 -
    // 8·(i%4), so byte 5 goes to word 1, bits 16–23. Bytes past the 32nd are read but not kept.
    m.fill(0);
    for (int i = 0; i < ml; ++i) {
        uint8_t b = 0;
        if (!box.read_u8(b))
            return false;
        if (i < 32)
            m[size_t(i >> 2)] |= uint32_t(b) << (24 - 8 * (i & 3));
    }
    return true;
}
}  // namespace

// Reads brand and minor version, then compatibility entries until fewer than four bytes remain;
// jpxb implies jpx. Returns false when neither jp2 nor jpx is listed. Otherwise the file counts as
// JP2-only if its brand is jp2 or jpx is absent.
bool jpx_compatibility::parse_ftyp(jp2_input_box& box) {
    uint32_t brand = 0, minor = 0, entry = 0;
    bool jp2 = false, jpx = false, jpxb = false;
    if (box.read_u32(brand) && box.read_u32(minor))
        while (box.read_u32(entry)) {
            if (entry == kJp2Brand)
                jp2 = true;
            else if (entry == kJpxBrand)
                jpx = true;
            else if (entry == kJpxbBrand)
                jpx = jpxb = true;
        }
    if (!box.close())
        jp2_format_error("JP2-family data source contains a malformed file type box.");
    if (!jp2 && !jpx)
        return false;
    m_jp2_only = brand == kJp2Brand || !jpx;
    m_jp2 = jp2;
    m_jpxb = jpxb;
    // Any earlier reader-requirements data is marked absent until parse_rreq runs.
    m_have_rreq = false;
    return true;
}

// The layout is a mask length, a fully-understand mask and a decode-completely mask, then standard
// features (number and mask each), then vendor features (16-byte UUID and mask each).
void jpx_compatibility::parse_rreq(jp2_input_box& box) {
    uint8_t ml = 0;
    box.read_u8(ml);
    read_mask(box, ml, m_fuam);
    read_mask(box, ml, m_dcm);
    uint16_t nsf = 0;
    if (!box.read_u16(nsf))
        jp2_format_error(kRreqShort);
    m_have_rreq = true;
    m_features.clear();
    for (uint32_t i = 0; i < nsf; ++i) {
        feature f;
        if (!box.read_u16(f.number) || !read_mask(box, ml, f.fmask))
            jp2_format_error(kRreqShort);
        // Every standard feature except number 16 is marked supported.
        f.supported = f.number != 16;
        m_features.push_back(f);
    }
    uint16_t nvf = 0;
    if (!box.read_u16(nvf))
        jp2_format_error(kRreqShort);
    // The lists are cleared before filling, so a later rreq box replaces earlier entries rather
    // than adding to them.
    m_vendor.clear();
    for (uint32_t i = 0; i < nvf; ++i) {
        vendor_feature v;
        for (uint8_t& b : v.uuid)
            if (!box.read_u8(b))
                jp2_format_error(
                    "Malformed reader requirements (rreq) box found in JPX data source. Box "
                    "terminated unexpectedly.");
        if (!read_mask(box, ml, v.vmask))
            jp2_format_error(
                "Malformed reader requirements (rreq) box found in JPX data source. Box "
                "terminated unexpectedly.");
        m_vendor.push_back(v);
    }
    if (!box.close())
        jp2_format_error(
            "Malformed reader requirements (rreq) box found in JPX data source.  Box appears to be "
            "too long.");
}
