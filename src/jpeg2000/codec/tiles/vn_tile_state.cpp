// vn_tile_state.cpp - tile lifecycle and tile-part header reading. The
// tile-part loop always moves the input forward (or seeks to a TLM
// address, each used once) so no Psot or TLM value can make it read the
// same bytes twice; Psot values that cannot be true are refused. Once per
// code-stream a look-ahead along the SOT chain (the input then returns to
// where it was) tells whether the encoder announced one tile-part too few.
#include "jpeg2000/codec/tiles/vn_tile_state.h"

#include <algorithm>
#include <new>

#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_marker_reader.h"
#include "jpeg2000/codec/codestream/vn_packed_header_store.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/codestream/vn_tlm_store.h"
#include "jpeg2000/codec/params/vnu_params.h"

namespace {

// Reads tile-part headers from a JPEG 2000 code-stream and manages the life of each tile record
// that holds them: creation, parameter set-up, closing, unloading under memory limits, recycling
// and destruction. vn_create_tile builds a tile or reuses a recycled one, and that tile reads its
// first tile-part header through read_tile_part_header. Tile-parts of other tiles met on the way
// are routed to their own records, creating those tiles when needed. The codestream state is
// shared by all tiles. It holds the active tile, whose packets must be read before the input can
// move on, and a doubly linked list of closed tiles that may be unloaded. It also holds a stack of
// recycled records that keep their component structures. A tile leaves through finish and close,
// and is released only once both have happened.
constexpr uint16_t kPPT = 0xFF61, kPLT = 0xFF58;
// Tiles created while another tile's tile-part header is being looked for;
// honest streams need one level, lying TLM data could need thousands.
constexpr int32_t kMaxCreationDepth = 4;

// Raises an error whose message begins with the SOT corruption text and ends with `what`; it never
// returns.
[[noreturn]] void corrupt_sot(const char* what) {
    vn_raise_error([what](vnu_message& e) {
        e << "Corrupt SOT marker segment found in codestream: " << what;
    });
}

// Collects the layer count, progression order and whether a POC object gives a Porder, for the PLT
// store to interpret packet lengths. Fields not found keep the defaults of vn_packet_sequencing.
vn_packet_sequencing sequencing_of(vn_tile_state& t) {
    vn_packet_sequencing seq;
    if (vnu_params* cod = t.cod_object()) {
        int32_t v = 0;
        if (cod->get("Clayers", 0, 0, v))
            seq.layers = v;
        if (cod->get("Corder", 0, 0, v))
            seq.order = v;
    }
    if (vnu_params* poc = t.find_object("POC")) {
        int32_t v = 0;
        seq.has_poc_order = poc->get("Porder", 0, 0, v);
    }
    return seq;
}

// Whether the next tile-part of `tile` after the one ending at `address`
// is numbered `tpart`. The SOT chain is followed by Psot; the input is
// left where it was.
bool tile_part_follows(vn_compressed_input& in, int64_t address, int32_t tile, int32_t tpart) {
    // The mark taken here is restored on every exit path, so callers see no change of input
    // position.
    const vn_compressed_input::mark here = in.get_mark();
    bool found = false;
    uint8_t b[12];
    for (;;) {
        in.seek(address);
        // Each 12-byte read must be a 2-byte SOT code, a length field equal to 10, and the 8-byte
        // SOT body; anything else ends the walk with found false.
        if (in.read(b, 12) != 12 || ((b[0] << 8) | b[1]) != VN_MARKER_SOT || b[2] != 0 || b[3] != 10)
            break;
        const vn_sot_fields sot = vn_read_sot_body(b + 4);
        // The walk stops at the first SOT of the same tile, whatever its number, because a later
        // one could only follow a missing part.
        if (sot.tile == tile) {
            found = sot.part == tpart;
            break;
        }
        // A length below 14 stops the walk. This includes Psot 0, which would otherwise add
        // nothing and loop forever on the same address.
        if (sot.length < 14)
            break;
        address += sot.length;
    }
    in.return_to(here);
    return found;
}

// The tile-parts an SOT announces for its tile (0: not said). Some
// encoders announce one tile-part fewer than every tile has; whether this
// one did is settled once, at the first tile-part announced as its tile's
// last: another tile-part of that tile numbered TNsot follows only then.
// The extra tile-parts then count for every tile, with one warning.
int32_t announced_tile_parts(vn_codestream_state& st, int32_t isot, int32_t tpsot, int32_t tnsot,
                             int64_t tpart_end) {
    // Worked case: tnsot 3, tpsot 2, extra_tparts still -1 (unsettled). If the SOT at tpart_end is
    // for the same tile with part 3, extra_tparts becomes 1 and every later call returns tnsot +
    // 1, here 4.
    if (tnsot == 0)
        return 0;
    // tpart_end is 0 when Psot is 0 (the body runs to the end), so there is no address to look
    // ahead to, and the question stays open for a later tile-part.
    if (st.extra_tparts < 0 && tpsot + 1 == tnsot && tpart_end > 0) {
        vn_compressed_input& in = *st.input;
        st.extra_tparts = in.can_read_ahead() && tile_part_follows(in, tpart_end, isot, tnsot) ? 1 : 0;
        if (st.extra_tparts > 0) {
            // Tiles that already stored a non-zero count get the extra part too, so later SOTs
            // announcing tnsot + 1 do not clash with them.
            for (vn_tile_ref& ref : st.tile_refs)
                if (ref.tile && ref.tile->num_tparts > 0)
                    ref.tile->num_tparts += st.extra_tparts;
            vnu_warning w(kVnuCoreWarningBanner);
            w << "Tile number " << isot << " has more tile-parts than its SOT marker segments "
              << "announce (" << tnsot << ").  The code-stream was written with tile-part counts "
              << "one too small; every tile's further tile-part is read as part of that tile.";
        }
    }
    return tnsot + std::max(st.extra_tparts, 0);
}

}  // namespace

