// vn_decoder.cpp - subband decoder: block rows decoded on demand into a
// window of buffered lines. The window's first row of blocks may be shorter
// than the nominal block height; later windows hold the nominal height or
// what is left.
#include "jpeg2000/codec/wavelet/vn_decoder.h"

#include <algorithm>
#include <cstring>

#include "jpeg2000/codec/codestream/vn_raise.h"
#include "jpeg2000/codec/engine/vnu_sample_pool.h"

// Reads the subband's bit-planes, reversibility, region, block range and block sizes once; the
// step size is scaled by normalisation here.
vn_decoder::vn_decoder(std::unique_ptr<vn_subband_source> source, bool use_16bit, float normalisation,
                       int32_t pull_offset, vnu_block_decoder_base* decoder, vnu_sample_pool* pool)
    : m_source(std::move(source)), m_decoder(decoder ? decoder : m_own_decoder.get()), m_use16(use_16bit),
      m_offset(pull_offset) {
    m_params.bitplanes = m_source->max_bitplanes();
    m_k_roi = m_source->max_bitplanes_roi();
    m_params.reversible = m_source->reversible();
    m_params.scaled_step = m_source->step_size() * normalisation;
    const vnu_rect r = m_source->region();
    m_width = std::max(r.size.x, 0);
    m_lines_left = std::max(r.size.y, 0);
    m_blocks = m_source->block_range();
    m_source->block_dims(m_nominal, m_first);
    // An empty subband buffers nothing and reserves no memory.
    if (m_width == 0 || m_lines_left == 0)
        return;
    if (m_nominal.y <= 0 || m_first.y <= 0 || m_nominal.x <= 0 || m_first.x <= 0)
        vn_raise_error("A subband's code-blocks have no size.");
    // The window holds at most one nominal block row; e.g. nominal height 64 with 40 lines left
    // buffers 40.
    m_buffered = int32_t(std::min<int64_t>(m_nominal.y, m_lines_left));
    // Room for the widest group past the width.
    m_stride = (int64_t(m_width) + 16 + 7) / 8 * 8;
    // E.g. width 100 gives stride (100+23)/8*8 = 120, and 64 lines of 32-bit samples then need
    // 30720 bytes.
    const int64_t bytes = m_stride * m_buffered * (m_use16 ? 2 : 4);
    if (bytes > vnu_sample_pool::kDefaultMaxBytes)
        vn_raise_error("A subband's lines would need more memory than a tile may use.");
    if (pool) {
        // Pool reservations start on 16-byte boundaries, and the stride is
        // a multiple of 8 samples, so every line is 16-byte aligned.
        m_store_bytes = bytes;
        // Memory is reserved here and taken in begin_pulling, so the reservation always comes
        // before the take.
        pool->reserve_raw(bytes);
        m_pool = pool;
    }
}

vn_decoder::~vn_decoder() = default;

void vn_decoder::begin_pulling(vnu_thread_entity*) {
    // Later calls do nothing; fetch_row calls this itself when the caller has not.
    if (m_started)
        return;
    m_started = true;
    if (m_width == 0 || m_lines_left == 0)
        return;
    if (m_pool) {
        uint8_t* mem = m_pool->take_raw(m_store_bytes);
        // Blocks without passes are written as zeros, but parts of a line
        // outside every block's wanted region must not hold stale samples.
        std::memset(mem, 0, size_t(m_store_bytes));
        for (int32_t i = 0; i < m_buffered; ++i) {
            if (m_use16)
                m_lines16.push_back(reinterpret_cast<int16_t*>(mem) + int64_t(i) * m_stride);
            else
                m_lines32.push_back(reinterpret_cast<int32_t*>(mem) + int64_t(i) * m_stride);
        }
        return;
    }
    // 16 spare samples let base step forward to a 16-byte boundary without leaving the vector.
    const size_t total = size_t(m_stride) * size_t(m_buffered) + 16;
    if (m_use16) {
        m_store16.assign(total, 0);
        int16_t* base = m_store16.data();
        while (reinterpret_cast<uintptr_t>(base) % 16) ++base;
        for (int32_t i = 0; i < m_buffered; ++i) m_lines16.push_back(base + int64_t(i) * m_stride);
    } else {
        m_store32.assign(total, 0);
        int32_t* base = m_store32.data();
        while (reinterpret_cast<uintptr_t>(base) % 16) ++base;
        for (int32_t i = 0; i < m_buffered; ++i) m_lines32.push_back(base + int64_t(i) * m_stride);
    }
}

void vn_decoder::fetch_line(vnu_line_buffer& line, vnu_thread_entity* env) {
    // A line that ends at or before this subband's offset receives nothing; otherwise m_width
    // samples are written from m_offset.
    if (m_offset >= line.width())
        return;
    if (line.is_16bit() != m_use16 || int64_t(m_offset) + m_width > line.width())
        vn_raise_error("A subband line was asked for in a line of another form or width.");
    void* base = m_use16 ? static_cast<void*>(line.samples16() ? line.samples16() + m_offset : nullptr)
                         : static_cast<void*>(line.samples32() ? line.samples32() + m_offset : nullptr);
    if (!base)
        vn_raise_error("A subband line was asked for in a line that was not created.");
    fetch_row(base, env);
}

