// QXMutex.h - the library's recursive mutex, the scoped release of a locked
// one, and the process-wide mutex that serialises every call into the GIS
// libraries' spatial-reference and GeoTIFF code (they keep process-wide state).
#pragma once

#include "framework/QXStatusCode.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// A recursive mutex: the holder may lock it again and must unlock it as often.
// Unlocking from a thread that does not hold it is refused (3022) instead of
// being undefined behaviour.
class QXMutex {
public:
    QXMutex() = default;
    QXMutex(const QXMutex&) = delete;
    QXMutex& operator=(const QXMutex&) = delete;
    ~QXMutex() = default;

    // Waits without time limit; 0, or 3021 when the wait fails.
    QXStatusCode lock() noexcept;
    // 0, or 3022 when the calling thread does not hold the mutex.
    QXStatusCode unlock() noexcept;
    // True when the calling thread holds the mutex.
    bool isHeldByCurrentThread() const noexcept;

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    uint32_t m_depth = 0;  // touched only by the owner
};

// Holds a mutex that its creator has already locked (null allowed) and
// unlocks it once, at release() or destruction.
class QXMutexGuard {
public:
    explicit QXMutexGuard(QXMutex* lockedMutex) noexcept : m_mutex(lockedMutex) {}
    QXMutexGuard(const QXMutexGuard&) = delete;
    QXMutexGuard& operator=(const QXMutexGuard&) = delete;
    ~QXMutexGuard() { release(); }

    // Unlocks the held mutex now; 0 when none is held.
    QXStatusCode release() noexcept;

private:
    QXMutex* m_mutex;
};

// The process-wide spatial-reference mutex. It is created while the library
// loads, before any exported function can run, and is never destroyed, so a
// conversion running during process exit still finds it.
QXMutex* getSpatialReferenceMutex() noexcept;
