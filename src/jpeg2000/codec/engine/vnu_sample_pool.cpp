// vnu_sample_pool.cpp - reservation, allocation and hand-out of line memory.
// Every count is 64-bit and every hand-out is checked against the block, so a
// caller that breaks the reserve-allocate-create order gets a codec error
// rather than memory belonging to another line.
#include "jpeg2000/codec/engine/vnu_sample_pool.h"

#include <new>

#include "jpeg2000/codec/codestream/vnu_messages.h"

namespace {
constexpr std::align_val_t kBlockAlignment{64};
// Even an empty pool gets a block, so a created line never has a null start.
constexpr int64_t kMinBlockBytes = 64;

[[noreturn]] void pool_error(const char* text) {
    {
        vnu_error e(kVnuCoreErrorBanner);
        e << text;
    }
    // The error's destructor throws; it never returns here.
    __builtin_unreachable();
}

constexpr int64_t round_up(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

struct line_layout {
    int64_t left_bytes;  // before sample 0
    int64_t body_bytes;  // sample 0 up to the end of the last group
};

line_layout layout_of(int64_t width, int64_t extend_left, int64_t extend_right, bool use_16bit) {
    const int64_t group = use_16bit ? 8 : 4;
    const int64_t bytes = use_16bit ? 2 : 4;
    return {round_up(extend_left, group) * bytes, round_up(width + extend_right, group) * bytes};
}
}  // namespace

void vnu_line_buffer::reserve(vnu_sample_pool& pool, int32_t width, bool integers, bool use_16bit,
                              uint8_t extend_left, uint8_t extend_right) {
    if (m_pending || m_samples)
        pool_error("Attempting to reserve a line buffer that has already been reserved.");
    if (width < 0)
        pool_error("Attempting to reserve a line buffer of negative width.");
    if (!pool.is_open())
        pool_error("Attempting to reserve a line buffer after the sample memory has been allocated.");
    const int32_t group = use_16bit ? 8 : 4;
    m_width = width;
    m_extend_left = extend_left;
    m_extend_right = static_cast<uint16_t>(round_up(extend_right, group));
    m_flags = static_cast<uint8_t>((integers ? kIntegers : 0) | (use_16bit ? kUse16 : 0));
    const line_layout l = layout_of(m_width, m_extend_left, m_extend_right, use_16bit);
    pool.add_reservation(l.left_bytes + l.body_bytes);
    m_pool = &pool;
    m_pending = true;
}

void vnu_line_buffer::create() {
    if (!m_pending)
        return;
    const line_layout l = layout_of(m_width, m_extend_left, m_extend_right, is_16bit());
    m_samples = m_pool->take(l.left_bytes + l.body_bytes, l.left_bytes);
    m_pool = nullptr;
    m_pending = false;
}

vnu_sample_pool::vnu_sample_pool(int64_t max_bytes) : m_max_bytes(max_bytes) {}

vnu_sample_pool::~vnu_sample_pool() {
    if (m_block)
        ::operator delete(m_block, kBlockAlignment);
}

void vnu_sample_pool::add_reservation(int64_t bytes) {
    // Each addition is at most a few GiB, so the sum cannot overflow before
    // the ceiling stops it.
    if (bytes > m_max_bytes - m_bytes_reserved)
        pool_error("Insufficient memory: the sample buffers of a tile exceed the sample memory limit.");
    m_bytes_reserved += bytes;
}

void vnu_sample_pool::allocate_block() {
    m_open = false;
    if (m_block && m_bytes_reserved <= m_capacity)
        return;
    const int64_t capacity = m_bytes_reserved < kMinBlockBytes ? kMinBlockBytes : m_bytes_reserved;
    void* block = ::operator new(static_cast<size_t>(capacity), kBlockAlignment, std::nothrow);
    if (!block)
        pool_error("Insufficient memory: unable to allocate the sample buffers of a tile.");
    if (m_block)
        ::operator delete(m_block, kBlockAlignment);
    m_block = static_cast<uint8_t*>(block);
    m_capacity = capacity;
}

void vnu_sample_pool::reserve_raw(int64_t bytes) {
    if (bytes < 0)
        pool_error("Attempting to reserve a negative number of sample bytes.");
    if (!m_open)
        pool_error("Attempting to reserve sample bytes after the sample memory has been allocated.");
    if (bytes > m_max_bytes)
        add_reservation(bytes);  // refused before rounding could overflow
    add_reservation(round_up(bytes, 16));
}

uint8_t* vnu_sample_pool::take_raw(int64_t bytes) {
    if (bytes < 0)
        pool_error("Attempting to take a negative number of sample bytes.");
    if (bytes > m_capacity)
        return take(bytes, 0);  // refused before rounding could overflow
    return take(round_up(bytes, 16), 0);
}

uint8_t* vnu_sample_pool::take(int64_t bytes, int64_t offset_of_sample0) {
    if (m_open || !m_block)
        pool_error("Attempting to use sample memory before it has been allocated.");
    if (bytes > m_capacity - m_bytes_used)
        pool_error("Attempting to use more sample memory than was reserved.");
    uint8_t* start = m_block + m_bytes_used;
    m_bytes_used += bytes;
    return start + offset_of_sample0;
}
