// QXIReferenceCountedObject.h - shared ownership for image stages and stage
// managers: an intrusive atomic reference count that starts at 1 and makes the
// object delete itself when the last reference goes; QXIRefHolder, a
// one-pointer owner of one such reference, and QXIRef<T>, the same with the
// object's own type.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class QXIReferenceCountedObject {
public:
    QXIReferenceCountedObject() noexcept = default;
    QXIReferenceCountedObject(const QXIReferenceCountedObject&) = delete;
    QXIReferenceCountedObject& operator=(const QXIReferenceCountedObject&) = delete;

    // Adds one reference; returns the new count.
    virtual int32_t retain() noexcept;
    // Gives one reference back; the object deletes itself when the count
    // reaches 0 or below. The result of the release that deleted the object
    // is the count it brought about; callers do not rely on it.
    virtual int32_t release() noexcept;

    // The current count (a snapshot; for diagnostics and tests).
    int32_t getReferenceCount() const noexcept { return m_refCount.load(); }

protected:
    // Only release() destroys an object.
    virtual ~QXIReferenceCountedObject();

private:
    std::atomic<int32_t> m_refCount{1};
};

// Holds one reference to an object, or nothing.
class QXIRefHolder {
public:
    QXIRefHolder() noexcept = default;
    QXIRefHolder(const QXIRefHolder&) = delete;
    QXIRefHolder& operator=(const QXIRefHolder&) = delete;
    ~QXIRefHolder();

    // Retains the new object first, then releases the held one, so assigning
    // the object already held keeps it alive.
    void assign(QXIReferenceCountedObject* object) noexcept;
    // Takes over a reference the caller already owns (such as a new object's
    // first one), releasing the held object.
    void adopt(QXIReferenceCountedObject* object) noexcept;
    // Hands out one extra reference to the held object (if any).
    QXIRefHolder& retain() noexcept;

    QXIReferenceCountedObject* get() const noexcept { return m_object; }
    template <class T>
    T* getAs() const noexcept {
        return dynamic_cast<T*>(m_object);
    }
    bool empty() const noexcept { return m_object == nullptr; }

private:
    QXIReferenceCountedObject* m_object = nullptr;
};

// Gives one reference back: QXIRef's deleter.
struct QXIReleaser {
    void operator()(QXIReferenceCountedObject* object) const noexcept { object->release(); }
};

// Owns one reference to an object of type T, or nothing.
template <class T>
using QXIRef = std::unique_ptr<T, QXIReleaser>;
