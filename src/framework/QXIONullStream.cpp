// QXIONullStream.cpp - the counting stream and the shared instance.
#include "framework/QXIONullStream.h"

#include <new>

QXStatusCode QXIONullStream::open() {
    m_open = true;
    return qxs::kSuccess;
}

QXStatusCode QXIONullStream::close() {
    m_open = false;
    return qxs::kSuccess;
}

uint32_t QXIONullStream::advance(uint32_t count) {
    int64_t next = 0;
    if (!m_open || __builtin_add_overflow(m_position, static_cast<int64_t>(count), &next)) {
        return 0;
    }
    m_position = next;
    return count;
}

uint32_t QXIONullStream::read(void* /*buffer*/, uint32_t count) {
    return advance(count);
}

uint32_t QXIONullStream::write(const void* /*buffer*/, uint32_t count) {
    return advance(count);
}

QXStatusCode QXIONullStream::seek(int64_t offset, QXIOSeekOrigin origin) {
    if (!m_open) {
        return qxs::kFailure;
    }
    int64_t target = 0;
    switch (origin) {
    case QXIOSeekBegin: target = offset; break;
    case QXIOSeekCurrent:
        if (__builtin_add_overflow(m_position, offset, &target)) {
            return qxs::kStreamInvalidArguments;
        }
        break;
    default: return qxs::kFailure;
    }
    if (target < 0) {
        return qxs::kStreamInvalidArguments;
    }
    m_position = target;
    return qxs::kSuccess;
}

QXIOStreamInf* QXIONullStream::duplicate() {
    return new (std::nothrow) QXIONullStream();
}

QXIONullStream& getSharedNullStream() {
    // A function-local static is made exactly once even under concurrent
    // first calls.
    static QXIONullStream shared;
    return shared;
}
