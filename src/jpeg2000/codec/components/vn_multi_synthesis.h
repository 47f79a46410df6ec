// vn_multi_synthesis.h - the engine that turns the decoded code-stream
// components of one tile into its output components, row by row: it pulls
// stripes of rows from one source per code-stream component, runs the
// inverse colour transform or the multi-component transform network, and
// hands each output row to the caller on demand. Rows are never copied
// between stages that leave them unchanged, and all line memory comes from
// one pool per tile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/components/vn_multi_blocks.h"
#include "jpeg2000/codec/components/vn_multi_line.h"
#include "jpeg2000/codec/components/vn_multi_tile.h"
#include "jpeg2000/codec/engine/vnu_sample_pool.h"

class vn_multi_synthesis_base {
public:
    virtual ~vn_multi_synthesis_base() = default;
    virtual void stop_queues() {}
    // Rows (y) and columns (x) of output component `out` on the tile.
    virtual vnu_point get_component_size(int32_t out) = 0;
    // The next row of output `out`, or null while a shared line still holds
    // a row other outputs have not taken (take theirs first, then ask again).
    virtual vn_multi_line* get_output_line(int32_t out) = 0;
    virtual bool line_has_high_precision(int32_t out) = 0;
    virtual bool line_is_reversible(int32_t out) = 0;
};

// One code-stream component the network reads: its row source and a stripe
// of buffers that the component's line shows in turn.
struct vn_multi_component {
    int32_t comp_idx = 0;
    vn_multi_line line;
    int32_t next_buffer = 0;
    int32_t buffered_rows = 0;
    int32_t stripe_height = 0;
    int32_t num_buffers = 0;
    std::unique_ptr<vnu_line_buffer[]> buffers;
    std::unique_ptr<vn_multi_row_source> source;
};

class vn_multi_synthesis : public vn_multi_synthesis_base {
public:
    // Builds the network of the tile and starts its sources; stripe_rows
    // below 1 counts as 1. Faults of the description are codec errors.
    static std::unique_ptr<vn_multi_synthesis> create(vn_multi_tile& tile, bool force_32bit,
                                                      bool skip_colour_transform, bool keep_irreversible_16bit,
                                                      int32_t stripe_rows,
                                                      int64_t pool_bytes = vnu_sample_pool::kDefaultMaxBytes);

    vnu_point get_component_size(int32_t out) override;
    vn_multi_line* get_output_line(int32_t out) override;
    bool line_has_high_precision(int32_t out) override;
    bool line_is_reversible(int32_t out) override;

    // Inspection for tests.
    int32_t num_components() const { return int32_t(m_components.size()); }
    const vn_multi_component& component(int32_t i) const { return *m_components[size_t(i)]; }
    const vn_multi_line* output_entry(int32_t out) const { return m_outputs->lines[size_t(out)]; }
    bool uses_colour_transform() const { return m_colour_transform; }
    const vnu_sample_pool& pool() const { return m_pool; }

private:
    explicit vn_multi_synthesis(int64_t pool_bytes) : m_pool(pool_bytes) {}
    void construct(vn_multi_tile& tile, bool force_32bit, bool skip_colour_transform, bool keep_16bit,
                   int32_t stripe_rows);
    bool propagate(bool force_32bit);
    void prepare_lines();
    vn_multi_line* produce_line(vn_multi_line* line, int32_t row);
    void next_stripe_row(vn_multi_component& c, int32_t row);

    // First, so that it goes last: every line below points into it.
    vnu_sample_pool m_pool;
    bool m_colour_transform = false;
    std::vector<std::unique_ptr<vn_multi_block>> m_blocks;
    std::vector<std::unique_ptr<vn_multi_component>> m_components;
    std::vector<std::unique_ptr<vn_multi_collection>> m_collections;
    vn_multi_collection* m_codestream = nullptr;
    vn_multi_collection* m_outputs = nullptr;
    std::vector<std::unique_ptr<vn_multi_line>> m_constant_lines;
    std::vector<int32_t> m_row_counters;
};