// Raises the code-stream's profile to new_profile, so a warning issued through this function is
// given once per profile change rather than for every segment.
void vn_profile_warning(vn_codestream_state& st, const char* text, int32_t new_profile) {
    st.profile = new_profile;
    vnu_warning w(kVnuCoreWarningBanner);
    w << text;
}

vn_tile_state::~vn_tile_state() {
    // A dangling active_tile would make the next header read call read_remaining_packets on freed
    // memory.
    if (cs && cs->active_tile == this)
        cs->active_tile = nullptr;
    leave_unloadable();
    if (ref) {
        ref->tile = nullptr;
        // Destroying a non-empty tile leaves its slot discarded, so vn_create_tile will not
        // rebuild it. An empty tile's slot stays open.
        ref->discarded = !empty;
    }
    destroy_structures();
    packed_headers.reset();
    ppt_store.reset();
    plt_store.reset();
    charge.reset();
}

void vn_tile_state::destroy_structures() {
    vn_unload_tile_precincts(*this);
    packets.reset();
    comps.reset();
    mct_stages.clear();
}

vnu_params* vn_tile_state::find_object(const char* cluster, int32_t comp) const {
    // A tile-specific object for (tnum, comp) is preferred; failing that, the cluster head, which
    // carries the main-header values, is returned.
    vnu_params* head = cs->siz->find_cluster(cluster);
    if (!head)
        return nullptr;
    vnu_params* obj = head->get_object(tnum, comp, 0, true);
    return obj ? obj : head;
}

vnu_params* vn_tile_state::cod_object(int32_t comp) const { return find_object("COD", comp); }

void vn_tile_state::reset_identity(vn_tile_ref* r, int32_t row, int32_t col, const vnu_rect& reg) {
    ref = r;
    t_idx = vnu_point(row, col);
    // Tiles are numbered in raster order: with 5 tiles across, row 2 and column 3 give tnum 13.
    tnum = row * cs->num_tiles.x + col;
    dims = reg;
    region = reg;
    tlm_cursor = -1;
    next_recycled = nullptr;
    // Every per-tile flag and counter is cleared so that a recycled record carries nothing from
    // the tile it held before.
    empty = is_open = closed = initialized = is_addressable = finished = false;
    num_tparts = tparts_read = 0;
    packets_counted = packets_needed = 0;
    resync_pending = false;
    resync_sequence = sequence_idx = 0;
    tpart_body_start = tpart_body_length = 0;
    packets.reset();
}

void vn_tile_state::construct(vn_codestream_state* c, vn_tile_ref* r, int32_t row, int32_t col,
                              const vnu_rect& reg) {
    cs = c;
    // The server must be set before any charge, since charges are made against it.
    charge.set_server(c->server);
    reset_identity(r, row, col, reg);
    num_components = c->num_components;
    // The record itself.
    charge.charge(int64_t(sizeof(vn_tile_state)));
}

void vn_tile_state::start_input() {
    vn_codestream_state& st = *cs;
    num_tparts = tparts_read = 0;
    // PLT data is kept only when the input can be sought and is not cached, because only then can
    // stored addresses be used to jump to precincts.
    if (st.seekable && !st.cached)
        plt_store.activate(st.server);
    // A cursor of 0 starts this tile at the first TLM address listed for it; -1 means no TLM lists
    // are used.
    tlm_cursor = (st.tlm && st.tlm->has_lists()) ? 0 : -1;
}

