// vn_block_state.h - what a precinct keeps of each of its code-blocks
// between packets: the tag-tree nodes that decide inclusion and missing
// bit-planes, the header state (Lblock, passes so far) and the chain of
// small code buffers holding the block's contributions until the decoder
// opens it.
//
// Tag-tree nodes above the leaves use the same record, so one array serves
// a subband's whole tree: leaves first in raster order, then each coarser
// level. Trees are walked without recursion by reversing the parent links
// on the way up and restoring them on the way down.
//
// Chain format, per packet that includes the block: the layer (16 bits),
// then for each codeword segment its length (16 bits, top bit set when
// another segment follows) and pass count (8 bits); then the segment bytes,
// or one pointer to them when the source's bytes stay in memory. 16-bit
// values sit at even offsets and pointers at multiples of their size within
// a buffer; a value that does not fit starts the next buffer, bytes simply
// continue there.
#pragma once

#include <cstdint>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"

class vn_header_in;
class vn_input;
class vnu_code_block;

struct vn_block_state {
    // Code-buffer chain: first buffer, buffer being written, its fill.
    vn_code_buffer* first_buf = nullptr;
    vn_code_buffer* cur_buf = nullptr;
    uint8_t write_pos = 0;
    uint8_t modes = 0;      // low bits of the block coder modes
    uint8_t lblock = 0;     // 0 until the block is first included
    bool discarded = false; // data are read and dropped
    bool truncated = false; // a contribution lost bytes: later ones are dropped

    // Tag-tree values and states (a value equal to its state is not known yet).
    int32_t incl_value = 0;
    int32_t incl_state = 0;
    int32_t msb_value = 0;
    int32_t msb_state = 0;
    vn_block_state* parent = nullptr;

    // Passes signalled over all packets, and those the chain holds.
    int32_t passes_total = 0;
    int32_t passes_available = 0;
    // Bytes the chain holds (32 bits: many layers of up to 64 KiB each).
    uint32_t stored_bytes = 0;
    // Bytes announced by the current packet's header, taken by read_body.
    uint32_t packet_bytes = 0;

    bool is_included() const { return lblock != 0; }

    // Reads this block's part of a packet header for layer `layer`; answers
    // its body bytes in this packet. Throws vn_packet_fault and
    // vn_header_exhausted.
    uint32_t read_header(vn_header_in& in, vn_buffer_server& server, int32_t layer);
    // Takes (or drops) the bytes the header announced.
    void read_body(vn_input& in, vn_buffer_server& server, bool in_place);
    // Fills the code-block with the passes of layers below `layers`, at most
    // `max_passes` of them, only those whose bytes are all present.
    void retrieve(vnu_code_block& cb, int32_t layers, int32_t max_passes, bool in_place) const;
    // Returns the chain to the server; the block keeps no data.
    void release_buffers(vn_buffer_server& server);

    void append_word(vn_buffer_server& server, uint16_t value);
    void append_byte(vn_buffer_server& server, uint8_t value);
    void append_pointer(vn_buffer_server& server, const uint8_t* pointer);
};

// Nodes of a tag tree over rows x columns leaves (0 when either is 0).
int64_t vn_tag_tree_nodes(int64_t rows, int64_t cols);
// Lays a tree out in `nodes` (vn_tag_tree_nodes entries, zeroed here) and
// answers its first leaf, or nullptr for an empty tree.
vn_block_state* vn_build_tag_tree(int32_t rows, int32_t cols, vn_block_state* nodes);

// Decodes the leaf's inclusion or missing-MSB tree up to `threshold`;
// answers whether the leaf's value is known (below its state).
bool vn_decode_inclusion(vn_block_state* leaf, int32_t threshold, vn_header_in& in);
bool vn_decode_missing_msbs(vn_block_state* leaf, int32_t threshold, vn_header_in& in);
