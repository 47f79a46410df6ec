// TG3List.h - the ordered list the Torvo container code keeps its packet
// proxies, image descriptions and metadata descriptors in, with plain
// iterator classes. Allocation failures become QXUtilException(8).
#pragma once

#include <list>
#include <new>

#include "framework/QXStatusCode.h"

template <class T>
class TG3List {
public:
    using Storage = std::list<T>;
    using iterator = typename Storage::iterator;
    using const_iterator = typename Storage::const_iterator;

    TG3List() = default;
    TG3List(const TG3List& other) : m_items(copyOf(other.m_items)) {}
    TG3List& operator=(const TG3List& other) {
        if (this != &other) m_items = copyOf(other.m_items);
        return *this;
    }
    virtual ~TG3List() = default;

    void pushBack(const T& value) {
        try {
            m_items.push_back(value);
        } catch (const std::bad_alloc&) {
            throw QXUtilException(qxs::kOutOfMemory);
        }
    }
    void clear() noexcept { m_items.clear(); }
    size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }

    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }

private:
    static Storage copyOf(const Storage& items) {
        try {
            return items;
        } catch (const std::bad_alloc&) {
            throw QXUtilException(qxs::kOutOfMemory);
        }
    }

    Storage m_items;
};

// A position in a list; at end() when the list is exhausted.
template <class T>
class TG3ListIterator {
public:
    explicit TG3ListIterator(TG3List<T>& list) : m_list(&list), m_position(list.begin()) {}
    virtual ~TG3ListIterator() = default;
    bool atEnd() const { return m_position == m_list->end(); }
    T& get() const { return *m_position; }
    void next() { ++m_position; }

private:
    TG3List<T>* m_list;
    typename TG3List<T>::iterator m_position;
};

template <class T>
class TG3ListConstIterator {
public:
    explicit TG3ListConstIterator(const TG3List<T>& list) : m_list(&list), m_position(list.begin()) {}
    virtual ~TG3ListConstIterator() = default;
    bool atEnd() const { return m_position == m_list->end(); }
    const T& get() const { return *m_position; }
    void next() { ++m_position; }

private:
    const TG3List<T>* m_list;
    typename TG3List<T>::const_iterator m_position;
};
