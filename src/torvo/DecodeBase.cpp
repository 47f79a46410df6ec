// DecodeBase.cpp - the subband row cache and its subblock pipeline.
#include "torvo/DecodeBase.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "framework/QXIDelegates.h"
#include "torvo/TG3BitPlaneDecoder.h"
#include "torvo/TG3ImageInfo.h"
#include "torvo/TG3PlaneStore.h"
#include "torvo/TG3Subblock.h"

int32_t tg3DefaultThreadCount() {
    // A function-local static is initialised once, and every thread sees the
    // finished value.
    static const int32_t count = std::max(1, tbb::info::default_concurrency());
    return count;
}

// Per-thread state of the decoders: the entropy decoder's scratch and the
// view of one subblock's planes, reused from subblock to subblock.
struct DecodeBase::Scratch {
    TG3BitPlaneDecoder decoder;
    std::vector<TG3StoredPlane> planes;
};

// One subblock on its way from the reader to a decoder.
struct DecodeBase::WorkItem {
    TG3Subblock subblock;
    size_t span = 0;
    uint32_t ordinal = 0;  // position in the run, for the failure order
    std::atomic<bool> handedOver{false};
    std::atomic<uint16_t> pendingBands{0};  // when decoded band by band
};

// What a decoder is handed: a subblock, and one of its bands or all.
struct DecodeBase::Task {
    static constexpr uint16_t kAllBands = 0xFFFF;
    WorkItem* item = nullptr;
    uint16_t band = kAllBands;
};

namespace {
void announceRun();
void joinRun();
}  // namespace

struct DecodeBase::Workers {
    // The look-ahead run's body. It is handed to TBB by reference and reads
    // its owner only after joinRun, so that a race detector sees the order.
    struct AheadTask {
        DecodeBase* self;
        // Decodes batches until the queue is empty; spans queued while a
        // batch runs are taken by the next turn of the loop.
        void operator()() const {
            joinRun();
            DecodeBase& base = *self;
            for (;;) {
                size_t first = 0, end = 0;
                {
                    std::lock_guard<std::mutex> lock(base.m_aheadLock);
                    if (base.m_aheadTaken == base.m_aheadCount) {
                        base.m_aheadTaskActive = false;
                        break;
                    }
                    first = base.m_aheadTaken;
                    end = base.m_aheadCount;
                    base.m_aheadTaken = end;
                }
                const QXStatusCode status = base.decodeAhead(first, end);
                std::lock_guard<std::mutex> lock(base.m_aheadLock);
                for (size_t j = first; j < end; ++j) base.m_aheadResults[j] = status;
            }
            // Whoever waits for the reading to end learns that nothing is left.
            base.m_aheadRead.notify_all();
            base.m_workers->aheadFinished.fetch_add(1, std::memory_order_release);
        }
    };

    Workers(int32_t threads, DecodeBase* owner) : arena(threads), aheadTask{owner} {}
    tbb::task_arena arena;
    tbb::enumerable_thread_specific<Scratch> scratch;
    tbb::task_group aheadGroup;
    AheadTask aheadTask;
    std::atomic<uint32_t> aheadFinished{0};
};

namespace {

// The first failure of a run in subblock order: (position << 32) | status,
// kept at its minimum by compare-exchange so that the same input reports
// the same status however the decoders were scheduled.
class RunStatus {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};

    void record(uint32_t position, QXStatusCode status) noexcept {
        const uint64_t value = (uint64_t{position} << 32) | static_cast<uint32_t>(status);
        uint64_t current = m_word.load(std::memory_order_relaxed);
        while (value < current &&
               !m_word.compare_exchange_weak(current, value, std::memory_order_acq_rel)) {
        }
    }
    QXStatusCode status() const noexcept {
        const uint64_t value = m_word.load(std::memory_order_acquire);
        return value == kNone ? qxs::kSuccess : static_cast<QXStatusCode>(value & 0xFFFFFFFFu);
    }

private:
    std::atomic<uint64_t> m_word{kNone};
};

}  // namespace

