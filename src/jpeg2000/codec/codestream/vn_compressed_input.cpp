// vn_compressed_input.cpp - buffered reading, limits, seeking and the marker
// watch of packet data.
#include "jpeg2000/codec/codestream/vn_compressed_input.h"

#include <algorithm>
#include <cstring>

#include "jpeg2000/codec/codestream/vn_buffer_server.h"
#include "jpeg2000/codec/codestream/vn_raise.h"

// The buffer starts empty, so the first get() loads. Bytes below the load start (the head room)
// let up to six bytes be put back in front of a fresh load.
vn_input::vn_input() : m_next(m_buffer + kHeadRoom), m_end(m_buffer + kHeadRoom), m_floor(m_buffer) {}

int64_t vn_input::read(uint8_t* buf, int64_t count) {
    int64_t done = 0;
    // With marker detection on, every byte goes through get() so it is checked. A genuine SOP or
    // SOT throws vn_marker_code, and the bytes already copied stay in buf.
    if (m_marker_detect) {
        uint8_t b;
        while (done < count && get(b))
            buf[done++] = b;
        return done;
    }
    while (done < count) {
        if (m_next == m_end && !load_buffer())
            break;
        const int64_t n = std::min<int64_t>(count - done, m_end - m_next);
        std::memcpy(buf + done, m_next, size_t(n));
        m_next += n;
        done += n;
    }
    return done;
}

// Fills `current` up to VN_CODE_BUFFER_BYTES, then takes a new buffer from the server and links it
// after the full one; a null `current` starts the chain.
int64_t vn_input::read_to_chain(vn_code_buffer*& current, int& fill, vn_buffer_server& server,
                                int64_t count) {
    int64_t done = 0;
    while (done < count) {
        if (!current || fill >= VN_CODE_BUFFER_BYTES) {
            vn_code_buffer* b = server.get();
            if (current)
                current->next = b;
            current = b;
            fill = 0;
        }
        const int64_t want = std::min<int64_t>(count - done, VN_CODE_BUFFER_BYTES - fill);
        const int64_t got = read(current->data + fill, want);
        fill += int(got);
        done += got;
        // A short read means the input is exhausted (or a marker was thrown), so no further buffer
        // is fetched.
        if (got < want)
            break;
    }
    return done;
}

// Hands out a pointer into the source's own memory instead of copying. `got` is 0, with `start`
// unchanged, for buffered sources or a non-positive count.
const uint8_t* vn_input::take_in_place(int64_t count, int64_t& got) {
    const uint8_t* start = m_next;
    got = 0;
    if (!m_in_place || count <= 0)
        return start;
    // Each byte still passes through get(); in place the bytes stay contiguous from `start`.
    if (m_marker_detect) {
        uint8_t b;
        while (got < count && get(b))
            ++got;
        return start;
    }
    got = std::min<int64_t>(count, m_end - m_next);
    m_next += got;
    if (got < count)
        load_buffer();  // marks the input exhausted
    return start;
}

// Refuses when fewer than two bytes lie above m_floor. For example, right after a load m_next is
// six bytes into m_buffer, and this writes the code into the last two head-room bytes.
void vn_input::putback(uint16_t code) {
    if (m_next - 2 < m_floor)
        return;  // nothing was read that could be put back
    m_next -= 2;
    // In place the bytes are already in the source's memory in front of m_next, so only the
    // pointer moves.
    if (!m_in_place) {
        uint8_t* p = m_buffer + (m_next - m_buffer);
        p[0] = uint8_t(code >> 8);
        p[1] = uint8_t(code);
    }
}

void vn_input::putback(uint8_t byte) {
    if (m_next - 1 < m_floor)
        return;
    --m_next;
    if (!m_in_place)
        m_buffer[m_next - m_buffer] = byte;
}

// Reads and drops bytes; with marker detection each one is still checked.
int64_t vn_input::skip(int64_t count) {
    int64_t done = 0;
    if (m_exhausted || count <= 0)
        return 0;
    uint8_t b;
    if (m_marker_detect) {
        while (done < count && get(b))
            ++done;
        return done;
    }
    while (done < count) {
        if (m_next == m_end && !load_buffer())
            break;
        const int64_t n = std::min<int64_t>(count - done, m_end - m_next);
        m_next += n;
        done += n;
    }
    return done;
}

