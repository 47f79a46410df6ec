// vn_precinct.cpp - precinct records: creation over the subbands' block
// grids, unloading, and reading packets in the tile's sequence with the
// completion counting that finishes a tile; and the pool they come from
// (vn_precinct_size_class.h): size classes of records, their free lists
// and the inactive list of parked precincts.
#include "jpeg2000/codec/packets/vn_precinct.h"

#include <algorithm>
#include <climits>
#include <new>

#include "jpeg2000/codec/params/cod_params.h"
#include "jpeg2000/codec/codestream/vn_codestream_state.h"
#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/packets/vn_precinct_size_class.h"
#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/tiles/vn_tile_state.h"

namespace {

// Carries the precinct's cell from a node to the subbands below it within
// the same resolution (a lower resolution's node has precincts of its own).
void carry_cell(vn_resolution_state& r, vn_node_state* n, const vnu_rect& cell, vnu_rect* cells) {
    for (vn_node_state* c : n->children) {
        if (!c || c == &c->resolution->node)
            continue;
        const vnu_rect cc = vn_carry_region(cell, c->branch_y, c->branch_x);
        if (c->is_leaf) {
            const ptrdiff_t j = static_cast<vn_subband_state*>(c) - r.subbands.get();
            if (j >= 0 && j < r.num_subbands)
                cells[j] = cc;
        } else {
            carry_cell(r, c, cc, cells);
        }
    }
}

}  // namespace

