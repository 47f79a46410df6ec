// vn_block_state.cpp - tag trees, code-block packet headers and bodies, and
// retrieval of a block's passes from its code-buffer chain.
#include "jpeg2000/codec/packets/vn_block_state.h"

#include <algorithm>
#include <cstring>

#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/packets/vn_header_in.h"
#include "jpeg2000/codec/blocks/vnu_code_block.h"

namespace {

// Larger byte totals than this are never handed to the decoder (its byte
// array is sized in 32-bit words).
constexpr uint32_t kMaxRetrievedBytes = uint32_t(1) << 27;
// Most passes one packet can add for one block.
constexpr int kMaxPassesPerPacket = 164;

// These member pointers pick which value and state pair a walk updates. One walker thus serves
// both trees, which live in the same nodes.
struct tree_fields {
    int32_t vn_block_state::*value;
    int32_t vn_block_state::*state;
};

// Reverses the parent links from leaf to root, then walks back down doing
// the decoding and restoring the links. A throw (no more header bytes, a
// marker) still restores every link before it passes on.
bool decode_tree(vn_block_state* leaf, int32_t threshold, vn_header_in& in, tree_fields f) {
    // After this loop each node on the path points to its child toward the leaf, the leaf's parent
    // is null, and prev holds the root.
    vn_block_state* prev = nullptr;
    vn_block_state* n = leaf;
    while (n) {
        vn_block_state* up = n->parent;
        n->parent = prev;
        prev = n;
        n = up;
    }
    // prev is the root; its parent field now points down the path.
    n = prev;
    prev = nullptr;
    // The root has no parent, so its lower bound starts at 0.
    int32_t parent_value = 0;
    bool failed = false;
    while (n) {
        if (!failed) {
            try {
                int32_t& value = n->*f.value;
                int32_t& state = n->*f.state;
                // A node's value is never below its parent's value, so a lagging state jumps up to
                // it. For example, with a parent value of 3 and a node state of 1, the state
                // becomes 3, and a value below 3 is raised to 3.
                if (state < parent_value) {
                    state = parent_value;
                    if (value < parent_value)
                        value = parent_value;
                }
                // Each bit raises the state by one. A 0 bit also raises the value; a 1 bit leaves
                // value below state, which makes the value known. For example, value 0, state 0,
                // threshold 2: bit 0 gives 1/1, then bit 1 gives value 1, state 2.
                while (value == state && state < threshold) {
                    ++state;
                    if (in.get_bit() == 0)
                        ++value;
                }
                // This node's value becomes the lower bound for the next node down the path.
                parent_value = value;
            } catch (...) {
                failed = true;
                // Restore the rest of the path, then pass the throw on.
                vn_block_state* m = n;
                // p starts at the node above, which is already restored, so each remaining node is
                // pointed back up before the walk descends through its reversed link.
                vn_block_state* p = prev;
                while (m) {
                    vn_block_state* down = m->parent;
                    m->parent = p;
                    p = m;
                    m = down;
                }
                throw;
            }
        }
        // This step puts back n's original parent, the node just left. Once the leaf is passed,
        // every link on the path is as it was before the call.
        vn_block_state* down = n->parent;
        n->parent = prev;
        prev = n;
        n = down;
    }
    // The value is known when it is below the state. For the inclusion tree, the known leaf value
    // is the block's first layer.
    return leaf->*f.value < leaf->*f.state;
}

// Reads the chain back in the layout its writer used, never past the
// writer's position.
class chain_cursor {
public:
    // The cursor reads from first_buf up to write_pos of cur_buf. A block with no chain has a null
    // buffer, so every read answers false.
    chain_cursor(const vn_block_state& b)
        : m_buf(b.first_buf), m_end_buf(b.cur_buf), m_end_pos(b.write_pos) {}

