// vn_packed_header_store.cpp - ordering and replay of packed packet headers.
#include "jpeg2000/codec/codestream/vn_packed_header_store.h"

#include <algorithm>

#include "jpeg2000/codec/codestream/vn_compressed_input.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

namespace {
// A fixed cost charged to the structure account for each segment on top of its bytes. pop_front
// refunds the same sum, so the charges balance.
constexpr int64_t kSegmentOverhead = 64;
constexpr uint16_t kPPM = 0xFF60;
}  // namespace

// Segments stay sorted by their first byte, the Zppm or Zppt index. For example, with indices 0
// and 2 stored, index 1 is inserted between them. A repeated index raises an error.
void vn_packed_header_store::add_segment(uint16_t code, const uint8_t* bytes, int32_t length) {
    if (length <= 0)
        vn_raise_error("PPM/PPT marker segments must be at least 3 bytes long!");
    m_charge.charge(kSegmentOverhead + length);
    vn_stored_segment seg;
    seg.code = code;
    seg.bytes.assign(bytes, bytes + length);
    seg.index = bytes[0];
    // The read position starts after the index byte.
    seg.pos = 1;
    m_last_was_ppm = code == kPPM;
    auto it = m_segments.begin();
    while (it != m_segments.end() && it->index <= seg.index)
        ++it;
    // The loop stops at the first greater index, so only the segment just before it can carry an
    // equal index.
    if (it != m_segments.begin() && std::prev(it)->index == seg.index)
        vn_raise_error("Found multiple PPM/PPT marker segments with identical Zppt/Zppm indices "
                       "within the same header scope (main or tile-part header)!");
    m_segments.insert(it, std::move(seg));
}

void vn_packed_header_store::pop_front() {
    m_charge.charge(-(kSegmentOverhead + int64_t(m_segments.front().bytes.size())));
    m_segments.pop_front();
}

// After this call the front segment always has unread bytes, or the list is empty.
void vn_packed_header_store::drop_used() {
    while (!m_segments.empty() && m_segments.front().remaining() == 0)
        pop_front();
}

// Reads a 4-byte big-endian Nppm count, which must lie wholly in the front segment. It then moves
// that many bytes, crossing segments as needed. For example, a count of 300 with 100 bytes left
// takes 100 bytes from this segment and 200 from the next.
void vn_packed_header_store::transfer_tpart(vn_pph_input& to) {
    drop_used();
    if (m_segments.empty())
        vn_raise_error("Insufficient packet header data in PPM marker segments!");
    vn_stored_segment& head = m_segments.front();
    if (head.remaining() < 4)
        vn_raise_error("Encountered malformed PPM marker: 4-byte Nppm values may not straddle "
                       "multiple PPM marker segments.  Problem is most likely due to a "
                       "previously incorrect Nppm value.");
    int64_t count = 0;
    for (int i = 0; i < 4; ++i)
        count = (count << 8) | head.bytes[head.pos++];
    while (count > 0) {
        drop_used();
        if (m_segments.empty())
            vn_raise_error("Insufficient packet header data in PPM marker segments, or else "
                           "Nppm values must be incorrect!");
        vn_stored_segment& s = m_segments.front();
        const int64_t n = std::min<int64_t>(count, int64_t(s.remaining()));
        to.add_bytes(s.bytes.data() + s.pos, n);
        s.pos += size_t(n);
        count -= n;
    }
    drop_used();
}

// PPT data carry no counts, so every unread byte of every segment goes to the tile, and each
// segment is then freed with its charge refunded.
void vn_packed_header_store::transfer_all(vn_pph_input& to) {
    for (vn_stored_segment& s : m_segments) {
        to.add_bytes(s.bytes.data() + s.pos, int64_t(s.remaining()));
        s.pos = s.bytes.size();
    }
    while (!m_segments.empty())
        pop_front();
}

// Unlike transfer_tpart, each of the four count bytes is fetched after drop_used, so the count may
// continue into the next segment.
void vn_packed_header_store::skip_tpart() {
    int64_t count = 0;
    for (int i = 0; i < 4; ++i) {
        drop_used();
        if (m_segments.empty())
            vn_raise_error("Insufficient packet header data in PPM marker segments!");
        vn_stored_segment& s = m_segments.front();
        count = (count << 8) | s.bytes[s.pos++];
    }
    while (count > 0) {
        drop_used();
        if (m_segments.empty())
            vn_raise_error("Insufficient packet header data in PPM marker segments!");
        vn_stored_segment& s = m_segments.front();
        const int64_t n = std::min<int64_t>(count, int64_t(s.remaining()));
        s.pos += size_t(n);
        count -= n;
    }
    drop_used();
}
