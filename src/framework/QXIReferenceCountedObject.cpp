// QXIReferenceCountedObject.cpp - atomic retain/release and the holder.
#include "framework/QXIReferenceCountedObject.h"

#include "framework/QXAtomic.h"

QXIReferenceCountedObject::~QXIReferenceCountedObject() = default;

int32_t QXIReferenceCountedObject::retain() noexcept {
    return atomicIncrement(&m_refCount);
}

int32_t QXIReferenceCountedObject::release() noexcept {
    // Decide from our own decrement's result: another thread may drop the
    // last reference right after ours, so the member must not be read again.
    const int32_t count = atomicDecrement(&m_refCount);
    if (count <= 0) delete this;
    return count;
}

QXIRefHolder::~QXIRefHolder() {
    if (m_object) m_object->release();
    m_object = nullptr;
}

void QXIRefHolder::assign(QXIReferenceCountedObject* object) noexcept {
    if (object) object->retain();
    if (m_object) m_object->release();
    m_object = object;
}

void QXIRefHolder::adopt(QXIReferenceCountedObject* object) noexcept {
    QXIReferenceCountedObject* old = m_object;
    m_object = object;
    if (old) old->release();
}

QXIRefHolder& QXIRefHolder::retain() noexcept {
    if (m_object) m_object->retain();
    return *this;
}
