// vnu_codestream.cpp - code-stream creation, main-header reading, and the
// geometry answered under the current restrictions. All geometry is worked
// in 64 bits and clamped to the canvas before it goes back into the 32-bit
// rectangles, so extreme (legal or hostile) SIZ values never overflow.
// The record behind the handle is made and ended here too, and the test
// hooks of the tile and packet layers reach it from here.
#include "jpeg2000/codec/codestream/vnu_codestream.h"

#include <algorithm>
#include <climits>
#include <new>

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_level_scan.h"
#include "jpeg2000/codec/codestream/vn_marker_reader.h"
#include "jpeg2000/codec/components/vn_mct_stages.h"
#include "jpeg2000/codec/codestream/vn_packed_header_store.h"
#include "jpeg2000/codec/packets/vn_precinct.h"
#include "jpeg2000/codec/packets/vn_precinct_size_class.h"
#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/packets/vn_tile_packets.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/codestream/vn_tlm_store.h"
#include "jpeg2000/codec/params/vnu_param_clusters.h"

namespace {

// Marker codes that read_main_header handles itself. Every other main-header segment goes to the
// SIZ parameter dispatcher.
constexpr uint16_t kPPM = 0xFF60, kTLM = 0xFF55, kCOM = 0xFF64;

// Saturates instead of wrapping. The sign of the limit follows the operand signs, so
// map_region_to_canvas clips an extreme product to the canvas rather than flipping its side. For
// example, INT64_MAX/2 times 4 gives INT64_MAX.
int64_t sat_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

void warn(const char* text) {
    vnu_warning w(kVnuCoreWarningBanner);
    w << text;
}

}  // namespace

// Works both rectangles as 64-bit edges, clips one to the other, then narrows back. It changes
// this rectangle and also returns a copy of the result.
vnu_rect vnu_rect::intersect(const vnu_rect& other) {
    *this = vn_wide_rect::of(*this).clip(vn_wide_rect::of(other)).narrow();
    return *this;
}

// A rectangle with no area never intersects anything. Otherwise the half-open edge ranges must
// overlap on both axes.
bool vnu_rect::intersects(const vnu_rect& o) const {
    if (size.y <= 0 || size.x <= 0 || o.size.y <= 0 || o.size.x <= 0)
        return false;
    const vn_wide_rect a = vn_wide_rect::of(*this), b = vn_wide_rect::of(o);
    return a.y0 < b.y1 && b.y0 < a.y1 && a.x0 < b.x1 && b.x0 < a.x1;
}

