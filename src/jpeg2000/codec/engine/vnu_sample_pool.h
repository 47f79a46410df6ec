// vnu_sample_pool.h - the lines that the decoding engine's stages hand to
// each other, and the per-tile pool that holds all of their samples.
//
// Building a tile engine happens in two phases: every object that owns lines
// reserves them while the pool is open, the pool then allocates one block
// for everything, and each line takes its part of that block when its owner
// starts working. Lines are never freed one by one; the block goes with the
// pool. Sample 0 of every line is 16-byte aligned and a line's storage is a
// whole number of 8-sample (16-bit) or 4-sample (32-bit) groups, so vector
// code may run to the end of the last group without touching another line.
#pragma once

#include <cstddef>
#include <cstdint>

class vnu_sample_pool;

class vnu_line_buffer {
public:
    vnu_line_buffer() = default;
    vnu_line_buffer(const vnu_line_buffer&) = delete;
    vnu_line_buffer& operator=(const vnu_line_buffer&) = delete;

    // Records the line's shape and adds its bytes to the open pool. The
    // right extension is rounded up to a whole group. A closed pool, a line
    // already reserved or created, or a negative width is a codec error.
    void reserve(vnu_sample_pool& pool, int32_t width, bool integers, bool use_16bit, uint8_t extend_left,
                 uint8_t extend_right);
    // Takes the reserved bytes from the pool's block; nothing when the line
    // is not pending. A pool without a block, or a block that cannot hold
    // the line, is a codec error.
    void create();

    int32_t width() const { return m_width; }
    bool holds_integers() const { return (m_flags & kIntegers) != 0; }
    bool is_16bit() const { return (m_flags & kUse16) != 0; }
    bool is_pending() const { return m_pending; }
    int32_t extend_left() const { return m_extend_left; }
    // After rounding up to a whole group.
    int32_t extend_right() const { return m_extend_right; }
    // Sample 0, or null for the other width or before creation.
    int16_t* samples16() const { return (!m_pending && is_16bit()) ? static_cast<int16_t*>(m_samples) : nullptr; }
    int32_t* samples32() const { return (!m_pending && !is_16bit()) ? static_cast<int32_t*>(m_samples) : nullptr; }
    float* samples_float() const { return reinterpret_cast<float*>(samples32()); }

private:
    static constexpr uint8_t kIntegers = 1;
    static constexpr uint8_t kUse16 = 2;

    int32_t m_width = 0;
    uint8_t m_extend_left = 0;
    // Up to 256 once rounded, so it needs more than eight bits.
    uint16_t m_extend_right = 0;
    uint8_t m_flags = 0;
    bool m_pending = false;
    // The owning pool while pending, sample 0 once created.
    vnu_sample_pool* m_pool = nullptr;
    void* m_samples = nullptr;
};

class vnu_sample_pool {
public:
    // Default ceiling on one pool's block; samples of one tile engine never
    // come near it, so reaching it means absurd tile dimensions.
    static constexpr int64_t kDefaultMaxBytes = int64_t{1} << 30;

    explicit vnu_sample_pool(int64_t max_bytes = kDefaultMaxBytes);
    ~vnu_sample_pool();
    vnu_sample_pool(const vnu_sample_pool&) = delete;
    vnu_sample_pool& operator=(const vnu_sample_pool&) = delete;

    // Ends the reservation phase and makes sure the block holds everything
    // reserved; a block that is already large enough is kept. Reserving
    // beyond the ceiling or failing to allocate is a codec error.
    void allocate_block();

    // Plain bytes for an owner that lays out its own lines: reserved while
    // open, taken afterwards in the same amounts. Counts are rounded up to
    // 16 bytes so that every taken address stays 16-byte aligned.
    void reserve_raw(int64_t bytes);
    uint8_t* take_raw(int64_t bytes);

    bool is_open() const { return m_open; }
    int64_t bytes_reserved() const { return m_bytes_reserved; }
    int64_t bytes_used() const { return m_bytes_used; }
    int64_t capacity() const { return m_capacity; }
    uint8_t* base() const { return m_block; }

private:
    friend class vnu_line_buffer;
    void add_reservation(int64_t bytes);
    uint8_t* take(int64_t bytes, int64_t offset_of_sample0);

    bool m_open = true;
    int64_t m_max_bytes;
    int64_t m_bytes_reserved = 0;
    int64_t m_bytes_used = 0;
    int64_t m_capacity = 0;
    uint8_t* m_block = nullptr;  // 64-byte aligned; owned
};
