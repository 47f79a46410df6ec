// vn_packet_sequencer.h - the order in which a tile's packets arrive.
//
// The sequencer walks a tile's precincts in the loop nest of the tile's
// progression order (LRCP, RLCP, RPCL, PCRL, CPRL) or of its series of
// POC progressions, and answers the first precinct whose next packet is
// due. It never moves past that precinct itself: reading the packet raises
// the precinct's count, and the next call walks on. So packets obtained by
// other means (seeking, packet lengths) are simply passed over.
//
// It works over a plain description of the tile's geometry that the tile
// fills in (vn_seq_component / vn_seq_resolution) and one function that
// tells how many packets a precinct reference has obtained in sequence.
// All canvas arithmetic of the position orders is 64-bit: precinct sizes
// shifted by up to 47 bits and sub-sampled by up to 255 stay exact, and a
// walk always ends.
#pragma once

#include <cstdint>
#include <limits>

enum : int32_t {
    VN_ORDER_LRCP = 0,
    VN_ORDER_RLCP = 1,
    VN_ORDER_RPCL = 2,
    VN_ORDER_PCRL = 3,
    VN_ORDER_CPRL = 4,
};

// One resolution of one tile-component, as the sequencer sees it.
struct vn_seq_resolution {
    int32_t prec_rows = 0, prec_cols = 0;        // precincts down and across
    int32_t first_prec_row = 0, first_prec_col = 0;
    int32_t log2_prec_h = 0, log2_prec_w = 0;    // precinct size, this resolution's samples
    int32_t halvings_y = 0, halvings_x = 0;      // down to the full-resolution component
    uint64_t* refs = nullptr;                    // prec_rows x prec_cols references
    // Position orders: next precinct to visit, raster order.
    int32_t next_row = 0, next_col = 0;
    // Canvas position of the row and column last looked at (the walk asks
    // about the same precinct at many positions before it is due).
    int32_t seen_row = -1, seen_col = -1;
    int64_t seen_y = 0, seen_x = 0;
};

struct vn_seq_component {
    int32_t levels = 0;      // DWT levels; levels + 1 resolutions
    int32_t sub_y = 1, sub_x = 1;
    vn_seq_resolution* res = nullptr;
    // Precinct grid of the component on the canvas (set by initialize).
    int64_t start_y = 0, start_x = 0;
    int64_t step_y = 1, step_x = 1;
};

// One progression: ranges of resolutions and components (ends exclusive),
// the layers up to end_layer, and the order of its loops.
struct vn_progression {
    int32_t first_res = 0, first_comp = 0;
    int32_t end_layer = 0, end_res = 0, end_comp = 0;
    int32_t order = 0;
};

// Packets a precinct reference has obtained in sequence;
// VN_PRECINCT_PASSED_OVER when the sequence must skip it altogether.
using vn_precinct_progress_fn = int32_t (*)(uint64_t ref);
inline constexpr int32_t VN_PRECINCT_PASSED_OVER = std::numeric_limits<int32_t>::max();

class vn_packet_sequencer {
public:
    struct tile_layout {
        vn_seq_component* comps = nullptr;
        int32_t num_comps = 0;
        int32_t layers = 0;
        int32_t order = 0;  // used when there are no progressions
        int64_t y0 = 0, x0 = 0, height = 0, width = 0;  // tile on the canvas
        int64_t origin_y = 0, origin_x = 0;              // precinct partition origin
        vn_precinct_progress_fn progress = nullptr;
    };

    // Sets up the tile-level values and starts the first progression.
    // `records` (may be null) are the tile's progressions in force order;
    // only the first `available` of them may be used so far.
    void initialize(const tile_layout& layout, const vn_progression* records = nullptr,
                    int32_t num_records = 0);
    // More progression records became usable (a later tile-part was read).
    void set_records(const vn_progression* records, int32_t num_records, int32_t available);
    void set_available_records(int32_t available) { m_available = available; }

    // The reference whose next packet is due, or nullptr when none can be
    // sequenced now. Throws (through the codec's error) for a position
    // order over sub-sampling that is not a power of 2.
    uint64_t* next_precinct(int32_t& comp, int32_t& res, int32_t& row, int32_t& col);

    int32_t get_order() const { return m_order; }
    int32_t get_max_levels() const { return m_max_levels; }
    const vn_progression& current() const { return m_cur; }

private:
    bool start_next_progression();
    uint64_t* select_layer_order(int32_t& comp, int32_t& res, int32_t& row, int32_t& col);
    uint64_t* select_position_order(int32_t& comp, int32_t& res, int32_t& row, int32_t& col);
    // The next-to-visit precinct of (comp, res) when due at the current
    // position, passing over finished ones.
    uint64_t* due_at_position(int32_t comp, int32_t res, int32_t& row, int32_t& col);
    void set_position_start(int64_t sy, int64_t sx, int64_t py, int64_t px);

    tile_layout m_tile;
    int64_t m_bottom = 0, m_right = 0;
    int32_t m_max_levels = 0;
    bool m_powers_of_2 = true;

    const vn_progression* m_records = nullptr;
    int32_t m_num_records = 0;
    int32_t m_available = 0;
    int32_t m_next_record = 0;
    bool m_started = false;
    bool m_exhausted = false;

    vn_progression m_cur;
    int32_t m_order = 0;
    int32_t m_layer = 0, m_comp = 0, m_res = 0, m_row = 0, m_col = 0;
    int64_t m_start_y = 0, m_start_x = 0, m_step_y = 1, m_step_x = 1;
    int64_t m_pos_y = 0, m_pos_x = 0;
};
