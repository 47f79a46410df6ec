// QXIRunMask.h - selections of columns kept as runs: a QXIRunList holds the
// sorted, inclusive column runs of one row in one allocated block, a
// QXIRunBuffer grows such a list while a row or an intersection is built, and a
// QXIRunMask holds a list (or nothing) per row of a scene. A row without
// selected columns costs no memory. QXIMaskSource is what a stage may offer to
// limit a merge to the footprint of its data.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/QXStatusCode.h"

class QXIScene;

struct QXIRun {
    int32_t first;  // inclusive
    int32_t last;   // inclusive
};

class QXIRunList {
public:
    // A list holding a copy of `count` runs; null when count <= 0 or the block
    // cannot be allocated.
    static std::unique_ptr<QXIRunList> create(const QXIRun* runs, int32_t count);

    int32_t getNumRuns() const { return count_; }
    const QXIRun* begin() const { return runs(); }
    const QXIRun* end() const { return runs() + count_; }
    // The first run whose last column is at or after `column`, or end().
    const QXIRun* findRun(int32_t column) const;

    static void operator delete(void* p) noexcept;

private:
    explicit QXIRunList(int32_t count) : count_(count) {}
    const QXIRun* runs() const;
    QXIRun* runs();

    int32_t count_;
};

class QXIRunBuffer {
public:
    static constexpr int32_t kGrain = 256;

    // Capacity 256 runs; throws QXUtilException(8) when it cannot be allocated.
    QXIRunBuffer();
    QXIRunBuffer(const QXIRunBuffer&) = delete;
    QXIRunBuffer& operator=(const QXIRunBuffer&) = delete;
    ~QXIRunBuffer();

    void reset() { count_ = 0; }
    // Grows to the smallest multiple of 256 runs that holds `runs`; throws
    // QXUtilException(8) (old block freed, buffer empty) when it cannot.
    void reserve(int32_t runs);
    void append(const QXIRun& run);
    void appendRun(int32_t first, int32_t last) { append(QXIRun{first, last}); }
    // Appends the intersection of two sorted run lists.
    void intersect(const QXIRunList& a, const QXIRunList& b);
    // A new list with a copy of the runs; null when there are none or it
    // cannot be allocated.
    std::unique_ptr<QXIRunList> toRunList() const;

    int32_t getNumRuns() const { return count_; }
    int32_t getCapacity() const { return capacity_; }
    const QXIRun* getRuns() const { return runs_.get(); }

private:
    std::unique_ptr<QXIRun[]> runs_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

class QXIRunMask {
public:
    QXIRunMask() = default;
    QXIRunMask(const QXIRunMask&) = delete;
    QXIRunMask& operator=(const QXIRunMask&) = delete;
    ~QXIRunMask() = default;

    // Drops every row, then makes a table of `rowCount` rows without entries
    // (nothing allocated for 0 rows); 8 when the table cannot be allocated.
    QXStatusCode resize(uint32_t rowCount);
    void clear();
    // Deep copy; 8 when memory runs out (this mask is then empty).
    QXStatusCode copyFrom(const QXIRunMask& other);

    uint32_t getNumRows() const { return rowCount_; }
    // The row's list, or null for a row without selection or beyond the mask.
    const QXIRunList* getRow(uint32_t row) const;
    // Takes ownership; an empty list, or a row beyond the mask, frees it.
    void setRow(uint32_t row, std::unique_ptr<QXIRunList> list);

    // Row by row intersection of two other masks; this mask gets the larger
    // row count. 3 when either is this mask, 8 when memory runs out.
    QXStatusCode intersect(const QXIRunMask& a, const QXIRunMask& b);

private:
    std::unique_ptr<std::unique_ptr<QXIRunList>[]> rows_;
    uint32_t rowCount_ = 0;
};

// Limits a merge to the footprint of a stage's data.
class QXIMaskSource {
public:
    virtual ~QXIMaskSource() = default;
    virtual QXStatusCode buildMask(const QXIScene& scene, QXIRunMask& mask) = 0;
};
