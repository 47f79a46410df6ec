// vn_packet_sequencer.cpp - resumable loop nests of the five progression
// orders over a tile's precinct references.
#include "jpeg2000/codec/packets/vn_packet_sequencer.h"

#include <algorithm>

#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {

// Keeps every step and position far below 2^63 however large the shift.
constexpr int kMaxShift = 54;

// Rounds toward negative infinity; for example, floor_div(-7, 2) is -4. b must be non-zero, which
// the steps of at least 1 guarantee.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

bool is_power_of_2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// (index << shift) * sub on the canvas, saturated so that comparisons with
// real positions stay meaningful for absurd values.
int64_t canvas_position(int64_t origin, int64_t index, int32_t shift, int32_t sub) {
    shift = std::clamp(shift, 0, kMaxShift);
    // A 128-bit product keeps the shift and multiply from overflowing before saturation; the
    // result is clamped to ±2^62.
    const __int128 v = (static_cast<__int128>(index) << shift) * sub + origin;
    constexpr int64_t kLimit = int64_t(1) << 62;
    if (v > kLimit)
        return kLimit;
    if (v < -kLimit)
        return -kLimit;
    return int64_t(v);
}

}  // namespace

// Copies the layout and, for each component, finds the smallest precinct spacing on the canvas
// over all its resolutions. That spacing's grid is aligned to the tile origin at or before the
// tile's top-left corner. For example, with origin 0, y0 = 100 and step 64, start_y is 64.
void vn_packet_sequencer::initialize(const tile_layout& layout, const vn_progression* records,
                                     int32_t num_records) {
    m_tile = layout;
    m_records = records;
    m_num_records = records ? std::max(0, num_records) : 0;
    m_available = m_num_records;
    m_next_record = 0;
    m_started = false;
    m_cur = vn_progression();
    m_order = layout.order;
    m_layer = m_comp = m_res = m_row = m_col = 0;

    m_max_levels = 0;
    m_powers_of_2 = true;
    for (int32_t c = 0; c < m_tile.num_comps; ++c) {
        vn_seq_component& comp = m_tile.comps[c];
        m_max_levels = std::max(m_max_levels, comp.levels);
        if (!is_power_of_2(comp.sub_y) || !is_power_of_2(comp.sub_x))
            m_powers_of_2 = false;
        const int32_t sub_y = std::max(1, comp.sub_y), sub_x = std::max(1, comp.sub_x);
        int64_t step_y = int64_t(1) << 62, step_x = int64_t(1) << 62;
        for (int32_t r = 0; r <= comp.levels; ++r) {
            vn_seq_resolution& res = comp.res[r];
            res.seen_row = res.seen_col = -1;
            step_y = std::min(step_y, canvas_position(0, 1, res.log2_prec_h + res.halvings_y, sub_y));
            step_x = std::min(step_x, canvas_position(0, 1, res.log2_prec_w + res.halvings_x, sub_x));
        }
        // A step of at least 1 keeps floor_div defined and the position loops advancing.
        comp.step_y = std::max<int64_t>(1, step_y);
        comp.step_x = std::max<int64_t>(1, step_x);
        comp.start_y = m_tile.origin_y + floor_div(m_tile.y0 - m_tile.origin_y, comp.step_y) * comp.step_y;
        comp.start_x = m_tile.origin_x + floor_div(m_tile.x0 - m_tile.origin_x, comp.step_x) * comp.step_x;
    }
    // m_bottom and m_right are exclusive canvas bounds of the tile.
    m_bottom = m_tile.y0 + std::max<int64_t>(0, m_tile.height);
    m_right = m_tile.x0 + std::max<int64_t>(0, m_tile.width);
    start_next_progression();
}

// Only the first available records may start. start_next_progression returns false on reaching
// them, until a later call raises available.
void vn_packet_sequencer::set_records(const vn_progression* records, int32_t num_records,
                                      int32_t available) {
    m_records = records;
    m_num_records = records ? std::max(0, num_records) : 0;
    m_available = std::clamp(available, 0, m_num_records);
}

void vn_packet_sequencer::set_position_start(int64_t sy, int64_t sx, int64_t py, int64_t px) {
    m_start_y = sy;
    m_start_x = sx;
    m_step_y = std::max<int64_t>(1, py);
    m_step_x = std::max<int64_t>(1, px);
}