namespace {

// Output components. Without a multi-component transform (every Part-1
// code-stream) they are exactly the code-stream components. With one, the
// CBD record gives their count, precision and sign (a single record stands
// for all), and the main header's transform stages name the code-stream
// component whose dimensions each takes; without main-header stages output k
// takes those of code-stream component k (the last one beyond the count).
void vn_build_output_components(vn_codestream_state& st) {
    // The records are rebuilt from scratch each time. The count is the number of code-stream
    // components unless a multi-component transform supplies its own.
    st.outputs.clear();
    int32_t count = st.num_components;
    bool cbd = false;
    if (st.mct_used) {
        int32_t m = 0;
        // Only a positive Mcomponents value replaces the count and turns on the CBD-based
        // precision and sign.
        if (st.siz->get("Mcomponents", 0, 0, m) && m > 0) {
            count = m;
            cbd = true;
        }
    }
    // Charges both the record kept in st.outputs and the temporary description passed to the stage
    // builder.
    st.comp_charge.charge(int64_t(count) * int64_t(sizeof(vn_output_comp_info) + sizeof(vn_mct_output_component)));
    st.outputs.resize(size_t(count));
    std::vector<vn_mct_output_component> described(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        vn_output_comp_info& o = st.outputs[size_t(k)];
        // For example, with 3 components and 5 outputs, outputs 3 and 4 take their dimensions from
        // component 2.
        o.ref_comp = std::min(k, st.num_components - 1);
        o.precision = st.comps[size_t(o.ref_comp)].precision;
        o.is_signed = st.comps[size_t(o.ref_comp)].is_signed;
        if (cbd) {
            int32_t p = 0;
            bool s = false;
            // A value for output k is used when one exists. Otherwise the value at index 0 stands
            // for every output.
            if (st.siz->get("Mprecision", k, 0, p) || st.siz->get("Mprecision", 0, 0, p))
                o.precision = p;
            if (st.siz->get("Msigned", k, 0, s) || st.siz->get("Msigned", 0, 0, s))
                o.is_signed = s;
        }
        o.apparent_idx = k;
        o.from_apparent = k;
        described[size_t(k)] = {o.precision, o.is_signed, k};
    }
    st.num_visible_outputs = count;
    if (!st.mct_used)
        return;
    vn_build_mct_stages(st.stages, st.siz.get(), -1, st.num_components, count, described.data());
    if (st.stages.empty())
        return;
    const vn_mct_stage* last = st.stages.last();
    // The last stage names which code-stream component each output's dimensions come from. A
    // source out of range keeps the default set above.
    for (int32_t k = 0; k < count; ++k) {
        const int32_t src = last->outputs[size_t(k)].source_component;
        if (src >= 0 && src < st.num_components)
            st.outputs[size_t(k)].ref_comp = src;
    }
}

// Runs once, guarded by comps_set_up. It is reached from read_main_header,
// apply_input_restrictions and acquire_tile, so the component geometry reflects the whole main
// header before any tile is opened. It sets the CRG offsets and the per-level depth tables.
void set_up_components(vn_codestream_state& st) {
    if (st.comps_set_up)
        return;
    st.comps_set_up = true;
    vnu_params* crg = st.siz->find_cluster("CRG");
    vnu_params* cod = st.siz->find_cluster("COD");
    for (int32_t c = 0; c < st.num_components; ++c) {
        vn_comp_info& ci = st.comps[size_t(c)];
        if (crg) {
            float y = 0.0f, x = 0.0f;
            if (crg->get("CRGoffset", c, 0, y) && crg->get("CRGoffset", c, 1, x)) {
                ci.crg_offset[0] = y;
                ci.crg_offset[1] = x;
            }
        }
        // Uses the component's own COD object when there is one, otherwise the main COD cluster
        // itself.
        vnu_params* obj = cod ? cod->get_object(-1, c, 0, true) : nullptr;
        if (cod && !obj)
            obj = cod;
        // Entry n+1 of each table is the number of horizontal or vertical splits in the first n+1
        // levels. Bit 0 of Cdecomp marks a horizontal split and bit 1 a vertical one, with 3
        // (both) as the default. For example, decomp 1 at level 0 gives hor_depth[1] = 1 and
        // vert_depth[1] = 0.
        for (int n = 0; n < 32; ++n) {
            int32_t decomp = 3;
            if (obj && !obj->get("Cdecomp", n, 0, decomp))
                decomp = 3;
            ci.hor_depth[n + 1] = uint8_t(ci.hor_depth[n] + (decomp & 1));
            ci.vert_depth[n + 1] = uint8_t(ci.vert_depth[n] + ((decomp >> 1) & 1));
        }
    }
}

// Each rule that fails overwrites finding, so only the last violation is reported. The profile
// then drops to 2, so the same warning is not met again later.
void check_profile(vn_codestream_state& st) {
    // The tile count is computed in 64 bits so the product cannot overflow.
    const int64_t tiles = int64_t(st.num_tiles.y) * st.num_tiles.x;
    const char* finding = nullptr;
    if (st.profile == 0) {
        if (tiles > 1 && (st.tile_size.y != 128 || st.tile_size.x != 128))
            finding = "Profile violation detected (code-stream is technically illegal).  "
                      "Profile-0 code-streams must either be untiled or else the tile dimensions "
                      "must be exactly 128x128.  Try setting \"Sprofile\" to 1 or 2 or avoid "
                      "using tiles.";
        else if (st.tile_origin.y || st.tile_origin.x || st.canvas.y0 || st.canvas.x0)
            finding = "Profile violation detected (code-stream is technically illegal).  "
                      "Profile-0 code-streams must have image and tiling origins (anchor points) "
                      "set to zero.  Try setting \"Sprofile\" to 1 or 2.";
        else
            for (const vn_comp_info& c : st.comps)
                for (int32_t f : {c.sub_sampling.y, c.sub_sampling.x})
                    if (f != 1 && f != 2 && f != 4)
                        finding = "Profile violation detected (code-stream is technically "
                                  "illegal).  Component sub-sampling factors for Profile-0 "
                                  "code-streams are restricted to the values 1, 2 and 4.  Try "
                                  "setting \"Sprofile\" to 1 or 2.";
    } else if (st.profile == 1 && tiles > 1) {
        if (st.tile_size.y != st.tile_size.x)
            finding = "Profile violation detected (code-stream is technically illegal).  "
                      "Profile-1 code-streams must either be untiled or else the horizontal and "
                      "vertical tile dimensions must be identical (square tiles on the hi-res "
                      "canvas).  You might like to set \"Sprofile\" to 2 or avoid using tiles.";
        else
            for (const vn_comp_info& c : st.comps)
                if (int64_t(c.sub_sampling.y) * 1024 < st.tile_size.y ||
                    int64_t(c.sub_sampling.x) * 1024 < st.tile_size.x)
                    finding = "Profile violation detected (code-stream is technically "
                              "illegal).  If a Profile-1 code-stream is tiled (has multiple "
                              "tiles), the width and height of its tiles, projected onto any "
                              "given image component, may not exceed 1024.  You might like to "
                              "set \"Sprofile\" to 2 or avoid using tiles.";
    }
    if (finding) {
        warn(finding);
        st.profile = 2;
    }
}

// Reads main-header segments until the first SOT or a clean end of data. Then it finalises the
// parameters, settles TLM indexing against PPM, and sets up the components.
void read_main_header(vn_codestream_state& st) {
    bool tlm_seen = false;
    bool sot_seen = false;
    vn_marker_reader& mr = *st.marker;
    for (;;) {
        if (!mr.read()) {
            // Running out of data here (a final EOC or the byte limit) ends the header without an
            // SOT, and first_sot is left unset. Any other failed read means a corrupt header.
            if (st.input->is_exhausted())
                break;
            vn_raise_error("Main code-stream header appears corrupt!");
        }
        const uint16_t code = mr.get_code();
        const int32_t len = mr.get_length();
        const uint8_t* bytes = mr.get_bytes();
        if (code == VN_MARKER_SOT) {
            sot_seen = true;
            break;
        }
        if (code == kPPM) {
            // PPM data are rejected for cached sources, and Profile 0 is downgraded to 2 with a
            // warning rather than refused.
            if (st.cached)
                vn_raise_error("You cannot use PPM or PPT marker segments (packed packet headers) "
                               "with cached compressed data sources.");
            if (st.profile == 0) {
                warn("Profile violation detected (code-stream is technically illegal).  PPM "
                     "marker segments may not appear within a Profile-0 code-stream.  You should "
                     "set \"Sprofile\" to 1 or 2.");
                st.profile = 2;
            }
            if (!st.ppm)
                st.ppm = std::make_unique<vn_packed_header_store>(st.server);
            st.ppm->add_segment(code, bytes, len);
        } else if (code == kTLM) {
            // TLM segments are stored only when a store exists, which needs a seekable source.
            // tlm_seen is set regardless, for the warning given when PPM is also present.
            if (st.tlm)
                st.tlm->add_segment(bytes, len);
            tlm_seen = true;
        } else if (code == kCOM) {
            // Keeps only comments whose two-byte registration value is 1, as text without those
            // two bytes.
            if (len > 2 && bytes[0] == 0 && bytes[1] == 1) {
                st.comp_charge.charge(64 + int64_t(len));
                st.comments.emplace_back(reinterpret_cast<const char*>(bytes) + 2, size_t(len - 2));
            }
        } else if (len >= 0) {
            st.siz->dispatch_marker_segment(code, len, bytes, -1, 0);
        }
    }
    if (sot_seen)
        st.first_sot = st.input->get_furthest_address() - 12;
    st.siz->finalize_all(-1, true);
    // PPM data rule out tile-part indexing, so the store is dropped altogether. This stops
    // recording too, even when no TLM segment appeared.
    if (st.tlm) {
        if (st.ppm) {
            st.tlm.reset();
            if (tlm_seen)
                warn("Dynamic indexing of tile-parts, whether by TLM (tile-part length) marker "
                     "segments or otherwise, cannot be used by the current implementation when "
                     "PPM (packed packet header) marker segments are also used.");
        } else if (sot_seen) {
            st.tlm->build(st.first_sot, st.num_tiles.y * st.num_tiles.x);
        }
    }
    set_up_components(st);
}

// Raises an error for an apparent index outside the visible outputs or components, whichever set
// is being used.
void check_comp_range(const vn_codestream_state& st, int32_t idx, bool outputs) {
    const int32_t n = outputs ? st.num_visible_outputs : st.num_visible_comps;
    if (idx < 0 || idx >= n)
        vn_raise_error([&](vnu_message& e) {
            e << "Attempting to access an image component (apparent index " << idx
              << ") which does not exist or is not visible under the current restrictions.";
        });
}

// The code-stream component record behind an apparent index.
const vn_comp_info* find_comp(const vn_codestream_state& st, int32_t idx, bool want_output) {
    // In output mode the apparent index leads through from_apparent to an output record, and that
    // record's ref_comp names the code-stream component. In component mode from_apparent names the
    // component directly. Out of range gives nullptr.
    if (want_output && st.access_mode == 0) {
        if (idx < 0 || idx >= st.num_visible_outputs)
            return nullptr;
        const vn_output_comp_info& o = st.outputs[size_t(st.outputs[size_t(idx)].from_apparent)];
        return &st.comps[size_t(o.ref_comp)];
    }
    if (idx < 0 || idx >= st.num_visible_comps)
        return nullptr;
    return &st.comps[size_t(st.comps[size_t(idx)].from_apparent)];
}

// The range is checked first, so the pointer that find_comp returns is never null.
const vn_comp_info& comp_or_error(const vn_codestream_state& st, int32_t idx, bool want_output) {
    const bool outputs = want_output && st.access_mode == 0;
    check_comp_range(st, idx, outputs);
    return *find_comp(st, idx, want_output);
}

// Effective factors after the discarded levels; at most 255 << 32.
void effective_factors(const vn_codestream_state& st, const vn_comp_info& c, int64_t& fy,
                       int64_t& fx) {
    // The factor is the sub-sampling shifted by the splits in the discarded levels. For example,
    // sub-sampling 2 with 3 vertical splits gives a vertical factor of 16.
    const int d = std::clamp(st.discard_levels, 0, kVnLevelEntries - 1);
    fy = int64_t(c.sub_sampling.y) << c.vert_depth[d];
    fx = int64_t(c.sub_sampling.x) << c.hor_depth[d];
}

vnu_rect map_to_component(const vn_codestream_state& st, const vn_comp_info& c, const vn_wide_rect& r) {
    int64_t fy, fx;
    effective_factors(st, c, fy, fx);
    // Ceiling division turns canvas edges into component edges. For example, with factor 2, rows 5
    // to 10 on the canvas map to rows 3 to 5, that is, rows 3 and 4.
    const int64_t y0 = vn_ceil_div(r.y0, fy), x0 = vn_ceil_div(r.x0, fx);
    const int64_t y1 = vn_ceil_div(r.y1, fy), x1 = vn_ceil_div(r.x1, fx);
    return vn_wide_rect{y0, x0, y1, x1}.narrow();
}

// Restrictions may be set freely before the first tile access. After it, the object must be
// persistent and no tile may be open.
void check_restrictable(vn_codestream_state& st) {
    if (!st.tiles_accessed)
        return;
    if (st.num_open_tiles > 0)
        vn_raise_error("You may apply restrictions to the resolution or number of image "
                       "components only after closing all open tiles.");
    if (!st.persistent)
        vn_raise_error("You may not apply restrictions to the resolution or number of image "
                       "components after the first tile access, unless the codestream object is "
                       "set up to be persistent.");
}

[[noreturn]] void illegal_range(bool outputs) {
    if (outputs)
        vn_raise_error("The range of apparent output image components supplied to "
                       "`vnu_codestream::apply_input_restrictions' is empty or illegal!");
    vn_raise_error("The range of apparent image components supplied to "
                   "`vnu_codestream::apply_input_restrictions' is empty or illegal!");
}

}  // namespace