void vn_tile_state::read_parameters() {
    vnu_params* cod = cod_object();
    use_sop = use_eph = use_ycc = false;
    bool align_y = false, align_x = false;
    int32_t layers = 1;
    if (cod) {
        cod->get("Cuse_sop", 0, 0, use_sop);
        cod->get("Cuse_eph", 0, 0, use_eph);
        cod->get("Cycc", 0, 0, use_ycc);
        // Component index 0 of Calign_blk_last gives the vertical flag and index 1 the horizontal
        // flag; each sets coding_origin to 1 on its axis.
        cod->get("Calign_blk_last", 0, 0, align_y);
        cod->get("Calign_blk_last", 0, 1, align_x);
        if (!cod->get("Clayers", 0, 0, layers))
            layers = 1;
    }
    // A negative Clayers value is clamped to 0 layers.
    num_layers = std::max(layers, 0);
    coding_origin = vnu_point(align_y ? 1 : 0, align_x ? 1 : 0);
    if (num_layers > cs->max_layers_met)
        cs->max_layers_met = num_layers;
}

void vn_tile_state::set_typical_flags(bool was_typical, bool was_structure_typical) {
    siz_params* root = cs->siz.get();
    // A tile stays typical only while the tile before it in this record was typical and this tile
    // passes the full check. Starting from true, as initialize does, makes the result rest on this
    // tile alone.
    is_typical = was_typical && root->check_typical_tile(tnum);
    if (is_typical)
        is_structure_typical = true;
    else
        is_structure_typical = was_structure_typical && root->check_typical_tile(tnum, "QCD:RGN");
}

void vn_tile_state::initialize(bool header_read, bool found) {
    vn_codestream_state& st = *cs;
    // When the caller has not read the header yet, it is read here, and `found` is taken from that
    // read rather than from the argument.
    if (!header_read) {
        num_components = st.num_components;
        start_input();
        found = read_tile_part_header();
    }
    read_parameters();
    if (st.mct_used) {
        // Only the precision, signedness and apparent index of each output are copied for building
        // the stages.
        std::vector<vn_mct_output_component> outs(st.outputs.size());
        for (size_t k = 0; k < outs.size(); ++k) {
            outs[k].precision = st.outputs[k].precision;
            outs[k].is_signed = st.outputs[k].is_signed;
            outs[k].apparent_idx = st.outputs[k].apparent_idx;
        }
        vn_build_mct_stages(mct_stages, st.siz.get(), tnum, st.num_components,
                            int32_t(outs.size()), outs.data());
    }
    vn_build_tile_components(*this);
    if (use_ycc) {
        // The colour transform needs at least 3 components, and components 1 and 2 must match
        // component 0 in reversibility and in both sub-sampling factors.
        bool bad = num_components < 3;
        for (int c = 1; !bad && c < 3; ++c) {
            const vn_tile_component_state& a = comps[0];
            const vn_tile_component_state& b = comps[size_t(c)];
            bad = a.reversible != b.reversible || a.sub_sampling.y != b.sub_sampling.y ||
                  a.sub_sampling.x != b.sub_sampling.x;
        }
        if (bad)
            vn_raise_error("Illegal colour transform specified when image has insufficient or "
                           "incompatible colour components.");
    }
    layers_counted = num_layers;
    // For example, 5 layers over 40 precincts in all need 200 packets before the tile is complete.
    packets_needed = int64_t(num_layers) * total_precincts;
    initialized = true;
    packets_counted = 0;
    sequence_idx = 0;
    resync_pending = false;
    // Persistent code-streams apply restrictions at each open instead of here.
    if (!st.persistent)
        apply_restrictions();
    // No tile-part header was found for this tile, so it is finished at once; nothing more can
    // arrive for it.
    if (!found)
        finish();
    set_typical_flags(true, true);
}