    bool word(uint16_t& v) {
        // The offset is rounded up to even, as append_word did. A word that could not fit in the
        // rest of a buffer was written at the start of the next one, and align moves there too.
        align(2);
        if (!fits(2))
            return false;
        std::memcpy(&v, m_buf->data + m_pos, 2);
        m_pos += 2;
        return true;
    }
    bool byte(uint8_t& v) {
        // A byte never starts a new buffer early. It only continues in the next buffer when the
        // current one is full, matching append_byte.
        if (m_pos >= VN_CODE_BUFFER_BYTES)
            next();
        if (!fits(1))
            return false;
        v = m_buf->data[m_pos++];
        return true;
    }
    bool pointer(const uint8_t*& p) {
        // The pointer is aligned to its own alignment, with the same buffer-skip rule that
        // append_pointer used.
        align(alignof(const uint8_t*));
        if (!fits(sizeof(p)))
            return false;
        std::memcpy(&p, m_buf->data + m_pos, sizeof(p));
        m_pos += int(sizeof(p));
        return true;
    }
    // Copies (or skips, with a null destination) count bytes; false when
    // the chain ends first.
    bool bytes(uint8_t* dst, int64_t count) {
        while (count > 0) {
            if (m_pos >= VN_CODE_BUFFER_BYTES)
                next();
            if (!m_buf)
                return false;
            // Each step copies up to the end of the buffer, or up to write_pos in the writer's
            // last buffer, so bytes run on across buffers.
            const int limit = m_buf == m_end_buf ? m_end_pos : VN_CODE_BUFFER_BYTES;
            const int64_t n = std::min<int64_t>(count, limit - m_pos);
            // n <= 0 means the cursor sits at the writer's position: the chain ended before count
            // bytes were read.
            if (n <= 0)
                return false;
            if (dst) {
                std::memcpy(dst, m_buf->data + m_pos, size_t(n));
                dst += n;
            }
            m_pos += int(n);
            count -= n;
        }
        return true;
    }

private:
    void next() {
        // Moving past the writer's last buffer ends the chain instead of following links beyond
        // it.
        if (m_buf == m_end_buf) {
            m_buf = nullptr;
        } else if (m_buf) {
            m_buf = m_buf->next;
        }
        m_pos = 0;
    }
    void align(int a) {
        // The offset is rounded up to a multiple of a power of two: position 5 becomes 6 for a = 2
        // and 8 for a = 8. A value that would overrun the buffer moves to the next one.
        m_pos = (m_pos + a - 1) & ~(a - 1);
        if (m_pos + a > VN_CODE_BUFFER_BYTES)
            next();
    }
    bool fits(int n) const {
        if (!m_buf)
            return false;
        const int limit = m_buf == m_end_buf ? m_end_pos : VN_CODE_BUFFER_BYTES;
        return m_pos + n <= limit;
    }

    vn_code_buffer* m_buf;
    vn_code_buffer* m_end_buf;
    int m_end_pos;
    int m_pos = 0;
};

}  // namespace

int64_t vn_tag_tree_nodes(int64_t rows, int64_t cols) {
    // Each level halves both dimensions, rounding up, and its nodes are added until one root is
    // left. For 5x3 leaves: 15 + 6 + 2 + 1 = 24.
    if (rows <= 0 || cols <= 0)
        return 0;
    int64_t total = rows * cols;
    while (rows > 1 || cols > 1) {
        rows = (rows + 1) / 2;
        cols = (cols + 1) / 2;
        total += rows * cols;
    }
    return total;
}

vn_block_state* vn_build_tag_tree(int32_t rows, int32_t cols, vn_block_state* nodes) {
    if (rows <= 0 || cols <= 0)
        return nullptr;
    const int64_t total = vn_tag_tree_nodes(rows, cols);
    // Every node is reset, parent links included, so a reused array carries nothing over and the
    // root ends with a null parent.
    for (int64_t i = 0; i < total; ++i)
        nodes[i] = vn_block_state();
    vn_block_state* level = nodes;
    int64_t r = rows, c = cols;
    while (r > 1 || c > 1) {
        const int64_t pr = (r + 1) / 2, pc = (c + 1) / 2;
        // Parents follow their level directly in the array. Node (i, j) links to node (i/2, j/2)
        // of the next coarser level.
        vn_block_state* parents = level + r * c;
        for (int64_t i = 0; i < r; ++i)
            for (int64_t j = 0; j < c; ++j)
                level[i * c + j].parent = parents + (i / 2) * pc + (j / 2);
        level = parents;
        r = pr;
        c = pc;
    }
    return nodes;
}