// ---------------------------------------------------------------------------

vn_codestream_state::vn_codestream_state()
    : packets(std::make_unique<vn_codestream_packets>()),
      precinct_pool(std::make_unique<vn_precinct_pool>()) {}

// Tiles and stores go first, while the server still takes their refunds. The marker reader goes
// before the input it points to, and the server is detached last.
vn_codestream_state::~vn_codestream_state() {
    // Tiles and stores refund their charges to the server before it goes.
    vn_destroy_all_tiles(*this);
    ppm.reset();
    tlm.reset();
    tile_charge.reset();
    comp_charge.reset();
    marker.reset();
    input.reset();
    if (server)
        server->detach();
}

// ---------------------------------------------------------------------------

vn_codestream_state& vnu_codestream::state() {
    // Every public call goes through this check, so a handle that was never created raises an
    // error instead of reading a null pointer.
    if (!m_state)
        vn_raise_error("Attempting to use a code-stream object that has not been created.");
    return *m_state;
}

void vnu_codestream::create(vnu_compressed_source* source, vnu_thread_entity*,
                            int64_t structure_ceiling) {
    // Creating again destroys the previous state first.
    if (m_state)
        destroy();
    auto st = std::make_unique<vn_codestream_state>();
    // The server is detached, not deleted, when the state is destroyed.
    st->server = new vn_buffer_server();
    st->server->set_structure_ceiling(structure_ceiling);
    st->comp_charge.set_server(st->server);
    const uint32_t caps = source->get_capability_flags();
    st->cached = (caps & VNU_SOURCE_CAP_CACHED) != 0;
    st->input = std::make_unique<vn_compressed_input>(source);
    st->in_memory = st->input->is_in_place();
    st->marker = std::make_unique<vn_marker_reader>(st->input.get());
    // The first marker must be SOC and the second a SIZ segment that the dispatcher accepts. Any
    // other start raises an error.
    if (!st->marker->read() || st->marker->get_code() != VN_MARKER_SOC)
        vn_raise_error("Code-stream must start with an SOC marker!");

    st->siz = std::make_unique<siz_params>();
    if (!st->marker->read() ||
        !st->siz->dispatch_marker_segment(st->marker->get_code(), st->marker->get_length(),
                                          st->marker->get_bytes(), -1, 0))
        vn_raise_error("Code-stream must contain a valid SIZ marker segment, immediately after "
                       "the SOC marker!");
    st->siz->finalize(true);
    siz_params& siz = *st->siz;
    int32_t size[2], origin[2];
    bool ok = siz.get("Sprofile", 0, 0, st->profile) &&
              siz.get("Scomponents", 0, 0, st->num_components);
    for (int d = 0; d < 2; ++d)
        ok = ok && siz.get("Ssize", 0, d, size[d]) && siz.get("Sorigin", 0, d, origin[d]);
    ok = ok && siz.get("Stiles", 0, 0, st->tile_size.y) && siz.get("Stiles", 0, 1, st->tile_size.x) &&
         siz.get("Stile_origin", 0, 0, st->tile_origin.y) &&
         siz.get("Stile_origin", 0, 1, st->tile_origin.x);
    if (!ok || st->num_components < 1)
        vn_raise_error("Code-stream must contain a valid SIZ marker segment, immediately after "
                       "the SOC marker!");
    // Refuses an empty first tile and more than 65535 tiles (in 64 bits).
    const vnu_tile_grid grid = vnu_get_tile_grid(st->siz.get());
    st->num_tiles = vnu_point(grid.num_tiles_down, grid.num_tiles_across);
    st->seekable = (caps & VNU_SOURCE_CAP_SEEKABLE) != 0;
    st->tile_charge.set_server(st->server);
    st->tile_charge.charge(int64_t(grid.num_tiles) * int64_t(sizeof(vn_tile_ref)));
    st->tile_refs.resize(size_t(grid.num_tiles));
    st->canvas = {origin[0], origin[1], size[0], size[1]};
    int32_t extensions = 0;
    // Bit 256 of Sextensions marks a multi-component transform. Without the field, mct_used keeps
    // its default.
    if (siz.get("Sextensions", 0, 0, extensions))
        st->mct_used = (extensions & 256) != 0;

    st->comp_charge.charge(int64_t(st->num_components) * int64_t(sizeof(vn_comp_info)));
    st->comps.resize(size_t(st->num_components));
    for (int32_t c = 0; c < st->num_components; ++c) {
        vn_comp_info& ci = st->comps[size_t(c)];
        if (!siz.get("Sprecision", c, 0, ci.precision))
            vn_raise_error("No information available concerning component sample bit-depths "
                           "(i.e., sample precision).");
        if (!siz.get("Ssigned", c, 0, ci.is_signed))
            vn_raise_error("No information available regarding whether components are signed or "
                           "unsigned.");
        if (!siz.get("Ssampling", c, 0, ci.sub_sampling.y) ||
            !siz.get("Ssampling", c, 1, ci.sub_sampling.x) || ci.sub_sampling.y < 1 ||
            ci.sub_sampling.x < 1)
            vn_raise_error("No information available concerning component sub-sampling "
                           "factors.");
        // Starts with identity depth tables (n splits after n levels). set_up_components later
        // replaces the entries after the first with values from COD and COC.
        for (int n = 0; n < kVnLevelEntries; ++n)
            ci.hor_depth[n] = ci.vert_depth[n] = uint8_t(n);
        ci.apparent_idx = c;
        ci.from_apparent = c;
    }
    st->num_visible_comps = st->num_components;
    check_profile(*st);

    vnu_link_parameter_clusters(st->siz.get());
    // The TLM store exists only for seekable sources, since its addresses are reached by seeking.
    if (caps & VNU_SOURCE_CAP_SEEKABLE)
        st->tlm = std::make_unique<vn_tlm_store>(st->server);
    read_main_header(*st);
    // A pending SOT and the tile-part frontier both start at the first SOT, when the header ended
    // at one.
    st->sot_pending = st->first_sot >= 0;
    st->tpart_frontier = st->first_sot;
    vn_build_output_components(*st);

    st->region = st->canvas;
    st->discard_levels = 0;
    st->fewest_dwt_levels = vn_main_header_fewest_levels(*st);
    st->max_layers = 65535;
    // The state is released only at the end. An error raised anywhere above destroys the partial
    // state through the unique_ptr and detaches the server.
    m_state = st.release();
}