void vn_tile_state::reinitialize(vn_tile_ref* r, int32_t row, int32_t col, const vnu_rect& reg) {
    vn_codestream_state& st = *cs;
    // The flags of the tile this record last held are kept before reset_identity, because
    // set_typical_flags compares against them.
    const bool was_typical = is_typical;
    const bool was_structure_typical = is_structure_typical;
    reset_identity(r, row, col, reg);
    charge.charge(int64_t(sizeof(vn_tile_state)));
    start_input();
    const bool found = read_tile_part_header();
    set_typical_flags(was_typical, was_structure_typical);
    // When structures cannot be shared, everything built for the old tile is dropped. The record
    // is then charged afresh and built by initialize, with the header already read.
    if (!is_structure_typical) {
        // Another structure: build afresh from this tile's parameters.
        comps.reset();
        mct_stages.clear();
        charge.reset();
        charge.charge(int64_t(sizeof(vn_tile_state)));
        is_typical = is_structure_typical = false;
        initialize(true, found);
        return;
    }
    read_parameters();
    // Structures stay; the charge covers them again.
    charge.charge(int64_t(num_components) * int64_t(sizeof(vn_tile_component_state)));
    for (int32_t c = 0; c < num_components; ++c) {
        const vn_tile_component_state& tc = comps[size_t(c)];
        int64_t bytes = int64_t(tc.num_levels + 1) * int64_t(sizeof(vn_resolution_state));
        for (int32_t i = 0; i <= tc.num_levels; ++i) {
            const vn_resolution_state& res = tc.resolutions[i];
            bytes += int64_t(res.num_subbands) * int64_t(sizeof(vn_subband_state)) +
                     int64_t(res.num_intermediate_nodes) * int64_t(sizeof(vn_node_state)) +
                     res.num_precinct_refs * int64_t(sizeof(vn_precinct_ref));
        }
        charge.charge(bytes);
    }
    // The kept structures are reshaped to this tile's position and size instead of being rebuilt.
    vn_rebuild_tile_geometry(*this, is_typical);
    layers_counted = num_layers;
    packets_needed = int64_t(num_layers) * total_precincts;
    initialized = true;
    packets_counted = 0;
    sequence_idx = 0;
    resync_pending = false;
    if (!st.persistent)
        apply_restrictions();
    if (!found)
        finish();
}