DecodeBase::DecodeBase(const TG3ImageInfo& info, TG3PlaneStoreClient& client,
                       QXIInterruptDelegate* interrupt, int32_t threads)
    : m_info(info),
      m_client(client),
      m_interrupt(interrupt),
      m_threads(threads > 0 ? threads : tg3DefaultThreadCount()),
      m_subblockSize(info.subblockSize),
      m_subbandCount(static_cast<uint8_t>(info.subbands.size())),
      m_bandCount(client.getBandSelection().count()) {}

DecodeBase::~DecodeBase() { quiesce(); }

std::unique_ptr<DecodeBase> DecodeBase::create(const TG3ImageInfo& info,
                                               TG3PlaneStoreClient& client,
                                               QXIInterruptDelegate* interrupt, int32_t threads) {
    try {
        auto base = std::make_unique<DecodeBase>(info, client, interrupt, threads);
        const TG3BandBitSet& bands = client.getBandSelection();
        const bool firstThree = bands.isSet(0) && bands.isSet(1) && bands.isSet(2);
        base->m_transform = TG3ColorTransformSupport::create(info, 1, bands.count(), firstThree);
        base->m_cache.resize(info.subbands.size());
        base->m_workers = std::make_unique<Workers>(base->m_threads, base.get());
        return base;
    } catch (...) {
        return nullptr;
    }
}

void DecodeBase::flushCache() noexcept {
    quiesce();
    m_aheadItems.clear();
    m_aheadItems.shrink_to_fit();
    for (CacheEntry& entry : m_cache)
        for (Block* block : {&entry.current, &entry.ahead}) {
            block->data.reset();
            block->bandRows.clear();
            block->bandRows.shrink_to_fit();
            block->width = 0;
            block->stride = 0;
            block->valid = false;
        }
}

namespace {
constexpr size_t kCacheLine = 64;
constexpr uint64_t kLineSamples = kCacheLine / sizeof(int32_t);
}  // namespace

void DecodeBase::AlignedFree::operator()(int32_t* p) const noexcept {
    ::operator delete[](p, std::align_val_t{kCacheLine});
}

QXStatusCode DecodeBase::prepareBlock(Block& block, uint32_t width) {
    block.valid = false;
    if (block.data && block.width == width) return qxs::kSuccess;
    block.data.reset();
    block.width = 0;
    block.stride = 0;
    const uint64_t stride = (uint64_t{width} + kLineSamples - 1) / kLineSamples * kLineSamples;
    const uint64_t values = uint64_t{m_subblockSize} * stride * m_bandCount;
    if (values == 0 || values * sizeof(int32_t) > kMaxBlockBytes) return qxs::kTorvoOutOfMemory;
    block.data.reset(static_cast<int32_t*>(::operator new[](
        static_cast<size_t>(values) * sizeof(int32_t), std::align_val_t{kCacheLine}, std::nothrow)));
    if (!block.data) return qxs::kTorvoOutOfMemory;
    try {
        block.bandRows.resize(m_bandCount);
    } catch (...) {
        block.data.reset();
        return qxs::kTorvoOutOfMemory;
    }
    const size_t perBand = size_t{m_subblockSize} * stride;
    for (uint16_t j = 0; j < m_bandCount; ++j) block.bandRows[j] = block.data.get() + j * perBand;
    block.width = width;
    block.stride = static_cast<uint32_t>(stride);
    return qxs::kSuccess;
}

namespace {

// Subblock indices first..last and the width of a row span of a subband.
struct SpanGeometry {
    uint32_t first, last, width;
};

SpanGeometry spanOf(const TG3SubbandGeometry& g, uint32_t s, uint32_t y, uint32_t x0, uint32_t x1) {
    const uint32_t r = y / s, c0 = x0 / s, c1 = x1 / s;
    const auto width =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{c1 + 1} * s, g.width) - uint64_t{c0} * s);
    return {c0 + r * g.subblockColumns, c1 + r * g.subblockColumns, width};
}

}  // namespace

