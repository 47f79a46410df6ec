// jpx_composition.h - the composition box ("comp") of a JPX file: its
// options ("copt") and instruction sets ("inst"), turned into frames of
// compositing instructions, each bound to a compositing-layer index.
// Repeated instruction sets are kept compactly where they form whole frames,
// and the number of instructions a source may expand to is bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "jpeg2000/jp2/jp2_input_box.h"

class jpx_source_state;

struct jpx_rect {
    uint32_t y = 0, x = 0, height = 0, width = 0;
};

// A source may hold a million of these and of frames: keep both small.
struct jpx_instruction {
    jpx_rect crop;
    jpx_rect placement;
    uint32_t reuse = 0;
    int32_t layer_idx = -1;
    int32_t layer_incr = 0;
    int32_t set_idx = 0;
    int32_t pos_in_set = 0;
    bool visible = true;
};

struct jpx_frame {
    int64_t duration = 0;      // life x tick
    int64_t window_at_start = 0;
    int32_t repeat = 0;        // further showings; -1 for ever
    int32_t layer_incr = 0;
    bool persist = false;
    // The frame's instructions: [first, first + count) of the composition's
    // list, which never exceeds kMaxInstructions.
    int32_t first = 0;
    int32_t count = 0;
};

class jpx_composition {
public:
    // Instructions one source may hold; repetitions beyond are dropped.
    static constexpr int64_t kMaxInstructions = int64_t(1) << 20;

    // A top-level "comp" box; read at once (every box here is complete).
    void take_box(jp2_input_box& box);
    bool is_finished() const { return m_finished; }
    int32_t get_num_instruction_sets() const { return m_num_sets; }
    int32_t get_loop_count() const { return m_loop; }
    uint32_t get_height() const { return m_height; }
    uint32_t get_width() const { return m_width; }
    const std::vector<jpx_frame>& get_frames() const { return m_frames; }
    const jpx_instruction& get_instruction(const jpx_frame& f, int64_t i) const {
        return m_instructions.at(size_t(f.first + i));
    }
    int64_t get_num_instructions() const { return int64_t(m_instructions.size()); }

private:
    void parse();
    void read_inst(jp2_input_box& sub);
    bool add_instruction(jp2_input_box& sub, uint16_t typ, uint32_t tick);
    void resolve_layers();
    void remove_invisible();

    bool m_finished = false;
    jp2_input_box m_comp;
    int32_t m_num_sets = 0;
    int32_t m_loop = 0;
    uint32_t m_height = 0, m_width = 0;
    std::vector<jpx_frame> m_frames;
    std::vector<jpx_instruction> m_instructions;  // frame after frame
    int64_t m_window = 0;
    bool m_capped = false;
};
