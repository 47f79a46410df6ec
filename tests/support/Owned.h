// Owned.h - holds the one reference a test has to a reference-counted stage
// and gives it back when the test is done with it.
#pragma once

namespace qxtest {

template <class T>
struct Owned {
    explicit Owned(T* p = nullptr) : ptr(p) {}
    ~Owned() {
        if (ptr) ptr->release();
    }
    Owned(Owned&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    T* get() const { return ptr; }
    T* ptr;
};

}  // namespace qxtest
