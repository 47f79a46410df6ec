// QXIODynamicMemStream.h - a growable, contiguous block of memory presented
// as a stream (metadata blobs, packet payloads). The block is obtained and
// released only through the stream's three allocation callbacks and never
// exceeds 2147483647 bytes; the data survives close and open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/QXIOStreamInf.h"

class QXIODynamicMemStream : public QXIOStreamInf {
public:
    using AllocateFn = void* (*)(size_t size);
    using FreeFn = void (*)(void* block);
    using ReallocateFn = void* (*)(void* block, size_t size);

    // Largest block the stream keeps.
    static constexpr uint32_t kMaxSize = 2147483647u;
    // Position while closed.
    static constexpr uint32_t kClosedPosition = 4294967295u;

    QXIODynamicMemStream() = default;
    ~QXIODynamicMemStream() override;

    bool isEOF() override { return m_end; }
    bool isOpen() override { return m_open; }
    QXStatusCode open() override;
    QXStatusCode close() override;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    // Offsets must fit 32 signed bits and the target must lie in
    // [0, 2147483647] (145011 otherwise); a target beyond the data is allowed.
    QXStatusCode seek(int64_t offset, QXIOSeekOrigin origin) override;
    // The position widened from 32 bits: 4294967295 while closed.
    int64_t tell() override;
    QXIOStreamInf* duplicate() override;
    int32_t getLastError() override { return m_lastError; }
    const char* getURI() override { return "qx_dynamicmemstream:"; }

    // Stores the callbacks (allocate and free are required: 145011) and then
    // initialises. A null reallocate makes growth allocate, copy and free.
    QXStatusCode initializeWithAllocator(uint32_t initialSize, AllocateFn allocate, FreeFn free,
                                         ReallocateFn reallocate, float growthFactor);
    // 145012 when open; 145011 unless 1.0 < factor <= 2.0; 145013 when the
    // initial block cannot be had. Drops any earlier data.
    QXStatusCode initialize(uint32_t initialSize, float growthFactor);

    // The data written so far (length bytes) and the block's size.
    const uint8_t* data() const noexcept { return m_buffer; }
    uint32_t length() const noexcept { return m_length; }
    uint32_t capacity() const noexcept { return m_capacity; }

private:
    static void* defaultAllocate(size_t size) { return std::malloc(size); }
    static void defaultFree(void* block) { std::free(block); }
    static void* defaultReallocate(void* block, size_t size) { return std::realloc(block, size); }

    bool grow(uint64_t needed);
    void releaseBuffer() noexcept;

    uint8_t* m_buffer = nullptr;
    uint32_t m_initialSize = 0;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_position = kClosedPosition;
    bool m_open = false;
    AllocateFn m_allocate = &defaultAllocate;
    FreeFn m_free = &defaultFree;
    ReallocateFn m_reallocate = &defaultReallocate;
    int32_t m_lastError = 1;
    bool m_end = false;
    float m_growthFactor = 0.0f;
};