// Builds the record for precinct (row, col) of a resolution and stores its pointer in the
// resolution's reference slot. The slot's old value is read first: if its low bit is 1, it holds a
// shifted address, and the new record is addressable.
vn_precinct_state* vn_precinct_state::create(vn_resolution_state& r, int32_t row, int32_t col) {
    vn_tile_component_state& tc = *r.comp;
    vn_tile_state& t = *tc.tile;
    vn_codestream_state& st = *r.cs;
    vn_precinct_ref& ref = r.precinct_ref(row, col);
    // Capping nb at VN_MAX_LEVEL_SUBBANDS keeps every loop below inside the fixed-size table.
    const int32_t nb = std::min<int32_t>(r.num_subbands, VN_MAX_LEVEL_SUBBANDS);

    // Block ranges of the precinct in every subband.
    const int64_t y0 = int64_t(r.coding_origin.y) + (int64_t(r.precinct_indices.pos.y) + row) * r.precinct_size.y;
    const int64_t x0 = int64_t(r.coding_origin.x) + (int64_t(r.precinct_indices.pos.x) + col) * r.precinct_size.x;
    const vnu_rect cell = vn_wide_rect{y0, x0, y0 + r.precinct_size.y, x0 + r.precinct_size.x}
                              .clip(vn_wide_rect::of(r.node.dims))
                              .narrow();
    // Only the resolution's own subbands are set up (clearing the whole
    // table every time was a measurable share of precinct creation).
    union grid_table {
        // The empty constructor leaves the array unconstructed, so only the first nb entries are
        // placement-constructed.
        grid_table() {}
        vnu_rect at[VN_MAX_LEVEL_SUBBANDS];
    } table;
    vnu_rect* grids = table.at;
    for (int32_t j = 0; j < nb; ++j)
        new (&grids[j]) vnu_rect();
    // Resolution 0 has one subband covering the node itself, so it takes the cell directly. Higher
    // resolutions pass the cell down the node tree to their subbands.
    if (r.res_level == 0) {
        if (nb > 0)
            grids[0] = cell;
    } else {
        carry_cell(r, &r.node, cell, grids);
    }
    int64_t nodes = 0;
    for (int32_t j = 0; j < nb; ++j) {
        const vn_subband_state& b = r.subbands[j];
        const vnu_rect c = grids[j];
        // Each cell becomes the range of block indices it covers. An empty cell is forced to a 0x0
        // range, so it adds no tag-tree nodes.
        grids[j] = vn_partition_indices(c, b.block_origin, b.block_size);
        if (c.size.y <= 0 || c.size.x <= 0)
            grids[j].size = vnu_point(0, 0);
        // nodes totals the tag-tree nodes over all bands, which is the number of vn_block_state
        // slots the record's storage must hold.
        nodes += vn_tag_tree_nodes(grids[j].size.y, grids[j].size.x);
    }
    // Precincts of a resolution share its size class; one that needs more
    // (only a malformed partition can) gets a class of its own.
    vn_precinct_state* p =
        st.precinct_pool->allocate(*st.server, std::max<int64_t>(r.size_class, nodes), nb);
    p->res = &r;
    p->tile = &t;
    p->ref = &ref;
    p->row = row;
    p->col = col;
    // Seeking stops reading at layers_to_decode, and read_packet's limit suspension compares
    // against it.
    p->layers_to_decode = t.max_relevant_layers;

    // wanted_res depends only on visibility and level. A block is opened only if the tile is also
    // open or the stream is not persistent.
    const bool wanted_res = tc.is_visible && r.res_level <= tc.apparent_levels;
    const bool wanted = (t.is_open || !st.persistent) && wanted_res;
    // at is the offset into p->nodes where the next band's tag tree starts, because the bands'
    // trees sit back to back.
    int64_t at = 0;
    for (int32_t j = 0; j < nb; ++j) {
        vn_precinct_band& pb = p->bands[j];
        const vn_subband_state& b = r.subbands[j];
        pb.band = &r.subbands[j];
        pb.first_block = grids[j].pos;
        pb.rows = grids[j].size.y;
        pb.cols = grids[j].size.x;
        pb.blocks = vn_build_tag_tree(pb.rows, pb.cols, p->nodes + at);
        at += vn_tag_tree_nodes(pb.rows, pb.cols);
        p->packet_bands[j] = {pb.blocks, pb.rows, pb.cols};
        const uint8_t modes = uint8_t(tc.modes);
        const vnu_rect& ri = b.region_indices;
        for (int32_t i = 0; i < pb.rows; ++i) {
            const int64_t by = int64_t(pb.first_block.y) + i;
            const bool row_in = by >= ri.pos.y && by < int64_t(ri.pos.y) + ri.size.y;
            vn_block_state* blk = pb.blocks + int64_t(i) * pb.cols;
            for (int32_t k = 0; k < pb.cols; ++k) {
                blk[k].modes = modes;
                const int64_t bx = int64_t(pb.first_block.x) + k;
                // A block counts as open when it is wanted and its index lies inside the subband's
                // range of blocks of interest. In a non-persistent stream, every other block is
                // marked discarded.
                if (wanted && row_in && bx >= ri.pos.x && bx < int64_t(ri.pos.x) + ri.size.x)
                    ++p->open_blocks;
                else if (!st.persistent)
                    blk[k].discarded = true;
            }
        }
    }
    // counts decides whether this precinct's packets help finish the tile. It requires a wanted
    // resolution and an absolute precinct index inside the resolution's region. For persistent
    // streams it keeps its default value.
    if (!st.persistent) {
        const vnu_rect& ri = r.region_indices;
        const int32_t ar = r.precinct_indices.pos.y + row, ac = r.precinct_indices.pos.x + col;
        p->counts = wanted_res && ar >= ri.pos.y && ar < ri.pos.y + ri.size.y && ac >= ri.pos.x &&
                    ac < ri.pos.x + ri.size.x;
    }
    // Such a precinct is complete, and its packets_in_sequence is set to num_layers, so the
    // sequence passes over it.
    if (ref & 1) {
        p->addressable = true;
        p->address = int64_t(ref) >> 1;  // negative for cached precincts
        p->complete = true;
        p->packets_in_sequence = t.num_layers;
    } else if (st.cached) {
        // A caching source serves the precinct's packets by its identifier.
        p->addressable = true;
        // The identifier is offset by one and negated, so it is always negative and never 0.
        // load_by_seeking treats address 0 as having no address.
        p->address = -(vn_precinct_identifier(r, row, col) + 1);
        p->complete = true;
        p->packets_in_sequence = t.num_layers;
    }
    // A precinct with no open blocks starts out released.
    if (p->open_blocks == 0)
        p->released = true;
    // packets_parsed of -1 makes read_packet return false straight away for an empty tile.
    if (t.empty)
        p->packets_parsed = -1;
    // The slot now holds the record pointer, whose low bit is 0 because pool memory comes from
    // operator new.
    ref = reinterpret_cast<vn_precinct_ref>(p);
    return p;
}