void vnu_codestream::destroy() {
    delete m_state;
    m_state = nullptr;
}

void vnu_codestream::set_persistent_mode() {
    vn_codestream_state& st = state();
    // The mode can change only before the first tile is opened.
    if (st.tiles_accessed)
        vn_raise_error("You may only set the codestream object into its \"persistent\" mode prior "
                       "to opening the first tile.");
    st.persistent = true;
}

void vnu_codestream::set_resilient_mode(bool expect_sop_everywhere) {
    vn_codestream_state& st = state();
    st.resilient = true;
    st.expect_sop = expect_sop_everywhere;
    // Switches the marker reader too, so a non-terminal EOC is warned about and stepped over
    // instead of ending the stream.
    st.marker->set_resilient(true);
}

siz_params* vnu_codestream::get_siz_params() { return state().siz.get(); }

void vnu_codestream::apply_input_restrictions(int32_t first, int32_t max_count, int32_t discard,
                                              int32_t max_layers, const vnu_rect* region,
                                              int32_t access_mode) {
    vn_codestream_state& st = state();
    check_restrictable(st);
    if (discard < 0)
        vn_raise_error("The number of discarded resolution levels supplied to "
                       "`vnu_codestream::apply_input_restrictions' may not be negative!");
    // Beyond 32 levels every component is already a single sample.
    st.discard_levels = std::min(discard, kVnLevelEntries - 1);
    // A max_layers of zero or less means no limit, stored as 65535.
    st.max_layers = max_layers <= 0 ? 65535 : max_layers;
    // A region is clipped to the canvas. A null region restores the whole canvas.
    st.region = region ? st.canvas.clip(vn_wide_rect::of(*region)) : st.canvas;
    st.access_mode = access_mode == 1 ? 1 : 0;
    set_up_components(st);

    // Apparent index a = k - first. For example, with n = 5, first = 1 and max_count = 2, records
    // 1 and 2 become apparent 0 and 1 and the rest get -1. from_apparent then maps 0 to 1 and 1 to
    // 2.
    auto assign = [&](auto& records, int32_t n, bool outputs) {
        if (first < 0 || first >= n)
            illegal_range(outputs);
        int32_t visible = n - first;
        if (max_count > 0)
            visible = std::min(visible, max_count);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t a = k - first;
            records[size_t(k)].apparent_idx = (a >= 0 && a < visible) ? a : -1;
            if (a >= 0 && a < visible)
                records[size_t(a)].from_apparent = k;
        }
        return visible;
    };
    // Access mode 1 restricts the code-stream components. Otherwise the components go back to the
    // identity and the restriction falls on the outputs.
    if (st.access_mode == 1) {
        st.num_visible_comps = assign(st.comps, st.num_components, false);
    } else {
        for (int32_t c = 0; c < st.num_components; ++c)
            st.comps[size_t(c)].apparent_idx = st.comps[size_t(c)].from_apparent = c;
        st.num_visible_comps = st.num_components;
        st.num_visible_outputs = assign(st.outputs, int32_t(st.outputs.size()), true);
    }
}

