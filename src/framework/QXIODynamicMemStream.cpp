// QXIODynamicMemStream.cpp - the growable memory stream: growth by a factor,
// zero-filled gaps when writing beyond the data, and seeks kept inside the
// range a 32-bit position can address.
#include "framework/QXIODynamicMemStream.h"

#include <algorithm>
#include <cstring>
#include <new>

QXIODynamicMemStream::~QXIODynamicMemStream() {
    close();
    releaseBuffer();
}

void QXIODynamicMemStream::releaseBuffer() noexcept {
    if (m_buffer != nullptr) {
        m_free(m_buffer);
        m_buffer = nullptr;
    }
    m_capacity = 0;
    m_length = 0;
}

QXStatusCode QXIODynamicMemStream::open() {
    if (!m_open) {
        m_end = false;
        m_open = true;
        m_position = 0;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIODynamicMemStream::close() {
    if (m_open) {
        m_position = kClosedPosition;
        m_open = false;
    }
    return qxs::kSuccess;
}

bool QXIODynamicMemStream::grow(uint64_t needed) {
    if (needed > kMaxSize) {
        return false;
    }
    if (m_capacity >= needed) {
        return true;
    }
    // Factor x capacity may pass the ceiling; needed never does.
    const double scaled = static_cast<double>(m_growthFactor) * static_cast<double>(m_capacity);
    const uint64_t byFactor = scaled >= static_cast<double>(kMaxSize) ? kMaxSize : static_cast<uint64_t>(scaled);
    const auto newCapacity = static_cast<uint32_t>(std::max<uint64_t>(needed, byFactor));

    uint8_t* block = nullptr;
    if (m_reallocate != nullptr) {
        block = static_cast<uint8_t*>(m_reallocate(m_buffer, newCapacity));
    } else {
        block = static_cast<uint8_t*>(m_allocate(newCapacity));
        if (block != nullptr && m_buffer != nullptr) {
            std::memcpy(block, m_buffer, m_capacity);
            m_free(m_buffer);
        }
    }
    if (block == nullptr) {
        return false;
    }
    m_buffer = block;
    m_capacity = newCapacity;
    return true;
}

uint32_t QXIODynamicMemStream::read(void* buffer, uint32_t count) {
    m_lastError = 1;
    if (!m_open) {
        return 0;
    }
    if (buffer == nullptr && count != 0) {
        m_lastError = qxs::kStreamInvalidArguments;
        return 0;
    }
    if (m_position >= m_length) {
        m_position = m_length;
        m_end = true;
        return 0;
    }
    const uint32_t n = std::min(count, m_length - m_position);
    if (n != 0) {
        std::memcpy(buffer, m_buffer + m_position, n);
    }
    m_position += n;
    m_end = n < count;
    return n;
}

uint32_t QXIODynamicMemStream::write(const void* buffer, uint32_t count) {
    m_lastError = 1;
    if (!m_open) {
        return 0;
    }
    if (buffer == nullptr && count != 0) {
        m_lastError = qxs::kStreamInvalidArguments;
        return 0;
    }
    m_end = false;
    if (!grow(static_cast<uint64_t>(m_position) + count)) {
        m_lastError = qxs::kStreamOutOfMemory;
        return 0;
    }
    if (m_position > m_length) {
        std::memset(m_buffer + m_length, 0, m_position - m_length);
    }
    if (count != 0) {
        std::memcpy(m_buffer + m_position, buffer, count);
    }
    m_position += count;
    m_length = std::max(m_length, m_position);
    return count;
}

QXStatusCode QXIODynamicMemStream::seek(int64_t offset, QXIOSeekOrigin origin) {
    if (offset < INT32_MIN || offset > INT32_MAX) {
        return qxs::kStreamInvalidArguments;
    }
    int64_t target = 0;
    switch (origin) {
    case QXIOSeekBegin: target = offset; break;
    case QXIOSeekCurrent: target = static_cast<int64_t>(m_position) + offset; break;
    case QXIOSeekEnd: target = static_cast<int64_t>(m_length) + offset; break;
    default: return qxs::kFailure;
    }
    m_end = false;
    if (target == static_cast<int64_t>(kClosedPosition)) {
        return qxs::kFailure;
    }
    // A 32-bit position beyond 2147483647 could never hold data; before 0
    // there is none either.
    if (target < 0 || target > static_cast<int64_t>(kMaxSize)) {
        return qxs::kStreamInvalidArguments;
    }
    m_position = static_cast<uint32_t>(target);
    return qxs::kSuccess;
}

int64_t QXIODynamicMemStream::tell() {
    m_lastError = 1;
    return static_cast<int64_t>(m_position);
}

QXIOStreamInf* QXIODynamicMemStream::duplicate() {
    auto* copy = new (std::nothrow) QXIODynamicMemStream();
    if (copy == nullptr) {
        m_lastError = qxs::kStreamOutOfMemory;
        return nullptr;
    }
    copy->m_allocate = m_allocate;
    copy->m_free = m_free;
    copy->m_reallocate = m_reallocate;
    copy->m_growthFactor = m_growthFactor;
    copy->m_initialSize = m_initialSize;
    if (m_capacity != 0) {
        copy->m_buffer = static_cast<uint8_t*>(m_allocate(m_capacity));
        if (copy->m_buffer == nullptr) {
            delete copy;
            return nullptr;
        }
        std::memcpy(copy->m_buffer, m_buffer, m_length);
    }
    copy->m_capacity = m_capacity;
    copy->m_length = m_length;
    return copy;
}

QXStatusCode QXIODynamicMemStream::initializeWithAllocator(uint32_t initialSize, AllocateFn allocate,
                                                           FreeFn free, ReallocateFn reallocate,
                                                           float growthFactor) {
    if (allocate == nullptr || free == nullptr) {
        return qxs::kStreamInvalidArguments;
    }
    if (m_open) {
        return qxs::kStreamInvalidState;
    }
    // The old block goes back through the callbacks that made it.
    releaseBuffer();
    m_allocate = allocate;
    m_free = free;
    m_reallocate = reallocate;
    return initialize(initialSize, growthFactor);
}

QXStatusCode QXIODynamicMemStream::initialize(uint32_t initialSize, float growthFactor) {
    if (m_open) {
        return qxs::kStreamInvalidState;
    }
    if (!(growthFactor > 1.0f && growthFactor <= 2.0f)) {
        return qxs::kStreamInvalidArguments;
    }
    if (initialSize > kMaxSize) {
        return qxs::kStreamInvalidArguments;
    }
    uint8_t* block = nullptr;
    if (initialSize != 0) {
        block = static_cast<uint8_t*>(m_allocate(initialSize));
        if (block == nullptr) {
            return qxs::kStreamOutOfMemory;
        }
    }
    releaseBuffer();
    m_buffer = block;
    m_initialSize = initialSize;
    m_capacity = initialSize;
    m_length = 0;
    m_position = 0;
    m_end = false;
    m_growthFactor = growthFactor;
    return qxs::kSuccess;
}
