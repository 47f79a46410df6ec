// vnu_stripe_decompressor.h - the decode driver: delivers a code-stream's
// output components, under its current restrictions, into the caller's 8-bit
// or 16-bit buffers one horizontal stripe per call, top to bottom. It opens
// one row of tiles at a time, pulls each tile's rows from its
// multi-component synthesis engine and converts them to the caller's
// precision with rounding and clipping; tiles on the blanked list are
// written as a fixed fill. Memory grows with the width, never the height.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg2000/codec/engine/vn_stripe_tile_opener.h"
#include "jpeg2000/codec/codestream/vnu_codestream.h"

class vnu_thread_entity;

class vnu_stripe_decompressor {
public:
    vnu_stripe_decompressor();
    ~vnu_stripe_decompressor();
    vnu_stripe_decompressor(const vnu_stripe_decompressor&) = delete;
    vnu_stripe_decompressor& operator=(const vnu_stripe_decompressor&) = delete;

    // Starts over the code-stream's own tiles, or through `opener` (kept,
    // not owned) when one is given.
    void begin(vnu_codestream codestream, bool force_32bit = false, bool keep_16bit = false,
               vnu_thread_entity* env = nullptr, void* queue = nullptr, int32_t buffering_rows = 0,
               vn_stripe_tile_opener* opener = nullptr);

    // Per component (output components by apparent index): buffers, stripe
    // heights, sample gaps (null: 1), row gaps (null: sample gap x width),
    // precisions (null: 8; clipped to 1 .. 8). True while rows remain.
    // Heights keep the components in step: no component's stripe may run
    // into the next row of tiles while another's stops short of its end.
    bool decode_stripes(uint8_t* const* buffers, const int32_t* heights, const int32_t* sample_gaps = nullptr,
                        const int32_t* row_gaps = nullptr, const int32_t* precisions = nullptr);
    // The same in 16 bits: precisions default to 16 (clipped to 1 .. 16);
    // signed flags (null: all signed) centre the samples on zero.
    bool decode_stripes(int16_t* const* buffers, const int32_t* heights, const int32_t* sample_gaps = nullptr,
                        const int32_t* row_gaps = nullptr, const int32_t* precisions = nullptr,
                        const bool* is_signed = nullptr);

    // True when the whole image was delivered; closes what is open. The
    // object may then begin again.
    bool end();

private:
    struct stripe_comp;
    struct tile_comp;
    struct tile_rec;

    bool run(bool sixteen, void* const* buffers, const int32_t* heights, const int32_t* sample_gaps,
             const int32_t* row_gaps, const int32_t* precisions, const bool* is_signed);
    bool common_loop();
    void open_tile(tile_rec& t, int32_t column);
    void start_pass(tile_rec& t);
    bool process_tile(tile_rec& t);
    void close_tile(tile_rec& t);
    void advance_row();
    int32_t first_tile_rows(int32_t comp);
    bool is_blanked(int32_t tile_number) const;

    bool m_started = false;
    vnu_codestream m_cs;
    std::unique_ptr<vn_stripe_tile_opener> m_own_opener;
    vn_stripe_tile_opener* m_opener = nullptr;
    bool m_force_32bit = false, m_keep_16bit = false;
    int32_t m_num_comps = 0;
    int32_t m_tile_row = 0, m_first_col = 0, m_rows_to_come = 0, m_tiles_per_row = 0;
    bool m_finished = true;
    std::vector<std::unique_ptr<tile_rec>> m_open, m_free;
    std::vector<stripe_comp> m_comps;
    std::vector<uint32_t> m_blanked;  // sorted copy of the code-stream's list
};