bool vn_decode_inclusion(vn_block_state* leaf, int32_t threshold, vn_header_in& in) {
    return decode_tree(leaf, threshold, in, {&vn_block_state::incl_value, &vn_block_state::incl_state});
}

bool vn_decode_missing_msbs(vn_block_state* leaf, int32_t threshold, vn_header_in& in) {
    return decode_tree(leaf, threshold, in, {&vn_block_state::msb_value, &vn_block_state::msb_state});
}

// ---------------------------------------------------------------------------

void vn_block_state::append_word(vn_buffer_server& server, uint16_t value) {
    // The word goes at the next even offset. If it would overrun the buffer, a fresh buffer from
    // the server is linked after the current one, or becomes first_buf for an empty chain.
    int pos = (write_pos + 1) & ~1;
    if (!cur_buf || pos + 2 > VN_CODE_BUFFER_BYTES) {
        vn_code_buffer* b = server.get();
        if (cur_buf)
            cur_buf->next = b;
        else
            first_buf = b;
        cur_buf = b;
        pos = 0;
    }
    std::memcpy(cur_buf->data + pos, &value, 2);
    write_pos = uint8_t(pos + 2);
}

void vn_block_state::append_byte(vn_buffer_server& server, uint8_t value) {
    int pos = write_pos;
    // Bytes need no alignment, so a new buffer is taken only when the current one is full or there
    // is none.
    if (!cur_buf || pos >= VN_CODE_BUFFER_BYTES) {
        vn_code_buffer* b = server.get();
        if (cur_buf)
            cur_buf->next = b;
        else
            first_buf = b;
        cur_buf = b;
        pos = 0;
    }
    cur_buf->data[pos] = value;
    write_pos = uint8_t(pos + 1);
}

void vn_block_state::append_pointer(vn_buffer_server& server, const uint8_t* pointer) {
    constexpr int a = alignof(const uint8_t*);
    // The pointer is padded to its alignment. Like a word, it starts a new buffer rather than
    // straddling two.
    int pos = (write_pos + a - 1) & ~(a - 1);
    if (!cur_buf || pos + int(sizeof(pointer)) > VN_CODE_BUFFER_BYTES) {
        vn_code_buffer* b = server.get();
        if (cur_buf)
            cur_buf->next = b;
        else
            first_buf = b;
        cur_buf = b;
        pos = 0;
    }
    std::memcpy(cur_buf->data + pos, &pointer, sizeof(pointer));
    write_pos = uint8_t(pos + int(sizeof(pointer)));
}

void vn_block_state::release_buffers(vn_buffer_server& server) {
    server.release_chain(first_buf);
    first_buf = cur_buf = nullptr;
    write_pos = 0;
    passes_available = 0;
    stored_bytes = 0;
    // Setting discarded makes later headers and bodies for this block be read and skipped rather
    // than stored.
    discarded = true;
}

