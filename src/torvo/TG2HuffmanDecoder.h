// TG2HuffmanDecoder.h - the entropy code of generation-2 coefficient blocks:
// a canonical Huffman code over 256 symbols (zero runs, raw-bit escapes and
// small values) with 0xFF byte stuffing, decoded through a 2 x 256 tree, and
// the state that lets a block's next strip continue where the last stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "torvo/TG2Rect.h"

// Where a block's code was left: byte offset, bit (7 = most significant), the
// byte there and the coefficient position (row-major over the block).
struct TG2BlockState {
    uint32_t byteOffset = 0;
    uint8_t bit = 7;
    uint8_t byte = 0;
    uint64_t position = 0;
};

class TG2HuffmanDecoder {
public:
    static constexpr uint16_t kEmpty = 666;

    // Throws QXUtilException 8022 unless the counts describe a prefix code of
    // at most 256 codes with as many symbols given, whose tree fits 256 nodes.
    void build(const uint8_t counts[16], const std::vector<uint8_t>& symbols);

    // Decodes the part of a block that lies in region (a sub-rectangle of the
    // block) into buffer, region rows of region width; buffer must be zero.
    // data holds the block's bytes and what look-ahead there is; bytes past
    // its end read as a marker. Returns true with out set when the block has
    // more to give to a later strip. Throws 8021 for a block that does not
    // start with 0xFF 0xA3 and 8022 for a code without symbol or data that
    // runs out.
    bool decode(const uint8_t* data, size_t size, int32_t* buffer, const TG2Rect& block,
                const TG2Rect& region, const TG2BlockState* resume, TG2BlockState& out) const;

    // Cell [bit][node]: below 256 an inner node, 256 + s a symbol, 666 empty.
    const uint16_t (&tree() const)[2][256] { return m_tree; }

private:
    uint16_t m_tree[2][256];
};
