// vnu_test_source.cpp - the byte-buffer compressed-data source of the codec
// tests.
#include "support/jpeg2000/vnu_test_source.h"

#include <algorithm>
#include <cstring>

vnu_test_source::vnu_test_source(std::vector<uint8_t> bytes, uint32_t flags, int32_t max_read)
    : m_bytes(std::move(bytes)), m_flags(flags | VNU_SOURCE_CAP_SEQUENTIAL), m_max_read(max_read) {}

// Every call is counted, even one that returns nothing; it delivers the smaller of the request,
// the bytes left and max_read when max_read is positive, and 0 at the end or for a non-positive
// request.
int32_t vnu_test_source::read(uint8_t* buf, int32_t num_bytes) {
    ++reads;
    if (num_bytes <= 0 || m_pos >= static_cast<int64_t>(m_bytes.size()))
        return 0;
    int64_t n = std::min<int64_t>(num_bytes, static_cast<int64_t>(m_bytes.size()) - m_pos);
    if (m_max_read > 0)
        n = std::min<int64_t>(n, m_max_read);
    std::memcpy(buf, m_bytes.data() + m_pos, static_cast<size_t>(n));
    m_pos += n;
    bytes_delivered += n;
    return static_cast<int32_t>(n);
}

// Refused when the source is not seekable or the offset is negative; offsets past the end clamp to
// the size, so later reads return 0.
bool vnu_test_source::seek(int64_t offset) {
    ++seeks;
    if (!(m_flags & VNU_SOURCE_CAP_SEEKABLE) || offset < 0)
        return false;
    m_pos = std::min<int64_t>(offset, static_cast<int64_t>(m_bytes.size()));
    return true;
}

int64_t vnu_test_source::get_pos() {
    // Reports -1 when the source is not seekable.
    return (m_flags & VNU_SOURCE_CAP_SEEKABLE) ? m_pos : -1;
}

// With the in-memory capability, it hands out the whole buffer, the current position and the end
// pointer; without it, the base class answers.
const uint8_t* vnu_test_source::get_memory_block(int64_t& pos, const uint8_t*& lim) {
    if (!(m_flags & VNU_SOURCE_CAP_IN_MEMORY))
        return vnu_compressed_source::get_memory_block(pos, lim);
    pos = m_pos;
    lim = m_bytes.data() + m_bytes.size();
    return m_bytes.data();
}