// Detection is off while the two length bytes are read, so those reads cannot re-enter here.
void vn_input::handle_unexpected_marker(uint8_t byte) {
    m_marker_detect = false;
    if (m_exhausted)
        m_prev_ff = false;
    const uint16_t code = uint16_t(0xFF00 | byte);
    if (code == VN_MARKER_SOP || code == VN_MARKER_SOT) {
        uint8_t l1 = 0, l2 = 0;
        // The failed look-ahead set m_exhausted; it is cleared so the end is reached again by the
        // caller's own read.
        if (!get(l1)) {
            m_exhausted = false;
        } else if (!get(l2)) {
            m_exhausted = false;
            putback(l1);
        } else {
            const uint16_t len = uint16_t((l1 << 8) | l2);
            putback(len);
            // Only the exact segment length counts as genuine. Putting back the length and then
            // the code leaves the input standing at the marker when the exception is caught.
            if ((code == VN_MARKER_SOP && len == 4) || (code == VN_MARKER_SOT && len == 10)) {
                putback(code);
                m_prev_ff = false;
                throw vn_marker_code{code};
            }
        }
    }
    // Otherwise the length bytes were put back and are read, and checked, again. A second 0xFF
    // keeps the watch armed for the byte after it.
    m_marker_detect = true;
    m_prev_ff = byte == 0xFF;
}

// Reads with detection off and restores both flags afterwards, since reading to the end would
// otherwise leave m_exhausted set.
bool vn_input::completes_marker() {
    const bool detect = m_marker_detect, exhausted = m_exhausted;
    m_marker_detect = false;
    uint8_t bytes[3];
    int n = 0;
    while (n < 3 && get(bytes[n]))
        ++n;
    bool marker = false;
    // 0xD9 counts as EOC only when no byte follows it. Example: FF 91 00 04 gives bytes
    // {0x91,0x00,0x04} and len 4, so it is a genuine SOP.
    if (n >= 1 && bytes[0] == 0xD9)
        marker = n == 1;
    else if (n == 3) {
        const uint16_t len = uint16_t((bytes[1] << 8) | bytes[2]);
        marker = (bytes[0] == 0x91 && len == 4) || (bytes[0] == 0x90 && len == 10);
    }
    // Put back in reverse so they stay in their original order.
    while (n > 0)
        putback(bytes[--n]);
    m_exhausted = exhausted;
    m_marker_detect = detect;
    return marker;
}

// ---------------------------------------------------------------------------

vn_compressed_input::vn_compressed_input(vnu_compressed_source* source)
    : m_source(source), m_load_start(m_buffer + kHeadRoom) {
    // A memory-resident source is read where it lies. The position is clamped into the block, and
    // m_floor is the block start so put-back never goes below it. Addresses are then offsets from
    // the block, since m_buf_addr stays 0.
    const uint32_t caps = source->get_capability_flags();
    m_seekable = (caps & VNU_SOURCE_CAP_SEEKABLE) != 0;
    if (caps & VNU_SOURCE_CAP_IN_MEMORY) {
        int64_t pos = -1;
        const uint8_t* lim = nullptr;
        const uint8_t* block = source->get_memory_block(pos, lim);
        if (block && lim && lim >= block) {
            m_in_place = true;
            pos = std::clamp<int64_t>(pos, 0, lim - block);
            m_load_start = m_floor = block;
            m_next = block + pos;
            m_end = lim;
        }
    }
}

int64_t vn_compressed_input::get_furthest_address() {
    m_furthest = std::max(m_furthest, get_position());
    return m_furthest;
}

// Leaves an empty buffer whose first byte has code-stream address `address`. A suspension restarts
// its count at the new load start.
void vn_compressed_input::empty_buffer_at(int64_t address) {
    m_saved_end = nullptr;
    m_buf_addr = address;
    m_load_start = m_next = m_end = m_buffer + kHeadRoom;
    m_floor = m_buffer;
    if (m_suspend_start)
        m_suspend_start = m_load_start;
}

// Reads at most kBufferBytes and max_bytes; a source answering a negative count or too many bytes
// is clamped. A zero read marks the input exhausted.
int64_t vn_compressed_input::fill_from_source(int64_t max_bytes) {
    const int32_t want = int32_t(std::clamp<int64_t>(max_bytes, 0, kBufferBytes));
    int32_t got = want > 0 ? m_source->read(m_buffer + kHeadRoom, want) : 0;
    got = std::clamp(got, 0, want);
    m_load_start = m_next = m_buffer + kHeadRoom;
    m_end = m_next + got;
    m_floor = m_buffer;
    if (got == 0)
        m_exhausted = true;
    return got;
}

