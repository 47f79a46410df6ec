// vn_decoder.h - the subband decoder: delivers the lines of one subband of a
// tile-component, top to bottom, to whoever pulls them (a synthesis node, or
// the component engine when there are no wavelet levels). It decodes one row
// of code-blocks at a time: each block is opened, decoded, its region-of-
// interest shift undone, dequantised into the caller's sample form and
// closed; the buffered lines then go out one per pull.
//
// The subband is seen through vn_subband_source, which the code-stream's
// subband handles implement and tests can fake.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/wavelet/vn_dequantize.h"
#include "jpeg2000/codec/blocks/vnu_block_decoder.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"
#include "jpeg2000/codec/codestream/vnu_geometry.h"
#include "jpeg2000/codec/wavelet/vnu_pull_ifc.h"

class vn_subband_source {
public:
    virtual ~vn_subband_source() = default;
    virtual int32_t max_bitplanes() const = 0;      // K
    virtual int32_t max_bitplanes_roi() const = 0;  // K', with the ROI shift
    virtual bool reversible() const = 0;
    virtual float step_size() const = 0;
    // The subband's region of interest and the range of block indices that
    // cover it.
    virtual vnu_rect region() const = 0;
    virtual vnu_rect block_range() const = 0;
    // Nominal block size and the size of the first (top-left) block.
    virtual void block_dims(vnu_point& nominal, vnu_point& first) const = 0;
    // The block's passes and, in its region, the part that is wanted.
    virtual vnu_code_block* acquire_block(vnu_point index) = 0;
    virtual void release_block(vnu_code_block* block) = 0;
};

class vn_decoder final : public vnu_pull_ifc_base {
public:
    // `decoder` replaces the code-block decoder (tests); null uses the
    // codec's own. With a `pool` the buffered lines are reserved there now
    // and taken when pulling begins, so they count against the tile's
    // sample ceiling; without one (tests) they come from the heap.
    vn_decoder(std::unique_ptr<vn_subband_source> source, bool use_16bit, float normalisation,
               int32_t pull_offset, vnu_block_decoder_base* decoder = nullptr,
               vnu_sample_pool* pool = nullptr);
    ~vn_decoder() override;

    void begin_pulling(vnu_thread_entity* env) override;
    void fetch_line(vnu_line_buffer& line, vnu_thread_entity* env) override;
    void fetch_row(void* row, vnu_thread_entity* env) override;
    int32_t row_width() const override { return m_width; }
    bool uses_16bit() const override { return m_use16; }
    bool holds_integers() const override { return m_params.reversible; }

    // Decodes the next row of code-blocks into the buffered lines.
    void do_work(vnu_thread_entity* env, int32_t job);

private:
    void transfer(vnu_code_block& block, int32_t column, int32_t rows);

    std::unique_ptr<vn_subband_source> m_source;
    vnu_block_decoder_handle m_own_decoder;
    vnu_block_decoder_base* m_decoder;
    vn_dequant_params m_params;
    int32_t m_k_roi = 0;
    bool m_use16 = false;
    bool m_started = false;
    int32_t m_offset = 0;
    int32_t m_width = 0;
    int64_t m_lines_left = 0;
    vnu_rect m_blocks;
    vnu_point m_nominal, m_first;
    int32_t m_buffered = 0;
    int32_t m_next = 0;    // next buffered line to hand out
    int32_t m_window = 0;  // lines in the current window
    int32_t m_rows_done = 0;
    int64_t m_stride = 0;  // samples per buffered line
    vnu_sample_pool* m_pool = nullptr;
    int64_t m_store_bytes = 0;
    std::vector<int16_t> m_store16;
    std::vector<int32_t> m_store32;
    std::vector<int16_t*> m_lines16;
    std::vector<int32_t*> m_lines32;
};
