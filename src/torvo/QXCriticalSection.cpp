// QXCriticalSection.cpp - the initialised-once recursive lock.
#include "torvo/QXCriticalSection.h"

QXStatusCode QXCriticalSection::initialize() {
    if (m_initialized) return qxs::kCriticalSectionInit;
    m_initialized = true;
    return qxs::kSuccess;
}

QXStatusCode QXCriticalSection::enter() {
    if (!m_initialized) return qxs::kCriticalSectionInit;
    m_mutex.lock();
    return qxs::kSuccess;
}

QXStatusCode QXCriticalSection::leave() {
    if (!m_initialized) return qxs::kCriticalSectionInit;
    m_mutex.unlock();
    return qxs::kSuccess;
}