bool vn_tile_state::read_tile_part_header() {
    vn_codestream_state& st = *cs;
    vn_compressed_input& in = *st.input;
    vn_marker_reader& mr = *st.marker;
    const int32_t total_tiles = st.num_tiles.y * st.num_tiles.x;

    // With a cached source each tile has exactly one header, selected by tile number rather than
    // found by walking SOT markers.
    if (st.cached) {
        // One header per tile: once read, the tile has no further parts.
        if (finished)
            return false;
        vn_unload_closed_tiles(st, this);
        // A tile read again after unloading finds its parameters in place.
        const bool params_known = ref && ref->params_parts > 0;
        if (in.select_tile_header(tnum, total_tiles)) {
            while (mr.read()) {
                const uint16_t code = mr.get_code();
                if (code == 0xFF60 || code == kPPT)
                    vn_raise_error("You cannot use PPM or PPT marker segments (packed packet "
                                   "headers) with cached compressed data sources.");
                if (!params_known)
                    st.siz->dispatch_marker_segment(code, mr.get_length(), mr.get_bytes(), tnum, 0);
            }
            if (ref)
                ref->params_parts = 1;
            // Reading markers stopped before the selected header was used up, which points to a
            // bad segment length.
            if (!in.is_exhausted())
                vn_raise_error("Found non-marker code while parsing tile header marker segments. "
                               " Chances are that a marker segment length field is incorrect!");
            st.siz->finalize_all(tnum, true);
        } else {
            // A tile with no header in the cached source is marked empty; it is still counted as
            // having one tile-part read.
            empty = true;
        }
        num_tparts = tparts_read = 1;
        ++st.num_tparts_read;
        finished = true;
        return true;
    }
    if (finished)
        return false;

    const bool tlm = st.tlm && st.tlm->has_lists();
    const bool rec = st.tlm && st.tlm->is_recording();
    for (;;) {
        // The active tile's packets must be consumed first so the input stands past its body
        // before any SOT is sought.
        if (st.active_tile)
            st.active_tile->read_remaining_packets();
        if (finished)
            return false;  // its last tile-part was the one just left
        bool have_marker = true;
        if (tlm) {
            const std::vector<int64_t>& list = st.tlm->addresses(tnum);
            // Every TLM address of this tile has been used, so the tile-part count is fixed at the
            // number read and the tile finishes.
            if (tlm_cursor < 0 || size_t(tlm_cursor) >= list.size()) {
                num_tparts = tparts_read;
                finish();
                return false;
            }
            // The post-increment means each listed address is visited once, so TLM data cannot
            // send the loop back to bytes already read.
            in.seek(list[size_t(tlm_cursor++)]);
            have_marker = mr.read();
            st.sot_pending = have_marker && mr.get_code() == VN_MARKER_SOT;
            st.next_tpart_address = 0;
        } else if (rec) {
            // Tile-parts already met are sought at their recorded
            // addresses; the walk goes on from where it stopped.
            const std::vector<int64_t>& list = st.tlm->addresses(tnum);
            int64_t target = st.tpart_frontier;
            // Tile-part number tparts_read of this tile was recorded earlier, so it is sought
            // directly. Otherwise the walk resumes at the frontier, unless the tile is known
            // complete or the frontier is -1 (no further SOT).
            if (size_t(tparts_read) < list.size()) {
                target = list[size_t(tparts_read)];
            } else if (st.tlm->is_tile_complete(tnum) || st.tpart_frontier < 0) {
                num_tparts = tparts_read;
                finish();
                return false;
            }
            in.seek(target);
            have_marker = mr.read();
            st.sot_pending = have_marker && mr.get_code() == VN_MARKER_SOT;
            st.next_tpart_address = 0;
            if (!st.sot_pending && target == st.tpart_frontier) {
                st.tpart_frontier = -1;  // no tile-part follows the last one
                if (in.is_exhausted()) {
                    num_tparts = tparts_read;
                    finish();
                    return false;
                }
            }
        } else if (st.sot_pending || in.is_exhausted()) {
            // An SOT already read and not yet handled is reused without moving, and an exhausted
            // input is left for the check below.
            st.next_tpart_address = 0;
        } else {
            // Forward only: a skip never goes back, and a body that runs
            // to the end leaves nothing to read.
            const int64_t target = st.next_tpart_address;
            // next_tpart_address of -1 means the last tile-part ran to the end of the stream, so
            // the skip uses the largest limit and exhausts the input.
            in.skip(target < 0 ? vn_compressed_input::kMaxLimit : target - in.get_position());
            have_marker = mr.read();
            st.sot_pending = have_marker && mr.get_code() == VN_MARKER_SOT;
            st.next_tpart_address = 0;
        }
        if (!st.sot_pending) {
            // Running out of data is a normal end of stream here and returns false. Setting
            // next_tpart_address to -1 makes later calls skip to the end instead of reading again.
            // Any other non-SOT marker is an error.
            if (in.is_exhausted() || !have_marker) {
                if (in.is_exhausted()) {
                    if (st.next_tpart_address == 0)
                        st.next_tpart_address = -1;
                    return false;
                }
            }
            vn_raise_error([&](vnu_message& e) {
                e << "Invalid marker code found in code-stream!\n"
                  << "\tExpected SOT marker and got ";
                vn_print_marker_code(mr.get_code(), e);
                e << ".";
            });
        }

        const vn_sot_fields sot = vn_read_sot_body(mr.get_bytes());
        const int32_t isot = sot.tile;
        const int64_t psot = sot.length;
        const int32_t tpsot = sot.part;
        const int32_t tnsot = sot.parts;
        if (isot >= total_tiles)
            corrupt_sot("tile-number lies outside the range of available tiles derived from the "
                        "SIZ marker segment.");
        // Psot 0 is allowed and means the tile-part runs to the end of the code-stream; values 1
        // to 13 cannot even hold the SOT segment.
        if (psot > 0 && psot < 14)
            corrupt_sot("the tile-part length (Psot) is smaller than the SOT marker segment "
                        "itself.");
        // The address of the SOT marker itself, from which Psot is measured.
        const int64_t sot_address = in.get_position() - mr.get_length() - 4;
        const int32_t announced =
            announced_tile_parts(st, isot, tpsot, tnsot, psot ? sot_address + psot : 0);
        // Only the first SOT handled since the last move sets the address of the next tile-part,
        // so an SOT reached while creating another tile does not overwrite it.
        if (st.next_tpart_address == 0)
            st.next_tpart_address = psot ? sot_address + psot : -1;
        if (rec) {
            st.tlm->record(isot, tpsot, announced, sot_address, psot == 0);
            // The frontier advances only for SOTs at or beyond it, so revisiting recorded
            // tile-parts never moves it backward.
            if (st.tpart_frontier >= 0 && sot_address >= st.tpart_frontier)
                st.tpart_frontier = psot ? sot_address + psot : -1;
        }

        vn_tile_ref& slot = st.tile_refs[size_t(isot)];
        vn_tile_state* t = slot.tile;
        // An unloaded tile finds this tile-part again through its address
        // when it is next accessed; so does an existing tile that has
        // recorded tile-parts to read before this one.
        const bool later = rec && ((!t && slot.unloaded) ||
                                   (t && t != this && tpsot != t->tparts_read));
        // Tile-parts that are not wanted now are skipped. The PPM store must be advanced by one
        // tile-part as well, or its packed headers would be given to the wrong tile-part.
        if (slot.discarded || (t && t->finished) || later) {
            if (st.ppm)
                st.ppm->skip_tpart();
            st.sot_pending = false;
            continue;
        }
        if (!t) {
            // Creating the tile makes it read this same SOT, still pending, as its own first
            // tile-part; the loop then goes on looking for this tile.
            vn_create_tile(st, isot / st.num_tiles.x, isot % st.num_tiles.x);
            continue;
        }
        if (t != this) {
            if (tlm) {
                // With TLM lists the other tile will seek its own parts by address. If it had no
                // cursor yet, it starts from the parts it has already read.
                if (t->tlm_cursor < 0)
                    t->tlm_cursor = t->tparts_read;
                st.sot_pending = false;
                continue;
            }
            // A Psot of 0 belongs to another tile and runs to the end of the stream, so nothing
            // can follow it for this tile.
            if (psot == 0) {
                finish();
                return false;
            }
        }

        // The tile-part header of tile isot.
        if (tpsot != t->tparts_read)
            vn_raise_error([&](vnu_message& e) {
                e << "Missing or out-of-sequence tile-parts for tile number " << isot
                  << " in code-stream!";
            });
        // Announced counts of 0 say nothing. The first non-zero count is kept, and a different
        // non-zero count later is an error.
        if (announced != 0) {
            if (t->num_tparts == 0)
                t->num_tparts = announced;
            else if (t->num_tparts != announced)
                vn_raise_error([&](vnu_message& e) {
                    e << "The number of tile-parts for tile number " << isot
                      << " is identified by different non-zero values in different SOT markers "
                         "for the tile!";
                });
        }
        st.sot_pending = false;
        // Closed tiles may be unloaded here. The tile whose header is being read is kept, as well
        // as this one.
        vn_unload_closed_tiles(st, this, t);
        // Headers of tile-parts below params_parts were dispatched on an earlier load, so their
        // parameter segments are passed over. PPT and PLT segments are still collected.
        const bool params_known = tpsot < slot.params_parts;
        const vn_packet_sequencing seq = sequencing_of(*t);
        for (;;) {
            if (!mr.read()) {
                // Running out of data inside a tile-part header returns false without an error, as
                // for a truncated stream.
                if (in.is_exhausted())
                    return false;
                vn_raise_error("Found non-marker code while looking for SOD marker to terminate a "
                               "tile-part header.  Chances are that a marker segment length field "
                               "is incorrect!");
            }
            const uint16_t code = mr.get_code();
            if (code == VN_MARKER_SOD)
                break;
            if (code == kPPT) {
                if (st.profile == 0)
                    vn_profile_warning(st,
                                       "Profile violation detected (code-stream is technically "
                                       "illegal).  PPT marker segments may not appear within a "
                                       "Profile-0 code-stream.  You should set \"Sprofile\" to 1 "
                                       "or 2.",
                                       2);
                if (!t->ppt_store)
                    t->ppt_store = std::make_unique<vn_packed_header_store>(st.server);
                t->ppt_store->add_segment(code, mr.get_bytes(), mr.get_length());
            } else if (code == kPLT) {
                t->plt_store.add_segment(mr.get_bytes(), mr.get_length(), seq);
            } else if (!params_known) {
                st.siz->dispatch_marker_segment(code, mr.get_length(), mr.get_bytes(), isot,
                                                tpsot);
            }
        }
        // params_parts only grows, so reading an earlier tile-part again does not make later
        // headers count as unread.
        slot.params_parts = std::max(slot.params_parts, tpsot + 1);
        // Parameters are finalized after every tile-part header because each may add segments for
        // the tile.
        st.siz->finalize_all(isot, true);
        const int64_t body_start = in.get_position();
        const int64_t header_length = body_start - sot_address;
        // Psot counts from the SOT address, so it must reach at least SOD. For example, a 60-byte
        // header with Psot 50 is refused.
        if (psot != 0 && psot < header_length)
            corrupt_sot("the tile-part length (Psot) ends inside the tile-part header.");

        bool packed = false;
        if (t->ppt_store) {
            if (st.ppm)
                vn_raise_error("Use of both PPM and PPT marker segments is illegal!");
            if (!t->packed_headers)
                t->packed_headers = std::make_unique<vn_pph_input>(st.server);
            // PPT headers are moved into the tile's packed header input and the store is dropped,
            // so the next tile-part's PPT segments start anew.
            t->ppt_store->transfer_all(*t->packed_headers);
            t->ppt_store.reset();
            packed = true;
        } else if (st.ppm) {
            if (!t->packed_headers)
                t->packed_headers = std::make_unique<vn_pph_input>(st.server);
            st.ppm->transfer_tpart(*t->packed_headers);
            packed = true;
        }
        // For a Psot of 0 the PLT store is told the length is 0, with the flag saying it runs to
        // the end; tpart_body_length records this as -1.
        const int64_t body_length = psot ? psot - header_length : 0;
        t->plt_store.start_tpart(body_start, body_length, sequencing_of(*t), packed, psot == 0);
        t->tpart_body_start = body_start;
        t->tpart_body_length = psot ? body_length : -1;
        ++t->tparts_read;
        t->is_addressable = t->plt_store.get_num_precincts_stored() > 0;
        // Making t active means the next call, from any tile, reads t's remaining packets before
        // seeking further.
        st.active_tile = t;
        ++st.num_tparts_read;
        if (st.observer) {
            vn_tile_part_info info;
            info.tile = isot;
            info.tpart = tpsot;
            info.num_tparts = tnsot;
            info.sot_address = sot_address;
            info.body_start = body_start;
            info.body_length = t->tpart_body_length;
            st.observer(st.observer_context, info);
        }
        // Tile-parts of other tiles have been read and made active; the loop goes on until one
        // belongs to this tile.
        if (t == this)
            return true;
    }
}