// In place there is nothing beyond the block. Otherwise m_buf_addr moves past the whole previous
// load, including bytes hidden by a limit cut (load_end()).
bool vn_compressed_input::load_buffer() {
    if (m_in_place) {
        m_exhausted = true;
        return false;
    }
    if (m_exhausted)
        return false;
    m_buf_addr += load_end() - m_load_start;
    m_saved_end = nullptr;
    if (m_cached_scope) {
        fill_from_source(kBufferBytes);
    } else if (m_suspend_start) {
        // The unread tail from the suspension start to the end of the load counts as excluded too,
        // before the next load.
        m_excluded += m_end - m_suspend_start;
        fill_from_source(kBufferBytes);
        m_suspend_start = m_load_start;
    } else {
        // Bytes read under suspension do not count against the limit. Example: limit 1000,
        // excluded 200 and m_buf_addr 1100 allow 100 more bytes.
        const int64_t allowed = m_limit + m_excluded - m_buf_addr;
        if (allowed <= 0) {
            m_load_start = m_next = m_end = m_buffer + kHeadRoom;
            m_exhausted = true;
            return false;
        }
        fill_from_source(allowed);
    }
    return !m_exhausted;
}

// Trims the current load so no byte past limit + excluded is delivered.
void vn_compressed_input::apply_limit_to_load() {
    // Where the limit falls relative to the current load.
    const int64_t cut = m_limit + m_excluded - m_buf_addr;
    const int64_t load_len = load_end() - m_load_start;
    if (cut >= load_len)
        return;
    const uint8_t* full_end = load_end();
    // The limit lies before bytes already read, so nothing more can be read.
    if (cut < m_next - m_load_start) {
        m_exhausted = true;
        m_saved_end = nullptr;
        m_end = m_next;
        return;
    }
    // Saved so a suspension can restore the full load and load_buffer() can step over it.
    m_saved_end = full_end;
    m_end = m_load_start + cut;
}

// Lowering only; ignored for cached data. While suspended, the new limit is applied when the
// suspension ends.
void vn_compressed_input::set_byte_limit(int64_t limit) {
    if (m_cached_scope)
        return;
    limit = std::clamp<int64_t>(limit, 0, kMaxLimit);
    if (limit >= m_limit)
        return;
    m_limit = limit;
    if (!m_suspend_start)
        apply_limit_to_load();
}

void vn_compressed_input::suspend_limit(bool suspend) {
    if (suspend) {
        if (m_suspend_start)
            return;
        m_suspend_start = m_next;
        if (m_saved_end) {
            m_end = m_saved_end;
            m_saved_end = nullptr;
        }
    } else if (m_suspend_start) {
        // Bytes read while suspended move the limit forward by as many, then the limit cuts the
        // current load again.
        m_excluded += m_next - m_suspend_start;
        m_suspend_start = nullptr;
        apply_limit_to_load();
    }
}

void vn_compressed_input::seek(int64_t address, int32_t tnum, int32_t comp_idx) {
    if (address < 0) {
        m_cached_scope = true;
        m_exhausted = false;
        empty_buffer_at(0);
        // Example: address -1 selects cached precinct 0.
        if (!m_source->select_precinct(~address, tnum, comp_idx))
            vn_raise_error("Attempting to load cached precinct packets from a compressed data "
                           "source which does not appear to support caching.  It is possible "
                           "that the source has been incorrectly implemented.");
        fill_from_source(kBufferBytes);
        return;
    }
    const int64_t here = get_position();
    // get_furthest_address() records the position before the jump.
    if (address == here)
        return;
    get_furthest_address();
    // The input is left empty at the limit's address, so get_position() reports the limit.
    if (address >= m_limit + m_excluded && !m_suspend_start) {
        m_exhausted = true;
        if (!m_in_place)
            empty_buffer_at(m_limit + m_excluded);
        else
            m_next = m_end;
        return;
    }
    m_exhausted = false;
    // Compared against m_end, not load_end(), so bytes past a limit cut are never seeked into.
    if (address >= m_buf_addr && address < m_buf_addr + (m_end - m_load_start)) {
        m_next = m_load_start + (address - m_buf_addr);
        return;
    }
    if (m_in_place) {
        // Outside the block (or beyond a cut): nothing more to read.
        m_next = m_end;
        m_exhausted = true;
        return;
    }
    // The distance jumped counts as excluded like bytes read, keeping the limit where it was
    // relative to counted data.
    if (m_suspend_start)
        m_excluded += (m_next - m_suspend_start) + (address - here);
    empty_buffer_at(address);
    if (!m_source->seek(address))
        vn_raise_error("Attempting to seek inside a compressed data source which does not "
                       "appear to support seeking.  The source may have been implemented "
                       "incorrectly.");
    // Without a suspension the load stops at the limit.
    fill_from_source(m_suspend_start ? kBufferBytes : m_limit + m_excluded - address);
    if (m_suspend_start)
        m_suspend_start = m_load_start;
}