QXStatusCode DecodeBase::prefetch(const RowRequest* requests, size_t count) {
    Span spans[kMaxSpans];
    size_t n = 0;
    bool tookAhead = false;
    QXStatusCode status = qxs::kSuccess;
    const uint32_t s = m_subblockSize;
    for (size_t i = 0; i < count; ++i) {
        const RowRequest& q = requests[i];
        if (q.k >= m_subbandCount) continue;
        const TG3SubbandGeometry& g = m_info.subbands[q.k];
        if (q.x1 >= g.width || q.y >= g.height || q.x0 > q.x1 || m_bandCount == 0) {
            status = qxs::kTorvoBadArgument;
            break;
        }
        const SpanGeometry span = spanOf(g, s, q.y, q.x0, q.x1);
        CacheEntry& entry = m_cache[q.k];
        if (entry.current.covers(span.first, span.last)) continue;
        if (entry.aheadPending && span.first >= entry.ahead.first && span.last <= entry.ahead.last)
            joinAhead();
        if (entry.ahead.covers(span.first, span.last)) {
            std::swap(entry.current, entry.ahead);
            entry.ahead.valid = false;
            ++entry.misses;
            tookAhead = true;
            continue;
        }
        bool listed = false;
        for (size_t j = 0; j < n; ++j) listed = listed || spans[j].entry == &entry;
        if (listed || n == kMaxSpans) continue;
        // The plane store serves one run at a time.
        joinAhead();
        status = prepareBlock(entry.current, span.width);
        if (status != qxs::kSuccess) break;
        entry.current.first = span.first;
        entry.current.last = span.last;
        ++entry.misses;
        spans[n++] = Span{&entry, &entry.current, q.k};
    }
    // Look-ahead decoders do not poll: the caller does for them.
    if (status == qxs::kSuccess && tookAhead) status = checkInterrupt();
    if (status == qxs::kSuccess && n > 0) status = decodeSpans(spans, n);
    // A failed run leaves partial rows: they are never served.
    for (size_t j = 0; j < n; ++j) spans[j].block->valid = status == qxs::kSuccess;
    if (status == qxs::kSuccess && m_threads > 1) startAhead(requests, count);
    return status;
}

void DecodeBase::startAhead(const RowRequest* requests, size_t count) {
    const uint32_t s = m_subblockSize;
    // New spans go after the queued ones; the task reads only up to the
    // count it sees under the lock, so these slots are the caller's alone.
    const size_t begin = m_aheadCount;
    size_t n = begin;
    for (size_t i = 0; i < count && n < kMaxAhead; ++i) {
        const RowRequest& q = requests[i];
        if (q.k >= m_subbandCount) continue;
        const TG3SubbandGeometry& g = m_info.subbands[q.k];
        const uint64_t next = (uint64_t{q.y} / s + 1) * s;
        if (next >= g.height || next > q.yLast) continue;
        const SpanGeometry span = spanOf(g, s, static_cast<uint32_t>(next), q.x0, q.x1);
        CacheEntry& entry = m_cache[q.k];
        // A pending block belongs to the task until the join.
        if (entry.aheadPending || entry.current.covers(span.first, span.last) ||
            entry.ahead.covers(span.first, span.last))
            continue;
        if (prepareBlock(entry.ahead, span.width) != qxs::kSuccess) continue;
        entry.ahead.first = span.first;
        entry.ahead.last = span.last;
        entry.aheadPending = true;
        m_aheadResults[n] = qxs::kTorvoOutOfMemory;  // until decoded
        m_aheadSpans[n++] = Span{&entry, &entry.ahead, q.k};
    }
    if (n == begin) return;
    m_aheadRunning = true;
    bool launch = false;
    {
        std::lock_guard<std::mutex> lock(m_aheadLock);
        m_aheadCount = n;
        launch = !m_aheadTaskActive;
        m_aheadTaskActive = true;
    }
    if (!launch) return;
    try {
        // Enqueued, not spawned: the caller leaves the run to the workers
        // and may wait for its reading outside the arena, and only an
        // enqueued task is sure to wake a worker. Made in the group, so that
        // joinAhead's wait covers it.
        Workers& workers = *m_workers;
        tbb::task_handle task = workers.aheadGroup.defer(std::cref(workers.aheadTask));
        announceRun();
        workers.arena.enqueue(std::move(task));
    } catch (...) {
        // Not started: the rows stay invalid and are decoded when asked for.
        std::lock_guard<std::mutex> lock(m_aheadLock);
        m_aheadTaken = m_aheadCount;
        m_aheadTaskActive = false;
    }
}