// A block is of interest when its cell meets the subband's region of
// interest, which is exactly when its index lies in the subband's range of
// blocks of interest.
bool vn_precinct_state::block_of_interest(const vn_precinct_band& pb, int32_t i, int32_t j) const {
    // 64-bit sums keep pos + size from overflowing the int32 range.
    const vnu_rect& ri = pb.band->region_indices;
    const int64_t by = int64_t(pb.first_block.y) + i, bx = int64_t(pb.first_block.x) + j;
    return by >= ri.pos.y && by < int64_t(ri.pos.y) + ri.size.y && bx >= ri.pos.x &&
           bx < int64_t(ri.pos.x) + ri.size.x;
}

// Prepares a reused record: it clears released, resets layers_to_decode, and adds the blocks of
// interest to open_blocks. The count is added to, not reset, and release_if_idle leaves it at 0.
void vn_precinct_state::recount_blocks() {
    released = false;
    layers_to_decode = tile->max_relevant_layers;
    vn_tile_component_state& tc = *res->comp;
    if (!tc.is_visible || res->res_level > tc.apparent_levels || res->num_subbands == 0)
        return;
    for (int32_t b = 0; b < num_bands; ++b) {
        const vn_precinct_band& pb = bands[b];
        for (int32_t i = 0; i < pb.rows; ++i)
            for (int32_t j = 0; j < pb.cols; ++j)
                if (block_of_interest(pb, i, j))
                    ++open_blocks;
    }
}

// Does nothing when the slot holds no record. Otherwise it frees every block's buffers, writes the
// marked address or VN_PRECINCT_CONSUMED back into the slot, refunds the bytes charged, and
// returns the record to the pool's free list.
void vn_precinct_state::unload(vn_precinct_ref& ref) {
    vn_precinct_state* p = of(ref);
    if (!p)
        return;
    vn_codestream_state& st = *p->res->cs;
    vn_buffer_server& server = *st.server;
    for (int32_t b = 0; b < p->num_bands; ++b) {
        vn_precinct_band& pb = p->bands[b];
        for (int64_t i = 0; i < int64_t(pb.rows) * pb.cols; ++i)
            pb.blocks[i].release_buffers(server);
    }
    // p's fields are read here, before recycle places the record on the free list.
    ref = p->addressable ? (uint64_t(p->address) << 1) | 1 : VN_PRECINCT_CONSUMED;
    server.augment_structure_bytes(-p->charged);
    st.precinct_pool->recycle(p);
}

void vn_precinct_state::release_if_idle() {
    if (open_blocks > 0)
        return;
    // This clamps a negative count to 0.
    open_blocks = 0;
    released = true;
    vn_codestream_state& st = *res->cs;
    if (!addressable) {
        // A precinct without an address cannot be read again. It is unloaded only when complete
        // and not persistent; otherwise the record stays loaded.
        if (complete && !st.persistent)
            unload(*ref);
        return;
    }
    if (parked)
        return;
    // Its packets can be read again from their address: keep the record
    // for a quick return unless memory is wanted, or drop it when what it
    // holds could not be told from a fresh load.
    if (!st.cached && (packets_parsed == 0 || packets_parsed == packets_in_sequence))
        st.precinct_pool->park(this);
    else
        unload(*ref);
}

// Taking the record off the inactive list first stops the allocator's eviction loop from unloading
// it while it is in use again.
void vn_precinct_state::reuse() {
    if (parked)
        res->cs->precinct_pool->unpark(this);
    recount_blocks();
}

