// vnu_code_block.h - the object that carries one code-block's coding passes
// from the packet reader to the block decoder and its decoded samples back.
//
// One object serves every block of a decode: its arrays only grow, so after
// the largest block nothing is allocated again. The packet side fills the
// geometry, modes, bit-plane counts, passes and bytes; the block decoder
// fills the sample buffer and uses the context buffer as scratch.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/codestream/vnu_geometry.h"

// Block coder mode bits of the coding style.
enum : int32_t {
    VNU_CMODE_BYPASS = 1,
    VNU_CMODE_RESET = 2,
    VNU_CMODE_RESTART = 4,
    VNU_CMODE_CAUSAL = 8,
    VNU_CMODE_ERTERM = 16,
    VNU_CMODE_SEGMARK = 32,
};

struct vn_precinct_state;
struct vn_block_state;

class vnu_code_block {
public:
    vnu_code_block() = default;
    ~vnu_code_block();
    vnu_code_block(const vnu_code_block&) = delete;
    vnu_code_block& operator=(const vnu_code_block&) = delete;

    // Height and width of the block's cell clipped to its subband.
    vnu_point size;
    // The part of the block inside the region being decoded, relative to the
    // block's first sample.
    vnu_rect region;
    int32_t modes = 0;        // VNU_CMODE_* bits
    int32_t orientation = 0;  // 0 LL, 1 HL (horizontally high-pass), 2 LH, 3 HH
    bool resilient = false;   // check terminations and conceal damage
    int32_t k_max_prime = 0;  // magnitude bit-planes of the band, ROI shift included
    int32_t missing_msbs = 0;
    int32_t num_passes = 0;

    // Per pass: byte length (the first pass of a codeword segment carries the
    // segment's bytes, the others 0) and slope (end-of-layer marks).
    int32_t* pass_lengths = nullptr;
    int16_t* pass_slopes = nullptr;
    int32_t max_passes = 0;

    // Compressed bytes of all passes back to back. One byte of room precedes
    // the first byte and at least two follow the last held byte, which the
    // decoder borrows for its stop markers.
    uint8_t* byte_buffer = nullptr;
    int32_t max_bytes = 0;
    // Bytes the buffer holds; passes whose lengths run past it are damaged.
    uint32_t num_bytes = 0;

    // Samples (sign-magnitude words, row stride = width, height rounded up to
    // a multiple of 4), start aligned to 16 bytes; context words.
    int32_t* sample_buffer = nullptr;
    int32_t max_samples = 0;
    int32_t* context_buffer = nullptr;
    int32_t max_contexts = 0;

    // Set by the decoder when it first conceals a damaged block, so the
    // warning appears once per code-stream.
    bool corrupted_warning_issued = false;

    vn_precinct_state* precinct = nullptr;
    vn_block_state* block_state = nullptr;

    // Grow the two pass arrays to `count` entries, copying the old entries
    // when asked.
    void reserve_passes(int32_t count, bool keep_contents);
    // Grow the byte buffer so that `count` bytes plus the stop-marker room fit;
    // keeps nothing.
    void reserve_bytes(int32_t count);
    // Grow the sample buffer to `count` words; keeps nothing.
    void reserve_samples(int32_t count);
    // Grow the context buffer to `count` words; keeps nothing.
    void reserve_contexts(int32_t count);

private:
    int32_t* m_sample_allocation = nullptr;  // sample_buffer lies inside it
    uint8_t* m_byte_allocation = nullptr;    // byte_buffer - 1
};