// False with the input exhausted when a caching source has no such header; a source without the
// caching capability raises an error instead.
bool vn_compressed_input::select_tile_header(int32_t tnum, int32_t num_tiles) {
    m_cached_scope = true;
    m_exhausted = false;
    empty_buffer_at(0);
    if (m_source->select_tile_header(tnum, num_tiles)) {
        fill_from_source(kBufferBytes);
        return true;
    }
    if (!(m_source->get_capability_flags() & VNU_SOURCE_CAP_CACHED))
        vn_raise_error("Attempting to load cached tile header data from a compressed data "
                       "source which does not appear to support caching.  It is possible that "
                       "the source has been incorrectly implemented.");
    m_exhausted = true;
    return false;
}

bool vn_compressed_input::can_read_ahead() const {
    return (m_seekable || m_in_place) && !m_exhausted && !m_marker_detect && !m_cached_scope &&
           !m_suspend_start;
}

// Restores the furthest address too, which the read-ahead had pushed on.
void vn_compressed_input::return_to(const mark& m) {
    seek(m.position);
    m_furthest = m.furthest;
}

// Seekable sources skip by seeking. Marker watching and cached data need the bytes read one by
// one.
int64_t vn_compressed_input::skip(int64_t count) {
    if (m_exhausted || count <= 0)
        return 0;
    if (!m_seekable || m_marker_detect || m_cached_scope)
        return vn_input::skip(count);
    const int64_t here = get_position();
    // Saturates at kMaxLimit so here + count cannot overflow.
    const int64_t target = count > kMaxLimit - here ? kMaxLimit : here + count;
    seek(target);
    return std::max<int64_t>(0, get_position() - here);
}

// ---------------------------------------------------------------------------

vn_pph_input::vn_pph_input(vn_buffer_server* server) : m_server(server) {}

// Gives the whole chain back to the server.
vn_pph_input::~vn_pph_input() {
    if (m_server)
        m_server->release_chain(m_first);
}

// Copies into the last buffer until it is full, linking new ones; the first buffer also becomes
// the replay position.
void vn_pph_input::add_bytes(const uint8_t* data, int64_t count) {
    while (count > 0) {
        if (!m_last || m_last_fill >= VN_CODE_BUFFER_BYTES) {
            vn_code_buffer* b = m_server->get();
            if (m_last)
                m_last->next = b;
            else
                m_first = m_current = b;
            m_last = b;
            m_last_fill = 0;
        }
        const int n = int(std::min<int64_t>(count, VN_CODE_BUFFER_BYTES - m_last_fill));
        std::memcpy(m_last->data + m_last_fill, data, size_t(n));
        m_last_fill += n;
        data += n;
        count -= n;
    }
}

// Copies from the chain into the local buffer, moving to the next code buffer when one is used up.
// The last buffer holds only m_last_fill bytes.
bool vn_pph_input::load_buffer() {
    if (!m_current) {
        m_exhausted = true;
        return false;
    }
    constexpr int kLoad = 506;
    uint8_t* dst = m_buffer + kHeadRoom;
    int copied = 0;
    while (copied < kLoad) {
        const int avail = (m_current == m_last ? m_last_fill : VN_CODE_BUFFER_BYTES) - m_read_pos;
        if (avail <= 0) {
            if (m_current == m_last || !m_current->next)
                break;
            m_current = m_current->next;
            m_read_pos = 0;
            continue;
        }
        const int n = std::min(avail, kLoad - copied);
        std::memcpy(dst + copied, m_current->data + m_read_pos, size_t(n));
        m_read_pos += n;
        copied += n;
    }
    m_next = dst;
    m_end = dst + copied;
    m_floor = m_buffer;
    // Counts replayed bytes so get_replay_position() can subtract those still unread.
    m_loaded += copied;
    if (copied == 0) {
        m_exhausted = true;
        return false;
    }
    return true;
}