void vn_tile_state::apply_restrictions() { vn_apply_tile_restrictions(*this); }

void vn_tile_state::open() {
    vn_codestream_state& st = *cs;
    if (is_open)
        vn_raise_error("You must close a tile before you can re-open it.");
    // Persistent tiles may be opened many times with different restrictions, so they are applied
    // at each open.
    if (st.persistent)
        apply_restrictions();
    is_open = true;
    ++st.num_open_tiles;
    if (on_unloadable)
        update_unloadable();
}

void vn_tile_state::close() {
    vn_codestream_state& st = *cs;
    if (is_open) {
        is_open = false;
        --st.num_open_tiles;
    }
    // A non-persistent or empty tile cannot be opened again. It is released now if no tile-parts
    // remain, otherwise when finish is called.
    if (!st.persistent || empty) {
        closed = true;
        if (finished)
            release();
        return;
    }
    update_unloadable();
}

void vn_tile_state::update_unloadable() {
    vn_codestream_state& st = *cs;
    // Only tiles the caller has closed: a tile met while another was read
    // is about to be wanted, and dropping it would only mean reading it
    // twice. The active tile may join: it is passed over while active.
    const bool eligible = st.persistent && (st.cached || st.tlm) && initialized && !is_open &&
                          !closed && !empty && ref;
    if (!eligible) {
        leave_unloadable();
    } else if (!on_unloadable) {
        // Tiles are appended at the tail, so the list runs from the longest-closed tile to the
        // most recent.
        unload_prev = st.unloadable_tail;
        unload_next = nullptr;
        if (st.unloadable_tail)
            st.unloadable_tail->unload_next = this;
        else
            st.unloadable_head = this;
        st.unloadable_tail = this;
        ++st.num_unloadable;
        on_unloadable = true;
    }
}

