// JPXList.cpp - growth of the box-tree list.
#include "jpeg2000/reader/JPXList.h"

#include <new>
#include <stdexcept>

QXStatusCode JPXList::append(Item item) noexcept {
    try {
        // The first append reserves room for 256 items so that short lists need no reallocation.
        // Both allocation errors map to out-of-memory.
        if (m_items.empty()) m_items.reserve(256);
        m_items.push_back(item);
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    } catch (const std::length_error&) {
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}
