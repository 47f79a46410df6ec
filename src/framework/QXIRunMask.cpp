// QXIRunMask.cpp - run lists in one block, the growable run buffer, and the
// per-row run mask with its intersection.
#include "framework/QXIRunMask.h"

#include <algorithm>
#include <cstring>
#include <new>

std::unique_ptr<QXIRunList> QXIRunList::create(const QXIRun* runs, int32_t count) {
    if (count <= 0 || runs == nullptr) return nullptr;
    const size_t bytes = sizeof(QXIRunList) + sizeof(QXIRun) * static_cast<size_t>(count);
    void* block = ::operator new(bytes, std::nothrow);
    if (block == nullptr) return nullptr;
    std::unique_ptr<QXIRunList> list(new (block) QXIRunList(count));
    std::memcpy(list->runs(), runs, sizeof(QXIRun) * static_cast<size_t>(count));
    return list;
}

void QXIRunList::operator delete(void* p) noexcept { ::operator delete(p); }

const QXIRun* QXIRunList::runs() const {
    return reinterpret_cast<const QXIRun*>(reinterpret_cast<const unsigned char*>(this) +
                                           sizeof(QXIRunList));
}

QXIRun* QXIRunList::runs() {
    return reinterpret_cast<QXIRun*>(reinterpret_cast<unsigned char*>(this) + sizeof(QXIRunList));
}

const QXIRun* QXIRunList::findRun(int32_t column) const {
    return std::lower_bound(begin(), end(), column,
                            [](const QXIRun& run, int32_t c) { return run.last < c; });
}

QXIRunBuffer::QXIRunBuffer() { reserve(kGrain); }

QXIRunBuffer::~QXIRunBuffer() = default;

void QXIRunBuffer::reserve(int32_t runs) {
    if (runs <= capacity_) return;
    const int64_t wanted = (int64_t{runs} + kGrain - 1) / kGrain * kGrain;
    std::unique_ptr<QXIRun[]> grown;
    if (wanted <= INT32_MAX) grown.reset(new (std::nothrow) QXIRun[static_cast<size_t>(wanted)]);
    if (!grown) {
        runs_.reset();
        count_ = 0;
        capacity_ = 0;
        throw QXUtilException(qxs::kOutOfMemory);
    }
    if (count_ > 0) std::memcpy(grown.get(), runs_.get(), sizeof(QXIRun) * static_cast<size_t>(count_));
    runs_ = std::move(grown);
    capacity_ = static_cast<int32_t>(wanted);
}

void QXIRunBuffer::append(const QXIRun& run) {
    if (count_ == capacity_) reserve(count_ + 1);
    runs_[count_++] = run;
}

void QXIRunBuffer::intersect(const QXIRunList& a, const QXIRunList& b) {
    const QXIRun* ra = a.begin();
    const QXIRun* rb = b.begin();
    while (ra != a.end() && rb != b.end()) {
        const int32_t first = std::max(ra->first, rb->first);
        const int32_t last = std::min(ra->last, rb->last);
        if (first <= last) appendRun(first, last);
        const bool stepA = ra->last == last;
        const bool stepB = rb->last == last;
        if (stepA) ++ra;
        if (stepB) ++rb;
    }
}

std::unique_ptr<QXIRunList> QXIRunBuffer::toRunList() const {
    return QXIRunList::create(runs_.get(), count_);
}

QXStatusCode QXIRunMask::resize(uint32_t rowCount) {
    clear();
    if (rowCount == 0) return qxs::kSuccess;
    rows_.reset(new (std::nothrow) std::unique_ptr<QXIRunList>[rowCount]);
    if (!rows_) return qxs::kOutOfMemory;
    rowCount_ = rowCount;
    return qxs::kSuccess;
}

void QXIRunMask::clear() {
    rows_.reset();
    rowCount_ = 0;
}

QXStatusCode QXIRunMask::copyFrom(const QXIRunMask& other) {
    if (&other == this) return qxs::kSuccess;
    const QXStatusCode status = resize(other.rowCount_);
    if (status != qxs::kSuccess) return status;
    for (uint32_t r = 0; r < rowCount_; ++r) {
        const QXIRunList* list = other.getRow(r);
        if (list == nullptr) continue;
        rows_[r] = QXIRunList::create(list->begin(), list->getNumRuns());
        if (!rows_[r]) {
            clear();
            return qxs::kOutOfMemory;
        }
    }
    return qxs::kSuccess;
}

const QXIRunList* QXIRunMask::getRow(uint32_t row) const {
    return row < rowCount_ ? rows_[row].get() : nullptr;
}

void QXIRunMask::setRow(uint32_t row, std::unique_ptr<QXIRunList> list) {
    if (row >= rowCount_) return;
    if (list && list->getNumRuns() <= 0) list.reset();
    rows_[row] = std::move(list);
}

QXStatusCode QXIRunMask::intersect(const QXIRunMask& a, const QXIRunMask& b) {
    if (&a == this || &b == this) return qxs::kBadParameter;
    const QXStatusCode status = resize(std::max(a.rowCount_, b.rowCount_));
    if (status != qxs::kSuccess) return status;
    try {
        QXIRunBuffer buffer;
        const uint32_t common = std::min(a.rowCount_, b.rowCount_);
        for (uint32_t r = 0; r < common; ++r) {
            const QXIRunList* ra = a.getRow(r);
            const QXIRunList* rb = b.getRow(r);
            if (ra == nullptr || rb == nullptr) continue;
            buffer.reset();
            buffer.intersect(*ra, *rb);
            setRow(r, buffer.toRunList());
        }
    } catch (const QXUtilException& e) {
        clear();
        return e.code;
    }
    return qxs::kSuccess;
}