void vnu_codestream::apply_input_restrictions(int32_t num_indices, const int32_t* indices,
                                              int32_t discard, int32_t max_layers,
                                              const vnu_rect* region, int32_t access_mode) {
    vn_codestream_state& st = state();
    const bool outputs = access_mode != 1;
    const int32_t n = outputs ? int32_t(st.outputs.size()) : st.num_components;
    // Every listed index must name a distinct existing component, or some
    // apparent index would be left without one.
    if (num_indices < 1 || num_indices > n || !indices)
        illegal_range(outputs);
    std::vector<bool> seen(size_t(n), false);
    for (int32_t i = 0; i < num_indices; ++i) {
        const int32_t k = indices[i];
        if (k < 0 || k >= n || seen[size_t(k)])
            illegal_range(outputs);
        seen[size_t(k)] = true;
    }
    // Everything is first reset to the identity with no count limit, which also checks whether
    // restriction is allowed and sets the discard count, layers and region.
    apply_input_restrictions(0, 0, discard, max_layers, region, access_mode);
    // For example, indices {2, 0} give record 2 apparent index 0 and record 0 apparent index 1,
    // with from_apparent[0] = 2 and from_apparent[1] = 0.
    auto relist = [&](auto& records) {
        for (auto& r : records)
            r.apparent_idx = -1;
        for (int32_t i = 0; i < num_indices; ++i) {
            records[size_t(indices[i])].apparent_idx = i;
            records[size_t(i)].from_apparent = indices[i];
        }
    };
    if (outputs) {
        relist(st.outputs);
        st.num_visible_outputs = num_indices;
    } else {
        relist(st.comps);
        st.num_visible_comps = num_indices;
    }
}