// Without records, a single default progression over everything runs, and only once. Each
// progression's ranges are clamped to the tile before the cursors are reset.
bool vn_packet_sequencer::start_next_progression() {
    if (m_num_records == 0) {
        if (m_started)
            return false;
        m_cur.first_res = 0;
        m_cur.first_comp = 0;
        m_cur.end_layer = m_tile.layers;
        m_cur.end_comp = m_tile.num_comps;
        m_cur.end_res = m_max_levels + 1;
        m_cur.order = m_tile.order;
    } else {
        if (m_next_record >= m_available)
            return false;
        m_cur = m_records[m_next_record++];
    }
    m_started = true;
    m_cur.end_layer = std::min(m_cur.end_layer, m_tile.layers);
    m_cur.end_comp = std::min(m_cur.end_comp, m_tile.num_comps);
    m_cur.end_res = std::min(m_cur.end_res, m_max_levels + 1);
    m_cur.first_res = std::max(0, m_cur.first_res);
    m_cur.first_comp = std::max(0, m_cur.first_comp);
    m_order = m_cur.order;
    m_layer = 0;
    m_comp = m_cur.first_comp;
    m_res = m_cur.first_res;
    m_row = m_col = 0;

    switch (m_order) {
    // Position-dominated orders walk the finest grid among all components: the smallest step, with
    // that component's start.
    case VN_ORDER_RPCL:
    case VN_ORDER_PCRL: {
        if (!m_powers_of_2)
            vn_raise_error("Attempting to use a spatially progressive packet sequence where position "
                           "order dominates component order. This is illegal when the component "
                           "sub-sampling factors are not exact powers of 2!");
        int64_t sy = 0, sx = 0, py = int64_t(1) << 62, px = int64_t(1) << 62;
        for (int32_t c = 0; c < m_tile.num_comps; ++c) {
            const vn_seq_component& comp = m_tile.comps[c];
            if (comp.step_y < py) {
                py = comp.step_y;
                sy = comp.start_y;
            }
            if (comp.step_x < px) {
                px = comp.step_x;
                sx = comp.start_x;
            }
        }
        set_position_start(sy, sx, py, px);
        break;
    }
    case VN_ORDER_CPRL:
        // An empty component range needs no grid; select_position_order then finds nothing.
        if (m_cur.first_comp >= m_cur.end_comp)
            return true;
        {
            const vn_seq_component& comp = m_tile.comps[m_cur.first_comp];
            set_position_start(comp.start_y, comp.start_x, comp.step_y, comp.step_x);
        }
        break;
    // Layer-dominated orders use no position cursor.
    default:
        return true;
    }
    m_pos_y = m_start_y;
    m_pos_x = m_start_x;
    // The per-resolution precinct cursors restart for each progression; due_at_position advances
    // them.
    for (int32_t c = 0; c < m_tile.num_comps; ++c) {
        vn_seq_component& comp = m_tile.comps[c];
        for (int32_t r = 0; r <= comp.levels; ++r)
            comp.res[r].next_row = comp.res[r].next_col = 0;
    }
    return true;
}

// Returns the reference word of the next due precinct, with its indices, or null when every
// progression is exhausted. All cursors live in members, so each call resumes where the previous
// one stopped.
uint64_t* vn_packet_sequencer::next_precinct(int32_t& comp, int32_t& res, int32_t& row,
                                             int32_t& col) {
    for (;;) {
        uint64_t* ref = (m_order == VN_ORDER_LRCP || m_order == VN_ORDER_RLCP)
                            ? select_layer_order(comp, res, row, col)
                            : select_position_order(comp, res, row, col);
        if (ref)
            return ref;
        if (!start_next_progression())
            return nullptr;
    }
}

uint64_t* vn_packet_sequencer::select_layer_order(int32_t& comp, int32_t& res, int32_t& row,
                                                  int32_t& col) {
    const vn_progression& p = m_cur;
    // One pass of the component and precinct loops for the current layer
    // and resolution; true when a due precinct was found.
    auto scan = [&]() -> uint64_t* {
        for (; m_comp < p.end_comp; ++m_comp, m_row = 0, m_col = 0) {
            const vn_seq_component& c = m_tile.comps[m_comp];
            if (c.levels < m_res)
                continue;
            const vn_seq_resolution& r = c.res[m_res];
            for (; m_row < r.prec_rows; ++m_row, m_col = 0)
                for (; m_col < r.prec_cols; ++m_col) {
                    uint64_t* ref = r.refs + int64_t(m_row) * r.prec_cols + m_col;
                    // A precinct is returned when its reference is zero or m_tile.progress of it
                    // equals the current layer. The cursor does not advance on return, so the next
                    // call re-examines this precinct and moves on only once it is no longer due.
                    if (*ref == 0 || m_tile.progress(*ref) == m_layer) {
                        comp = m_comp;
                        res = m_res;
                        row = m_row;
                        col = m_col;
                        return ref;
                    }
                }
        }
        return nullptr;
    };
    // The increment expressions reset the inner cursors, so a return from deep in the nest resumes
    // exactly there.
    if (m_order == VN_ORDER_LRCP) {
        for (; m_layer < p.end_layer; ++m_layer, m_res = p.first_res)
            for (; m_res < p.end_res; ++m_res, m_comp = p.first_comp)
                if (uint64_t* ref = scan())
                    return ref;
    } else {
        for (; m_res < p.end_res; ++m_res, m_layer = 0)
            for (; m_layer < p.end_layer; ++m_layer, m_comp = p.first_comp)
                if (uint64_t* ref = scan())
                    return ref;
    }
    return nullptr;
}

