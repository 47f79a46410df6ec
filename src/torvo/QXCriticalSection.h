// QXCriticalSection.h - a recursive lock that must be initialised once before
// use, as the container code expects of its lock.
#pragma once

#include <mutex>

#include "framework/QXStatusCode.h"

class QXCriticalSection {
public:
    QXCriticalSection() = default;
    QXCriticalSection(const QXCriticalSection&) = delete;
    QXCriticalSection& operator=(const QXCriticalSection&) = delete;

    // 3010 when already initialised.
    QXStatusCode initialize();
    // 3010 when not initialised.
    QXStatusCode enter();
    QXStatusCode leave();

private:
    std::recursive_mutex m_mutex;
    bool m_initialized = false;
};
