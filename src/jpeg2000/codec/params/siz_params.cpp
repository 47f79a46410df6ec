// siz_params.cpp - SIZ and CBD segments: reading, and finalisation that
// derives component dimensions, the tile partition and defaults.
#include "jpeg2000/codec/params/siz_params.h"

#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Ceiling division for a positive divisor. For example, ceil_div(5, 2) is 3 and ceil_div(-5, 2) is
// -2; negative values round toward zero.
int64_t ceil_div(int64_t x, int64_t s) { return x >= 0 ? (x + s - 1) / s : -((-x) / s); }

}  // namespace

const vn_attr_schema& siz_params::attributes() {
    static const vn_attr_schema schema = [] {
        // Per-component attributes take one record per component, and the last record extends to
        // the rest.
        constexpr uint32_t several = VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST;
        vn_attr_schema s;
        s.declare_attribute("Sprofile", "Restricted profile the code-stream conforms to.",
                            "(PROFILE0=0,PROFILE1=1,PROFILE2=2,PART2=3,CINEMA2K=4,CINEMA4K=5)", 0);
        s.declare_attribute("Scap", "Capabilities of further parts are signalled separately.", "B", 0);
        s.declare_attribute("Sextensions", "ISO/IEC 15444-2 features used by the code-stream.",
                            "[DC=1|VARQ=2|TCQ=4|PRECQ=2048|VIS=8|SSO=16|DECOMP=32|ANY_KNL=64|"
                            "SYM_KNL=128|MCT=256|CURVE=512|ROI=1024]",
                            0);
        s.declare_attribute("Ssize", "Canvas size: height, width.", "II", 0);
        s.declare_attribute("Sorigin", "Image origin on the canvas: vertical, horizontal.", "II", 0);
        s.declare_attribute("Stiles", "Tile partition size: height, width.", "II", 0);
        s.declare_attribute("Stile_origin", "Tile partition origin: vertical, horizontal.", "II", 0);
        s.declare_attribute("Scomponents", "Number of code-stream image components.", "I", 0);
        s.declare_attribute("Ssigned", "Signed samples, per component.", "B", several);
        s.declare_attribute("Sprecision", "Bit depth, per component.", "I", several);
        s.declare_attribute("Ssampling", "Sub-sampling factors, per component.", "II", several);
        s.declare_attribute("Sdims", "Component dimensions: height, width.", "II", several);
        s.declare_attribute("Mcomponents",
                            "Output components of the inverse multi-component transform; 0 for "
                            "none. May be fewer or more than Scomponents.",
                            "I", 0);
        s.declare_attribute("Msigned", "Signed samples, per output component.", "B", several);
        s.declare_attribute("Mprecision", "Bit depth, per output component.", "I", several);
        return s;
    }();
    return schema;
}

siz_params::siz_params() : vnu_params("SIZ", attributes(), false, false, false, false) {}

// idx is set to -1 even for codes that are not claimed. Both SIZ and CBD bodies are routed to this
// one root object.
bool siz_params::claims_marker(uint16_t code, int32_t, const uint8_t*, int32_t& idx) const {
    idx = -1;
    return code == VN_MARKER_SIZ || code == VN_MARKER_CBD;
}

bool siz_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    // Only tile-part 0 is read. A null body with zero length passes this check and is then
    // reported as too small by the first field read.
    if (tpart_idx != 0 || num_bytes < 0 || (num_bytes > 0 && !bytes))
        return false;
    if (code == VN_MARKER_SIZ)
        read_siz(bytes, num_bytes);
    else if (code == VN_MARKER_CBD)
        read_cbd(bytes, num_bytes);
    else
        return false;
    return true;
}