void DecodeBase::joinAhead() noexcept {
    if (!m_aheadRunning) return;
    bool joined = true;
    try {
        m_workers->arena.execute([this] { m_workers->aheadGroup.wait(); });
    } catch (...) {
        joined = false;
    }
    m_workers->aheadFinished.load(std::memory_order_acquire);
    m_aheadRunning = false;
    // A failed look-ahead is forgotten: the rows are decoded again when they
    // are asked for, and that run reports.
    std::lock_guard<std::mutex> lock(m_aheadLock);
    for (size_t j = 0; j < m_aheadCount; ++j) {
        m_aheadSpans[j].entry->aheadPending = false;
        m_aheadSpans[j].block->valid =
            joined && j < m_aheadTaken && m_aheadResults[j] == qxs::kSuccess;
    }
    m_aheadCount = 0;
    m_aheadTaken = 0;
    m_aheadReadEnd = 0;
}

void DecodeBase::stopReading() noexcept {
    if (!m_aheadRunning) return;
    std::unique_lock<std::mutex> lock(m_aheadLock);
    m_aheadRead.wait(lock, [this] { return !m_aheadTaskActive || m_aheadReadEnd == m_aheadCount; });
}

void DecodeBase::quiesce() noexcept { joinAhead(); }

QXStatusCode DecodeBase::getSubbandRows(int32_t** rows, uint32_t k, uint32_t y, uint32_t x0,
                                        uint32_t x1) {
    if (k >= m_subbandCount) return qxs::kSuccess;
    const RowRequest request{k, y, x0, x1, 0};
    const QXStatusCode status = prefetch(&request, 1);
    if (status != qxs::kSuccess) return status;
    const TG3SubbandGeometry& g = m_info.subbands[k];
    const uint32_t s = m_subblockSize;
    const Block& block = m_cache[k].current;
    const uint32_t firstColumn = (block.first % g.subblockColumns) * s;
    const size_t offset = size_t{y - (y / s) * s} * block.stride + (x0 - firstColumn);
    for (uint16_t j = 0; j < m_bandCount; ++j) rows[j] = block.bandRows[j] + offset;
    return qxs::kSuccess;
}

QXStatusCode DecodeBase::checkInterrupt() {
    if (!m_interrupt) return qxs::kSuccess;
    // The caller's delegate need not be thread-safe: one call at a time.
    std::lock_guard<std::mutex> lock(m_interruptLock);
    return m_interrupt->checkInterrupt();
}

namespace {

// The filters' bodies are copied by the caller and read by the workers
// before any code of ours runs; under ThreadSanitizer this token tells it
// that the start of a run orders the two.
#if defined(__SANITIZE_THREAD__)
char g_runToken;
#endif
void announceRun() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&g_runToken);
#endif
}
void joinRun() {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&g_runToken);
#endif
}

// Ends a serial stage's turn: the next turn, on whichever thread, sees all
// that this one did.
struct EndTurn {
    std::atomic<uint32_t>& word;
    uint32_t value;
    ~EndTurn() { word.store(value, std::memory_order_release); }
};

// The pipeline orders the reader's calls, hands items to decoders and
// finishes every item before the run returns. Race detectors built without
// TBB cannot see those hand-offs; these release/acquire pairs state the same
// order in code they can see, at one atomic operation per subblock.
struct HandOff {
    std::atomic<uint32_t> started{0};   // caller to every stage
    std::atomic<uint32_t> readerTurn{0};
    std::atomic<uint32_t> decoded{0};   // decoders back to the caller
};

}  // namespace

QXStatusCode DecodeBase::decodeItem(const Span* spans, const Task& task, bool poll, bool& last) {
    WorkItem& item = *task.item;
    last = true;
    try {
        const Block& entry = *spans[item.span].block;
        const TG3Subblock& subblock = item.subblock;
        int32_t* const* bandRows = entry.bandRows.data();
        Scratch& scratch = m_workers->scratch.local();
        TG3SubblockCoding coding;
        subblock.describe(scratch.planes, coding);
        const size_t columnOffset = size_t{subblock.index - entry.first} * m_subblockSize;
        if (task.band != Task::kAllBands) {
            coding.bandCount = 1;
            coding.planes += size_t{task.band} * kTG3PlanesPerBand;
            bandRows += task.band;
        }
        QXStatusCode status =
            scratch.decoder.decode(coding, bandRows, entry.stride, columnOffset, true);
        // The colour transform needs every band: the last band's decoder
        // applies it.
        if (task.band != Task::kAllBands)
            last = item.pendingBands.fetch_sub(1, std::memory_order_acq_rel) == 1;
        if (!last) return status;
        if (status == qxs::kSuccess && m_transform)
            m_transform->transform(entry.bandRows.data(), entry.stride, columnOffset, subblock.width,
                                   subblock.height);
        if (status == qxs::kSuccess && poll) status = checkInterrupt();
        return status;
    } catch (...) {
        return qxs::kTorvoOutOfMemory;
    }
}