// Walks one resolution's precincts in raster order, skipping those whose progress has reached
// end_layer. It returns the next one only when its canvas position matches the current position,
// or lies before the grid start (partial precincts at the tile's top or left edge).
uint64_t* vn_packet_sequencer::due_at_position(int32_t c, int32_t r, int32_t& row, int32_t& col) {
    const vn_seq_component& comp = m_tile.comps[c];
    vn_seq_resolution& res = comp.res[r];
    if (res.prec_cols <= 0 || !res.refs)
        return nullptr;
    while (res.next_row < res.prec_rows) {
        uint64_t* ref = res.refs + int64_t(res.next_row) * res.prec_cols + res.next_col;
        if (*ref != 0 && m_tile.progress(*ref) >= m_cur.end_layer) {
            if (++res.next_col >= res.prec_cols) {
                res.next_col = 0;
                ++res.next_row;
            }
            continue;
        }
        // Canvas positions are cached per row and column, so repeated checks at later positions
        // cost no recomputation.
        if (res.seen_row != res.next_row) {
            res.seen_row = res.next_row;
            res.seen_y = canvas_position(m_tile.origin_y, int64_t(res.first_prec_row) + res.next_row,
                                         res.log2_prec_h + res.halvings_y, comp.sub_y);
        }
        if (res.seen_col != res.next_col) {
            res.seen_col = res.next_col;
            res.seen_x = canvas_position(m_tile.origin_x, int64_t(res.first_prec_col) + res.next_col,
                                         res.log2_prec_w + res.halvings_x, comp.sub_x);
        }
        const int64_t py = res.seen_y, px = res.seen_x;
        if ((py == m_pos_y || py < m_start_y) && (px == m_pos_x || px < m_start_x)) {
            row = res.next_row;
            col = res.next_col;
            return ref;
        }
        // The next precinct lies at a later position; this resolution waits until the position
        // cursor reaches it.
        return nullptr;
    }
    return nullptr;
}

uint64_t* vn_packet_sequencer::select_position_order(int32_t& comp, int32_t& res, int32_t& row,
                                                     int32_t& col) {
    const vn_progression& p = m_cur;
    // With no layers in range there is nothing to emit.
    if (p.end_layer <= 0)
        return nullptr;
    auto found = [&](uint64_t* ref) {
        comp = m_comp;
        res = m_res;
        return ref;
    };
    switch (m_order) {
    case VN_ORDER_RPCL:
        for (; m_res < p.end_res; ++m_res, m_pos_y = m_start_y)
            for (; m_pos_y < m_bottom; m_pos_y += m_step_y, m_pos_x = m_start_x)
                for (; m_pos_x < m_right; m_pos_x += m_step_x, m_comp = p.first_comp)
                    for (; m_comp < p.end_comp; ++m_comp)
                        if (m_tile.comps[m_comp].levels >= m_res)
                            if (uint64_t* ref = due_at_position(m_comp, m_res, row, col))
                                return found(ref);
        break;
    case VN_ORDER_PCRL:
        for (; m_pos_y < m_bottom; m_pos_y += m_step_y, m_pos_x = m_start_x)
            for (; m_pos_x < m_right; m_pos_x += m_step_x, m_comp = p.first_comp)
                for (; m_comp < p.end_comp; ++m_comp, m_res = p.first_res) {
                    // Components with fewer levels contribute fewer resolutions at each position.
                    const int32_t end = std::min(p.end_res, m_tile.comps[m_comp].levels + 1);
                    for (; m_res < end; ++m_res)
                        if (uint64_t* ref = due_at_position(m_comp, m_res, row, col))
                            return found(ref);
                }
        break;
    case VN_ORDER_CPRL:
        while (m_comp < p.end_comp) {
            const int32_t end = std::min(p.end_res, m_tile.comps[m_comp].levels + 1);
            for (; m_pos_y < m_bottom; m_pos_y += m_step_y, m_pos_x = m_start_x)
                for (; m_pos_x < m_right; m_pos_x += m_step_x, m_res = p.first_res)
                    for (; m_res < end; ++m_res)
                        if (uint64_t* ref = due_at_position(m_comp, m_res, row, col))
                            return found(ref);
            // CPRL switches to the next component's own grid, restarting position and resolution.
            if (++m_comp < p.end_comp) {
                const vn_seq_component& c = m_tile.comps[m_comp];
                set_position_start(c.start_y, c.start_x, c.step_y, c.step_x);
                m_pos_y = m_start_y;
                m_pos_x = m_start_x;
                m_res = p.first_res;
            }
        }
        break;
    default:
        break;
    }
    return nullptr;
}