// Reads the precinct's next packet at the stream's current position. On a tile-part end,
// exhaustion, or an empty tile, it returns false and leaves packets_parsed unchanged.
bool vn_precinct_state::read_packet(vn_sop_state& sop) {
    if (packets_parsed < 0)
        return false;
    vn_tile_state& t = *tile;
    vn_codestream_state& st = *res->cs;
    // After one corrupt packet, every later call goes straight to resynchronize.
    if (resynchronizing)
        return resynchronize(sop);
    const vn_packet_io io = vn_packet_io_of(t);
    vn_packet_facts facts;
    // Simulated parsing charges only the packets that will be decoded to
    // the byte limit; the others are read as if they cost nothing.
    struct limit_suspension {
        // The destructor lifts the suspension on every return path, including an error thrown from
        // vn_read_packet.
        vn_compressed_input* in;
        explicit limit_suspension(vn_compressed_input* i) : in(i) {
            if (in)
                in->suspend_limit(true);
        }
        ~limit_suspension() {
            if (in)
                in->suspend_limit(false);
        }
    } suspension(st.simulate_parsing && (!counts || packets_parsed >= layers_to_decode)
                     ? st.input.get()
                     : nullptr);
    // Suspension applies when simulating and the packet either does not count or lies past
    // layers_to_decode. With layers_to_decode at 2, the third packet (packets_parsed 2) is read
    // uncharged.
    const vn_packet_status s = vn_read_packet(io, sop, packet_bands, num_bands, packets_parsed,
                                              t.sequence_idx, false, &facts);
    switch (s) {
    case vn_packet_status::read:
        break;
    // The tile stops being the active one. Because the count is unchanged, the same packet is
    // asked for again when the tile resumes.
    case vn_packet_status::tile_part_end:
        if (st.active_tile == &t)
            st.active_tile = nullptr;
        return false;
    case vn_packet_status::exhausted:
        t.finish();
        return false;
    case vn_packet_status::corrupt:
        return resynchronize(sop);
    }
    if (st.packets->observer)
        report_packet(facts, io.packed != nullptr, false);
    // packets_parsed also serves as the layer index of the next packet.
    ++packets_parsed;
    return true;
}

// Callers invoke this before packets_parsed is incremented, so info.layer is the packet's own
// layer. The precinct number is row * width + col; for example, row 2, col 1 with 4 across gives
// 9.
void vn_precinct_state::report_packet(const vn_packet_facts& facts, bool packed, bool by_seeking) const {
    const vn_tile_state& t = *tile;
    const vn_codestream_state& st = *res->cs;
    vn_packet_info info;
    info.tile = t.tnum;
    info.tile_part = t.tparts_read - 1;
    info.layer = packets_parsed;
    info.resolution = res->res_level;
    info.component = res->comp->cnum;
    info.precinct = int64_t(row) * res->precinct_indices.size.x + col;
    info.sop_number = facts.sop_number;
    info.packed_header = packed;
    info.header_start = facts.header_start;
    info.packed_header_start = facts.packed_header_start;
    info.header_bytes = facts.header_bytes;
    info.body_bytes = facts.body_bytes;
    info.eph = t.use_eph;
    info.by_seeking = by_seeking;
    st.packets->observer(st.packets->observer_context, info);
}

bool vn_precinct_state::resynchronize(vn_sop_state& sop) {
    vn_tile_state& t = *tile;
    vn_codestream_state& st = *res->cs;
    resynchronizing = true;
    bool sot = false;
    // The number of layers times the tile's precincts gives the search's bound on sequence
    // indices.
    const int64_t total = int64_t(t.num_layers) * t.total_precincts;
    if (!vn_resynchronize(vn_packet_io_of(t), sop, t.sequence_idx, total, sot)) {
        // On failure, sot tells a tile-part boundary, which deactivates the tile, apart from the
        // end of data, which finishes it.
        if (sot) {
            if (st.active_tile == &t)
                st.active_tile = nullptr;
        } else {
            t.finish();
        }
        return false;
    }
    if (st.packets->observer) {
        vn_packet_info info;
        info.tile = t.tnum;
        info.tile_part = t.tparts_read - 1;
        info.layer = packets_parsed;
        info.resolution = res->res_level;
        info.component = res->comp->cnum;
        info.precinct = int64_t(row) * res->precinct_indices.size.x + col;
        info.resynchronized = true;
        st.packets->observer(st.packets->observer_context, info);
    }
    // On success, the lost packet still counts as parsed, so the layer order keeps going.
    ++packets_parsed;
    return true;
}

