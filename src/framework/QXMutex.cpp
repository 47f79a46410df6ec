// QXMutex.cpp - the recursive mutex over std::recursive_mutex with owner
// tracking, its guard, and the never-destroyed spatial-reference mutex.
#include "framework/QXMutex.h"

#include <system_error>

QXStatusCode QXMutex::lock() noexcept {
    try {
        m_mutex.lock();
    } catch (const std::system_error&) {
        return qxs::kMutexLock;
    }
    m_owner.store(std::this_thread::get_id());
    ++m_depth;
    return qxs::kSuccess;
}

QXStatusCode QXMutex::unlock() noexcept {
    if (!isHeldByCurrentThread())
        return qxs::kMutexUnlock;
    if (--m_depth == 0)
        m_owner.store(std::thread::id());
    m_mutex.unlock();
    return qxs::kSuccess;
}

bool QXMutex::isHeldByCurrentThread() const noexcept {
    return m_owner.load() == std::this_thread::get_id();
}

QXStatusCode QXMutexGuard::release() noexcept {
    QXMutex* held = m_mutex;
    m_mutex = nullptr;
    return held ? held->unlock() : qxs::kSuccess;
}

QXMutex* getSpatialReferenceMutex() noexcept {
    // Deliberately never deleted: a conversion may still run in another thread
    // while static destructors run at exit.
    static QXMutex* const spatialReferenceMutex = new QXMutex;
    return spatialReferenceMutex;
}

namespace {
// Creates the mutex while the library loads, so that its first use never
// races with static initialisation.
[[maybe_unused]] QXMutex* const createdAtLoad = getSpatialReferenceMutex();
}  // namespace