uint32_t vn_block_state::read_header(vn_header_in& in, vn_buffer_server& server, int32_t layer) {
    // Bytes announced by an earlier header that never arrived: the chain
    // cannot take further contributions in step with its byte count.
    if (packet_bytes != 0)
        truncated = true;
    packet_bytes = 0;
    // A block already included signals its presence in this packet with one bit.
    if (is_included()) {
        if (in.get_bit() == 0)
            return 0;
    } else {
        // The tree is decoded up to layer + 1. A value still unknown means the block first appears
        // in a later layer.
        if (!vn_decode_inclusion(this, layer + 1, in))
            return 0;
        if (incl_value != layer)
            throw vn_packet_fault{VN_FAULT_INCLUSION};
        // Missing MSBs: as many threshold steps as it takes, bounded by the
        // largest meaningful count.
        while (msb_value == msb_state) {
            if (msb_state > 74) {
                passes_available = 0;
                msb_state = 0;
                throw vn_packet_fault{VN_FAULT_MISSING_MSBS};
            }
            vn_decode_missing_msbs(this, msb_state + 1, in);
        }
        if (msb_value > 74) {
            passes_available = 0;
            throw vn_packet_fault{VN_FAULT_MISSING_MSBS};
        }
        // The length indicator starts at 3 bits, and its being nonzero marks the block as
        // included.
        lblock = 3;
    }

    // The pass count uses a prefix code: 0 gives 1, 10 gives 2, 11 plus 2 bits gives 3 to 5, then
    // 5 more bits give 6 to 36, then 7 more bits give 37 to 164. For example, bits 1111 then 00010
    // give 6 + 2 = 8.
    int passes = 1 + in.get_bit();
    if (passes == 2) {
        passes += in.get_bit();
        if (passes == 3) {
            passes += int(in.get_bits(2));
            if (passes == 6) {
                passes += int(in.get_bits(5));
                if (passes == 37)
                    passes += int(in.get_bits(7));
            }
        }
    }
    // Each 1 bit lengthens lblock. Because lblock is an 8-bit field, it is refused at 255.
    while (in.get_bit()) {
        if (lblock == 255)
            throw vn_packet_fault{VN_FAULT_TOO_LARGE};
        ++lblock;
    }

    // Codeword segments of this packet's passes.
    struct segment {
        uint16_t length;
        uint8_t passes;
    };
    segment segs[kMaxPassesPerPacket];
    int num_segs = 0;
    uint32_t total = 0;
    // g counts the passes before this packet, so segment boundaries fall at the block's real pass
    // numbers.
    int g = passes_total;
    int left = passes;
    while (left > 0) {
        int h;
        if (modes & 4) {  // RESTART: a segment per pass
            h = 1;
        } else if (modes & 1) {  // BYPASS: MQ up to pass 10, then raw 2, MQ 1
            // In this mode, passes 0 to 9 form one segment, then segments of 2 and 1 passes
            // alternate. For example, g = 4 gives 6, g = 10 gives 2, g = 12 gives 1, and g = 13
            // gives 2.
            h = g < 10 ? 10 - g : ((g - 10) % 3 == 0 ? 2 : 1);
        } else {
            h = left;
        }
        h = std::min(h, left);
        // The length takes lblock + floor(log2 h) bits. For example, lblock 3 and h = 6 give 3 + 2
        // = 5 bits.
        int bits = lblock;
        for (int v = h; v > 1; v >>= 1)
            ++bits;
        uint32_t length = 0;
        for (int i = 0; i < bits; ++i) {
            length = (length << 1) | uint32_t(in.get_bit());
            // The chain keeps lengths in 15 bits, using the top bit as the more-segments flag, so
            // larger lengths are refused.
            if (length > 32767)
                throw vn_packet_fault{VN_FAULT_TOO_LARGE};
        }
        total += length;
        if (total >= 65536)
            throw vn_packet_fault{VN_FAULT_TOO_LARGE};
        segs[num_segs++] = {uint16_t(length), uint8_t(h)};
        g += h;
        left -= h;
    }

    // The count advances even for dropped contributions, which keeps later BYPASS boundaries in
    // step.
    passes_total += passes;
    // Dropped blocks still answer their byte count, so read_body can skip those bytes.
    if (discarded || truncated)
        return packet_bytes = total;
    // The first contribution takes the chain's first buffer.
    append_word(server, uint16_t(layer));
    for (int i = 0; i < num_segs; ++i) {
        // Every segment but the last has the top bit set, which is how retrieve finds the end of
        // the table.
        append_word(server, uint16_t(segs[i].length | (i + 1 < num_segs ? 0x8000 : 0)));
        append_byte(server, segs[i].passes);
    }
    // Passes become available as soon as their table is stored. Their bytes may still fall short,
    // which retrieve detects.
    passes_available = passes_total;
    return packet_bytes = total;
}

void vn_block_state::read_body(vn_input& in, vn_buffer_server& server, bool in_place) {
    const uint32_t count = packet_bytes;
    if (count == 0)
        return;
    if (discarded || truncated) {
        in.skip(count);
        packet_bytes = 0;
        return;
    }
    int64_t got = 0;
    // When the source keeps its bytes in memory, only a pointer follows the segment table. got may
    // come back smaller than count.
    if (in_place) {
        const uint8_t* p = in.take_in_place(count, got);
        append_pointer(server, p);
    } else {
        // The bytes continue in the current buffer right after the segment table, as the chain
        // format requires.
        int fill = cur_buf ? write_pos : 0;
        got = in.read_to_chain(cur_buf, fill, server, count);
        if (!first_buf)
            first_buf = cur_buf;
        write_pos = uint8_t(fill);
    }
    stored_bytes += uint32_t(got);
    packet_bytes = 0;
    // A short body marks the block truncated, so every later contribution to this block is dropped
    // in read_header.
    if (got < int64_t(count))
        truncated = true;
}