bool DecodeBase::splitsBands(size_t subblocks) const noexcept {
    // A run of few subblocks keeps the workers busy only band by band.
    return m_bandCount > 1 && subblocks < 4 * static_cast<size_t>(m_threads);
}

// One pipeline run: a serial source hands the subblocks that next(run) gives
// (null at the end, or after recording a failure), whole or band by band, to
// parallel decoders; the decoder that finishes a subblock frees it.
template <class Next>
QXStatusCode DecodeBase::runDecoders(const Span* spans, size_t subblocks, bool poll, Next&& next) {
    RunStatus run;
    HandOff order;
    const uint16_t bands = m_bandCount;
    const bool split = splitsBands(subblocks);
    WorkItem* splitting = nullptr;  // handed out band by band
    uint16_t band = 0;
    order.started.store(1, std::memory_order_release);

    auto source = [&](tbb::flow_control& control) -> Task {
        joinRun();
        order.started.load(std::memory_order_acquire);
        const uint32_t turn = order.readerTurn.load(std::memory_order_acquire);
        EndTurn endTurn{order.readerTurn, turn + 1};
        if (splitting) {
            const Task task{splitting, band};
            if (++band == bands) splitting = nullptr;
            return task;
        }
        std::unique_ptr<WorkItem> item = next(run);
        if (!item) {
            control.stop();
            return Task{};
        }
        uint16_t first = Task::kAllBands;
        if (split) {
            item->pendingBands.store(bands, std::memory_order_relaxed);
            splitting = bands > 1 ? item.get() : nullptr;
            band = 1;
            first = 0;
        }
        item->handedOver.store(true, std::memory_order_release);
        return Task{item.release(), first};
    };

    auto decode = [&](Task task) {
        joinRun();
        // Declared first so that the item is freed before the release.
        struct Done {
            std::atomic<uint32_t>& word;
            ~Done() { word.fetch_add(1, std::memory_order_release); }
        } done{order.decoded};
        if (!task.item) return;
        order.started.load(std::memory_order_acquire);
        task.item->handedOver.load(std::memory_order_acquire);
        // Another band's decoder may free the item once this one is done.
        const uint32_t ordinal = task.item->ordinal;
        bool last = true;
        const QXStatusCode status = decodeItem(spans, task, poll, last);
        if (status != qxs::kSuccess) run.record(ordinal, status);
        if (last) delete task.item;
    };

    try {
        m_workers->arena.execute([&] {
            const tbb::filter<void, void> filters =
                tbb::make_filter<void, Task>(tbb::filter_mode::serial_in_order, source) &
                tbb::make_filter<Task, void>(tbb::filter_mode::parallel, decode);
            announceRun();
            tbb::parallel_pipeline(static_cast<size_t>(m_threads), filters);
        });
    } catch (...) {
        run.record(UINT32_MAX, qxs::kTorvoOutOfMemory);
    }
    order.decoded.load(std::memory_order_acquire);
    order.readerTurn.load(std::memory_order_acquire);
    return run.status();
}