int32_t vnu_codestream::get_num_components(bool want_output) {
    vn_codestream_state& st = state();
    return (want_output && st.access_mode == 0) ? st.num_visible_outputs : st.num_visible_comps;
}

int32_t vnu_codestream::get_bit_depth(int32_t idx, bool want_output) {
    vn_codestream_state& st = state();
    // In output mode the precision comes from the output record, which CBD can set apart from its
    // component. An index out of range returns 0 rather than raising an error.
    if (want_output && st.access_mode == 0) {
        if (idx < 0 || idx >= st.num_visible_outputs)
            return 0;
        return st.outputs[size_t(st.outputs[size_t(idx)].from_apparent)].precision;
    }
    const vn_comp_info* c = find_comp(st, idx, false);
    return c ? c->precision : 0;
}

bool vnu_codestream::get_signed(int32_t idx, bool want_output) {
    vn_codestream_state& st = state();
    if (want_output && st.access_mode == 0) {
        // Like get_bit_depth: the output record gives the sign, and an index out of range returns
        // false.
        if (idx < 0 || idx >= st.num_visible_outputs)
            return false;
        return st.outputs[size_t(st.outputs[size_t(idx)].from_apparent)].is_signed;
    }
    const vn_comp_info* c = find_comp(st, idx, false);
    return c ? c->is_signed : false;
}