void vn_tile_state::leave_unloadable() {
    if (!on_unloadable)
        return;
    vn_codestream_state& st = *cs;
    (unload_prev ? unload_prev->unload_next : st.unloadable_head) = unload_next;
    (unload_next ? unload_next->unload_prev : st.unloadable_tail) = unload_prev;
    unload_next = unload_prev = nullptr;
    --st.num_unloadable;
    on_unloadable = false;
}

void vn_tile_state::unload() {
    vn_codestream_state& st = *cs;
    vn_tile_ref* r = ref;
    leave_unloadable();
    closed = true;
    ++st.num_tiles_unloaded;
    // release may delete this object, so the slot pointer was kept in r beforehand.
    release();
    if (r) {
        r->tile = nullptr;
        r->discarded = false;
        // An unloaded slot is not discarded: vn_create_tile may rebuild the tile, which then finds
        // its tile-parts again by recorded address.
        r->unloaded = true;
    }
}

void vn_unload_closed_tiles(vn_codestream_state& st, const vn_tile_state* keep,
                            const vn_tile_state* also_keep) {
    while (st.num_unloadable > 0) {
        // Unloading continues until both the count of unloadable tiles and the server's memory use
        // are within their limits.
        if (st.num_unloadable <= st.closed_tile_limit &&
            st.server->get_memory_in_use() <= st.closed_tile_memory_limit)
            return;
        // Tiles outside the current region go first.
        const vnu_rect region = st.region.narrow();
        vn_tile_state* victim = nullptr;
        vn_tile_state* fallback = nullptr;
        for (vn_tile_state* t = st.unloadable_head; t; t = t->unload_next) {
            if (t == keep || t == also_keep || t == st.active_tile || t->is_open)
                continue;
            if (!t->dims.intersects(region)) {
                victim = t;
                break;
            }
            // If every candidate intersects the region, the earliest-listed one that can be
            // unloaded is taken.
            if (!fallback)
                fallback = t;
        }
        if (!victim)
            victim = fallback;
        // Every listed tile is kept, active or open, so nothing more can be freed now.
        if (!victim)
            return;
        victim->unload();
    }
}

bool vn_tile_state::finish() {
    vn_codestream_state& st = *cs;
    if (!initialized)
        return false;
    // The active tile is finished even if already marked, so it stops being active. An inactive
    // tile already finished does nothing and returns false.
    if (st.active_tile == this)
        st.active_tile = nullptr;
    else if (finished)
        return false;
    finished = true;
    // Returns true only when the tile was also closed, in which case it is released and the caller
    // must not touch it again.
    if (closed) {
        release();
        return true;
    }
    return false;
}