// A look-ahead batch: this thread reads every subblock, handing each to the
// workers as soon as it is read, so that decoding starts at once and the
// batch ends with small tasks; the strip can end (and the stream close) as
// soon as the reading has, while the decoders still run.
QXStatusCode DecodeBase::decodeAhead(size_t first, size_t end) {
    const Span* spans = m_aheadSpans + first;
    // Items (and their plane records) are reused from batch to batch: the
    // reader allocates nothing once the batches are as large as they get.
    std::vector<std::unique_ptr<WorkItem>>& items = m_aheadItems;
    size_t used = 0;
    QXStatusCode status = qxs::kSuccess;
    RunStatus run;
    // Tasks are started by this thread and joined by it; race detectors
    // that cannot see TBB see these release/acquire pairs instead.
    std::atomic<uint32_t> decoded{0};
    const uint16_t bands = m_bandCount;
    tbb::task_group group;
    auto start = [&](WorkItem* item, uint16_t band) {
        item->handedOver.store(true, std::memory_order_release);
        // The task (and its copy of the captures) is made before the run is
        // announced, so that the worker's reads of them follow the release.
        tbb::task_handle task = group.defer([this, spans, item, band, &run, &decoded] {
            joinRun();
            struct Done {
                std::atomic<uint32_t>& word;
                ~Done() { word.fetch_add(1, std::memory_order_release); }
            } done{decoded};
            item->handedOver.load(std::memory_order_acquire);
            bool last = true;
            const QXStatusCode result = decodeItem(spans, Task{item, band}, false, last);
            if (result != qxs::kSuccess) run.record(item->ordinal, result);
        });
        announceRun();
        group.run(std::move(task));
    };
    try {
        size_t subblocks = 0;
        for (size_t j = 0; j < end - first; ++j)
            subblocks += spans[j].block->last - spans[j].block->first + 1;
        if (items.size() < subblocks) items.resize(subblocks);
        for (size_t j = 0; j < end - first && status == qxs::kSuccess; ++j) {
            for (uint32_t index = spans[j].block->first; index <= spans[j].block->last; ++index) {
                std::unique_ptr<WorkItem>& slot = items[used];
                if (!slot) slot = std::make_unique<WorkItem>();
                WorkItem* read = slot.get();
                read->span = j;
                read->ordinal = static_cast<uint32_t>(used);
                read->handedOver.store(false, std::memory_order_relaxed);
                status = read->subblock.setGeometry(m_info, spans[j].k, index, m_bandCount);
                if (status == qxs::kSuccess)
                    status = m_client.readSubblockPlanes(spans[j].k, index, read->subblock.planes());
                if (status != qxs::kSuccess) break;
                ++used;
                // Whole subblocks are the cheapest to hand out; the last few
                // go band by band so that the batch ends on short tasks.
                if (bands > 1 && used + 2 * static_cast<size_t>(m_threads) > subblocks) {
                    read->pendingBands.store(bands, std::memory_order_relaxed);
                    for (uint16_t band = 0; band < bands; ++band) start(read, band);
                } else {
                    start(read, Task::kAllBands);
                }
            }
        }
    } catch (...) {
        status = qxs::kTorvoOutOfMemory;
    }
    {
        std::lock_guard<std::mutex> lock(m_aheadLock);
        m_aheadReadEnd = end;
    }
    m_aheadRead.notify_all();
    // The items live until every task that was started has ended.
    try {
        group.wait();
    } catch (...) {
        status = qxs::kTorvoOutOfMemory;
    }
    decoded.load(std::memory_order_acquire);
    return status != qxs::kSuccess ? status : run.status();
}

QXStatusCode DecodeBase::decodeSpans(const Span* spans, size_t count) {
    size_t span = 0;
    uint32_t next = spans[0].block->first;
    uint32_t ordinal = 0;
    size_t subblocks = 0;
    for (size_t j = 0; j < count; ++j) subblocks += spans[j].block->last - spans[j].block->first + 1;
    // Reads the next subblock of the spans.
    auto read = [&](auto& run) -> std::unique_ptr<WorkItem> {
        while (span < count && next > spans[span].block->last) {
            if (++span < count) next = spans[span].block->first;
        }
        if (span >= count) return nullptr;
        const uint32_t index = next;
        const uint32_t position = ordinal;
        try {
            auto item = std::make_unique<WorkItem>();
            item->span = span;
            item->ordinal = position;
            QXStatusCode status = item->subblock.setGeometry(m_info, spans[span].k, index, m_bandCount);
            if (status == qxs::kSuccess)
                status = m_client.readSubblockPlanes(spans[span].k, index, item->subblock.planes());
            if (status != qxs::kSuccess) {
                run.record(position, status);
                return nullptr;
            }
            ++next;
            ++ordinal;
            return item;
        } catch (...) {
            run.record(position, qxs::kTorvoOutOfMemory);
            return nullptr;
        }
    };
    return runDecoders(spans, subblocks, true, read);
}
