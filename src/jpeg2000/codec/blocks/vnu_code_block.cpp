// vnu_code_block.cpp - growth and release of the code-block object's arrays.
#include "jpeg2000/codec/blocks/vnu_code_block.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "jpeg2000/codec/codestream/vnu_messages.h"

namespace {

// Arrays sized from code-stream values stay far below this; anything larger
// is a damaged count, refused before it reaches the allocator.
constexpr int64_t kMaxElements = int64_t(1) << 28;

void check_count(int64_t count, const char* what) {
    if (count < 0 || count > kMaxElements) {
        vnu_error e(kVnuCoreErrorBanner);
        e << "Code-block " << what << " request out of range.\n";
    }
}

}  // namespace

vnu_code_block::~vnu_code_block() {
    delete[] pass_lengths;
    delete[] pass_slopes;
    delete[] m_byte_allocation;
    delete[] m_sample_allocation;
    delete[] context_buffer;
}

void vnu_code_block::reserve_passes(int32_t count, bool keep_contents) {
    if (count <= max_passes) return;
    check_count(count, "pass");
    int32_t* lengths = new int32_t[size_t(count)]();
    int16_t* slopes = new int16_t[size_t(count)]();
    if (keep_contents && max_passes > 0) {
        std::memcpy(lengths, pass_lengths, size_t(max_passes) * sizeof(int32_t));
        std::memcpy(slopes, pass_slopes, size_t(max_passes) * sizeof(int16_t));
    }
    delete[] pass_lengths;
    delete[] pass_slopes;
    pass_lengths = lengths;
    pass_slopes = slopes;
    max_passes = count;
}

void vnu_code_block::reserve_bytes(int32_t count) {
    // A block whose passes brought no bytes still needs the stop-byte room.
    if (byte_buffer && count <= max_bytes) return;
    check_count(int64_t(count) + 4096, "byte");
    // One byte before the data, and room after it for the two stop bytes.
    const int64_t capacity = int64_t(count) + 4096;
    uint8_t* alloc = new uint8_t[size_t(capacity) + 3]();
    delete[] m_byte_allocation;
    m_byte_allocation = alloc;
    byte_buffer = alloc + 1;
    max_bytes = int32_t(capacity);
}

void vnu_code_block::reserve_samples(int32_t count) {
    if (count <= max_samples) return;
    check_count(count, "sample");
    int32_t* alloc = new int32_t[size_t(count) + 3];
    const uintptr_t address = reinterpret_cast<uintptr_t>(alloc);
    const uintptr_t aligned = (address + 15) & ~uintptr_t(15);
    delete[] m_sample_allocation;
    m_sample_allocation = alloc;
    sample_buffer = alloc + (aligned - address) / sizeof(int32_t);
    max_samples = count;
}

void vnu_code_block::reserve_contexts(int32_t count) {
    if (count <= max_contexts) return;
    check_count(count, "context");
    int32_t* words = new int32_t[size_t(count)];
    delete[] context_buffer;
    context_buffer = words;
    max_contexts = count;
}
