// NitfBlockOffsetTable.cpp - the block offset table's storage and lookups.
#include "nitf/NitfBlockOffsetTable.h"

#include <new>
#include <stdexcept>

namespace Nitf {

// Frees any earlier table, then sizes both arrays to blockCount + 1, the last entry being the end
// entry. An allocation failure frees again, so a failed reset leaves an empty table.
QXStatusCode BlockOffsetTable::reset(uint64_t blockCount) {
    clear();
    try {
        m_offsets.assign(blockCount + 1, 0);
        m_present.assign(blockCount + 1, 0);
    } catch (const std::bad_alloc&) {
        clear();
        return qxs::kOutOfMemory;
    } catch (const std::length_error&) {
        clear();
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}

void BlockOffsetTable::clear() {
    // Swapping with empty vectors releases the memory, which clear() on the vectors would keep.
    std::vector<uint64_t>().swap(m_offsets);
    std::vector<uint8_t>().swap(m_present);
}

// Scans forward past absent entries. Example: entry 0 at 0, entry 1 absent, entry 2 at 800; from 0
// it finds 800.
bool BlockOffsetTable::findNextBlockOffset(uint64_t i, uint64_t& next) const {
    for (uint64_t k = i + 1; k < m_present.size(); ++k) {
        if (m_present[k] != 0) {
            next = m_offsets[k];
            return true;
        }
    }
    return false;
}

}  // namespace Nitf