static_assert(kVnLevelEntries == VNU_MAX_DISCARD_LEVELS + 1, "one level entry for each discard count");

int32_t vnu_codestream::get_fewest_dwt_levels() {
    // Capped at the largest number of levels that can be discarded.
    return std::min(state().fewest_dwt_levels, VNU_MAX_DISCARD_LEVELS);
}

bool vnu_codestream::scan_tile_part_levels(int32_t max_tile_parts) {
    vn_codestream_state& st = state();
    // Cached sources deliver tile headers by tile, not as a stream.
    if (st.cached)
        return false;
    // The scan reads from the source itself, not through the code-stream input, so the input's
    // reading position is left alone.
    return vn_scan_tile_part_levels(st, *st.input->get_source(), max_tile_parts);
}

void vnu_codestream::get_tile_range(vnu_rect& indices) {
    vn_codestream_state& st = state();
    const vn_wide_rect& r = st.region;
    // The first tile uses floor division and the end uses ceiling division. For example, with tile
    // origin 0 and size 100, rows 150 to 350 give first 1 and count 4 - 1 = 3. An empty range
    // gives count 0.
    auto range = [](int64_t start, int64_t end, int64_t origin, int64_t size, int32_t& first,
                    int32_t& count) {
        const int64_t f = vn_floor_div(start - origin, size);
        const int64_t n = end > start ? vn_ceil_div(end - origin, size) - f : 0;
        first = int32_t(f);
        count = int32_t(n);
    };
    range(r.y0, r.y1, st.tile_origin.y, st.tile_size.y, indices.pos.y, indices.size.y);
    range(r.x0, r.x1, st.tile_origin.x, st.tile_size.x, indices.pos.x, indices.size.x);
}

void vnu_codestream::get_tile_region(vnu_point idx, int32_t comp_idx, vnu_rect& region,
                                     bool want_output) {
    vn_codestream_state& st = state();
    const int64_t y0 = st.tile_origin.y + int64_t(idx.y) * st.tile_size.y;
    const int64_t x0 = st.tile_origin.x + int64_t(idx.x) * st.tile_size.x;
    const vn_wide_rect cell{y0, x0, y0 + st.tile_size.y, x0 + st.tile_size.x};
    // The tile cell is clipped to the canvas and then to the region, so a tile outside the region
    // comes back empty.
    const vn_wide_rect r = cell.clip(st.canvas).clip(st.region);
    // -1 asks for canvas coordinates. Any other index is mapped through that component's factors.
    if (comp_idx == -1) {
        region = r.narrow();
        return;
    }
    region = map_to_component(st, comp_or_error(st, comp_idx, want_output), r);
}

void vnu_codestream::get_component_subsampling(int32_t idx, vnu_point& factors, bool want_output) {
    vn_codestream_state& st = state();
    const vn_comp_info* c = find_comp(st, idx, want_output);
    // An unknown index gives factors (0, 0). Factors that would overflow 32 bits are held at
    // INT32_MAX.
    if (!c) {
        factors = vnu_point(0, 0);
        return;
    }
    int64_t fy, fx;
    effective_factors(st, *c, fy, fx);
    factors = vnu_point(int32_t(std::min<int64_t>(fy, INT32_MAX)),
                        int32_t(std::min<int64_t>(fx, INT32_MAX)));
}

void vnu_codestream::get_dims(int32_t idx, vnu_rect& dims, bool want_output) {
    vn_codestream_state& st = state();
    if (idx == -1) {
        dims = st.region.narrow();
        return;
    }
    dims = map_to_component(st, comp_or_error(st, idx, want_output), st.region);
}

// The inverse of map_to_component: component edges are multiplied by the factors, with saturation,
// and the result is clipped to the canvas.
void vnu_codestream::map_region_to_canvas(int32_t idx, const vnu_rect& region,
                                          vnu_rect& canvas_region, bool want_output) {
    vn_codestream_state& st = state();
    if (idx == -1) {
        canvas_region = vn_wide_rect::of(region).clip(st.canvas).narrow();
        return;
    }
    const vn_comp_info& c = comp_or_error(st, idx, want_output);
    int64_t fy, fx;
    effective_factors(st, c, fy, fx);
    const vn_wide_rect w = vn_wide_rect::of(region);
    const vn_wide_rect mapped{sat_mul(w.y0, fy), sat_mul(w.x0, fx), sat_mul(w.y1, fy),
                           sat_mul(w.x1, fx)};
    canvas_region = mapped.clip(st.canvas).narrow();
}