// Reads one packet in the tile's sequence, advances the counters that mark completion, and may
// finish the tile.
bool vn_precinct_state::read_packet_in_sequence(vn_sop_state& sop) {
    vn_tile_state& t = *tile;
    if (!read_packet(sop))
        return false;
    ++packets_in_sequence;
    // The tile's sequence index stops at INT32_MAX instead of wrapping.
    if (t.sequence_idx < INT32_MAX)
        ++t.sequence_idx;
    // The test uses the count after the increment. With layers_counted 3, only the first three
    // packets of a counting precinct raise packets_counted.
    const bool count = counts && packets_in_sequence <= t.layers_counted;
    if (packets_in_sequence >= t.num_layers && !complete) {
        complete = true;
        if (open_blocks == 0)
            release_if_idle();  // may drop this record
    }
    if (count && ++t.packets_counted >= t.packets_needed)
        t.finish();
    return true;
}

// Acts only on an addressable precinct with a nonzero address that has parsed nothing yet.
void vn_precinct_state::load_by_seeking() {
    if (!addressable || address == 0 || packets_parsed != 0)
        return;
    vn_tile_state& t = *tile;
    vn_codestream_state& st = *res->cs;
    if (address < 0) {
        // Cached: the source selects the precinct's own scope, which holds
        // its packets in layer order and nothing else.
        st.input->seek(address, t.tnum, res->comp->cnum);
        read_packets_by_seeking();
        return;
    }
    // A tile read in sequence must not lose its place.
    if (st.active_tile && !st.active_tile->plt_store.is_active())
        st.active_tile->read_remaining_packets();
    vn_compressed_input& in = *st.input;
    // The position and exhausted flag are saved and restored, so reading in sequence resumes
    // exactly where it was.
    const int64_t back = in.get_position();
    const bool was_exhausted = in.is_exhausted();
    in.seek(address);
    read_packets_by_seeking();
    in.seek(back);
    if (was_exhausted)
        in.set_exhausted();
}

// Reads up to layers_to_decode packets with sequence index 0. A corrupt packet raises an error;
// any other status that is not a read ends the loop quietly.
void vn_precinct_state::read_packets_by_seeking() {
    vn_tile_state& t = *tile;
    vn_codestream_state& st = *res->cs;
    const vn_packet_io io = vn_packet_io_of(t);
    vn_sop_state sop;
    while (packets_parsed < layers_to_decode) {
        vn_packet_facts facts;
        const vn_packet_status s = vn_read_packet(io, sop, packet_bands, num_bands,
                                                  packets_parsed, 0, true, &facts);
        if (s == vn_packet_status::corrupt)
            vn_raise_error("Encountered a corrupted packet while using packet length information to "
                           "access the compressed data source in a random access fashion.");
        if (s != vn_packet_status::read)
            break;
        if (st.packets->observer)
            report_packet(facts, io.packed != nullptr, true);
        ++packets_parsed;
    }
}

vn_packet_io vn_packet_io_of(vn_tile_state& t) {
    vn_codestream_state& st = *t.cs;
    vn_packet_io io;
    io.input = st.input.get();
    io.packed = t.packed_headers.get();
    io.server = st.server;
    io.in_place = st.input->is_in_place();
    io.use_sop = t.use_sop;
    io.use_eph = t.use_eph;
    io.resilient = st.resilient;
    io.expect_sop = st.expect_sop;
    return io;
}

// Counts the precincts of all lower resolutions, then adds this precinct's raster index, then
// interleaves components and tiles. For example, 4 lower precincts and row 0, col 1 give sequence
// 5. With 3 components, cnum 1, 4 tiles, and tnum 2, the result is (5*3+1)*4+2 = 66.
int64_t vn_precinct_identifier(const vn_resolution_state& r, int32_t row, int32_t col) {
    const vn_tile_component_state& tc = *r.comp;
    const vn_tile_state& t = *tc.tile;
    const vn_codestream_state& st = *r.cs;
    int64_t sequence = 0;
    for (int32_t i = 0; i < r.res_level; ++i) {
        const vnu_rect& pi = tc.resolutions[i].precinct_indices;
        sequence += int64_t(pi.size.y) * pi.size.x;
    }
    sequence += int64_t(row) * r.precinct_indices.size.x + col;
    const int64_t tiles = int64_t(st.num_tiles.y) * st.num_tiles.x;
    return (sequence * st.num_components + tc.cnum) * tiles + t.tnum;
}