void vn_tile_state::release() {
    vn_codestream_state& st = *cs;
    if (st.active_tile == this)
        st.active_tile = nullptr;
    // Only non-empty tiles whose structures can be shared are kept when recycling is enabled; all
    // others are deleted.
    if (empty || !is_structure_typical || !st.recycling) {
        delete this;
        return;
    }
    tlm_cursor = -1;
    vn_unload_tile_precincts(*this);
    packets.reset();
    ppt_store.reset();
    packed_headers.reset();
    plt_store.reset();
    for (int32_t c = 0; c < num_components; ++c) {
        vn_tile_component_state& tc = comps[size_t(c)];
        for (int32_t i = 0; i <= tc.num_levels; ++i) {
            vn_resolution_state& r = tc.resolutions[i];
            // Precinct references are zeroed so the reused structures hold no links to precincts
            // of the old tile.
            for (int64_t p = 0; p < r.num_precinct_refs; ++p)
                r.precinct_refs[p] = 0;
        }
    }
    if (ref) {
        ref->tile = nullptr;
        // The slot is marked discarded so the finished tile is not created again.
        ref->discarded = true;
        ref = nullptr;
    }
    charge.reset();
    tnum = -1;
    // Recycled records form a stack, so the most recently released is reused first.
    next_recycled = st.recycled;
    st.recycled = this;
}

vn_tile_state* vn_create_tile(vn_codestream_state& st, int32_t row, int32_t col) {
    const int32_t tnum = row * st.num_tiles.x + col;
    vn_tile_ref& ref = st.tile_refs[size_t(tnum)];
    if (ref.discarded)
        return nullptr;
    if (ref.tile)
        return ref.tile;
    const int64_t y0 = st.tile_origin.y + int64_t(row) * st.tile_size.y;
    const int64_t x0 = st.tile_origin.x + int64_t(col) * st.tile_size.x;
    // The grid cell is computed in wide integers and clipped to the canvas. For example, origin 0
    // and tile size 512 give row 1, column 2 the rectangle from (512, 1024) to (1024, 1536) before
    // clipping.
    const vnu_rect region =
        vn_wide_rect{y0, x0, y0 + st.tile_size.y, x0 + st.tile_size.x}.clip(st.canvas).narrow();
    // A non-persistent code-stream never needs tiles outside the region, so their slots are
    // discarded and their tile-parts skipped.
    if (!st.persistent && !region.intersects(st.region.narrow())) {
        ref.discarded = true;
        return nullptr;
    }
    // Each creation can read headers that create further tiles; the depth counter bounds that
    // nesting.
    if (st.creation_depth >= kMaxCreationDepth)
        vn_raise_error("Tile-parts of too many tiles are met while looking for the tile-parts of "
                       "one tile; the tile-part length data (TLM) must be corrupt.");
    struct depth_guard {
        int32_t& d;
        explicit depth_guard(int32_t& v) : d(v) { ++d; }
        ~depth_guard() { --d; }
    } guard(st.creation_depth);
    vn_tile_state* t = st.recycled;
    try {
        if (t) {
            st.recycled = t->next_recycled;
            t->next_recycled = nullptr;
            ++st.num_tiles_recycled;
            // The slot is set before the header is read, so the SOT of this tile is routed to this
            // record and not to a new one.
            ref.tile = t;
            t->reinitialize(&ref, row, col, region);
        } else {
            t = new vn_tile_state;
            ref.tile = t;
            t->construct(&st, &ref, row, col, region);
            t->initialize();
        }
    } catch (...) {
        // A tile that failed to build is never offered again.
        if (ref.tile == t) {
            // Setting empty to false makes the destructor leave the slot discarded.
            t->empty = false;
            delete t;
        }
        ref.tile = nullptr;
        ref.discarded = true;
        throw;
    }
    // The slot is returned rather than t, since reading the header may have released or replaced
    // the record.
    return ref.tile;
}

void vn_destroy_all_tiles(vn_codestream_state& st) {
    st.active_tile = nullptr;
    for (vn_tile_ref& r : st.tile_refs)
        if (r.tile) {
            vn_tile_state* t = r.tile;
            // Clearing ref before delete keeps the destructor from writing to a slot that is being
            // torn down.
            t->ref = nullptr;
            r.tile = nullptr;
            delete t;
        }
    // Recycled records have no slot, so they are deleted straight from the stack.
    while (vn_tile_state* t = st.recycled) {
        st.recycled = t->next_recycled;
        delete t;
    }
}
