// JPXList.h - the append-only list behind the reader's in-memory box tree:
// box objects of a level of the tree, or the numbers of a number-list box.
// Items are pointer-sized, so a box pointer is kept whole on 64-bit hosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/QXStatusCode.h"

class JPXList {
public:
    using Item = uintptr_t;

    // 0, or 8 when the list cannot grow (the item is then not added).
    QXStatusCode append(Item item) noexcept;
    uint32_t getCount() const noexcept { return uint32_t(m_items.size()); }
    // Item i of getCount(); 0 outside.
    Item get(uint32_t index) const noexcept { return index < m_items.size() ? m_items[index] : 0; }

    template <class T>
    T* getPointer(uint32_t index) const noexcept {
        return reinterpret_cast<T*>(get(index));
    }

private:
    std::vector<Item> m_items;
};