void vn_block_state::retrieve(vnu_code_block& cb, int32_t layers, int32_t max_passes,
                              bool in_place) const {
    cb.num_passes = 0;
    cb.num_bytes = 0;
    cb.missing_msbs = msb_value;
    if (!is_included() || passes_available <= 0 || discarded || max_passes <= 0)
        return;
    // Reservation happens only when the buffer cannot hold the capped byte total plus two bytes.
    const uint32_t held = std::min(stored_bytes, kMaxRetrievedBytes);
    if (int64_t(cb.max_bytes) < int64_t(held) + 2)
        cb.reserve_bytes(int32_t(held));
    const int32_t limit = std::min(passes_available, max_passes);
    if (cb.max_passes < limit + kMaxPassesPerPacket)
        cb.reserve_passes(limit + kMaxPassesPerPacket + 32, false);

    chain_cursor cur(*this);
    int64_t remaining = held;
    int32_t taken = 0;
    uint32_t copied = 0;
    while (taken < limit) {
        uint16_t layer;
        // Retrieval stops at the end of the chain or at the first contribution whose layer is not
        // below `layers`.
        if (!cur.word(layer) || int32_t(layer) >= layers)
            break;
        // Segment table of this contribution.
        uint16_t seg_len[kMaxPassesPerPacket];
        uint8_t seg_passes[kMaxPassesPerPacket];
        int num_segs = 0;
        bool more = true;
        uint32_t contribution = 0;
        // Segments are read until one has a length word without the top bit, or the table reaches
        // its size limit.
        while (more && num_segs < kMaxPassesPerPacket) {
            uint16_t w;
            uint8_t h;
            if (!cur.word(w) || !cur.byte(h))
                return void(cb.num_passes = taken);
            more = (w & 0x8000) != 0;
            seg_len[num_segs] = uint16_t(w & 0x7FFF);
            seg_passes[num_segs] = h;
            contribution += seg_len[num_segs];
            ++num_segs;
        }
        const uint8_t* src = nullptr;
        // A pointer was stored only when the contribution had bytes, so none is read otherwise.
        if (in_place && contribution > 0 && !cur.pointer(src))
            break;
        bool stop = false;
        for (int s = 0; s < num_segs && !stop; ++s) {
            const int32_t len = seg_len[s];
            // A segment is taken whole or not at all. It is refused when the pass limit is reached
            // or its bytes exceed what is left of the capped total.
            if (taken >= limit || remaining < len) {
                stop = true;
                break;
            }
            remaining -= len;
            uint8_t* dst = cb.byte_buffer + copied;
            if (src) {
                std::memcpy(dst, src, size_t(len));
                src += len;
            } else if (!cur.bytes(dst, len)) {
                stop = true;
                break;
            }
            copied += uint32_t(len);
            for (int p = 0; p < seg_passes[s]; ++p) {
                if (taken >= limit) {
                    stop = true;
                    break;
                }
                // A segment's length goes on its first pass, and its other passes get 0. For
                // example, a 10-pass segment of 500 bytes gives 500, then nine zeros.
                cb.pass_lengths[taken] = p == 0 ? len : 0;
                cb.pass_slopes[taken] = 0;
                ++taken;
            }
        }
        // The last pass of a complete contribution marks its layer's end.
        if (taken > 0 && !stop)
            cb.pass_slopes[taken - 1] = int16_t(~int32_t(layer));
        // Complete contributions mark their last pass with ~layer, which is negative for every
        // layer (0 gives -1, 2 gives -3). A contribution cut short gets no mark and ends
        // retrieval.
        if (stop)
            break;
    }
    cb.num_passes = taken;
    // The byte total covers only the segments whose passes were taken.
    cb.num_bytes = copied;
}
