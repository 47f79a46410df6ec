// vnu_tile_handles.h - one-pointer handles through which the decoding engine
// sees a tile and what hangs below it: tile-components, resolutions,
// decomposition nodes and subbands. Handles are copied freely; the records
// belong to the code-stream. Every region, index range and size they answer
// is on the grid of the record's own domain, vertical first.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/codestream/vnu_geometry.h"
#include "jpeg2000/codec/wavelet/vnu_kernels.h"

struct vn_tile_state;
struct vn_tile_component_state;
struct vn_resolution_state;
struct vn_node_state;
struct vn_subband_state;
class vnu_thread_entity;
class vnu_code_block;
class vnu_tile_component_handle;
class vnu_resolution_handle;
class vnu_node_handle;
class vnu_subband_handle;

class vnu_tile_handle {
public:
    vnu_tile_handle() = default;
    explicit vnu_tile_handle(vn_tile_state* s) : m_state(s) {}
    bool exists() const { return m_state != nullptr; }
    bool operator==(const vnu_tile_handle& o) const { return m_state == o.m_state; }

    // Ends the access; the handle becomes empty.
    void close(vnu_thread_entity* env = nullptr);
    vnu_point get_tile_index() const;
    int32_t get_tile_number() const;
    bool uses_colour_transform() const;
    // The tile-component behind an apparent index; empty when out of range
    // or not visible.
    vnu_tile_component_handle get_component(int32_t apparent_idx) const;

    // Multi-component transform queries (defined in
    // tiles/vnu_tile_handles_mct.cpp): stages from 0 (the one that takes
    // the code-stream components), blocks counted among those with needed
    // outputs. Each answers false for a stage or block that is absent or
    // whose parameters lack what is asked.
    bool describe_mct_block(int32_t stage, int32_t block, int32_t& stage_inputs,
                            int32_t& stage_outputs, int32_t& block_inputs,
                            int32_t& block_outputs, int32_t* input_positions = nullptr,
                            int32_t* output_positions = nullptr, float* float_offsets = nullptr,
                            int32_t* int_offsets = nullptr,
                            int32_t* stage_input_indices = nullptr) const;
    bool get_mct_matrix(int32_t stage, int32_t block, float* coefficients = nullptr) const;
    bool get_mct_rxform(int32_t stage, int32_t block, int32_t* coefficients = nullptr,
                        int32_t* active_outputs = nullptr) const;
    bool get_mct_dependency(int32_t stage, int32_t block, bool& is_reversible,
                            float* float_coeffs = nullptr, float* float_offsets = nullptr,
                            int32_t* int_coeffs = nullptr, int32_t* int_offsets = nullptr,
                            int32_t* active_outputs = nullptr) const;
    // The step records, or nullptr.
    const vn_kernel_step* get_mct_dwt(int32_t stage, int32_t block, bool& is_reversible,
                                      int32_t& num_levels, int32_t& canvas_min,
                                      int32_t& canvas_lim, int32_t& num_steps, bool& symmetric,
                                      bool& symmetric_extension, const float*& coefficients,
                                      int32_t* active_inputs = nullptr,
                                      int32_t* active_outputs = nullptr) const;

    vn_tile_state* state() const { return m_state; }

private:
    vn_tile_state* m_state = nullptr;
};

class vnu_tile_component_handle {
public:
    vnu_tile_component_handle() = default;
    explicit vnu_tile_component_handle(vn_tile_component_state* s) : m_state(s) {}
    bool exists() const { return m_state != nullptr; }

    bool get_reversible() const;
    // Component precision, plus the extra internal bits when asked.
    int32_t get_bit_depth(bool internal = false) const;
    int32_t get_num_resolutions() const;  // DWT levels + 1
    // Levels outside 0 .. highest available are a codec error; no level
    // asks for the highest available one.
    vnu_resolution_handle get_resolution(int32_t level) const;
    vnu_resolution_handle get_resolution() const;

    vn_tile_component_state* state() const { return m_state; }

private:
    vn_tile_component_state* m_state = nullptr;
};

class vnu_resolution_handle {
public:
    vnu_resolution_handle() = default;
    explicit vnu_resolution_handle(vn_resolution_state* s) : m_state(s) {}
    bool exists() const { return m_state != nullptr; }

    int32_t get_level() const;
    int32_t get_dwt_level() const;
    // Region of interest on the resolution's grid.
    void get_dims(vnu_rect& dims) const;
    bool get_reversible() const;
    vnu_node_handle get_node() const;
    // Level 0: band 0 only; above: bands 1 upwards.
    vnu_subband_handle get_subband(int32_t band) const;
    int32_t get_num_subbands() const;
    // Precincts of interest (first indices and counts).
    void get_valid_precincts(vnu_rect& indices) const;

    vn_resolution_state* state() const { return m_state; }

private:
    vn_resolution_state* m_state = nullptr;
};

class vnu_node_handle {
public:
    vnu_node_handle() = default;
    explicit vnu_node_handle(vn_node_state* s) : m_state(s) {}
    bool exists() const { return m_state != nullptr; }

    // Branch 0-3 (bit 0 horizontal high-pass, bit 1 vertical high-pass);
    // a level-0 resolution's node answers its LL subband.
    vnu_node_handle get_child(int32_t branch) const;
    vnu_subband_handle get_subband() const;
    vnu_resolution_handle get_resolution() const;
    int32_t get_transform_kernel() const;
    // Step records; fills the counts, gains, flags and synthesis supports.
    const vn_kernel_step* describe_kernel(bool vertical, int32_t& num_steps, float& low_gain,
                                          float& high_gain, bool& symmetric,
                                          bool& symmetric_extension, int32_t& low_min,
                                          int32_t& low_max, int32_t& high_min,
                                          int32_t& high_max) const;
    const float* get_lifting_coefficients(bool vertical) const;
    const float* get_stability_gains(bool vertical, int32_t& num_steps) const;
    // Full region and region of interest of the node.
    void get_dims(vnu_rect& dims) const;

    vn_node_state* state() const { return m_state; }

private:
    vn_node_state* m_state = nullptr;
};

class vnu_subband_handle {
public:
    vnu_subband_handle() = default;
    explicit vnu_subband_handle(vn_subband_state* s) : m_state(s) {}
    bool exists() const { return m_state != nullptr; }

    vnu_resolution_handle get_resolution() const;
    int32_t get_band_index() const;
    int32_t get_orientation() const;
    int32_t get_max_bitplanes() const;
    int32_t get_max_bitplanes_roi() const;
    bool get_reversible() const;
    float get_step_size() const;
    void get_dims(vnu_rect& dims) const;
    void get_block_range(vnu_rect& indices) const;
    void get_block_dims(vnu_point& nominal, vnu_point& first) const;
    // The block at `idx` (in the block range) with its passes of the layers
    // to decode, reading packets as needed; the object belongs to the
    // code-stream and stays valid until released. `tpart`, when given,
    // receives the tile-parts of the tile read so far, less 1.
    vnu_code_block* acquire_block(vnu_point idx, int32_t* tpart = nullptr,
                                  vnu_thread_entity* env = nullptr) const;
    void release_block(vnu_code_block* block, vnu_thread_entity* env = nullptr) const;

    vn_subband_state* state() const { return m_state; }

private:
    vn_subband_state* m_state = nullptr;
};

// The names the decoding engine also uses for the handles.
using vnu_tile = vnu_tile_handle;
using vnu_tile_comp = vnu_tile_component_handle;
using vnu_resolution = vnu_resolution_handle;
using vnu_node = vnu_node_handle;
using vnu_subband = vnu_subband_handle;
