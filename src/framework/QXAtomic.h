// QXAtomic.h - the atomic counter and publish operations on which reference
// counts and lazily made shared values rest. Thin wrappers over std::atomic so
// that every such site reads the same and uses sequentially consistent order.
#pragma once

#include <atomic>
#include <cstdint>

// Adds 1 in one atomic read-modify-write; returns the new value.
int32_t atomicIncrement(std::atomic<int32_t>* value) noexcept;

// Subtracts 1 atomically; returns the new value.
int32_t atomicDecrement(std::atomic<int32_t>* value) noexcept;

// One atomic compare-exchange of a pointer-sized value: true when the target
// held `expected` and now holds `desired`; false (target unchanged) otherwise.
bool atomicCompareExchange(std::atomic<void*>* target, void* expected, void* desired) noexcept;

// The same for a typed pointer, so callers need no casts.
template <class T>
bool atomicCompareExchange(std::atomic<T*>* target, T* expected, T* desired) noexcept {
    return target->compare_exchange_strong(expected, desired);
}
