// cod_params.cpp - reading COD and COC segments and finalising coding styles
// (decomposition tables, kernel and reversibility).
#include "jpeg2000/codec/params/cod_params.h"

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/params/vn_param_encodings.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

// Builds the schema on first use and returns the same static object from then on. Two-field
// attributes give the vertical value first.
const vn_attr_schema& cod_params::attributes() {
    static const vn_attr_schema schema = [] {
        vn_attr_schema s;
        s.declare_attribute("Cycc", "Inverse colour transform on the first three components.",
                            "B", VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("Cmct",
                            "Kinds of multi-component transform blocks in use: ARRAY (matrix or "
                            "dependency) and DWT.",
                            "[ARRAY=2|DWT=4]", VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("Clayers", "Number of quality layers (default 1).", "I",
                            VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("Cuse_sop", "Packets are preceded by SOP markers.", "B",
                            VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("Cuse_eph", "Packet headers end with EPH markers.", "B",
                            VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("Corder", "Default progression order.",
                            "(LRCP=0,RLCP=1,RPCL=2,PCRL=3,CPRL=4)", VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("Calign_blk_last",
                            "Per direction (vertical first): code-block partition anchored at the "
                            "last sample of each nominal block.",
                            "BB", VN_ATTR_NOT_PER_COMPONENT);
        s.declare_attribute("Clevels", "Number of DWT levels, at most 32 (default 5).", "I", 0);
        s.declare_attribute("Cads", "ADS table index (1 to 127) of the tile, 0 for none.", "I", 0);
        s.declare_attribute("Cdfs", "DFS table index (1 to 127) of the main header, 0 for none.",
                            "I", 0);
        s.declare_attribute("Cdecomp",
                            "Decomposition word of each DWT level, highest frequency first; the "
                            "last stands for further levels (default B(-:-:-)).",
                            "C", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        s.declare_attribute("Creversible", "Reversible (integer) processing.", "B", 0);
        s.declare_attribute("Ckernels", "Wavelet kernel; ATK names the kernel of `Catk'.",
                            "(W9X7=0,W5X3=1,ATK=-1)", 0);
        s.declare_attribute("Catk", "ATK instance index (2 to 255) of the kernel, 0 for none.",
                            "I", 0);
        s.declare_attribute("Cuse_precincts", "Precinct sizes are given explicitly.", "B", 0);
        s.declare_attribute("Cprecincts",
                            "Precinct size per resolution (vertical first), highest resolution "
                            "first; the last stands for lower ones.",
                            "II", VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        s.declare_attribute("Cblk", "Nominal code-block size (vertical first), default 64x64.",
                            "II", 0);
        s.declare_attribute("Cmodes", "Block coder mode switches.",
                            "[BYPASS=1|RESET=2|RESTART=4|CAUSAL=8|ERTERM=16|SEGMARK=32]", 0);
        s.declare_attribute("Cweight", "Encoder-side weight of a component or tile-component.",
                            "F", 0);
        s.declare_attribute("Clev_weights", "Encoder-side weights per resolution level.", "F",
                            VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        s.declare_attribute("Cband_weights", "Encoder-side weights per subband.", "F",
                            VN_ATTR_SEVERAL_RECORDS | VN_ATTR_EXTEND_LAST);
        s.add_dependent_cluster("QCD");
        return s;
    }();
    return schema;
}

cod_params::cod_params() : vnu_params("COD", attributes(), true, true, false, false) {}

std::unique_ptr<vnu_params> cod_params::make_instance() const {
    return std::make_unique<cod_params>();
}

// Reads Scomponents from the cluster returned by find_cluster(nullptr), or gives 0 when it is
// absent. The count decides whether COC component indices take one byte or two.
int32_t cod_params::num_components() const {
    int32_t n = 0;
    if (vnu_params* siz = find_cluster(nullptr))
        siz->get("Scomponents", 0, 0, n);
    return n;
}

bool cod_params::claims_marker(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                               int32_t& idx) const {
    if (code == VN_MARKER_COD) {
        idx = -1;
        return true;
    }
    if (code != VN_MARKER_COC || num_bytes < 2 || !bytes)
        return false;
    // A COC claims the component named in its first byte, or in its first two bytes big-endian
    // once there are 257 or more components. Example: with 300 components, bytes 0x01 0x05 give
    // idx 261.
    idx = num_components() >= 257 ? (bytes[0] << 8) | bytes[1] : bytes[0];
    return true;
}

namespace {

[[noreturn]] void too_small(const char* kind) {
    vn_raise_error([kind](vnu_message& e) {
        e << "Malformed " << kind << " marker segment encountered. Marker segment is too small.";
    });
}

// Code-block style bits that select block coders this codec does not have.
[[noreturn]] void unsupported_modes(int32_t modes) {
    vn_raise_error([modes](vnu_message& e) {
        e << "Unsupported code-block coding mode in COD/COC marker segment: ";
        if (modes & 0x40)
            e << "high-throughput (HT) block coding (code-block style flag 0x40)";
        else
            e << "the code-block style flag 0x80 (mixed HT and Part-1 block coding)";
        e << " cannot be decoded.";
    });
}

}  // namespace

// Parses a COD body into an object with no component, or a COC body into a component object, and
// only from tile-part 0. Returns false for a segment meant for another object. Content errors
// raise instead. The level byte, block sizes, modes, transform and precinct sizes come after the
// style-specific part.
bool cod_params::read_segment(uint16_t code, int32_t num_bytes, const uint8_t* bytes,
                              int32_t tpart_idx) {
    if (tpart_idx != 0 || (!bytes && num_bytes != 0) || num_bytes < 0)
        return false;
    const bool is_cod = get_comp_idx() < 0;
    if (code != (is_cod ? VN_MARKER_COD : VN_MARKER_COC))
        return false;
    const uint8_t* bp = bytes;
    const uint8_t* end = bytes + num_bytes;
    bool use_precincts = false;
    if (is_cod) {
        int32_t scod = 0, order = 0, layers = 0, mc = 0;
        try {
            // Scod bit 0 means explicit precincts, bit 1 SOP, bit 2 EPH, and bits 3 and 4
            // code-block alignment. Any higher bit is rejected.
            scod = vn_read_big(bp, end, 1);
            if (scod & ~0x1F)
                vn_raise_error("Malformed COD marker segment encountered. Invalid \"Scod\" value!");
            order = vn_read_big(bp, end, 1);
            layers = vn_read_big(bp, end, 2);
            mc = vn_read_big(bp, end, 1);
        } catch (const vn_segment_overrun&) {
            too_small("COD");
        }
        if (order > 4)
            vn_raise_error([order](vnu_message& e) {
                e << "Malformed COD marker segment encountered. Progression order " << order
                  << " is not defined!";
            });
        // Bit 3 goes to the horizontal field and bit 4 to the vertical field of Calign_blk_last.
        // In mc, bit 0 is the colour transform. Cmct keeps bits 1-2 only when bit 0 is clear, so
        // mc 4 gives Cmct 4, while mc 5 gives Cycc with Cmct 0.
        use_precincts = scod & 1;
        set("Cuse_precincts", 0, 0, use_precincts);
        set("Cuse_sop", 0, 0, bool(scod & 2));
        set("Cuse_eph", 0, 0, bool(scod & 4));
        set("Calign_blk_last", 0, 1, bool(scod & 8));
        set("Calign_blk_last", 0, 0, bool(scod & 16));
        set("Corder", 0, 0, order);
        set("Clayers", 0, 0, layers);
        set("Cycc", 0, 0, bool(mc & 1));
        set("Cmct", 0, 0, (mc & 1) ? 0 : (mc & 6));
    } else {
        try {
            const int32_t comp = vn_read_big(bp, end, num_components() >= 257 ? 2 : 1);
            // A COC for a different component is left for that component's own object.
            if (comp != get_comp_idx())
                return false;
            const int32_t scoc = vn_read_big(bp, end, 1);
            if (scoc & ~1)
                vn_raise_error("Malformed COC marker segment. Invalid \"Scoc\" value!");
            use_precincts = scoc & 1;
        } catch (const vn_segment_overrun&) {
            too_small("COC");
        }
        set("Cuse_precincts", 0, 0, use_precincts);
    }

    // Sprofile is taken as 2 when no value is found. Only profile 0 forbids COD/COC in tile
    // headers, and this gives a warning rather than an error.
    if (get_tile_idx() >= 0) {
        int32_t profile = 2;
        if (vnu_params* siz = find_cluster(nullptr))
            siz->get("Sprofile", 0, 0, profile);
        if (profile == 0) {
            vnu_warning w(kVnuCoreWarningBanner);
            w << "Profile violation detected (code-stream is technically illegal).  COD/COC "
                 "marker segments may only appear in the main header of a Profile-0 "
                 "code-stream.  You should set \"Sprofile\" to 1 or 2.  Problem detected in tile "
              << get_tile_idx() << ".";
        }
    }

    try {
        const int32_t level_byte = vn_read_big(bp, end, 1);
        int32_t levels = 0;
        // With the high bit set, the low 7 bits index a DFS table in the main header or an ADS
        // table in a tile header. The level count must then come from Clevels already in effect.
        if (level_byte & 0x80) {
            if (get_tile_idx() < 0) {
                set("Cdfs", 0, 0, level_byte & 0x7F);
                set("Cads", 0, 0, int32_t(0));
            } else {
                set("Cads", 0, 0, level_byte & 0x7F);
            }
            // The level count comes from a broader object; a main-header COD
            // or a COC that precedes every COD has none.
            if (!get("Clevels", 0, 0, levels))
                vn_raise_error("Malformed COD/COC marker segment encountered. The number of DWT "
                               "levels refers to a DFS or ADS table, but no level count is "
                               "available from a COD marker segment of broader scope.");
        } else {
            levels = level_byte;
            if (levels > VN_MAX_DWT_LEVELS)
                vn_raise_error([levels](vnu_message& e) {
                    e << "Illegal number of DWT levels, " << levels
                      << ", found in COD/COC marker segment; legal code-streams may have no more "
                         "than 32 DWT levels in any given tile-component.";
                });
            set("Cads", 0, 0, int32_t(0));
            if (get_tile_idx() < 0)
                set("Cdfs", 0, 0, int32_t(0));
            set("Clevels", 0, 0, levels);
        }
        const int32_t xcb = vn_read_big(bp, end, 1);
        const int32_t ycb = vn_read_big(bp, end, 1);
        // Exponents are stored minus 2, so xcb = ycb = 4 gives 64x64 blocks. The sum limit caps
        // the area at 2^(8+4) = 4096.
        if (xcb > 8 || ycb > 8 || xcb + ycb > 8)
            vn_raise_error([&](vnu_message& e) {
                e << "Malformed COD/COC marker segment encountered. Illegal code-block size "
                     "exponents ("
                  << xcb << " and " << ycb
                  << "): code-block width and height may not exceed 1024, nor their product "
                     "4096.";
            });
        set("Cblk", 0, 1, int32_t(1) << (xcb + 2));
        set("Cblk", 0, 0, int32_t(1) << (ycb + 2));
        const int32_t modes = vn_read_big(bp, end, 1);
        // Flags 0x40 and 0x80 select block coders that raise an error here.
        if (modes & 0xC0)
            unsupported_modes(modes);
        set("Cmodes", 0, 0, modes);
        const int32_t xform = vn_read_big(bp, end, 1);
        // 0 is irreversible W9X7 and 1 is reversible W5X3. Values of 2 and above name an ATK
        // instance, and finalize_kernel later takes Creversible from that kernel.
        if (xform < 2) {
            set("Catk", 0, 0, int32_t(0));
            set("Creversible", 0, 0, xform == 1);
            set("Ckernels", 0, 0, xform);
        } else {
            set("Catk", 0, 0, xform);
            set("Ckernels", 0, 0, int32_t(-1));
        }
        // There is one byte per resolution, lowest first, so levels+1 bytes are read. Storing at
        // record levels-i puts the highest resolution first. The high nibble is the height
        // exponent. Example: 0x65 gives 64 high by 32 wide.
        if (use_precincts)
            for (int32_t i = 0; i <= levels; ++i) {
                const int32_t ppx = vn_read_big(bp, end, 1);
                set("Cprecincts", levels - i, 0, int32_t(1) << (ppx >> 4));
                set("Cprecincts", levels - i, 1, int32_t(1) << (ppx & 15));
            }
    } catch (const vn_segment_overrun&) {
        too_small("COD/COC");
    }
    // Every byte must be consumed. Leftover bytes are reported with their count.
    if (bp < end)
        vn_raise_error([&](vnu_message& e) {
            e << "Malformed COD/COC marker segment encountered. The final " << int32_t(end - bp)
              << " bytes were not consumed!";
        });
    return true;
}

// After reading, finds the tables named by Cads and Cdfs and rebuilds Cdecomp from them. Then it
// supplies the default word, fills or cross-checks the tables, and settles the kernel. Checks run
// whenever an index is nonzero, whether or not after_reading is set.
void cod_params::finalize(bool after_reading) {
    int32_t ads_idx = 0, dfs_idx = 0;
    get("Cads", 0, 0, ads_idx);
    get("Cdfs", 0, 0, dfs_idx);
    if ((ads_idx != 0 || dfs_idx != 0) && after_reading) {
        vnu_params* ads = nullptr;
        vnu_params* dfs = nullptr;
        if (ads_idx > 0) {
            vnu_params* head = find_cluster("ADS");
            // ADS tables are searched at the tile's scope, while DFS tables are searched only at
            // main-header scope.
            ads = head ? head->get_object(get_tile_idx(), -1, ads_idx, true) : nullptr;
            if (!ads)
                vn_raise_error("ADS table index encountered while finalizing COD/COD marker "
                               "segment information does not refer to accessible ADS (Arbitrary "
                               "Decomposition Styles) information.");
        }
        if (dfs_idx > 0) {
            vnu_params* head = find_cluster("DFS");
            dfs = head ? head->get_object(-1, -1, dfs_idx, true) : nullptr;
            if (!dfs)
                vn_raise_error("DFS table index encountered while finalizing COD/COD marker "
                               "segment information does not refer to accessible DFS "
                               "(Downsampling Factor Styles) information.");
        }
        // A tile-level COD in which every component has its own tile-component object neither
        // rebuilds nor checks. Clearing the local indices also skips both checks below.
        bool all_components_own = get_tile_idx() >= 0 && get_comp_idx() < 0 && ads;
        for (int32_t c = 0; all_components_own && c < get_num_comps(); ++c)
            all_components_own = find_object(get_tile_idx(), c) != nullptr;
        if (all_components_own)
            ads_idx = dfs_idx = 0;
        else if (ads || dfs)
            rebuild_decomp_from_tables(dfs, ads);
    }
    int32_t word;
    // 3, B(-:-:-), is stored as the first word when Cdecomp has none.
    if (!get("Cdecomp", 0, 0, word))
        set("Cdecomp", 0, 0, int32_t(3));
    if (dfs_idx > 0)
        check_dfs_table(dfs_idx);
    if (get_tile_idx() >= 0 && ads_idx > 0)
        check_ads_table(ads_idx);
    finalize_kernel();
}

// Makes Catk, Ckernels and Creversible agree, with the has_* reads deciding which one leads. A
// nonzero Catk forces Ckernels to -1. Otherwise an explicit kernel other than -1 clears Catk and
// sets Creversible, true for W5X3 and false for W9X7. Otherwise an explicit Creversible with Catk
// 0 picks kernel 1 or 0.
void cod_params::finalize_kernel() {
    int32_t atk = 0, kernel = 0;
    bool rev = false;
    // Ensures Catk has a value, 0 when none is found, before the reads below.
    if (!get("Catk", 0, 0, atk))
        set("Catk", 0, 0, int32_t(0));
    int32_t own_atk = 0, own_kernel = 0;
    bool own_rev = false;
    const bool has_atk = get("Catk", 0, 0, own_atk, false);
    const bool has_kernel = get("Ckernels", 0, 0, own_kernel, false);
    const bool has_rev = get("Creversible", 0, 0, own_rev, false);
    get("Catk", 0, 0, atk);
    if (has_atk && own_atk != 0) {
        if (!has_kernel || own_kernel != -1)
            set("Ckernels", 0, 0, int32_t(-1));
    } else if (has_kernel && own_kernel != -1) {
        if (!has_atk || own_atk != 0)
            set("Catk", 0, 0, int32_t(0));
        atk = 0;
        if (own_kernel == 1 && (!has_rev || !own_rev))
            set("Creversible", 0, 0, true);
        if (own_kernel == 0 && (!has_rev || own_rev))
            set("Creversible", 0, 0, false);
    } else if (has_rev && atk == 0) {
        const int32_t want = own_rev ? 1 : 0;
        if (!get("Ckernels", 0, 0, kernel) || kernel != want)
            set("Ckernels", 0, 0, want);
    }
    // With an ATK, reversibility comes from that kernel's Kreversible. A missing ATK object raises
    // an error before the 2-to-255 range check.
    if (atk != 0) {
        vnu_params* head = find_cluster("ATK");
        vnu_params* obj =
            head && atk > 0 ? head->get_object(get_tile_idx(), -1, atk, true) : nullptr;
        bool kernel_rev = false;
        if (!obj || !obj->get("Kreversible", 0, 0, kernel_rev))
            vn_raise_error([atk](vnu_message& e) {
                e << "Unable to access the `Kreversible' attribute associated with the `Catk' "
                     "index found while finalizing a COD/COC marker segment.  The value of the "
                     "`Catk' index is "
                  << atk;
            });
        // current starts opposite to kernel_rev, so a failed get also leads to the set.
        bool current = !kernel_rev;
        if (!get("Creversible", 0, 0, current, false) || current != kernel_rev)
            set("Creversible", 0, 0, kernel_rev);
        if (atk < 2 || atk > 255)
            vn_raise_error("Illegal ATK instance index found when finalizing a COD/COC marker "
                           "segment.  Legal values are in the range 2 to 255.");
    } else if (get("Ckernels", 0, 0, kernel) && get("Creversible", 0, 0, rev) &&
               kernel != (rev ? 1 : 0)) {
        vn_raise_error("Illegal `Ckernels' value found while finalizing a COD/COC marker "
                       "segment.  Reversible processes must use the W5X3 kernel, while "
                       "irreversible processes must use the W9X7 kernel, unless you have "
                       "explicitly identified a different (Part-2) kernel, via the `Catk' "
                       "attribute.");
    }
}
