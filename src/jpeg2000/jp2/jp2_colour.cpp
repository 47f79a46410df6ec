// jp2_colour.cpp - parsing the colour box ("colr") and checking
// embedded ICC profiles.
#include "jpeg2000/jp2/jp2_colour.h"

#include <cstring>

#include "jpeg2000/jp2/jp2_channels.h"
#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_report.h"

namespace {

// Reads four bytes, most significant first; bytes 00 00 01 00 give 256. The caller must make sure
// four bytes are present.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Turns a four-character signature into an integer through jp2_box_type, for comparison with words
// read by be32.
constexpr uint32_t sig(const char (&t)[5]) { return jp2_box_type(t); }

const char* kIccHeader = "Embedded ICC profile in JP2 colour description box does not have a complete header.";
const char* kIccTruncated = "Embedded ICC profile in JP2 colour description box appears to have been truncated!";
const char* kColrTruncated =
    "JP2-family data source terminated unexpectedly inside the colour specification (colr) box.";

// Colour count of an enumerated space; 0 for values outside the table.
int enumerated_colours(uint32_t cs) {
    // Returns 0 for unknown values, so parse_colr_box skips the box instead of failing. For
    // example, 12 gives 4 colours and 16 gives 3.
    switch (cs) {
    case 0: case 15: case 17:
        return 1;
    case 1: case 3: case 4: case 9: case 11: case 14: case 16: case 18: case 19:
    case 20: case 21: case 22: case 23: case 24:
        return 3;
    case 12: case 13:
        return 4;
    default:
        return 0;
    }
}

// Reads what remains of a box, growing with the bytes that arrive; false
// when fewer than the box states are present.
bool read_rest(jp2_input_box& box, std::vector<uint8_t>& out) {
    // Taken before reading. A negative count, meaning no stated length, accepts whatever amount
    // arrives.
    const int64_t stated = box.get_remaining_bytes();
    uint8_t chunk[4096];
    int32_t got;
    // Reads until the box yields nothing more. A box that ends early leaves out shorter than
    // stated, which the return check catches.
    while ((got = box.read(chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    return stated < 0 || int64_t(out.size()) >= stated;
}

// Exponents outside 0 .. 30 give 0 instead of shifting out of range. A precision of 8 gives
// pow2(7) = 128, while an unresolved precision of -1 gives pow2(-2) = 0.
int32_t pow2(int e) { return e < 0 || e > 30 ? 0 : int32_t(1) << e; }

}  // namespace

// ---------------------------------------------------------------------------
// jp2_embedded_profile

void jp2_embedded_profile::parse(const uint8_t* bytes, size_t available) {
    // Copies the available bytes and runs the same checks as the moving overload.
    parse(std::vector<uint8_t>(bytes, bytes + available));
}

void jp2_embedded_profile::parse(std::vector<uint8_t>&& bytes) {
    m_bytes = std::move(bytes);
    check();
}

void jp2_embedded_profile::check() {
    // A profile needs at least its 128-byte header plus the 4-byte tag count read at offset 128.
    if (m_bytes.size() < 132)
        jp2_format_error(kIccHeader);
    // The first header word is the declared size. It must cover the header and fit within the
    // bytes present.
    const uint32_t size = be32(m_bytes.data());
    if (size < 132)
        jp2_format_error(kIccHeader);
    if (size > m_bytes.size())
        jp2_format_error(kIccTruncated);
    // Bytes beyond the declared size are dropped, so get_size and get_bytes cover exactly the
    // profile.
    m_bytes.resize(size);
    const uint8_t* p = m_bytes.data();

    // Any class other than these three leaves all flags false. That later excuses missing curves
    // and colorants.
    const uint32_t cls = be32(p + 12);
    m_input = cls == sig("scnr");
    m_display = cls == sig("mntr");
    m_output = cls == sig("prtr");

    const uint32_t space = be32(p + 16);
    // The colour space sets the colour count. It is 3 for the listed spaces, 1 for GRAY and 4 for
    // CMYK. For CLR signatures the leading character 2 .. 9 or A .. F gives the count, so '5CLR'
    // gives 5 and 'ACLR' gives 10. Anything else is an error.
    if (space == sig("XYZ ") || space == sig("Lab ") || space == sig("Luv ") ||
        space == sig("YCbr") || space == sig("Yxy ") || space == sig("RGB ") ||
        space == sig("HSV ") || space == sig("HLS ") || space == sig("CMY "))
        m_num_colours = 3;
    else if (space == sig("GRAY"))
        m_num_colours = 1;
    else if (space == sig("CMYK"))
        m_num_colours = 4;
    else if ((space & 0xFFFFFF) == (sig("xCLR") & 0xFFFFFF) && (space >> 24) >= '2' && (space >> 24) <= '9')
        m_num_colours = int(space >> 24) - '0';
    else if ((space & 0xFFFFFF) == (sig("xCLR") & 0xFFFFFF) && (space >> 24) >= 'A' && (space >> 24) <= 'F')
        m_num_colours = int(space >> 24) - 'A' + 10;
    else
        jp2_format_error(
            "Unknown colour space signature found in embedded ICC profile within a JP2-family data "
            "source's colour description (colr) box.");

    // The connection space must be XYZ or Lab; it is only stored for pcs_is_xyz.
    const uint32_t pcs = be32(p + 20);
    if (pcs == sig("XYZ "))
        m_pcs_is_xyz = true;
    else if (pcs == sig("Lab "))
        m_pcs_is_xyz = false;
    else
        jp2_format_error(
            "Unknown PCS signature found in embedded ICC profile within a JP2-family data source's "
            "colour description (colr) box.");

    // The tag table starts at byte 132 and holds 12-byte entries of signature, offset and length.
    // Each entry must lie within the declared size.
    m_num_tags = be32(p + 128);
    for (uint32_t t = 0; t < m_num_tags; ++t) {
        // 64-bit: a count near 2^32 must not wrap the table's end.
        const uint64_t entry = 132 + 12 * uint64_t(t);
        if (entry + 12 > size)
            jp2_format_error(kIccTruncated);
        const uint32_t tag = be32(p + entry);
        const uint32_t off = be32(p + entry + 4);
        const uint32_t len = be32(p + entry + 8);
        // Only tone curves and colorants are examined, and kTRC shares slot 0 with rTRC. All other
        // tags are skipped without range checks.
        int curve = -1, colorant = -1;
        if (tag == sig("kTRC") || tag == sig("rTRC"))
            curve = 0;
        else if (tag == sig("gTRC"))
            curve = 1;
        else if (tag == sig("bTRC"))
            curve = 2;
        else if (tag == sig("rXYZ"))
            colorant = 0;
        else if (tag == sig("gXYZ"))
            colorant = 1;
        else if (tag == sig("bXYZ"))
            colorant = 2;
        else
            continue;
        // Computed in 64 bits so that a huge offset plus length cannot wrap below size.
        const bool inside = uint64_t(off) + len <= size;
        if (curve >= 0) {
            if (!inside)
                jp2_format_error("Illegal tag offset or length value supplied in the JP2 embedded icc profile.");
            // A length of at least 12 keeps the type word and the count at off + 8 inside the
            // profile before they are read.
            if (len < 12 || be32(p + off) != sig("curv"))
                jp2_format_error(
                    "Did not find a valid `curv' data type in the embedded ICC profile's tone "
                    "reproduction curve tag.");
            // Type, reserved word and count take 12 bytes, then each entry takes 2. So 256 entries
            // need length 524, and count 0 needs exactly 12.
            const uint64_t count = be32(p + off + 8);
            if (12 + 2 * count != len)
                jp2_format_error(
                    "The `curv' data type used to represent an embedded ICC profile's tone "
                    "reproduction curve appears to have been truncated.");
            // Stores the offset of the count word, which is at least 8, so 0 can mean absent. A
            // repeated tag overwrites the earlier one.
            m_trc[curve] = off + 8;
        } else {
            if (!inside)
                jp2_format_error("Illegal tag offset or length value supplied in JP2 embedded icc profile.");
            // XYZ data is an 8-byte type and reserved word plus three 4-byte values, hence at
            // least 20 bytes.
            if (len < 20 || be32(p + off) != sig("XYZ "))
                jp2_format_error(
                    "Did not find a valid `XYZ ' data type in the embedded ICC profile's colorant "
                    "description tag.");
            m_colorant[colorant] = off + 8;
        }
    }

    // Only three curve slots exist: a four-colour profile is checked on three curves, a one-colour
    // profile on one.
    const int checked = m_num_colours < 3 ? m_num_colours : 3;
    for (int c = 0; c < checked; ++c) {
        if (m_trc[c] != 0)
            continue;
        // A missing curve marks an input profile as lookup based and rejects a display profile.
        // Other classes pass unchanged.
        if (m_input)
            m_lookup_based = true;
        else if (m_display)
            jp2_format_error(
                "Embedded ICC profile in JP2 colour description box specifies a display profile, "
                "but does not contain a complete set of tone reproduction curves!  This condition "
                "is not compatible with any legal ICC profile.");
    }
    // Colorants are checked only for three-colour profiles, under the same class rules as the
    // curves.
    if (m_num_colours == 3) {
        for (int c = 0; c < 3; ++c) {
            if (m_colorant[c] != 0)
                continue;
            if (m_input)
                m_lookup_based = true;
            else if (m_display)
                jp2_format_error(
                    "Embedded ICC profile in JP2 colour description box specifies a 3 colour "
                    "display profile, but does not contain a complete set of primary colorant "
                    "specifications.");
        }
    }
}

// ---------------------------------------------------------------------------
// jp2_colour

bool jp2_colour::parse_colr_box(jp2_input_box& box) {
    // meth must be 1 .. 4 and approx 0 .. 4.
    uint8_t meth = 0, prec = 0, approx = 0;
    if (!box.read_u8(meth) || !box.read_u8(prec) || !box.read_u8(approx) || approx > 4 ||
        meth == 0 || meth > 4)
        jp2_format_error(
            "Malformed colour description (colr) box found in JP2-family data source.  "
            "Insufficient fields, or illegal `approx' or `meth' field found in box.");
    // The precedence byte is read unsigned and kept as a signed 8-bit value.
    m_precedence = static_cast<int8_t>(prec);
    m_approx = approx;
    // Clears Lab or Jab values from an earlier parse. A range of -1 tells finalize to supply
    // defaults.
    for (int c = 0; c < 3; ++c) {
        m_ranges[c] = -1;
        m_offsets[c] = 0;
    }
    m_illuminant = m_temperature = 0;

    if (meth == 1) {
        uint32_t cs = 0;
        if (!box.read_u32(cs))
            jp2_format_error(
                "Malformed colour description (colr) box found in JP2-family data source.  Box "
                "appears to terminate prematurely.");
        // An unknown enumerated space closes the box and returns its result without marking the
        // colour defined.
        const int colours = enumerated_colours(cs);
        if (colours == 0)
            return box.close();
        m_space = int32_t(cs);
        m_num_colours = colours;
        if (cs == JP2_CIELab_SPACE || cs == JP2_CIEJab_SPACE) {
            // Lab carries three range/offset pairs plus an illuminant word; Jab carries only the
            // pairs.
            const int wanted = cs == JP2_CIELab_SPACE ? 7 : 6;
            uint32_t ep[7] = {};
            int got = 0;
            while (got < wanted && box.read_u32(ep[got]))
                ++got;
            // EP fields must be all present or all absent. When absent, the ranges stay -1 for
            // finalize.
            if (got > 0 && got < wanted)
                jp2_format_error(
                    "JP2-family data source terminated unexpectedly; unable to read all EP "
                    "parameter fields for CIELab or CIEJab enumerated colour space.");
            if (got == wanted) {
                for (int c = 0; c < 3; ++c) {
                    // The fields alternate range then offset for each of the three channels.
                    m_ranges[c] = int32_t(ep[2 * c]);
                    m_offsets[c] = int32_t(ep[2 * c + 1]);
                }
                if (cs == JP2_CIELab_SPACE) {
                    const uint32_t il = ep[6];
                    // If the upper 16 bits are 0x4354, the whole word becomes the temperature.
                    // Otherwise three recognised codes give 5000, 6500 or 7500, and any other
                    // gives 0.
                    if ((il >> 16) == 0x4354) {
                        m_illuminant = 0x43540000;
                        m_temperature = il;
                    } else {
                        m_illuminant = il;
                        const uint32_t low = il & 0xFFFFFF;
                        m_temperature = low == 0x443530 ? 5000 : low == 0x443635 ? 6500 : low == 0x443735 ? 7500 : 0;
                    }
                }
            }
        }
    } else if (meth == 2 || meth == 3) {
        std::vector<uint8_t> bytes;
        // The rest of the box is the profile. A short box fails before any profile check runs.
        if (!read_rest(box, bytes))
            jp2_format_error(kColrTruncated);
        auto profile = std::make_unique<jp2_embedded_profile>();
        profile->parse(std::move(bytes));
        m_num_colours = profile->get_num_colours();
        // Method 3 always gives the generic ICC space. Method 2 gives the luminance space for one
        // colour and RGB for any other count.
        m_space = meth == 3 ? JP2_iccANY_SPACE : (m_num_colours == 1 ? JP2_iccLUM_SPACE : JP2_iccRGB_SPACE);
        m_profile = std::move(profile);
    } else {
        // The colour count stays 0 here; finalize takes it from the channels.
        m_space = JP2_vendor_SPACE;
        m_num_colours = 0;
        // A 16-byte identifier comes first; every remaining byte becomes vendor data.
        if (box.read(m_vendor_uuid, 16) != 16)
            jp2_format_error(kColrTruncated);
        m_vendor_data.clear();
        if (!read_rest(box, m_vendor_data))
            jp2_format_error(kColrTruncated);
    }
    m_defined = true;
    // Bytes still unread in the box mean it is oversized.
    if (!box.close())
        jp2_format_error(
            "Malformed JP2 colour description (colr) box found in JP2-family data source.  The "
            "box appears to be too large.");
    return true;
}

// A colour box must have been parsed or set before finalize is called.
void jp2_colour::finalize(const jp2_channels& channels) {
    if (!m_defined)
        jp2_format_error(
            "No colour description found in JP2-family data source, or provided for generating a "
            "JP2-family file!");
    // The vendor method's count of 0 is replaced by the channel count.
    if (m_num_colours == 0)
        m_num_colours = channels.get_num_colours();
    if (m_space != JP2_CIELab_SPACE && m_space != JP2_CIEJab_SPACE)
        return;
    for (int c = 0; c < 3; ++c) {
        // Unknown depths (below 1) are skipped. A precision given earlier must match each known
        // depth.
        const int depth = channels.get_bit_depth(c);
        if (depth <= 0)
            continue;
        if (m_precisions[c] < 0)
            m_precisions[c] = depth;
        else if (m_precisions[c] != depth)
            jp2_format_error(
                "The sample precisions specified when initializing a `jp2_colour' object to "
                "represent a CIE Lab or Jab colour space do not agree with the actual precisions "
                "of the relevant codestream image components or palette lookup tables.");
    }
    // EP values read from the box are kept. Defaults apply only when the box carried none.
    if (m_ranges[0] >= 0)
        return;
    const int pa = m_precisions[1], pb = m_precisions[2];
    if (m_space == JP2_CIELab_SPACE) {
        m_ranges[0] = 100;
        m_ranges[1] = 170;
        m_ranges[2] = 200;
        m_offsets[0] = 0;
        // With 8-bit channels, the a offset is pow2(7) = 128 and the b offset is pow2(6) + pow2(5)
        // = 96. Unresolved precisions make both offsets 0.
        m_offsets[1] = pow2(pa - 1);
        m_offsets[2] = pow2(pb - 2) + pow2(pb - 3);
        if (m_illuminant == 0 && m_temperature == 0) {
            m_illuminant = 0x00443530;  // "D50"
        }
    } else {
        // Jab defaults put the chroma offsets at half each channel's value range, for example 128
        // for 8 bits.
        m_ranges[0] = 0;
        m_ranges[1] = 255;
        m_ranges[2] = 255;
        m_offsets[0] = 0;
        m_offsets[1] = pow2(pa - 1);
        m_offsets[2] = pow2(pb - 1);
    }
}

void jp2_colour::copy_from(const jp2_colour& src) {
    // Drops the old profile and vendor data before copying.
    m_profile.reset();
    m_vendor_data.clear();
    m_precedence = src.m_precedence;
    m_approx = src.m_approx;
    m_defined = src.m_defined;
    m_space = src.m_space;
    m_num_colours = src.m_num_colours;
    if (src.m_profile) {
        // Re-parses the source's bytes, so the copy owns a separate profile and its checks run
        // again.
        m_profile = std::make_unique<jp2_embedded_profile>();
        m_profile->parse(src.m_profile->get_bytes().data(), src.m_profile->get_bytes().size());
    }
    std::memcpy(m_vendor_uuid, src.m_vendor_uuid, sizeof m_vendor_uuid);
    m_vendor_data = src.m_vendor_data;
    for (int c = 0; c < 3; ++c) {
        m_precisions[c] = src.m_precisions[c];
        m_ranges[c] = src.m_ranges[c];
        m_offsets[c] = src.m_offsets[c];
    }
    m_illuminant = src.m_illuminant;
    m_temperature = src.m_temperature;
}

// Assigns a default-constructed object, which releases any profile and vendor data.
void jp2_colour::reset() { *this = jp2_colour(); }