// Returns false when this address completes the tile, which is then finished.
bool vn_record_precinct_address(vn_resolution_state& r, int32_t row, int32_t col, int64_t address) {
    vn_tile_component_state& tc = *r.comp;
    vn_tile_state& t = *tc.tile;
    vn_codestream_state& st = *r.cs;
    vn_precinct_ref& ref = r.precinct_ref(row, col);
    bool counts;
    // A loaded record gains the address and becomes complete, releasing it if no blocks are open.
    if (vn_precinct_state* p = vn_precinct_state::of(ref)) {
        counts = p->counts;
        p->addressable = true;
        p->address = address;
        p->packets_in_sequence = t.num_layers;
        if (!p->complete) {
            p->complete = true;
            if (p->open_blocks == 0)
                p->release_if_idle();
        }
    } else {
        // A slot with no record is overwritten with the marked address. A persistent stream always
        // counts it.
        ref = (uint64_t(address) << 1) | 1;
        const vnu_rect& ri = r.region_indices;
        const int32_t ar = r.precinct_indices.pos.y + row, ac = r.precinct_indices.pos.x + col;
        counts = st.persistent || (tc.is_visible && r.res_level <= tc.apparent_levels && ar >= ri.pos.y &&
                                   ar < ri.pos.y + ri.size.y && ac >= ri.pos.x && ac < ri.pos.x + ri.size.x);
    }
    if (counts) {
        // All of the precinct's counted layers are credited at once. For example, counted 10,
        // layers_counted 3, and needed 12 gives 13, which finishes the tile.
        t.packets_counted += t.layers_counted;
        if (t.packets_counted >= t.packets_needed) {
            t.finish();
            return false;
        }
    }
    return true;
}

// Tiles or components without allocated arrays are skipped. Each slot goes through unload, which
// ignores slots that hold no record.
void vn_unload_tile_precincts(vn_tile_state& t) {
    if (!t.comps)
        return;
    for (int32_t c = 0; c < t.num_components; ++c) {
        vn_tile_component_state& tc = t.comps[size_t(c)];
        if (!tc.resolutions)
            continue;
        for (int32_t i = 0; i <= tc.num_levels; ++i) {
            vn_resolution_state& r = tc.resolutions[i];
            for (int64_t p = 0; p < r.num_precinct_refs; ++p)
                vn_precinct_state::unload(r.precinct_refs[p]);
        }
    }
}

// ---------------------------------------------------------------------------
// The precinct pool.

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

// Rounds up to a multiple of kAlign; with kAlign 16, 40 becomes 48.
constexpr size_t round_up(size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

[[noreturn]] void heap_exhausted() {
    vn_raise_error("Heap exhausted.  Unable to allocate sufficient memory for code-block state "
                   "information.");
}

}  // namespace

// Only free-list records are deleted here.
vn_precinct_pool::~vn_precinct_pool() {
    // Records still loaded belong to tiles, which are gone by now; only
    // free lists hold memory here.
    for (auto& c : m_classes)
        while (vn_precinct_state* p = c->free_list) {
            c->free_list = p->next_inactive;
            ::operator delete(static_cast<void*>(p));
        }
}

// Returns the size class for a node count and band count, creating it if needed. The last class
// used is checked first, then the list from newest to oldest.
vn_precinct_size_class& vn_precinct_pool::class_for(int32_t units, int32_t num_subbands) {
    if (m_last && m_last->units == units && m_last->num_subbands == num_subbands)
        return *m_last;
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it)
        if ((*it)->units == units && (*it)->num_subbands == num_subbands)
            return *(m_last = it->get());
    auto c = std::make_unique<vn_precinct_size_class>();
    c->units = units;
    c->num_subbands = num_subbands;
    const size_t nb = size_t(num_subbands);
    // The record layout is the state, then the bands, then the packet bands, then units block
    // states, each part starting on a kAlign boundary.
    c->bands_offset = round_up(sizeof(vn_precinct_state));
    c->packet_bands_offset = c->bands_offset + round_up(nb * sizeof(vn_precinct_band));
    c->nodes_offset = c->packet_bands_offset + round_up(nb * sizeof(vn_packet_band));
    c->record_bytes = c->nodes_offset + size_t(units) * sizeof(vn_block_state);
    m_classes.push_back(std::move(c));
    return *(m_last = m_classes.back().get());
}

