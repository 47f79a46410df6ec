// QXAtomic.cpp - out-of-line atomic counter and publish operations.
#include "framework/QXAtomic.h"

int32_t atomicIncrement(std::atomic<int32_t>* value) noexcept {
    return value->fetch_add(1) + 1;
}

int32_t atomicDecrement(std::atomic<int32_t>* value) noexcept {
    return value->fetch_sub(1) - 1;
}

bool atomicCompareExchange(std::atomic<void*>* target, void* expected, void* desired) noexcept {
    return target->compare_exchange_strong(expected, desired);
}
