// QXIOCallbackStream.cpp - forwards every operation to the caller's callback.
// A missing callback makes its operation fail (145010 "operation unsupported",
// 0 bytes, no position) rather than call through null.
#include "framework/QXIOCallbackStream.h"

#include <new>

QXIOCallbackStream::~QXIOCallbackStream() {
    if (isOpen() && m_close != nullptr) {
        m_close(m_user);
    }
}

bool QXIOCallbackStream::isEOF() {
    return m_isEOF != nullptr && m_isEOF(m_user) == 1;
}

bool QXIOCallbackStream::isOpen() {
    return m_isOpen != nullptr && m_isOpen(m_user) == 1;
}

QXStatusCode QXIOCallbackStream::open() {
    if (isOpen()) {
        return qxs::kSuccess;
    }
    return m_open != nullptr ? m_open(m_user) : qxs::kStreamUnsupported;
}

QXStatusCode QXIOCallbackStream::close() {
    if (!isOpen()) {
        return qxs::kSuccess;
    }
    return m_close != nullptr ? m_close(m_user) : qxs::kStreamUnsupported;
}

uint32_t QXIOCallbackStream::read(void* buffer, uint32_t count) {
    if (m_read == nullptr) {
        return 0;
    }
    const uint32_t got = m_read(m_user, buffer, count);
    // A callback that claims more than it was asked for must not make a
    // caller look past its own buffer.
    return got > count ? count : got;
}

uint32_t QXIOCallbackStream::write(const void* buffer, uint32_t count) {
    if (m_write == nullptr) {
        return 0;
    }
    const uint32_t put = m_write(m_user, buffer, count);
    return put > count ? count : put;
}

QXStatusCode QXIOCallbackStream::seek(int64_t offset, QXIOSeekOrigin origin) {
    return m_seek != nullptr ? m_seek(m_user, offset, static_cast<int32_t>(origin)) : qxs::kStreamUnsupported;
}

int64_t QXIOCallbackStream::tell() {
    return m_tell != nullptr ? m_tell(m_user) : -1;
}

QXIOStreamInf* QXIOCallbackStream::duplicate() {
    if (m_duplicate == nullptr) {
        return nullptr;
    }
    // Made before the callback so a failed allocation leaves no orphaned
    // user data behind.
    auto* copy = new (std::nothrow) QXIOCallbackStream();
    if (copy == nullptr) {
        return nullptr;
    }
    copy->initialize(m_open, m_close, m_read, m_write, m_seek, m_tell, m_isEOF, m_isOpen, m_duplicate,
                     m_duplicate(m_user));
    return copy;
}

QXStatusCode QXIOCallbackStream::initialize(QXIOOpenCallback openFn, QXIOCloseCallback closeFn,
                                            QXIOReadCallback readFn, QXIOWriteCallback writeFn,
                                            QXIOSeekCallback seekFn, QXIOTellCallback tellFn,
                                            QXIOIsEOFCallback isEOFFn, QXIOIsOpenCallback isOpenFn,
                                            QXIODuplicateCallback duplicateFn, void* user) {
    m_open = openFn;
    m_close = closeFn;
    m_read = readFn;
    m_write = writeFn;
    m_seek = seekFn;
    m_tell = tellFn;
    m_isEOF = isEOFFn;
    m_isOpen = isOpenFn;
    m_duplicate = duplicateFn;
    m_user = user;
    return qxs::kSuccess;
}