void siz_params::read_siz(const uint8_t* body, int32_t num_bytes) {
    // Tiles, components and every other class were sized from the first.
    if (m_siz_read)
        vn_raise_error("Code-stream contains a second SIZ marker segment; the image geometry may "
                       "be given only once.");
    // The flag is set before parsing, so even a SIZ whose parse fails makes any later SIZ a
    // repeat.
    m_siz_read = true;
    const uint8_t* bp = body;
    const uint8_t* end = body + num_bytes;
    try {
        // The capability bit 0x4000 is recorded in Scap. The 0x8000 bit selects the Part-2 branch
        // (profile PART2 = 3), where the low 14 bits become Sextensions.
        const int32_t rsiz = vn_read_big(bp, end, 2);
        set("Scap", 0, 0, (rsiz & 0x4000) != 0);
        if (rsiz & 0x8000) {
            // Bits 12 and 13 name no feature; refused here, before they reach
            // an attribute whose flags cannot hold them.
            if (rsiz & 0x3000)
                vn_raise_error("Malformed SIZ marker segment encountered.  Rsiz sets extension bits 12 "
                               "or 13, which name no ISO/IEC 15444-2 feature.");
            set("Sprofile", 0, 0, int32_t(3));
            set("Sextensions", 0, 0, rsiz & 0x3FFF);
        } else {
            // The capability bit is cleared before the profile lookup. For example, Rsiz 0x4001
            // gives Scap true and v = 1, which maps to profile 0.
            const int32_t v = rsiz & ~0x4000;
            // The table maps v = 0..4 to PROFILE2, PROFILE0, PROFILE1, CINEMA2K and CINEMA4K,
            // using the numbering of the Sprofile schema.
            static const int32_t profile_of[5] = {2, 0, 1, 4, 5};
            int32_t profile = 2;
            if (v <= 4) {
                profile = profile_of[v];
            } else {
                // Later ISO/IEC 15444-1 profiles (broadcast, IMF, ...) decode as unrestricted ones.
                vnu_warning w(kVnuCoreWarningBanner);
                w << "The SIZ marker segment announces a profile (Rsiz = 0x";
                // Hex mode is switched on only for the Rsiz value, and back off before the rest of
                // the message is written.
                w.hex_mode = true;
                w << rsiz;
                w.hex_mode = false;
                w << ") that is not one of the original Part-1 profiles; the code-stream is read "
                     "as an unrestricted Part-1 code-stream (Profile-2).";
            }
            set("Sprofile", 0, 0, profile);
            set("Sextensions", 0, 0, int32_t(0));
        }
        // The eight 4-byte fields, in order, are Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz
        // and YTOsiz. Each is unsigned in the segment, so vn_read_big returns a value of 2^31 or
        // more as negative.
        int32_t f[8];
        for (int32_t& v : f)
            v = vn_read_big(bp, end, 4);
        const int32_t xsiz = f[0], ysiz = f[1], xo = f[2], yo = f[3];
        int32_t xt = f[4], yt = f[5];
        const int32_t xto = f[6], yto = f[7];
        if (xsiz < 0 || ysiz < 0 || xo < 0 || yo < 0 || xto < 0 || yto < 0)
            vn_raise_error("Malformed SIZ marker segment encountered.  Canvas, image origin and "
                           "tile origin coordinates must be less than 2^31.");
        // This guarantees at least one canvas row and column of image. Finalisation and the tile
        // grid rely on it.
        if (xsiz <= xo || ysiz <= yo)
            vn_raise_error("Malformed SIZ marker segment encountered.  The image region on the "
                           "canvas is empty (Xsiz must exceed XOsiz and Ysiz must exceed YOsiz).");
        // A tile size of 2^31 or more reads as negative and is replaced by the canvas extent, so
        // one tile spans that dimension.
        if (xt < 0)
            xt = xsiz;
        if (yt < 0)
            yt = ysiz;
        set("Ssize", 0, 0, ysiz);
        set("Ssize", 0, 1, xsiz);
        set("Sorigin", 0, 0, yo);
        set("Sorigin", 0, 1, xo);
        set("Stiles", 0, 0, yt);
        set("Stiles", 0, 1, xt);
        set("Stile_origin", 0, 0, yto);
        set("Stile_origin", 0, 1, xto);
        // Csiz is checked before any per-component record is written.
        const int32_t csiz = vn_read_big(bp, end, 2);
        if (csiz < 1 || csiz > VN_MAX_COMPONENTS)
            vn_raise_error("Malformed SIZ marker segment encountered.  Illegal number of image "
                           "components! Must be in the range 1 to 16384.");
        // Refuse a short body before storing thousands of records.
        if (end - bp < int64_t(3) * csiz)
            throw vn_segment_overrun{bp};
        set("Scomponents", 0, 0, csiz);
        for (int32_t c = 0; c < csiz; ++c) {
            // Each component takes three bytes: Ssiz, XRsiz and YRsiz. For example, Ssiz 0x87
            // means signed samples with precision 8. The 7-bit field could express up to 128 bits,
            // hence the check against 38.
            const int32_t ssiz = vn_read_big(bp, end, 1);
            const int32_t xr = vn_read_big(bp, end, 1);
            const int32_t yr = vn_read_big(bp, end, 1);
            if ((ssiz & 0x7F) + 1 > VN_MAX_PRECISION)
                vn_raise_error("Malformed SIZ marker segment encountered.  Component bit-depths "
                               "may not exceed 38.");
            set("Ssigned", c, 0, (ssiz & 0x80) != 0);
            set("Sprecision", c, 0, (ssiz & 0x7F) + 1);
            set("Ssampling", c, 0, yr);
            set("Ssampling", c, 1, xr);
        }
    } catch (const vn_segment_overrun&) {
        // A short read of any field, or a body that failed the 3-bytes-per-component check, ends
        // here.
        vn_raise_error("Malformed SIZ marker segment encountered. Marker segment is too small.");
    }
    // Trailing bytes after the last component record are rejected rather than ignored.
    if (bp < end)
        vn_raise_error([&](vnu_message& e) {
            e << "Malformed SIZ marker segment encountered. The final " << int32_t(end - bp)
              << " bytes were not consumed!";
        });
}

