// NitfBlockOffsetTable.h - where each block of a NITF image segment's blocked
// image data starts: one 64-bit offset per block, relative to the first byte
// of the blocked data, plus an end entry; a block that the data does not
// record is marked absent beside its entry rather than by a reserved value.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/QXStatusCode.h"

namespace Nitf {

class BlockOffsetTable {
public:
    // blockCount entries plus the end entry, all absent and 0. 8 when the
    // table cannot be allocated. The caller bounds blockCount by the data.
    QXStatusCode reset(uint64_t blockCount);
    void clear();

    // No table at all (the segment's data is one block or is not blocked).
    bool empty() const { return m_offsets.empty(); }
    uint64_t blockCount() const { return m_offsets.empty() ? 0 : m_offsets.size() - 1; }

    // Entry i in 0 .. blockCount(); blockCount() is the end entry.
    bool isPresent(uint64_t i) const { return i < m_present.size() && m_present[i] != 0; }
    // The offset of entry i, 0 when absent or out of range.
    uint64_t offset(uint64_t i) const { return isPresent(i) ? m_offsets[i] : 0; }
    void set(uint64_t i, uint64_t offset) {
        m_offsets[i] = offset;
        m_present[i] = 1;
    }
    void setAbsent(uint64_t i) {
        m_offsets[i] = 0;
        m_present[i] = 0;
    }
    // The end entry: where the data after the last block ends.
    uint64_t endOffset() const { return offset(blockCount()); }

    // The first present entry after i, up to and including the end entry;
    // false when there is none. A block's data runs from its offset to it.
    bool findNextBlockOffset(uint64_t i, uint64_t& next) const;

private:
    std::vector<uint64_t> m_offsets;
    std::vector<uint8_t> m_present;
};

}  // namespace Nitf
