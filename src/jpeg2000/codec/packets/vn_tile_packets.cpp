// vn_tile_packets.cpp - binding a tile's structures to its sequencer and
// reading packets in sequence (the code-blocks are handed to the decoder in
// tiles/vnu_tile_handles.cpp).
#include "jpeg2000/codec/packets/vn_tile_packets.h"

#include <algorithm>
#include <bit>

#include "jpeg2000/codec/params/siz_params.h"
#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/packets/vn_precinct.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"
#include "jpeg2000/codec/params/vnu_params.h"

namespace {

// Tells the sequencer how far a precinct has got. An unloaded reference counts as 0 packets. An
// odd reference (address known or consumed, 3) or a complete record counts as passed over. Any
// other reference counts its packets read in sequence.
int32_t progress_of(uint64_t ref) {
    if (ref == 0)
        return 0;
    if (ref & 1)
        return VN_PRECINCT_PASSED_OVER;
    const vn_precinct_state* p = reinterpret_cast<const vn_precinct_state*>(ref);
    return p->complete ? VN_PRECINCT_PASSED_OVER : p->packets_in_sequence;
}

// Counts trailing zero bits, which gives log2 for a power of two: 64 gives 6. Zero or a negative
// value gives 0.
int32_t log2_of(int32_t v) { return v > 0 ? std::countr_zero(uint32_t(v)) : 0; }

}  // namespace

// All components' resolutions are flattened into one res vector, with num_levels + 1 entries per
// component. For example, 3 components with 5 levels give 18 entries. Each component's res pointer
// then points at its first entry.
void vn_tile_packets::initialize(vn_tile_state& t) {
    const int32_t nc = t.num_components;
    comps.assign(size_t(nc), vn_seq_component());
    size_t total = 0;
    for (int32_t c = 0; c < nc; ++c)
        total += size_t(t.comps[size_t(c)].num_levels + 1);
    res.assign(total, vn_seq_resolution());
    size_t at = 0;
    for (int32_t c = 0; c < nc; ++c) {
        vn_tile_component_state& tc = t.comps[size_t(c)];
        vn_seq_component& sc = comps[size_t(c)];
        sc.levels = tc.num_levels;
        sc.sub_y = tc.sub_sampling.y;
        sc.sub_x = tc.sub_sampling.x;
        // The pointer into res stays valid because res was sized in full before the loop and is
        // not resized afterwards.
        sc.res = res.data() + at;
        for (int32_t i = 0; i <= tc.num_levels; ++i) {
            vn_resolution_state& r = tc.resolutions[i];
            vn_seq_resolution& sr = res[at++];
            sr.prec_rows = r.precinct_indices.size.y;
            sr.prec_cols = r.precinct_indices.size.x;
            sr.first_prec_row = r.precinct_indices.pos.y;
            sr.first_prec_col = r.precinct_indices.pos.x;
            sr.log2_prec_h = log2_of(r.precinct_size.y);
            sr.log2_prec_w = log2_of(r.precinct_size.x);
            sr.halvings_y = r.vert_depth;
            sr.halvings_x = r.hor_depth;
            sr.refs = r.precinct_refs.get();
        }
    }
    vn_packet_sequencer::tile_layout lay;
    lay.comps = comps.data();
    lay.num_comps = nc;
    lay.layers = t.num_layers;
    // The order stays 0 when the tile has no COD object or no Corder value.
    int32_t order = 0;
    if (vnu_params* cod = t.cod_object())
        cod->get("Corder", 0, 0, order);
    lay.order = order;
    lay.y0 = t.dims.pos.y;
    lay.x0 = t.dims.pos.x;
    lay.height = t.dims.size.y;
    lay.width = t.dims.size.x;
    lay.origin_y = t.coding_origin.y;
    lay.origin_x = t.coding_origin.x;
    lay.progress = progress_of;
    // The POC state is cleared so that refresh_records rebuilds the records from nothing.
    records.clear();
    records_available = 0;
    has_poc = false;
    sop = vn_sop_state();
    refresh_records(t);
    // The warning depends only on the first record, and only when the code-stream's profile is 0.
    if (has_poc && !records.empty() && (records[0].first_res != 0 || records[0].first_comp != 0) &&
        t.cs->profile == 0)
        vn_profile_warning(*t.cs,
                           "Profile violation detected (code-stream is technically illegal).  In a "
                           "Profile-0 code-stream, the first progression specification found in "
                           "the first POC marker segment of the main or any tile header may not "
                           "describe a progression which starts from resolution or component "
                           "indices other than 0.",
                           2);
    // Records are handed over only when POC segments gave at least one. Otherwise the sequencer
    // receives nullptr and a count of 0.
    seq.initialize(lay, has_poc ? records.data() : nullptr, int32_t(records.size()));
    seq.set_records(has_poc ? records.data() : nullptr, int32_t(records.size()), records_available);
}