vn_precinct_state* vn_precinct_pool::allocate(vn_buffer_server& server, int64_t units,
                                              int32_t num_subbands) {
    // The ceiling check below bounds what follows from file values; this
    // only keeps the size arithmetic in range.
    if (units < 0 || num_subbands < 0 || units > (int64_t(1) << 31) - 1)
        vn_raise_error("The code-stream's structures need more memory than its limit allows; "
                       "the code-stream is probably corrupt.");
    // Parked records are unloaded from the oldest end while memory use exceeds m_limit. unload
    // unparks each one through recycle, so m_oldest moves on every pass.
    while (m_oldest && server.get_memory_in_use() > m_limit)
        vn_precinct_state::unload(*m_oldest->ref);
    vn_precinct_size_class& c = class_for(int32_t(units), num_subbands);
    // Bytes are charged before any memory is taken and refunded if operator new fails.
    server.augment_structure_bytes(int64_t(c.record_bytes));
    void* mem;
    if (vn_precinct_state* p = c.free_list) {
        c.free_list = p->next_inactive;
        --c.num_free;
        mem = p;
    } else {
        mem = ::operator new(c.record_bytes, std::nothrow);
        if (!mem) {
            server.augment_structure_bytes(-int64_t(c.record_bytes));
            heap_exhausted();
        }
        ++c.num_made;
    }
    // Placement construction resets every field of a reused record, including parked and the list
    // links.
    auto* p = new (mem) vn_precinct_state();
    unsigned char* base = static_cast<unsigned char*>(mem);
    p->size_class = &c;
    p->num_bands = num_subbands;
    p->bands = new (base + c.bands_offset) vn_precinct_band[size_t(num_subbands)];
    p->packet_bands = new (base + c.packet_bands_offset) vn_packet_band[size_t(num_subbands)];
    p->nodes = reinterpret_cast<vn_block_state*>(base + c.nodes_offset);
    p->charged = int64_t(c.record_bytes);
    return p;
}

// Pushes the record onto its class's free list, which is singly linked through next_inactive.
void vn_precinct_pool::recycle(vn_precinct_state* p) {
    if (p->parked)
        unpark(p);
    vn_precinct_size_class& c = *p->size_class;
    p->next_inactive = c.free_list;
    c.free_list = p;
    ++c.num_free;
}

// New records go in at the m_newest end, so m_oldest is the one parked longest and is evicted
// first.
void vn_precinct_pool::park(vn_precinct_state* p) {
    if (p->parked)
        return;
    p->parked = true;
    p->prev_inactive = nullptr;
    p->next_inactive = m_newest;
    if (m_newest)
        m_newest->prev_inactive = p;
    else
        m_oldest = p;
    m_newest = p;
    ++m_num_parked;
}

// Unlinks the record from the doubly linked inactive list and updates whichever end it occupied.
void vn_precinct_pool::unpark(vn_precinct_state* p) {
    if (!p->parked)
        return;
    p->parked = false;
    if (p->prev_inactive)
        p->prev_inactive->next_inactive = p->next_inactive;
    else
        m_newest = p->next_inactive;
    if (p->next_inactive)
        p->next_inactive->prev_inactive = p->prev_inactive;
    else
        m_oldest = p->prev_inactive;
    p->prev_inactive = p->next_inactive = nullptr;
    --m_num_parked;
}

// Sums records created across all size classes, whether in use or free.
int64_t vn_precinct_pool::get_records_made() const {
    int64_t n = 0;
    for (const auto& c : m_classes)
        n += c->num_made;
    return n;
}

int64_t vn_precinct_pool::get_records_free() const {
    int64_t n = 0;
    for (const auto& c : m_classes)
        n += c->num_free;
    return n;
}
