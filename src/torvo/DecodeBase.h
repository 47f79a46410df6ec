// DecodeBase.h - the subband row cache of one generation-3/4 decode. The
// inverse transform asks for spans of subband rows; each subband keeps one
// subblock row of coefficients in every selected band. A miss decodes the
// whole span of subblocks through a two-stage TBB pipeline: a serial reader
// that fetches each subblock's stored planes from the plane store, and
// parallel decoders that entropy-decode into the cache, apply the colour
// transform and poll the interrupt delegate. Rows the decode will reach next
// are decoded ahead on the workers (one reader hands each subblock to the
// decoders as it reads it, the last few band by band) while the caller
// transforms; only their reading is bound to the strip.
// Everything else runs on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/QXStatusCode.h"
#include "torvo/TG3ColorTransformSupport.h"

class QXIInterruptDelegate;
class TG3ImageInfo;
class TG3PlaneStoreClient;

// The process-wide default worker count (TBB's), asked once and published
// safely to every thread.
int32_t tg3DefaultThreadCount();

class DecodeBase {
public:
    // Largest cache block of one subband, in bytes: a file's subblock size
    // and widths must not make one miss allocate without bound.
    static constexpr uint64_t kMaxBlockBytes = uint64_t{1} << 31;

    // The transform and cache entries are made by create; the constructor
    // only stores. threads below 1 means the process default.
    DecodeBase(const TG3ImageInfo& info, TG3PlaneStoreClient& client,
               QXIInterruptDelegate* interrupt, int32_t threads);
    DecodeBase(const DecodeBase&) = delete;
    DecodeBase& operator=(const DecodeBase&) = delete;
    virtual ~DecodeBase();

    // A ready DecodeBase, or null when its parts cannot be allocated.
    static std::unique_ptr<DecodeBase> create(const TG3ImageInfo& info, TG3PlaneStoreClient& client,
                                              QXIInterruptDelegate* interrupt, int32_t threads);

    // rows[j] = coefficient (y, x0) of subband k in selected band j; x1 - x0
    // + 1 values follow. A subband beyond the image's leaves rows untouched
    // (answers 0). 2009 outside the subband; 2012 when the block cannot be
    // allocated; otherwise the first failure of a miss's decode, chosen by
    // subblock order so that it does not depend on scheduling.
    QXStatusCode getSubbandRows(int32_t** rows, uint32_t k, uint32_t y, uint32_t x0, uint32_t x1);
    // One row span of one subband, for prefetch; yLast is the last row of
    // the subband the decode will ask for.
    struct RowRequest {
        uint32_t k, y, x0, x1, yLast;
    };
    // Decodes the subblock rows of every request that would miss, all in one
    // pipeline run, so that the subbands a transform level needs together
    // keep every worker busy; then starts decoding the next subblock rows of
    // the same spans on the workers while the caller goes on (look-ahead),
    // when the decode will reach them. Requests beyond the image are skipped.
    QXStatusCode prefetch(const RowRequest* requests, size_t count);
    // Waits until the look-ahead has read every subblock it was given, so
    // that the plane store's stream may close (it does between strips); the
    // decoding goes on.
    void stopReading() noexcept;
    // Waits for the whole look-ahead.
    void quiesce() noexcept;
    uint16_t getSubblockSize() const noexcept { return m_subblockSize; }
    uint8_t getSubbandCount() const noexcept { return m_subbandCount; }
    uint16_t getBandCount() const noexcept { return m_bandCount; }
    int32_t getThreadCount() const noexcept { return m_threads; }
    // Frees every entry's block; the next request of each subband misses.
    void flushCache() noexcept;
    // Misses of a subband so far (for tests and tuning).
    uint32_t getMissCount(uint32_t k) const noexcept {
        return k < m_cache.size() ? m_cache[k].misses : 0;
    }

private:
    // Frees a block's cache-line aligned samples.
    struct AlignedFree {
        void operator()(int32_t* p) const noexcept;
    };
    // One subblock row span of one subband in every selected band. Rows are
    // stride samples apart, a whole number of cache lines, and the samples
    // start on a line: neighbouring subblocks, decoded on different workers
    // into the same rows, then never write to one cache line.
    struct Block {
        uint32_t first = 0;
        uint32_t last = 0;
        uint32_t width = 0;
        uint32_t stride = 0;
        bool valid = false;
        std::unique_ptr<int32_t[], AlignedFree> data;
        std::vector<int32_t*> bandRows;
        bool covers(uint32_t f, uint32_t l) const { return valid && f >= first && l <= last; }
    };
    struct CacheEntry {
        Block current;      // what requests are served from
        Block ahead;        // the next subblock row, decoded by a look-ahead run
        bool aheadPending = false;
        uint32_t misses = 0;
    };
    struct Scratch;

    struct Span {
        CacheEntry* entry;
        Block* block;
        uint32_t k;
    };
    static constexpr size_t kMaxSpans = 64;
    struct WorkItem;
    struct Task;
    QXStatusCode prepareBlock(Block& block, uint32_t width);
    QXStatusCode decodeSpans(const Span* spans, size_t count);
    // Decodes a task's band (or bands); last tells whether it finished its
    // subblock, which then has its colour transform (and the poll).
    QXStatusCode decodeItem(const Span* spans, const Task& task, bool poll, bool& last);
    bool splitsBands(size_t subblocks) const noexcept;
    template <class Next>
    QXStatusCode runDecoders(const Span* spans, size_t subblocks, bool poll, Next&& next);
    QXStatusCode decodeAhead(size_t first, size_t end);
    void startAhead(const RowRequest* requests, size_t count);
    void joinAhead() noexcept;
    QXStatusCode checkInterrupt();

    const TG3ImageInfo& m_info;
    TG3PlaneStoreClient& m_client;
    QXIInterruptDelegate* m_interrupt;
    int32_t m_threads;
    uint16_t m_subblockSize;
    uint8_t m_subbandCount;
    uint16_t m_bandCount;
    std::unique_ptr<TG3ColorTransformSupport::Transformer> m_transform;
    std::vector<CacheEntry> m_cache;
    std::mutex m_interruptLock;
    struct Workers;
    std::unique_ptr<Workers> m_workers;
    // The look-ahead queue since the last join: the caller appends spans
    // (every level's next subblock row, so that no level misses while the
    // caller transforms), one task at a time reads and then decodes what it
    // finds queued. It never polls the interrupt delegate, which the caller
    // may be calling between strips; the caller polls when it takes rows.
    // m_aheadLock guards the counts, the results and m_aheadTaskActive;
    // m_aheadRead signals the end of each batch's reading.
    static constexpr size_t kMaxAhead = 32;
    bool m_aheadRunning = false;  // queued since the last join (caller only)
    Span m_aheadSpans[kMaxAhead] = {};
    QXStatusCode m_aheadResults[kMaxAhead] = {};
    size_t m_aheadCount = 0;
    size_t m_aheadTaken = 0;
    size_t m_aheadReadEnd = 0;  // spans whose subblocks are read
    bool m_aheadTaskActive = false;
    std::vector<std::unique_ptr<WorkItem>> m_aheadItems;  // the look-ahead task's alone
    std::mutex m_aheadLock;
    std::condition_variable m_aheadRead;
};