namespace {

// Appends the "Porder" records of an object's instances; answers the count
// usable now (instances below `usable_instances`).
void collect_records(vnu_params* obj, int32_t usable_instances, std::vector<vn_progression>& out,
                     int32_t& available) {
    // Instances are walked in chain order. Every record found is appended, but available advances
    // only for usable instances. The walk stops after the first instance that is not usable, so
    // that instance's records end up past the available count.
    for (vnu_params* inst = obj; inst; inst = inst->get_next_instance()) {
        const bool usable = inst->get_instance_idx() < usable_instances;
        // An instance's records are read until any of the 6 fields is missing, with at most 65536
        // records per instance.
        for (int32_t r = 0; r < 65536; ++r) {
            int32_t f[6];
            bool ok = true;
            for (int k = 0; k < 6 && ok; ++k)
                ok = inst->get("Porder", r, k, f[k], false, false);
            if (!ok)
                break;
            out.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
            if (usable)
                available = int32_t(out.size());
        }
        if (!usable)
            break;
    }
}

}  // namespace

// Progressions of the main header come first and a tile's own POC segments
// add to them, as the peer decoders read them: streams whose tile header
// repeats the ranges with another order decode as their writers meant.
bool vn_tile_packets::refresh_records(vn_tile_state& t) {
    // With no POC cluster, the function returns false and leaves records untouched.
    vnu_params* head = t.cs->siz->find_cluster("POC");
    if (!head)
        return false;
    vnu_params* main = head->find_object(-1, -1, 0);
    vnu_params* own = head->find_object(t.tnum, -1, 0);
    const size_t before = records.size();
    const int32_t before_available = records_available;
    records.clear();
    records_available = 0;
    // Main-header records all count as available because the instance limit is 1 << 30.
    if (main)
        collect_records(main, 1 << 30, records, records_available);
    // The tile's own instances are usable below max(1, tparts_read). With 0 tile-parts read only
    // instance 0 is usable; with 3 read, instances 0 to 2 are.
    if (own && int32_t(records.size()) == records_available)
        collect_records(own, std::max(1, t.tparts_read), records, records_available);
    has_poc = !records.empty();
    // The return value reports a change in either the count or the available number, so the caller
    // re-feeds the sequencer only when something changed.
    return records.size() != before || records_available != before_available;
}

// Returns false once the tile is finished or has counted all the packets it needs.
bool vn_tile_packets::read_next_packet(vn_tile_state& t) {
    if (t.finished || t.packets_counted >= t.packets_needed)
        return false;
    int32_t c, r, row, col;
    uint64_t* ref = seq.next_precinct(c, r, row, col);
    // When the sequencer runs dry and POC records exist, they are re-read because newly read
    // tile-parts may have added usable records. The sequencer is then asked exactly once more.
    if (!ref && has_poc && refresh_records(t)) {
        seq.set_records(records.data(), int32_t(records.size()), records_available);
        ref = seq.next_precinct(c, r, row, col);
    }
    if (!ref)
        return false;
    vn_resolution_state& res_state = t.comps[size_t(c)].resolutions[r];
    vn_precinct_state* p = vn_precinct_state::of(*ref);
    // With packet lengths active, a precinct that has no packet read yet takes the next address. A
    // negative address stops reading. A positive address is recorded and nothing is read now. An
    // address of 0 falls through to reading in sequence.
    if (t.plt_store.is_active() && (!p || p->packets_in_sequence == 0)) {
        // Packet lengths give the precinct's address: its packets are read
        // when one of its blocks is wanted, by seeking.
        const int64_t address = t.plt_store.next_precinct_address();
        if (address < 0)
            return false;
        if (address > 0)
            return vn_record_precinct_address(res_state, row, col, address);
    }
    // The record is created on the precinct's first packet read in sequence.
    if (!p)
        p = vn_precinct_state::create(res_state, row, col);
    return p->read_packet_in_sequence(sop);
}

void vn_tile_packets_deleter::operator()(vn_tile_packets* p) const { delete p; }

// The state is created lazily, so initialize sees the tile's structures as they are at first use.
vn_tile_packets& vn_packets_of(vn_tile_state& t) {
    if (!t.packets) {
        t.packets.reset(new vn_tile_packets());
        t.packets->initialize(t);
    }
    return *t.packets;
}

// Only the code-stream's active tile reads. The loop also ends if reading a packet makes another
// tile active.
void vn_tile_state::read_remaining_packets() {
    vn_codestream_state& st = *cs;
    if (st.active_tile != this)
        return;
    vn_tile_packets& tp = vn_packets_of(*this);
    while (st.active_tile == this && tp.read_next_packet(*this)) {
    }
    // The tile gives up being active only if it still is. It finishes only when its tile-part
    // count is known and all of them were read.
    if (st.active_tile == this) {
        st.active_tile = nullptr;
        if (num_tparts > 0 && tparts_read >= num_tparts)
            finish();
    }
}
