// QXIOSubStream.cpp - the window stream. Every operation starts from the
// inner stream's position at that moment, so each access is clipped to the
// window from where the inner stream really stands.
#include "framework/QXIOSubStream.h"

#include <new>

QXIOSubStream::~QXIOSubStream() {
    releaseInner();
}

void QXIOSubStream::releaseInner() noexcept {
    if (m_inner == nullptr) {
        return;
    }
    // The inner stream may be a caller's that throws on closing: the window
    // lets it go all the same, since this runs in its destructor.
    try {
        m_inner->close();
    } catch (...) {
    }
    if (m_ownsInner) {
        delete m_inner;
    }
    m_inner = nullptr;
}

bool QXIOSubStream::isOpen() {
    return m_inner != nullptr && m_inner->isOpen();
}

QXStatusCode QXIOSubStream::open() {
    if (m_inner == nullptr) {
        return qxs::kStreamNotInitialized;
    }
    m_atEnd = false;
    if (!m_inner->isOpen()) {
        const QXStatusCode status = m_inner->open();
        if (status != qxs::kSuccess) {
            return status;
        }
    }
    return m_inner->seek(m_start, QXIOSeekBegin);
}

QXStatusCode QXIOSubStream::close() {
    return m_inner == nullptr ? qxs::kSuccess : m_inner->close();
}

uint32_t QXIOSubStream::read(void* buffer, uint32_t count) {
    if (m_inner == nullptr || (buffer == nullptr && count != 0)) {
        return 0;
    }
    const int64_t p = m_inner->tell();
    if (p < m_start) {
        // No position, or the shared inner stream was moved before the window.
        m_atEnd = false;
        return 0;
    }
    if (p >= m_stop) {
        m_atEnd = true;
        return 0;
    }
    const int64_t available = m_stop - p;
    uint32_t asked = count;
    if (static_cast<int64_t>(count) > available) {
        asked = static_cast<uint32_t>(available);
    }
    uint32_t got = m_inner->read(buffer, asked);
    if (got > asked) {
        got = asked;
    }
    m_atEnd = got < count;
    return got;
}

uint32_t QXIOSubStream::write(const void* buffer, uint32_t count) {
    m_atEnd = false;
    if (m_inner == nullptr || (buffer == nullptr && count != 0)) {
        return 0;
    }
    const int64_t p = m_inner->tell();
    if (p < m_start || p >= m_stop) {
        return 0;
    }
    const int64_t available = m_stop - p;
    uint32_t asked = count;
    if (static_cast<int64_t>(count) > available) {
        asked = static_cast<uint32_t>(available);
    }
    const uint32_t put = m_inner->write(buffer, asked);
    return put > asked ? asked : put;
}

QXStatusCode QXIOSubStream::seek(int64_t offset, QXIOSeekOrigin origin) {
    if (m_inner == nullptr) {
        return qxs::kStreamNotInitialized;
    }
    int64_t base = 0;
    switch (origin) {
    case QXIOSeekBegin: base = m_start; break;
    case QXIOSeekCurrent: {
        base = m_inner->tell();
        if (base < 0) {
            const int32_t error = m_inner->getLastError();
            return error != qxs::kSuccess ? error : qxs::kStreamInvalidState;
        }
        break;
    }
    case QXIOSeekEnd: base = m_stop; break;
    default: return qxs::kFailure;
    }
    m_atEnd = false;
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < m_start || target > m_stop) {
        return qxs::kStreamInvalidArguments;
    }
    return m_inner->seek(target, QXIOSeekBegin);
}

int64_t QXIOSubStream::tell() {
    if (m_inner == nullptr) {
        return -1;
    }
    const int64_t p = m_inner->tell();
    if (p < 0) {
        return p;
    }
    return p < m_start ? -1 : p - m_start;
}

QXIOStreamInf* QXIOSubStream::duplicate() {
    if (m_inner == nullptr) {
        return nullptr;
    }
    QXIOStreamInf* innerCopy = m_inner->duplicate();
    if (innerCopy == nullptr) {
        return nullptr;
    }
    auto* copy = new (std::nothrow) QXIOSubStream();
    if (copy == nullptr) {
        delete innerCopy;
        return nullptr;
    }
    copy->initialize(innerCopy, m_start, m_stop, true);
    return copy;
}

QXStatusCode QXIOSubStream::initialize(QXIOStreamInf* inner, int64_t start, int64_t end, bool ownsInner) {
    if (inner == nullptr || start < 0) {
        return qxs::kStreamInvalidArguments;
    }
    if (end < start) {
        return qxs::kFailure;
    }
    if (inner != m_inner) {
        releaseInner();
    }
    m_inner = inner;
    m_start = start;
    m_stop = end;
    m_atEnd = false;
    m_ownsInner = ownsInner;
    return qxs::kSuccess;
}
