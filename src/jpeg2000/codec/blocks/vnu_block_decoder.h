// vnu_block_decoder.h - decodes the coding passes of one code-block into
// quantisation indices.
//
// The decoder runs the three coding passes over MQ-coded or raw (bypass)
// codeword segments under every block-coder mode, checks terminations and
// segmentation symbols when the block is read resiliently, and conceals a
// damaged block by decoding it again without its damaged passes. One decoder
// serves all blocks of a subband; it keeps no state between blocks.
#pragma once

#include <cstdint>

class vnu_code_block;

class vnu_block_decoder_base {
public:
    virtual ~vnu_block_decoder_base() = default;
    // Fills the block's sample buffer: sign-magnitude words, sign in bit 31,
    // the most significant of the band's bit-planes at bit 30, midpoint
    // reconstruction below the last decoded bit-plane. May lower the block's
    // pass count when it conceals damage.
    virtual void decode_block(vnu_code_block* block) = 0;
};

// The MQ decoder keeps its registers in locals for a whole pass (x86-64
// always has the instructions that form needs, so there is no other form).
class vn_block_decoder final : public vnu_block_decoder_base {
public:
    void decode_block(vnu_code_block* block) override;
};

// What each subband decoder holds: owns one block decoder.
class vnu_block_decoder_handle {
public:
    vnu_block_decoder_handle();
    ~vnu_block_decoder_handle();
    vnu_block_decoder_handle(const vnu_block_decoder_handle&) = delete;
    vnu_block_decoder_handle& operator=(const vnu_block_decoder_handle&) = delete;

    vnu_block_decoder_base* get() const { return m_decoder; }
    vnu_block_decoder_base* operator->() const { return m_decoder; }

private:
    vnu_block_decoder_base* m_decoder;
};