void siz_params::read_cbd(const uint8_t* body, int32_t num_bytes) {
    // A repeat could leave records of the first one standing for components.
    if (m_cbd_read)
        vn_raise_error("Code-stream contains a second CBD marker segment; output component "
                       "bit-depths may be given only once.");
    m_cbd_read = true;
    const uint8_t* bp = body;
    const uint8_t* end = body + num_bytes;
    try {
        // The low 15 bits give the output component count. A set top bit means a single bit-depth
        // byte serves all of them; for example, 0x8003 means 3 components with 1 record, which
        // EXTEND_LAST then spreads.
        const int32_t ncbd = vn_read_big(bp, end, 2);
        const int32_t n = ncbd & 0x7FFF;
        if (n > VN_MAX_COMPONENTS)
            vn_raise_error("Malformed CBD marker segment encountered.  The number of output "
                           "components may not exceed 16384.");
        const int32_t records = (ncbd & 0x8000) ? 1 : n;
        // The body is checked to hold one byte per record before Mcomponents is stored.
        if (end - bp < records)
            throw vn_segment_overrun{bp};
        set("Mcomponents", 0, 0, n);
        for (int32_t c = 0; c < records; ++c) {
            const int32_t bd = vn_read_big(bp, end, 1);
            // Same Ssiz-style coding as SIZ: the top bit marks signed samples, and the low 7 bits
            // hold the depth minus 1.
            if ((bd & 0x7F) + 1 > VN_MAX_PRECISION)
                vn_raise_error("Malformed CBD marker segment encountered.  Output component "
                               "bit-depths may not exceed 38.");
            set("Msigned", c, 0, (bd & 0x80) != 0);
            set("Mprecision", c, 0, (bd & 0x7F) + 1);
        }
    } catch (const vn_segment_overrun&) {
        vn_raise_error("Malformed CBD marker segment encountered. Marker segment is too small.");
    }
    if (bp < end)
        vn_raise_error([&](vnu_message& e) {
            e << "Malformed CBD marker segment encountered. The final " << int32_t(end - bp)
              << " bytes were not consumed!";
        });
}

// Appends the textual form of the current attributes to the message, so the error shows which
// values conflicted. It never returns.
void siz_params::fail_with_values(const char* text) const {
    vn_raise_error([&](vnu_message& e) {
        e << text;
        textualize_attributes(e, true);
        e << "\n";
    });
}

