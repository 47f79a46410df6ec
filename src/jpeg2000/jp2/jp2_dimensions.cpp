// jp2_dimensions.cpp - parsing and checking the image header and the
// bits-per-component boxes.
#include "jpeg2000/jp2/jp2_dimensions.h"

#include "jpeg2000/jp2/jp2_input_box.h"
#include "jpeg2000/jp2/jp2_report.h"
#include "jpeg2000/codec/params/mct_params.h"
#include "jpeg2000/codec/params/vnu_params.h"

namespace {
// Bits 0 to 6 hold the depth minus one, bit 7 the sign.
int32_t decode_depth(uint8_t byte) {
    // 0x07 gives 8 and 0x87 gives -8; a negative result marks signed samples.
    const int32_t bits = (byte & 0x7F) + 1;
    return (byte & 0x80) ? -bits : bits;
}
}  // namespace

void jp2_dimensions::parse_ihdr_box(jp2_input_box& box) {
    if (is_initialized())
        jp2_format_error(
            "JP2-family data source contains more than one image header (ihdr) box in one header "
            "box.");
    uint32_t height = 0, width = 0;
    uint16_t nc = 0;
    uint8_t bpc = 0, c_type = 0, unk = 0, ipr = 0;
    // Fields in order are height, width, component count, depth byte, compression type,
    // unknown-colourspace flag and IPR flag.
    if (!(box.read_u32(height) && box.read_u32(width) && box.read_u16(nc) && box.read_u8(bpc) &&
          box.read_u8(c_type) && box.read_u8(unk) && box.read_u8(ipr)))
        jp2_format_error(
            "Malformed image header box (ihdr) found in JP2-family data source.  Not all fields "
            "were present.");
    if (!box.close())
        jp2_format_error(
            "Malformed image header box (ihdr) found in JP2-family data source.  The box appears "
            "to be too long.");
    // Depth byte 0xFF is exempt from the 38-bit limit. It sets every depth to 0, which validate
    // rejects until parse_bpcc_box fills them.
    if (nc < 1 || nc > 16384 || c_type > 9 || unk > 1 || ipr > 1 || (bpc != 0xFF && (bpc & 0x7F) > 37))
        jp2_format_error(
            "Malformed image header box (ihdr) found in JP2-family data source.  The box contains "
            "fields which do not conform to their legal range.");
    // Sizes up to 2^31 - 1 are accepted.
    if (height >= 0x80000000u || width >= 0x80000000u)
        jp2_format_error(
            "Sorry: Cannot process JP2-family data sources whose image header box contains height "
            "or width values larger than 2^{31}-1.");
    m_height = height;
    m_width = width;
    m_num_components = nc;
    m_compression_type = c_type;
    m_colour_space_unknown = unk != 0;
    m_ipr = ipr != 0;
    m_depths.assign(nc, bpc == 0xFF ? 0 : decode_depth(bpc));
    // The profile starts at 2 and compatibility at true until check_jp2_compatibility reads the
    // code-stream parameters.
    m_profile = 2;
    m_jp2_compatible = true;
}

void jp2_dimensions::parse_bpcc_box(jp2_input_box& box) {
    // Requires parse_ihdr_box first, since m_num_components and m_depths come from it. One byte is
    // read per component.
    for (int c = 0; c < m_num_components; ++c) {
        uint8_t byte = 0;
        if (!box.read_u8(byte))
            jp2_format_error(
                "Malformed bits per component (bpcc) box found in JP2-family data source.  The box "
                "contains insufficient bit-depth specifiers.");
        if ((byte & 0x7F) > 37)
            jp2_format_error(
                "Malformed bits per component (bpcc) box found in JP2-family data source.  The box "
                "contains an illegal bit-depth specifier.  Bit depths may not exceed 38 bits per "
                "sample.");
        m_depths[size_t(c)] = decode_depth(byte);
    }
    // Bytes after the last component's depth are an error.
    if (!box.close())
        jp2_format_error(
            "Malformed bits per component (bpcc) box found in JP2-family data source.  The box "
            "appears to be too long.");
}