void vn_decoder::fetch_row(void* row, vnu_thread_entity* env) {
    if (m_width == 0)
        return;
    if (m_lines_left <= 0)
        vn_raise_error("More lines were pulled from a subband than it has.");
    if (!m_started)
        begin_pulling(env);
    // A new window opens once the buffered rows are used: first the first block height, then the
    // nominal, each capped by the lines left; e.g. 150 lines with heights 20 and 64 give windows
    // of 20, 64, 64 and 2.
    if (m_next >= m_window) {
        m_window = m_rows_done == 0 ? int32_t(std::min<int64_t>(m_first.y, m_lines_left))
                                    : int32_t(std::min<int64_t>(m_nominal.y, m_lines_left));
        // m_rows_done picks the block row, so each window decodes exactly one row of code-blocks.
        do_work(env, m_rows_done);
        m_next = 0;
    }
    if (m_use16)
        std::memcpy(row, m_lines16[size_t(m_next)], size_t(m_width) * 2);
    else
        std::memcpy(row, m_lines32[size_t(m_next)], size_t(m_width) * 4);
    ++m_next;
    --m_lines_left;
}

void vn_decoder::do_work(vnu_thread_entity*, int32_t job) {
    if (job >= m_blocks.size.y)
        vn_raise_error("A subband has fewer rows of code-blocks than its lines need.");
    int32_t column = 0;
    for (int32_t c = 0; c < m_blocks.size.x; ++c) {
        vnu_code_block* block =
            m_source->acquire_block(vnu_point(m_blocks.pos.y + job, m_blocks.pos.x + c));
        if (!block)
            vn_raise_error("A code-block could not be opened.");
        // The closer releases the block when the iteration ends, also when a later check raises.
        struct closer {
            vn_subband_source* s;
            vnu_code_block* b;
            ~closer() { s->release_block(b); }
        } close{m_source.get(), block};
        const vnu_rect& want = block->region;
        // Each block's wanted part must be as tall as the window, lie inside the block, and
        // together with the blocks before it fit the subband width.
        if (want.size.y != m_window || want.size.x < 0 || int64_t(column) + want.size.x > m_width ||
            want.pos.y < 0 || want.pos.x < 0 || int64_t(want.pos.y) + want.size.y > block->size.y ||
            int64_t(want.pos.x) + want.size.x > block->size.x)
            vn_raise_error("A code-block's wanted part does not fit its subband's lines.");
        if (block->num_passes > 0) {
            vn_check_reversible_precision(m_params);
            m_decoder->decode_block(block);
            // Block rows are rounded up to a multiple of 4; e.g. a 64 by 30 block covers 64*32 =
            // 2048 words.
            const int64_t words = int64_t(block->size.x) * ((int64_t(block->size.y) + 3) / 4 * 4);
            // When ROI bit-planes exceed the plain ones, samples are shifted back, the shift
            // capped at 255.
            if (m_k_roi > m_params.bitplanes)
                vn_undo_roi_shift(block->sample_buffer, words, m_params.bitplanes,
                                  std::min(m_k_roi - m_params.bitplanes, 255));
            transfer(*block, column, want.size.y);
        } else {
            for (int32_t r = 0; r < want.size.y; ++r) {
                if (m_use16)
                    std::fill_n(m_lines16[size_t(r)] + column, want.size.x, int16_t(0));
                else
                    std::fill_n(m_lines32[size_t(r)] + column, want.size.x, 0);
            }
        }
        column += want.size.x;
    }
    // The wanted widths must add up to the subband's width.
    if (column != m_width)
        vn_raise_error("A subband's code-blocks do not cover its lines.");
    ++m_rows_done;
}

void vn_decoder::transfer(vnu_code_block& block, int32_t column, int32_t rows) {
    const vnu_rect& want = block.region;
    const int32_t stride = block.size.x;
    // The wanted part starts pos.y rows and pos.x columns into the block buffer, whose row stride
    // is the block width.
    const int32_t* words = block.sample_buffer + int64_t(want.pos.y) * stride + want.pos.x;
    if (m_use16) {
        // The 16-bit fast path is tried only when the wanted part spans the whole block width; if
        // it answers false, rows are converted one by one.
        if (want.pos.x == 0 && want.size.x == block.size.x &&
            vn_dequantize_block_fast16(words, want.size.x, stride, rows, m_lines16.data(), column, m_params))
            return;
        for (int32_t r = 0; r < rows; ++r)
            vn_dequantize_row16(words + int64_t(r) * stride, m_lines16[size_t(r)] + column, want.size.x, m_params);
        return;
    }
    for (int32_t r = 0; r < rows; ++r) {
        int32_t* out = m_lines32[size_t(r)] + column;
        // Reversible samples stay integers; irreversible ones are written as floats into the same
        // 32-bit line storage.
        if (m_params.reversible)
            vn_dequantize_row32(words + int64_t(r) * stride, out, want.size.x, m_params);
        else
            vn_dequantize_row_float(words + int64_t(r) * stride, reinterpret_cast<float*>(out), want.size.x, m_params);
    }
}