// Fills in missing SIZ values and checks the rest for consistency. The component count comes from
// the Ssampling or Sdims record counts when Scomponents is absent. Component dimensions are
// derived, or checked against the derived ones, and the tile origin, tile size, Scap, Sextensions
// and Sprofile get defaults.
void siz_params::finalize(bool after_reading) {
    int32_t n = 0;
    int32_t probe = 0;
    // probe only tests whether field 0 of the first record exists; its value is never used.
    const bool have_n = get("Scomponents", 0, 0, n);
    const bool have_sampling = get("Ssampling", 0, 0, probe);
    const bool have_dims = get("Sdims", 0, 0, probe);
    int32_t size[2] = {0, 0}, origin[2] = {0, 0};
    const bool have_canvas = get("Ssize", 0, 0, size[0]) && get("Ssize", 0, 1, size[1]);
    // A missing or half-given image origin becomes (0, 0) and is stored back.
    if (!get("Sorigin", 0, 0, origin[0]) || !get("Sorigin", 0, 1, origin[1])) {
        origin[0] = origin[1] = 0;
        set("Sorigin", 0, 0, int32_t(0));
        set("Sorigin", 0, 1, int32_t(0));
    }
    // Without Scomponents the count is the number of Ssampling records, or else of Sdims records.
    // With neither, finalisation fails with a dump of the attributes.
    if (!have_n) {
        if (have_sampling)
            n = get_num_records("Ssampling");
        else if (have_dims)
            n = get_num_records("Sdims");
        else
            fail_with_values("Problem trying to finalize SIZ information. Insufficient data "
                             "supplied to determine the number of image components! Available "
                             "information is as follows:\n\n");
        set("Scomponents", 0, 0, n);
    }
    if (n < 1 || n > VN_MAX_COMPONENTS)
        vn_raise_error("Illegal number of image components! Must be in the range 1 to 16384.");
    if (!have_dims && !have_sampling)
        vn_raise_error("Problem trying to finalize SIZ information. Must have either the "
                       "individual component dimensions or the component sub-sampling factors.");
    if (!have_sampling || !have_canvas)
        // Deriving sub-sampling or the canvas from dimensions only serves
        // writers; a code-stream always carries both.
        fail_with_values("Problem trying to finalize SIZ information. Must have both the canvas "
                         "size and the component sub-sampling factors. Available information is "
                         "as follows:\n\n");
    // Every component must have both sampling factors, and both must be positive, before any
    // dimension is derived.
    for (int32_t c = 0; c < n; ++c) {
        int32_t s[2];
        if (!get("Ssampling", c, 0, s[0]) || !get("Ssampling", c, 1, s[1]))
            vn_raise_error("Problem trying to finalize SIZ information Component sub-sampling "
                           "factors are only partially available!");
        if (s[0] <= 0 || s[1] <= 0)
            vn_raise_error("Image component sub-sampling factors must be strictly positive!");
        int64_t derived[2];
        // A component's dimension is ceil(size/s) - ceil(origin/s). For example, size 1001, origin
        // 1 and s 2 give 501 - 1 = 500.
        for (int d = 0; d < 2; ++d)
            derived[d] = ceil_div(size[d], s[d]) - ceil_div(origin[d], s[d]);
        // When no dimensions were supplied, the derived ones are stored and the comparison is
        // skipped.
        if (!have_dims) {
            set("Sdims", c, 0, int32_t(derived[0]));
            set("Sdims", c, 1, int32_t(derived[1]));
            continue;
        }
        int32_t dims[2];
        if (!get("Sdims", c, 0, dims[0]) || !get("Sdims", c, 1, dims[1]))
            vn_raise_error("Problem trying to finalize SIZ information. Component dimensions are "
                           "only partially available!");
        // Supplied dimensions must match the derived ones exactly in both directions.
        if (dims[0] != derived[0] || dims[1] != derived[1])
            fail_with_values("Problem trying to finalize SIZ information. Dimensions are "
                             "inconsistent.  Available information is as follows:\n\n");
    }
    int32_t tile_origin[2], tiles[2];
    // A missing tile origin defaults to the image origin.
    if (!get("Stile_origin", 0, 0, tile_origin[0]) || !get("Stile_origin", 0, 1, tile_origin[1])) {
        tile_origin[0] = origin[0];
        tile_origin[1] = origin[1];
        set("Stile_origin", 0, 0, tile_origin[0]);
        set("Stile_origin", 0, 1, tile_origin[1]);
    }
    // A missing tile size defaults to the canvas extent minus the tile origin, so one tile covers
    // the image. For example, size 1000 with tile origin 0 gives 1000.
    if (!get("Stiles", 0, 0, tiles[0]) || !get("Stiles", 0, 1, tiles[1])) {
        tiles[0] = int32_t(int64_t(size[0]) - tile_origin[0]);
        tiles[1] = int32_t(int64_t(size[1]) - tile_origin[1]);
        set("Stiles", 0, 0, tiles[0]);
        set("Stiles", 0, 1, tiles[1]);
    }
    // The first tile must contain the image origin: tile_origin <= origin < tile_origin + tiles.
    // For example, tile origin 0, tile size 256 and image origin 300 fail.
    for (int d = 0; d < 2; ++d)
        if (!(int64_t(tile_origin[d]) <= origin[d] &&
              int64_t(origin[d]) < int64_t(tile_origin[d]) + tiles[d]))
            fail_with_values("Problems trying to finalize SIZ information. Illegal tile origin "
                             "coordinates.  The first tile must have a non-empty intersection with "
                             "the image region on the canvas. Available information is as "
                             "follows:\n\n");
    // Scap, Sextensions and Sprofile are given defaults (false, 0 and Profile-2) only when absent,
    // so values read from SIZ are kept.
    bool cap;
    if (!get("Scap", 0, 0, cap))
        set("Scap", 0, 0, false);
    int32_t ext;
    if (!get("Sextensions", 0, 0, ext))
        set("Sextensions", 0, 0, int32_t(0));
    int32_t profile;
    if (!get("Sprofile", 0, 0, profile))
        set("Sprofile", 0, 0, int32_t(2));
    (void)after_reading;  // the profile update of the writing side is not needed here
}