void jp2_dimensions::validate() const {
    // Any depth still 0, as set or a 0xFF ihdr leaves it, fails here, as does a depth beyond 38
    // bits.
    bool ok = m_num_components >= 1 && m_num_components <= 16384;
    for (int32_t d : m_depths)
        ok = ok && d != 0 && d >= -38 && d <= 38;
    if (!ok)
        jp2_format_error(
            "Incomplete or invalid dimensional information provided when initializing a "
            "`jp2_dimensions' object.");
    if (m_compression_type > 9)
        jp2_format_error(
            "Invalid compression type value provided when initializing a `jp2_dimensions' object.");
}

void jp2_dimensions::set(uint32_t height, uint32_t width, uint16_t num_components,
                         bool colour_space_unknown, uint32_t compression_type) {
    // Also stops copy_from on an object that already holds dimensions.
    if (is_initialized())
        jp2_format_error("JP2 dimensions may be initialized only once!");
    m_height = height;
    m_width = width;
    m_num_components = num_components;
    m_colour_space_unknown = colour_space_unknown;
    m_compression_type = compression_type;
    m_profile = 2;
    m_jp2_compatible = true;
    m_ipr = false;
    m_depths.assign(num_components, 0);
}

void jp2_dimensions::copy_from(const jp2_dimensions& src) {
    set(src.m_height, src.m_width, src.m_num_components, src.m_colour_space_unknown,
        src.m_compression_type);
    // Copies the fields that set resets or leaves out.
    m_profile = src.m_profile;
    m_jp2_compatible = src.m_jp2_compatible;
    m_ipr = src.m_ipr;
    m_depths = src.m_depths;
}

namespace {
// A tile's MCC stage is acceptable to a JP2 reader only as one irreversible
// matrix transform, or when it names no transform at all.
bool mcc_is_jp2_compatible(vnu_params* mcc) {
    // No transform records means the stage is accepted.
    const int32_t n = mcc->get_num_records("Mstage_xforms");
    if (n == 0)
        return true;
    int32_t kind = 0, reversible = 0;
    // Reads record 0, fields 0 and 3. The kind must be a matrix transform and the reversible flag
    // must be 0.
    return n == 1 && mcc->get("Mstage_xforms", 0, 0, kind, false) && kind == VN_MCC_MAT &&
           mcc->get("Mstage_xforms", 0, 3, reversible, false) && reversible == 0;
}
}  // namespace

void jp2_dimensions::check_jp2_compatibility(vnu_params* root) {
    // Only compression type 7, with parameters supplied, is examined.
    if (m_compression_type != 7 || root == nullptr)
        return;
    vnu_params* siz = root->find_cluster("SIZ");
    if (siz == nullptr)
        return;
    int32_t profile = m_profile;
    // Sprofile overrides the stored profile when present. Only profile 3 goes on to further
    // checks.
    if (siz->get("Sprofile", 0, 0, profile))
        m_profile = profile;
    if (m_profile != 3)
        return;
    int32_t ext = 0;
    siz->get("Sextensions", 0, 0, ext);
    // Any extension bit other than 0x100 and 0x200 breaks compatibility. Without 0x100, nothing
    // more is checked.
    if (ext & ~int32_t(0x300))
        m_jp2_compatible = false;
    if (!(ext & 0x100))
        return;
    vnu_params* mco = root->find_cluster("MCO");
    vnu_params* mcc = root->find_cluster("MCC");
    const int32_t num_tiles = mco ? mco->get_num_tiles() : (mcc ? mcc->get_num_tiles() : 0);
    // t starts at -1, so the object find_object returns for -1 is checked before tiles 0 ..
    // num_tiles - 1. The loop stops once compatibility is lost.
    for (int32_t t = -1; m_jp2_compatible && t < num_tiles; ++t) {
        if (mco != nullptr)
            if (vnu_params* m = mco->find_object(t, -1)) {
                int32_t stages = 0;
                // A stage count other than 1 is incompatible.
                if (m->get("Mnum_stages", 0, 0, stages, false) && stages != 1)
                    m_jp2_compatible = false;
            }
        if (mcc == nullptr)
            continue;
        // Every MCC instance for this index must pass mcc_is_jp2_compatible.
        vnu_params* first = mcc->find_object(t, -1);
        for (vnu_params* c = first ? first->get_first_instance() : nullptr;
             c != nullptr && m_jp2_compatible; c = c->get_next_instance())
            if (!mcc_is_jp2_compatible(c))
                m_jp2_compatible = false;
    }
}
