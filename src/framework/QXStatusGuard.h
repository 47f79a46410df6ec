// QXStatusGuard.h - how the library's entries keep C++ exceptions from their
// callers: the exported C functions and the library's own noexcept entries
// run their work through one of these two guards. An entry that answers a
// status gets the code a QXUtilException carries, 8 for an allocation
// failure and its own code for anything else (the library's internal error
// unless the entry says otherwise); an entry that answers a value gets a
// fixed value for any exception.
#pragma once

#include <new>

#include "framework/QXStatusCode.h"

template <class Op>
QXStatusCode guardStatus(Op&& op, QXStatusCode unexpected = qxs::kInternal) noexcept {
    try {
        return op();
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    } catch (...) {
        return unexpected;
    }
}

template <class T, class Op>
T guardValue(T fallback, Op&& op) noexcept {
    try {
        return op();
    } catch (...) {
        return fallback;
    }
}