void vnu_codestream::set_max_bytes(int64_t max_bytes, bool simulate_parsing, bool) {
    vn_codestream_state& st = state();
    st.simulate_parsing = simulate_parsing;
    st.input->set_byte_limit(max_bytes);
    // A limit below the bytes already read cannot hold even the main header. The input is marked
    // exhausted before the error is raised.
    if (max_bytes < st.input->get_furthest_address()) {
        st.input->set_exhausted();
        vn_raise_error([&](vnu_message& e) {
            e << "Attempting to impose too small a limit on the number of code-stream bytes. "
              << int32_t(uint32_t(uint64_t(max_bytes)))
              << " bytes is insufficient to accomodate even the main header!";
        });
    }
}

void vnu_codestream::set_blanked_tiles(const uint32_t* tiles, int32_t count) {
    vn_codestream_state& st = state();
    // Keeps the caller's pointer, not a copy, so the array must stay valid for as long as it is
    // used.
    st.blanked = tiles;
    st.num_blanked = count;
}

void vnu_codestream::get_blanked_tiles(const uint32_t*& tiles, int32_t& count) {
    vn_codestream_state& st = state();
    tiles = st.blanked;
    count = st.num_blanked;
}

vnu_tile_handle vnu_codestream::acquire_tile(vnu_point idx, vnu_thread_entity*) {
    vn_codestream_state& st = state();
    // Marks the first tile access, which from now on limits restrictions and persistent mode.
    st.tiles_accessed = true;
    set_up_components(st);
    if (idx.y < 0 || idx.x < 0 || idx.y >= st.num_tiles.y || idx.x >= st.num_tiles.x)
        vn_raise_error("Attempting to access a tile which lies outside the tile partition of the "
                       "code-stream.");
    vn_tile_state* t = vn_create_tile(st, idx.y, idx.x);
    // A tile that cannot be made, or one already closed, cannot be opened again.
    if (!t || t->closed)
        vn_raise_error("Attempting to access a tile which has already been discarded or closed!");
    t->open();
    // Closed tiles also go when a tile is taken whose headers were all read
    // before (interleaved streams), not only when tile headers are read.
    vn_unload_closed_tiles(st, t);
    return vnu_tile_handle(t);
}

int32_t vnu_codestream::get_profile() { return state().profile; }
vnu_point vnu_codestream::get_num_tiles() { return state().num_tiles; }
int64_t vnu_codestream::get_first_sot_address() { return state().first_sot; }
const std::vector<std::string>& vnu_codestream::get_comments() { return state().comments; }
vn_packed_header_store* vnu_codestream::get_ppm_store() { return state().ppm.get(); }
vn_tlm_store* vnu_codestream::get_tlm_store() { return state().tlm.get(); }
vn_buffer_server* vnu_codestream::get_buffer_server() { return state().server; }
vn_compressed_input* vnu_codestream::get_input() { return state().input.get(); }
vn_marker_reader* vnu_codestream::get_marker_reader() { return state().marker.get(); }
int32_t vnu_codestream::get_discard_levels() { return state().discard_levels; }
int32_t vnu_codestream::get_max_layers() { return state().max_layers; }

// ---------------------------------------------------------------------------
// Test and fuzzing hooks of the tile and packet layers, which reach the
// record through the handle.

void vn_set_tile_part_observer(vnu_codestream& cs, vn_tile_part_observer observer, void* context) {
    // These hooks do nothing on a handle that was never created.
    vn_codestream_state* st = cs.get_internal_state();
    if (!st)
        return;
    st->observer = observer;
    st->observer_context = context;
}

void vn_set_tile_recycling(vnu_codestream& cs, bool enabled) {
    if (vn_codestream_state* st = cs.get_internal_state())
        st->recycling = enabled;
}

void vn_set_closed_tile_limits(vnu_codestream& cs, int32_t max_tiles, int64_t max_memory) {
    if (vn_codestream_state* st = cs.get_internal_state()) {
        // Negative limits are treated as zero.
        st->closed_tile_limit = std::max(max_tiles, 0);
        st->closed_tile_memory_limit = std::max<int64_t>(max_memory, 0);
    }
}

void vn_set_packet_observer(vnu_codestream& cs, vn_packet_observer observer, void* context) {
    vn_codestream_state* st = cs.get_internal_state();
    if (!st)
        return;
    st->packets->observer = observer;
    st->packets->observer_context = context;
}
